#pragma once
// SharedTexCapture: turns the frame block of one channel into a host texture and a frame size,
// once per host frame. Render thread only.
//
// Only whole frames are kept: a frame that a marking writer is still writing is not copied, and a
// copy whose header changed while it was made is thrown away; either is tried again at the next
// poll, and the last whole picture stays meanwhile (WholeFrameRule says when).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "contract/block_layout.h"
#include "contract/frame_adoption.h"
#include "contract/writer_mark.h"
#include "host/graphics.h"
#include "host/string.h"
#include "host/vect.h"
#include "platform/shared_block.h"
#include "reader/warning_limiter.h"
#include "reader/whole_frame_rule.h"

class SharedTexCapture {
public:
    SharedTexCapture();
    SharedTexCapture(const SharedTexCapture&) = delete;
    SharedTexCapture& operator=(const SharedTexCapture&) = delete;
    // Destroys the texture; closing the block lets its name go once no process holds it. Tells how
    // many refreshes could not take a whole frame, when any could not.
    ~SharedTexCapture();

    // The first non-empty name sticks for the reader's life.
    void SetChannel(String name);
    // How often the texture may be remade, in ms, kept within 1 to 1000. At 1000 it is remade from
    // the pixels every time more than a second has passed; below, only when a new frame arrived.
    void SetRefreshInterval(std::uint32_t milliseconds);
    // Reads the header and remakes the texture when a refresh is due, or when the last one could
    // not take a whole frame.
    void Poll(float seconds);

    Texture* GetTexture() const { return texture_; }
    // The size of the texture last made, so the item's size follows the picture it shows; it stays
    // when the texture goes, and is (0, 0) before the first.
    Vect2 FrameSize() const { return Vect2(frame_width_, frame_height_); }
    const String& Channel() const { return channel_; }
    std::uint32_t RefreshInterval() const { return refresh_interval_ms_; }
    // Refreshes put off, copies thrown away and copies shown as they were, since the reader began.
    const reader::WholeFrameRule::Counts& Counters() const { return rule_.Counters(); }

    static constexpr std::uint32_t kMinRefreshIntervalMs = 1;
    static constexpr std::uint32_t kRefreshIntervalMs = 1000;  // the default, and the longest
    // How long a block may stay not ready (being made, or locked by another holder) before the
    // reader warns, and how long a refused block waits before it is tried again.
    static constexpr std::uint32_t kPatienceMs = 1000;

private:
    enum class Problem : std::uint8_t { kCannotOpen, kTaken, kNoSpace, kNotReady, kCannotMap, kNoTerminator,
                                        kTooManyFields, kNumberOutOfRange, kFrameTooLarge, kNoPixels,
                                        kBlockShrank, kPageNotHad, kNeverWhole, kWriterStopped, kCount };

    bool Init(std::uint32_t now);
    bool OpenBlock(std::uint32_t now);
    // At each refresh: a block whose name now leads elsewhere is let go, to be opened afresh.
    void RecheckBlock();
    bool CopyHeader(char* header);
    bool SameAsLastHeader(const char* header);
    void ReadHeader(const char* header);
    // Says in the log which kind of writer the block has, when it is the first or another.
    void TellWriterKind(contract::WriterKind kind);
    void AdoptSize(std::int32_t width, std::int32_t height);
    // `header` is the copy the poll read; a copy of the pixels is kept only when the header is the
    // same after it.
    void RefreshTexture(std::uint32_t now, const char* header);
    bool RefreshDue(std::uint32_t now) const;
    bool LiveRefresh() const { return refresh_interval_ms_ < kRefreshIntervalMs; }
    // Warns of a problem when it appears, then at most once a minute while it repeats.
    void Report(Problem problem, const std::string& detail = {});
    // Says so when a problem that was warned of is gone.
    void Clear(Problem problem);
    void ClearHeaderProblems();
    // A faulted access: the block shrank, or (still of its full size) a page of it could not be had.
    void ReportFault();
    reader::WarningLimiter& Limiter(Problem problem) { return warnings_[static_cast<std::size_t>(problem)]; }

    String channel_;
    std::string system_name_;  // the channel's block as the system names it
    Texture* texture_ = nullptr;
    float frame_width_ = 0.0f;
    float frame_height_ = 0.0f;
    std::int32_t last_sequence_ = contract::kFreshReaderSequence;
    platform::SharedBlock block_;
    const std::uint8_t* view_ = nullptr;
    std::uint32_t last_refresh_tick_ = 0;
    std::int32_t header_height_ = 0;
    std::int32_t header_width_ = 0;
    // Before the first refresh the tick may stand anywhere, 2^31 and above included.
    bool has_refreshed_ = false;
    std::uint32_t refresh_interval_ms_ = kRefreshIntervalMs;
    // Counts changes of what the texture is made from; a live refresh remakes it only when this
    // moved since the last one.
    std::uint32_t frame_generation_ = 0;
    std::uint32_t refreshed_generation_ = 0;
    std::array<reader::WarningLimiter, static_cast<std::size_t>(Problem::kCount)> warnings_{};
    // Since when the block has been not ready, while it is.
    bool not_ready_ = false;
    std::uint32_t not_ready_since_ = 0;
    // When the block was last refused, while it is.
    bool refused_ = false;
    std::uint32_t refused_at_ = 0;
    // The text and NUL of the header read last; a length of 0 when there is none to compare with.
    char last_header_[contract::kHeaderSize] = {};
    std::size_t last_header_length_ = 0;
    // What the header read last says of its writer and its frame.
    contract::WriterMark mark_;
    // The kind of writer the log was last told of, and how often it changes.
    std::optional<contract::WriterKind> told_kind_;
    reader::WarningLimiter kind_lines_;
    reader::WholeFrameRule rule_;
    // How long the refreshes had waited for a whole frame when one was shown as it was.
    std::uint32_t waited_ms_ = 0;
};
