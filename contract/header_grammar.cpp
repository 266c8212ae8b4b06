/*
 * Reads a header of kHeaderSize bytes the way readers read it. It bounds the text at the first
 * NUL, rejects text that measures short, and cuts the fields at '|'. It then requires the sequence
 * to be a 32-bit number and reads width and height where possible. The writer's side checks the
 * caller's text fields and joins them around sequence, width and height. Every string_view it
 * returns points into the caller's buffer.
 */
#include "contract/header_grammar.h"

#include <cstring>

#include "platform/header_text.h"

namespace contract {

HeaderFields SplitHeaderFields(std::string_view text) {
    HeaderFields result;
    std::size_t position = 0;
    // Example: "|a||b|" yields two fields, "a" and "b".
    while (position < text.size()) {
        if (text[position] == kFieldSeparator) {
            ++position;
            continue;
        }
        std::size_t end = text.find(kFieldSeparator, position);
        if (end == std::string_view::npos) end = text.size();
        // The limit is checked only when another field begins, so sixteen fields followed by
        // trailing separators still fit.
        if (result.count == kMaxFields) {
            result.too_many = true;
            break;
        }
        result.fields[static_cast<std::size_t>(result.count++)] = text.substr(position, end - position);
        position = end;
    }
    return result;
}

std::optional<std::int32_t> ReadHeaderNumber(std::string_view field) {
    std::size_t i = 0;
    auto is_blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < field.size() && is_blank(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    std::int64_t magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (field[i] - '0');
        // Stops once the digits pass 2^31. That keeps the int64 from ever wrapping, while still
        // letting "-2147483648" through.
        if (magnitude > 2147483648LL) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Positive 2147483648 passes the loop but is refused here. A field with no digits, such as
    // "abc", reads as 0.
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

FrameHeader ParseFrameHeader(const char* header) {
    FrameHeader parsed;
    // The search is bounded to the header, so a buffer with no NUL is never read past its end.
    const void* terminator = std::memchr(header, '\0', kHeaderSize);
    if (!terminator) {
        parsed.status = HeaderStatus::kNoTerminator;
        return parsed;
    }
    parsed.text = std::string_view(header, static_cast<std::size_t>(static_cast<const char*>(terminator) - header));
    // Checked before splitting: text that measures under kMinFields is short, whatever its fields.
    if (platform::MeasureHeaderText(header) < kMinFields) {
        parsed.status = HeaderStatus::kShort;
        return parsed;
    }
    parsed.fields = SplitHeaderFields(parsed.text);
    if (parsed.fields.too_many) {
        parsed.status = HeaderStatus::kTooManyFields;
        return parsed;
    }
    if (parsed.fields.count < kMinFields) {
        parsed.status = HeaderStatus::kTooFewFields;
        return parsed;
    }
    // Only the sequence must be in range. Width and height may stay empty, and AdoptFrame reports
    // such a header as a new frame with no size.
    const auto sequence = ReadHeaderNumber(parsed.fields.fields[kSequenceField]);
    if (!sequence) {
        parsed.status = HeaderStatus::kSequenceOutOfRange;
        return parsed;
    }
    parsed.status = HeaderStatus::kComplete;
    parsed.sequence = *sequence;
    parsed.width = ReadHeaderNumber(parsed.fields.fields[kWidthField]);
    parsed.height = ReadHeaderNumber(parsed.fields.fields[kHeightField]);
    return parsed;
}

bool SameHeaderText(const char* a, const char* b) {
    const void* end_a = std::memchr(a, '\0', kHeaderSize);
    if (!end_a) return false;
    const auto length = static_cast<std::size_t>(static_cast<const char*>(end_a) - a);
    // Compares length + 1 bytes so that the NUL is included. Because length is below kHeaderSize,
    // b is never read past its buffer.
    return std::memcmp(a, b, length + 1) == 0;
}

const char* DescribeHeaderStatus(HeaderStatus status) {
    switch (status) {
        case HeaderStatus::kComplete: return "complete";
        case HeaderStatus::kShort: return "short (fewer than five characters, or not UTF-8)";
        case HeaderStatus::kTooFewFields: return "fewer than six fields";
        case HeaderStatus::kNoTerminator: return "no NUL in the first 1024 bytes";
        case HeaderStatus::kTooManyFields: return "more than sixteen fields";
        case HeaderStatus::kSequenceOutOfRange: return "sequence number outside the 32-bit range";
    }
    return "unknown";
}

bool TextFieldValid(std::string_view field) {
    return !field.empty() && field.find(kFieldSeparator) == std::string_view::npos &&
           field.find('\0') == std::string_view::npos;
}

bool TextFieldsValid(std::span<const std::string> fields) {
    // With the defaults, three texts are allowed and at most thirteen.
    if (fields.size() < kFewestTextFields || fields.size() > kMostTextFields) return false;
    for (const std::string& field : fields) {
        if (!TextFieldValid(field)) return false;
    }
    return true;
}

std::string FormatFrameHeader(std::int32_t sequence, std::uint32_t width, std::uint32_t height,
                              std::span<const std::string> text_fields) {
    // Example: sequence 7, 640 by 360 and the default texts give "7|quillet|640|360|rgba|frame".
    std::string header = std::to_string(sequence);
    header += kFieldSeparator;
    if (!text_fields.empty()) header += text_fields[0];
    header += kFieldSeparator;
    header += std::to_string(width);
    header += kFieldSeparator;
    header += std::to_string(height);
    // Texts after the first follow the height in order, filling fields 4, 5 and beyond.
    for (std::size_t i = 1; i < text_fields.size(); ++i) {
        header += kFieldSeparator;
        header += text_fields[i];
    }
    return header;
}

}  // namespace contract
