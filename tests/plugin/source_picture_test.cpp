// What a source shows, through the recording host, of frames a writer in the test writes: the item
// keeps the shape of the picture drawn in it, and the picture stands upright on every path.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_label.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"
#include "writer/frame_writer.h"

namespace {

using testing_support::FakeTexture;

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

// A frame of one colour above and another below, in the block's order: bottom row first.
std::vector<std::uint8_t> Picture(std::uint32_t width, std::uint32_t height, Rgba top, Rgba bottom) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
        const Rgba& color = row < height / 2 ? bottom : top;
        for (std::uint32_t column = 0; column < width; ++column) pixels.insert(pixels.end(), color.begin(), color.end());
    }
    return pixels;
}

Rgba PixelOfRow(const FakeTexture& texture, unsigned row) {
    const std::size_t at = std::size_t{row} * texture.Width() * 4;
    return {texture.Pixels()[at], texture.Pixels()[at + 1], texture.Pixels()[at + 2], texture.Pixels()[at + 3]};
}

// A source made by the recording host, and a writer on its channel.
class SourcePictureTest : public ::testing::Test {
protected:
    void MakeSource() {
        host.api.current_scene = &host.scene;
        host.scene.AddItem(L"Quillet 1");
        source = CreateBitmapSource(tree.data);
        ASSERT_NE(source, nullptr);
        std::string error;
        ASSERT_TRUE(writer.Open(String(tree.scene->GetString(L"sceneGuid", L"")).CreateUTF8String(), error)) << error;
    }
    void TearDown() override { delete source; }

    void Write(std::uint32_t width, std::uint32_t height, Rgba top, Rgba bottom) {
        std::string error;
        const auto pixels = Picture(width, height, top, bottom);
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error)) << error;
    }
    // One host frame: the update, then the drawing. The texture drawn, or null.
    const FakeTexture* HostFrame(std::uint32_t milliseconds) {
        clock.Advance(milliseconds);
        source->AdvanceFrame(static_cast<float>(milliseconds) / 1000.0f);
        const std::size_t drawn = host.graphics.sprites.size();
        source->Draw(Vect2(0, 0), Vect2(source->QuerySize().x, source->QuerySize().y));
        if (host.graphics.sprites.size() == drawn) return nullptr;
        return dynamic_cast<const FakeTexture*>(host.graphics.sprites.back().texture);
    }

    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock{10000};
    testing_support::SceneTree tree;
    writer::FrameWriter writer;
    ImageSource* source = nullptr;
};

struct SizeChangeCase : testing_support::LabelledCase {
    std::uint32_t first_width, first_height;    // drawn red
    std::uint32_t second_width, second_height;  // drawn blue
    int refresh_interval;
};

class SizeChangeTest : public SourcePictureTest, public ::testing::WithParamInterface<SizeChangeCase> {};

// A writer switching between two sizes of different shape four times a second, read at 60 frames a
// second for ten seconds: in every host frame the size the source reports, and so its item, is the
// size of the texture it draws, and that texture holds the picture of its size.
TEST_P(SizeChangeTest, ItemFollowsTheTextureShown) {
    const SizeChangeCase& param = GetParam();
    tree.data->SetInt(L"refreshInterval", param.refresh_interval);
    MakeSource();
    int frames_drawn = 0;
    int mismatches = 0;
    for (int frame = 0; frame < 600; ++frame) {
        if (frame % 15 == 0) {
            const bool first = frame / 15 % 2 == 0;
            Write(first ? param.first_width : param.second_width, first ? param.first_height : param.second_height,
                  first ? kRed : kBlue, first ? kRed : kBlue);
        }
        const FakeTexture* texture = HostFrame(frame % 3 == 0 ? 16 : 17);
        if (!texture) continue;
        ++frames_drawn;
        const Vect2 reported = source->QuerySize();
        const bool first_size = texture->Width() == param.first_width && texture->Height() == param.first_height;
        const bool same = reported.x == static_cast<float>(texture->Width()) &&
                          reported.y == static_cast<float>(texture->Height()) &&
                          tree.source->GetInt(L"cx") == static_cast<int>(texture->Width()) &&
                          tree.source->GetInt(L"cy") == static_cast<int>(texture->Height()) &&
                          PixelOfRow(*texture, 0) == (first_size ? kRed : kBlue);
        if (!same && ++mismatches <= 3) {
            ADD_FAILURE() << "host frame " << frame << ": drawn " << texture->Width() << " x " << texture->Height()
                          << " in an item of " << tree.source->GetInt(L"cx") << " x " << tree.source->GetInt(L"cy")
                          << ", reported " << reported.x << " x " << reported.y;
        }
    }
    EXPECT_EQ(mismatches, 0) << "host frames whose picture was stretched or squeezed";
    EXPECT_GT(frames_drawn, 500);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SizeChangeTest,
    ::testing::Values(SizeChangeCase{"WiderOnceASecond", 320, 240, 640, 240, 1000},
                      SizeChangeCase{"PortraitAndLandscapeOnceASecond", 240, 320, 320, 180, 1000},
                      SizeChangeCase{"WiderFollowingEveryFrame", 320, 240, 640, 240, 33}),
    testing_support::CaseLabel());

struct UprightCase : testing_support::LabelledCase {
    bool use_color_key;
    bool shader_file_loads;
};

class UprightTest : public SourcePictureTest, public ::testing::WithParamInterface<UprightCase> {};

// The writer's picture has red on top. The colour-key shader of the run folder samples the texture
// flipped; a sprite drawn without it shows the texture's row at its y1 corner on top.
TEST_P(UprightTest, TheTopOfThePictureIsOnTop) {
    tree.data->SetInt(L"useColorKey", GetParam().use_color_key ? 1 : 0);
    host.graphics.shader_loads = GetParam().shader_file_loads;
    MakeSource();
    Write(8, 6, kRed, kBlue);
    const FakeTexture* texture = HostFrame(1001);
    ASSERT_NE(texture, nullptr);
    const testing_support::SpriteDraw& sprite = host.graphics.sprites.back();
    const bool through_the_shader = sprite.bound_shader != nullptr;
    EXPECT_EQ(through_the_shader, GetParam().use_color_key && GetParam().shader_file_loads);
    // Screen y grows downwards: the smaller y is the top.
    const bool first_row_on_top = (sprite.y1 < sprite.y2) != through_the_shader;
    EXPECT_EQ(PixelOfRow(*texture, first_row_on_top ? 0 : texture->Height() - 1), kRed) << "upside down";
}

INSTANTIATE_TEST_SUITE_P(Paths, UprightTest,
                         ::testing::Values(UprightCase{"Plain", false, true},
                                           UprightCase{"ColorKey", true, true},
                                           UprightCase{"ColorKeyWithoutItsShader", true, false}),
                         testing_support::CaseLabel());

}  // namespace
