#pragma once
// How long the frames of a source took from its writer to the canvas, for the host's progress
// line and its end-of-run lines.
//
// A sample is the end of the host frame in which the source first drew a frame, less the stamp
// its writer put in that frame's header: the write stamp (the writer's pixels were done) and,
// when the writer had one, the capture stamp. Every time is in nanoseconds of the machine's
// monotonic clock (platform::StampClockNow). A stamp ahead of the host's reading, or more than
// 10 s behind it (apps::StampAge), cannot be from this machine's clock as the host sees it (a
// writer in another time namespace, or a broken stamp): it is counted as unusable, never as a
// sample.
//
// Figures are the median and the 99th percentile by nearest rank: the smallest sample with at
// least that share of the samples at or below it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apps {

// The sample at `percent` (above 0, at most 100) by nearest rank; empty when there is none.
std::optional<std::int64_t> NearestRank(std::vector<std::int64_t> samples, double percent);

// A duration in nanoseconds as the host's lines give it: milliseconds with one decimal, "9.8".
std::string Milliseconds(std::int64_t nanoseconds);

// The host's own figures, beside each source's at the end of the run.
struct HostFrameFigures {
    std::optional<std::int64_t> frame_interval_ns;  // median interval between frame starts
    std::optional<std::int64_t> drawing_ns;         // median time a frame took to draw
};

// What the host knows of a source beside its textures, for its end-of-run line.
struct SourceRunFacts {
    std::optional<std::int64_t> frames_written;    // by its writer while the host watched
    std::optional<std::int32_t> refresh_interval_ms;  // the most often the source remakes its texture
};

// The host's frames: when each started and how long it took to draw.
class HostFrameTimes {
public:
    void FrameDrawn(std::int64_t start_ns, std::int64_t end_ns);
    HostFrameFigures Figures() const;

private:
    std::optional<std::int64_t> last_start_ns_;
    std::vector<std::int64_t> intervals_ns_;
    std::vector<std::int64_t> drawing_ns_;
};

class FrameLatency {
public:
    // The progress line's figures are over this many of the latest samples.
    static constexpr std::size_t kRecentSamples = 120;

    explicit FrameLatency(std::string source_name);

    // The source drew a frame for the first time in the host frame that ended at `frame_end_ns`;
    // the frame's header carried these stamps (none when its writer stamps no frames).
    void FirstDrawn(std::optional<std::int64_t> written_ns, std::optional<std::int64_t> captured_ns,
                    std::int64_t frame_end_ns);
    // A copy made and destroyed within one advance of the source without being drawn: the reader
    // found the frame changed under its copy and threw the copy away.
    void TornThrownAway() { ++torn_; }

    // What the progress line adds after the source's name and frame size:
    // ", 9.8 ms to canvas (p99 17.2)", or ", unstamped" when the last frame drawn carried no write
    // stamp, then ", 3 torn thrown away" when any was. Empty before the first frame.
    std::string ProgressPart() const;
    // The line for the end of the run, beginning `source "NAME": N textures made from M frames
    // written (refresh at most every R ms)`: a source remakes its texture at most once per refresh
    // interval, so far fewer textures than frames written is what that interval asks for.
    std::string EndOfRun(const HostFrameFigures& host, const SourceRunFacts& facts = {}) const;

    std::size_t FramesDrawn() const { return frames_drawn_; }
    std::size_t UnusableStamps() const { return unusable_stamps_; }
    std::size_t TornCopies() const { return torn_; }

private:
    // The sample for one stamp, or empty (and counted) when the stamp is unusable.
    std::optional<std::int64_t> Sample(std::int64_t stamp_ns, std::int64_t frame_end_ns);

    std::string source_name_;
    std::size_t frames_drawn_ = 0;
    std::size_t stamped_frames_ = 0;
    std::size_t unusable_stamps_ = 0;
    std::size_t torn_ = 0;
    bool last_unstamped_ = false;
    std::vector<std::int64_t> written_samples_;
    std::vector<std::int64_t> captured_samples_;
    // The latest kRecentSamples write samples, oldest overwritten first.
    std::vector<std::int64_t> recent_;
    std::size_t recent_next_ = 0;
};

}  // namespace apps
