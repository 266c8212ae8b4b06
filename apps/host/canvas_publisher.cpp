/*
 * Checks, before a run, whether a channel name and canvas size can be published, and writes each
 * rendered canvas into the channel's frame block. CanvasPublisher opens a BlockWriter when it is
 * built and writes one frame per Publish call. After an open or write failure it drops the writer
 * and opens again at most once per kRetryInterval. Failed and Succeeded track one problem at a
 * time, so each problem is warned of once and warnings are spaced by kRepeatInterval.
 */
#include "apps/host/canvas_publisher.h"

#include <utility>

#include "contract/block_layout.h"
#include "contract/block_name.h"

namespace apps {

std::string PublishChannelRefusal(std::string_view channel) {
    switch (contract::CheckChannel(channel)) {
        case contract::ChannelProblem::kNone: return std::string();
        case contract::ChannelProblem::kEmpty: return "the channel name is empty; give one, such as --publish scene";
        case contract::ChannelProblem::kNotUtf8: return "the channel name is not valid UTF-8";
        case contract::ChannelProblem::kTooLong:
            return "the channel name is too long: its shared-memory name " + contract::SystemBlockName(channel) +
                   " takes more than " + std::to_string(contract::kMaxObjectNameBytes) +
                   " bytes after the '/'; give a shorter one";
    }
    // Reached only for a ChannelProblem value that none of the cases names.
    return "the channel name cannot be used";
}

std::string PublishRefusal(std::string_view channel, unsigned width, unsigned height, std::string_view scene_channel) {
    if (!contract::FrameFitsBlock(width, height)) {
        // Widened before multiplying: 70000 x 70000 would wrap in 32-bit unsigned arithmetic.
        const std::int64_t pixels = std::int64_t{width} * height;
        return "--publish: a canvas of " + std::to_string(width) + " x " + std::to_string(height) + " (" +
               std::to_string(pixels) + " pixels) is larger than a frame block holds, " +
               std::to_string(contract::kMaxPixels) + " pixels; make the scene file's \"canvas\" smaller (at a width of " +
               std::to_string(width) + ", a height of at most " + std::to_string(contract::kMaxPixels / width) +
               "), or run without --publish";
    }
    // An empty scene channel skips this check.
    if (!scene_channel.empty() && channel == scene_channel) {
        return "--publish: " + std::string(channel) +
               " is the channel the scene's sources show, so the canvas would be drawn into itself; publish to "
               "another channel";
    }
    return std::string();
}

CanvasPublisher::CanvasPublisher(std::string channel, Tell warn, Tell inform, Clock::time_point now)
    : channel_(std::move(channel)), warn_(std::move(warn)), inform_(std::move(inform)) {
    // Only success is announced here; a failed open has already warned through Failed.
    if (Open(now)) inform_("publishing the canvas to channel " + channel_);
}

CanvasPublisher::~CanvasPublisher() = default;

bool CanvasPublisher::Open(Clock::time_point now) {
    // Stamped before the attempt, so Publish spaces retries from this moment whether or not the
    // open succeeds.
    last_open_attempt_ = now;
    std::string message;
    if (writer::BlockWriter::Open(channel_, writer_, message) != writer::WriteResult::kOk) {
        // Leaves no writer, so Publish knows to retry.
        writer_.reset();
        Failed("cannot publish the canvas to channel " + channel_ + ": " + message, now);
        return false;
    }
    return true;
}

void CanvasPublisher::Publish(const RgbaImage& canvas, Clock::time_point now) {
    if (!writer_) {
        // Within kRetryInterval of the last attempt the frame is skipped without trying. With an
        // attempt at 0 s, a frame at 0.5 s is dropped and one at 1.0 s tries Open again.
        if (now - last_open_attempt_ < kRetryInterval || !Open(now)) return;
    }
    std::string message;
    const writer::WriteResult written = writer_->Write(canvas.width, canvas.height, canvas.pixels.data(), 0,
                                                       writer::RowOrder::kTopFirst, std::nullopt, message);
    if (written != writer::WriteResult::kOk) {
        // Opened afresh at the next try: a writer that lost its block would otherwise try to open
        // it again at every frame.
        writer_.reset();
        // A failed write counts as an attempt, so the reopen waits a full interval.
        last_open_attempt_ = now;
        Failed("cannot publish the canvas to channel " + channel_ + ": " + message, now);
        return;
    }
    Succeeded();
}

void CanvasPublisher::Failed(const std::string& reason, Clock::time_point now) {
    // While problem_ is set, further failures belong to the same problem and neither warn nor
    // count.
    if (problem_) return;  // told, or counted, when it began
    problem_ = true;
    // A new problem within kRepeatInterval of the last warning is only counted. Because
    // problem_told_ stays false, its recovery is not announced either.
    if (last_warning_ && now - *last_warning_ < kRepeatInterval) {
        ++untold_problems_;
        problem_told_ = false;
        return;
    }
    std::string line = reason;
    if (untold_problems_ > 0) {
        // For example: a warning at 0 s, then problems at 10 s and 30 s, are counted; one at 70 s
        // warns with "(2 more such problem(s) ...)".
        line += " (" + std::to_string(untold_problems_) + " more such problem(s) since the last such line)";
    }
    warn_(line + "; trying again every " + std::to_string(kRetryInterval.count()) + " s");
    last_warning_ = now;
    untold_problems_ = 0;
    problem_told_ = true;
}

void CanvasPublisher::Succeeded() {
    // Recovery is announced only for a problem that was warned of.
    if (problem_ && problem_told_) inform_("publishing the canvas to channel " + channel_ + " again");
    problem_ = false;
    problem_told_ = false;
}

}  // namespace apps
