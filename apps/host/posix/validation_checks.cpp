/*
 * Defines the seven validation checks and the table that exposes them by name. Each check builds
 * its own ValidationHost from the context, loads the module and drives the source it creates. Four
 * of the checks first warm up, then take a resource count, exercise sources and compare the final
 * count with that baseline through BackWhereItStarted. The rest pass if their figures hold and the
 * child finishes. All randomness comes from the host's generator, which is seeded from the
 * context, so the same seed repeats the same keys, sizes and operation sequence.
 */
#include "apps/host/posix/validation_checks.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/posix/validation_host.h"
#include "apps/host/posix/validation_resources.h"
#include "host/image_source.h"
#include "host/xelement.h"

namespace apps {
namespace {

namespace fs = std::filesystem;

// An even number, so exactly half the cycles (100) get a frame.
constexpr int kCycles = 200;
constexpr int kRandomOperations = 3000;
// The limit covers opening the module and running LoadPlugin, as timed by ValidationHost::Load.
constexpr double kModuleLoadLimitMs = 500.0;

CheckOutcome Pass(std::string detail) { return {true, std::move(detail)}; }
CheckOutcome Fail(std::string detail) { return {false, std::move(detail)}; }

// Passes with `done` when every counted resource is back where it was.
CheckOutcome BackWhereItStarted(const Resources& before, const Resources& after, const std::string& done) {
    if (!(after == before)) return Fail(done + ", but before: " + before.Describe() + "; after: " + after.Describe());
    return Pass(done + "; back to " + after.Describe());
}

// Builds a braced, GUID-shaped key from two 64-bit draws: the first keeps its low 32 bits and the
// last keeps its low 48 bits. The 38 characters plus the terminator fit the 40-character buffer.
std::wstring RandomSceneKey(std::mt19937_64& random) {
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08X-0000-4000-8000-%012llX}", static_cast<unsigned>(random()),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return text;
}

// A frame's worth of host calls, as a host makes them.
void RenderFrame(ImageSource& source, const Vect2& position, const Vect2& size) {
    // One 30 fps time step, a size query whose result is dropped, and a draw.
    source.AdvanceFrame(1.0f / 30.0f);
    (void)source.QuerySize();
    source.Draw(position, size);
}

// A source in a scene of its own whose block already holds a frame of that size; null with `error`
// filled when that fails. `element` receives the source's element.
ImageSource* CreateWithFrame(ValidationHost& host, std::uint32_t width, std::uint32_t height, XElement*& element,
                             std::string& error) {
    // Every call makes a new scene with a fresh key, and the frame is written to that key's
    // channel before the source exists. On failure, the element is still returned through
    // `element`.
    const std::wstring key = RandomSceneKey(host.Random());
    element = host.NewSourceElement(host.NewScene(key.c_str()));
    if (!host.WriteFrame(key, width, height, error)) return nullptr;
    ImageSource* source = host.Create(element);
    if (!source) error = "the create callback gave no source";
    return source;
}

// One source through a frame with a texture and back, before a baseline is taken: first use sets up
// process-wide things that rightly stay, such as the allocator's heap.
bool WarmUp(ValidationHost& host, std::string& error) {
    // Warm-up runs before any baseline count, so only what the checked operations leave behind is
    // compared.
    XElement* element = nullptr;
    ImageSource* source = CreateWithFrame(host, 64, 48, element, error);
    if (!source) return false;
    RenderFrame(*source, Vect2(0, 0), Vect2(64, 48));
    host.Destroy(source);
    host.CloseWriters();
    return true;
}

CheckOutcome ModuleLoad(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    double milliseconds = 0.0;
    if (!host.Load(error, &milliseconds)) return Fail(error);
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f ms", milliseconds);
    // For example, 612.40 ms fails, while 3.10 ms passes with that figure in the detail.
    if (milliseconds > kModuleLoadLimitMs) return Fail(std::string("loading took ") + figure);
    return Pass(std::string("loaded and registered one source type in ") + figure);
}

CheckOutcome DestroyBeforeFirstFrame(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    if (!host.Load(error)) return Fail(error);
    if (!WarmUp(host, error)) return Fail("warming up: " + error);
    const Resources before = host.Count();
    XElement* scene = host.NewScene(RandomSceneKey(host.Random()).c_str());
    ImageSource* source = host.Create(host.NewSourceElement(scene));
    if (!source) return Fail("the create callback gave no source");
    // The size is read first and the source destroyed before judging it, so a bad size does not
    // also leave a source alive. No frame was written for this key, so anything but 0×0 is wrong.
    const Vect2 size = source->QuerySize();
    host.Destroy(source);
    if (size.x != 0.0f || size.y != 0.0f) return Fail("a new source reports a size before its first frame");
    return BackWhereItStarted(before, host.Count(), "created and destroyed");
}

CheckOutcome CreateDestroyCycles(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    if (!host.Load(error)) return Fail(error);
    if (!WarmUp(host, error)) return Fail("warming up: " + error);
    const Resources before = host.Count();
    int with_texture = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::wstring key = RandomSceneKey(host.Random());
        XElement* element = host.NewSourceElement(host.NewScene(key.c_str()));
        // Every other source gets a frame to show, so textures are made and let go too.
        if (cycle % 2 == 0 && !host.WriteFrame(key, 64, 48, error)) return Fail("cycle " + std::to_string(cycle) + ": " + error);
        ImageSource* source = host.Create(element);
        if (!source) return Fail("cycle " + std::to_string(cycle) + ": no source");
        source->Start();
        for (int frame = 0; frame < 3; ++frame) RenderFrame(*source, Vect2(0, 0), Vect2(64, 48));
        // A width above zero after three frames means this source picked up its frame.
        with_texture += source->QuerySize().x > 0.0f ? 1 : 0;
        source->Stop();
        host.Destroy(source);
        host.CloseWriters();
    }
    // Exactly the 100 even cycles must have shown a frame, no more and no fewer.
    if (with_texture != kCycles / 2) {
        return Fail(std::to_string(with_texture) + " of " + std::to_string(kCycles / 2) + " sources showed their frame");
    }
    return BackWhereItStarted(before, host.Count(), std::to_string(kCycles) + " cycles");
}

CheckOutcome RandomOperationOrder(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    if (!host.Load(error)) return Fail(error);
    if (!WarmUp(host, error)) return Fail("warming up: " + error);
    const Resources before = host.Count();
    // A reference to the host's generator, so every pick below follows the seed.
    std::mt19937_64& random = host.Random();
    std::vector<std::wstring> keys;
    std::vector<XElement*> scenes;
    for (int i = 0; i < 3; ++i) {
        keys.push_back(RandomSceneKey(random));
        scenes.push_back(host.NewScene(keys.back().c_str()));
    }
    std::vector<XElement*> elements;
    // Modulo pick; count is never zero, because each caller checks first or uses the three scenes
    // and keys.
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    for (int operation = 0; operation < kRandomOperations; ++operation) {
        // Re-fetched every step because Create and Destroy change the list; one live source is
        // picked per step, or null when there are none.
        std::vector<ImageSource*>& sources = host.Sources();
        ImageSource* source = sources.empty() ? nullptr : sources[pick(sources.size())];
        // Twelve outcomes: cases 0–9 each have a 1 in 12 chance, and the default (10 and 11)
        // renders, so drawing is twice as likely as any other step.
        switch (pick(12)) {
            case 0:
                // No more than six sources are alive at once.
                if (sources.size() < 6) {
                    elements.push_back(host.NewSourceElement(scenes[pick(scenes.size())]));
                    // Elements are never dropped from this list, so later configure and colour-key
                    // changes also reach elements whose source is gone.
                    host.Create(elements.back());
                }
                break;
            case 1:
                if (source) host.Destroy(source);
                break;
            case 2:
                if (!elements.empty()) host.Configure(elements[pick(elements.size())]);
                break;
            case 3:
                if (source) source->Start();
                break;
            case 4:
                if (source) source->Stop();
                break;
            case 5:
                if (source) source->ReloadSettings();
                break;
            case 6: {
                const std::wstring& key = keys[pick(keys.size())];
                const auto width = static_cast<std::uint32_t>(1 + pick(400));
                const auto height = static_cast<std::uint32_t>(1 + pick(300));
                if (!host.WriteFrame(key, width, height, error)) return Fail(error);
                break;
            }
            case 7:
                // Closing happens on 1 pick in 10 of this case, about once per 120 operations.
                if (pick(10) == 0) host.CloseWriters();
                break;
            case 8:  // someone empties the scene key, or puts it back
                // A non-zero pick empties the key; otherwise one of the three keys is put back,
                // maybe a different one.
                scenes[pick(scenes.size())]->SetString(L"sceneGuid", pick(2) ? L"" : keys[pick(keys.size())].c_str());
                break;
            case 9:
                if (!elements.empty()) {
                    XElement* data = elements[pick(elements.size())]->GetElement(L"data");
                    if (data) data->SetInt(L"useColorKey", static_cast<std::int32_t>(pick(2)));
                }
                break;
            default:
                // Sizes range from 0 to 639 by 0 to 479, so zero-sized draws happen too.
                if (source) RenderFrame(*source, Vect2(0, 0), Vect2(static_cast<float>(pick(640)), static_cast<float>(pick(480))));
                break;
        }
        // Every non-empty scene key present after each step is recorded, so a key that is later
        // emptied is still among the channels counted at the end.
        host.NoteChannels();
    }
    // All sources and writers go before the final count, so only leaks remain in the difference.
    host.DestroyAll();
    host.CloseWriters();
    return BackWhereItStarted(before, host.Count(), std::to_string(kRandomOperations) + " operations");
}

// No warm-up and no resource comparison: the check passes if no setting crashes or hangs the
// child. It applies 7 keys × 51 values plus 4, which is 361.
CheckOutcome ExtremeSettings(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    if (!host.Load(error)) return Fail(error);
    XElement* element = nullptr;
    ImageSource* source = CreateWithFrame(host, 32, 32, element, error);
    if (!source) return Fail(error);
    XElement* data = element->GetElement(L"data");
    static const wchar_t* const kKeys[] = {L"opacity", L"color", L"useColorKey", L"keyColor", L"keySimilarity", L"keyBlend",
                                           L"refreshInterval"};
    std::vector<std::int32_t> numbers{INT_MIN, INT_MIN + 1, -1000, -1, 0, 1, 99, 100, 101, 255, 256, 1000, 65535, INT_MAX - 1, INT_MAX};
    // Twenty seeded values, each cut from 64 to 32 bits.
    for (int i = 0; i < 20; ++i) numbers.push_back(static_cast<std::int32_t>(host.Random()()));
    static const wchar_t* const kTexts[] = {L"", L"abc", L"-0", L"1e99", L"99999999999999999999", L" 7 ", L"0x10", L"场景"};
    static const float kFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.5f, -0.0f};
    long applied = 0;
    const auto apply = [&] {
        source->ReloadSettings();
        RenderFrame(*source, Vect2(10, 10), Vect2(320, 240));
        ++applied;
    };
    // Each key goes through ints, strings and floats and is then removed, so during this loop only
    // one of these keys is set at a time.
    for (const wchar_t* name : kKeys) {
        for (std::int32_t number : numbers) {
            data->SetInt(name, number);
            apply();
        }
        for (const wchar_t* text : kTexts) {
            data->SetString(name, text);
            apply();
        }
        for (float number : kFloats) {
            data->SetFloat(name, number);
            apply();
        }
        data->RemoveKey(name);
        apply();
    }
    // Every key at once at its extremes, in both drawing paths.
    for (std::int32_t extreme : {INT_MIN, INT_MAX}) {
        for (const wchar_t* name : kKeys) data->SetInt(name, extreme);
        apply();
        data->SetInt(L"useColorKey", 0);
        apply();
    }
    host.Destroy(source);
    return Pass(std::to_string(applied) + " settings applied, reloaded, drawn");
}

// Each of 22 hostile keys gets its own scene and source and goes through start, configure, frames,
// stop and destroy. The check then looks for the marker file and compares resources with the
// baseline.
CheckOutcome HostileSceneKeys(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    if (!host.Load(error)) return Fail(error);
    if (!WarmUp(host, error)) return Fail("warming up: " + error);
    const Resources before = host.Count();
    // 4096 characters, long enough that no frame channel is written for it.
    const std::wstring long_key(4096, L'K');
    const std::wstring keys[] = {L"", long_key, L"场景键✓ключ", L"/", L"a/b/../c", L"\\", L"a\\b", L"\"quoted\"", L"'single'",
                                 L";", L"a;touch validation-shell-ran", L"$(touch validation-shell-ran)",
                                 L"`touch validation-shell-ran`", L"%2F", L" ", L"|", L"\t\n",
                                 // Keys that read like options, to a companion that took them so.
                                 L"--help", L"a --sizes 1x1:1", L"-x", L"--", L"-"};
    int sources = 0;
    for (const std::wstring& key : keys) {
        XElement* element = host.NewSourceElement(host.NewScene(key.c_str()));
        // Start and configure start the companion with the key; there is none here, so it must
        // fail cleanly, and never through a shell.
        ImageSource* source = host.Create(element);
        if (!source) return Fail("no source for a hostile scene key");
        ++sources;
        source->Start();
        host.Configure(element);
        // The key is read back from the scene after Configure, as the scene now holds it.
        const std::wstring channel = element->GetParent()->GetString(L"sceneGuid", L"");
        // Frames go to every key under 4096 characters, including the empty one.
        if (channel.size() < 4096 && !host.WriteFrame(channel, 16, 16, error)) {
            return Fail("cannot write a frame for a hostile key: " + error);
        }
        for (int frame = 0; frame < 3; ++frame) RenderFrame(*source, Vect2(0, 0), Vect2(16, 16));
        source->Stop();
        host.Destroy(source);
        host.CloseWriters();
        // The 110 ms pause per key adds about 2.4 s over the 22 keys, and this must fit within the
        // child's timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(110));  // past the launcher's time gate
    }
    // A relative name, so this looks in the working folder the child moved into, where any shell
    // run by a key would have made the file.
    if (fs::exists("validation-shell-ran")) return Fail("a scene key was run by a shell");
    return BackWhereItStarted(before, host.Count(), std::to_string(sources) + " hostile scene keys; no shell ran");
}

CheckOutcome HostileDrawRectangles(const CheckContext& context) {
    ValidationHost host(context);
    std::string error;
    if (!host.Load(error)) return Fail(error);
    XElement* element = nullptr;
    ImageSource* source = CreateWithFrame(host, 64, 64, element, error);
    if (!source) return Fail(error);
    // A zero time step lets the written frame be picked up without time passing.
    source->AdvanceFrame(0.0f);
    if (source->QuerySize().x <= 0.0f) return Fail("the source shows no frame to draw");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    // 14 values give 14 × 14 × 3 = 588 draws per colour-key setting, or 1176 in all.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, -64.0f, 1e9f, -1e9f, big, -big, inf, -inf, nan,
                            std::numeric_limits<float>::denorm_min(), 2147483648.0f};
    long draws = 0;
    for (int colour_key = 0; colour_key < 2; ++colour_key) {
        element->GetElement(L"data")->SetInt(L"useColorKey", colour_key);
        source->ReloadSettings();
        for (float position : values) {
            for (float size : values) {
                source->Draw(Vect2(position, position), Vect2(size, size));
                source->Draw(Vect2(position, 0.0f), Vect2(size, 720.0f));
                source->Draw(Vect2(0.0f, position), Vect2(1280.0f, size));
                draws += 3;
            }
        }
    }
    host.Destroy(source);
    return Pass(std::to_string(draws) + " draws with zero, negative, huge and non-finite rectangles");
}

// Table order is the run order, and the names are what --check matches.
constexpr ValidationCheck kChecks[] = {
    {"module-load", "the module loads and registers one source type quickly", ModuleLoad},
    {"destroy-before-first-frame", "a source destroyed before its first frame leaves nothing", DestroyBeforeFirstFrame},
    {"create-destroy-cycles", "200 create/destroy cycles give back every resource", CreateDestroyCycles},
    {"random-operation-order", "host calls in a random order, from the seed", RandomOperationOrder},
    {"extreme-settings", "every setting from INT_MIN to INT_MAX, and of the wrong type", ExtremeSettings},
    {"hostile-scene-keys", "scene keys empty, 4 KB, non-ASCII, with / \\ quotes ; $( ), reading like options", HostileSceneKeys},
    {"hostile-draw-rectangles", "draws with zero, negative, huge and non-finite rectangles", HostileDrawRectangles},
};

}  // namespace

std::span<const ValidationCheck> ValidationChecks() { return kChecks; }

}  // namespace apps
