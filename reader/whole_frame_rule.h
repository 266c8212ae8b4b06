#pragma once
// When a refresh may take the block's frame. A frame being written is put off to the next poll;
// a copy whose header changed while it was made is thrown away and tried again; a writer that
// keeps writing new frames without a pause is still shown now and then, even torn; and a mark
// that stands unchanged for too long means the writer stopped in the middle of a frame.
//
// Pure: it is told the tick, the refresh interval, the state of the frame the header names and
// when the header's text changed, and keeps only times and counts. The reader acts on its answers.

#include <cstdint>

#include "contract/writer_mark.h"

namespace reader {

class WholeFrameRule {
public:
    // The longest a refresh waits for a whole frame while new frames keep coming, unless the
    // refresh interval is longer.
    static constexpr std::uint32_t kLongestPutOffMs = 100;
    // How long a mark may stand unchanged before the writer is taken to have stopped mid-frame.
    static constexpr std::uint32_t kPatienceMs = 1000;

    enum class Decision {
        kTake,           // copy the pixels; keep the copy when the header is the same after it
        kPutOff,         // a frame is being written: no copy, try again at the next poll
        kForce,          // no whole frame for too long while frames keep coming: copy and keep it
        kWriterStopped,  // the mark has stood unchanged for more than kPatienceMs: no copy
    };

    struct Counts {
        std::uint32_t put_off = 0;             // refreshes put off while a frame was being written
        std::uint32_t thrown_away = 0;         // copies whose header changed while they were made
        std::uint32_t shown_as_they_were = 0;  // copies kept by force not known whole, possibly torn
    };

    // The header's text changed at `now` (a new frame, a mark, anything).
    void HeaderChanged(std::uint32_t now);
    // What a refresh at `now` does with a frame in `state`. Changes nothing.
    Decision Decide(std::uint32_t now, std::uint32_t refresh_interval_ms, contract::FrameState state) const;

    // What became of the refresh the rule was asked about. `forced`: kept by force though not
    // known to be whole.
    void PutOff(std::uint32_t now);
    void ThrownAway(std::uint32_t now);
    void Kept(bool forced);
    // The header names no frame that could be taken: nothing is waited for any more.
    void NothingToTake();
    // Another block: what was seen of the last one is forgotten, the counts stay.
    void Restart();

    // A refresh was put off or its copy thrown away, and no copy has been kept since: the next
    // poll tries again, whatever the refresh interval.
    bool RetryPending() const { return waiting_; }
    // How long the refreshes have waited for a whole frame, while they do; 0 otherwise.
    std::uint32_t WaitedMs(std::uint32_t now) const;
    const Counts& Counters() const { return counts_; }

private:
    void Waited(std::uint32_t now);

    bool header_seen_ = false;
    std::uint32_t header_changed_at_ = 0;
    // The header changed since the last refresh's outcome: a new frame came meanwhile.
    bool changed_since_attempt_ = false;
    bool waiting_ = false;
    std::uint32_t put_off_since_ = 0;  // the first refresh that waited, while waiting_
    Counts counts_;
};

}  // namespace reader
