// The demo companion: writes a moving picture into the frame block of the channel it is given,
// about 30 times a second, until the host process is gone. Each frame carries the time its
// drawing began as its capture stamp. `--help` tells the options.
#include <algorithm>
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
#include "companion_process/channel_claim.h"
#include "apps/companion/companion_command_line.h"
#include "apps/companion/companion_picture.h"
#include "companion_process/host_watch.h"
#include "apps/companion/size_schedule.h"
#include "quillet/writer.h"

namespace {

// How long a new copy waits for an older one to let go of the channel: back-to-back restarts
// start the new copy moments before the old one sees its host gone.
constexpr auto kClaimWait = std::chrono::seconds(3);

// How long the companion waits before trying a channel again that it could not have (another
// user's block holds the name, or shared memory is full): short at first, so it takes the channel
// the moment it is free, then longer up to once a second.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kLongestRetry = std::chrono::seconds(1);

// A line on standard error. Nobody may be reading it any more (SIGPIPE is ignored, so the write
// just fails): the companion's work does not depend on it.
void Say(const std::string& text) { std::fprintf(stderr, "quillet-companion: %s\n", text.c_str()); }

using Writer = std::unique_ptr<quillet_writer, decltype(&quillet_writer_close)>;

// Why the companion stopped writing into a block.
enum class ServeEnd {
    kDone,       // the host is gone, a stop was asked for, or a write failed for good: exit
    kBlockLost,  // the block can no longer be written (no space, or taken over): have it again
};

// Opens the channel's block, trying again while the host lives for as long as the block cannot be
// had for a reason that passes (another user's block holds the name, shared memory is full). Each
// reason is said once. Null, with `farewell` and `status` set, when the companion is to exit.
Writer OpenWhenPossible(const std::string& channel, companion_process::HostWatch& host, const std::atomic<bool>& stop,
                        std::string& farewell, int& status) {
    std::string said;
    auto retry = kFirstRetry;
    for (;;) {
        int result = QUILLET_OK;
        Writer writer(quillet_writer_open(channel.c_str(), &result), quillet_writer_close);
        if (writer) {
            if (!said.empty()) Say("channel " + channel + " can be written again");
            return writer;
        }
        const std::string reason = std::string(quillet_strerror(result)) + ": " + quillet_last_error_message();
        if (result != QUILLET_ERROR_OPEN) {
            farewell = "cannot open the frame block: " + reason;
            status = apps::kExitNotDone;
            return Writer(nullptr, quillet_writer_close);
        }
        if (reason != said) {
            Say("cannot open the frame block: " + reason + "; trying again until it can be had while the host runs");
            said = reason;
        }
        if (host.WaitForEnd(retry)) {
            farewell = "the host is gone; exiting";
            status = apps::kExitOk;
            return Writer(nullptr, quillet_writer_close);
        }
        if (stop.load()) {
            farewell = "stopped";
            status = apps::kExitOk;
            return Writer(nullptr, quillet_writer_close);
        }
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
    }
}

// Writes frames until the host is gone, a stop is asked for or the block is lost; `status` is the
// exit status when the companion is to exit. `last_loss` is the loss said last, until a frame is
// written.
ServeEnd Serve(quillet_writer* writer, const apps::CompanionArguments& arguments,
               const std::vector<apps::ScheduledSize>& schedule, companion_process::HostWatch& host, const std::atomic<bool>& stop,
               std::string& farewell, int& status, std::string& last_loss) {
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
        if (result == QUILLET_ERROR_WRITE) {
            // The block is let go and had again; a loss that repeats without a frame between is
            // said once.
            const std::string reason =
                std::string("cannot write a frame: ") + quillet_strerror(result) + ": " + quillet_last_error_message();
            if (reason != last_loss) Say(reason + "; opening the block again");
            last_loss = reason;
            return ServeEnd::kBlockLost;
        }
        last_loss.clear();
        if (result != QUILLET_OK) {
            farewell = std::string("cannot write a frame: ") + quillet_strerror(result) + ": " +
                       quillet_last_error_message();
            status = apps::kExitNotDone;
            return ServeEnd::kDone;
        }
        ++frame;
        next += period;
        // The wait for the next frame is the watch on the host: its end (or a signal) cuts it short.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        if (host.WaitForEnd(wait)) {
            farewell = "the host is gone; exiting";
            status = apps::kExitOk;
            return ServeEnd::kDone;
        }
        if (stop.load()) {
            farewell = "stopped";
            status = apps::kExitOk;
            return ServeEnd::kDone;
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
    companion_process::HostWatch host(arguments.host_pid);
    if (host.WaitForEnd(std::chrono::milliseconds(0))) {
        Say("the host " + std::to_string(arguments.host_pid) + " is gone already; exiting");
        return apps::kExitOk;
    }

    std::string problem;
    const companion_process::ClaimSpace claims = companion_process::ClaimSpace::OfThisUser(problem);
    companion_process::ChannelClaim claim;
    if (!claims.IsUsable()) {
        Say("warning: " + problem + "; serving channel " + channel + " unclaimed, so a second copy may run beside this one");
    } else {
        const auto keep_waiting = [&](std::chrono::milliseconds interval) {
            return !host.WaitForEnd(interval) && !stop.load();
        };
        switch (claims.Claim(channel, kClaimWait, keep_waiting, claim, error)) {
            case companion_process::ClaimResult::kClaimed: break;
            case companion_process::ClaimResult::kTaken:
                Say("another companion already serves channel " + channel + "; exiting");
                return apps::kExitOk;
            case companion_process::ClaimResult::kTakenByAnotherUser:
                Say("warning: another user's companion holds channel " + channel + ": " + error +
                    "; exiting (remove the file if no companion of theirs should serve it)");
                return apps::kExitOk;
            case companion_process::ClaimResult::kGaveUp:
                Say(stop.load() ? "stopped" : "the host is gone; exiting");
                return apps::kExitOk;
            case companion_process::ClaimResult::kFailed:
                Say("warning: cannot claim channel " + channel + ": " + error +
                    "; serving it unclaimed, so a second copy may run beside this one");
                break;
        }
    }

    Say("mode " + arguments.mode + ", host " + std::to_string(arguments.host_pid) + ", channel " + channel);
    std::string farewell;
    int status = apps::kExitOk;
    Writer writer(nullptr, quillet_writer_close);
    std::string last_loss;
    for (;;) {
        writer = OpenWhenPossible(channel, host, stop, farewell, status);
        if (!writer) break;
        if (Serve(writer.get(), arguments, schedule, host, stop, farewell, status, last_loss) == ServeEnd::kDone) break;
        writer.reset();
        // A block lost under a write is not had again at once: whatever took it may still be at work.
        if (host.WaitForEnd(kLongestRetry)) {
            farewell = "the host is gone; exiting";
            break;
        }
        if (stop.load()) {
            farewell = "stopped";
            break;
        }
    }
    // The block and the claim go before the last word: should anything end the process while it
    // speaks, nothing is left behind.
    writer.reset();
    claim.Release();
    Say(farewell);
    return status;
}
