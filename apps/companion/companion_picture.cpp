/*
 * Draws the companion's RGBA pictures into a Picture buffer. Fill paints a rectangle clipped to
 * the picture, and Text builds glyphs from Fill squares. The three Draw functions lay out the
 * demo, test and alternating pictures from the picture's current width and height, so Resize must
 * come first.
 */
#include "apps/companion/companion_picture.h"

#include <algorithm>

#include "apps/companion/tiny_font.h"
#include "contract/block_layout.h"

namespace apps {

void Picture::Resize(unsigned new_width, unsigned new_height) {
    width = new_width;
    height = new_height;
    // Every byte starts at 0xFF, so a fresh picture is opaque white until painted.
    pixels.assign(std::size_t{width} * height * contract::kBytesPerPixel, 0xFF);
}

void Picture::Fill(int x, int y, int w, int h, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Clipping: x = -3, w = 10 on a 5-wide picture paints columns 0 to 4; a zero or negative width
    // paints nothing.
    const int left = std::max(x, 0), right = std::min(x + w, static_cast<int>(width));
    const int top = std::max(y, 0), bottom = std::min(y + h, static_cast<int>(height));
    for (int row = top; row < bottom; ++row) {
        std::uint8_t* pixel = pixels.data() + (std::size_t(row) * width + std::size_t(left)) * contract::kBytesPerPixel;
        for (int column = left; column < right; ++column, pixel += contract::kBytesPerPixel) {
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = 0xFF;
        }
    }
}

void Picture::Text(int x, int y, const std::string& text, int scale, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue) {
    for (const char character : text) {
        const auto rows = GlyphRows(character);
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                // Each glyph row keeps five bits, the leftmost column in bit 0x10; the advance of
                // six scaled columns leaves one blank column between characters.
                if (rows[static_cast<std::size_t>(row)] & (0x10 >> column)) {
                    Fill(x + column * scale, y + row * scale, scale, scale, red, green, blue);
                }
            }
        }
        x += 6 * scale;
    }
}

void DrawDemoPicture(Picture& picture, long frame, const std::string& clock) {
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    picture.Fill(0, 0, w, h, kKeyRed, kKeyGreen, kKeyBlue);
    static constexpr std::uint8_t kBars[7][3] = {{0xC0, 0xC0, 0xC0}, {0xC0, 0xC0, 0x00}, {0x00, 0xC0, 0xC0},
                                                 {0x00, 0x80, 0x00}, {0xC0, 0x00, 0xC0}, {0xC0, 0x00, 0x00},
                                                 {0x00, 0x00, 0xC0}};
    // At 640x360 the bars are 80 wide less a 2-pixel gap, starting at x = 40, 45 rows down and 120
    // tall; the 45-pixel box has 595 pixels of travel.
    const int bar_width = std::max(1, w / 8);
    const int bar_top = h / 8;
    for (int i = 0; i < 7; ++i) {
        picture.Fill(bar_width / 2 + i * bar_width, bar_top, bar_width - 2, h / 3, kBars[i][0], kBars[i][1],
                     kBars[i][2]);
    }
    const int box = std::max(8, h / 8);
    const int travel = std::max(1, w - box);
    // The box moves 4 pixels a frame and bounces: frame 200 gives 800 within the 1190-pixel round
    // trip, so x = 1190 - 800 = 390.
    const int position = static_cast<int>(frame * 4 % (2 * travel));
    const int box_x = position < travel ? position : 2 * travel - position;
    picture.Fill(box_x, h / 2, box, box, 0xFF, 0x80, 0x00);
    const int scale = std::max(1, h / 90);
    picture.Text(bar_width / 2, h / 2 + box + 2 * scale, "QUILLET FRAME " + std::to_string(frame), scale, 0xFF,
                 0xFF, 0xFF);
    picture.Text(bar_width / 2, h / 2 + box + 12 * scale, clock, scale, 0x20, 0x20, 0x20);
}

void DrawTestPattern(Picture& picture) {
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    picture.Fill(0, 0, w, h / 2, 0xFF, 0x00, 0x00);
    // h - h / 2 gives the bottom half the odd row: at h = 5 the top gets 2 rows and the bottom 3.
    picture.Fill(0, h / 2, w / 2, h - h / 2, 0x00, 0x00, 0xFF);
    picture.Fill(w / 2, h / 2, w - w / 2, h - h / 2, kKeyRed, kKeyGreen, kKeyBlue);
}

void DrawAlternatingPattern(Picture& picture, long frame) {
    const std::uint8_t red = frame % 2 == 0 ? 0xFF : 0x00;
    picture.Fill(0, 0, static_cast<int>(picture.width), static_cast<int>(picture.height), red, 0x00,
                 static_cast<std::uint8_t>(0xFF - red));
}

}  // namespace apps
