#pragma once
// Paces the host's render loop at the asked frame rate and tells when the host cannot hold it.
//
// Each second from the second frame's start is judged by the frames that started in it and by
// the processor time the render thread used in it. The second did not hold the rate when fewer
// than half the asked frames started and the thread's own time per frame was more than two frame
// periods: drawing alone could not reach half the rate. A machine too busy to give the thread its
// time is not the host failing (the run's summary gives the rate reached either way). The first
// such second is told at once; more of them at most once per kRepeatInterval, with their number;
// and a line when the rate has been held for a whole kRepeatInterval again. A loop that falls
// behind goes on from where it is instead of rendering the frames it missed back to back.

#include <chrono>
#include <cstdint>

namespace apps {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    // A rate that stays unheld is told again at most this often, and told held again after it
    // has been held this long.
    static constexpr std::chrono::seconds kRepeatInterval{60};

    enum class Change {
        kNone,
        kNotHeld,       // the first second that did not hold the rate (or the first since it was held again)
        kStillNotHeld,  // another second that did not hold it, at most once per interval
        kHeldAgain,     // held for a whole interval after seconds that did not hold it
    };
    struct News {
        Change change = Change::kNone;
        std::int64_t frames_in_last_second = 0;  // of the last second judged
        std::int64_t seconds_not_held = 0;       // for kStillNotHeld and kHeldAgain: since the last line
    };

    // `fps` is finite and positive; the first frame is due at `start`.
    FramePacer(double fps, Clock::time_point start);

    // A frame starts at `now`, the render thread having used `processor_time` so far: counted in
    // its second, and what that tells about the rate.
    News FrameStarts(Clock::time_point now, std::chrono::nanoseconds processor_time);
    // The frame that started last has been rendered by `now`: when the next one is due.
    Clock::time_point NextFrameDue(Clock::time_point now);

    double Fps() const { return fps_; }
    std::int64_t SecondsJudged() const { return seconds_judged_; }
    std::int64_t SecondsNotHeld() const { return seconds_not_held_; }

private:
    // Whether a second of `frames` frames and `busy` seconds of the thread's time held the rate.
    bool Held(std::int64_t frames, double busy) const;

    double fps_;
    Clock::duration period_;
    Clock::time_point due_;
    std::int64_t frames_started_ = 0;
    Clock::time_point last_start_;
    std::chrono::nanoseconds last_processor_time_{};
    Clock::time_point second_start_;
    std::int64_t frames_in_second_ = 0;
    double busy_in_second_ = 0.0;
    std::int64_t seconds_judged_ = 0;
    std::int64_t seconds_not_held_ = 0;
    bool not_held_ = false;
    std::int64_t seconds_held_since_ = 0;  // consecutive seconds held while not_held_
    std::int64_t untold_seconds_ = 0;
    Clock::time_point told_at_;
};

}  // namespace apps
