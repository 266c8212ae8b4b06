#pragma once
// The host's scene configuration as JSON text, and back.
//
// An element is a JSON object: a member whose value is an object is a child element of that
// name; every other member is a key. Text becomes a text key; true and false become the integers
// 1 and 0; a whole number from -2147483648 to 2147483647 an integer key; a whole number from
// 2147483648 to 4294967295 (a colour written unsigned) an integer key holding the same 32 bits;
// any other number a float key. Order is kept; keys are written before child elements.
//
// Refused, with the path of the offending member: text that is not JSON; a top level that is not
// an object; arrays and null; whole numbers outside -2147483648 to 4294967295; numbers beyond the
// range of a float or too small to be told from zero; a NUL in a name or a text; a name used
// twice in one object (two keys, or a key and a child element); objects nested more than
// kMaxSceneDepth deep.
//
// A key the host has not changed since it was loaded is written back as the file had it (the
// number's own text, true or false); a changed key keeps the form of the old one where it can (an
// unsigned colour stays unsigned, a 0 or 1 in a true/false key stays true or false). Loading,
// saving and loading again gives the same tree.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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

// A configuration tree and how its keys were written.
class SceneDocument {
public:
    SceneDocument() : root_(std::make_unique<XElement>(L"")) {}

    XElement& Root() { return *root_; }
    const XElement& Root() const { return *root_; }

    void Remember(const XElement* element, const std::wstring& key, WrittenKey written);
    // How the key was written when loaded, or null for a key the file did not have.
    const WrittenKey* Written(const XElement* element, const std::wstring& key) const;

private:
    std::unique_ptr<XElement> root_;
    std::unordered_map<const XElement*, std::unordered_map<std::wstring, WrittenKey>> written_;
};

// The tree of a JSON text; null with `error` naming where and why. Running out of memory is not
// a fault of the text: std::bad_alloc reaches the caller.
std::unique_ptr<SceneDocument> ParseSceneConfiguration(std::string_view text, std::string& error);
// The JSON text of a tree, two spaces to a level, ending in a line feed. A float key holding NaN
// or an infinity has no JSON form and is left out.
std::string SerializeSceneConfiguration(const SceneDocument& document);
std::string SerializeSceneConfiguration(const XElement& root);

// The configuration used when there is no file: one Quillet source at (0, 0) of a 1280 x 720
// canvas.
std::unique_ptr<SceneDocument> DefaultSceneConfiguration();

}  // namespace apps
