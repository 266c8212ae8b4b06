// The demo companion: writes a moving picture into the frame block of the channel it is given,
// about 30 times a second, until the host process is gone. `--help` tells the options.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <iostream>
#include <thread>

#include "apps/common/clock_text.h"
#include "apps/common/command_line.h"
#include "apps/common/stop_request.h"
#include "apps/companion/channel_claim.h"
#include "apps/companion/companion_picture.h"
#include "apps/companion/size_schedule.h"
#include "quillet/writer.h"

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "quillet-companion: %s\n", text.c_str()); }

#ifdef _WIN32
bool ProcessIsAlive(long pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process this user may not open is still there.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}
#else
bool ProcessIsAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    long host_pid = 0;
    std::vector<std::string> channel_words;
    std::string sizes = "640x360:60";
    std::string pattern = "moving";
    double fps = 30.0;
    CLI::App app(
        "The demo companion: writes a moving picture (or a fixed test pattern) into the frame block of CHANNEL\n"
        "until the host process HOST_PID is gone. One copy runs per channel and user; a second copy exits at\n"
        "once with status 0.",
        "Quillet.exe");
    apps::AddCommonOptions(app);
    app.add_option("MODE", mode, "The mode the plug-in starts it in (\"4\"); any text is accepted")->required();
    app.add_option("HOST_PID", host_pid, "The host's process id; the companion exits once that process is gone")
        ->required()
        ->check(CLI::PositiveNumber);
    app.add_option("CHANNEL", channel_words,
                   "The scene key; a key holding spaces arrives as several arguments and is joined again")
        ->required();
    app.add_option("--sizes", sizes, "Frame sizes in turn, WIDTHxHEIGHT:SECONDS,...")
        ->envname("QUILLET_COMPANION_SIZES")
        ->type_name("LIST");
    app.add_option("--pattern", pattern, "What to draw")
        ->envname("QUILLET_COMPANION_PATTERN")
        ->check(CLI::IsMember({"moving", "test"}));
    app.add_option("--fps", fps, "Frames per second")->envname("QUILLET_COMPANION_FPS")->check(apps::FiniteRange(1.0, 120.0));
    app.footer("Exit status: 0 the host is gone, it was stopped, or another copy serves the channel;\n"
               "1 the frame block could not be used; 2 bad command line.");
    if (const auto status = apps::ParseCommandLine(app, argc, argv, std::cout, std::cerr)) return *status;
    std::string channel;
    for (const std::string& word : channel_words) channel += (channel.empty() ? "" : " ") + word;

    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    if (!apps::ParseSizeSchedule(sizes, schedule, error)) {
        Say("--sizes (or QUILLET_COMPANION_SIZES): " + error);
        return apps::kExitBadInput;
    }
    const bool test_pattern = pattern == "test";

    apps::ClaimHandle claim;
    switch (apps::ClaimChannel(channel, claim, error)) {
        case apps::ClaimResult::kClaimed: break;
        case apps::ClaimResult::kTaken:
            Say("another companion already serves channel " + channel + "; exiting");
            return apps::kExitOk;
        case apps::ClaimResult::kFailed:
            Say("cannot claim channel " + channel + ": " + error);
            return apps::kExitNotDone;
    }
    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();

    int result = QUILLET_OK;
    const std::unique_ptr<quillet_writer, decltype(&quillet_writer_close)> writer(
        quillet_writer_open(channel.c_str(), &result), quillet_writer_close);
    if (!writer) {
        Say(std::string("cannot open the frame block: ") + quillet_strerror(result) + ": " + quillet_last_error_message());
        return 1;
    }
    Say("mode " + mode + ", host " + std::to_string(host_pid) + ", channel " + channel);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto next = start;
    apps::Picture picture;
    long frame = 0;
    while (!stop.load() && ProcessIsAlive(host_pid)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const apps::ScheduledSize& size = apps::SizeAt(schedule, elapsed);
        if (picture.width != size.width || picture.height != size.height) picture.Resize(size.width, size.height);
        if (test_pattern) {
            apps::DrawTestPattern(picture);
        } else {
            apps::DrawDemoPicture(picture, frame, apps::ClockText());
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
