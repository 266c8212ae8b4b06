/*
 * FrameStarts books each frame start and the render thread's processor time into one-second
 * windows. It judges each window with Held as the window closes and turns the results into News,
 * with repeats and recovery spaced by kRepeatInterval. NextFrameDue sets deadlines on its own. The
 * first two starts only set the baseline.
 */
#include "apps/host/frame_pacer.h"

#include <algorithm>

namespace apps {

// period_ is one frame's length: 60 fps gives about 16.67 ms.
FramePacer::FramePacer(double fps, Clock::time_point start)
    : fps_(fps),
      period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      due_(start) {}

bool FramePacer::Held(std::int64_t frames, double busy) const {
    const double drawn = static_cast<double>(frames);
    // Not held only when both fail. At 60 fps with 20 frames, 40 < 60 fails. Busy 0.8 s then gives
    // 48 > 40, not held; busy 0.6 s gives 36 <= 40, held.
    return drawn * 2.0 >= fps_ || busy * fps_ <= 2.0 * drawn;
}

FramePacer::News FramePacer::FrameStarts(Clock::time_point now, std::chrono::nanoseconds processor_time) {
    News news;
    // The first frame may be slow for reasons of its own (first textures, first mappings).
    if (++frames_started_ <= 2) {
        second_start_ = now;
        frames_in_second_ = frames_started_ == 2 ? 1 : 0;
        busy_in_second_ = 0.0;
        last_start_ = now;
        last_processor_time_ = processor_time;
        return news;
    }
    // The thread's time since the last frame started, spread evenly over the seconds it spans.
    const double busy = std::chrono::duration<double>(processor_time - last_processor_time_).count();
    const double span = std::chrono::duration<double>(now - last_start_).count();
    // Each stretch gets busy time in proportion to its length; a zero span gives 0 instead of
    // dividing by zero.
    const auto share = [&](Clock::time_point from, Clock::time_point to) {
        return span > 0.0 ? busy * std::chrono::duration<double>(to - from).count() / span : 0.0;
    };
    Clock::time_point counted_to = last_start_;
    std::int64_t ended = 0, ended_not_held = 0;
    // Closes every whole second that has passed. After a stall, the seconds after the first close
    // with 0 frames.
    while (now - second_start_ >= std::chrono::seconds(1)) {
        const Clock::time_point second_end = second_start_ + std::chrono::seconds(1);
        busy_in_second_ += share(counted_to, second_end);
        counted_to = second_end;
        ++ended;
        if (!Held(frames_in_second_, busy_in_second_)) {
            ++ended_not_held;
            seconds_held_since_ = 0;
        } else {
            ++seconds_held_since_;
        }
        news.frames_in_last_second = frames_in_second_;
        frames_in_second_ = 0;
        busy_in_second_ = 0.0;
        second_start_ = second_end;
    }
    busy_in_second_ += share(counted_to, now);
    last_start_ = now;
    last_processor_time_ = processor_time;
    ++frames_in_second_;
    seconds_judged_ += ended;
    seconds_not_held_ += ended_not_held;
    // The first unheld second is reported at once, restarting the repeat timing.
    if (ended_not_held > 0 && !not_held_) {
        not_held_ = true;
        seconds_held_since_ = 0;
        untold_seconds_ = 0;
        told_at_ = now;
        news.change = Change::kNotHeld;
        return news;
    }
    if (!not_held_) return news;
    untold_seconds_ += ended_not_held;
    // Recovery needs kRepeatInterval consecutive held seconds; one unheld second resets the count.
    if (seconds_held_since_ >= kRepeatInterval.count()) {
        not_held_ = false;
        news.change = Change::kHeldAgain;
    } else if (ended_not_held > 0 && now - told_at_ >= kRepeatInterval) {
        news.change = Change::kStillNotHeld;
    } else {
        return news;
    }
    news.seconds_not_held = untold_seconds_;
    untold_seconds_ = 0;
    told_at_ = now;
    return news;
}

FramePacer::Clock::time_point FramePacer::NextFrameDue(Clock::time_point now) {
    // due_ moves on by one period but never behind now, so a late loop skips the frames it missed
    // instead of rushing through them.
    due_ = std::max(due_ + period_, now);
    return due_;
}

}  // namespace apps
