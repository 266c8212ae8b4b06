#include "apps/host/composited_pictures.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace apps {
namespace {

// The alpha byte (the fourth in memory) within a pixel read as one word.
constexpr std::uint32_t kAlphaBits =
    std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;

// Where each byte of a pixel (R, G, B, A in memory) lies in the pixel read as one word.
constexpr bool kLittle = std::endian::native == std::endian::little;
constexpr unsigned kRedShift = kLittle ? 0 : 24;
constexpr unsigned kGreenShift = kLittle ? 8 : 16;
constexpr unsigned kBlueShift = kLittle ? 16 : 8;
constexpr unsigned kAlphaShift = kLittle ? 24 : 0;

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

// The distances from which the key keeps every texel whole, and up to which it removes every
// one: a block of texels all on one side needs no look-up in the ramp.
struct RampEnds {
    int kept_from = 256;
    int removed_to = -1;
};

RampEnds EndsOf(const ColorKeyShader::Ramp& ramp) {
    RampEnds ends;
    while (ends.kept_from > 0 && ramp.kept[static_cast<std::size_t>(ends.kept_from - 1)] == 255) {
        --ends.kept_from;
    }
    while (ends.removed_to < 255 && ramp.kept[static_cast<std::size_t>(ends.removed_to + 1)] == 0) {
        ++ends.removed_to;
    }
    return ends;
}

// One block of kBlock pixels; every loop has a fixed count, so each compiles to vector code.
template <bool kKeyed>
void MakeBlock(const std::uint8_t* in, const ColorKeyShader::Ramp& ramp, const RampEnds& ends,
               std::uint8_t* out) {
    // Whole words in and out: byte-wise loads and stores of the channels left the loops scalar.
    std::uint32_t words[kBlock];
    std::memcpy(words, in, sizeof words);
    std::uint16_t red[kBlock], green[kBlock], blue[kBlock], alpha[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
        red[i] = static_cast<std::uint16_t>(words[i] >> kRedShift & 0xFF);
        green[i] = static_cast<std::uint16_t>(words[i] >> kGreenShift & 0xFF);
        blue[i] = static_cast<std::uint16_t>(words[i] >> kBlueShift & 0xFF);
        alpha[i] = static_cast<std::uint16_t>(words[i] >> kAlphaShift & 0xFF);
    }
    if constexpr (kKeyed) {
        std::uint16_t farthest[kBlock];
        const auto distance = [](std::uint16_t a, std::uint16_t b) {
            return static_cast<std::uint16_t>(a > b ? a - b : b - a);
        };
        for (std::size_t i = 0; i < kBlock; ++i) {
            farthest[i] =
                std::max(distance(red[i], ramp.red),
                         std::max(distance(green[i], ramp.green), distance(blue[i], ramp.blue)));
        }
        std::uint16_t nearest = 255, farthest_of_all = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            nearest = std::min(nearest, farthest[i]);
            farthest_of_all = std::max(farthest_of_all, farthest[i]);
        }
        if (farthest_of_all <= ends.removed_to) {
            for (std::size_t i = 0; i < kBlock; ++i) alpha[i] = 0;
        } else if (nearest < ends.kept_from) {
            // A block across the key's edge: the ramp looked up texel by texel.
            for (std::size_t i = 0; i < kBlock; ++i) farthest[i] = KeptAlpha(ramp, farthest[i]);
            for (std::size_t i = 0; i < kBlock; ++i) alpha[i] = Product(alpha[i], farthest[i]);
        }
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
        words[i] = std::uint32_t{Product(red[i], alpha[i])} << kRedShift |
                   std::uint32_t{Product(green[i], alpha[i])} << kGreenShift |
                   std::uint32_t{Product(blue[i], alpha[i])} << kBlueShift |
                   std::uint32_t{alpha[i]} << kAlphaShift;
    }
    std::memcpy(out, words, sizeof words);
}

template <bool kKeyed>
void MakePicture(const std::uint8_t* pixels, std::size_t count, const ColorKeyShader::Ramp& ramp,
                 std::uint32_t* out) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    const RampEnds ends = kKeyed ? EndsOf(ramp) : RampEnds{};
    std::size_t first = 0;
    for (; first + kBlock <= count; first += kBlock) {
        MakeBlock<kKeyed>(pixels + first * 4, ramp, ends, bytes + first * 4);
    }
    if (first == count) return;
    // The last, short block through a full one.
    std::uint8_t in[kBlock * 4]{}, made[kBlock * 4];
    const std::size_t rest = (count - first) * 4;
    std::memcpy(in, pixels + first * 4, rest);
    MakeBlock<kKeyed>(in, ramp, ends, made);
    std::memcpy(bytes + first * 4, made, rest);
}

}  // namespace

bool CopyPixelsTellingOpaque(const std::uint8_t* pixels, std::size_t count, std::uint32_t* out) {
    // One pass at nearly the speed of memcpy: four words at a time, their alpha bits gathered on
    // the way (a plain loop of words is left scalar at -O2, at three times the cost of a copy).
    using Words = std::uint32_t __attribute__((vector_size(16)));
    Words gathered = {kAlphaBits, kAlphaBits, kAlphaBits, kAlphaBits};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Words words;
        std::memcpy(&words, pixels + i * 4, sizeof words);
        std::memcpy(out + i, &words, sizeof words);
        gathered &= words;
    }
    std::uint32_t all = gathered[0] & gathered[1] & gathered[2] & gathered[3];
    for (; i < count; ++i) {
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
