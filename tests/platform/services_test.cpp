#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <ostream>

#include <cstring>

#include "tests/support/case_label.h"

#include "platform/platform.h"
#include "platform/tick_interval.h"
#include "tests/support/fake_clock.h"

namespace {

TEST(TickTest, SeamReplacesAndRestoresTheClock) {
    {
        testing_support::FakeClock clock(123);
        EXPECT_EQ(platform::TickCount(), 123u);
        clock.Advance(0xFFFFFFFFu);  // wraps
        EXPECT_EQ(platform::TickCount(), 122u);
    }
    const std::uint32_t system = platform::SystemTickCount();
    EXPECT_LE(platform::TickCount() - system, 1000u);
}

struct IntervalCase {
    const char* label;
    std::uint32_t now;
    std::uint32_t last;
    bool happened;
    bool elapsed;
};

// Test listings show the case by its label.
void PrintTo(const IntervalCase& value, std::ostream* os) { *os << value.label; }

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, UsesTheSignedDifference) {
    const IntervalCase& c = GetParam();
    EXPECT_EQ(platform::IntervalElapsed(c.now, c.last, c.happened, 1000), c.elapsed);
}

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
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

// What a system that refuses calls leaves CreateGuid to work with: a child process whose calls
// are answered with an error by a seccomp filter, so nothing in this process changes.
enum class Refused { kGetrandom, kGetrandomAndFiles };

struct RandomnessCase {
    const char* label;
    Refused refused;
};

// Test listings show the case by its label.
void PrintTo(const RandomnessCase& value, std::ostream* os) { *os << value.label; }

bool RefuseCalls(Refused refused) {
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    if (refused == Refused::kGetrandomAndFiles) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class GuidWithoutRandomnessTest : public ::testing::TestWithParam<RandomnessCase> {};

TEST_P(GuidWithoutRandomnessTest, GuidsStayDistinctVersion4AndNonZero) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::uint8_t refusal_works = 0;
        if (RefuseCalls(GetParam().refused)) {
            std::uint8_t probe[4];
            refusal_works = ::getrandom(probe, sizeof probe, 0) < 0 ? 1 : 0;
        }
        platform::Guid guids[2] = {platform::CreateGuid(), platform::CreateGuid()};
        const bool written = ::write(report[1], &refusal_works, 1) == 1 &&
                             ::write(report[1], guids, sizeof guids) == static_cast<ssize_t>(sizeof guids);
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    std::uint8_t refusal_works = 0;
    platform::Guid guids[2]{};
    const bool read = ::read(report[0], &refusal_works, 1) == 1 &&
                      ::read(report[0], guids, sizeof guids) == static_cast<ssize_t>(sizeof guids);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(refusal_works, 1) << "the child's calls were not refused";
    const platform::Guid zero{};
    for (const platform::Guid& guid : guids) {
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        platform::Guid masked = guid;
        masked.Data3 &= 0x0FFF;
        masked.Data4[0] &= 0x3F;
        EXPECT_NE(std::memcmp(&masked, &zero, sizeof zero), 0) << "only the version bits are set";
    }
    EXPECT_NE(std::memcmp(&guids[0], &guids[1], sizeof guids[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, GuidWithoutRandomnessTest,
    ::testing::Values(RandomnessCase{"GetrandomRefused", Refused::kGetrandom},
                      RandomnessCase{"GetrandomAndFilesRefused", Refused::kGetrandomAndFiles}),
    testing_support::CaseLabel());

struct MeasureCase {
    const char* label;
    const char* text;
    int units;
};

// Test listings show the case by its label.
void PrintTo(const MeasureCase& value, std::ostream* os) { *os << value.label; }

class MeasureTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureTest, CountsUtf16UnitsWithTheTerminator) {
    EXPECT_EQ(platform::MeasureHeaderText(GetParam().text), GetParam().units);
}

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

}  // namespace
