#pragma once
// The host application's scene model: the scene shown and each source's place in it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/image_source.h"
#include "host/scene.h"
#include "host/xelement.h"

namespace apps {

// A source's place in the scene. Its position and size change only through Update.
class HostSceneItem final : public SceneItem {
public:
    HostSceneItem(XElement* element, ImageSource* source);
    void Update() override;

    XElement* Element() const { return element_; }
    ImageSource* Source() const { return source_; }
    // The rectangle to draw: "cx"/"cy" once the item has them, the source's own size until then.
    void Rectangle(Vect2& position, Vect2& size) const;

private:
    XElement* element_;
    ImageSource* source_;
    Vect2 position_;
    Vect2 size_;
    bool has_size_ = false;
};

class HostScene final : public Scene {
public:
    explicit HostScene(XElement* element) : element_(element) {}
    // The scene keeps nothing derived from its items that would need recomputing.
    void SceneNotify() override {}
    SceneItem* GetSceneItem(const wchar_t* name) override;

    XElement* Element() const { return element_; }
    std::vector<std::unique_ptr<HostSceneItem>>& Items() { return items_; }

private:
    XElement* element_;
    std::vector<std::unique_ptr<HostSceneItem>> items_;
};

// The scene to show from the configuration's root: the one "currentScene" names, else the first
// under "scenes" (made when missing); null when there is none. A name that leads nowhere is told
// through `warn`.
std::unique_ptr<HostScene> ChooseScene(XElement& root, const std::function<void(const std::string&)>& warn);

}  // namespace apps
