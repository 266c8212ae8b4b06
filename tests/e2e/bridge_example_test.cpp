// examples/gstreamer/bridge.sh receive, run by a regular user as README shows it: the receiver asks
// for no more socket buffer than the kernel grants a user, so GStreamer has nothing to warn of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/run_folder.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::OtherUser;

constexpr const char* kPlaying = "Setting pipeline to PLAYING";

// A UDP port on 127.0.0.1 that no one held a moment ago.
int FreeUdpPort() {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = probe >= 0 &&
                       ::bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (probe >= 0) ::close(probe);
    return bound ? ntohs(address.sin_port) : -1;
}

TEST(BridgeExampleTest, ReceiverRunByARegularUserIsNotWarnedAboutItsSocketBuffer) {
    testing_support::ScratchFolder scratch;
    std::optional<OtherUser> user;
    if (::geteuid() == 0) {
        // Root may raise any buffer, so the warning would never show: the receiver runs as a user.
        std::string why;
        user = testing_support::FindOtherUser(why);
        if (!user) GTEST_SKIP() << why;
        ASSERT_EQ(::chown(scratch.Path().c_str(), user->uid, user->gid), 0);
    }
    // The script and the elements, copied where that user can reach them: the build's own may lie
    // in a folder only this user may enter (a private home, a private folder under /tmp).
    const std::filesystem::path kit = scratch.Path() / "kit";
    std::filesystem::create_directories(kit / "gstreamer-1.0");
    std::filesystem::copy_file(QUILLET_SOURCE_DIR "/examples/gstreamer/bridge.sh", kit / "bridge.sh");
    std::filesystem::copy_file(QUILLET_RUN_DIR "/gstreamer-1.0/libgstquillet.so", kit / "gstreamer-1.0/libgstquillet.so");
    std::filesystem::copy_file(QUILLET_RUN_DIR "/libquillet-writer.so.1", kit / "libquillet-writer.so.1");
    for (const char* level : {"", "gstreamer-1.0", "bridge.sh", "gstreamer-1.0/libgstquillet.so", "libquillet-writer.so.1"})
        std::filesystem::permissions(kit / level, std::filesystem::perms(0755));
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    const std::string output_path = (scratch.Path() / "bridge.txt").string();
    std::map<std::string, std::string> environment{
        {"GST_PLUGIN_PATH", (kit / "gstreamer-1.0").string()},
        {"QUILLET_BRIDGE_ADDRESS", "127.0.0.1"},
        {"HOME", scratch.Path().string()},  // GStreamer's registry cache goes here
        {"XDG_CACHE_HOME", (scratch.Path() / "cache").string()}};
    if (*QUILLET_SANITIZER_PRELOAD) {
        environment["LD_PRELOAD"] = QUILLET_SANITIZER_PRELOAD;
        environment["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    const auto receive = [&] {
        const int output =
            ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0) return 125;
        const int receiver = testing_support::Start(
            "/bin/sh",
            {(kit / "bridge.sh").string(), "receive",
             "{bridge-example-" + std::to_string(::getpid()) + "}", std::to_string(port)},
            environment, scratch.Path().string(), output);
        ::close(output);
        // The socket is made on the way to PLAYING, and any warning about it said by then.
        testing_support::WaitFor(
            [&] {
                return testing_support::ScratchFolder::Read(output_path).find(kPlaying) !=
                       std::string::npos;
            },
            30.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(receiver, SIGINT);
        return testing_support::WaitForExit(receiver, 10.0);
    };
    const int status = user ? testing_support::RunAs(*user, receive) : receive();

    const std::string said = testing_support::ScratchFolder::Read(scratch / "bridge.txt");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find(kPlaying), std::string::npos) << said;
    EXPECT_EQ(said.find("Need net.admin privilege"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
}

}  // namespace
