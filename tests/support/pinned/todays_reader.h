#pragma once
// The plug-in's reader of today, pinned: reader/shared_tex_capture.h at commit
// 1674245ffeddde301ebc1cbed8939c2756225eae (as last changed at dd89634a), before readers took only
// whole frames, with the class renamed and put in namespace pinned. Tests pair it with the writers
// to show that a reader of today reads a marking writer's block as it read a writer of today's.
// Nothing here follows later changes of the reader on purpose.
// TodaysTexCapture: turns the frame block of one channel into a host texture and a frame size,
// once per host frame. Render thread only.

#include <array>
#include <cstdint>
#include <string>

#include "contract/block_layout.h"
#include "contract/frame_adoption.h"
#include "host/graphics.h"
#include "host/string.h"
#include "host/vect.h"
#include "platform/shared_block.h"
#include "reader/warning_limiter.h"

namespace pinned {

class TodaysTexCapture {
public:
    TodaysTexCapture();
    TodaysTexCapture(const TodaysTexCapture&) = delete;
    TodaysTexCapture& operator=(const TodaysTexCapture&) = delete;
    // Destroys the texture; closing the block lets its name go once no process holds it.
    ~TodaysTexCapture();

    // The first non-empty name sticks for the reader's life.
    void SetChannel(String name);
    // How often the texture may be remade, in ms, kept within 1 to 1000. At 1000 it is remade from
    // the pixels every time more than a second has passed; below, only when a new frame arrived.
    void SetRefreshInterval(std::uint32_t milliseconds);
    // Reads the header and remakes the texture when a refresh is due.
    void Poll(float seconds);

    Texture* GetTexture() const { return texture_; }
    // The size of the texture last made, so the item's size follows the picture it shows; it stays
    // when the texture goes, and is (0, 0) before the first.
    Vect2 FrameSize() const { return Vect2(frame_width_, frame_height_); }
    const String& Channel() const { return channel_; }
    std::uint32_t RefreshInterval() const { return refresh_interval_ms_; }

    static constexpr std::uint32_t kMinRefreshIntervalMs = 1;
    static constexpr std::uint32_t kRefreshIntervalMs = 1000;  // the default, and the longest
    // How long a block may stay not ready (being made, or locked by another holder) before the
    // reader warns, and how long a refused block waits before it is tried again.
    static constexpr std::uint32_t kPatienceMs = 1000;

private:
    enum class Problem : std::uint8_t { kCannotOpen, kTaken, kNotReady, kCannotMap, kNoTerminator,
                                        kTooManyFields, kNumberOutOfRange, kFrameTooLarge,
                                        kBlockShrank, kCount };

    bool Init(std::uint32_t now);
    bool OpenBlock(std::uint32_t now);
    // At each refresh: a block whose name now leads elsewhere is let go, to be opened afresh.
    void RecheckBlock();
    bool CopyHeader(char* header);
    bool SameAsLastHeader(const char* header);
    void ReadHeader(const char* header);
    void AdoptSize(std::int32_t width, std::int32_t height);
    void RefreshTexture(std::uint32_t now);
    bool RefreshDue(std::uint32_t now) const;
    bool LiveRefresh() const { return refresh_interval_ms_ < kRefreshIntervalMs; }
    // Warns of a problem when it appears, then at most once a minute while it repeats.
    void Report(Problem problem, const std::string& detail = {});
    // Says so when a problem that was warned of is gone.
    void Clear(Problem problem);
    void ClearHeaderProblems();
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
};

}  // namespace pinned
