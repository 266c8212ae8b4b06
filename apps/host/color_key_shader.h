#pragma once
// Pixel shaders of the host application, described by small text files (*.pShader).
//
// A description holds "key = value" lines; '#' starts a comment. "effect = color-key" describes
// the colour key: parameter 2 is the key colour, 3 the similarity and 4 the blend. For a texel
// of colour c, the distance d = max(|c.r - key.r|, |c.g - key.g|, |c.b - key.b|) / 255, and the
// texel keeps alpha * clamp((d - similarity) / blend, 0, 1); with blend 0 it keeps its alpha when
// d > similarity and is removed otherwise.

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

    // The alpha scale (0 to 255) for every distance 0 to 255 under the current parameters.
    std::array<std::uint8_t, 256> AlphaByDistance() const;
    std::uint32_t KeyColor() const { return key_color_; }

private:
    std::uint32_t key_color_ = 0xFF00FF00u;
    float similarity_ = 0.0f;
    float blend_ = 0.0f;
};

// The shader a description file describes, or null with `error` filled.
Shader* LoadShaderDescription(const std::string& path, std::string& error);

}  // namespace apps
