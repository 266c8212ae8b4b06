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

enum class HeaderStatus {
    kComplete,            // six fields or more: sequence, width and height can be read
    kShort,               // measures below 6: fewer than five characters, or not decodable text
    kTooFewFields,        // not short, but fewer than six fields
    kNoTerminator,        // no NUL in the header's 1024 bytes
    kTooManyFields,       // more than sixteen fields
    kSequenceOutOfRange,  // field 0 outside the signed 32-bit range
};

// What a header says, read the one way every reader of the block reads it.
struct FrameHeader {
    HeaderStatus status = HeaderStatus::kShort;
    std::string_view text;  // up to the NUL, inside the caller's buffer
    HeaderFields fields;
    std::int32_t sequence = 0;
    std::optional<std::int32_t> width;   // empty when outside the 32-bit range
    std::optional<std::int32_t> height;  // likewise
};

// Reads a header buffer of kHeaderSize bytes; never looks past it.
FrameHeader ParseFrameHeader(const char* header);
const char* DescribeHeaderStatus(HeaderStatus status);

// Leading blanks, an optional sign, then digits up to the first non-digit; a field that does not
// start that way reads as 0. Empty when the number lies outside the signed 32-bit range.
std::optional<std::int32_t> ReadHeaderNumber(std::string_view field);

}  // namespace frames
