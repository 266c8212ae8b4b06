#pragma once
// Pixel shaders of the host application, described by small text files (*.pShader).
//
// A description holds "key = value" lines; '#' starts a comment. "effect = color-key" describes
// the colour key: parameter 2 is the key colour, 3 the similarity and 4 the blend. For a texel
// of colour c, the distance d = max(|c.r - key.r|, |c.g - key.g|, |c.b - key.b|) / 255, and the
// texel keeps alpha * clamp((d - similarity) / blend, 0, 1); with blend 0 it keeps its alpha when
// d > similarity and is removed otherwise.

#include <cstdint>
#include <string>

#include "host/graphics.h"

namespace apps {

class ColorKeyShader final : public Shader {
public:
    ShaderParameter ParameterByIndex(unsigned index) override;
    void SetColor(ShaderParameter parameter, std::uint32_t color) override;
    void SetFloatParameter(ShaderParameter parameter, float value) override;

    // Similarity and blend in small fixed-point numbers, so that drawing needs neither floats nor
    // more than 16 bits per pixel and channel.
    struct Ramp {
        std::uint16_t start;  // floor(similarity * 255) + 1, within 0 to 256
        std::uint16_t slope;  // 16 / blend, capped at 4080; the cap makes blend 0 a step
        std::uint16_t limit;  // distances past the start beyond which nothing changes
        std::uint8_t red, green, blue;
    };
    Ramp KeyRamp() const;
    std::uint32_t KeyColor() const { return key_color_; }

private:
    std::uint32_t key_color_ = 0xFF00FF00u;
    float similarity_ = 0.0f;
    float blend_ = 0.0f;
};

// How much (0 to 255) of a texel's alpha the key leaves at this distance (0 to 255) from the key.
inline std::uint16_t KeptAlpha(const ColorKeyShader::Ramp& ramp, std::uint16_t distance) {
    const auto shifted = static_cast<std::uint16_t>(distance + 1);
    std::uint16_t past = shifted > ramp.start ? static_cast<std::uint16_t>(shifted - ramp.start) : 0;
    past = past < ramp.limit ? past : ramp.limit;
    const auto kept = static_cast<std::uint16_t>(static_cast<std::uint16_t>(past * ramp.slope) >> 4);
    return kept < 255 ? kept : 255;
}

// The shader a description file describes, or null with `error` filled.
Shader* LoadShaderDescription(const std::string& path, std::string& error);

}  // namespace apps
