#pragma once
// The host's scene configuration tree.
//
// An element has a name, a parent (null for a root), ordered child elements and ordered keys.
// A key holds text, a 32-bit integer or a float. Reading a key as another kind converts it:
//   GetInt    of a float: truncated toward zero; NaN gives the default; out of range saturates.
//             of text:    its leading decimal integer (leading blanks, sign, digits), else the
//                         default; out of range saturates.
//   GetFloat  of an integer: the nearest float. Of text: the leading number, else the default.
//   GetString of an integer: decimal digits. Of a float: shortest text that reads back exactly.
// Setting a key replaces its value and kind in place, keeping its position; a new key goes last.
// All operations run on whatever thread owns the tree (the host's render thread for sources).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

class XElement {
public:
    using Value = std::variant<std::wstring, std::int32_t, float>;
    struct Key {
        std::wstring name;
        Value value;
    };

    explicit XElement(std::wstring name, XElement* parent = nullptr);
    XElement(const XElement&) = delete;
    XElement& operator=(const XElement&) = delete;

    const wchar_t* GetName() const { return name_.c_str(); }
    XElement* GetParent() const { return parent_; }

    // First child of that name, or null.
    XElement* GetElement(const wchar_t* name) const;
    // Appends a new child of that name and returns it.
    XElement* CreateElement(const wchar_t* name);
    std::size_t NumElements() const { return children_.size(); }
    XElement* GetElementByIndex(std::size_t index) const;

    const wchar_t* GetString(const wchar_t* name, const wchar_t* default_text = nullptr) const;
    std::int32_t GetInt(const wchar_t* name, std::int32_t default_value = 0) const;
    float GetFloat(const wchar_t* name, float default_value = 0.0f) const;
    bool HasKey(const wchar_t* name) const { return FindKey(name) != nullptr; }

    void SetString(const wchar_t* name, const wchar_t* text);
    void SetInt(const wchar_t* name, std::int32_t value);
    void SetFloat(const wchar_t* name, float value);
    void RemoveKey(const wchar_t* name);

    const std::vector<Key>& Keys() const { return keys_; }

private:
    const Key* FindKey(const wchar_t* name) const;
    void SetValue(const wchar_t* name, Value value);

    std::wstring name_;
    XElement* parent_;
    std::vector<std::unique_ptr<XElement>> children_;
    std::vector<Key> keys_;
    // Look-ups by name stay constant-time however many keys or children an element holds.
    std::unordered_map<std::wstring, std::size_t> key_positions_;
    std::unordered_map<std::wstring, XElement*> first_children_;
    // GetString of a number hands out a pointer; its text lives here, one per key, until the next
    // GetString of that key.
    mutable std::map<std::wstring, std::wstring> converted_texts_;
};
