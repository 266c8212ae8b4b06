// Another library in the host process installs its own SIGBUS handler over the reader's, at any
// moment, while a writer shrinks the block: the reader's faults must still be answered by the
// reader's handler, never reach the other one.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/reader/reader_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/sigbus_handler.h"

namespace {

using testing_support::ReaderFixture;

std::atomic<int> g_foreign_faults{0};

// Answers whatever fault it gets, so that a fault it should not have had shows as a count.
void CountingForeignHandler(int, siginfo_t* info, void*) {
    ++g_foreign_faults;
    const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t{4095};
    ::mmap(reinterpret_cast<void*>(page), 4096, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS,
           -1, 0);
}

constexpr int kReachedForeignHandler = 86;
constexpr int kSetUpFailed = 2;
constexpr int kNoFaultHappened = 3;

class ForeignFaultHandlerTest : public ReaderFixture {
protected:
    int OpenBlockDirectly() {
        return ::shm_open(contract::SystemBlockName(channel.CreateUTF8String()).c_str(), O_RDWR, 0);
    }
    int ShrinkWarnings() const {
        int count = 0;
        for (const auto& line : log.lines)
            count += line.text.find(L" shrank ") != std::wstring::npos;
        return count;
    }
    int RenderWhileALibraryTakesBusErrors();

    testing_support::SigbusHandlerRestorer restorer;
};

// No refresh is due, so nothing else in the poll would put the reader's handler back.
TEST_F(ForeignFaultHandlerTest, HandlerInstalledBetweenRefreshesDoesNotGetTheReadersFault) {
    WriteFrame(64, 32);
    PollWithRefresh();
    ASSERT_NE(Texture(), nullptr);
    struct sigaction foreign {};
    foreign.sa_sigaction = CountingForeignHandler;
    foreign.sa_flags = SA_SIGINFO;
    sigemptyset(&foreign.sa_mask);
    ::sigaction(SIGBUS, &foreign, nullptr);
    const int fd = OpenBlockDirectly();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);

    const int foreign_before = g_foreign_faults.load();
    PollWithoutRefresh();
    EXPECT_EQ(g_foreign_faults.load(), foreign_before);
    EXPECT_EQ(ShrinkWarnings(), 1) << "the reader learns of its fault";
    EXPECT_EQ(TextureSize(), (std::pair{64u, 32u})) << "the last frame stays";
    ::close(fd);
}

// The host's render loop for a while: a poll every millisecond or so at 60 host frames a second,
// a writer that halves the block of a full-HD frame and restores it, then takes it down to nothing
// and restores it, over and over, and the library that takes SIGBUS, loaded after the reader's
// first poll, re-installing its handler from its thread between polls.
int ForeignFaultHandlerTest::RenderWhileALibraryTakesBusErrors() {
    PollWithRefresh();
    if (!Texture()) return kSetUpFailed;
    void* library = ::dlopen(QUILLET_FOREIGN_BUS_HANDLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return kSetUpFailed;
    auto* take_bus_errors =
        reinterpret_cast<void (*)(int, int)>(::dlsym(library, "quillet_test_take_bus_errors"));
    auto* hold = reinterpret_cast<void (*)()>(::dlsym(library, "quillet_test_hold_bus_handler"));
    auto* release =
        reinterpret_cast<void (*)()>(::dlsym(library, "quillet_test_release_bus_handler"));
    const int fd = OpenBlockDirectly();
    if (!take_bus_errors || !hold || !release || fd < 0) return kSetUpFailed;
    take_bus_errors(10, kReachedForeignHandler);

    std::atomic<bool> rendering{true};
    std::thread shrinker([&] {
        while (rendering) {
            for (off_t size : {off_t{contract::kBlockSize / 2}, off_t{0}}) {
                if (!rendering) break;
                static_cast<void>(::ftruncate(fd, size));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                static_cast<void>(::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        clock.Advance(16);
        hold();
        reader.Poll(0.016f);
        release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rendering = false;
    shrinker.join();
    return ShrinkWarnings() > 0 ? 0 : kNoFaultHappened;
}

TEST_F(ForeignFaultHandlerTest, LibraryInstallingItsHandlerFromAThreadNeverGetsTheReadersFaults) {
    WriteFrame(1920, 1080);
    const testing_support::ChildEnd end = testing_support::RunInChild(
        [this] { return RenderWhileALibraryTakesBusErrors(); }, std::chrono::seconds(30));
    EXPECT_TRUE(end.Exited(0)) << end;
}

}  // namespace
