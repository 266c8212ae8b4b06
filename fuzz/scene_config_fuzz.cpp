// Any text as the host's scene configuration. The loader either refuses it with a reason or gives
// a tree; a tree saved and loaded again must be the same tree, and saving that one again must give
// the same text. A key changed after loading must survive a save and a reload too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "apps/host/scene_document.h"
#include "host/xelement.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Floats compare by bits, so -0 and 0 differ; NaN and infinities are never saved and so never
// come back, and are skipped.
bool SameValue(const XElement::Value& a, const XElement::Value& b) {
    if (a.index() != b.index()) return false;
    if (const float* x = std::get_if<float>(&a)) {
        const float y = std::get<float>(b);
        return std::memcmp(x, &y, sizeof y) == 0;
    }
    return a == b;
}

bool Saveable(const XElement::Value& value) {
    const float* number = std::get_if<float>(&value);
    return !number || std::isfinite(*number);
}

bool SameTree(const XElement& a, const XElement& b) {
    if (std::wstring_view(a.GetName()) != b.GetName() || a.NumElements() != b.NumElements()) return false;
    std::size_t j = 0;
    for (const XElement::Key& key : a.Keys()) {
        if (!Saveable(key.value)) continue;
        if (j >= b.Keys().size()) return false;
        const XElement::Key& other = b.Keys()[j++];
        if (key.name != other.name || !SameValue(key.value, other.value)) return false;
    }
    if (j != b.Keys().size()) return false;
    for (std::size_t i = 0; i < a.NumElements(); ++i) {
        if (!SameTree(*a.GetElementByIndex(i), *b.GetElementByIndex(i))) return false;
    }
    return true;
}

// The first element in document order that has a key, or null.
XElement* FirstWithKey(XElement& element) {
    if (!element.Keys().empty()) return &element;
    for (std::size_t i = 0; i < element.NumElements(); ++i) {
        if (XElement* found = FirstWithKey(*element.GetElementByIndex(i))) return found;
    }
    return nullptr;
}

void CheckRoundTrip(const apps::SceneDocument& loaded) {
    const std::string saved = apps::SerializeSceneConfiguration(loaded);
    std::string error;
    const auto reloaded = apps::ParseSceneConfiguration(saved, error);
    Check(reloaded != nullptr);
    Check(SameTree(loaded.Root(), reloaded->Root()));
    Check(apps::SerializeSceneConfiguration(*reloaded) == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks a change to make after loading; the rest is the file.
    const std::uint8_t change = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    auto loaded = apps::ParseSceneConfiguration(text, error);
    if (!loaded) {
        Check(!error.empty());
        return 0;
    }
    CheckRoundTrip(*loaded);

    XElement* element = FirstWithKey(loaded->Root());
    if (!element) return 0;
    const std::wstring name = element->Keys().front().name;
    switch (change % 4) {
        case 0: element->SetInt(name.c_str(), static_cast<std::int32_t>(change) - 128); break;
        case 1: element->SetFloat(name.c_str(), static_cast<float>(change) / 7.0f); break;
        case 2: element->SetString(name.c_str(), L"changed"); break;
        default: element->SetInt(name.c_str(), change & 0x10 ? INT32_MIN : INT32_MAX); break;
    }
    CheckRoundTrip(*loaded);
    return 0;
}
