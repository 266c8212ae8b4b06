#pragma once
// Captures the host log for the life of the object.

#include <string>
#include <vector>

#include "host/log.h"
#include "host/log_sink.h"

namespace testing_support {

struct LogLine {
    LogLevel level;
    std::wstring text;
};

class CapturingLog {
public:
    CapturingLog();
    ~CapturingLog();
    CapturingLog(const CapturingLog&) = delete;
    CapturingLog& operator=(const CapturingLog&) = delete;

    std::vector<LogLine> lines;
    std::vector<std::wstring> Texts() const;
    int Count(const std::wstring& text) const;

private:
    LogSink previous_;
};

}  // namespace testing_support
