#include "apps/host/software_graphics.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace {

using apps::SoftwareGraphics;

constexpr std::uint32_t kBackground = 0xFF102030u;

// A 2 x 2 texture: red, green / blue, white.
const std::vector<std::uint8_t> kQuad = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

std::array<int, 3> Rgb(const SoftwareGraphics& graphics, unsigned x, unsigned y) {
    const std::uint8_t* pixel = graphics.Canvas().At(x, y);
    return {pixel[0], pixel[1], pixel[2]};
}

class SoftwareGraphicsTest : public ::testing::Test {
protected:
    SoftwareGraphics graphics{8, 8, kBackground};
    std::unique_ptr<Texture> quad{graphics.MakeTexture(2, 2, kColorFormatRGBA, kQuad.data(), false, false)};
};

TEST_F(SoftwareGraphicsTest, FirstCornerGetsTheTopLeftTexelAndASwappedPairMirrors) {
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 0, 4, 4);
    EXPECT_EQ(Rgb(graphics, 0, 0), (std::array{255, 0, 0}));
    EXPECT_EQ(Rgb(graphics, 3, 0), (std::array{0, 255, 0}));
    EXPECT_EQ(Rgb(graphics, 0, 3), (std::array{0, 0, 255}));
    EXPECT_EQ(Rgb(graphics, 4, 4), (std::array{0x10, 0x20, 0x30})) << "outside the sprite";
    graphics.Clear();
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 4, 4, 0);  // vertical corners exchanged
    EXPECT_EQ(Rgb(graphics, 0, 0), (std::array{0, 0, 255}));
    EXPECT_EQ(Rgb(graphics, 0, 3), (std::array{255, 0, 0}));
}

TEST_F(SoftwareGraphicsTest, TintMultipliesAndAlphaBlendsOverTheCanvas) {
    graphics.DrawSprite(quad.get(), 0xFF808080u, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 1, 1), (std::array{128, 128, 128}));
    graphics.Clear();
    graphics.DrawSprite(quad.get(), 0x00FFFFFFu, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 1, 1), (std::array{0x10, 0x20, 0x30})) << "alpha 0 draws nothing";
    graphics.DrawSprite(quad.get(), 0x80FFFFFFu, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 1, 1), (std::array{136, 144, 152}));  // 128/255 of white over the background
}

TEST_F(SoftwareGraphicsTest, SpritesBeyondTheCanvasAreClipped) {
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, -4, -4, 12, 12);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, -1e9f, -1e9f, 1e9f, 1e9f);
    graphics.Clear();
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, -4, -4, 12, 12);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 7.5f, 7.5f, 50, 50);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 20, 20, 40, 40);
    graphics.DrawSprite(nullptr, 0xFFFFFFFFu, 0, 0, 8, 8);
    EXPECT_EQ(Rgb(graphics, 7, 7), (std::array{255, 0, 0})) << "the top-left texel of the second sprite";
    EXPECT_EQ(Rgb(graphics, 6, 6), (std::array{255, 255, 255})) << "the bottom-right texel of the first";
}

TEST_F(SoftwareGraphicsTest, ColorKeyRemovesColoursNearTheKey) {
    const std::filesystem::path description = std::filesystem::temp_directory_path() / "quillet-key.pShader";
    std::ofstream(description) << "# test\neffect = color-key\n";
    Shader* key = graphics.CreatePixelShaderFromFile(description.wstring().c_str());
    ASSERT_NE(key, nullptr);
    key->SetColor(key->ParameterByIndex(2), 0xFF00FF00u);
    key->SetFloatParameter(key->ParameterByIndex(3), 0.1f);
    key->SetFloatParameter(key->ParameterByIndex(4), 0.0f);
    graphics.BindPixelShader(key);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 0, 0), (std::array{255, 0, 0}));
    EXPECT_EQ(Rgb(graphics, 1, 0), (std::array{0x10, 0x20, 0x30})) << "the key colour shows the background";
    graphics.BindPixelShader(nullptr);
    delete key;
    std::filesystem::remove(description);
}

TEST(ShaderDescriptionTest, MissingOrUnknownDescriptionsGiveNoShader) {
    std::string error;
    EXPECT_EQ(apps::LoadShaderDescription("/nonexistent/ColorKey_RGB.pShader", error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    const std::filesystem::path description = std::filesystem::temp_directory_path() / "quillet-odd.pShader";
    std::ofstream(description) << "effect = sepia\n";
    EXPECT_EQ(apps::LoadShaderDescription(description.string(), error), nullptr);
    EXPECT_NE(error.find("sepia"), std::string::npos);
    std::filesystem::remove(description);
}

TEST(ColorKeyShaderTest, BlendMakesASoftEdge) {
    apps::ColorKeyShader shader;
    shader.SetFloatParameter(shader.ParameterByIndex(3), 0.2f);
    shader.SetFloatParameter(shader.ParameterByIndex(4), 0.4f);
    const auto ramp = shader.KeyRamp();
    EXPECT_EQ(apps::KeptAlpha(ramp, 0), 0u);
    EXPECT_EQ(apps::KeptAlpha(ramp, 51), 0u);      // d = 0.2: the similarity edge
    EXPECT_NEAR(apps::KeptAlpha(ramp, 102), 127u, 1u);  // halfway through the blend
    EXPECT_EQ(apps::KeptAlpha(ramp, 153), 255u);   // d = 0.6: fully kept
    EXPECT_EQ(apps::KeptAlpha(ramp, 255), 255u);
}

TEST(ColorKeyShaderTest, WithoutBlendTheKeyIsAStepJustPastTheSimilarity) {
    apps::ColorKeyShader shader;
    shader.SetFloatParameter(shader.ParameterByIndex(3), 0.1f);  // 25.5 of 255
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 25), 0u);
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 26), 255u);
    shader.SetFloatParameter(shader.ParameterByIndex(3), 0.2f);  // exactly 51
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 51), 0u);
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 52), 255u);
    shader.SetFloatParameter(shader.ParameterByIndex(3), 42949672.0f);  // nothing is far enough
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 255), 0u);
}

}  // namespace
