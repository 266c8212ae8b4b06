#pragma once
// The pictures a compositor takes, made from a texture's straight-alpha RGBA pixels: every colour
// byte multiplied by the pixel's alpha (premultiplied), and the colour key's picture, whose alpha
// is also multiplied by what the key leaves of it. Bytes stay in the order R, G, B, A.

#include <cstddef>
#include <cstdint>

#include "apps/host/color_key_shader.h"

namespace apps {

// Copies `count` pixels from `pixels` to `out` and tells whether every one of them is opaque;
// an opaque picture is its own premultiplied picture.
bool CopyPixelsTellingOpaque(const std::uint8_t* pixels, std::size_t count, std::uint32_t* out);

// `out` = `pixels` premultiplied.
void MakePremultipliedPicture(const std::uint8_t* pixels, std::size_t count, std::uint32_t* out);

// `out` = `pixels` with the alpha the key leaves (see KeyRamp), premultiplied.
void MakeKeyedPicture(const std::uint8_t* pixels, std::size_t count,
                      const ColorKeyShader::Ramp& ramp, std::uint32_t* out);

}  // namespace apps
