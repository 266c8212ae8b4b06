#pragma once
// The pictures the demo companion sends: RGBA, first row on top.

#include <cstdint>
#include <string>
#include <vector>

namespace apps {

// The flat background, which a colour key on this colour removes.
inline constexpr std::uint8_t kKeyRed = 0x00, kKeyGreen = 0xFF, kKeyBlue = 0x00;

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> pixels;

    void Resize(unsigned new_width, unsigned new_height);
    void Fill(int x, int y, int w, int h, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    // Capitals, digits, ':' and '-' in the built-in font, `scale` canvas pixels per font pixel.
    void Text(int x, int y, const std::string& text, int scale, std::uint8_t red, std::uint8_t green,
              std::uint8_t blue);
};

// A moving picture on the key-coloured background: colour bars, a box sliding across, the
// frame number and the time of day.
void DrawDemoPicture(Picture& picture, long frame, const std::string& clock);

// A fixed pattern for tests: the top half red, the bottom-left quarter blue, the bottom-right
// quarter the key colour.
void DrawTestPattern(Picture& picture);

// Solid red for even frames, solid blue for odd ones: a picture holding both colours was torn.
void DrawAlternatingPattern(Picture& picture, long frame);

}  // namespace apps
