// The plug-in's reader of today, pinned: reader/shared_tex_capture.cpp at commit
// 1674245ffeddde301ebc1cbed8939c2756225eae, the class renamed (see todays_reader.h).
#include "tests/support/pinned/todays_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/header_grammar.h"
#include "host/api.h"
#include "host/log.h"
#include "platform/tick.h"
#include "platform/tick_interval.h"

namespace pinned {

using contract::kBlockSize;
using contract::kHeaderSize;

TodaysTexCapture::TodaysTexCapture() = default;

TodaysTexCapture::~TodaysTexCapture() {
    delete texture_;
    texture_ = nullptr;
}

// Once a name is taken, later calls return at once, so system_name_ is derived only once, from the
// UTF-8 form of channel_, and always matches it.
void TodaysTexCapture::SetChannel(String name) {
    if (channel_ != nullptr || name == nullptr) return;
    channel_ = std::move(name);
    system_name_ = contract::SystemBlockName(channel_.CreateUTF8String());
}

void TodaysTexCapture::SetRefreshInterval(std::uint32_t milliseconds) {
    // For example, 0 becomes 1, 5000 becomes 1000 and 250 stays 250. Only values below 1000 make
    // LiveRefresh true.
    refresh_interval_ms_ = std::clamp(milliseconds, kMinRefreshIntervalMs, kRefreshIntervalMs);
}

void TodaysTexCapture::Poll(float /*seconds*/) {
    // The seconds argument is unused; all timing comes from TickCount.
    if (channel_ == nullptr) return;
    const std::uint32_t now = platform::TickCount();
    const bool refresh_due = RefreshDue(now);
    // The block is rechecked only when a refresh is due, so a replaced block is noticed at most
    // one interval late. The recheck runs before Init so that a block dropped here is reopened in
    // the same poll.
    if (refresh_due) RecheckBlock();
    if (!Init(now)) return;

    // The header is parsed from this local copy rather than from the shared view, which a writer
    // may change at any time.
    char header[kHeaderSize];
    if (CopyHeader(header)) {
        if (!SameAsLastHeader(header)) ReadHeader(header);
        // RefreshTexture reads pixels through view_, so it has to run before the unmap below.
        if (refresh_due) RefreshTexture(now);
    }
    // The view is unmapped at the end of every poll and view_ is nulled with it, so no pointer
    // into the block outlives a poll; Init maps it again next time.
    block_.UnmapView();
    view_ = nullptr;
}

void TodaysTexCapture::RecheckBlock() {
    if (!block_.IsValid()) return;
    if (!block_.IsStillNamed()) {
        // Removed or replaced under us: whatever now holds the name is another stream of frames.
        block_ = platform::SharedBlock();
        // The old stream's sequence and cached header must not be compared with the new stream's.
        // A zero length makes the next SameAsLastHeader return false, and the generation bump
        // makes a live refresh remake the texture.
        last_sequence_ = contract::kFreshReaderSequence;
        last_header_length_ = 0;
        ++frame_generation_;
    } else if (block_.CurrentSize() < kBlockSize) {
        block_.DropMapping();  // mapping it again finds it too small
    }
}

bool TodaysTexCapture::OpenBlock(std::uint32_t now) {
    // A refused block is not looked at again on every frame: it takes several system calls.
    if (refused_ && !platform::IntervalElapsed(now, refused_at_, true, static_cast<std::int32_t>(kPatienceMs))) {
        return false;
    }
    std::string error;
    const platform::BlockOpen opened =
        platform::SharedBlock::Open(system_name_, kBlockSize, block_, error);
    refused_ = opened == platform::BlockOpen::kRefused || opened == platform::BlockOpen::kTaken;
    refused_at_ = now;
    // The first not-ready result only records the tick. Each later one warns, through the limiter,
    // once kPatienceMs has passed since then. Every not-ready result returns false.
    if (opened == platform::BlockOpen::kNotReady) {
        // Being made or let go takes a moment; a block that stays so is held against us.
        if (!not_ready_) {
            not_ready_ = true;
            not_ready_since_ = now;
        } else if (platform::IntervalElapsed(now, not_ready_since_, true, static_cast<std::int32_t>(kPatienceMs))) {
            Report(Problem::kNotReady, error);
        }
        return false;
    }
    // Any other result ends a not-ready spell; Clear logs only when a warning about it had been
    // written.
    not_ready_ = false;
    Clear(Problem::kNotReady);
    switch (opened) {
        case platform::BlockOpen::kOpened:
            Clear(Problem::kCannotOpen);
            Clear(Problem::kTaken);
            return true;
        case platform::BlockOpen::kTaken: Report(Problem::kTaken, error); return false;
        // kRefused, and any other result besides kOpened and kTaken, is reported as kCannotOpen.
        default: Report(Problem::kCannotOpen, error); return false;
    }
}

bool TodaysTexCapture::Init(std::uint32_t now) {
    // The block is opened only when the handle is invalid, but it is mapped on every poll because
    // Poll unmaps it each time.
    if (!block_.IsValid() && !OpenBlock(now)) return false;
    std::string error;
    view_ = block_.MapView(kBlockSize, error);
    if (!view_) {
        Report(Problem::kCannotMap, error);
        return false;
    }
    Clear(Problem::kCannotMap);
    return true;
}

bool TodaysTexCapture::CopyHeader(char* header) {
    // If EndAccess reports that the block shrank during the copy, the copied bytes are not
    // trusted: Poll then skips both the parse and the refresh.
    block_.BeginAccess();
    std::memcpy(header, view_, kHeaderSize);
    if (block_.EndAccess()) return true;
    Report(Problem::kBlockShrank);
    return false;
}

// Reading a header again changes nothing when its text is the same as last time, so a poll of an
// unchanged block costs a short comparison instead of a parse.
bool TodaysTexCapture::SameAsLastHeader(const char* header) {
    // The cached length includes the NUL, so a header that merely starts with the old text still
    // differs at the NUL's position.
    if (last_header_length_ > 0 && std::memcmp(header, last_header_, last_header_length_) == 0) return true;
    const void* terminator = std::memchr(header, '\0', kHeaderSize);
    last_header_length_ =
        terminator ? static_cast<std::size_t>(static_cast<const char*>(terminator) - header) + 1 : 0;
    std::memcpy(last_header_, header, last_header_length_);
    return false;
}

void TodaysTexCapture::AdoptSize(std::int32_t width, std::int32_t height) {
    // An unchanged size leaves the generation alone, so it alone does not force a live refresh to
    // remake the texture.
    if (width == header_width_ && height == header_height_) return;
    header_width_ = width;
    header_height_ = height;
    ++frame_generation_;
}

void TodaysTexCapture::ReadHeader(const char* header) {
    auto reject = [this](Problem problem) {
        AdoptSize(0, 0);
        Report(problem);
    };
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    switch (parsed.status) {
        // A short header zeroes the size without a warning. Too few fields changes nothing at all.
        // The other failures zero the size and warn.
        case contract::HeaderStatus::kShort: return AdoptSize(0, 0);
        case contract::HeaderStatus::kTooFewFields: return;
        case contract::HeaderStatus::kNoTerminator: return reject(Problem::kNoTerminator);
        case contract::HeaderStatus::kTooManyFields: return reject(Problem::kTooManyFields);
        case contract::HeaderStatus::kSequenceOutOfRange: return reject(Problem::kNumberOutOfRange);
        case contract::HeaderStatus::kComplete: break;
    }
    const contract::AdoptedFrame frame = contract::AdoptFrame(parsed, last_sequence_);
    if (frame.adoption == contract::Adoption::kSameFrame) return;
    // A new frame bumps the generation even at an unchanged size, so a live refresh remakes the
    // texture from the new pixels.
    last_sequence_ = parsed.sequence;
    ++frame_generation_;
    if (frame.adoption == contract::Adoption::kNewFrameNoSize) return reject(Problem::kNumberOutOfRange);
    AdoptSize(frame.width, frame.height);
    // A frame that is not shown warns only when it has a positive size. With a zero or negative
    // size it clears the header warnings instead.
    if (!frame.shown && frame.width > 0 && frame.height > 0) {
        Report(Problem::kFrameTooLarge);
    } else {
        ClearHeaderProblems();
    }
}

bool TodaysTexCapture::RefreshDue(std::uint32_t now) const {
    return platform::IntervalElapsed(now, last_refresh_tick_, has_refreshed_,
                                     static_cast<std::int32_t>(refresh_interval_ms_));
}

void TodaysTexCapture::RefreshTexture(std::uint32_t now) {
    // The tick is taken before anything can fail, so even a failed attempt waits a full interval
    // before the next one.
    last_refresh_tick_ = now;
    has_refreshed_ = true;
    // Following a live companion, an unchanged frame keeps its texture.
    if (LiveRefresh() && refreshed_generation_ == frame_generation_) return;
    refreshed_generation_ = frame_generation_;
    // The old texture goes before the checks below. When GS is missing or the frame does not fit,
    // no texture remains, while FrameSize keeps its last values.
    delete texture_;
    texture_ = nullptr;
    if (!GS || !contract::FrameFitsBlock(header_width_, header_height_)) return;
    // These pixels point into the mapped view and are read in place by MakeTexture.
    const std::uint8_t* pixels = view_ + contract::kPixelOffset;
    const auto width = static_cast<unsigned>(header_width_);
    const auto height = static_cast<unsigned>(header_height_);
    // The host's texture creation reads the pixels in place; should the block shrink meanwhile,
    // the read completes on zeros and the host's code runs to its end. What it made is discarded.
    block_.BeginAccess();
    Texture* made = GS->MakeTexture(width, height, kColorFormatRGBA, pixels, false, false);
    if (!block_.EndAccess()) {
        delete made;
        view_ = nullptr;
        // The bump makes refreshed_generation_ differ from frame_generation_, so a live refresh
        // does not skip the retry. Poll unmaps the view anyway.
        ++frame_generation_;  // the next refresh tries again
        Report(Problem::kBlockShrank);
        return;
    }
    Clear(Problem::kBlockShrank);
    texture_ = made;
    // The size reported is the size of the picture drawn, never one it has not been made at yet.
    if (texture_) {
        frame_width_ = static_cast<float>(header_width_);
        frame_height_ = static_cast<float>(header_height_);
    }
}

void TodaysTexCapture::ClearHeaderProblems() {
    // These four cover only the problems that ReadHeader reports; warnings about opening, mapping
    // and shrinking are cleared elsewhere.
    for (const Problem problem : {Problem::kNoTerminator, Problem::kTooManyFields,
                                  Problem::kNumberOutOfRange, Problem::kFrameTooLarge}) {
        Clear(problem);
    }
}

namespace {

// What a warning's line adds when it stands for occurrences that no line told of.
std::wstring Repeats(const reader::WarningLimiter::Line& line) {
    // For example, 3 repeats in 60 seconds give " (3 more times in the last 60 s)"; with no
    // repeats nothing is added.
    if (line.repeats == 0) return L"";
    return L" (" + std::to_wstring(line.repeats) + L" more times in the last " + std::to_wstring(line.seconds) +
           L" s)";
}

}  // namespace

void TodaysTexCapture::Report(Problem problem, const std::string& detail) {
    // The limiter decides whether this occurrence writes a line at all; when it does not, nothing
    // is logged.
    const reader::WarningLimiter::Line line = Limiter(problem).Occurred();
    if (!line.write) return;
    const std::wstring repeats = Repeats(line);
    const wchar_t* channel = channel_.Array();
    const String reason(detail.c_str());
    switch (problem) {
        case Problem::kCannotOpen:
            AppWarning(L"TodaysTexCapture: cannot open the frame block of channel %ls: %ls%ls", channel, reason.Array(),
                       repeats.c_str());
            break;
        case Problem::kTaken:
            AppWarning(L"TodaysTexCapture: channel %ls: %ls; none of its frames is shown, and the channel is tried "
                       L"again until it is free%ls",
                       channel, reason.Array(), repeats.c_str());
            break;
        case Problem::kNotReady:
            AppWarning(L"TodaysTexCapture: the frame block of channel %ls has not been ready for more than %d ms: %ls%ls",
                       channel, static_cast<int>(kPatienceMs), reason.Array(), repeats.c_str());
            break;
        case Problem::kCannotMap:
            // This warning leaves out the channel and reason; the Log call right after records
            // them.
            AppWarning(L"TodaysTexCapture::Init: Could not map view of file%ls", repeats.c_str());
            Log(L"TodaysTexCapture: channel %ls: %ls", channel, reason.Array());
            break;
        case Problem::kNoTerminator:
            AppWarning(L"TodaysTexCapture: header of channel %ls has no NUL in its first 1024 bytes; frame ignored%ls",
                       channel, repeats.c_str());
            break;
        case Problem::kTooManyFields:
            AppWarning(L"TodaysTexCapture: header of channel %ls has more than 16 fields; frame ignored%ls", channel,
                       repeats.c_str());
            break;
        case Problem::kNumberOutOfRange:
            AppWarning(L"TodaysTexCapture: header of channel %ls holds a number outside the 32-bit range; frame "
                       L"ignored%ls",
                       channel, repeats.c_str());
            break;
        case Problem::kFrameTooLarge:
            AppWarning(L"TodaysTexCapture: frame of %d x %d on channel %ls does not fit the block; no texture%ls",
                       header_width_, header_height_, channel, repeats.c_str());
            break;
        case Problem::kBlockShrank:
            AppWarning(L"TodaysTexCapture: block of channel %ls shrank below %d bytes while being read%ls", channel,
                       static_cast<int>(kBlockSize), repeats.c_str());
            break;
        case Problem::kCount: break;
    }
}

void TodaysTexCapture::Clear(Problem problem) {
    // Nothing is logged unless the limiter reports that a warned problem has now cleared. The
    // three header-grammar problems share one message.
    if (!Limiter(problem).Cleared()) return;
    const wchar_t* what = L"";
    switch (problem) {
        case Problem::kCannotOpen: what = L"the frame block opens again"; break;
        case Problem::kTaken: what = L"the channel is free again"; break;
        case Problem::kNotReady: what = L"the frame block is ready again"; break;
        case Problem::kCannotMap: what = L"the frame block maps again"; break;
        case Problem::kNoTerminator:
        case Problem::kTooManyFields:
        case Problem::kNumberOutOfRange: what = L"its headers are good again"; break;
        case Problem::kFrameTooLarge: what = L"its frames fit the block again"; break;
        case Problem::kBlockShrank: what = L"the frame block is read whole again"; break;
        case Problem::kCount: break;
    }
    Log(L"TodaysTexCapture: channel %ls: %ls", channel_.Array(), what);
}

}  // namespace pinned
