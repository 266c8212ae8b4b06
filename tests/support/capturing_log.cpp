/*
 * Swaps in a log sink that appends each level and line to `lines` for the object's life, then
 * restores the replaced sink on destruction; Texts and Count read that record in arrival order.
 */
#include "tests/support/capturing_log.h"

#include <algorithm>

namespace testing_support {

CapturingLog::CapturingLog() {
    previous_ = SetLogSink([this](LogLevel level, const std::wstring& line) {
        lines.push_back({level, line});
    });
}

CapturingLog::~CapturingLog() { SetLogSink(std::move(previous_)); }

std::vector<std::wstring> CapturingLog::Texts() const {
    std::vector<std::wstring> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    return texts;
}

// Only lines equal to `text` in full are counted.
int CapturingLog::Count(const std::wstring& text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const LogLine& line) { return line.text == text; }));
}

}  // namespace testing_support
