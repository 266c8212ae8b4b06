#include "reader/whole_frame_rule.h"

#include <algorithm>
#include <limits>

#include "platform/tick_interval.h"

namespace reader {

namespace {

void CountOne(std::uint32_t& count) {
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

}  // namespace

void WholeFrameRule::HeaderChanged(std::uint32_t now) {
    header_seen_ = true;
    header_changed_at_ = now;
    changed_since_attempt_ = true;
}

WholeFrameRule::Decision WholeFrameRule::Decide(std::uint32_t now, std::uint32_t refresh_interval_ms,
                                                contract::FrameState state) const {
    const bool being_written = state == contract::FrameState::kBeingWritten;
    // A mark nobody has touched for so long is no frame in progress: its writer is gone or stuck.
    if (being_written && header_seen_ &&
        platform::IntervalElapsed(now, header_changed_at_, true, static_cast<std::int32_t>(kPatienceMs))) {
        return Decision::kWriterStopped;
    }
    // Frames keep coming and none could be taken whole: the picture moves on anyway. The tick's
    // signed difference, so that a wrap between the two readings is harmless.
    if (waiting_ && changed_since_attempt_) {
        const auto waited = static_cast<std::int32_t>(now - put_off_since_);
        const auto longest = static_cast<std::int32_t>(std::max(refresh_interval_ms, kLongestPutOffMs));
        if (waited >= longest) return Decision::kForce;
    }
    return being_written ? Decision::kPutOff : Decision::kTake;
}

void WholeFrameRule::Waited(std::uint32_t now) {
    if (!waiting_) put_off_since_ = now;
    waiting_ = true;
    changed_since_attempt_ = false;
}

void WholeFrameRule::PutOff(std::uint32_t now) {
    CountOne(counts_.put_off);
    Waited(now);
}

void WholeFrameRule::ThrownAway(std::uint32_t now) {
    CountOne(counts_.thrown_away);
    Waited(now);
}

void WholeFrameRule::Kept(bool forced) {
    if (forced) CountOne(counts_.shown_as_they_were);
    NothingToTake();
}

void WholeFrameRule::NothingToTake() {
    waiting_ = false;
    changed_since_attempt_ = false;
}

void WholeFrameRule::Restart() {
    const Counts counts = counts_;
    *this = WholeFrameRule();
    counts_ = counts;
}

std::uint32_t WholeFrameRule::WaitedMs(std::uint32_t now) const {
    if (!waiting_) return 0;
    const auto waited = static_cast<std::int32_t>(now - put_off_since_);
    return waited > 0 ? static_cast<std::uint32_t>(waited) : 0;
}

}  // namespace reader
