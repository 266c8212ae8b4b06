/*
 * Checks that DrawAlternatingPattern paints every pixel of a Picture in one colour chosen by the
 * frame number. Even frames are pure red and odd frames pure blue, both with green 0 and alpha
 * 0xFF.
 */
#include "apps/companion/companion_picture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "tests/support/case_label.h"

namespace {

struct AlternatingCase : testing_support::LabelledCase {
    long frame;
    std::uint8_t red, blue;
};

class AlternatingPatternTest : public ::testing::TestWithParam<AlternatingCase> {};

TEST_P(AlternatingPatternTest, FillsTheWholePictureWithOneColour) {
    const AlternatingCase& c = GetParam();
    apps::Picture picture;
    picture.Resize(7, 5);
    // Something else drawn before, so a pixel the pattern leaves alone shows.
    apps::DrawTestPattern(picture);
    apps::DrawAlternatingPattern(picture, c.frame);
    // Pixels are four bytes each, in the order red, green, blue, alpha, which is what the loop
    // steps over.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        ASSERT_EQ(picture.pixels[i], c.red) << "pixel " << i / 4;
        ASSERT_EQ(picture.pixels[i + 1], 0) << "pixel " << i / 4;
        ASSERT_EQ(picture.pixels[i + 2], c.blue) << "pixel " << i / 4;
        ASSERT_EQ(picture.pixels[i + 3], 0xFF) << "pixel " << i / 4;
    }
}

// Only the frame's parity shows in these cases: 12345 is odd, so it is blue like frame 1.
INSTANTIATE_TEST_SUITE_P(Frames, AlternatingPatternTest,
                         ::testing::Values(AlternatingCase{"FirstIsRed", 0, 0xFF, 0x00},
                                           AlternatingCase{"SecondIsBlue", 1, 0x00, 0xFF},
                                           AlternatingCase{"ThirdIsRedAgain", 2, 0xFF, 0x00},
                                           AlternatingCase{"LaterOddIsBlue", 12345, 0x00, 0xFF}),
                         testing_support::CaseLabel());

}  // namespace
