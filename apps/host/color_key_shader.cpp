/*
 * Implements the colour-key shader and reads shader description files. Parameter handles are the
 * parameter indices cast to pointers, which ParameterByIndex makes and IndexOf reads back. The
 * setters keep the key colour, similarity and blend, and KeyRamp turns them into a 256-entry table
 * of kept alpha for drawing.
 */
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
    // The inverse of ParameterByIndex: the handle carries no address, only the index.
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(parameter));
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    // Only spaces, tabs and carriage returns are removed; a line of nothing else becomes empty.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

ShaderParameter ColorKeyShader::ParameterByIndex(unsigned index) {
    return reinterpret_cast<ShaderParameter>(static_cast<std::uintptr_t>(index));
}

void ColorKeyShader::SetColor(ShaderParameter parameter, std::uint32_t color) {
    // A handle for any other index is ignored, here and in SetFloatParameter.
    if (IndexOf(parameter) == kKeyColorIndex) key_color_ = color;
}

void ColorKeyShader::SetFloatParameter(ShaderParameter parameter, float value) {
    if (IndexOf(parameter) == kSimilarityIndex) similarity_ = value;
    if (IndexOf(parameter) == kBlendIndex) blend_ = value;
}

ColorKeyShader::Ramp ColorKeyShader::KeyRamp() const {
    Ramp ramp{};
    const double similarity = std::isnan(similarity_) ? 0.0 : static_cast<double>(similarity_);
    const double blend = std::isnan(blend_) ? 0.0 : static_cast<double>(blend_);
    for (int distance = 0; distance < 256; ++distance) {
        const double d = distance / 255.0;
        // For similarity 0.2, blend 0.1 and distance 64, d is about 0.251, so kept is (0.051 /
        // 0.1) = 0.51 of 255, rounded to 130. With blend 0, distance 51 gives d = 0.2, which is
        // not above 0.2, so the texel is removed.
        const double kept = blend > 0.0 ? std::clamp((d - similarity) / blend, 0.0, 1.0) : (d > similarity ? 1.0 : 0.0);
        ramp.kept[static_cast<std::size_t>(distance)] = static_cast<std::uint8_t>(std::lround(kept * 255.0));
    }
    // Only the low three bytes are used; the top byte of the key colour plays no part in the ramp.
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
    std::string effect, flip;
    for (std::string line; std::getline(file, line);) {
        // Text from '#' on is dropped before trimming. Lines without '=' and keys other than
        // effect and flip are skipped, and a repeated key keeps its last value.
        line = Trim(line.substr(0, line.find('#')));
        const auto equals = line.find('=');
        if (line.empty() || equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        if (key == "effect") effect = Trim(line.substr(equals + 1));
        if (key == "flip") flip = Trim(line.substr(equals + 1));
    }
    if (!flip.empty() && flip != "vertical") {
        error = "shader " + path + ": flip must be \"vertical\" or left out, not \"" + flip + "\"";
        return nullptr;
    }
    if (effect == "color-key") {
        // Allocated with new and handed to the caller.
        auto* shader = new ColorKeyShader();
        shader->SetFlipsVertically(flip == "vertical");
        return shader;
    }
    // A file with no effect line ends here too, quoting "".
    error = "shader " + path + " describes no known effect (\"" + effect + "\")";
    return nullptr;
}

}  // namespace apps
