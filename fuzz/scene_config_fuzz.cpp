// Any text as the host's scene configuration. The loader either refuses it with a reason or gives
// a tree; a tree saved and loaded again must be the same tree, and saving that one again must give
// the same text. A key changed after loading must survive a save and a reload too, and so must
// the edits a run makes through the host's and the plug-in's own code: whatever the host writes,
// it loads. A saved text keeps the loaded one's byte-order mark and line ends, and a float key
// loaded as 0 was written as a zero.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "apps/host/scene_document.h"
#include "apps/host/scene_shape.h"
#include "host/log_sink.h"
#include "host/xelement.h"
#include "plugin/identity_keys.h"
#include "scene/item_size.h"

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
    Check(apps::NameHeldTwice(loaded.Root()).empty());
    const std::string saved = apps::SerializeSceneConfiguration(loaded);
    std::string error;
    const auto reloaded = apps::ParseSceneConfiguration(saved, error);
    Check(reloaded != nullptr);
    Check(SameTree(loaded.Root(), reloaded->Root()));
    Check(apps::SerializeSceneConfiguration(*reloaded) == saved);
    Check(reloaded->ByteOrderMark() == loaded.ByteOrderMark() && reloaded->LineEnd() == loaded.LineEnd());
}

bool StartsWithByteOrderMark(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// A float key read as 0 (of either sign) came from a text with no digit but 0 before its exponent.
void CheckZerosWereWrittenAsZeros(const apps::SceneDocument& document, const XElement& element) {
    for (const XElement::Key& key : element.Keys()) {
        const float* number = std::get_if<float>(&key.value);
        if (!number || *number != 0.0f) continue;
        const apps::WrittenKey* written = document.Written(&element, key.name);
        Check(written != nullptr);
        const std::string_view literal = written->literal;
        Check(literal.substr(0, literal.find_first_of("eE")).find_first_of("123456789") == std::string_view::npos);
    }
    for (std::size_t i = 0; i < element.NumElements(); ++i) {
        CheckZerosWereWrittenAsZeros(document, *element.GetElementByIndex(i));
    }
}

// What a run does to the configuration, through the same calls: the host makes "scenes" when there
// is none and gives each source without settings its "data"; the plug-in ensures the source's and
// the scene's identity keys and sizes the item for a frame.
void EditAsARunDoes(XElement& root, std::int32_t width, std::int32_t height) {
    XElement* scenes = root.GetElement(L"scenes");
    if (!scenes) scenes = root.CreateElement(L"scenes");
    for (std::size_t s = 0; s < scenes->NumElements(); ++s) {
        XElement* scene = scenes->GetElementByIndex(s);
        for (std::size_t i = 0; i < scene->NumElements(); ++i) {
            XElement* source = scene->GetElementByIndex(i);
            XElement* data = source->GetElement(L"data");
            if (!data) data = source->CreateElement(L"data");
            EnsureSourceGuid(data);
            EnsureSceneGuid(data);
            UpdateItemSize(source, width, height);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The plug-in's size lines are not the fuzzer's business.
    SetLogSink([](LogLevel, const std::wstring&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks a change to make after loading and the frame size of the run's edits;
    // the rest is the file.
    const std::uint8_t change = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    auto loaded = apps::ParseSceneConfiguration(text, error);
    if (!loaded) {
        Check(!error.empty());
        return 0;
    }
    Check(loaded->ByteOrderMark() == StartsWithByteOrderMark(text));
    Check(StartsWithByteOrderMark(apps::SerializeSceneConfiguration(*loaded)) == loaded->ByteOrderMark());
    CheckZerosWereWrittenAsZeros(*loaded, loaded->Root());
    CheckRoundTrip(*loaded);

    if (XElement* element = FirstWithKey(loaded->Root())) {
        const std::wstring name = element->Keys().front().name;
        switch (change % 4) {
            case 0: element->SetInt(name.c_str(), static_cast<std::int32_t>(change) - 128); break;
            case 1: element->SetFloat(name.c_str(), static_cast<float>(change) / 7.0f); break;
            case 2: element->SetString(name.c_str(), L"changed"); break;
            default: element->SetInt(name.c_str(), change & 0x10 ? INT32_MIN : INT32_MAX); break;
        }
        CheckRoundTrip(*loaded);
    }

    EditAsARunDoes(loaded->Root(), 1 + (change & 0x0F) * 97, 1 + (change >> 4) * 61);
    CheckRoundTrip(*loaded);
    return 0;
}
