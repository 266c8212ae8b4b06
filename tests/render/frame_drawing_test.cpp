/*
 * Tests DrawFrame's plain and colour-key paths, and the two pure helpers HundredthsToFloat and
 * ColorKeySpriteColor, against a recording host. The host's graphics fake logs every call by name
 * and keeps each drawn sprite with its corners, colour and bound shader. The fixture's texture
 * (#90, 4 × 4) and shader (#91) write into that same call list, so one list shows the order of
 * calls across shader, texture and graphics. Position (10, 20) and size (300, 200) make every
 * expected corner 10 or 310 across and 20 or 220 down.
 */
#include "render/frame_drawing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/case_label.h"
#include "tests/support/recording_host.h"

namespace {

using testing_support::FakeShader;
using testing_support::FakeTexture;
using testing_support::ParameterSet;

// Copies the float's bytes into an integer, so tests can compare exact bit patterns instead of
// values that only look equal when printed.
std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class FrameDrawingTest : public ::testing::Test {
protected:
    testing_support::RecordingHost host;
    FakeTexture texture{host.graphics.calls, 90, 4, 4, nullptr};
    FakeShader shader{host.graphics.calls, 91};
    const Vect2 position{10.0f, 20.0f};
    const Vect2 size{300.0f, 200.0f};
};

// Colour key and a shader are both given, so the empty call list shows that a null texture stops
// DrawFrame before anything else.
TEST_F(FrameDrawingTest, WithoutATextureNothingIsCalled) {
    DisplaySettings settings;
    settings.useColorKey = true;
    DrawFrame(nullptr, settings, &shader, position, size);
    EXPECT_TRUE(host.graphics.calls.empty());
}

// The plain path forces the alpha byte to FF (0x80FF0000 becomes 0xFFFF0000) and ignores opacity
// 30. It exchanges the vertical corners, so y1 is 220 and y2 is 20.
TEST_F(FrameDrawingTest, PlainPathIsOpaqueMirroredAndTouchesNoShader) {
    DisplaySettings settings;
    settings.color = 0x80FF0000u;
    settings.opacity = 30;
    DrawFrame(&texture, settings, &shader, position, size);
    EXPECT_EQ(host.graphics.calls, (std::vector<std::string>{"DrawSprite"}));
    const auto& sprite = host.graphics.sprites.at(0);
    EXPECT_EQ(sprite.color, 0xFFFF0000u);
    EXPECT_EQ(sprite.x1, 10.0f);
    EXPECT_EQ(sprite.y1, 220.0f);
    EXPECT_EQ(sprite.x2, 310.0f);
    EXPECT_EQ(sprite.y2, 20.0f);
}

// The shader bound beforehand (#7) is read first, so it can be bound again after the sprite is
// drawn. Parameters 2, 3 and 4 are each looked up and then set. Opacity 50 becomes alpha 0x7F, and
// the colour's RGB is kept, giving 0x7FFF0000. The corners stay upright, because this path's
// shader samples the texture flipped.
TEST_F(FrameDrawingTest, ColorKeyPathSetsParametersDrawsAndRestoresTheShader) {
    FakeShader previous(host.graphics.calls, 7);
    host.graphics.bound = &previous;
    DisplaySettings settings;
    settings.useColorKey = true;
    settings.opacity = 50;
    settings.color = 0x80FF0000u;
    DrawFrame(&texture, settings, &shader, position, size);
    EXPECT_EQ(host.graphics.calls,
              (std::vector<std::string>{"CurrentPixelShader", "BindPixelShader(#91)", "ParameterByIndex(2)",
                                        "SetColor(2)", "ParameterByIndex(3)", "SetFloatParameter(3)",
                                        "ParameterByIndex(4)", "SetFloatParameter(4)", "DrawSprite",
                                        "BindPixelShader(#7)"}));
    const auto& sprite = host.graphics.sprites.at(0);
    EXPECT_EQ(sprite.color, 0x7FFF0000u);
    EXPECT_EQ(sprite.bound_shader, &shader);
    EXPECT_EQ(sprite.x1, 10.0f);
    EXPECT_EQ(sprite.y1, 20.0f);
    EXPECT_EQ(sprite.x2, 310.0f);
    EXPECT_EQ(sprite.y2, 220.0f);
    EXPECT_EQ(host.graphics.bound, &previous);
}

// Untouched settings send white and two floats to the shader. The middle float's bits are what
// HundredthsToFloat(10) gives below. Since no shader was bound before, the restore binds null.
TEST_F(FrameDrawingTest, DefaultParametersBitForBitAndNoShaderBoundBefore) {
    DisplaySettings settings;
    settings.useColorKey = true;
    DrawFrame(&texture, settings, &shader, position, size);
    ASSERT_EQ(shader.sets.size(), 3u);
    EXPECT_EQ(shader.sets[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(shader.sets[1].value, 0x3DCCCCCCu);  // 0.099999994, not 0.1
    EXPECT_EQ(shader.sets[2].value, Bits(0.0f));
    EXPECT_EQ(host.graphics.sprites.at(0).color, 0xFFFFFFFFu);
    EXPECT_EQ(host.graphics.bound, nullptr);
    EXPECT_EQ(host.graphics.calls.back(), "BindPixelShader(null)");
}

// 0xFFFFFFFF and 0xFFFFFFFB lie five apart but give the same 42949672.0f, because a float near
// 2^32 cannot tell them apart.
TEST(HundredthsToFloatTest, MultipliesInSinglePrecision) {
    EXPECT_EQ(Bits(HundredthsToFloat(10)), 0x3DCCCCCCu);
    EXPECT_EQ(HundredthsToFloat(0xFFFFFFFFu), 42949672.0f);
    EXPECT_EQ(HundredthsToFloat(0xFFFFFFFBu), 42949672.0f);
    EXPECT_EQ(HundredthsToFloat(0), 0.0f);
}

struct AlphaCase {
    std::uint32_t opacity;
    std::uint32_t alpha;
};

class SpriteAlphaTest : public ::testing::TestWithParam<AlphaCase> {};

// Only the top byte changes. 0x12345678 keeps its low 0x345678, and the alpha taken from opacity
// goes above it.
TEST_P(SpriteAlphaTest, OpacityPercentBecomesTheTopByte) {
    EXPECT_EQ(ColorKeySpriteColor(GetParam().opacity, 0x12345678u),
              (GetParam().alpha << 24) | 0x00345678u);
}

// Every row fits opacity × 255 / 100 with the fraction dropped. For example, 99 gives 252.45,
// which becomes 0xFC, and 1 gives 2.55, which becomes 0x02 rather than 0x03.
INSTANTIATE_TEST_SUITE_P(Opacities, SpriteAlphaTest,
                         ::testing::Values(AlphaCase{100, 0xFF}, AlphaCase{99, 0xFC}, AlphaCase{50, 0x7F},
                                           AlphaCase{1, 0x02}, AlphaCase{0, 0x00}));

// With no shader, the colour-key path draws like the plain path and makes no shader calls. It
// still takes alpha from opacity (0x7F), where the plain path would force FF.
TEST_F(FrameDrawingTest, ColorKeyWithoutAShaderStillDrawsTheFrame) {
    DisplaySettings settings;
    settings.useColorKey = true;
    settings.opacity = 50;
    DrawFrame(&texture, settings, nullptr, position, size);
    EXPECT_EQ(host.graphics.calls, (std::vector<std::string>{"DrawSprite"}));
    EXPECT_EQ(host.graphics.sprites.at(0).color, 0x7FFFFFFFu);
}

struct UprightCase : testing_support::LabelledCase {
    bool use_color_key;
    bool shader_loaded;
};

class UprightDrawingTest : public FrameDrawingTest, public ::testing::WithParamInterface<UprightCase> {};

// Frames arrive bottom row first. The colour-key shader samples the texture flipped; without it,
// the sprite's vertical corners are exchanged. Either way the texture's last row is drawn on top.
TEST_P(UprightDrawingTest, TheFramesTopRowIsDrawnOnTop) {
    DisplaySettings settings;
    settings.useColorKey = GetParam().use_color_key;
    DrawFrame(&texture, settings, GetParam().shader_loaded ? &shader : nullptr, position, size);
    const auto& sprite = host.graphics.sprites.at(0);
    EXPECT_EQ(sprite.x1, 10.0f);
    EXPECT_EQ(sprite.x2, 310.0f);
    // Exactly one of the two flips must happen; with both or neither, the picture would be upside
    // down.
    const bool sampled_flipped = sprite.bound_shader == &shader;
    const bool corners_exchanged = sprite.y1 == 220.0f && sprite.y2 == 20.0f;
    ASSERT_TRUE(corners_exchanged || (sprite.y1 == 20.0f && sprite.y2 == 220.0f)) << sprite.y1 << " " << sprite.y2;
    EXPECT_NE(sampled_flipped, corners_exchanged) << "upside down";
}

// All four combinations of colour key and shader. Each one must end with the texture's last row on
// top.
INSTANTIATE_TEST_SUITE_P(Paths, UprightDrawingTest,
                         ::testing::Values(UprightCase{"Plain", false, true},
                                           UprightCase{"PlainWithoutAShader", false, false},
                                           UprightCase{"ColorKey", true, true},
                                           UprightCase{"ColorKeyWithoutAShader", true, false}),
                         testing_support::CaseLabel());

}  // namespace
