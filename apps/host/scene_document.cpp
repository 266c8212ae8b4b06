/*
 * Turns scene configuration JSON into an XElement tree and writes trees back as JSON. Parsing runs
 * nlohmann's SAX parser over a TrackedIterator, so TreeBuilder can see how far the text has been
 * read. TreeBuilder checks each event, fills the tree, and records in the SceneDocument each key's
 * written form and each element's member order. TextWriter walks the tree and asks the document
 * for that order and those forms, so unchanged keys come back with their own text.
 * ParseSceneConfiguration also runs CheckSceneShape and records the line end and byte-order mark
 * that serializing puts back.
 */
#include "apps/host/scene_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "apps/host/scene_shape.h"

#include "host/string.h"

namespace apps {
namespace {

using Json = nlohmann::json;

// Parsed by DefaultSceneConfiguration like any file, so the default passes the same checks and
// gets a SceneDocument of its own.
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

// Checked at the start of the text on load, and written first on save when the loaded file had it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Every character a JSON number's text may hold; used to walk back from where the parser stopped
// to the number's first character.
bool IsNumberCharacter(char c) { return std::string_view("+-.0123456789eE").find(c) != std::string_view::npos; }

// Whether a number's text is a zero, whatever its sign and exponent: no digit but 0 before the
// exponent.
bool LiteralIsZero(std::string_view text) {
    // Example: "0.00e-7" is cut to "0.00", which holds no digit from 1 to 9, so it is a zero;
    // "1e-50" keeps "1" and is not.
    for (const char c : text.substr(0, text.find_first_of("eE"))) {
        if (c >= '1' && c <= '9') return false;
    }
    return true;
}

// Walks the text for the parser and notes how far it has read, so that a number's own text can
// be found where the parser hands over only its value.
class TrackedIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // read_to is shared with TreeBuilder: each increment stores the new position there, so during
    // a callback it points just past the last character the parser has taken.
    TrackedIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
    reference operator*() const { return *at_; }
    TrackedIterator& operator++() {
        *read_to_ = ++at_;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        ++*this;
        return before;
    }
    // Only the position counts, so a copy and the end iterator are equal when they point at the
    // same character.
    bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** read_to_;
};

// Builds the tree from the parser's events, refusing what the tree cannot hold unchanged.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // read_to is a reference to the caller's pointer, not a copy, so it follows the
    // TrackedIterator as parsing goes on.
    TreeBuilder(std::string_view text, const char* const& read_to, SceneDocument& document)
        : text_(text), read_to_(read_to), document_(document) {}

    const std::string& Error() const { return error_; }

    // A callback that returns false stops the parse; the message is left in error_ for the caller.
    bool null() { return Refuse("null is not allowed; leave the member out instead"); }
    bool boolean(bool value) {
        // Stored as the integer 1 or 0 and marked boolean_form, so a 0 or 1 written later comes
        // back as false or true.
        WrittenKey written{value ? "true" : "false", std::int32_t{value ? 1 : 0}, false, true};
        return AddKey(std::move(written));
    }
    // Negative whole numbers arrive here and non-negative ones at number_unsigned; AddWhole gets
    // the sign, the magnitude and the signed value, so both paths meet the same range check.
    bool number_integer(number_integer_t value) { return AddWhole(value >= 0, static_cast<std::uint64_t>(value), value); }
    bool number_unsigned(number_unsigned_t value) { return AddWhole(true, value, 0); }
    bool number_float(number_float_t value, const string_t& text) {
        // A number with no point or exponent that reaches here is a whole number too large for the
        // library's integer types, e.g. 18446744073709551616, so it is refused as a whole number.
        if (text.find_first_of(".eE") == std::string::npos) return RefuseWhole(text);
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
            return Refuse("the number " + text + " is beyond the range of a float (about 3.4e38)");
        }
        // Example: 1e-50 is a fine double but becomes 0.0f; its text has a 1 before the exponent,
        // so it is refused, while 0e5 or -0.0 is kept as zero.
        const auto single = static_cast<float>(value);
        // One rule whether the text already underflows a double or only a float.
        if (single == 0.0f && !LiteralIsZero(text)) {
            return Refuse("the number " + text + " is too small for a float to tell it from 0 (below about 1.4e-45)");
        }
        // The number's own text is kept as the literal, so an unchanged 1.50 is written back as
        // 1.50, not 1.5.
        return AddKey(WrittenKey{text, single, false, false});
    }
    bool string(string_t& value) {
        if (value.find('\0') != std::string::npos) return Refuse("the text holds a NUL character");
        const std::string literal = Json(value).dump();
        return AddKey(WrittenKey{literal, Wide(value), false, false});
    }
    bool binary(binary_t&) { return Refuse("binary values are not allowed"); }
    // Arrays are refused where they open, so the parse stops before any array could reach
    // end_array.
    bool start_array(std::size_t) {
        return Refuse(levels_.empty() ? "the top level must be an object" : "arrays are not allowed");
    }
    bool end_array() { return false; }

    bool start_object(std::size_t) {
        // Checked before this object is pushed: with 64 levels open, a 65th is refused, the top
        // level counting as 1.
        if (levels_.size() >= static_cast<std::size_t>(kMaxSceneDepth)) {
            return Refuse("objects nest more than " + std::to_string(kMaxSceneDepth) + " deep");
        }
        XElement* element = nullptr;
        if (levels_.empty()) {
            // No level is open, yet an object was already started: this would be a second
            // top-level value.
            if (started_) return Refuse("the top level must be an object");
            element = &document_.Root();
        } else {
            XElement* parent = levels_.back().element;
            element = parent->CreateElement(Wide(key_).c_str());
            // Recorded as the child opens, before its members, so it takes its place among the
            // parent's members in file order.
            document_.RememberChild(parent, element);
        }
        started_ = true;
        // The new level's path is the parent's plus the key that named it, e.g. "/scenes/Scene 1";
        // the top level's is empty, so its members read "/canvas".
        levels_.push_back(Level{element, levels_.empty() ? std::string() : Path(), {}});
        return true;
    }
    bool end_object() {
        levels_.pop_back();
        return true;
    }
    bool key(string_t& name) {
        // Set before the checks, so a refusal names the offending member in its path.
        key_ = name;
        if (name.find('\0') != std::string::npos) return Refuse("the name holds a NUL character");
        // Keys and child objects both arrive as names here, so one set per level catches a name
        // used for both.
        if (!levels_.back().names.insert(name).second) {
            return Refuse("the name is used twice in one object (as two keys, or as a key and a child element)");
        }
        return true;
    }

    // The library's bracketed tag is dropped and a leading "parse error at " is stripped, so the
    // message starts with where it failed.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& failure) {
        std::string what = failure.what();
        const auto prefix_end = what.find("] ");
        if (prefix_end != std::string::npos) what.erase(0, prefix_end + 2);
        // Id 406 is the library's number-overflow error; the number's start is found by walking
        // back over number characters from the reported position, giving its line and column.
        if (failure.id == 406) {
            // A number whose text overflows even a double.
            std::size_t begin = std::min(position, text_.size());
            while (begin > 0 && IsNumberCharacter(text_[begin - 1])) --begin;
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

    // The text of the whole number just read ("-0" stays "-0"), or `fallback` when the text
    // found is not that number. The parser has read one character past it, unless the text ended.
    std::string WholeLiteral(std::int64_t value, std::string fallback) const {
        // read_to_ points one past the last character taken; when that character is the delimiter
        // the parser read to see the number end, step back over it before walking back to the
        // number's start.
        std::size_t end = std::min(static_cast<std::size_t>(read_to_ - text_.data()), text_.size());
        if (end > 0 && !IsNumberCharacter(text_[end - 1])) --end;
        std::size_t begin = end;
        while (begin > 0 && IsNumberCharacter(text_[begin - 1])) --begin;
        const std::string_view literal = text_.substr(begin, end - begin);
        std::int64_t read = 0;
        const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), read);
        const bool whole_text = result.ec == std::errc() && result.ptr == literal.data() + literal.size();
        // The text is kept only when it reads back to exactly the value: "-0" reads as 0 and stays
        // "-0"; otherwise the plain decimal is used.
        if (literal.empty() || !whole_text || read != value) return fallback;
        return std::string(literal);
    }

    // Example: 4294967295 fits 32 bits, is stored as the int32 -1 and marked unsigned_form, so it
    // is written back as 4294967295; 2147483647 is not marked; -2147483649 is refused.
    bool AddWhole(bool non_negative, std::uint64_t magnitude, std::int64_t signed_value) {
        if (non_negative) {
            if (magnitude > 0xFFFFFFFFull) return RefuseWhole(std::to_string(magnitude));
            const auto bits = static_cast<std::uint32_t>(magnitude);
            return AddKey(WrittenKey{WholeLiteral(static_cast<std::int64_t>(magnitude), std::to_string(magnitude)),
                                     static_cast<std::int32_t>(bits), magnitude > 0x7FFFFFFFull, false});
        }
        if (signed_value < std::numeric_limits<std::int32_t>::min()) return RefuseWhole(std::to_string(signed_value));
        return AddKey(WrittenKey{WholeLiteral(signed_value, std::to_string(signed_value)),
                                 static_cast<std::int32_t>(signed_value), false, false});
    }

    bool AddKey(WrittenKey written) {
        // A scalar with no object open means the top level is not an object.
        if (levels_.empty()) return Refuse("the top level must be an object");
        XElement* element = levels_.back().element;
        const std::wstring name = Wide(key_);
        // The variant's alternative picks the setter: text, integer or float.
        if (const auto* text = std::get_if<std::wstring>(&written.loaded)) {
            element->SetString(name.c_str(), text->c_str());
        } else if (const auto* number = std::get_if<std::int32_t>(&written.loaded)) {
            element->SetInt(name.c_str(), *number);
        } else {
            element->SetFloat(name.c_str(), std::get<float>(written.loaded));
        }
        // Recorded under the same element and wide name that WriteKey later looks up.
        document_.Remember(element, name, std::move(written));
        return true;
    }

    std::string_view text_;
    const char* const& read_to_;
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

// Returns false only for a non-finite float, which has no JSON form; WriteKey checks for that
// first, so nothing is written then.
bool AppendNumber(std::string& out, const XElement::Value& value, const WrittenKey* written) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        // A key loaded as true or false keeps that form while it holds 0 or 1; set to 2, it is
        // written as 2.
        if (written && written->boolean_form && (*number == 0 || *number == 1)) {
            out += *number ? "true" : "false";
        } else if (written && written->unsigned_form) {
            // Example: the int32 -1 in a key loaded as 4294967295 is written as 4294967295 again.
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
    // Example: 1.0f gives "1", which would load back as an integer key, so ".0" is added; "1e+30"
    // already has an e and is left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";  // stays a float when read back
    out += text;
    return true;
}

// Writes elements as JSON, in the file's order of members where the document has it.
class TextWriter {
public:
    TextWriter(std::string& out, const SceneDocument* document)
        : out_(out), document_(document), line_end_(document ? document->LineEnd() : std::string("\n")) {}

    void Element(const XElement& element, int depth) {
        // Tracks whether a comma is due before the next member; depth sets the indent of the
        // closing brace.
        Member member(*this, depth);
        out_ += '{';
        const std::vector<LoadedMember>* order = document_ ? document_->LoadedOrder(&element) : nullptr;
        // With no loaded order, from no document or for an element the file did not have, keys
        // come first and then children in tree order.
        if (!order) {
            for (const XElement::Key& key : element.Keys()) WriteKey(member, element, key);
            for (std::size_t i = 0; i < element.NumElements(); ++i) WriteChild(member, *element.GetElementByIndex(i));
        } else {
            std::unordered_map<std::wstring_view, const XElement::Key*> keys;
            for (const XElement::Key& key : element.Keys()) keys.emplace(key.name, &key);
            // Ends as the index of the last loaded key, or order->size() when the element had only
            // children.
            std::size_t last_key = order->size();
            for (std::size_t i = 0; i < order->size(); ++i) {
                if (!(*order)[i].child) last_key = i;
            }
            // New keys are those with no written form; they follow the last loaded key, or lead
            // when there was none.
            const auto new_keys = [&] {
                for (const XElement::Key& key : element.Keys()) {
                    if (!document_->Written(&element, key.name)) WriteKey(member, element, key);
                }
            };
            if (last_key == order->size()) new_keys();
            std::unordered_set<const XElement*> loaded_children;
            for (std::size_t i = 0; i < order->size(); ++i) {
                const LoadedMember& loaded = (*order)[i];
                if (loaded.child) {
                    loaded_children.insert(loaded.child);
                    WriteChild(member, *loaded.child);
                } else if (const auto found = keys.find(loaded.key); found != keys.end()) {
                    WriteKey(member, element, *found->second);
                }
                if (i == last_key) new_keys();
            }
            // Children added since loading are not in the order and go last.
            for (std::size_t i = 0; i < element.NumElements(); ++i) {
                const XElement* child = element.GetElementByIndex(i);
                if (!loaded_children.count(child)) WriteChild(member, *child);
            }
        }
        // An element with no members stays {} on one line.
        if (!member.first) out_ += line_end_ + std::string(static_cast<std::size_t>(depth) * 2, ' ');
        out_ += '}';
    }

private:
    struct Member {
        Member(TextWriter& owner, int level) : writer(owner), depth(level) {}
        // The first member goes straight after the brace on a new line; later ones put a comma
        // first. Names sit two spaces deeper than their element.
        void Open(const std::wstring& name) {
            writer.out_ += first ? writer.line_end_ : "," + writer.line_end_;
            first = false;
            writer.out_.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
            AppendText(writer.out_, name);
            writer.out_ += ": ";
        }
        TextWriter& writer;
        int depth;
        bool first = true;
    };

    void WriteKey(Member& member, const XElement& element, const XElement::Key& key) {
        const WrittenKey* written = document_ ? document_->Written(&element, key.name) : nullptr;
        // The variant comparison decides: the same type and value uses the file's text, while any
        // change falls through to the branches below.
        if (written && written->loaded == key.value) {
            member.Open(key.name);
            out_ += written->literal;
        } else if (const auto* text = std::get_if<std::wstring>(&key.value)) {
            member.Open(key.name);
            AppendText(out_, *text);
        } else if (std::holds_alternative<std::int32_t>(key.value) || std::isfinite(std::get<float>(key.value))) {
            member.Open(key.name);
            AppendNumber(out_, key.value, written);
        }
    }

    void WriteChild(Member& member, const XElement& child) {
        member.Open(child.GetName());
        Element(child, member.depth + 1);
    }

    std::string& out_;
    const SceneDocument* document_;
    std::string line_end_;
};

}  // namespace

void SceneDocument::Remember(const XElement* element, const std::wstring& key, WrittenKey written) {
    LoadedElement& loaded = loaded_[element];
    // insert_or_assign reports whether the name is new, so the order gets one entry per key;
    // remembering it again only replaces its form.
    if (loaded.keys.insert_or_assign(key, std::move(written)).second) loaded.order.push_back({key, nullptr});
}

void SceneDocument::RememberChild(const XElement* element, const XElement* child) {
    // A child entry has an empty key; its non-null child pointer tells it apart from a key.
    loaded_[element].order.push_back({std::wstring(), child});
}

const WrittenKey* SceneDocument::Written(const XElement* element, const std::wstring& key) const {
    const auto loaded = loaded_.find(element);
    if (loaded == loaded_.end()) return nullptr;
    const auto found = loaded->second.keys.find(key);
    return found == loaded->second.keys.end() ? nullptr : &found->second;
}

const std::vector<LoadedMember>* SceneDocument::LoadedOrder(const XElement* element) const {
    const auto loaded = loaded_.find(element);
    return loaded == loaded_.end() ? nullptr : &loaded->second.order;
}

std::unique_ptr<SceneDocument> ParseSceneConfiguration(std::string_view text, std::string& error) {
    auto document = std::make_unique<SceneDocument>();
    // Starts at the first character and is moved by the iterators while the builder reads it
    // through its reference.
    const char* read_to = text.data();
    TreeBuilder builder(text, read_to, *document);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(TrackedIterator(text.data(), &read_to),
                                 TrackedIterator(text.data() + text.size(), &read_to), &builder);
    } catch (const std::bad_alloc&) {
        throw;  // not the text's fault: the caller tells it apart from a bad configuration
    } catch (const std::exception& failure) {
        // The parser reports through the builder; this is only a last guard.
        error = failure.what();
        return nullptr;
    }
    if (!parsed) {
        // A false return that left no message in the builder gets a general one.
        error = builder.Error().empty() ? "the text is not a JSON object" : builder.Error();
        return nullptr;
    }
    // Runs on the whole tree once parsing succeeded, so a tree the host could not write back is
    // refused as a whole.
    if (!CheckSceneShape(document->Root(), error)) return nullptr;
    // The first line's end stands for the file's.
    const std::size_t line_end = text.find('\n');
    // Example: a first line ending in "{\r\n" makes saves use CR LF; text with no newline at all
    // keeps LF.
    const bool carriage_returns = line_end != std::string_view::npos && line_end > 0 && text[line_end - 1] == '\r';
    document->SetTextForm(carriage_returns ? "\r\n" : "\n", text.substr(0, kByteOrderMark.size()) == kByteOrderMark);
    return document;
}

std::string SerializeSceneConfiguration(const SceneDocument& document) {
    std::string out(document.ByteOrderMark() ? kByteOrderMark : std::string_view());
    TextWriter(out, &document).Element(document.Root(), 0);
    // The text ends in the file's own line end.
    return out + document.LineEnd();
}

std::string SerializeSceneConfiguration(const XElement& root) {
    std::string out;
    // Without a document there is no loaded order or written form: keys then children, plain
    // numbers, and LF.
    TextWriter(out, nullptr).Element(root, 0);
    return out + "\n";
}

std::unique_ptr<SceneDocument> DefaultSceneConfiguration() {
    std::string error;
    // The error text is dropped, so a failure here shows only as a null result.
    return ParseSceneConfiguration(kDefaultScenes, error);
}

}  // namespace apps
