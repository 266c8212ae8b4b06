#include "apps/host/scene_file.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/string.h"

namespace apps {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDefaultScenes = R"({
  "canvas": { "width": 1280, "height": 720 },
  "currentScene": "Scene 1",
  "scenes": {
    "Scene 1": {
      "Quillet": { "class": "Vantor直播Quillet", "x": 0, "y": 0 }
    }
  }
})";

std::wstring Wide(const std::string& utf8) { return WideFromUtf8(utf8.data(), utf8.size()); }
std::string Narrow(const std::wstring& wide) { return Utf8FromWide(wide.data(), wide.size()); }

bool FillElement(const Json& object, XElement& element, const std::string& path, std::string& error) {
    for (const auto& [name, value] : object.items()) {
        const std::wstring key = Wide(name);
        const std::string where = path + "/" + name;
        if (value.is_object()) {
            if (!FillElement(value, *element.CreateElement(key.c_str()), where, error)) return false;
        } else if (value.is_string()) {
            element.SetString(key.c_str(), Wide(value.get<std::string>()).c_str());
        } else if (value.is_boolean()) {
            element.SetInt(key.c_str(), value.get<bool>() ? 1 : 0);
        } else if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
                // Colours are often written as unsigned 32-bit numbers; keep their bits.
                if (number > 0 && number <= 0xFFFFFFFFLL) {
                    element.SetInt(key.c_str(), static_cast<std::int32_t>(static_cast<std::uint32_t>(number)));
                } else {
                    element.SetFloat(key.c_str(), static_cast<float>(number));
                }
            } else {
                element.SetInt(key.c_str(), static_cast<std::int32_t>(number));
            }
        } else if (value.is_number()) {
            element.SetFloat(key.c_str(), value.get<float>());
        } else {
            error = where + ": only objects, text, numbers and true/false are allowed";
            return false;
        }
    }
    return true;
}

Json ToJson(const XElement& element) {
    Json object = Json::object();
    for (const XElement::Key& key : element.Keys()) {
        const std::string name = Narrow(key.name);
        if (const auto* text = std::get_if<std::wstring>(&key.value)) {
            object[name] = Narrow(*text);
        } else if (const auto* number = std::get_if<std::int32_t>(&key.value)) {
            object[name] = *number;
        } else {
            const float real = std::get<float>(key.value);
            if (!std::isfinite(real)) continue;  // JSON has no NaN or infinity; the key reads as missing
            // The shortest decimal that reads back as the same float, not the double's digits.
            char digits[32];
            for (int precision = 6; precision <= 9; ++precision) {
                std::snprintf(digits, sizeof digits, "%.*g", precision, static_cast<double>(real));
                if (std::strtof(digits, nullptr) == real) break;
            }
            object[name] = std::strtod(digits, nullptr);
        }
    }
    for (std::size_t i = 0; i < element.NumElements(); ++i) {
        const XElement* child = element.GetElementByIndex(i);
        object[Narrow(child->GetName())] = ToJson(*child);
    }
    return object;
}

}  // namespace

std::unique_ptr<XElement> DefaultSceneConfiguration() {
    std::string error;
    return ParseSceneConfiguration(kDefaultScenes, error);
}

std::unique_ptr<XElement> ParseSceneConfiguration(const std::string& text, std::string& error) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& failure) {
        // The parser's message names the line and column: "parse error at line 3, column 5: ...".
        const std::string what = failure.what();
        error = what.substr(what.find(']') + 2);
        return nullptr;
    }
    if (!document.is_object()) {
        error = "the top level must be an object";
        return nullptr;
    }
    auto root = std::make_unique<XElement>(L"");
    if (!FillElement(document, *root, "", error)) return nullptr;
    return root;
}

std::string SerializeSceneConfiguration(const XElement& root) { return ToJson(root).dump(2) + "\n"; }

std::unique_ptr<XElement> LoadSceneFile(const std::string& path, bool& missing, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    missing = !file;
    if (missing) return nullptr;
    std::stringstream text;
    text << file.rdbuf();
    auto root = ParseSceneConfiguration(text.str(), error);
    if (!root) error = path + ": " + error;
    return root;
}

bool SaveSceneFile(const std::string& path, const XElement& root, std::string& error) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << SerializeSceneConfiguration(root);
        file.flush();
        if (!file) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace apps
