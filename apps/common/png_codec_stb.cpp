// PNG files through the header-only stb codecs, for systems without libpng. Paths are in the
// system's narrow encoding, as the standard library's file names are there.
#include "apps/common/png_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <limits>
#include <memory>

#include "apps/common/file_replacement.h"

namespace apps {

bool WritePng(const std::string& path, const RgbaImage& image, std::string& error) {
    constexpr unsigned kLargest = std::numeric_limits<int>::max() / 4;
    if (image.width == 0 || image.height == 0 || image.width > kLargest || image.height > kLargest ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        error = "image has no pixels or the wrong number of them";
        return false;
    }
    const int width = static_cast<int>(image.width);
    // Encoded whole first, so that the file appears at its name only complete.
    std::string encoded;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &encoded, width, static_cast<int>(image.height), 4, image.pixels.data(),
                                width * 4)) {
        error = "cannot write " + path;
        return false;
    }
    FileReplacement how;
    how.durable = false;  // a snapshot is not worth a pause of the render loop
    // A picture of someone's screen is theirs alone, whatever the umask.
    how.mode = 0600;
    how.exact_mode = true;
    return ReplaceWholeFile(path, encoded, how, error);
}

bool ReadPng(const std::string& path, RgbaImage& image, std::string& error) {
    int width = 0, height = 0, channels = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load(path.c_str(), &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) {
        error = "cannot read " + path + ": " + stbi_failure_reason();
        return false;
    }
    image.width = static_cast<unsigned>(width);
    image.height = static_cast<unsigned>(height);
    image.pixels.assign(pixels.get(), pixels.get() + std::size_t{image.width} * image.height * 4);
    return true;
}

}  // namespace apps
