/*
 * Keys sit in a vector in insertion order, found through a name-to-position hash map. Children are
 * owned pointers, with a map to the first child of each name. Getters convert the found key's
 * variant to the asked kind, setters replace in place or append, and removal rebuilds the position
 * map.
 */
#include "host/xelement.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <limits>

namespace {

// NaN gives the default, and values at or beyond the int32 limits clamp, so 3e9 gives 2147483647.
// Other values truncate toward zero.
std::int32_t SaturatingInt(double value, std::int32_t default_value) {
    if (std::isnan(value)) return default_value;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Leading decimal integer of a text, saturated; false when the text does not start with one.
bool LeadingInt(const std::wstring& text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Accumulation stops once the value passes 2147483648, so magnitude stays at most
        // 21474836489 and cannot overflow: "99999999999" stops at 9999999999 and saturates to
        // 2147483647.
        if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (text[i] - L'0');
    }
    value = SaturatingInt(static_cast<double>(negative ? -magnitude : magnitude), 0);
    return true;
}

std::wstring FloatText(float value) {
    wchar_t text[48];
    // Nine significant digits always read back as the same float; fewer when they suffice.
    for (int digits = 6; digits <= 9; ++digits) {
        std::swprintf(text, 48, L"%.*g", digits, static_cast<double>(value));
        if (std::wcstof(text, nullptr) == value) break;
    }
    return text;
}

}  // namespace

XElement::XElement(std::wstring name, XElement* parent) : name_(std::move(name)), parent_(parent) {}

XElement* XElement::GetElement(const wchar_t* name) const {
    if (!name) return nullptr;
    const auto found = first_children_.find(name);
    return found == first_children_.end() ? nullptr : found->second;
}

XElement* XElement::CreateElement(const wchar_t* name) {
    children_.push_back(std::make_unique<XElement>(name ? name : L"", this));
    XElement* child = children_.back().get();
    // try_emplace keeps an earlier child of the same name, so GetElement finds the first.
    // unique_ptr keeps each child's address fixed as children_ grows.
    first_children_.try_emplace(child->name_, child);
    return child;
}

XElement* XElement::GetElementByIndex(std::size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

const XElement::Key* XElement::FindKey(const wchar_t* name) const {
    if (!name) return nullptr;
    const auto found = key_positions_.find(name);
    // The pointer into keys_ is valid only until keys_ next grows or loses an element.
    return found == key_positions_.end() ? nullptr : &keys_[found->second];
}

const wchar_t* XElement::GetString(const wchar_t* name, const wchar_t* default_text) const {
    const Key* key = FindKey(name);
    if (!key) return default_text;
    if (const auto* text = std::get_if<std::wstring>(&key->value)) return text->c_str();
    std::wstring converted;
    if (const auto* number = std::get_if<std::int32_t>(&key->value)) {
        converted = std::to_wstring(*number);
    } else {
        converted = FloatText(std::get<float>(key->value));
    }
    // Kept under the key's name so the pointer outlives this call; the next GetString of this key
    // overwrites it. Text keys return their own storage instead.
    std::wstring& kept = converted_texts_[key->name];
    kept = std::move(converted);
    return kept.c_str();
}

std::int32_t XElement::GetInt(const wchar_t* name, std::int32_t default_value) const {
    const Key* key = FindKey(name);
    if (!key) return default_value;
    if (const auto* number = std::get_if<std::int32_t>(&key->value)) return *number;
    if (const auto* real = std::get_if<float>(&key->value)) {
        return SaturatingInt(static_cast<double>(*real), default_value);
    }
    std::int32_t value = 0;
    return LeadingInt(std::get<std::wstring>(key->value), value) ? value : default_value;
}

float XElement::GetFloat(const wchar_t* name, float default_value) const {
    const Key* key = FindKey(name);
    if (!key) return default_value;
    if (const auto* real = std::get_if<float>(&key->value)) return *real;
    if (const auto* number = std::get_if<std::int32_t>(&key->value)) {
        return static_cast<float>(*number);
    }
    const std::wstring& text = std::get<std::wstring>(key->value);
    wchar_t* end = nullptr;
    const float value = std::wcstof(text.c_str(), &end);
    // end stays at the start when no number leads the text, which chooses the default; "2.5px"
    // gives 2.5.
    return end == text.c_str() ? default_value : value;
}

void XElement::SetValue(const wchar_t* name, Value value) {
    if (!name) return;
    // A new name records keys_.size(), the index that the push_back below fills. An existing name
    // keeps its position and changes only its value and kind.
    const auto [position, added] = key_positions_.try_emplace(name, keys_.size());
    if (!added) {
        keys_[position->second].value = std::move(value);
        return;
    }
    keys_.push_back(Key{name, std::move(value)});
}

void XElement::SetString(const wchar_t* name, const wchar_t* text) {
    SetValue(name, std::wstring(text ? text : L""));
}

void XElement::SetInt(const wchar_t* name, std::int32_t value) { SetValue(name, value); }

void XElement::SetFloat(const wchar_t* name, float value) { SetValue(name, value); }

void XElement::RemoveKey(const wchar_t* name) {
    // erase_if keeps the remaining keys' order but shifts their indexes, so every position is
    // rebuilt. When no key matched, nothing changes.
    if (!name || std::erase_if(keys_, [name](const Key& key) { return key.name == name; }) == 0) return;
    key_positions_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) key_positions_.emplace(keys_[i].name, i);
}
