/*
 * Draws sprites into an in-memory RGBA canvas through a painter chosen once at construction.
 * Textures are SoftwareTextures sharing one storage pool, and their making, drawing and
 * destruction are reported to an optional watcher.
 */
#include "apps/host/software_graphics.h"

#include <algorithm>

#include "host/log.h"
#include "host/string.h"

namespace apps {

SoftwareGraphics::SoftwareGraphics(unsigned width, unsigned height, std::uint32_t background,
                                   SpriteDrawing drawing)
    : background_(background) {
    canvas_.width = width;
    canvas_.height = height;
    // Four bytes per pixel; the product is taken in size_t so that it does not wrap in unsigned
    // arithmetic.
    canvas_.pixels.resize(std::size_t{width} * height * 4);
    if (drawing == SpriteDrawing::kPixman) painter_ = MakePixmanPainter(canvas_);
    // Recorded before the fallback, so it is true only when a pixman painter could be made.
    through_pixman_ = painter_ != nullptr;
    if (!painter_) painter_ = MakePortablePainter(canvas_);
    Clear();
}

void SoftwareGraphics::Clear() {
    painter_->Fill(background_);
}

Shader* SoftwareGraphics::CreatePixelShaderFromFile(const wchar_t* path) {
    if (!path) return nullptr;
    std::string file = String(path).CreateUTF8String();
    // Backslashes become forward slashes before the description is loaded; a failure is logged as
    // a warning and gives null.
    std::replace(file.begin(), file.end(), '\\', '/');
    std::string error;
    Shader* shader = LoadShaderDescription(file, error);
    if (!shader) {
        const String reason(error.c_str());
        AppWarning(L"host: %ls", reason.Array());
    }
    return shader;
}

Texture* SoftwareGraphics::MakeTexture(unsigned width, unsigned height, int color_format,
                                       const void* pixels, bool, bool) {
    // Only non-empty RGBA textures with pixels are made; the mipmap and static hints are ignored.
    if (color_format != kColorFormatRGBA || width == 0 || height == 0 || !pixels) return nullptr;
    auto* texture = new SoftwareTexture(width, height, static_cast<const std::uint8_t*>(pixels),
                                        watcher_, pool_);
    if (watcher_) watcher_->Made(texture);
    return texture;
}

void SoftwareGraphics::DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1,
                                  float x2, float y2) {
    auto* source = dynamic_cast<SoftwareTexture*>(texture);
    if (!source) return;
    // Drawn, as far as its source is concerned, wherever the corners put it.
    ++sprites_drawn_;
    if (watcher_) watcher_->Drawn(source);
    const SpriteCorners corners{x1, y1, x2, y2};
    const std::optional<SpriteArea> area = CoveredArea(corners, canvas_.width, canvas_.height);
    if (!area) return;
    // The bound shader reaches the painter only when it is a colour-key shader; otherwise the
    // painter gets null.
    painter_->Draw(*source, color, corners, *area, dynamic_cast<const ColorKeyShader*>(bound_));
}

}  // namespace apps
