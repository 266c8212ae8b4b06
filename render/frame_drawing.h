#pragma once
// Drawing a source's frame, plain or through the colour-key shader. Render thread.

#include <cstdint>

#include "host/vect.h"
#include "render/display_settings.h"

class Shader;
class Texture;

inline constexpr const wchar_t* kColorKeyShaderPath = L"shaders\\ColorKey_RGB.pShader";
inline constexpr unsigned kKeyColorParameter = 2;
inline constexpr unsigned kKeySimilarityParameter = 3;
inline constexpr unsigned kKeyBlendParameter = 4;

// Alpha from the opacity percentage (truncated), colour from the low 24 bits.
std::uint32_t ColorKeySpriteColor(std::uint32_t opacity, std::uint32_t color);
// A setting in hundredths as the shader takes it: unsigned value times 0.01f, single precision.
float HundredthsToFloat(std::uint32_t hundredths);

// Draws `texture` over (position, position + size), upright; nothing at all without a texture.
// With the colour key on and no shader, the sprite has the colour-key path's colour and the plain
// path's corners.
void DrawFrame(Texture* texture, const DisplaySettings& settings, Shader* color_key_shader,
               const Vect2& position, const Vect2& size);
