// Pictures drawn through the host's graphics, by each painter the build has: the placement,
// sampling and blending a source's frame gets, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/host/software_graphics.h"

namespace {

using apps::SoftwareGraphics;
using apps::SpriteDrawing;
using Rgb = std::array<int, 3>;

// Renders a 4 x 2 RGBA texture onto an 8 x 4 canvas through SoftwareGraphics and checks every
// pixel against a picture written in palette letters, once for each painter: pixman, skipped when
// the build lacks it, and the portable loops. Picture turns the canvas into rows of letters, so a
// mismatch prints as text. Each PictureCase gives the corners, tint, optional colour key and
// expected rows. A second test changes one bound key between draws. PaintersAgreeTest draws random
// noise with both painters and bounds their largest byte difference.
constexpr unsigned kCanvasWidth = 8;
constexpr unsigned kCanvasHeight = 4;
// Opaque background whose canvas bytes read 16, 32, 48, the palette's '.', wherever nothing is
// drawn.
constexpr std::uint32_t kBackground = 0xFF102030u;

// 4 x 2 texels: red, green, blue, white / yellow, cyan, magenta, white at alpha 128.
// clang-format off
const std::vector<std::uint8_t> kTexture = {
    255, 0, 0, 255,    0, 255, 0, 255,    0, 0, 255, 255,    255, 255, 255, 255,
    255, 255, 0, 255,  0, 255, 255, 255,  255, 0, 255, 255,  255, 255, 255, 128};
// clang-format on

// What a canvas pixel shows, by letter. Blends worked out from straight alpha over the opaque
// background: out = tint * texel * a + background * (1 - a), each product rounded to 1/255.
const std::map<char, Rgb> kPalette = {
    {'.', {16, 32, 48}},
    {'r', {255, 0, 0}},
    {'g', {0, 255, 0}},
    {'b', {0, 0, 255}},
    {'w', {255, 255, 255}},
    {'y', {255, 255, 0}},
    {'c', {0, 255, 255}},
    {'m', {255, 0, 255}},
    {'h', {136, 144, 152}},  // white at alpha 128
    // Tinted by 0x808080.
    {'R', {128, 0, 0}},
    {'G', {0, 128, 0}},
    {'B', {0, 0, 128}},
    {'W', {128, 128, 128}},
    {'Y', {128, 128, 0}},
    {'C', {0, 128, 128}},
    {'M', {128, 0, 128}},
    {'H', {72, 80, 88}},
    // At the sprite's alpha 0xCC (an opacity of 80), through the key.
    {'1', {207, 6, 10}},
    {'2', {3, 6, 214}},
    {'3', {207, 210, 214}},
    {'4', {207, 210, 10}},
    {'5', {3, 210, 214}},
    {'6', {207, 6, 214}},
    {'7', {112, 121, 131}},
};

// Which key a case binds: none, one that removes green, or one whose key colour matches no texel,
// so that only its vertical flip shows.
enum class Key { kNone, kGreen, kFlipOnly };

// One picture: the tint passed as DrawSprite's colour, the corners x1,y1 and x2,y2 in canvas
// pixels, the key, and the expected canvas as kCanvasHeight rows of kCanvasWidth letters. Corner
// order sets orientation: exchanging a pair of corners mirrors the texture on that axis.
struct PictureCase {
    const char* name;
    std::uint32_t color;
    float x1, y1, x2, y2;
    Key key;
    std::array<const char*, kCanvasHeight> rows;
};

// clang-format off
const PictureCase kPictureCases[] = {
    {"Plain", 0xFFFFFFFFu, 0, 0, 4, 2, Key::kNone,
     {"rgbw....", "ycmh....", "........", "........"}},
    {"VerticalCornersExchanged", 0xFFFFFFFFu, 0, 2, 4, 0, Key::kNone,
     {"ycmh....", "rgbw....", "........", "........"}},
    {"HorizontalCornersExchanged", 0xFFFFFFFFu, 4, 0, 0, 2, Key::kNone,
     {"wbgr....", "hmcy....", "........", "........"}},
    {"FlippedByTheShader", 0xFFFFFFFFu, 0, 0, 4, 2, Key::kFlipOnly,
     {"ycmh....", "rgbw....", "........", "........"}},
    {"KeyedAtAnOpacity", 0xCCFFFFFFu, 2, 1, 6, 3, Key::kGreen,
     {"........", "..1.23..", "..4567..", "........"}},
    {"ScaledUpTwice", 0xFFFFFFFFu, 0, 0, 8, 4, Key::kNone,
     {"rrggbbww", "rrggbbww", "yyccmmhh", "yyccmmhh"}},
    // By 1.5: centres on texel edges take the texel after the edge.
    {"ScaledUpAtAnOffset", 0xFFFFFFFFu, 1, 1, 7, 4, Key::kNone,
     {"........", ".rggbww.", ".yccmhh.", ".yccmhh."}},
    // Every pixel centre falls on a texel edge and takes the texel after it.
    {"ScaledDownByHalf", 0xFFFFFFFFu, 0, 0, 2, 1, Key::kNone,
     {"ch......", "........", "........", "........"}},
    {"Tinted", 0xFF808080u, 4, 2, 8, 4, Key::kNone,
     {"........", "........", "....RGBW", "....YCMH"}},
    {"PartlyOffTheTopLeft", 0xFFFFFFFFu, -2, -1, 6, 3, Key::kNone,
     {"ggbbww..", "ccmmhh..", "ccmmhh..", "........"}},
    {"PartlyOffTheBottomRight", 0xFFFFFFFFu, 6, 3, 10, 5, Key::kNone,
     {"........", "........", "........", "......rg"}},
    {"ZeroWidthCell", 0xFFFFFFFFu, 2, 1, 2, 3, Key::kNone,
     {"........", "........", "........", "........"}},
    {"CellBetweenPixelCentres", 0xFFFFFFFFu, 0.6f, 0.6f, 1.4f, 1.4f, Key::kNone,
     {"........", "........", "........", "........"}},
    // 40,000 texels a pixel across, beyond pixman's fixed point: still drawn.
    {"SliverOverAPixelCentre", 0xFFFFFFFFu, 0.49995f, 0, 0.50005f, 2, Key::kNone,
     {"b.......", "m.......", "........", "........"}},
};
// clang-format on

std::string DrawingName(SpriteDrawing drawing) {
    // Prefix of each generated test name, as in Pixman_Plain.
    return drawing == SpriteDrawing::kPixman ? "Pixman" : "Portable";
}

// Gives null for Key::kNone, so BindPixelShader(nullptr) draws unkeyed; the caller owns the
// result, and the test keeps it alive past the draw and the unbinding.
std::unique_ptr<apps::ColorKeyShader> MakeKey(Key key) {
    if (key == Key::kNone) return nullptr;
    auto shader = std::make_unique<apps::ColorKeyShader>();
    if (key == Key::kGreen) {
        // In KeyedAtAnOpacity the green texel turns to '.', and the rest blend at alpha 0xCC: red
        // gives 255 * 204/255 + 16 * 51/255, about 204 + 3 = 207, palette '1'.
        shader->SetColor(shader->ParameterByIndex(2), 0xFF00FF00u);
        shader->SetFloatParameter(shader->ParameterByIndex(3), 0.1f);
    } else {
        // With nothing keyed out, FlippedByTheShader must match VerticalCornersExchanged: the flip
        // alone moves the bottom texel row to the top.
        shader->SetColor(shader->ParameterByIndex(2), 0xFF123456u);  // no texel is near it
        shader->SetFlipsVertically(true);
    }
    return shader;
}

// Names each pixel by the palette entry with exactly its RGB, adding a newline after each row, so
// the result compares directly with a case's joined rows. An off-by-one rounding shows as '?'.
// Alpha is left out here and checked separately.
std::string Picture(const SoftwareGraphics& graphics) {
    std::string text;
    for (unsigned y = 0; y < graphics.Canvas().height; ++y) {
        for (unsigned x = 0; x < graphics.Canvas().width; ++x) {
            const std::uint8_t* pixel = graphics.Canvas().At(x, y);
            const Rgb rgb{pixel[0], pixel[1], pixel[2]};
            const auto named = std::find_if(kPalette.begin(), kPalette.end(),
                                            [&](const auto& entry) { return entry.second == rgb; });
            text += named == kPalette.end() ? '?' : named->first;
        }
        text += '\n';
    }
    return text;
}

// Each parameter pairs a painter with a picture case.
class PictureTest : public ::testing::TestWithParam<std::tuple<SpriteDrawing, PictureCase>> {};

TEST_P(PictureTest, DrawsTheExpectedPixels) {
    const auto& [drawing, picture] = GetParam();
    SoftwareGraphics graphics(kCanvasWidth, kCanvasHeight, kBackground, drawing);
    // The pixman case is judged only when pixman really paints, so the test is skipped otherwise.
    if (drawing == SpriteDrawing::kPixman && !graphics.DrawsThroughPixman())
        GTEST_SKIP() << "this build has no pixman";
    // kTexture's first four texels form the top row, as the Plain case shows.
    const std::unique_ptr<Texture> texture(
        graphics.MakeTexture(4, 2, kColorFormatRGBA, kTexture.data(), false, false));
    const std::unique_ptr<apps::ColorKeyShader> key = MakeKey(picture.key);
    graphics.BindPixelShader(key.get());
    // Sampling takes the texel under each pixel centre. In ScaledDownByHalf, pixel (0,0) has its
    // centre at 0.5,0.5, which maps to texel coordinate 1.0,1.0, an edge, and so gives texel
    // (1,1), cyan. In SliverOverAPixelCentre, centre 0.5 lies at (0.5 - 0.49995) / 0.0001 = 0.5 of
    // the width, texel 2: blue, then magenta.
    graphics.DrawSprite(texture.get(), picture.color, picture.x1, picture.y1, picture.x2,
                        picture.y2);
    // Leaves graphics unbound from key, which is destroyed first at the end of the test.
    graphics.BindPixelShader(nullptr);
    std::string expected;
    for (const char* row : picture.rows) expected += std::string(row) + '\n';
    EXPECT_EQ(Picture(graphics), expected) << "('?' is a colour the palette does not name)";
    // Blending at any alpha, or from the edges of partial sprites, must leave every canvas alpha
    // at 255.
    for (unsigned y = 0; y < kCanvasHeight; ++y) {
        for (unsigned x = 0; x < kCanvasWidth; ++x) {
            ASSERT_EQ(graphics.Canvas().At(x, y)[3], 255)
                << "the canvas stays opaque at " << x << ", " << y;
        }
    }
}

// 2 painters times 14 cases give 28 tests, named like Portable_SliverOverAPixelCentre.
INSTANTIATE_TEST_SUITE_P(Sprites, PictureTest,
                         ::testing::Combine(::testing::Values(SpriteDrawing::kPixman,
                                                              SpriteDrawing::kPortable),
                                            ::testing::ValuesIn(kPictureCases)),
                         [](const ::testing::TestParamInfo<PictureTest::ParamType>& case_info) {
                             return DrawingName(std::get<0>(case_info.param)) + "_" +
                                    std::get<1>(case_info.param).name;
                         });

// One bound key object is changed between draws; each draw must follow the key's settings at that
// moment.
TEST(KeyedPictureTest, FollowsAKeyChangedBetweenDraws) {
    for (const SpriteDrawing drawing : {SpriteDrawing::kPixman, SpriteDrawing::kPortable}) {
        SCOPED_TRACE(DrawingName(drawing));
        SoftwareGraphics graphics(kCanvasWidth, kCanvasHeight, kBackground, drawing);
        const std::unique_ptr<Texture> texture(
            graphics.MakeTexture(4, 2, kColorFormatRGBA, kTexture.data(), false, false));
        apps::ColorKeyShader key;
        // Only the colour is set, so the default similarity and blend decide; the expected "r.bw"
        // shows they remove the exact green texel.
        key.SetColor(key.ParameterByIndex(2), 0xFF00FF00u);
        graphics.BindPixelShader(&key);
        graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, 0, 4, 2);
        EXPECT_EQ(Picture(graphics).substr(0, 4), "r.bw");
        key.SetColor(key.ParameterByIndex(2), 0xFFFF0000u);
        // Clear restores the background, so pixels from the earlier draw cannot pass for this one.
        graphics.Clear();
        graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, 0, 4, 2);
        EXPECT_EQ(Picture(graphics).substr(0, 4), ".gbw") << "the key colour changed to red";
        // Distances scale to at most 1, so with similarity 1 no texel is far enough to be kept.
        key.SetFloatParameter(key.ParameterByIndex(3), 1.0f);
        graphics.Clear();
        graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, 0, 4, 2);
        EXPECT_EQ(Picture(graphics).substr(0, 4), "....") << "a similarity of 1 removes everything";
        graphics.BindPixelShader(nullptr);
        graphics.Clear();
        graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, 0, 4, 2);
        EXPECT_EQ(Picture(graphics).substr(0, 4), "rgbw") << "unkeyed again";
    }
}

// A deterministic picture of every colour and alpha, so the two painters meet every rounding.
std::vector<std::uint8_t> Noise(unsigned width, unsigned height, unsigned seed) {
    // Fills width * height RGBA bytes, each from the top byte of a 32-bit linear congruential
    // state, so a given seed always gives the same bytes; unsigned wraparound keeps the state
    // modulo 2^32.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    std::uint32_t state = seed;
    for (auto& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    // Every third pixel opaque, some near the key colour.
    for (std::size_t i = 0; i < pixels.size() / 4; i += 3) pixels[i * 4 + 3] = 255;
    // A green byte of 250 matches the 0xFA green of the agreement test's key colour.
    for (std::size_t i = 1; i < pixels.size() / 4; i += 7) pixels[i * 4 + 1] = 250;
    return pixels;
}

// One sprite drawn over the noise: tint, corners, whether the key is bound, and whether the key
// flips vertically.
struct AgreementCase {
    const char* name;
    std::uint32_t color;
    float x1, y1, x2, y2;
    bool keyed;
    bool flip;
};

class PaintersAgreeTest : public ::testing::TestWithParam<AgreementCase> {};

// The Windows build paints with the portable loops alone: pixman's pictures and theirs differ only
// in the rounding of the blend (pixman multiplies premultiplied colours), at most 2 of 255.
TEST_P(PaintersAgreeTest, WithinTwoOf255) {
    const AgreementCase& sprite = GetParam();
    // Both canvases are 48 x 40, so the 24 x 20 first layer is drawn at 2 pixels a texel.
    SoftwareGraphics pixman(48, 40, kBackground, SpriteDrawing::kPixman);
    if (!pixman.DrawsThroughPixman()) GTEST_SKIP() << "this build has no pixman";
    SoftwareGraphics portable(48, 40, kBackground, SpriteDrawing::kPortable);
    const std::vector<std::uint8_t> under = Noise(24, 20, 7);
    const std::vector<std::uint8_t> over = Noise(16, 12, 11);
    apps::ColorKeyShader key;
    key.SetColor(key.ParameterByIndex(2), 0xFF40FA20u);
    key.SetFloatParameter(key.ParameterByIndex(3), 0.15f);
    key.SetFloatParameter(key.ParameterByIndex(4), 0.3f);
    key.SetFlipsVertically(sprite.flip);
    for (SoftwareGraphics* graphics : {&pixman, &portable}) {
        const std::unique_ptr<Texture> first(
            graphics->MakeTexture(24, 20, kColorFormatRGBA, under.data(), false, false));
        const std::unique_ptr<Texture> second(
            graphics->MakeTexture(16, 12, kColorFormatRGBA, over.data(), false, false));
        // Drawn before any shader is bound and with the y corners exchanged, this layer covers the
        // whole canvas mirrored vertically and is never keyed.
        graphics->DrawSprite(first.get(), 0xFFFFFFFFu, 0, 40, 48, 0);
        // The key is bound for the second sprite only, and unbound after it so that the next
        // canvas starts unkeyed.
        graphics->BindPixelShader(sprite.keyed ? &key : nullptr);
        graphics->DrawSprite(second.get(), sprite.color, sprite.x1, sprite.y1, sprite.x2,
                             sprite.y2);
        graphics->BindPixelShader(nullptr);
    }
    int largest = 0;
    // Compares every byte, alpha included. The bytes promote to int before subtraction, so the
    // difference can be negative and abs applies.
    for (std::size_t i = 0; i < pixman.Canvas().pixels.size(); ++i) {
        largest =
            std::max(largest, std::abs(pixman.Canvas().pixels[i] - portable.Canvas().pixels[i]));
    }
    EXPECT_LE(largest, 2);
}

// Scales of 2, 1.5, 1 and 0.5 texels a pixel, which floats and pixman's fixed point both hold
// exactly.
const AgreementCase kAgreementCases[] = {
    {"Opaque", 0xFFFFFFFFu, 4, 4, 20, 16, false, false},
    {"ScaledUpMirrored", 0xFFFFFFFFu, 40, 2.5f, 8, 26.5f, false, false},
    {"ScaledDownUnevenlyAtAnAlpha", 0x99FFFFFFu, 1.25f, 3.75f, 9.25f, 11.75f, false, false},
    {"Tinted", 0xE0C06030u, -8, -6, 24, 18, false, false},
    {"KeyedSoftly", 0xCCFFFFFFu, 8, 8, 40, 32, true, false},
    {"KeyedFlippedAndTinted", 0xB080FF40u, 40, 36, 8, 12, true, true},
};

// Gives names like KeyedSoftly; this suite runs only the pixman pair, comparing it with the
// portable loops.
INSTANTIATE_TEST_SUITE_P(Sprites, PaintersAgreeTest, ::testing::ValuesIn(kAgreementCases),
                         [](const ::testing::TestParamInfo<AgreementCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
