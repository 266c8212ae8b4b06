/*
 * A minimal host for one check. It loads the module from the inherited descriptor, records the
 * single source type that LoadPlugin registers, builds scene and source elements under root_ and
 * owns every source it creates. Frames are written to named channels, with one writer per channel.
 * Resource counts combine the channels noted from scene keys with the allocator's live blocks.
 * Destruction deletes the remaining sources before UnloadPlugin runs and the module closes.
 */
#include "apps/host/posix/validation_host.h"

#include <chrono>

#include "apps/host/posix/plugin_module_by_descriptor.h"
#include "host/log.h"
#include "host/string.h"

namespace apps {

// The random generator is seeded from the context, and the log callback counts warnings and other
// lines separately.
ValidationHost::ValidationHost(const CheckContext& context)
    : context_(context),
      random_(context.seed),
      globals_(this, &graphics_, &allocator_,
               [this](LogLevel level, const std::wstring&) { (level == LogLevel::kWarning ? warnings_ : lines_) += 1; },
               HostGlobals::LogLines::kKept) {}

// Sources are deleted before UnloadPlugin and Close, so none outlives the code it runs.
ValidationHost::~ValidationHost() {
    DestroyAll();
    if (module_.IsLoaded()) {
        if (auto* unload = module_.Entry<void()>("UnloadPlugin")) unload();
        module_.Close();
    }
}

// Every valid registration is counted but only the latest callbacks are kept; Load then requires
// exactly one registration.
bool ValidationHost::RegisterSourceType(const wchar_t* name, const wchar_t* class_name, CreateSourceCallback create,
                                        ConfigureSourceCallback configure) {
    if (!name || !class_name || !create) return false;
    ++registered_;
    create_ = create;
    configure_ = configure;
    return true;
}

// The time measured covers opening the module and LoadPlugin, and stops before the registration
// check. UnloadPlugin must be present up front because the destructor calls it.
bool ValidationHost::Load(std::string& error, double* milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::string why;
    module_ = OpenPluginModuleByDescriptor(context_.module_descriptor, why);
    if (!module_.IsLoaded()) {
        error = "cannot load the module: " + why;
        return false;
    }
    auto* load = module_.Entry<bool()>("LoadPlugin");
    if (!load || !module_.Symbol("UnloadPlugin")) {
        error = "the module lacks LoadPlugin or UnloadPlugin";
        return false;
    }
    if (!load()) {
        error = "LoadPlugin returned false";
        return false;
    }
    if (milliseconds) *milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (registered_ != 1 || !create_) {
        error = "LoadPlugin registered " + std::to_string(registered_) + " source types, not 1";
        return false;
    }
    return true;
}

XElement* ValidationHost::NewScene(const wchar_t* scene_key) {
    // Scenes are named by the current child count, e.g. the third becomes "Scene 2"; a null key
    // leaves sceneGuid unset.
    XElement* scene = root_.CreateElement((L"Scene " + std::to_wstring(root_.NumElements())).c_str());
    if (scene_key) scene->SetString(L"sceneGuid", scene_key);
    return scene;
}

XElement* ValidationHost::NewSourceElement(XElement* scene) {
    XElement* element = scene->CreateElement((L"Quillet " + std::to_wstring(scene->NumElements())).c_str());
    element->SetString(L"class", L"Vantor直播Quillet");
    element->CreateElement(L"data");
    return element;
}

ImageSource* ValidationHost::Create(XElement* source_element) {
    // The create callback receives the element's data child; only non-null sources are tracked for
    // destruction.
    ImageSource* source = create_(source_element->GetElement(L"data"));
    if (source) sources_.push_back(source);
    return source;
}

void ValidationHost::Destroy(ImageSource* source) {
    // Removed from the list first, so DestroyAll never deletes it a second time.
    std::erase(sources_, source);
    delete source;
}

void ValidationHost::DestroyAll() {
    for (ImageSource* source : sources_) delete source;
    sources_.clear();
}

bool ValidationHost::WriteFrame(const std::wstring& channel, std::uint32_t width, std::uint32_t height,
                                std::string& error) {
    // The first use of a channel default-constructs its writer, which then opens under the UTF-8
    // form of the channel name.
    writer::FrameWriter& writer = writers_[channel];
    if (!writer.IsOpen() && !writer.Open(Utf8FromWide(channel.data(), channel.size()), error)) return false;
    // Four bytes of 0x80 per pixel, sized in size_t, e.g. 64×48 gives 12288 bytes.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x80);
    return writer.WriteFrame(width, height, pixels.data(), error);
}

Resources ValidationHost::Count() {
    // Scene keys are noted before counting, so channels still in the tree are included.
    NoteChannels();
    return CountResources(channels_, allocator_.live_blocks);
}

void ValidationHost::NoteChannels(const XElement& element) {
    // Walks the whole element tree recursively; keys go into a set, so a key shared by several
    // scenes counts once.
    if (const wchar_t* key = element.GetString(L"sceneGuid", nullptr); key && *key) channels_.insert(key);
    for (std::size_t i = 0; i < element.NumElements(); ++i) NoteChannels(*element.GetElementByIndex(i));
}

}  // namespace apps
