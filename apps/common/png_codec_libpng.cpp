// PNG files through libpng.
#include "apps/common/png_file.h"

#include <png.h>

#include "apps/common/file_replacement.h"

namespace apps {

bool WritePng(const std::string& path, const RgbaImage& image, std::string& error) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        error = "image has no pixels or the wrong number of them";
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // Encoded whole first, so that the file appears at its name only complete.
    png_alloc_size_t size = 0;
    std::string encoded;
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        encoded.resize(size);
        if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, image.pixels.data(), 0, nullptr)) size = 0;
    }
    if (size == 0) {
        error = "cannot write " + path + ": " + png.message;
        return false;
    }
    encoded.resize(size);
    FileReplacement how;
    how.durable = false;  // a snapshot is not worth a pause of the render loop
    // A picture of someone's screen is theirs alone, whatever the umask.
    how.mode = 0600;
    how.exact_mode = true;
    return ReplaceWholeFile(path, encoded, how, error);
}

bool ReadPng(const std::string& path, RgbaImage& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = "cannot read " + path + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        error = "cannot decode " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

}  // namespace apps
