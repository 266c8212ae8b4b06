#pragma once
// quillet-host: loads plug-ins, keeps the scene configuration, and renders the current scene
// frame by frame into a software canvas.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/host/frame_watch.h"
#include "apps/host/host_options.h"
#include "apps/host/scene_document.h"
#include "apps/host/scene_file.h"
#include "apps/host/software_graphics.h"
#include "host/api.h"
#include "host/image_source.h"
#include "host/source_type.h"
#include "host/xelement.h"

namespace apps {

// The name of the snapshot taken `second` seconds into the run: five digits or more, so names sort
// in time order for more than a day and never repeat.
std::string SnapshotName(long second);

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

class HostApplication final : public APIInterface {
public:
    explicit HostApplication(HostOptions options);
    ~HostApplication() override;

    bool RegisterSourceType(const wchar_t* name, const wchar_t* class_name, CreateSourceCallback create,
                            ConfigureSourceCallback configure) override;
    Scene* CurrentScene() override { return scene_.get(); }

    // Runs until the frame or time limit, or until `stop` is set. Returns the process exit code.
    int Run(const std::atomic<bool>& stop);

private:
    // The exit status when the configuration cannot be used, or 0.
    int LoadConfiguration();
    void ChooseScene();
    void CheckSettings();
    bool PrepareOutput();
    void LoadPlugins();
    void UnloadPlugins();
    void CreateSources();
    void DestroySources();
    const SourceType* FindType(const std::wstring& name) const;
    void RenderFrame(float seconds);
    void Snapshot(const std::string& file_name);
    void WatchFrames();
    std::string Progress() const;
    // A warning for something the user asked for that could not be done: the run ends with 1.
    void Fail(const std::string& text);

    HostOptions options_;
    SceneFile scene_file_;
    std::unique_ptr<SceneDocument> configuration_;
    bool save_configuration_ = true;
    bool failed_ = false;
    std::vector<FrameWatch> watches_;
    std::unique_ptr<SoftwareGraphics> graphics_;
    std::unique_ptr<HostScene> scene_;
    std::vector<SourceType> types_;
    struct Module {
        std::string path;
        void* handle;
    };
    std::vector<Module> modules_;
};

}  // namespace apps
