/*
 * Checks a loaded scene tree against the places the host writes. Fixed tables give each written
 * member's name and form, CheckMembers refuses a member found in the other form, and
 * CheckSceneShape walks root, scenes, sources and their data, applying the matching table at each
 * level. NameHeldTwice searches the whole tree, depth first, for a name that one element holds
 * twice.
 */
#include "apps/host/scene_shape.h"

#include <cwchar>
#include <span>
#include <unordered_set>

#include "host/string.h"

namespace apps {
namespace {

// One member the host writes, with the form it is written in and, for messages, what it must hold.
struct MemberForm {
    const wchar_t* name;
    bool object;           // written as a child element; else as a key
    const char* expected;  // what the member holds
};

constexpr MemberForm kRootMembers[] = {{L"scenes", true, "an object holding the scenes"}};
constexpr MemberForm kSceneMembers[] = {{L"sceneGuid", false, "a text naming the scene's frame channel"}};
constexpr MemberForm kSourceMembers[] = {
    {L"data", true, "an object holding the source's settings"},
    {L"cx", false, "a number (the item's width)"},
    {L"cy", false, "a number (the item's height)"},
    {L"orix", false, "a number (the frame width the item was sized for)"},
    {L"oriy", false, "a number (the frame height the item was sized for)"},
};
constexpr MemberForm kDataMembers[] = {{L"guid", false, "a text naming the source"}};

std::string Narrow(const wchar_t* text) { return Utf8FromWide(text, std::wcslen(text)); }

bool CheckMembers(const XElement& element, std::span<const MemberForm> members, const std::string& path,
                  std::string& error) {
    for (const MemberForm& member : members) {
        // For an object member the wrong form is a key of that name; for a value member it is a
        // child element of that name. A member that is absent passes.
        const bool other_form = member.object ? element.HasKey(member.name) : element.GetElement(member.name) != nullptr;
        if (!other_form) continue;
        // For example, a source /scenes/Main/Logo holding an element cx gives
        // "/scenes/Main/Logo/cx: must be a number (the item's width), not an object (the host
        // writes it so)".
        error = path + "/" + Narrow(member.name) + ": must be " + member.expected + ", not " +
                (member.object ? "a single value" : "an object") + " (the host writes it so)";
        return false;
    }
    return true;
}

// Looks within one element for two child elements sharing a name, then for a key sharing a child's
// name, and only then descends; so a repeat at one level is reported before any repeat below it.
std::string FirstNameHeldTwice(const XElement& element, const std::string& path) {
    std::unordered_set<std::wstring_view> children;
    for (std::size_t i = 0; i < element.NumElements(); ++i) {
        const XElement* child = element.GetElementByIndex(i);
        if (!children.insert(child->GetName()).second) return path + "/" + Narrow(child->GetName());
    }
    for (const XElement::Key& key : element.Keys()) {
        if (children.count(key.name)) return path + "/" + Narrow(key.name.c_str());
    }
    for (std::size_t i = 0; i < element.NumElements(); ++i) {
        const XElement* child = element.GetElementByIndex(i);
        std::string found = FirstNameHeldTwice(*child, path + "/" + Narrow(child->GetName()));
        if (!found.empty()) return found;
    }
    return std::string();
}

}  // namespace

bool CheckSceneShape(const XElement& root, std::string& error) {
    if (!CheckMembers(root, kRootMembers, "", error)) return false;
    const XElement* scenes = root.GetElement(L"scenes");
    // A root without scenes passes; every child of /scenes is taken for a scene, and every child
    // of a scene for a source.
    for (std::size_t s = 0; scenes && s < scenes->NumElements(); ++s) {
        const XElement* scene = scenes->GetElementByIndex(s);
        const std::string scene_path = "/scenes/" + Narrow(scene->GetName());
        if (!CheckMembers(*scene, kSceneMembers, scene_path, error)) return false;
        for (std::size_t i = 0; i < scene->NumElements(); ++i) {
            const XElement* source = scene->GetElementByIndex(i);
            const std::string source_path = scene_path + "/" + Narrow(source->GetName());
            if (!CheckMembers(*source, kSourceMembers, source_path, error)) return false;
            const XElement* data = source->GetElement(L"data");
            if (data && !CheckMembers(*data, kDataMembers, source_path + "/data", error)) return false;
        }
    }
    return true;
}

std::string NameHeldTwice(const XElement& root) { return FirstNameHeldTwice(root, ""); }

}  // namespace apps
