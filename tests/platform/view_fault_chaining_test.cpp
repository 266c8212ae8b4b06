// A library's SIGBUS handler that passes on the faults it does not own, installed over ours and
// then put under ours again by our next access: each handler now holds the other as the one
// before it. A fault outside our views must still reach its owner, and a fault nobody owns must
// end the process by SIGBUS instead of going round the two handlers for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/shared_block.h"
#include "tests/support/case_label.h"
#include "tests/support/child_process.h"

namespace {

using platform::BlockOpen;
using platform::SharedBlock;

constexpr std::size_t kPage = 4096;

struct sigaction g_before_library {};
std::atomic<std::uintptr_t> g_library_memory{0};  // a page the library answers faults in
std::atomic<int> g_library_faults{0};

// Answers faults in its own memory; passes everything else to the handler it found installed.
void LibraryHandler(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t own = g_library_memory.load();
    if (info->si_code > 0 && own != 0 && address - own < kPage) {
        ::mmap(reinterpret_cast<void*>(own), kPage, PROT_READ,
               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ++g_library_faults;
        return;
    }
    if ((g_before_library.sa_flags & SA_SIGINFO) != 0) {
        g_before_library.sa_sigaction(signal, info, context);
    } else if (g_before_library.sa_handler != SIG_DFL && g_before_library.sa_handler != SIG_IGN) {
        g_before_library.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        if (info->si_code <= 0) ::raise(SIGBUS);
    }
}

void InstallLibraryHandler() {
    struct sigaction library {};
    library.sa_sigaction = LibraryHandler;
    library.sa_flags = SA_SIGINFO;
    sigemptyset(&library.sa_mask);
    ::sigaction(SIGBUS, &library, &g_before_library);
}

// A page of a shared-memory object that no longer reaches it: reading it faults.
const volatile std::uint8_t* PageBeyondItsObject() {
    const std::string name = "/quillet-test-beyond-" + std::to_string(::getpid());
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return nullptr;
    ::shm_unlink(name.c_str());
    void* mapped = ::ftruncate(fd, kPage) == 0
                       ? ::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    const bool shrunk = mapped != MAP_FAILED && ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return shrunk ? static_cast<const volatile std::uint8_t*>(mapped) : nullptr;
}

enum class Fault { kInLibraryMemory, kNobodyOwns, kSentByKill };

struct ChainCase : testing_support::LabelledCase {
    Fault fault;
    bool survives;  // else the process ends by SIGBUS
};

constexpr int kSurvived = 0;
constexpr int kSetUpFailed = 2;
constexpr int kLibraryMissedItsFault = 3;

int RunChain(Fault fault) {
    SharedBlock block;
    std::string error;
    const std::string name = "/quillet-test-chain-" + std::to_string(::getpid());
    if (SharedBlock::Open(name, kPage, block, error) != BlockOpen::kOpened) return kSetUpFailed;
    // Nothing of this process may stay behind, however it ends.
    ::shm_unlink(name.c_str());
    if (!block.MapView(kPage, error)) return kSetUpFailed;
    block.BeginAccess();
    static_cast<void>(block.EndAccess());
    InstallLibraryHandler();
    block.BeginAccess();  // ours over the library's again
    if (!block.EndAccess()) return kSetUpFailed;

    const volatile std::uint8_t* page = PageBeyondItsObject();
    if (!page) return kSetUpFailed;
    if (fault == Fault::kInLibraryMemory) g_library_memory = reinterpret_cast<std::uintptr_t>(page);
    if (fault == Fault::kSentByKill) {
        ::kill(::getpid(), SIGBUS);
    } else {
        static_cast<void>(page[16]);
    }
    if (fault == Fault::kInLibraryMemory && g_library_faults.load() != 1)
        return kLibraryMissedItsFault;
    return kSurvived;
}

class ChainedHandlerTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainedHandlerTest, AFaultReachesItsOwnerOrEndsTheProcessOnce) {
    const Fault fault = GetParam().fault;
    const testing_support::ChildEnd end =
        testing_support::RunInChild([fault] { return RunChain(fault); }, std::chrono::seconds(20));
    if (GetParam().survives) {
        EXPECT_TRUE(end.Exited(kSurvived)) << end;
    } else {
        EXPECT_TRUE(end.KilledBy(SIGBUS)) << end;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ChainedHandlerTest,
                         ::testing::Values(ChainCase{"InTheLibrarysMemory", Fault::kInLibraryMemory,
                                                     true},
                                           ChainCase{"OwnedByNobody", Fault::kNobodyOwns, false},
                                           ChainCase{"SentByKill", Fault::kSentByKill, false}),
                         testing_support::CaseLabel());

}  // namespace
