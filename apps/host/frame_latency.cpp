/*
 * Turns writer stamps and host frame times into latency figures. FirstDrawn turns each stamp into
 * a sample through StampAge. It keeps every write and capture sample, plus a ring of the latest
 * write samples. ProgressPart reads the ring, and EndOfRun reads the full lists beside
 * HostFrameTimes's medians. NearestRank takes its samples by value, so the stored vectors are
 * never reordered.
 */
#include "apps/host/frame_latency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "apps/common/stamp_age.h"

namespace apps {
namespace {

// "1 frame", "3 frames".
std::string Count(std::size_t count, const char* one, const char* many) {
    // Only a count of exactly 1 takes the singular word.
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Dereferences NearestRank's result, so samples must be non-empty; EndOfRun calls it only after
// checking that.
std::string MedianAndP99(const std::vector<std::int64_t>& samples) {
    return Milliseconds(*NearestRank(samples, 50.0)) + " ms median, " + Milliseconds(*NearestRank(samples, 99.0)) +
           " ms 99th percentile";
}

}  // namespace

std::optional<std::int64_t> NearestRank(std::vector<std::int64_t> samples, double percent) {
    // !(percent > 0.0) also rejects NaN.
    if (samples.empty() || !(percent > 0.0) || percent > 100.0) return std::nullopt;
    // The rank is computed in whole hundredths of a percent, so 99 % of 100 samples is rank 99
    // exactly, not one more for a rounding error of the product.
    const auto hundredths = static_cast<std::uint64_t>(std::llround(percent * 100.0));
    const std::uint64_t count = samples.size();
    // The rank is rounded up from hundredths × count / 10000. For 99 % of 100 samples: 9900 × 100
    // + 9999 = 999999, and 999999 / 10000 gives rank 99. For 50 % of 3 samples: 24999 / 10000
    // gives rank 2, the middle one. The max keeps rank 1 when the hundredths round to 0.
    const std::uint64_t rank = std::max<std::uint64_t>(1, (hundredths * count + 9999) / 10000);
    const auto nth = samples.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    // Partially orders the copy so nth holds the value a full sort would place there.
    std::nth_element(samples.begin(), nth, samples.end());
    return *nth;
}

std::string Milliseconds(std::int64_t nanoseconds) {
    char text[32];
    // For example, 9800000 ns gives "9.8".
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(nanoseconds) / 1e6);
    return text;
}

void HostFrameTimes::FrameDrawn(std::int64_t start_ns, std::int64_t end_ns) {
    // The first frame gives no interval, only a drawing time, so intervals_ns_ holds one sample
    // fewer.
    if (last_start_ns_) intervals_ns_.push_back(start_ns - *last_start_ns_);
    last_start_ns_ = start_ns;
    drawing_ns_.push_back(end_ns - start_ns);
}

HostFrameFigures HostFrameTimes::Figures() const {
    // Either figure is empty when there are no samples for it.
    return {NearestRank(intervals_ns_, 50.0), NearestRank(drawing_ns_, 50.0)};
}

FrameLatency::FrameLatency(std::string source_name) : source_name_(std::move(source_name)) {}

std::optional<std::int64_t> FrameLatency::Sample(std::int64_t stamp_ns, std::int64_t frame_end_ns) {
    const std::optional<std::int64_t> age = StampAge(stamp_ns, frame_end_ns);
    if (!age) ++unusable_stamps_;
    return age;
}

void FrameLatency::FirstDrawn(std::optional<std::int64_t> written_ns, std::optional<std::int64_t> captured_ns,
                              std::int64_t frame_end_ns) {
    ++frames_drawn_;
    // Describes only the most recent first-drawn frame, for ProgressPart.
    last_unstamped_ = !written_ns;
    if (written_ns) {
        ++stamped_frames_;
        if (const auto sample = Sample(*written_ns, frame_end_ns)) {
            written_samples_.push_back(*sample);
            // The ring fills to kRecentSamples, then overwrites at recent_next_. The modulo wraps
            // it to the oldest slot, so the 121st sample replaces index 0.
            if (recent_.size() < kRecentSamples) {
                recent_.push_back(*sample);
            } else {
                recent_[recent_next_] = *sample;
            }
            recent_next_ = (recent_next_ + 1) % kRecentSamples;
        }
    }
    // Sampled independently of the write stamp, and an unusable capture stamp is counted in the
    // same unusable_stamps_ tally.
    if (captured_ns) {
        if (const auto sample = Sample(*captured_ns, frame_end_ns)) captured_samples_.push_back(*sample);
    }
}

std::string FrameLatency::ProgressPart() const {
    std::string text;
    // An unstamped last frame shows as unstamped even when older samples are in the ring.
    if (last_unstamped_) {
        text = ", unstamped";
    } else if (!recent_.empty()) {
        text = ", " + Milliseconds(*NearestRank(recent_, 50.0)) + " ms to canvas (p99 " +
               Milliseconds(*NearestRank(recent_, 99.0)) + ")";
    }
    if (torn_ > 0) text += ", " + std::to_string(torn_) + " torn thrown away";
    return text;
}

std::string FrameLatency::EndOfRun(const HostFrameFigures& host, const SourceRunFacts& facts) const {
    std::string text = "source \"" + source_name_ + "\": " + Count(frames_drawn_, "texture", "textures") + " made";
    if (facts.frames_written) {
        // A negative count is shown as 0 frames.
        text += " from " + Count(static_cast<std::size_t>(std::max<std::int64_t>(*facts.frames_written, 0)), "frame",
                                 "frames") + " written";
    }
    if (facts.refresh_interval_ms) text += " (refresh at most every " + std::to_string(*facts.refresh_interval_ms) + " ms)";
    if (!written_samples_.empty()) {
        text += "; writer to canvas " + MedianAndP99(written_samples_);
        if (!captured_samples_.empty()) text += "; capture to canvas " + MedianAndP99(captured_samples_);
        if (host.frame_interval_ns) text += "; host frame interval " + Milliseconds(*host.frame_interval_ns) + " ms";
        if (host.drawing_ns) {
            // The separator depends on whether the frame interval came first.
            text += std::string(host.frame_interval_ns ? ", " : "; ") + "drawing " + Milliseconds(*host.drawing_ns) +
                    " ms median";
        }
    } else if (frames_drawn_ == 0) {
        text += ", so there is no time to canvas";
    } else if (stamped_frames_ == 0) {
        text += "; the writer stamps no frames, so there is no time to canvas";
    } else {
        text += "; no stamp of the writer was usable, so there is no time to canvas";
    }
    if (unusable_stamps_ > 0) {
        text += "; " + Count(unusable_stamps_, "stamp", "stamps") +
                " unusable (ahead of the host's clock or more than 10 s old)";
    }
    // Torn copies are always given here, even at zero, unlike on the progress line.
    text += "; " + Count(torn_, "torn copy", "torn copies") + " thrown away";
    return text;
}

}  // namespace apps
