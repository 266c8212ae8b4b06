#pragma once
// The frame header's grammar: fields cut at '|', numbers read as leading decimal integers.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "frames/block_format.h"

namespace frames {

struct HeaderFields {
    std::array<std::string_view, kMaxFields> fields{};
    int count = 0;          // fields held, at most kMaxFields
    bool too_many = false;  // the text had more fields than a header may
};

// Runs of separators, and separators at either end, make no empty field.
HeaderFields SplitHeaderFields(std::string_view text);

// Leading blanks, an optional sign, then digits up to the first non-digit; a field that does not
// start that way reads as 0. Empty when the number lies outside the signed 32-bit range.
std::optional<std::int32_t> ReadHeaderNumber(std::string_view field);

}  // namespace frames
