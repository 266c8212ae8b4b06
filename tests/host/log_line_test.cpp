#include "host/log_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <ostream>
#include <string>
#include <vector>

#include "host/log.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_label.h"

namespace {

// As a C library that reports a line too long for its buffer with the full length it needed,
// having written and terminated what fits.
int FullLengthOnOverflow(wchar_t* buffer, std::size_t size, const wchar_t* format, std::va_list arguments) {
    std::vector<wchar_t> whole(1 << 20);
    const int count = std::vswprintf(whole.data(), whole.size(), format, arguments);
    if (count < 0 || size == 0) return count;
    const std::size_t kept = std::min(size - 1, static_cast<std::size_t>(count));
    std::wmemcpy(buffer, whole.data(), kept);
    buffer[kept] = L'\0';
    return count;
}

// As a C library that fills the buffer to its last character, leaves no terminator, and reports
// -1.
int MinusOneUnterminated(wchar_t* buffer, std::size_t size, const wchar_t* format, std::va_list arguments) {
    std::vector<wchar_t> whole(1 << 20);
    const int count = std::vswprintf(whole.data(), whole.size(), format, arguments);
    if (count < 0) return count;
    if (static_cast<std::size_t>(count) < size) {
        std::wmemcpy(buffer, whole.data(), static_cast<std::size_t>(count) + 1);
        return count;
    }
    std::wmemcpy(buffer, whole.data(), size);
    return -1;
}

int SystemFormatter(wchar_t* buffer, std::size_t size, const wchar_t* format, std::va_list arguments) {
    return std::vswprintf(buffer, size, format, arguments);
}

struct LineCase : testing_support::LabelledCase {
    WideFormatter formatter;
    std::size_t length;
};

std::wstring Format(WideFormatter formatter, const wchar_t* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::wstring line = FormatLogLine(formatter, format, arguments);
    va_end(arguments);
    return line;
}

// A text that shows where a cut fell.
std::wstring Text(std::size_t length) {
    std::wstring text(length, L'a');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<wchar_t>(L'a' + i % 26);
    return text;
}

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, LongLinesAreKeptWholeUpToTheLimitAndNeverOverRead) {
    const std::wstring text = Text(GetParam().length);
    const std::wstring line = Format(GetParam().formatter, L"<%ls>", text.c_str());
    const std::wstring whole = L"<" + text + L">";
    EXPECT_EQ(line, whole.substr(0, kLongestLogLine));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LogLineTest,
    ::testing::Values(LineCase{"SystemShort", SystemFormatter, 10},
                      LineCase{"SystemJustFits", SystemFormatter, 4093},
                      LineCase{"SystemOneOver", SystemFormatter, 4094},
                      LineCase{"SystemLong", SystemFormatter, 5000},
                      LineCase{"SystemBeyondTheLimit", SystemFormatter, 70000},
                      LineCase{"FullLengthJustFits", FullLengthOnOverflow, 4093},
                      LineCase{"FullLengthOneOver", FullLengthOnOverflow, 4094},
                      LineCase{"FullLengthLong", FullLengthOnOverflow, 5000},
                      LineCase{"FullLengthBeyondTheLimit", FullLengthOnOverflow, 70000},
                      LineCase{"UnterminatedOneOver", MinusOneUnterminated, 4094},
                      LineCase{"UnterminatedBeyondTheLimit", MinusOneUnterminated, 70000}),
    testing_support::CaseLabel());

// The way a long scene key reaches the log: a warning naming it.
TEST(LogLineTest, AWarningWithALongKeyReachesTheSinkWhole) {
    testing_support::CapturingLog log;
    const std::wstring key = Text(6000);
    AppWarning(L"cannot open %ls", key.c_str());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, L"cannot open " + key);
}

struct EscapeCase : testing_support::LabelledCase {
    const wchar_t* name;    // text from outside, as a source's name or a scene key
    const wchar_t* logged;  // what the line shows of it
};

class LogEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Whatever a name holds, it stays inside its own line: no line feed to forge another line, no
// carriage return to overwrite one, no escape sequence to steer a terminal.
TEST_P(LogEscapeTest, ControlCharactersInWhatIsLoggedAreWrittenOut) {
    testing_support::CapturingLog log;
    AppWarning(L"source \"%ls\": no frame", GetParam().name);
    Log(L"channel %ls\n", GetParam().name);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, std::wstring(L"source \"") + GetParam().logged + L"\": no frame");
    EXPECT_EQ(log.lines[1].text, std::wstring(L"channel ") + GetParam().logged + L"\n")
        << "the line's own line feed at its end stays";
}

INSTANTIATE_TEST_SUITE_P(
    Names, LogEscapeTest,
    ::testing::Values(EscapeCase{"Plain", L"Quillet 1", L"Quillet 1"},
                      EscapeCase{"ForgedLine", L"x\n2026-01-01 [warning] forged", L"x\\x0A2026-01-01 [warning] forged"},
                      EscapeCase{"CarriageReturn", L"a\rb", L"a\\x0Db"},
                      EscapeCase{"TerminalEscape", L"\x1B[2J", L"\\x1B[2J"},
                      EscapeCase{"Tab", L"a\tb", L"a\\x09b"},
                      EscapeCase{"Delete", L"a\x7F", L"a\\x7F"},
                      EscapeCase{"NextLine", L"a\x85" L"b", L"a\\u0085b"},
                      EscapeCase{"LineSeparator", L"a\x2028" L"b", L"a\\u2028b"},
                      EscapeCase{"TrailingLineFeedOfTheName", L"a\n", L"a\\x0A"},
                      EscapeCase{"BackslashAndNonAscii", L"C:\\x \u76F4", L"C:\\x \u76F4"}),
    testing_support::CaseLabel());

}  // namespace
