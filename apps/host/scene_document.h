#pragma once
// The host's scene configuration as JSON text, and back.
//
// An element is a JSON object: a member whose value is an object is a child element of that
// name; every other member is a key. Text becomes a text key; true and false become the integers
// 1 and 0; a whole number from -2147483648 to 2147483647 an integer key; a whole number from
// 2147483648 to 4294967295 (a colour written unsigned) an integer key holding the same 32 bits;
// any other number a float key.
//
// Refused, with the path of the offending member: text that is not JSON; a top level that is not
// an object; arrays and null; whole numbers outside -2147483648 to 4294967295; numbers beyond the
// range of a float, and numbers other than 0 that a float cannot tell from 0; a NUL in a name or
// a text; a name used twice in one object (two keys, or a key and a child element); objects
// nested more than kMaxSceneDepth deep; and a tree the host could not write back, where a member
// the host writes as a key holds an object or the other way round (scene_shape.h).
//
// A key the host has not changed since it was loaded is written back as the file had it (the
// number's own text, true or false); a changed key keeps the form of the old one where it can (an
// unsigned colour stays unsigned, a 0 or 1 in a true/false key stays true or false). Members keep
// the file's order, keys and child elements mixed as they stood; a new key follows the element's
// last loaded key (or leads, when it had none) and a new child element goes last. The file's line
// ends (CR LF or LF) and its UTF-8 byte-order mark are kept. Loading, saving and loading again
// gives the same tree.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/xelement.h"

namespace apps {

// Objects may nest this deep, the top level counted as 1.
inline constexpr int kMaxSceneDepth = 64;

// How a key stood in the file it was loaded from.
struct WrittenKey {
    std::string literal;   // the value's JSON text as written
    XElement::Value loaded;
    bool unsigned_form = false;  // a whole number above 2147483647
    bool boolean_form = false;   // true or false
};

// One member of an element as the file had it: a child element, or else the key of that name.
struct LoadedMember {
    std::wstring key;
    const XElement* child = nullptr;
};

// A configuration tree and how it was written.
class SceneDocument {
public:
    SceneDocument() : root_(std::make_unique<XElement>(L"")) {}

    XElement& Root() { return *root_; }
    const XElement& Root() const { return *root_; }

    // Records a loaded key after the element's members loaded before it.
    void Remember(const XElement* element, const std::wstring& key, WrittenKey written);
    // Records a loaded child element after the members loaded before it.
    void RememberChild(const XElement* element, const XElement* child);
    // How the key was written when loaded, or null for a key the file did not have.
    const WrittenKey* Written(const XElement* element, const std::wstring& key) const;
    // The element's members in the file's order; null for an element that had none.
    const std::vector<LoadedMember>* LoadedOrder(const XElement* element) const;

    // "\r\n" when the file's lines ended so, else "\n".
    const std::string& LineEnd() const { return line_end_; }
    bool ByteOrderMark() const { return byte_order_mark_; }
    void SetTextForm(std::string line_end, bool byte_order_mark) {
        line_end_ = std::move(line_end);
        byte_order_mark_ = byte_order_mark;
    }

private:
    struct LoadedElement {
        std::vector<LoadedMember> order;
        std::unordered_map<std::wstring, WrittenKey> keys;
    };

    std::unique_ptr<XElement> root_;
    std::unordered_map<const XElement*, LoadedElement> loaded_;
    std::string line_end_ = "\n";
    bool byte_order_mark_ = false;
};

// The tree of a JSON text; null with `error` naming where and why. Running out of memory is not
// a fault of the text: std::bad_alloc reaches the caller.
std::unique_ptr<SceneDocument> ParseSceneConfiguration(std::string_view text, std::string& error);
// The JSON text of a tree, two spaces to a level, ending in a line end. A float key holding NaN
// or an infinity has no JSON form and is left out.
std::string SerializeSceneConfiguration(const SceneDocument& document);
std::string SerializeSceneConfiguration(const XElement& root);

// The configuration used when there is no file: one Quillet source at (0, 0) of a 1280 x 720
// canvas.
std::unique_ptr<SceneDocument> DefaultSceneConfiguration();

}  // namespace apps
