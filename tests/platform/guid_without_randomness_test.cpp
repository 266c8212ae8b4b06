// What a system that refuses calls leaves CreateGuid to work with: a child process whose calls
// are answered with an error by a seccomp filter, so nothing in this process changes. Linux only.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

#include "platform/guid.h"
#include "tests/support/case_label.h"

namespace {

// Which calls the child's filter answers with an error: getrandom alone, or getrandom and also
// openat, so that no file can be opened either.
enum class Refused { kGetrandom, kGetrandomAndFiles };

struct RandomnessCase : testing_support::LabelledCase {
    Refused refused;
};

// Builds a classic BPF program over the syscall number: each JEQ falls through to its RET when the
// number matches and skips it otherwise, and the final instruction allows every call no earlier
// test caught. PR_SET_NO_NEW_PRIVS must come first, since without it an unprivileged process may
// not install a filter; the result is false when either prctl fails.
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

// The filter cannot be removed once installed, so it goes into a forked child; the child sends one
// probe byte and both GUIDs through the pipe, and the parent reads them, reaps the child and
// checks them.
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
            // A getrandom that still succeeds reports 0, so the parent fails rather than judging
            // GUIDs made with real randomness.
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
        // Version 4 puts 4 in the top four bits of Data3 and the variant 10 in the top two bits of
        // Data4[0].
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        // With just those bits cleared, something must remain set.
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

}  // namespace
