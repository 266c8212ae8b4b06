#pragma once
// The frame header's grammar both ways: read as every reader reads it (fields cut at '|', numbers
// read as leading decimal integers), and written as every writer writes it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/block_layout.h"

namespace contract {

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

// Two headers of kHeaderSize bytes hold the same text: the same bytes up to and including the
// first NUL. False when either has no NUL, so a header being rewritten is never taken as the same.
bool SameHeaderText(const char* a, const char* b);

// Leading blanks, an optional sign, then digits up to the first non-digit; a field that does not
// start that way reads as 0. Empty when the number lies outside the signed 32-bit range.
std::optional<std::int32_t> ReadHeaderNumber(std::string_view field);

// The writer's side. Texts of the fields readers skip (1, 4, 5, then up to ten more): a writer
// starts with these.
inline constexpr std::string_view kDefaultTextFields[] = {"quillet", "rgba", "frame"};
constexpr std::size_t kFewestTextFields = 3;
constexpr std::size_t kMostTextFields = kMaxFields - 3;  // besides sequence, width and height
// A marking writer's texts: its mark and two stamps take three fields more.
constexpr std::size_t kMostCallerTextFields = kMaxFields - 6;
// Non-empty, without '|' or NUL.
bool TextFieldValid(std::string_view field);
// A count within kFewestTextFields..kMostTextFields, each field valid.
bool TextFieldsValid(std::span<const std::string> fields);
// "sequence|text0|width|height|text1|...": the header a writer puts before the NUL. The caller
// checks that it is shorter than kHeaderSize.
std::string FormatFrameHeader(std::int32_t sequence, std::uint32_t width, std::uint32_t height,
                              std::span<const std::string> text_fields);

}  // namespace contract
