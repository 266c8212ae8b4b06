/*
 * Builds the host's scene from the configuration tree. ChooseScene picks the scene element, and
 * each HostSceneItem caches its item element's position and optional size, refreshed by Update,
 * which the constructor also calls. Items keep raw pointers to their element and source, so both
 * must outlive the item.
 */
#include "apps/host/host_scene.h"

#include "apps/host/host_log_lines.h"

namespace apps {

HostSceneItem::HostSceneItem(XElement* element, ImageSource* source) : element_(element), source_(source) {
    Update();
}

void HostSceneItem::Update() {
    position_ = Vect2(element_->GetFloat(L"x", 0.0f), element_->GetFloat(L"y", 0.0f));
    // The size counts only when both cx and cy are present; otherwise Rectangle asks the source
    // for its size on every call.
    has_size_ = element_->HasKey(L"cx") && element_->HasKey(L"cy");
    if (has_size_) size_ = Vect2(element_->GetFloat(L"cx", 0.0f), element_->GetFloat(L"cy", 0.0f));
}

void HostSceneItem::Rectangle(Vect2& position, Vect2& size) const {
    position = position_;
    size = has_size_ ? size_ : source_->QuerySize();
}

SceneItem* HostScene::GetSceneItem(const wchar_t* name) {
    if (!name) return nullptr;
    for (const auto& item : items_) {
        // Names are compared exactly, case included, and the first match wins when names repeat.
        if (std::wstring(item->Element()->GetName()) == name) return item.get();
    }
    return nullptr;
}

std::unique_ptr<HostScene> ChooseScene(XElement& root, const std::function<void(const std::string&)>& warn) {
    XElement* scenes = root.GetElement(L"scenes");
    if (!scenes) scenes = root.CreateElement(L"scenes");
    XElement* scene = nullptr;
    if (root.HasKey(L"currentScene")) {
        // The name is read twice, narrowed for the warning and wide for the lookup.
        const std::string current = Narrow(root.GetString(L"currentScene", L""));
        scene = scenes->GetElement(root.GetString(L"currentScene", L""));
        if (!scene) {
            const std::string shown =
                scenes->NumElements() > 0 ? "showing \"" + Narrow(scenes->GetElementByIndex(0)->GetName()) + "\""
                                          : "there is no scene to show";
            warn("/currentScene: expected the name of a scene under /scenes, not \"" + current + "\"; " + shown);
        }
    }
    // A missing or unknown currentScene falls back to the first scene; an empty scenes element
    // gives null.
    if (!scene && scenes->NumElements() > 0) scene = scenes->GetElementByIndex(0);
    if (!scene) return nullptr;
    return std::make_unique<HostScene>(scene);
}

}  // namespace apps
