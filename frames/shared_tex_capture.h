#pragma once
// SharedTexCapture: turns the frame block of one channel into a host texture and a frame size,
// once per host frame. Render thread only.

#include <cstdint>
#include <string>

#include "host/graphics.h"
#include "host/string.h"
#include "host/vect.h"
#include "platform/shared_block.h"

class SharedTexCapture {
public:
    SharedTexCapture();
    SharedTexCapture(const SharedTexCapture&) = delete;
    SharedTexCapture& operator=(const SharedTexCapture&) = delete;
    // Destroys the texture; closing the block lets its name go once no process holds it.
    ~SharedTexCapture();

    // The first non-empty name sticks for the reader's life.
    void SetChannel(String name);
    // Reads the header, remakes the texture when more than 1000 ms have passed, sets the size.
    void Poll(float seconds);

    Texture* GetTexture() const { return texture_; }
    Vect2 FrameSize() const { return Vect2(frame_width_, frame_height_); }
    const String& Channel() const { return channel_; }

    static constexpr std::int32_t kRefreshIntervalMs = 1000;

private:
    enum class Problem : std::uint8_t { kNone, kNoTerminator, kTooManyFields, kNumberOutOfRange,
                                        kFrameTooLarge, kBlockShrank, kCannotOpen };

    bool Init();
    void ReadHeader(const char* header);
    void RefreshTexture(std::uint32_t now);
    bool RefreshDue(std::uint32_t now) const;
    // Warns of a problem when it first appears, not on every frame it repeats.
    void Report(Problem problem, const std::string& detail = {});

    String channel_;
    Texture* texture_ = nullptr;
    float frame_width_ = 0.0f;
    float frame_height_ = 0.0f;
    std::int32_t last_sequence_ = -1;
    platform::SharedBlock block_;
    const std::uint8_t* view_ = nullptr;
    std::uint32_t last_refresh_tick_ = 0;
    std::int32_t header_height_ = 0;
    std::int32_t header_width_ = 0;
    // Before the first refresh the tick may stand anywhere, 2^31 and above included.
    bool has_refreshed_ = false;
    // The problem last warned of; a good header clears it.
    Problem reported_problem_ = Problem::kNone;
};
