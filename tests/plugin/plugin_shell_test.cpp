/*
 * Exercises the plugin's entry points and its create and configure callbacks by calling them
 * directly in the test process. The fixture's RecordingHost, CapturingLog, FakeClock,
 * RecordedLaunches and SceneTree record what the plugin does through the host: registrations,
 * allocations, graphics calls, log lines, scene keys and companion launches. Each test drives one
 * callback or a source's life and then checks those records, often their order. Construction loads
 * the colour-key shader and logs once, and deletion releases the shader before the texture.
 * Configure writes the keys and launches the companion.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/xelement.h"
#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launch_gate_tick.h"
#include "tests/support/recorded_launches.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"
#include "writer/frame_writer.h"

// Declared with C linkage so the test reaches the same unmangled symbols a host looks up, and
// calls them directly instead of through a loaded module.
extern "C" bool LoadPlugin() noexcept;
extern "C" void UnloadPlugin() noexcept;

namespace {

using testing_support::CapturingLog;
using testing_support::FakeClock;
using testing_support::RecordedLaunches;
using testing_support::RecordingHost;
using testing_support::SceneTree;

// Every member is a recorder or fake that the assertions read, and a fresh set is built for each
// test. That is why counts such as allocations, log lines and launches can be expected to start
// empty.
class PluginShellTest : public ::testing::Test {
protected:
    RecordingHost host;
    CapturingLog log;
    // The launch gate lives for the process: each test starts past the last one's launches.
    FakeClock clock{testing_support::NextGateTick()};
    RecordedLaunches launches;
    SceneTree tree;
};

// A single registration carries both the display name and the class name. UnloadPlugin does not
// remove the host's record, so the size is still 1 afterwards.
TEST_F(PluginShellTest, LoadPluginRegistersOneTypeUnderBothNames) {
    EXPECT_TRUE(LoadPlugin());
    ASSERT_EQ(host.api.registered.size(), 1u);
    EXPECT_EQ(host.api.registered[0].name, L"Vantor直播Quillet源插件");
    EXPECT_EQ(host.api.registered[0].class_name, L"Vantor直播Quillet");
    // Compared by address: the registered callbacks are the very functions the other tests call
    // directly.
    EXPECT_EQ(host.api.registered[0].create, &CreateBitmapSource);
    EXPECT_EQ(host.api.registered[0].configure, &ConfigureBitmapSource);
    UnloadPlugin();
    EXPECT_EQ(host.api.registered.size(), 1u);
}

// A null element is refused before any storage is requested, so allocations stays 0. With the
// allocator exhausted, exactly one request is made and fails, and nothing is constructed or
// logged.
TEST_F(PluginShellTest, CreateWithoutElementOrStorageGivesNull) {
    EXPECT_EQ(CreateBitmapSource(nullptr), nullptr);
    EXPECT_EQ(host.allocator.allocations, 0);
    host.allocator.exhausted = true;
    EXPECT_EQ(CreateBitmapSource(tree.data), nullptr);
    EXPECT_EQ(host.allocator.allocations, 1);
    EXPECT_TRUE(host.graphics.calls.empty()) << "nothing may be constructed without storage";
    EXPECT_TRUE(log.lines.empty());
}

// A new source's only graphics call is the shader load from the run folder, followed by one log
// line. The scene key is written during construction, but the source's own guid is not.
TEST_F(PluginShellTest, NewSourceIsBuiltInOrderAndHasNothingToShow) {
    ImageSource* source = CreateBitmapSource(tree.data);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(host.allocator.live_blocks, 1);
    EXPECT_EQ(host.graphics.calls,
              (std::vector<std::string>{"CreatePixelShaderFromFile(shaders\\ColorKey_RGB.pShader)"}));
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{L"Using bitmap image"}));
    EXPECT_TRUE(tree.scene->HasKey(L"sceneGuid")) << "the scene key is made during construction";
    EXPECT_FALSE(tree.data->HasKey(L"guid")) << "the source key waits for Start or configure";
    EXPECT_EQ(source->QuerySize().x, 0.0f);
    EXPECT_EQ(source->QuerySize().y, 0.0f);
    // With no frame read yet there is no texture, so Draw adds no graphics call and the count
    // stays 1.
    source->Draw(Vect2(0, 0), Vect2(10, 10));
    EXPECT_EQ(host.graphics.calls.size(), 1u);
    delete source;
    EXPECT_EQ(host.allocator.live_blocks, 0);
    EXPECT_EQ(host.allocator.freed_with_poison, 0) << "storage was not zero-filled";
    // Deleting the source releases its shader, and that release is the last graphics call.
    EXPECT_EQ(host.graphics.calls.back(), "~Shader#1");
}

// Runs once with the shader file loading and once without it. A real FrameWriter on the scene's
// channel supplies a frame, and AdvanceFrame after 5000 ms reads it into a texture. Deletion must
// then record only the shader release, when there is a shader, followed by the texture release.
TEST_F(PluginShellTest, DestructionReleasesShaderThenTextureAndSkipsAMissingShader) {
    for (const bool shader_loads : {true, false}) {
        host.graphics.calls.clear();
        host.graphics.shader_loads = shader_loads;
        auto* source = static_cast<QuilletImageSource*>(CreateBitmapSource(tree.data));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->ColorKeyShader() != nullptr, shader_loads);
        writer::FrameWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(String(tree.scene->GetString(L"sceneGuid", L"")).CreateUTF8String(), error)) << error;
        // 4 wide by 2 high at 4 bytes a pixel gives 32 bytes.
        const std::vector<std::uint8_t> pixels(4 * 2 * 4, 0x7F);
        ASSERT_TRUE(writer.WriteFrame(4, 2, pixels.data(), error)) << error;
        clock.Advance(5000);
        source->AdvanceFrame(0.016f);
        ASSERT_NE(source->Capture().GetTexture(), nullptr);
        const int texture_id =
            static_cast<testing_support::FakeTexture*>(source->Capture().GetTexture())->Id();
        // The shader's id is read before deletion, while the shader still exists.
        const std::string shader_release =
            shader_loads ? "~Shader#" + std::to_string(static_cast<testing_support::FakeShader*>(
                                                           source->ColorKeyShader())->Id())
                         : "";
        // Cleared so the comparison below sees only the calls made by the deletion.
        host.graphics.calls.clear();
        delete source;
        std::vector<std::string> expected;
        if (shader_loads) expected.push_back(shader_release);
        expected.push_back("~Texture#" + std::to_string(texture_id));
        EXPECT_EQ(host.graphics.calls, expected);
    }
    EXPECT_EQ(host.allocator.live_blocks, 0);
}

// A null element gives exactly one warning and no launch.
TEST_F(PluginShellTest, ConfigureWithNullElementWarnsAndFails) {
    EXPECT_FALSE(ConfigureBitmapSource(nullptr));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, LogLevel::kWarning);
    EXPECT_EQ(log.lines[0].text, L"ConfigureBitmapSource: NULL element");
    EXPECT_TRUE(launches.launches.empty());
}

// The element has no data child, so configure creates one. It writes a 38-character guid there and
// a 38-character scene key on the scene, which is the length of a braced GUID. It launches the
// companion once with the scene key in its parameters, and no source object is involved.
TEST_F(PluginShellTest, ConfigureWithoutDataChildMakesItAndBothKeys) {
    XElement* bare_source = tree.scene->CreateElement(L"Quillet 2");
    EXPECT_TRUE(ConfigureBitmapSource(bare_source));
    XElement* data = bare_source->GetElement(L"data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::wstring(data->GetString(L"guid", L"")).size(), 38u);
    const std::wstring scene_key = tree.scene->GetString(L"sceneGuid", L"");
    EXPECT_EQ(scene_key.size(), 38u);
    ASSERT_EQ(launches.launches.size(), 1u);
    EXPECT_NE(launches.launches[0].parameters.find(testing_support::Narrow(scene_key)), std::string::npos);
    EXPECT_TRUE(host.graphics.calls.empty()) << "configure involves no source object";
}

// Without a scene above the data element, creation still succeeds, and AdvanceFrame and Start run
// without a channel. Nothing is launched, and at least one warning is logged.
TEST_F(PluginShellTest, DataElementWithoutSceneAboveItCarriesOnWithoutAChannel) {
    XElement orphan(L"data");
    ImageSource* source = CreateBitmapSource(&orphan);
    ASSERT_NE(source, nullptr);
    source->AdvanceFrame(0.016f);
    source->Start();
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_TRUE(static_cast<QuilletImageSource*>(source)->Capture().Channel() == nullptr);
    delete source;
    EXPECT_GE(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const auto& line) { return line.level == LogLevel::kWarning; }),
              1);
}

}  // namespace
