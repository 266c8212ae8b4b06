#pragma once
// How the host's software graphics fills its canvas and draws sprites on it: through pixman where
// the build has it, by the portable painter otherwise (the Windows build). Both draw the same
// pictures.

#include <cstdint>
#include <memory>

#include "apps/common/png_file.h"
#include "apps/host/color_key_shader.h"
#include "apps/host/software_texture.h"
#include "apps/host/sprite_area.h"

namespace apps {

class CanvasPainter {
public:
    virtual ~CanvasPainter() = default;
    // Every canvas pixel becomes `background` (0xAARRGGBB), opaque.
    virtual void Fill(std::uint32_t background) = 0;
    // Draws `texture` over `area` of the canvas, nearest texel by pixel centres, tinted by the
    // colour's low 24 bits and its alpha scaled by the top byte, through `key` when not null.
    virtual void Draw(SoftwareTexture& texture, std::uint32_t color, const SpriteCorners& corners,
                      const SpriteArea& area, const ColorKeyShader* key) = 0;
};

// Both paint on `canvas`, which must outlive them and keep its size.
std::unique_ptr<CanvasPainter> MakePortablePainter(RgbaImage& canvas);
// Null where the build has no pixman.
std::unique_ptr<CanvasPainter> MakePixmanPainter(RgbaImage& canvas);

}  // namespace apps
