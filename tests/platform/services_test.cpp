/*
 * Checks the platform services around time, identifiers and header text: the tick and stamp clocks
 * with their fake seams, the wrap-aware interval check, GUID generation and, outside Windows, the
 * header text measure. A fake clock replaces the seam only while it lives, so each clock test
 * reads the seam again after the fake's scope to show the system clock is back. The table tests
 * take their cases from a LabelledCase struct, and CaseLabel names each instantiation after the
 * case's label.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>

#include <cstring>

#include "tests/support/case_label.h"

#include "platform/guid.h"
#include "platform/header_text.h"
#include "platform/stamp_clock.h"
#include "platform/stamp_clock_seam.h"
#include "platform/tick.h"
#include "platform/tick_seam.h"
#include "platform/tick_interval.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_stamp_clock.h"

namespace {

TEST(TickTest, SeamReplacesAndRestoresTheClock) {
    {
        testing_support::FakeClock clock(123);
        EXPECT_EQ(platform::TickCount(), 123u);
        // 123 plus 0xFFFFFFFF is 123 minus one modulo 2^32, so the fake must wrap to 122 rather
        // than saturate.
        clock.Advance(0xFFFFFFFFu);  // wraps
        EXPECT_EQ(platform::TickCount(), 122u);
    }
    const std::uint32_t system = platform::SystemTickCount();
    // The seam is read after the system clock, so the unsigned difference is small only when the
    // seam follows the system clock again; a stale fake value would wrap to a huge number.
    EXPECT_LE(platform::TickCount() - system, 1000u);
}

TEST(StampClockTest, SeamReplacesAndRestoresTheClock) {
    {
        testing_support::FakeStampClock clock(42);
        EXPECT_EQ(platform::StampClockNow(), 42);
        clock.Advance(1'000'000'000'000);
        // 42 plus 10^12 shows that the fake stamp clock adds 64-bit amounts without wrapping.
        EXPECT_EQ(platform::StampClockNow(), 1'000'000'000'042);
    }
    const std::int64_t system = platform::SystemStampClockNow();
    const std::int64_t seam = platform::StampClockNow();
    // The seam is read second, so it may not be behind, and it must be within 10^9 nanoseconds
    // (one second) of the system reading.
    EXPECT_GE(seam, system);
    EXPECT_LT(seam - system, 1'000'000'000);
}

// Stamps are nanoseconds that never go back: a sleep of 10 ms reads as millions of them (a clock in
// microseconds or counter ticks would read far fewer; Windows may end a sleep a little early), and
// as less than 10 s.
TEST(StampClockTest, CountsNanosecondsForward) {
    std::int64_t last = platform::SystemStampClockNow();
    EXPECT_GT(last, 0);
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = platform::SystemStampClockNow();
        ASSERT_GE(now, last) << "reading " << i;
        last = now;
    }
    const std::int64_t before = platform::SystemStampClockNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::int64_t slept = platform::SystemStampClockNow() - before;
    // The lower bound is half the sleep, which leaves room for an early wake.
    EXPECT_GE(slept, 5'000'000);
    EXPECT_LT(slept, 10'000'000'000);
}

// One row of the interval table: the two tick readings, whether the event happened before, and the
// answer IntervalElapsed must give.
struct IntervalCase : testing_support::LabelledCase {
    std::uint32_t now;
    std::uint32_t last;
    bool happened;
    bool elapsed;
};

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, UsesTheSignedDifference) {
    const IntervalCase& c = GetParam();
    // The interval is 1000 ticks, and elapsed means strictly more than that: 6000 after 5000 is
    // false and 6001 is true.
    EXPECT_EQ(platform::IntervalElapsed(c.now, c.last, c.happened, 1000), c.elapsed);
}

// Across the wrap, 600 after 0xFFFFFE00 is 600 + 512 = 1112 ticks and counts as elapsed, while 100
// after 0xFFFFFF00 is only 356. With happened false, any now above 1000 counts, even 0x80000000
// and 0xFFFFFFF0, which are negative when read as signed differences from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalTest,
    ::testing::Values(IntervalCase{"ExactlyTheInterval", 6000, 5000, true, false},
                      IntervalCase{"OneMore", 6001, 5000, true, true},
                      IntervalCase{"AcrossTheWrap", 600, 0xFFFFFE00u, true, true},
                      IntervalCase{"ShortAcrossTheWrap", 100, 0xFFFFFF00u, true, false},
                      IntervalCase{"FirstAtZero", 0, 0, false, false},
                      IntervalCase{"FirstJustAfterBoot", 1001, 0, false, true},
                      IntervalCase{"FirstAtTwoToThe31", 0x80000000u, 0, false, true},
                      IntervalCase{"FirstNearTheTop", 0xFFFFFFF0u, 0, false, true}),
    testing_support::CaseLabel());

TEST(GuidTest, GeneratedGuidsAreVersion4AndDistinct) {
    const platform::Guid a = platform::CreateGuid();
    const platform::Guid b = platform::CreateGuid();
    // The top nibble of Data3 holds the version, which must be 4.
    EXPECT_EQ(a.Data3 >> 12, 4);
    // The top two bits of Data4[0] must be 10, the standard variant.
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    // Two GUIDs compared byte for byte, so any repeat fails.
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

// On Windows the measure counts in the ANSI code page; its table is beside the other Windows tests.
#ifndef _WIN32
struct MeasureCase : testing_support::LabelledCase {
    const char* text;
    int units;
};

class MeasureTest : public ::testing::TestWithParam<MeasureCase> {};

// The count includes the terminator, so "1|2|3" gives 6. Input that is not well-formed UTF-8 gives
// 0.
TEST_P(MeasureTest, CountsUtf16UnitsWithTheTerminator) {
    EXPECT_EQ(platform::MeasureHeaderText(GetParam().text), GetParam().units);
}

// A four-byte sequence needs a surrogate pair, so it gives 3 units with the terminator. Stray,
// cut, overlong and surrogate encodings all give 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeasureTest,
    ::testing::Values(MeasureCase{"Empty", "", 1}, MeasureCase{"FiveAscii", "1|2|3", 6},
                      MeasureCase{"TwoByteSequence", "\xC3\xA9", 2},
                      MeasureCase{"ThreeByteSequence", "\xE7\x9B\xB4", 2},
                      MeasureCase{"Astral", "\xF0\x9F\x8E\xA5", 3},
                      MeasureCase{"StrayContinuation", "ab\x80", 0},
                      MeasureCase{"CutAtTheEnd", "ab\xE7\x9B", 0},
                      MeasureCase{"Overlong", "\xC0\xAF", 0},
                      MeasureCase{"Surrogate", "\xED\xA0\x80", 0}),
    testing_support::CaseLabel());
#endif

}  // namespace
