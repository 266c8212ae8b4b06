// The demo companion: writes a moving picture into the frame block of the channel it is given,
// about 30 times a second, until the host process is gone.
//
// usage: Quillet.exe MODE HOST_PID CHANNEL
//   MODE      "4", the mode the plug-in starts it in
//   HOST_PID  the host's process id; the companion exits once that process is gone
//   CHANNEL   the scene key; a key holding spaces arrives as several arguments, joined again here
// Environment:
//   QUILLET_COMPANION_SIZES    frame sizes in turn, "WIDTHxHEIGHT:SECONDS,..." (default 640x360:60)
//   QUILLET_COMPANION_PATTERN  "test" for a fixed test pattern instead of the moving picture
//   QUILLET_COMPANION_FPS      frames per second, 1 to 120 (default 30)
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "apps/common/stop_request.h"
#include "apps/companion/companion_picture.h"
#include "apps/companion/size_schedule.h"
#include "platform/posix/file_descriptor.h"
#include "quillet/writer.h"

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "quillet-companion: %s\n", text.c_str()); }

// Claims the channel for this process: an abstract socket name, released by the kernel when the
// process ends however it ends. Invalid when another companion holds it.
platform::posix::FileDescriptor ClaimChannel(const std::string& channel) {
    platform::posix::FileDescriptor claim(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!claim.IsValid()) return claim;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "quillet-companion:" + channel;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);  // leading NUL: the abstract namespace
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(claim.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) claim.Reset();
    return claim;
}

bool ProcessIsAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string ClockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        Say("usage: Quillet.exe MODE HOST_PID CHANNEL");
        return 2;
    }
    long host_pid = 0;
    const char* pid_text = argv[2];
    const auto [end, failure] = std::from_chars(pid_text, pid_text + std::strlen(pid_text), host_pid);
    if (failure != std::errc() || *end != '\0' || host_pid <= 0) {
        Say(std::string("the host process id \"") + pid_text + "\" is not a positive number");
        return 2;
    }
    std::string channel = argv[3];
    for (int i = 4; i < argc; ++i) channel += std::string(" ") + argv[i];

    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    const char* sizes = std::getenv("QUILLET_COMPANION_SIZES");
    if (!apps::ParseSizeSchedule(sizes ? sizes : "640x360:60", schedule, error)) {
        Say("QUILLET_COMPANION_SIZES: " + error);
        return 2;
    }
    const char* pattern = std::getenv("QUILLET_COMPANION_PATTERN");
    const bool test_pattern = pattern && std::string(pattern) == "test";
    double fps = 30.0;
    if (const char* fps_text = std::getenv("QUILLET_COMPANION_FPS")) {
        fps = std::atof(fps_text);
        if (!(fps >= 1.0 && fps <= 120.0)) {
            Say("QUILLET_COMPANION_FPS must be 1 to 120");
            return 2;
        }
    }

    const platform::posix::FileDescriptor claim = ClaimChannel(channel);
    if (!claim.IsValid()) {
        Say("another companion already serves channel " + channel + "; exiting");
        return 0;
    }
    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();

    int result = QUILLET_OK;
    const std::unique_ptr<quillet_writer, decltype(&quillet_writer_close)> writer(
        quillet_writer_open(channel.c_str(), &result), quillet_writer_close);
    if (!writer) {
        Say(std::string("cannot open the frame block: ") + quillet_strerror(result) + ": " + quillet_last_error_message());
        return 1;
    }
    Say("mode " + std::string(argv[1]) + ", host " + std::to_string(host_pid) + ", channel " + channel);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto next = start;
    apps::Picture picture;
    long frame = 0;
    while (!stop.load() && ProcessIsAlive(static_cast<pid_t>(host_pid))) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const apps::ScheduledSize& size = apps::SizeAt(schedule, elapsed);
        if (picture.width != size.width || picture.height != size.height) picture.Resize(size.width, size.height);
        if (test_pattern) {
            apps::DrawTestPattern(picture);
        } else {
            apps::DrawDemoPicture(picture, frame, ClockText());
        }
        result = quillet_writer_write_rgba(writer.get(), picture.width, picture.height, picture.pixels.data(), 0);
        if (result != QUILLET_OK) {
            Say(std::string("cannot write a frame: ") + quillet_strerror(result) + ": " + quillet_last_error_message());
            return 1;
        }
        ++frame;
        next += period;
        std::this_thread::sleep_until(next);
    }
    Say(stop.load() ? "stopped" : "the host is gone; exiting");
    return 0;
}
