#include "render/frame_drawing.h"

#include "host/api.h"
#include "host/graphics.h"

std::uint32_t ColorKeySpriteColor(std::uint32_t opacity, std::uint32_t color) {
    const std::uint32_t alpha = opacity * 255u / 100u;
    return (alpha << 24) | (color & 0x00FFFFFFu);
}

float HundredthsToFloat(std::uint32_t hundredths) {
    return static_cast<float>(hundredths) * 0.01f;
}

void DrawFrame(Texture* texture, const DisplaySettings& settings, Shader* color_key_shader,
               const Vect2& position, const Vect2& size) {
    if (!texture || !GS) return;
    const float x = position.x;
    const float y = position.y;
    const float x2 = position.x + size.x;
    const float y2 = position.y + size.y;
    if (!settings.useColorKey) {
        // Frames arrive bottom row first; exchanging the vertical corners puts them upright.
        GS->DrawSprite(texture, settings.color | 0xFF000000u, x, y2, x2, y);
        return;
    }
    const std::uint32_t sprite_color = ColorKeySpriteColor(settings.opacity, settings.color);
    if (!color_key_shader) {
        // The shader failed to load: the frame stays visible, with its opacity, unkeyed. Without
        // the shader's flipped sampling it is put upright as on the plain path.
        GS->DrawSprite(texture, sprite_color, x, y2, x2, y);
        return;
    }
    Shader* const previous = GS->CurrentPixelShader();
    GS->BindPixelShader(color_key_shader);
    color_key_shader->SetColor(color_key_shader->ParameterByIndex(kKeyColorParameter),
                               settings.keyColor);
    color_key_shader->SetFloatParameter(color_key_shader->ParameterByIndex(kKeySimilarityParameter),
                                        HundredthsToFloat(settings.keySimilarity));
    color_key_shader->SetFloatParameter(color_key_shader->ParameterByIndex(kKeyBlendParameter),
                                        HundredthsToFloat(settings.keyBlend));
    GS->DrawSprite(texture, sprite_color, x, y, x2, y2);
    GS->BindPixelShader(previous);
}
