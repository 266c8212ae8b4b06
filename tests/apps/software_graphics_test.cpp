/*
 * Checks SoftwareGraphics on an 8 x 8 canvas with a 2 x 2 texture: corner order and mirroring,
 * tint and alpha blending, clipping of far or missing sprites, corners that are no finite number,
 * and colour-key shaders loaded from description files. It also checks that LoadShaderDescription
 * fails on missing files and unknown effects. ColorKeyShader is tested directly: parameters 3 and
 * 4 set similarity and blend, KeyRamp builds a ramp from them, and KeptAlpha reads the alpha kept
 * at a colour distance. The results are compared with FormulaKept over the whole parameter grid.
 */
#include "apps/host/software_graphics.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <array>
#include <filesystem>
#include <fstream>

namespace {

using apps::SoftwareGraphics;

constexpr std::uint32_t kBackground = 0xFF102030u;

// A 2 x 2 texture: red, green / blue, white.
const std::vector<std::uint8_t> kQuad = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

// Reads a canvas pixel's red, green and blue, ignoring alpha.
std::array<int, 3> Rgb(const SoftwareGraphics& graphics, unsigned x, unsigned y) {
    const std::uint8_t* pixel = graphics.Canvas().At(x, y);
    return {pixel[0], pixel[1], pixel[2]};
}

// graphics is declared before quad, so it is built first, as MakeTexture needs, and quad is
// destroyed before it.
class SoftwareGraphicsTest : public ::testing::Test {
protected:
    SoftwareGraphics graphics{8, 8, kBackground};
    std::unique_ptr<Texture> quad{graphics.MakeTexture(2, 2, kColorFormatRGBA, kQuad.data(), false, false)};
};

TEST_F(SoftwareGraphicsTest, FirstCornerGetsTheTopLeftTexelAndASwappedPairMirrors) {
    // 2 x 2 texels over 4 x 4 pixels: each texel covers a 2 x 2 block, so (3,0) is green and (0,3)
    // is blue.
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
    // White texel (1,1) times the tint 128/255 gives 128 in each channel.
    graphics.DrawSprite(quad.get(), 0xFF808080u, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 1, 1), (std::array{128, 128, 128}));
    graphics.Clear();
    graphics.DrawSprite(quad.get(), 0x00FFFFFFu, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 1, 1), (std::array{0x10, 0x20, 0x30})) << "alpha 0 draws nothing";
    // Drawn over the untouched background: 255 * 128/255 + 16 * 127/255 is about 128 + 8 = 136.
    graphics.DrawSprite(quad.get(), 0x80FFFFFFu, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 1, 1), (std::array{136, 144, 152}));  // 128/255 of white over the background
}

TEST_F(SoftwareGraphicsTest, SpritesBeyondTheCanvasAreClipped) {
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, -4, -4, 12, 12);
    // These two draws only have to return; Clear then discards them.
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, -1e9f, -1e9f, 1e9f, 1e9f);
    graphics.Clear();
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, -4, -4, 12, 12);
    // Pixel 7's centre, 7.5, falls on this sprite's first edge and takes texel (0,0). Pixel 6
    // keeps the first sprite: (6.5 + 4) / 8 = 1.3125 lands in texel 1 on both axes, white.
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 7.5f, 7.5f, 50, 50);
    // Entirely off the canvas, and the null texture after it, must change no pixel.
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
    // A blend of 0 makes the key a hard step, so the exact green texel vanishes completely.
    key->SetFloatParameter(key->ParameterByIndex(4), 0.0f);
    graphics.BindPixelShader(key);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 0, 2, 2);
    EXPECT_EQ(Rgb(graphics, 0, 0), (std::array{255, 0, 0}));
    EXPECT_EQ(Rgb(graphics, 1, 0), (std::array{0x10, 0x20, 0x30})) << "the key colour shows the background";
    graphics.BindPixelShader(nullptr);
    // The shader came back as a raw pointer; the test unbinds it before deleting it.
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

// The key as its description file writes it, in exact arithmetic.
double FormulaKept(double similarity, double blend, int distance) {
    const double d = distance / 255.0;
    if (blend <= 0.0) return d > similarity ? 1.0 : 0.0;
    return std::clamp((d - similarity) / blend, 0.0, 1.0);
}

// There are 101 x 101 x 256 checks, against the float values s and b rather than the exact
// hundredths, since 0.01f times an integer is seldom exact.
TEST(ColorKeyShaderTest, FollowsItsFormulaWithin1Of255OverTheWholeGrid) {
    // Similarity and blend arrive as the plug-in sends them: hundredths times 0.01 in floats.
    for (std::uint32_t similarity = 0; similarity <= 100; ++similarity) {
        for (std::uint32_t blend = 0; blend <= 100; ++blend) {
            apps::ColorKeyShader shader;
            const float s = static_cast<float>(similarity) * 0.01f;
            const float b = static_cast<float>(blend) * 0.01f;
            shader.SetFloatParameter(shader.ParameterByIndex(3), s);
            shader.SetFloatParameter(shader.ParameterByIndex(4), b);
            const auto ramp = shader.KeyRamp();
            for (int distance = 0; distance <= 255; ++distance) {
                const double expected = FormulaKept(s, b, distance);
                // Dividing by 255 puts the ramp on the formula's 0 to 1 scale, so the tolerance is
                // one step of alpha.
                const double kept = apps::KeptAlpha(ramp, static_cast<std::uint16_t>(distance)) / 255.0;
                ASSERT_LE(std::fabs(kept - expected), 1.0 / 255.0)
                    << "similarity " << similarity << ", blend " << blend << ", distance " << distance;
            }
        }
    }
}

TEST(ColorKeyShaderTest, BlendMakesASoftEdge) {
    apps::ColorKeyShader shader;
    shader.SetFloatParameter(shader.ParameterByIndex(3), 0.2f);
    shader.SetFloatParameter(shader.ParameterByIndex(4), 0.4f);
    const auto ramp = shader.KeyRamp();
    EXPECT_EQ(apps::KeptAlpha(ramp, 0), 0u);
    EXPECT_EQ(apps::KeptAlpha(ramp, 51), 0u);           // d = 0.2: the similarity edge
    // d = 0.4 gives 0.5, which is 127.5 of 255, so either neighbour passes.
    EXPECT_NEAR(apps::KeptAlpha(ramp, 102), 127u, 1u);  // halfway through the blend
    EXPECT_EQ(apps::KeptAlpha(ramp, 153), 255u);        // d = 0.6: fully kept
    EXPECT_EQ(apps::KeptAlpha(ramp, 255), 255u);
}

TEST(ColorKeyShaderTest, SimilarityTenAndBlendOneHalveTheAlphaAtDistance26) {
    apps::ColorKeyShader shader;
    shader.SetFloatParameter(shader.ParameterByIndex(3), 10 * 0.01f);
    shader.SetFloatParameter(shader.ParameterByIndex(4), 1 * 0.01f);
    // d = 26/255, about 0.10196, so (0.10196 - 0.1) / 0.01 is about 0.196, and 0.196 * 255 is
    // about 50.
    EXPECT_NEAR(apps::KeptAlpha(shader.KeyRamp(), 26), 50, 1);
}

TEST(ColorKeyShaderTest, WithoutBlendTheKeyIsAStepJustPastTheSimilarity) {
    apps::ColorKeyShader shader;
    shader.SetFloatParameter(shader.ParameterByIndex(3), 0.1f);  // 25.5 of 255
    // 25/255, about 0.098, is within 0.1 and removed; 26/255, about 0.102, is past it and kept.
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 25), 0u);
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 26), 255u);
    shader.SetFloatParameter(shader.ParameterByIndex(3), 42949672.0f);  // nothing is far enough
    // No distance scales above 1, so with a similarity this large even 255 is removed.
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 255), 0u);
    shader.SetFloatParameter(shader.ParameterByIndex(3), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(apps::KeptAlpha(shader.KeyRamp(), 1), 255u) << "a similarity that is no number counts as 0";
}

TEST_F(SoftwareGraphicsTest, FlippingKeyShaderShowsABottomRowFirstTextureUpright) {
    const std::filesystem::path description = std::filesystem::temp_directory_path() /
                                              ("quillet-flip-" + std::to_string(::getpid()) + ".pShader");
    std::ofstream(description) << "effect = color-key\nflip = vertical\n";
    std::unique_ptr<Shader> key(graphics.CreatePixelShaderFromFile(description.wstring().c_str()));
    std::filesystem::remove(description);
    ASSERT_NE(key, nullptr);
    key->SetColor(key->ParameterByIndex(2), 0xFF123456u);  // no texel is near it
    graphics.BindPixelShader(key.get());
    // The corners are plain, so only the shader's flip can put the texture's bottom row, blue, on
    // top.
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 0, 4, 4);  // corners not exchanged
    graphics.BindPixelShader(nullptr);
    const std::array<int, 3> flipped_top = Rgb(graphics, 0, 0);
    EXPECT_EQ(flipped_top, (std::array{0, 0, 255})) << "the texture's last row";
    graphics.Clear();
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 4, 4, 0);  // the plain path's exchanged corners
    EXPECT_EQ(flipped_top, Rgb(graphics, 0, 0)) << "both paths show the same row on top";
}

// Each draw has exactly one corner that is NaN or infinite. Column 1 lies inside the 0 to 4 span
// all four would cover, so every row there must still show the background.
TEST_F(SoftwareGraphicsTest, CornersThatAreNoFiniteNumberDrawNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, nan, 0, 4, 4);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 0, inf, 4);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, -inf, 4, 4);
    graphics.DrawSprite(quad.get(), 0xFFFFFFFFu, 0, 0, 4, nan);
    for (unsigned y = 0; y < 8; ++y) {
        EXPECT_EQ(Rgb(graphics, 1, y), (std::array{0x10, 0x20, 0x30})) << "row " << y;
    }
}

}  // namespace
