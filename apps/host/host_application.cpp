#include "apps/host/host_application.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "apps/common/command_line.h"
#include "apps/common/process_facts.h"
#include "apps/host/display_setting_check.h"
#include "apps/host/frame_pacer.h"
#include "apps/host/plugin_module.h"
#include "apps/host/scene_file.h"
#include "apps/host/scene_shape.h"
#include "host/log.h"
#include "host/log_sink.h"
#include "host/string.h"

namespace apps {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCanvasBackground = 0xFF20242Cu;

void Warn(const std::string& text) {
    const String line(text.c_str());
    AppWarning(L"host: %ls", line.Array());
}

void Inform(const std::string& text) {
    const String line(text.c_str());
    Log(L"host: %ls", line.Array());
}

std::string Narrow(const wchar_t* text) { return Utf8FromWide(text, std::wcslen(text)); }

// A rate or a duration as a person writes it: 30, 29.97, 2.5.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Whether this process may make files in `folder`.
bool FolderIsWritable(const std::string& folder) {
#ifdef _WIN32
    return ::_access(folder.c_str(), 2) == 0;
#else
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

std::string SnapshotName(long second) {
    std::string digits = std::to_string(second);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "frame-" + digits + ".png";
}

HostSceneItem::HostSceneItem(XElement* element, ImageSource* source) : element_(element), source_(source) {
    Update();
}

void HostSceneItem::Update() {
    position_ = Vect2(element_->GetFloat(L"x", 0.0f), element_->GetFloat(L"y", 0.0f));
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
        if (std::wstring(item->Element()->GetName()) == name) return item.get();
    }
    return nullptr;
}

HostApplication::HostApplication(HostOptions options) : options_(std::move(options)) {}

HostApplication::~HostApplication() {
    DestroySources();
    UnloadPlugins();
    if (API == this) API = nullptr;
    if (GS == graphics_.get()) GS = nullptr;
}

bool HostApplication::RegisterSourceType(const wchar_t* name, const wchar_t* class_name,
                                         CreateSourceCallback create, ConfigureSourceCallback configure) {
    if (!name || !class_name || !create) return false;
    types_.push_back({name, class_name, create, configure});
    Inform("registered source type \"" + Utf8FromWide(class_name, std::wcslen(class_name)) + "\"");
    return true;
}

const SourceType* HostApplication::FindType(const std::wstring& name) const {
    for (const SourceType& type : types_) {
        if (type.class_name == name || type.name == name) return &type;
    }
    return nullptr;
}

void HostApplication::Fail(const std::string& text) {
    Warn(text);
    failed_ = true;
}

int HostApplication::LoadConfiguration() {
    const std::string& path = options_.scenes_path;
    std::string message;
    switch (scene_file_.Load(path, configuration_, message)) {
    case SceneFile::Loading::kRead:
        break;
    case SceneFile::Loading::kMissing:
        Inform("no " + path + "; using the default scene");
        configuration_ = DefaultSceneConfiguration();
        break;
    case SceneFile::Loading::kRefused:
        Warn(message + " (the file is left as it is)");
        return kExitBadInput;
    case SceneFile::Loading::kNotDone:
        Warn(message);
        return kExitNotDone;
    }
    if (!scene_file_.NotSaved().empty()) {
        // A file made read-only is kept as its owner wants; anything else is a save that cannot be done.
        if (scene_file_.NotSavedByChoice()) {
            Warn(scene_file_.NotSaved());
        } else {
            Fail(scene_file_.NotSaved());
        }
        save_configuration_ = false;
    }
    XElement& root = configuration_->Root();
    XElement* canvas = root.GetElement(L"canvas");
    const auto dimension = [canvas](const wchar_t* key, int fallback) {
        const int value = canvas ? canvas->GetInt(key, fallback) : fallback;
        return static_cast<unsigned>(std::clamp(value, 16, 7680));
    };
    graphics_ = std::make_unique<SoftwareGraphics>(dimension(L"width", 1280), dimension(L"height", 720),
                                                   kCanvasBackground);
    ChooseScene();
    CheckSettings();
    return 0;
}

void HostApplication::ChooseScene() {
    XElement& root = configuration_->Root();
    XElement* scenes = root.GetElement(L"scenes");
    if (!scenes) scenes = root.CreateElement(L"scenes");
    XElement* scene = nullptr;
    if (root.HasKey(L"currentScene")) {
        const std::string current = Narrow(root.GetString(L"currentScene", L""));
        scene = scenes->GetElement(root.GetString(L"currentScene", L""));
        if (!scene) {
            const std::string shown =
                scenes->NumElements() > 0 ? "showing \"" + Narrow(scenes->GetElementByIndex(0)->GetName()) + "\""
                                          : "there is no scene to show";
            Warn("/currentScene: expected the name of a scene under /scenes, not \"" + current + "\"; " + shown);
        }
    }
    if (!scene && scenes->NumElements() > 0) scene = scenes->GetElementByIndex(0);
    if (scene) scene_ = std::make_unique<HostScene>(scene);
}

void HostApplication::CheckSettings() {
    const XElement* scenes = configuration_->Root().GetElement(L"scenes");
    for (std::size_t s = 0; scenes && s < scenes->NumElements(); ++s) {
        const XElement* scene = scenes->GetElementByIndex(s);
        for (std::size_t i = 0; i < scene->NumElements(); ++i) {
            const XElement* source = scene->GetElementByIndex(i);
            const XElement* data = source->GetElement(L"data");
            if (!data) continue;
            const std::string path = "/scenes/" + Narrow(scene->GetName()) + "/" + Narrow(source->GetName()) + "/data";
            for (const std::string& warning : CheckDisplaySettings(*data, path)) Warn(warning);
        }
    }
}

bool HostApplication::PrepareOutput() {
    if (options_.out_dir.empty()) return true;
    std::error_code failure;
    fs::create_directories(options_.out_dir, failure);
    if (failure || !FolderIsWritable(options_.out_dir)) {
        Fail("cannot write snapshots to " + options_.out_dir + ": " +
             (failure ? failure.message() : std::string(std::strerror(errno))));
        return false;
    }
    return true;
}

void HostApplication::LoadPlugins() {
    const std::string suffix = PluginModuleSuffix();
    std::error_code failure;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(options_.plugins_dir, failure)) {
        if (entry.is_regular_file() && entry.path().extension() == suffix) paths.push_back(entry.path());
    }
    if (failure) Warn("cannot list " + options_.plugins_dir + ": " + failure.message());
    if (paths.empty()) Fail("no plug-in (*" + suffix + ") in " + options_.plugins_dir + "; nothing can be shown");
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        std::string error;
        void* handle = OpenPluginModule(path.string(), error);
        if (!handle) {
            Warn("cannot load " + path.string() + ": " + error);
            continue;
        }
        auto load = reinterpret_cast<bool (*)()>(PluginModuleSymbol(handle, "LoadPlugin"));
        if (!load) {
            Warn(path.string() + " has no LoadPlugin");
            ClosePluginModule(handle);
            continue;
        }
        modules_.push_back({path.string(), handle});
        const bool loaded = load();
        Inform("loaded " + path.string() + (loaded ? "" : " (LoadPlugin returned false)"));
    }
}

void HostApplication::UnloadPlugins() {
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) {
        if (auto unload = reinterpret_cast<void (*)()>(PluginModuleSymbol(module->handle, "UnloadPlugin"))) unload();
        ClosePluginModule(module->handle);
    }
    modules_.clear();
    types_.clear();
}

void HostApplication::CreateSources() {
    if (!scene_) return;
    XElement* scene = scene_->Element();
    for (std::size_t i = 0; i < scene->NumElements(); ++i) {
        XElement* element = scene->GetElementByIndex(i);
        const std::wstring class_name = element->GetString(L"class", L"");
        const SourceType* type = FindType(class_name);
        const std::string name = Utf8FromWide(element->GetName(), std::wcslen(element->GetName()));
        if (!type) {
            Fail("source \"" + name + "\" has no registered type \"" +
                 Utf8FromWide(class_name.data(), class_name.size()) + "\"; skipped");
            continue;
        }
        if (!element->GetElement(L"data") && type->configure) {
            // A source without settings was just added: the user configures it first.
            type->configure(element);
        }
        XElement* data = element->GetElement(L"data");
        if (!data) data = element->CreateElement(L"data");
        ImageSource* source = type->create(data);
        if (!source) {
            Fail("source \"" + name + "\" could not be created");
            continue;
        }
        scene_->Items().push_back(std::make_unique<HostSceneItem>(element, source));
    }
    for (const auto& item : scene_->Items()) item->Source()->Start();
}

void HostApplication::DestroySources() {
    if (!scene_) return;
    for (const auto& item : scene_->Items()) item->Source()->Stop();
    for (const auto& item : scene_->Items()) delete item->Source();
    scene_->Items().clear();
}

void HostApplication::RenderFrame(float seconds) {
    if (!scene_) return;
    for (const auto& item : scene_->Items()) item->Source()->AdvanceFrame(seconds);
    graphics_->Clear();
    for (const auto& item : scene_->Items()) {
        Vect2 position, size;
        item->Rectangle(position, size);
        item->Source()->Draw(position, size);
    }
}

void HostApplication::Snapshot(const std::string& file_name) {
    if (options_.out_dir.empty()) return;
    std::string error;
    if (!WritePng((fs::path(options_.out_dir) / file_name).string(), graphics_->Canvas(), error)) Fail(error);
}

void HostApplication::WatchFrames() {
    if (!scene_) return;
    const auto start = FrameWatch::Clock::now();
    for (const auto& item : scene_->Items()) {
        // A source that keeps a scene key in its scene shows the frames of that channel.
        const wchar_t* channel = scene_->Element()->GetString(L"sceneGuid", L"");
        if (!*channel) continue;
        watches_.emplace_back(Narrow(item->Element()->GetName()), Narrow(channel), start);
    }
}

std::string HostApplication::Progress() const {
    std::string text;
    for (const FrameWatch& watch : watches_) text += ", " + watch.Status();
    return text;
}

int HostApplication::Run(const std::atomic<bool>& stop) {
    if (const int refused = LoadConfiguration(); refused != 0) return refused;
    if (!PrepareOutput()) return kExitNotDone;
    // A warning from a plug-in tells of something that could not be done; the host's own
    // warnings are counted where they are made.
    std::size_t plugin_warnings = 0;
    LogSink previous_sink;
    previous_sink = SetLogSink([&](LogLevel level, const std::wstring& line) {
        if (level == LogLevel::kWarning && line.rfind(L"host: ", 0) != 0) ++plugin_warnings;
        if (previous_sink) previous_sink(level, line);
    });
    API = this;
    GS = graphics_.get();
    LoadPlugins();
    CreateSources();
    WatchFrames();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    FramePacer pacer(options_.fps, start);
    const std::string rate = "the frame rate of " + Number(options_.fps) + " per second";
    const auto tell_rate = [&](const FramePacer::News& news) {
        switch (news.change) {
            case FramePacer::Change::kNone: break;
            case FramePacer::Change::kNotHeld:
                Warn(rate + " is not held: " + std::to_string(news.frames_in_last_second) +
                     " frame(s) in the last second; drawing the canvas of " + std::to_string(graphics_->Canvas().width) +
                     " x " + std::to_string(graphics_->Canvas().height) + " and its sources takes more than two frame periods");
                break;
            case FramePacer::Change::kStillNotHeld:
                Warn(rate + " is still not held: " + std::to_string(news.seconds_not_held) +
                     " more second(s) without it since the last such line");
                break;
            case FramePacer::Change::kHeldAgain:
                Inform(rate + " is held again, after " + std::to_string(news.seconds_not_held) +
                       " more second(s) without it");
                break;
        }
    };
    auto next_watch = start;
    const bool show_progress = StandardErrorIsTerminal();
    long frame = 0;
    long next_snapshot_second = 0;
    auto previous = start;
    while (!stop.load()) {
        if (options_.frames > 0 && frame >= options_.frames) break;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (options_.frames == 0 && options_.seconds > 0.0 && elapsed >= options_.seconds) break;
        const auto now = Clock::now();
        tell_rate(pacer.FrameStarts(now, ThreadProcessorTime()));
        RenderFrame(std::chrono::duration<float>(now - previous).count());
        previous = now;
        ++frame;
        const auto second = static_cast<long>(elapsed);
        if (second >= next_snapshot_second) {
            Snapshot(SnapshotName(second));
            next_snapshot_second = second + 1;
        }
        if (now >= next_watch) {
            for (FrameWatch& watch : watches_) failed_ = watch.Check(now) || failed_;
            next_watch = now + std::chrono::milliseconds(250);
        }
        if (show_progress && frame % 10 == 0) {
            // A closed standard error only fails the write.
            std::fprintf(stderr, "\r\033[Kquillet-host: frame %ld, %.1f s%s", frame, elapsed, Progress().c_str());
        }
        std::this_thread::sleep_until(pacer.NextFrameDue(Clock::now()));
    }
    if (show_progress) std::fputs("\r\033[K", stderr);
    Snapshot("last.png");
    const bool interrupted = stop.load();
    const double run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Inform("rendered " + std::to_string(frame) + " frames in " + Number(run_seconds) + " s (" +
           Number(run_seconds > 0.0 ? static_cast<double>(frame) / run_seconds : 0.0) + " per second, " +
           Number(options_.fps) + " asked)" + (interrupted ? "; interrupted" : ""));
    if (pacer.SecondsNotHeld() > 0) {
        const std::string summary = rate + " was not held in " + std::to_string(pacer.SecondsNotHeld()) + " of the " +
                                    std::to_string(pacer.SecondsJudged()) + " second(s) measured";
        // A second lost now and then to a busy machine is told; a run that did not hold the rate
        // for most of its seconds did not do what was asked.
        if (pacer.SecondsNotHeld() * 2 > pacer.SecondsJudged()) {
            Fail(summary);
        } else {
            Warn(summary);
        }
    }

    DestroySources();
    UnloadPlugins();
    // A save that failed ends the run with 1 whatever ended it: 130 means saved.
    bool save_failed = false;
    if (save_configuration_) {
        std::string message;
        if (const std::string twice = NameHeldTwice(configuration_->Root()); !twice.empty()) {
            Fail(twice + ": a plug-in left this name on a key and a child element at once; " + options_.scenes_path +
                 " is not saved, since it would not load again");
            save_failed = true;
        } else if (scene_file_.Save(*configuration_, message) == SceneFile::Saving::kSaved) {
            Inform(message);
        } else {
            Fail(message);
            save_failed = true;
        }
    }
    SetLogSink(std::move(previous_sink));
    if (plugin_warnings > 0) {
        failed_ = true;
        Inform("the plug-ins warned " + std::to_string(plugin_warnings) + " time(s); see above");
    }
    if (save_failed) return kExitNotDone;
    if (interrupted) return kExitInterrupted;
    return failed_ ? kExitNotDone : kExitOk;
}

}  // namespace apps
