#pragma once
// Scenes and their items, as sources see them. Every operation runs on the render thread.

class SceneItem {
public:
    virtual ~SceneItem() = default;
    // Makes the item take up its element's layout keys ("cx", "cy", ...).
    virtual void Update() = 0;
};

class Scene {
public:
    virtual ~Scene() = default;
    virtual void SceneNotify() = 0;
    // The item whose element has that name, or null.
    virtual SceneItem* GetSceneItem(const wchar_t* name) = 0;
};
