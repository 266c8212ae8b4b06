#pragma once
// The fake host of quillet-host --validate: one plug-in module, a software canvas, a counting
// allocator, a log that only counts, a scene tree to hang sources in, and writers that put frames
// into the channels' blocks.

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "apps/host/counting_allocator.h"
#include "apps/host/host_globals.h"
#include "apps/host/plugin_module.h"
#include "apps/host/software_graphics.h"
#include "apps/host/posix/validation_checks.h"
#include "apps/host/posix/validation_resources.h"
#include "writer/frame_writer.h"
#include "host/api.h"
#include "host/image_source.h"
#include "host/scene.h"
#include "host/xelement.h"

namespace apps {

class NoticingItem final : public SceneItem {
public:
    void Update() override { ++updates; }
    long updates = 0;
};

class ValidationScene final : public Scene {
public:
    void SceneNotify() override {}
    SceneItem* GetSceneItem(const wchar_t* name) override { return name ? &item_ : nullptr; }

private:
    NoticingItem item_;
};

class ValidationHost final : public APIInterface {
public:
    explicit ValidationHost(const CheckContext& context);
    ~ValidationHost() override;
    ValidationHost(const ValidationHost&) = delete;
    ValidationHost& operator=(const ValidationHost&) = delete;

    bool RegisterSourceType(const wchar_t* name, const wchar_t* class_name, CreateSourceCallback create,
                            ConfigureSourceCallback configure) override;
    Scene* CurrentScene() override { return &scene_; }

    // Loads the module and has it register; the time LoadPlugin took in `milliseconds`.
    bool Load(std::string& error, double* milliseconds = nullptr);

    // A new scene element, holding `scene_key` unless it is null.
    XElement* NewScene(const wchar_t* scene_key);
    // A new source element with its data child under `scene`.
    XElement* NewSourceElement(XElement* scene);
    ImageSource* Create(XElement* source_element);
    bool Configure(XElement* source_element) { return configure_ && configure_(source_element); }
    void Destroy(ImageSource* source);
    void DestroyAll();
    std::vector<ImageSource*>& Sources() { return sources_; }

    // A writer that keeps one frame in the channel's block, for sources that should hold a texture.
    bool WriteFrame(const std::wstring& channel, std::uint32_t width, std::uint32_t height, std::string& error);
    void CloseWriters() { writers_.clear(); }

    Resources Count();
    std::mt19937_64& Random() { return random_; }
    // Notes every scene key the tree holds now, so block names are counted for keys since replaced.
    void NoteChannels() { NoteChannels(root_); }
    long Warnings() const { return warnings_; }

private:
    void NoteChannels(const XElement& element);

    const CheckContext& context_;
    std::mt19937_64 random_;
    SoftwareGraphics graphics_{1280, 720, 0xFF20242Cu};
    CountingAllocator allocator_;
    ValidationScene scene_;
    XElement root_{L"scenes"};
    long warnings_ = 0;
    long lines_ = 0;
    std::map<std::wstring, writer::FrameWriter> writers_;
    std::set<std::wstring> channels_;
    // After what it installs and what outlives the module, so the globals are put back once the
    // module is gone and before the writers close.
    HostGlobals globals_;
    PluginModule module_;
    int registered_ = 0;
    CreateSourceCallback create_ = nullptr;
    ConfigureSourceCallback configure_ = nullptr;
    std::vector<ImageSource*> sources_;
};

}  // namespace apps
