#pragma once
// quillet-host: loads plug-ins, keeps the scene configuration, and renders the current scene
// frame by frame into a software canvas.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/companion_log.h"
#include "apps/host/configuration_session.h"
#include "apps/host/frame_latency.h"
#include "apps/host/frame_watch.h"
#include "apps/host/host_options.h"
#include "apps/host/host_scene.h"
#include "apps/host/plugin_registry.h"
#include "apps/host/software_graphics.h"
#include "apps/host/texture_latency.h"
#include "host/api.h"

namespace apps {

// The name of the snapshot taken `second` seconds into the run: five digits or more, so names sort
// in time order for more than a day and never repeat.
std::string SnapshotName(long second);

// How long the first snapshot waits for a source to draw its first texture, so that it does not
// show the empty canvas of a run's first moments; after that it is taken anyway.
inline constexpr double kFirstSnapshotWaitSeconds = 3.0;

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
    bool PrepareOutput();
    void LoadPlugins();
    void CreateSources();
    void DestroySources();
    void RenderFrame(float seconds);
    void Snapshot(const std::string& file_name);
    void WatchFrames();
    // The end-of-run line of each watched source.
    void TellSourcesAtTheEnd();
    std::string Progress() const;
    // A warning for something the user asked for that could not be done: the run ends with 1.
    void Fail(const std::string& text);

    HostOptions options_;
    ConfigurationSession configuration_;
    bool failed_ = false;
    std::vector<FrameWatch> watches_;
    // Per scene item, the watch of its block, if any.
    std::vector<std::optional<std::size_t>> item_watches_;
    // Per watch, its source's element.
    std::vector<XElement*> watched_elements_;
    std::optional<CompanionLog> companion_log_;
    HostFrameTimes frame_times_;
    // Told of the textures the graphics make; declared before them, so it outlives them.
    std::unique_ptr<TextureLatency> latency_;
    std::unique_ptr<SoftwareGraphics> graphics_;
    std::unique_ptr<HostScene> scene_;
    PluginRegistry plugins_;
};

}  // namespace apps
