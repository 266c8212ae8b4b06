#pragma once
// Publishes the composed canvas into a channel's frame block after every rendered frame, so that
// any reader of the channel (a quilletsrc pipeline, quillet-inspect) shows the scene live.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/common/png_file.h"
#include "writer/block_writer.h"

namespace apps {

// Why the host cannot publish to `channel`: a name the block's contract refuses. Empty when it can.
std::string PublishChannelRefusal(std::string_view channel);

// Why the host cannot publish a canvas of this size to `channel` at the start of a run: a canvas
// larger than a frame block holds (the text says the limit and how to fix it), or the channel of
// the scene's own sources, `scene_channel`, which would show the canvas inside itself. Empty when
// it can.
std::string PublishRefusal(std::string_view channel, unsigned width, unsigned height, std::string_view scene_channel);

class CanvasPublisher {
public:
    using Clock = std::chrono::steady_clock;
    using Tell = std::function<void(const std::string&)>;
    // How often a block that could not be had is tried again: soon enough to take a channel that
    // becomes free, seldom enough that a failing open (which may wait a few milliseconds for a
    // block being made or removed) never slows the render loop.
    static constexpr std::chrono::seconds kRetryInterval{1};
    // A problem that comes back after it cleared is warned of again at most this often.
    static constexpr std::chrono::seconds kRepeatInterval{60};

    // Opens the channel's block at once, so that a channel taken by another user is told at the
    // start. `warn` gets a line when the canvas cannot be published (once per problem, see
    // kRepeatInterval), `inform` one when it is published again after a problem was told.
    CanvasPublisher(std::string channel, Tell warn, Tell inform, Clock::time_point now);
    // Lets the block go; its name goes with the last holder.
    ~CanvasPublisher();
    CanvasPublisher(const CanvasPublisher&) = delete;
    CanvasPublisher& operator=(const CanvasPublisher&) = delete;

    // Writes `canvas` (top row first) as the channel's next frame: one copy into the block. While
    // the block cannot be had, tries again every kRetryInterval and otherwise skips the frame.
    void Publish(const RgbaImage& canvas, Clock::time_point now);

    const std::string& Channel() const { return channel_; }
    // The last frame reached the block.
    bool Publishing() const { return writer_ != nullptr && !problem_; }

private:
    bool Open(Clock::time_point now);
    void Failed(const std::string& reason, Clock::time_point now);
    void Succeeded();

    std::string channel_;
    Tell warn_;
    Tell inform_;
    std::unique_ptr<writer::BlockWriter> writer_;
    Clock::time_point last_open_attempt_{};
    bool problem_ = false;       // publishing fails now
    bool problem_told_ = false;  // ... and a warning said so
    std::optional<Clock::time_point> last_warning_;
    std::uint32_t untold_problems_ = 0;  // problems since the last warning that none told of
};

}  // namespace apps
