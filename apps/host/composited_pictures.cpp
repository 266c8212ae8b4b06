#include "apps/host/composited_pictures.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace apps {
namespace {

// The alpha byte (the fourth in memory) within a pixel read as one word.
constexpr std::uint32_t kAlphaBits =
    std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;

// Pixels are made in blocks of a fixed count, one 16-bit plane per channel: every product here
// fits 16 bits, so the loops compile to branch-free vector code.
constexpr std::size_t kBlock = 16;

// x / 255 rounded, exact for every x in 0 .. 255 * 255.
inline std::uint16_t Div255(std::uint16_t x) {
    const auto rounded = static_cast<std::uint16_t>(x + 128);
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(rounded + (rounded >> 8)) >> 8);
}

inline std::uint16_t Product(std::uint16_t a, std::uint16_t b) {
    return Div255(static_cast<std::uint16_t>(a * b));
}

template <bool kKeyed>
void MakePicture(const std::uint8_t* pixels, std::size_t count, const ColorKeyShader::Ramp& ramp,
                 std::uint32_t* out) {
    std::uint16_t red[kBlock]{}, green[kBlock]{}, blue[kBlock]{}, alpha[kBlock]{};
    for (std::size_t first = 0; first < count; first += kBlock) {
        const std::size_t n = std::min(kBlock, count - first);
        const std::uint8_t* in = pixels + first * 4;
        for (std::size_t i = 0; i < n; ++i) {
            red[i] = in[i * 4], green[i] = in[i * 4 + 1], blue[i] = in[i * 4 + 2],
            alpha[i] = in[i * 4 + 3];
        }
        if constexpr (kKeyed) {
            // The distances in vector code, the ramp looked up in a short scalar pass.
            std::uint16_t farthest[kBlock];
            const auto distance = [](std::uint16_t a, std::uint16_t b) {
                return static_cast<std::uint16_t>(a > b ? a - b : b - a);
            };
            for (std::size_t i = 0; i < kBlock; ++i) {
                farthest[i] = std::max(
                    distance(red[i], ramp.red),
                    std::max(distance(green[i], ramp.green), distance(blue[i], ramp.blue)));
            }
            for (std::size_t i = 0; i < kBlock; ++i)
                alpha[i] = Product(alpha[i], KeptAlpha(ramp, farthest[i]));
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            red[i] = Product(red[i], alpha[i]);
            green[i] = Product(green[i], alpha[i]);
            blue[i] = Product(blue[i], alpha[i]);
        }
        auto* bytes = reinterpret_cast<std::uint8_t*>(out + first);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i * 4] = static_cast<std::uint8_t>(red[i]);
            bytes[i * 4 + 1] = static_cast<std::uint8_t>(green[i]);
            bytes[i * 4 + 2] = static_cast<std::uint8_t>(blue[i]);
            bytes[i * 4 + 3] = static_cast<std::uint8_t>(alpha[i]);
        }
    }
}

}  // namespace

bool CopyPixelsTellingOpaque(const std::uint8_t* pixels, std::size_t count, std::uint32_t* out) {
    // One pass at the speed of a copy: the words' alpha bits gathered on the way.
    std::uint32_t all = kAlphaBits;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, pixels + i * 4, 4);
        out[i] = word;
        all &= word;
    }
    return all == kAlphaBits;
}

void MakePremultipliedPicture(const std::uint8_t* pixels, std::size_t count, std::uint32_t* out) {
    MakePicture<false>(pixels, count, ColorKeyShader::Ramp{}, out);
}

void MakeKeyedPicture(const std::uint8_t* pixels, std::size_t count,
                      const ColorKeyShader::Ramp& ramp, std::uint32_t* out) {
    MakePicture<true>(pixels, count, ramp, out);
}

}  // namespace apps
