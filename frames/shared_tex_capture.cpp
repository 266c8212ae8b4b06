/*
 * Each Poll opens the channel's block when needed, maps it, copies the header under a fault guard
 * and parses it into a width and height that are adopted only when the sequence number changes. At
 * most once per refresh interval the old texture is dropped and a new one is made from the block's
 * pixels, again under the guard. Report remembers the last problem warned of, so a repeating
 * problem is logged once until a good header clears it. The view is unmapped at the end of every
 * poll, so view_ is valid only within Poll.
 */
#include "frames/shared_tex_capture.h"

#include <cstring>
#include <string>

#include "frames/block_format.h"
#include "frames/header_fields.h"
#include "host/api.h"
#include "host/log.h"
#include "platform/platform.h"
#include "platform/tick_interval.h"

using frames::kBlockSize;
using frames::kHeaderSize;

SharedTexCapture::SharedTexCapture() = default;

SharedTexCapture::~SharedTexCapture() {
    delete texture_;
    texture_ = nullptr;
}

void SharedTexCapture::SetChannel(String name) {
    // A null name is ignored and so is any name after the first, so the block Init opens always
    // belongs to one channel.
    if (channel_ == nullptr && name != nullptr) channel_ = std::move(name);
}

void SharedTexCapture::Poll(float /*seconds*/) {
    if (channel_ == nullptr) return;
    if (!Init()) return;

    char header[kHeaderSize];
    // Parsing a local copy means a writer changing the header meanwhile cannot show the parser two
    // texts; a fault from a shrunk block becomes a report instead of a crash.
    const bool copied = platform::RunGuarded([&] { std::memcpy(header, view_, kHeaderSize); });
    if (!copied) {
        Report(Problem::kBlockShrank);
    } else {
        ReadHeader(header);
        const std::uint32_t now = platform::TickCount();
        if (RefreshDue(now)) RefreshTexture(now);
        if (texture_) {
            frame_width_ = static_cast<float>(header_width_);
            frame_height_ = static_cast<float>(header_height_);
        }
    }
    // The mapping lasts only for this poll, and view_ is cleared so no later call can use it.
    block_.UnmapView();
    view_ = nullptr;
}

bool SharedTexCapture::Init() {
    std::string error;
    if (!block_.IsValid()) {
        // A failed open leaves block_ invalid, so the next poll tries again, and Report keeps the
        // repeated failure to one warning.
        block_ = platform::SharedBlock::CreateOrOpen(frames::BlockObjectName(channel_), kBlockSize, error);
        if (!block_.IsValid()) {
            Report(Problem::kCannotOpen, error);  // tried again next poll
            return false;
        }
    }
    view_ = block_.MapView(kBlockSize, error);
    if (!view_) {
        AppWarning(L"SharedTexCapture::Init: Could not map view of file");
        return false;
    }
    return true;
}

void SharedTexCapture::ReadHeader(const char* header) {
    auto reject = [this](Problem problem) {
        header_width_ = 0;
        header_height_ = 0;
        Report(problem);
    };
    const frames::FrameHeader parsed = frames::ParseFrameHeader(header);
    switch (parsed.status) {
        // A short header means no frame yet: the size is cleared without a warning.
        case frames::HeaderStatus::kShort:
            header_width_ = 0;
            header_height_ = 0;
            return;
        // Too few fields keeps the size already adopted and warns of nothing.
        case frames::HeaderStatus::kTooFewFields: return;
        case frames::HeaderStatus::kNoTerminator: return reject(Problem::kNoTerminator);
        case frames::HeaderStatus::kTooManyFields: return reject(Problem::kTooManyFields);
        case frames::HeaderStatus::kSequenceOutOfRange: return reject(Problem::kNumberOutOfRange);
        case frames::HeaderStatus::kComplete: break;
    }
    // last_sequence_ is stored before the width and height are checked, so a header with
    // out-of-range numbers warns once and is not looked at again until its sequence changes.
    if (parsed.sequence == last_sequence_) return;
    last_sequence_ = parsed.sequence;
    if (!parsed.width || !parsed.height) return reject(Problem::kNumberOutOfRange);
    header_width_ = *parsed.width;
    header_height_ = *parsed.height;
    // A zero or negative size passes without warning; RefreshTexture makes no texture for it.
    if (header_width_ > 0 && header_height_ > 0 && !frames::FrameFitsBlock(header_width_, header_height_)) {
        Report(Problem::kFrameTooLarge);
    } else {
        reported_problem_ = Problem::kNone;  // a good header re-arms the warnings
    }
}

bool SharedTexCapture::RefreshDue(std::uint32_t now) const {
    // has_refreshed_ tells IntervalElapsed whether last_refresh_tick_ holds a real tick yet.
    return platform::IntervalElapsed(now, last_refresh_tick_, has_refreshed_, kRefreshIntervalMs);
}

void SharedTexCapture::RefreshTexture(std::uint32_t now) {
    // The old texture goes on every refresh, even when no new one can be made, so a bad header or
    // a shrunk block leaves GetTexture null.
    delete texture_;
    texture_ = nullptr;
    if (header_width_ > 0 && header_height_ > 0 && GS &&
        frames::FrameFitsBlock(header_width_, header_height_)) {
        // A writer may shrink the block at any time; a shrink before this point is caught here,
        // one during the copy by the guard.
        if (block_.CurrentSize() < kBlockSize) {
            Report(Problem::kBlockShrank);
        } else {
            Texture* made = nullptr;
            const std::uint8_t* pixels = view_ + frames::kPixelOffset;
            const auto width = static_cast<unsigned>(header_width_);
            const auto height = static_cast<unsigned>(header_height_);
            // made is kept only when the guarded copy finished; after a fault texture_ stays null.
            if (platform::RunGuarded([&] {
                    made = GS->MakeTexture(width, height, kColorFormatRGBA, pixels, false, false);
                })) {
                texture_ = made;
            } else {
                Report(Problem::kBlockShrank);
            }
        }
    }
    // The tick is stamped even when nothing was made, so a failing frame is tried again only once
    // per interval.
    last_refresh_tick_ = now;
    has_refreshed_ = true;
}

void SharedTexCapture::Report(Problem problem, const std::string& detail) {
    // The same problem twice in a row warns once; a different problem, or kNone from a good
    // header, re-arms it.
    if (problem == reported_problem_) return;
    reported_problem_ = problem;
    const wchar_t* channel = channel_.Array();
    switch (problem) {
        case Problem::kNone: break;
        case Problem::kCannotOpen:
            AppWarning(L"SharedTexCapture: cannot open the frame block: %ls", String(detail.c_str()).Array());
            break;
        case Problem::kNoTerminator:
            AppWarning(L"SharedTexCapture: header of channel %ls has no NUL in its first 1024 bytes; frame ignored", channel);
            break;
        case Problem::kTooManyFields:
            AppWarning(L"SharedTexCapture: header of channel %ls has more than 16 fields; frame ignored", channel);
            break;
        case Problem::kNumberOutOfRange:
            AppWarning(L"SharedTexCapture: header of channel %ls holds a number outside the 32-bit range; frame ignored", channel);
            break;
        case Problem::kFrameTooLarge:
            AppWarning(L"SharedTexCapture: frame of %d x %d on channel %ls does not fit the block; no texture", header_width_, header_height_, channel);
            break;
        case Problem::kBlockShrank:
            AppWarning(L"SharedTexCapture: block of channel %ls shrank below %d bytes while being read", channel, static_cast<int>(kBlockSize));
            break;
    }
}
