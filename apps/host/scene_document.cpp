#include "apps/host/scene_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "host/string.h"

namespace apps {
namespace {

using Json = nlohmann::json;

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

// Builds the tree from the parser's events, refusing what the tree cannot hold unchanged.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    TreeBuilder(std::string_view text, SceneDocument& document) : text_(text), document_(document) {}

    const std::string& Error() const { return error_; }

    bool null() { return Refuse("null is not allowed; leave the member out instead"); }
    bool boolean(bool value) {
        WrittenKey written{value ? "true" : "false", std::int32_t{value ? 1 : 0}, false, true};
        return AddKey(std::move(written));
    }
    bool number_integer(number_integer_t value) { return AddWhole(value >= 0, static_cast<std::uint64_t>(value), value); }
    bool number_unsigned(number_unsigned_t value) { return AddWhole(true, value, 0); }
    bool number_float(number_float_t value, const string_t& text) {
        if (text.find_first_of(".eE") == std::string::npos) return RefuseWhole(text);
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
            return Refuse("the number " + text + " is beyond the range of a float (about 3.4e38)");
        }
        const auto single = static_cast<float>(value);
        if (value != 0.0 && single == 0.0f) {
            return Refuse("the number " + text + " is too small for a float to tell it from 0 (below about 1.4e-45)");
        }
        return AddKey(WrittenKey{text, single, false, false});
    }
    bool string(string_t& value) {
        if (value.find('\0') != std::string::npos) return Refuse("the text holds a NUL character");
        const std::string literal = Json(value).dump();
        return AddKey(WrittenKey{literal, Wide(value), false, false});
    }
    bool binary(binary_t&) { return Refuse("binary values are not allowed"); }
    bool start_array(std::size_t) {
        return Refuse(levels_.empty() ? "the top level must be an object" : "arrays are not allowed");
    }
    bool end_array() { return false; }

    bool start_object(std::size_t) {
        if (levels_.size() >= static_cast<std::size_t>(kMaxSceneDepth)) {
            return Refuse("objects nest more than " + std::to_string(kMaxSceneDepth) + " deep");
        }
        XElement* element = nullptr;
        if (levels_.empty()) {
            if (started_) return Refuse("the top level must be an object");
            element = &document_.Root();
        } else {
            element = levels_.back().element->CreateElement(Wide(key_).c_str());
        }
        started_ = true;
        levels_.push_back(Level{element, levels_.empty() ? std::string() : Path(), {}});
        return true;
    }
    bool end_object() {
        levels_.pop_back();
        return true;
    }
    bool key(string_t& name) {
        key_ = name;
        if (name.find('\0') != std::string::npos) return Refuse("the name holds a NUL character");
        if (!levels_.back().names.insert(name).second) {
            return Refuse("the name is used twice in one object (as two keys, or as a key and a child element)");
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& failure) {
        std::string what = failure.what();
        const auto prefix_end = what.find("] ");
        if (prefix_end != std::string::npos) what.erase(0, prefix_end + 2);
        if (failure.id == 406) {
            // A number whose text overflows even a double.
            std::size_t begin = std::min(position, text_.size());
            while (begin > 0 && std::string_view("+-.0123456789eE").find(text_[begin - 1]) != std::string_view::npos) --begin;
            error_ = Where(begin) + ": " + Path() + ": the number is beyond the range of a float (about 3.4e38)";
        } else if (what.rfind("parse error at ", 0) == 0) {
            error_ = what.substr(std::string("parse error at ").size());
        } else {
            error_ = what;
        }
        return false;
    }

private:
    struct Level {
        XElement* element;
        std::string path;
        std::unordered_set<std::string> names;
    };

    std::string Path() const {
        if (levels_.empty()) return "/";
        return levels_.back().path + "/" + key_;
    }

    std::string Where(std::size_t position) const {
        const std::string_view before = text_.substr(0, std::min(position, text_.size()));
        const auto line = 1 + std::count(before.begin(), before.end(), '\n');
        const std::size_t line_end = before.rfind('\n');
        const std::size_t column = line_end == std::string_view::npos ? before.size() + 1 : before.size() - line_end;
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    bool Refuse(const std::string& why) {
        error_ = (levels_.empty() && !started_ ? std::string("/") : Path()) + ": " + why;
        return false;
    }

    bool RefuseWhole(const std::string& text) {
        return Refuse("the whole number " + text + " is outside -2147483648 to 4294967295");
    }

    bool AddWhole(bool non_negative, std::uint64_t magnitude, std::int64_t signed_value) {
        if (non_negative) {
            if (magnitude > 0xFFFFFFFFull) return RefuseWhole(std::to_string(magnitude));
            const auto bits = static_cast<std::uint32_t>(magnitude);
            return AddKey(WrittenKey{std::to_string(magnitude), static_cast<std::int32_t>(bits), magnitude > 0x7FFFFFFFull, false});
        }
        if (signed_value < std::numeric_limits<std::int32_t>::min()) return RefuseWhole(std::to_string(signed_value));
        return AddKey(WrittenKey{std::to_string(signed_value), static_cast<std::int32_t>(signed_value), false, false});
    }

    bool AddKey(WrittenKey written) {
        if (levels_.empty()) return Refuse("the top level must be an object");
        XElement* element = levels_.back().element;
        const std::wstring name = Wide(key_);
        if (const auto* text = std::get_if<std::wstring>(&written.loaded)) {
            element->SetString(name.c_str(), text->c_str());
        } else if (const auto* number = std::get_if<std::int32_t>(&written.loaded)) {
            element->SetInt(name.c_str(), *number);
        } else {
            element->SetFloat(name.c_str(), std::get<float>(written.loaded));
        }
        document_.Remember(element, name, std::move(written));
        return true;
    }

    std::string_view text_;
    SceneDocument& document_;
    std::vector<Level> levels_;
    std::string key_;
    std::string error_;
    bool started_ = false;
};

void AppendText(std::string& out, const std::wstring& text) {
    // Every string the tree holds is valid text, so the library's escaping cannot fail.
    out += Json(Narrow(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool AppendNumber(std::string& out, const XElement::Value& value, const WrittenKey* written) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        if (written && written->boolean_form && (*number == 0 || *number == 1)) {
            out += *number ? "true" : "false";
        } else if (written && written->unsigned_form) {
            out += std::to_string(static_cast<std::uint32_t>(*number));
        } else {
            out += std::to_string(*number);
        }
        return true;
    }
    const float real = std::get<float>(value);
    if (!std::isfinite(real)) return false;
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, real);  // shortest exact text
    std::string text(digits, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";  // stays a float when read back
    out += text;
    return true;
}

void AppendElement(std::string& out, const XElement& element, const SceneDocument* document, int depth) {
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    bool first = true;
    out += '{';
    const auto open_member = [&](const std::wstring& name) {
        out += first ? "\n" : ",\n";
        first = false;
        out += indent;
        AppendText(out, name);
        out += ": ";
    };
    for (const XElement::Key& key : element.Keys()) {
        const WrittenKey* written = document ? document->Written(&element, key.name) : nullptr;
        if (written && written->loaded == key.value) {
            open_member(key.name);
            out += written->literal;
        } else if (const auto* text = std::get_if<std::wstring>(&key.value)) {
            open_member(key.name);
            AppendText(out, *text);
        } else if (std::holds_alternative<std::int32_t>(key.value) || std::isfinite(std::get<float>(key.value))) {
            open_member(key.name);
            AppendNumber(out, key.value, written);
        }
    }
    for (std::size_t i = 0; i < element.NumElements(); ++i) {
        const XElement* child = element.GetElementByIndex(i);
        open_member(child->GetName());
        AppendElement(out, *child, document, depth + 1);
    }
    if (!first) out += "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ');
    out += '}';
}

}  // namespace

void SceneDocument::Remember(const XElement* element, const std::wstring& key, WrittenKey written) {
    written_[element][key] = std::move(written);
}

const WrittenKey* SceneDocument::Written(const XElement* element, const std::wstring& key) const {
    const auto keys = written_.find(element);
    if (keys == written_.end()) return nullptr;
    const auto found = keys->second.find(key);
    return found == keys->second.end() ? nullptr : &found->second;
}

std::unique_ptr<SceneDocument> ParseSceneConfiguration(std::string_view text, std::string& error) {
    auto document = std::make_unique<SceneDocument>();
    TreeBuilder builder(text, *document);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::bad_alloc&) {
        throw;  // not the text's fault: the caller tells it apart from a bad configuration
    } catch (const std::exception& failure) {
        // The parser reports through the builder; this is only a last guard.
        error = failure.what();
        return nullptr;
    }
    if (!parsed) {
        error = builder.Error().empty() ? "the text is not a JSON object" : builder.Error();
        return nullptr;
    }
    return document;
}

std::string SerializeSceneConfiguration(const SceneDocument& document) {
    std::string out;
    AppendElement(out, document.Root(), &document, 0);
    return out + "\n";
}

std::string SerializeSceneConfiguration(const XElement& root) {
    std::string out;
    AppendElement(out, root, nullptr, 0);
    return out + "\n";
}

std::unique_ptr<SceneDocument> DefaultSceneConfiguration() {
    std::string error;
    return ParseSceneConfiguration(kDefaultScenes, error);
}

}  // namespace apps
