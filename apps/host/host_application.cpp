#include "apps/host/host_application.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "apps/host/scene_file.h"
#include "host/log.h"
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

}  // namespace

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

bool HostApplication::LoadConfiguration() {
    bool missing = false;
    std::string error;
    configuration_ = LoadSceneFile(options_.scenes_path, missing, error);
    if (missing) {
        Inform("no " + options_.scenes_path + "; using the default scene");
        configuration_ = DefaultSceneConfiguration();
    } else if (!configuration_) {
        Warn(error + " (the file is left as it is)");
        return false;
    }
    XElement* canvas = configuration_->GetElement(L"canvas");
    const auto dimension = [canvas](const wchar_t* key, int fallback) {
        const int value = canvas ? canvas->GetInt(key, fallback) : fallback;
        return static_cast<unsigned>(std::clamp(value, 16, 7680));
    };
    graphics_ = std::make_unique<SoftwareGraphics>(dimension(L"width", 1280), dimension(L"height", 720),
                                                   kCanvasBackground);
    XElement* scenes = configuration_->GetElement(L"scenes");
    if (!scenes) scenes = configuration_->CreateElement(L"scenes");
    const wchar_t* current = configuration_->GetString(L"currentScene", L"");
    XElement* scene = scenes->GetElement(current);
    if (!scene && scenes->NumElements() > 0) scene = scenes->GetElementByIndex(0);
    if (scene) scene_ = std::make_unique<HostScene>(scene);
    return true;
}

void HostApplication::LoadPlugins() {
    std::error_code failure;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(options_.plugins_dir, failure)) {
        if (entry.is_regular_file() && entry.path().extension() == ".so") paths.push_back(entry.path());
    }
    if (failure) Warn("cannot list " + options_.plugins_dir + ": " + failure.message());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            Warn("cannot load " + path.string() + ": " + ::dlerror());
            continue;
        }
        auto load = reinterpret_cast<bool (*)()>(::dlsym(handle, "LoadPlugin"));
        if (!load) {
            Warn(path.string() + " has no LoadPlugin");
            ::dlclose(handle);
            continue;
        }
        modules_.push_back({path.string(), handle});
        const bool loaded = load();
        Inform("loaded " + path.string() + (loaded ? "" : " (LoadPlugin returned false)"));
    }
}

void HostApplication::UnloadPlugins() {
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) {
        if (auto unload = reinterpret_cast<void (*)()>(::dlsym(module->handle, "UnloadPlugin"))) unload();
        ::dlclose(module->handle);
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
            Warn("source \"" + name + "\" has no registered type \"" +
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
            Warn("source \"" + name + "\" could not be created");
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
    if (!WritePng((fs::path(options_.out_dir) / file_name).string(), graphics_->Canvas(), error)) Warn(error);
}

int HostApplication::Run(const std::atomic<bool>& stop) {
    if (!LoadConfiguration()) return 2;
    if (!options_.out_dir.empty()) {
        std::error_code ignored;
        fs::create_directories(options_.out_dir, ignored);
    }
    API = this;
    GS = graphics_.get();
    LoadPlugins();
    CreateSources();

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.fps));
    const auto start = Clock::now();
    const bool show_progress = ::isatty(STDERR_FILENO) != 0;
    auto next = start;
    long frame = 0;
    long next_snapshot_second = 0;
    auto previous = start;
    while (!stop.load()) {
        if (options_.frames > 0 && frame >= options_.frames) break;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (options_.frames == 0 && options_.seconds > 0.0 && elapsed >= options_.seconds) break;
        const auto now = Clock::now();
        RenderFrame(std::chrono::duration<float>(now - previous).count());
        previous = now;
        ++frame;
        const auto second = static_cast<long>(elapsed);
        if (second >= next_snapshot_second) {
            Snapshot("frame-" + std::to_string(1000 + second).substr(1) + ".png");
            next_snapshot_second = second + 1;
        }
        if (show_progress && frame % 10 == 0) {
            std::fprintf(stderr, "\r\033[Kquillet-host: frame %ld, %.1f s, %zu source(s)", frame, elapsed,
                         scene_ ? scene_->Items().size() : std::size_t{0});
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    if (show_progress) std::fputs("\r\033[K", stderr);
    Snapshot("last.png");
    Inform("rendered " + std::to_string(frame) + " frames");

    DestroySources();
    UnloadPlugins();
    std::string error;
    if (!SaveSceneFile(options_.scenes_path, *configuration_, error)) {
        Warn(error);
        return 1;
    }
    Inform("saved " + options_.scenes_path);
    return 0;
}

}  // namespace apps
