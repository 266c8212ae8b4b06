#pragma once
// Pixel shaders of the host application, described by small text files (*.pShader).
//
// A description holds "key = value" lines; '#' starts a comment. "effect = color-key" describes
// the colour key: parameter 2 is the key colour, 3 the similarity and 4 the blend. For a texel
// of colour c, the distance d = max(|c.r - key.r|, |c.g - key.g|, |c.b - key.b|) / 255, and the
// texel keeps alpha * clamp((d - similarity) / blend, 0, 1); with blend 0 (or less) it keeps its
// alpha when d > similarity and is removed otherwise. A similarity or blend that is not a number
// counts as 0. "flip = vertical" samples the texture's rows in the opposite order.

#include <array>
#include <cstdint>
#include <string>

#include "host/graphics.h"

namespace apps {

class ColorKeyShader final : public Shader {
public:
    ShaderParameter ParameterByIndex(unsigned index) override;
    void SetColor(ShaderParameter parameter, std::uint32_t color) override;
    void SetFloatParameter(ShaderParameter parameter, float value) override;

    // The key for drawing: for each of the 256 distances, the share of alpha kept (0 to 255),
    // the formula above rounded, so drawing needs neither floats nor more than 16 bits.
    struct Ramp {
        std::array<std::uint8_t, 256> kept;
        std::uint8_t red, green, blue;
        bool operator==(const Ramp&) const = default;
    };
    Ramp KeyRamp() const;
    std::uint32_t KeyColor() const { return key_color_; }

    // Whether the texture's rows are sampled in the opposite order.
    bool FlipsVertically() const { return flip_vertically_; }
    void SetFlipsVertically(bool flip) { flip_vertically_ = flip; }

private:
    std::uint32_t key_color_ = 0xFF00FF00u;
    float similarity_ = 0.0f;
    float blend_ = 0.0f;
    bool flip_vertically_ = false;
};

// How much (0 to 255) of a texel's alpha the key leaves at this distance (0 to 255) from the key.
inline std::uint16_t KeptAlpha(const ColorKeyShader::Ramp& ramp, std::uint16_t distance) {
    return ramp.kept[distance < 255 ? distance : 255];
}

// The shader a description file describes, or null with `error` filled.
Shader* LoadShaderDescription(const std::string& path, std::string& error);

}  // namespace apps
