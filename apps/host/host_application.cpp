/*
 * Runs the host from start to exit. It loads the scene configuration and canvas, loads plug-ins,
 * and creates and starts each scene source. It then draws the scene frame by frame at the asked
 * rate until a frame count, a time limit or the stop flag ends the run. Run is the only entry
 * point and fixes the order: configuration before the publish check, then the output folder, the
 * globals and the companion log before plug-ins load, and sources before the watches that index
 * them. Each frame advances and draws the sources, records timings, publishes the canvas, takes at
 * most one snapshot a second and checks the frame watches every 250 ms. At the end it reports,
 * tears down sources and plug-ins, saves the configuration and folds failures, plug-in warnings
 * and interruption into the exit code.
 */
#include "apps/host/host_application.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "apps/common/command_line.h"
#include "apps/common/folder_access.h"
#include "apps/common/process_facts.h"
#include "apps/host/canvas_publisher.h"
#include "apps/host/frame_pacer.h"
#include "apps/host/host_globals.h"
#include "apps/host/host_log_lines.h"
#include "apps/host/loaded_object_check.h"
#include "apps/host/name_suggestion.h"
#include "apps/host/plugin_module.h"
#include "host/log.h"
#include "host/log_sink.h"
#include "host/string.h"
#include "platform/stamp_clock.h"

namespace apps {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCanvasBackground = 0xFF20242Cu;

// Where the plug-in's companions write their output and errors, in the host's folder.
constexpr const char* kCompanionLogPath = "logs/companion.log";

// The refresh interval a source's data asks for, as the plug-in reads it: 1 to 1000 ms.
std::int32_t RefreshInterval(XElement* element) {
    const XElement* data = element ? element->GetElement(L"data") : nullptr;
    // A missing element or data gives 1000. A value of 0 becomes 1, and 5000 becomes 1000.
    return std::clamp(data ? data->GetInt(L"refreshInterval", 1000) : 1000, 1, 1000);
}

// What the host can say of a class name that no plug-in registered.
std::string UnknownClassHint(const std::wstring& class_name, const std::vector<std::wstring>& registered) {
    // With nothing registered, the message gets no hint.
    if (registered.empty()) return "";
    // A close name is suggested alone; otherwise every registered name is listed, as (registered:
    // "a", "b").
    if (const std::wstring meant = ClosestName(class_name, registered); !meant.empty()) {
        return " (did you mean \"" + Narrow(meant.c_str()) + "\"?)";
    }
    std::string names;
    for (const std::wstring& name : registered) names += (names.empty() ? "\"" : ", \"") + Narrow(name.c_str()) + "\"";
    return " (registered: " + names + ")";
}

// A rate or a duration as a person writes it: 30, 29.97, 2.5.
std::string Number(double value) {
    char text[32];
    // %.4g keeps four significant digits and drops trailing zeros: 30.0 prints as 30 and 29.97 as
    // 29.97, while 1234.5 prints as 1235.
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

}  // namespace

std::string SnapshotName(long second) {
    std::string digits = std::to_string(second);
    // Pads to five digits: second 42 gives frame-00042.png, while 123456 stays frame-123456.png.
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "frame-" + digits + ".png";
}

// configuration_ reads options_ after the move; this works because options_ is declared first.
HostApplication::HostApplication(HostOptions options)
    : options_(std::move(options)), configuration_(options_.scenes_path, options_.scenes_given) {}

HostApplication::~HostApplication() {
    // Sources are stopped and deleted before the plug-ins that created them are unloaded.
    DestroySources();
    plugins_.UnloadAll();
}

bool HostApplication::RegisterSourceType(const wchar_t* name, const wchar_t* class_name,
                                         CreateSourceCallback create, ConfigureSourceCallback configure) {
    return plugins_.Register(name, class_name, create, configure);
}

void HostApplication::Fail(const std::string& text) {
    HostWarn(text);
    // Sets the flag that makes Run end with a failure status, without stopping the run.
    failed_ = true;
}

int HostApplication::LoadConfiguration() {
    // A refused configuration returns before graphics_ exists, so Run must return at once.
    if (const int refused = configuration_.Load(); refused != 0) return refused;
    XElement& root = configuration_.Document().Root();
    XElement* canvas = root.GetElement(L"canvas");
    const auto dimension = [canvas](const wchar_t* key, int fallback) {
        const int value = canvas ? canvas->GetInt(key, fallback) : fallback;
        // Sizes are bounded to 16..7680: 10000 becomes 7680 and 0 becomes 16. Without a canvas
        // element the canvas is 1280 x 720.
        return static_cast<unsigned>(std::clamp(value, 16, 7680));
    };
    graphics_ = std::make_unique<SoftwareGraphics>(dimension(L"width", 1280), dimension(L"height", 720),
                                                   kCanvasBackground);
    scene_ = ChooseScene(root, HostWarn);
    configuration_.CheckSettings();
    return 0;
}

bool HostApplication::PrepareOutput() {
    // With no output folder, snapshots are off; Snapshot returns early too.
    if (options_.out_dir.empty()) return true;
    std::string error;
    if (!MakeOutputFolder(options_.out_dir, error)) {
        Fail("cannot write snapshots to " + options_.out_dir + ": " + error);
        return false;
    }
    return true;
}

void HostApplication::LoadPlugins() {
    if (!plugins_.LoadFolder(options_.plugins_dir)) {
        Fail("no plug-in (*" + std::string(PluginModule::Suffix()) + ") in " + options_.plugins_dir +
             "; nothing can be shown");
    }
    // The host works in its own folder; what the loader found there by name, for the host or a
    // module, is judged now that all of it is loaded.
    std::error_code no_folder;
    // A failed current_path leaves the error in no_folder and gives an empty folder name.
    const std::string host_folder = fs::current_path(no_folder).string();
    for (const std::string& warning : UntrustedLoadedObjects(host_folder)) HostWarn(warning);
}

void HostApplication::CreateSources() {
    if (!scene_) return;
    XElement* scene = scene_->Element();
    for (std::size_t i = 0; i < scene->NumElements(); ++i) {
        XElement* element = scene->GetElementByIndex(i);
        const std::wstring class_name = element->GetString(L"class", L"");
        const SourceType* type = plugins_.Find(class_name);
        const std::string name = Narrow(element->GetName());
        if (!type) {
            Fail("source \"" + name + "\" has no registered type \"" +
                 Utf8FromWide(class_name.data(), class_name.size()) + "\"" +
                 UnknownClassHint(class_name, plugins_.ClassNames()) + "; skipped");
            continue;
        }
        // configure runs only when the element has no data yet. If it creates none, an empty data
        // element is made below.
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
        // Only created sources become items, so a skipped element leaves no gap in Items.
        scene_->Items().push_back(std::make_unique<HostSceneItem>(element, source));
    }
    // Sources start only after all of them are created.
    for (const auto& item : scene_->Items()) item->Source()->Start();
}

void HostApplication::DestroySources() {
    if (!scene_) return;
    // All sources are stopped before any is deleted.
    for (const auto& item : scene_->Items()) item->Source()->Stop();
    for (const auto& item : scene_->Items()) delete item->Source();
    scene_->Items().clear();
}

void HostApplication::RenderFrame(float seconds) {
    if (!scene_) return;
    const auto& items = scene_->Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Bracketing each watched source's AdvanceFrame with Advancing and AdvanceDone lets the
        // latency tracker attribute textures made during it to that watch.
        const bool watched = latency_ && i < item_watches_.size() && item_watches_[i];
        if (watched) latency_->Advancing(*item_watches_[i]);
        items[i]->Source()->AdvanceFrame(seconds);
        if (watched) latency_->AdvanceDone();
    }
    // The canvas is cleared after every source has advanced, then items draw in scene order.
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
    // A failed write fails the run but does not stop it.
    if (!WritePng((fs::path(options_.out_dir) / file_name).string(), graphics_->Canvas(), error)) Fail(error);
}

void HostApplication::WatchFrames() {
    if (!scene_) return;
    const auto start = FrameWatch::Clock::now();
    std::vector<std::string> names;
    for (const auto& item : scene_->Items()) {
        // One slot per item, even an unwatched one, keeps item_watches_ indexed like Items.
        item_watches_.emplace_back();
        // A source that keeps a scene key in its scene shows the frames of that channel.
        const wchar_t* channel = scene_->Element()->GetString(L"sceneGuid", L"");
        // An empty sceneGuid leaves the item's slot empty and adds no watch.
        if (!*channel) continue;
        // The index the watch gets once it is appended on the next lines.
        item_watches_.back() = watches_.size();
        names.push_back(Narrow(item->Element()->GetName()));
        watches_.emplace_back(names.back(), Narrow(channel), start);
        watched_elements_.push_back(item->Element());
        // companion_log_ is set in Run before this is called, so each watch gets the news
        // callback.
        if (companion_log_) watches_.back().TellCompanionNews([this] { return companion_log_->NewsSinceStart(); });
    }
    if (watches_.empty()) return;
    // Names are in watch order, so latency source i and the reader's index both refer to
    // watches_[i].
    latency_ = std::make_unique<TextureLatency>(names, [this](std::size_t watch) -> std::optional<FrameStampsRead> {
        const std::optional<FrameWatch::HeaderNow> now = watches_[watch].ReadHeaderNow();
        if (!now) return std::nullopt;
        return FrameStampsRead{now->mark.written_ns, now->mark.captured_ns, now->sequence};
    });
    graphics_->Watch(latency_.get());
}

void HostApplication::TellSourcesAtTheEnd() {
    if (!latency_) return;
    const HostFrameFigures host = frame_times_.Figures();
    for (std::size_t i = 0; i < latency_->Sources(); ++i) {
        // The count is brought up to the run's end before each source's line is made.
        watches_[i].CountFramesNow();
        const SourceRunFacts facts{watches_[i].FramesWritten(), RefreshInterval(watched_elements_[i])};
        HostInform(latency_->Source(i).EndOfRun(host, facts));
    }
}

std::string HostApplication::Progress() const {
    std::string text;
    // latency_ is non-null whenever watches_ is non-empty, since WatchFrames creates it right
    // after adding any watch.
    for (std::size_t i = 0; i < watches_.size(); ++i) text += ", " + watches_[i].Status(latency_->Source(i).ProgressPart());
    return text;
}

int HostApplication::Run(const std::atomic<bool>& stop) {
    if (const int refused = LoadConfiguration(); refused != 0) return refused;
    // The publish channel is checked against the canvas and scene before any output, plug-in or
    // source exists; a refusal exits with the bad-input status.
    if (!options_.publish_channel.empty()) {
        const RgbaImage& canvas = graphics_->Canvas();
        const std::string scene_channel = scene_ ? Narrow(scene_->Element()->GetString(L"sceneGuid", L"")) : "";
        const std::string refusal = PublishRefusal(options_.publish_channel, canvas.width, canvas.height, scene_channel);
        if (!refusal.empty()) {
            HostWarn(refusal);
            return kExitBadInput;
        }
    }
    if (!PrepareOutput()) return kExitNotDone;
    // A warning from a plug-in tells of something that could not be done; the host's own
    // warnings are counted where they are made.
    std::size_t plugin_warnings = 0;
    std::optional<HostGlobals> globals;
    // The sink counts plug-in warnings and passes every line on to the previous sink. It stays
    // installed until globals is reset after the plug-ins unload.
    globals.emplace(
        this, graphics_.get(), MainAllocator,
        [&](LogLevel level, const std::wstring& line) {
            // Lines starting with "host: ", the prefix the frame watch's own lines carry, are not
            // counted.
            if (level == LogLevel::kWarning && line.rfind(L"host: ", 0) != 0) ++plugin_warnings;
        },
        HostGlobals::LogLines::kPassedOn);
    // Noted before any companion starts: what it writes from now on is its own.
    std::error_code no_folder;
    // Set before any plug-in loads, so the news it reports starts with this run.
    companion_log_.emplace((fs::current_path(no_folder) / kCompanionLogPath).string());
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
            // kNotHeld warns with the last second's frame count. kStillNotHeld and kHeldAgain
            // report the seconds added since the previous such line.
            case FramePacer::Change::kNotHeld:
                HostWarn(rate + " is not held: " + std::to_string(news.frames_in_last_second) +
                     " frame(s) in the last second; drawing the canvas of " + std::to_string(graphics_->Canvas().width) +
                     " x " + std::to_string(graphics_->Canvas().height) + " and its sources takes more than two frame periods");
                break;
            case FramePacer::Change::kStillNotHeld:
                HostWarn(rate + " is still not held: " + std::to_string(news.seconds_not_held) +
                     " more second(s) without it since the last such line");
                break;
            case FramePacer::Change::kHeldAgain:
                HostInform(rate + " is held again, after " + std::to_string(news.seconds_not_held) +
                       " more second(s) without it");
                break;
        }
    };
    std::unique_ptr<CanvasPublisher> publisher;
    if (!options_.publish_channel.empty()) {
        // Publishing errors go through Fail, so they fail the run without stopping it.
        publisher = std::make_unique<CanvasPublisher>(
            options_.publish_channel, [this](const std::string& text) { Fail(text); }, HostInform, start);
    }
    auto next_watch = start;
    const bool show_progress = StandardErrorIsTerminal();
    long frame = 0;
    long next_snapshot_second = 0;
    // The first snapshot waits for a source's first texture, within a bound.
    bool first_snapshot_taken = false;
    auto previous = start;
    while (!stop.load()) {
        // A positive frame count takes precedence; the time limit applies only when frames is 0.
        if (options_.frames > 0 && frame >= options_.frames) break;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (options_.frames == 0 && options_.seconds > 0.0 && elapsed >= options_.seconds) break;
        const auto now = Clock::now();
        tell_rate(pacer.FrameStarts(now, ThreadProcessorTime()));
        const std::int64_t frame_start = platform::StampClockNow();
        // Each frame advances by the time since the previous one, so the first frame advances by
        // almost nothing.
        RenderFrame(std::chrono::duration<float>(now - previous).count());
        // The end of the host frame: every source advanced and drawn.
        const std::int64_t frame_end = platform::StampClockNow();
        frame_times_.FrameDrawn(frame_start, frame_end);
        if (latency_) latency_->FrameEnded(frame_end);
        if (publisher) publisher->Publish(graphics_->Canvas(), now);
        previous = now;
        ++frame;
        const auto second = static_cast<long>(elapsed);
        // Worked example: if the first sprite is drawn at 1.4 s, the first snapshot is
        // frame-00001.png, and later snapshots come at most one per whole second.
        const bool first_snapshot_due = graphics_->SpritesDrawn() > 0 || elapsed >= kFirstSnapshotWaitSeconds;
        if (second >= next_snapshot_second && (first_snapshot_taken || first_snapshot_due)) {
            Snapshot(SnapshotName(second));
            next_snapshot_second = second + 1;
            first_snapshot_taken = true;
        }
        if (now >= next_watch) {
            // Check comes before the || so every watch is checked even once failed_ is set.
            for (FrameWatch& watch : watches_) failed_ = watch.Check(now) || failed_;
            next_watch = now + std::chrono::milliseconds(250);
        }
        // Progress is drawn only on a terminal, every tenth frame, over the same line.
        if (show_progress && frame % 10 == 0) {
            // A closed standard error only fails the write.
            std::fprintf(stderr, "\r\033[Kquillet-host: frame %ld, %.1f s%s", frame, elapsed, Progress().c_str());
        }
        // The sleep lasts until the pacer's next due time, measured after the frame's work.
        std::this_thread::sleep_until(pacer.NextFrameDue(Clock::now()));
    }
    if (show_progress) std::fputs("\r\033[K", stderr);
    const double run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A run too short for a source to draw still leaves its first snapshot.
    if (!first_snapshot_taken) Snapshot(SnapshotName(static_cast<long>(run_seconds)));
    publisher.reset();  // its block goes with the run, whatever ended it
    Snapshot("last.png");
    const bool interrupted = stop.load();
    HostInform("rendered " + std::to_string(frame) + " frames in " + Number(run_seconds) + " s (" +
           Number(run_seconds > 0.0 ? static_cast<double>(frame) / run_seconds : 0.0) + " per second, " +
           Number(options_.fps) + " asked)" + (interrupted ? "; interrupted" : ""));
    TellSourcesAtTheEnd();
    // Worked example: 3 seconds not held out of 5 gives 6 > 5 and fails; 2 out of 5 only warns.
    if (pacer.SecondsNotHeld() > 0) {
        const std::string summary = rate + " was not held in " + std::to_string(pacer.SecondsNotHeld()) + " of the " +
                                    std::to_string(pacer.SecondsJudged()) + " second(s) measured";
        // A second lost now and then to a busy machine is told; a run that did not hold the rate
        // for most of its seconds did not do what was asked.
        if (pacer.SecondsNotHeld() * 2 > pacer.SecondsJudged()) {
            Fail(summary);
        } else {
            HostWarn(summary);
        }
    }

    DestroySources();
    // Plug-ins unload before the save and before globals is reset, so their last log lines are
    // still counted.
    plugins_.UnloadAll();
    // A save that failed ends the run with 1 whatever ended it: 130 means saved.
    const bool save_failed = !configuration_.Save();
    // Restores the previous globals and sink; plugin_warnings is read only after this.
    globals.reset();
    failed_ = failed_ || configuration_.Failed();
    if (plugin_warnings > 0) {
        failed_ = true;
        HostInform("the plug-ins warned " + std::to_string(plugin_warnings) + " time(s); see above");
    }
    // Exit priority: a failed save first, then interruption, then any failure or plug-in warning.
    if (save_failed) return kExitNotDone;
    if (interrupted) return kExitInterrupted;
    return failed_ ? kExitNotDone : kExitOk;
}

}  // namespace apps
