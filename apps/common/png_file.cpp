/*
 * Reverses the row order of packed 8-bit RGBA pixels by copying each row of width times four bytes
 * into the mirrored slot of a new buffer.
 */
#include "apps/common/png_file.h"

#include <algorithm>

namespace apps {

std::vector<std::uint8_t> ReversedRows(const std::uint8_t* pixels, unsigned width, unsigned height) {
    const std::size_t row_bytes = std::size_t{width} * 4;
    std::vector<std::uint8_t> reversed(row_bytes * height);
    for (unsigned row = 0; row < height; ++row) {
        // Source row 0 lands at row height-1: with height 3, rows 0, 1 and 2 go to 2, 1 and 0.
        std::copy_n(pixels + std::size_t{row} * row_bytes, row_bytes,
                    reversed.data() + std::size_t{height - 1 - row} * row_bytes);
    }
    return reversed;
}

}  // namespace apps
