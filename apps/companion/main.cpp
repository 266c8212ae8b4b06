// The demo companion: writes a moving picture into the frame block of the channel it is given,
// about 30 times a second, until the host process is gone. Each frame carries the time its
// drawing began as its capture stamp. `--help` tells the options.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "apps/common/clock_text.h"
#include "apps/common/command_line.h"
#include "apps/common/stop_request.h"
#include "apps/companion/channel_claim.h"
#include "apps/companion/companion_command_line.h"
#include "apps/companion/companion_picture.h"
#include "apps/companion/host_watch.h"
#include "apps/companion/size_schedule.h"
#include "quillet/writer.h"

namespace {

// How long a new copy waits for an older one to let go of the channel: back-to-back restarts
// start the new copy moments before the old one sees its host gone.
constexpr auto kClaimWait = std::chrono::seconds(3);

// A line on standard error. Nobody may be reading it any more (SIGPIPE is ignored, so the write
// just fails): the companion's work does not depend on it.
void Say(const std::string& text) { std::fprintf(stderr, "quillet-companion: %s\n", text.c_str()); }

using Writer = std::unique_ptr<quillet_writer, decltype(&quillet_writer_close)>;

// Writes frames until the host is gone or a stop is asked for; the exit status.
int Serve(quillet_writer* writer, const apps::CompanionArguments& arguments,
          const std::vector<apps::ScheduledSize>& schedule, apps::HostWatch& host, const std::atomic<bool>& stop,
          std::string& farewell) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / arguments.fps));
    auto next = start;
    apps::Picture picture;
    long frame = 0;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const apps::ScheduledSize& size = apps::SizeAt(schedule, elapsed);
        if (picture.width != size.width || picture.height != size.height) picture.Resize(size.width, size.height);
        // The picture is "captured" when its drawing begins: what it shows is of that moment.
        const std::int64_t captured_ns = quillet_clock_now();
        if (arguments.pattern == "test") {
            apps::DrawTestPattern(picture);
        } else if (arguments.pattern == "alternating") {
            apps::DrawAlternatingPattern(picture, frame);
        } else {
            apps::DrawDemoPicture(picture, frame, apps::ClockText());
        }
        quillet_writer_set_capture_time(writer, captured_ns);
        const int result = quillet_writer_write_rgba(writer, picture.width, picture.height, picture.pixels.data(), 0);
        if (result != QUILLET_OK) {
            farewell = std::string("cannot write a frame: ") + quillet_strerror(result) + ": " +
                       quillet_last_error_message();
            return apps::kExitNotDone;
        }
        ++frame;
        next += period;
        // The wait for the next frame is the watch on the host: its end (or a signal) cuts it short.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        if (host.WaitForEnd(wait)) {
            farewell = "the host is gone; exiting";
            return apps::kExitOk;
        }
        if (stop.load()) {
            farewell = "stopped";
            return apps::kExitOk;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so no signal can end the companion between opening its block and closing it.
    const std::atomic<bool>& stop = apps::StopRequestedOnSignalOrHangUp();
    apps::CompanionArguments arguments;
    if (const auto status = apps::ParseCompanionCommandLine(argc, argv, arguments, std::cout, std::cerr)) return *status;
    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    if (!apps::ParseSizeSchedule(arguments.sizes, schedule, error)) {
        Say("--sizes (or QUILLET_COMPANION_SIZES): " + error);
        return apps::kExitBadInput;
    }
    const std::string& channel = arguments.channel;
    apps::HostWatch host(arguments.host_pid);
    if (host.WaitForEnd(std::chrono::milliseconds(0))) {
        Say("the host " + std::to_string(arguments.host_pid) + " is gone already; exiting");
        return apps::kExitOk;
    }

    std::string problem;
    const apps::ClaimSpace claims = apps::ClaimSpace::OfThisUser(problem);
    apps::ChannelClaim claim;
    if (!claims.IsUsable()) {
        Say("warning: " + problem + "; serving channel " + channel + " unclaimed, so a second copy may run beside this one");
    } else {
        const auto keep_waiting = [&](std::chrono::milliseconds interval) {
            return !host.WaitForEnd(interval) && !stop.load();
        };
        switch (claims.Claim(channel, kClaimWait, keep_waiting, claim, error)) {
            case apps::ClaimResult::kClaimed: break;
            case apps::ClaimResult::kTaken:
                Say("another companion already serves channel " + channel + "; exiting");
                return apps::kExitOk;
            case apps::ClaimResult::kGaveUp:
                Say(stop.load() ? "stopped" : "the host is gone; exiting");
                return apps::kExitOk;
            case apps::ClaimResult::kFailed:
                Say("warning: cannot claim channel " + channel + ": " + error +
                    "; serving it unclaimed, so a second copy may run beside this one");
                break;
        }
    }

    int result = QUILLET_OK;
    Writer writer(quillet_writer_open(channel.c_str(), &result), quillet_writer_close);
    if (!writer) {
        Say(std::string("cannot open the frame block: ") + quillet_strerror(result) + ": " + quillet_last_error_message());
        return apps::kExitNotDone;
    }
    Say("mode " + arguments.mode + ", host " + std::to_string(arguments.host_pid) + ", channel " + channel);
    std::string farewell;
    const int status = Serve(writer.get(), arguments, schedule, host, stop, farewell);
    // The block and the claim go before the last word: should anything end the process while it
    // speaks, nothing is left behind.
    writer.reset();
    claim.Release();
    Say(farewell);
    return status;
}
