#pragma once
// PNG files of 8-bit RGBA pixels, first row on top.

#include <cstdint>
#include <string>
#include <vector>

namespace apps {

struct RgbaImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4

    const std::uint8_t* At(unsigned x, unsigned y) const {
        return pixels.data() + (std::size_t{y} * width + x) * 4;
    }
};

// The same RGBA pixels with their rows in the opposite order: a frame block holds its picture
// bottom row first, a PNG top row first.
std::vector<std::uint8_t> ReversedRows(const std::uint8_t* pixels, unsigned width, unsigned height);

// Replaces the file whole (see ReplaceWholeFile): a link at the name is replaced, never followed.
// False with `error` filled when the file cannot be written.
bool WritePng(const std::string& path, const RgbaImage& image, std::string& error);
// False with `error` filled when the file cannot be read as a PNG.
bool ReadPng(const std::string& path, RgbaImage& image, std::string& error);

}  // namespace apps
