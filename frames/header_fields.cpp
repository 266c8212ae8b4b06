/*
 * Cuts a header's text into at most kMaxFields non-empty fields at kFieldSeparator, and reads a
 * field's leading signed decimal integer, giving nothing when it falls outside the signed 32-bit
 * range.
 */
#include "frames/header_fields.h"

namespace frames {

HeaderFields SplitHeaderFields(std::string_view text) {
    HeaderFields result;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == kFieldSeparator) {
            ++position;
            continue;
        }
        std::size_t end = text.find(kFieldSeparator, position);
        if (end == std::string_view::npos) end = text.size();
        // Checked only once another field has begun, so a text of exactly kMaxFields fields,
        // trailing separators included, is not marked too_many.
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
        // Stopping at 2147483648 keeps the 64-bit sum from overflowing on long digit runs yet
        // still admits "-2147483648"; "+2147483648" is refused below.
        if (magnitude > 2147483648LL) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace frames
