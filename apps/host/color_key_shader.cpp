#include "apps/host/color_key_shader.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace apps {
namespace {

constexpr unsigned kKeyColorIndex = 2;
constexpr unsigned kSimilarityIndex = 3;
constexpr unsigned kBlendIndex = 4;

unsigned IndexOf(ShaderParameter parameter) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(parameter));
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

ShaderParameter ColorKeyShader::ParameterByIndex(unsigned index) {
    return reinterpret_cast<ShaderParameter>(static_cast<std::uintptr_t>(index));
}

void ColorKeyShader::SetColor(ShaderParameter parameter, std::uint32_t color) {
    if (IndexOf(parameter) == kKeyColorIndex) key_color_ = color;
}

void ColorKeyShader::SetFloatParameter(ShaderParameter parameter, float value) {
    if (IndexOf(parameter) == kSimilarityIndex) similarity_ = value;
    if (IndexOf(parameter) == kBlendIndex) blend_ = value;
}

ColorKeyShader::Ramp ColorKeyShader::KeyRamp() const {
    constexpr float kMaxSlope = 4080.0f;  // one step past the start is fully kept
    Ramp ramp{};
    const float similarity = std::isnan(similarity_) ? 0.0f : std::clamp(similarity_, -1.0f, 2.0f);
    ramp.start = static_cast<std::uint16_t>(std::clamp(std::floor(similarity * 255.0f) + 1.0f, 0.0f, 256.0f));
    const float slope = blend_ > 0.0f ? std::min(16.0f / blend_, kMaxSlope) : kMaxSlope;
    ramp.slope = static_cast<std::uint16_t>(std::max(1L, std::lround(slope)));
    ramp.limit = static_cast<std::uint16_t>(std::min(255 * 16 / ramp.slope + 1, 256));
    ramp.red = static_cast<std::uint8_t>(key_color_ >> 16);
    ramp.green = static_cast<std::uint8_t>(key_color_ >> 8);
    ramp.blue = static_cast<std::uint8_t>(key_color_);
    return ramp;
}

Shader* LoadShaderDescription(const std::string& path, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot open shader " + path;
        return nullptr;
    }
    std::string effect;
    for (std::string line; std::getline(file, line);) {
        line = Trim(line.substr(0, line.find('#')));
        const auto equals = line.find('=');
        if (line.empty() || equals == std::string::npos) continue;
        if (Trim(line.substr(0, equals)) == "effect") effect = Trim(line.substr(equals + 1));
    }
    if (effect == "color-key") return new ColorKeyShader();
    error = "shader " + path + " describes no known effect (\"" + effect + "\")";
    return nullptr;
}

}  // namespace apps
