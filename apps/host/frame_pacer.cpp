#include "apps/host/frame_pacer.h"

#include <algorithm>

namespace apps {

FramePacer::FramePacer(double fps, Clock::time_point start)
    : fps_(fps),
      period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      due_(start) {}

FramePacer::News FramePacer::FrameStarts(Clock::time_point now) {
    News news;
    // The first frame may be slow for reasons of its own (first textures, first mappings).
    if (++frames_started_ <= 2) {
        second_start_ = now;
        frames_in_second_ = frames_started_ == 2 ? 1 : 0;
        return news;
    }
    std::int64_t ended = 0, ended_not_held = 0;
    while (now - second_start_ >= std::chrono::seconds(1)) {
        ++ended;
        if (static_cast<double>(frames_in_second_) * 2.0 < fps_) {
            ++ended_not_held;
            seconds_held_since_ = 0;
        } else {
            ++seconds_held_since_;
        }
        news.frames_in_last_second = frames_in_second_;
        frames_in_second_ = 0;
        second_start_ += std::chrono::seconds(1);
    }
    ++frames_in_second_;
    seconds_judged_ += ended;
    seconds_not_held_ += ended_not_held;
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
    due_ = std::max(due_ + period_, now);
    return due_;
}

}  // namespace apps
