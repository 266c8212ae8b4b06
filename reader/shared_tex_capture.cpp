/*
 * Keeps a host texture in step with a channel's frame block, polled on the render thread. Each
 * Poll decides whether a refresh is due and, on that beat, rechecks the block's name. It then
 * opens and maps the block, copies the header and reparses it only when the text changed. It
 * rebuilds the texture when a refresh is due or the rule has a retry pending, and unmaps the view
 * before returning. frame_generation_ counts changes of frame or block, and refreshed_generation_
 * records which change the texture shows. Report writes warnings through per-problem limiters, and
 * Clear logs each recovery.
 */
#include "reader/shared_tex_capture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/frame_fences.h"
#include "contract/header_grammar.h"
#include "host/api.h"
#include "host/log.h"
#include "platform/tick.h"
#include "platform/tick_interval.h"

using contract::kBlockSize;
using contract::kHeaderSize;

namespace {

// What a warning's line adds when it stands for occurrences that no line told of.
std::wstring Repeats(const reader::WarningLimiter::Line& line) {
    // Empty when nothing was held back. Otherwise, repeats 4 with seconds 60 gives " (4 more times
    // in the last 60 s)".
    if (line.repeats == 0) return L"";
    return L" (" + std::to_wstring(line.repeats) + L" more times in the last " + std::to_wstring(line.seconds) +
           L" s)";
}

}  // namespace

SharedTexCapture::SharedTexCapture() = default;

SharedTexCapture::~SharedTexCapture() {
    delete texture_;
    texture_ = nullptr;
    // The rule's counters are logged once at destruction, and only when some refresh was put off,
    // thrown away or shown as it was.
    const reader::WholeFrameRule::Counts& counts = rule_.Counters();
    if (counts.put_off != 0 || counts.thrown_away != 0 || counts.shown_as_they_were != 0) {
        Log(L"SharedTexCapture: channel %ls: %u refreshes put off while a frame was being written, %u torn copies "
            L"thrown away, %u copies shown as they were",
            channel_.Array(), counts.put_off, counts.thrown_away, counts.shown_as_they_were);
    }
}

void SharedTexCapture::SetChannel(String name) {
    // The first non-empty name fixes the channel; later calls change nothing, so system_name_
    // always matches channel_.
    if (channel_ != nullptr || name == nullptr) return;
    channel_ = std::move(name);
    system_name_ = contract::SystemBlockName(channel_.CreateUTF8String());
}

void SharedTexCapture::SetRefreshInterval(std::uint32_t milliseconds) {
    // Held between kMinRefreshIntervalMs and kRefreshIntervalMs, so a value of 0 becomes the
    // minimum.
    refresh_interval_ms_ = std::clamp(milliseconds, kMinRefreshIntervalMs, kRefreshIntervalMs);
}

void SharedTexCapture::Poll(float /*seconds*/) {
    // Without a channel there is no block name to open, so the poll does nothing.
    if (channel_ == nullptr) return;
    const std::uint32_t now = platform::TickCount();
    // The name is checked on the refresh interval's beat only: a retry comes at the next poll.
    const bool refresh_due = RefreshDue(now);
    if (refresh_due) RecheckBlock();
    // Init opens the block when none is held and maps it; when either step fails, nothing else
    // happens in this poll.
    if (!Init(now)) return;

    char header[kHeaderSize];
    if (CopyHeader(header)) {
        contract::ReaderFenceAfterHeader();
        // Only a changed header text restarts the rule, clears a standing stopped-writer report
        // and is parsed. After RecheckBlock drops a block, last_header_length_ is 0, so the first
        // header counts as changed.
        if (!SameAsLastHeader(header)) {
            rule_.HeaderChanged(now);
            Clear(Problem::kWriterStopped);
            ReadHeader(header);
        }
        // A refresh runs on the interval's beat, or at once when the rule has a retry pending from
        // an earlier refresh.
        if (refresh_due || rule_.RetryPending()) RefreshTexture(now, header);
    }
    // A failed header copy also reaches this line, so the mapping is dropped at the end of every
    // poll that made it.
    block_.UnmapView();
    view_ = nullptr;
}

void SharedTexCapture::RecheckBlock() {
    if (!block_.IsValid()) return;
    if (!block_.IsStillNamed()) {
        // Removed or replaced under us: whatever now holds the name is another stream of frames.
        block_ = platform::SharedBlock();
        // A fresh sequence and an empty header memory make the next block's frame new, and the
        // generation step forces the texture to be rebuilt.
        last_sequence_ = contract::kFreshReaderSequence;
        last_header_length_ = 0;
        ++frame_generation_;
    } else if (block_.CurrentSize() < kBlockSize) {
        block_.DropMapping();  // mapping it again finds it too small
    }
}

bool SharedTexCapture::OpenBlock(std::uint32_t now) {
    // A refused block is not looked at again on every frame: it takes several system calls.
    if (refused_ && !platform::IntervalElapsed(now, refused_at_, true, static_cast<std::int32_t>(kPatienceMs))) {
        return false;
    }
    std::string error;
    const platform::BlockOpen opened =
        platform::SharedBlock::Open(system_name_, kBlockSize, block_, error);
    // No space is tried again as a refusal is: once a second, until there is room.
    refused_ = opened == platform::BlockOpen::kRefused || opened == platform::BlockOpen::kTaken ||
               opened == platform::BlockOpen::kNoSpace;
    // Stamped after every attempt, but it matters only while refused_ is set.
    refused_at_ = now;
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
    // Any other answer ends a not-ready spell, so the next one starts its own clock.
    not_ready_ = false;
    Clear(Problem::kNotReady);
    switch (opened) {
        // A successful open clears every open-related problem, and each one logs a recovery only
        // when its limiter says it was standing.
        case platform::BlockOpen::kOpened:
            Clear(Problem::kCannotOpen);
            Clear(Problem::kNoSpace);
            Clear(Problem::kTaken);
            return true;
        case platform::BlockOpen::kTaken: Report(Problem::kTaken, error); return false;
        case platform::BlockOpen::kNoSpace: Report(Problem::kNoSpace, error); return false;
        // kMissing and kRefused both land here. Only kRefused is held off for kPatienceMs; a
        // missing block is tried again at the next poll.
        default: Report(Problem::kCannotOpen, error); return false;
    }
}

bool SharedTexCapture::Init(std::uint32_t now) {
    // A held block skips the open, but it is mapped again at every poll because Poll unmaps it at
    // the end.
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

bool SharedTexCapture::CopyHeader(char* header) {
    block_.BeginAccess();
    std::memcpy(header, view_, kHeaderSize);
    // EndAccess returning false means the copy faulted; the caller then skips parsing and
    // refreshing for this poll.
    if (block_.EndAccess()) return true;
    ReportFault();
    return false;
}

void SharedTexCapture::ReportFault() {
    // A block still at full size did not shrink, so the fault is taken as a page the system could
    // not give.
    Report(block_.CurrentSize() >= kBlockSize ? Problem::kPageNotHad : Problem::kBlockShrank);
}

// Reading a header again changes nothing when its text is the same as last time, so a poll of an
// unchanged block costs a short comparison instead of a parse.
bool SharedTexCapture::SameAsLastHeader(const char* header) {
    // Only the bytes up to and including the stored NUL are compared, so a header that keeps that
    // text and its NUL counts as the same, whatever lies after it.
    if (last_header_length_ > 0 && std::memcmp(header, last_header_, last_header_length_) == 0) return true;
    const void* terminator = std::memchr(header, '\0', kHeaderSize);
    // The remembered length includes the NUL: "abc" followed by a NUL gives 4. With no NUL in
    // kHeaderSize bytes it is 0, and the next poll parses again.
    last_header_length_ =
        terminator ? static_cast<std::size_t>(static_cast<const char*>(terminator) - header) + 1 : 0;
    std::memcpy(last_header_, header, last_header_length_);
    return false;
}

void SharedTexCapture::AdoptSize(std::int32_t width, std::int32_t height) {
    // Any change of size moves the generation, so the next refresh rebuilds or drops the texture.
    if (width == header_width_ && height == header_height_) return;
    header_width_ = width;
    header_height_ = height;
    ++frame_generation_;
}

void SharedTexCapture::ReadHeader(const char* header) {
    // A rejected header takes the size to 0 x 0, the same as a frame with no pixels, so the
    // picture goes blank at the next refresh; then the problem is reported.
    auto reject = [this](Problem problem) {
        AdoptSize(0, 0);
        Report(problem);
    };
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    mark_ = contract::ReadWriterMark(parsed);
    if (parsed.status == contract::HeaderStatus::kComplete) TellWriterKind(mark_.kind);
    switch (parsed.status) {
        case contract::HeaderStatus::kShort: return AdoptSize(0, 0);
        // Too few fields keeps the last size, while a short header blanks it.
        case contract::HeaderStatus::kTooFewFields: return;
        case contract::HeaderStatus::kNoTerminator: return reject(Problem::kNoTerminator);
        case contract::HeaderStatus::kTooManyFields: return reject(Problem::kTooManyFields);
        case contract::HeaderStatus::kSequenceOutOfRange: return reject(Problem::kNumberOutOfRange);
        case contract::HeaderStatus::kComplete: break;
    }
    const contract::AdoptedFrame frame = contract::AdoptFrame(parsed, last_sequence_);
    // This frame is already adopted, so its size and reports stay as they are.
    if (frame.adoption == contract::Adoption::kSameFrame) return;
    last_sequence_ = parsed.sequence;
    // The generation moves even when the size matches the last frame, so the new pixels are drawn.
    ++frame_generation_;
    // A new frame without a usable size is reported as a number out of range.
    if (frame.adoption == contract::Adoption::kNewFrameNoSize) return reject(Problem::kNumberOutOfRange);
    AdoptSize(frame.width, frame.height);
    if (frame.width <= 0 || frame.height <= 0) {
        // The picture goes blank at the next refresh; said, so that no one blames a silent writer.
        Clear(Problem::kFrameTooLarge);
        Report(Problem::kNoPixels);
    } else if (!frame.shown) {
        Clear(Problem::kNoPixels);
        Report(Problem::kFrameTooLarge);
    } else {
        ClearHeaderProblems();
    }
}

void SharedTexCapture::TellWriterKind(contract::WriterKind kind) {
    // Only a change of kind is logged, and it has a limiter of its own for a writer that keeps
    // switching between kinds.
    if (told_kind_ == kind) return;
    told_kind_ = kind;
    const reader::WarningLimiter::Line line = kind_lines_.Occurred();
    if (!line.write) return;
    const std::wstring repeats = Repeats(line);
    if (kind == contract::WriterKind::kMarking) {
        Log(L"SharedTexCapture: channel %ls: the writer marks frames while it writes them; only whole frames are "
            L"shown%ls",
            channel_.Array(), repeats.c_str());
    } else {
        Log(L"SharedTexCapture: channel %ls: the writer does not mark frames while it writes them; each copy is "
            L"checked against the header after it is made%ls",
            channel_.Array(), repeats.c_str());
    }
}

bool SharedTexCapture::RefreshDue(std::uint32_t now) const {
    // has_refreshed_ tells IntervalElapsed whether last_refresh_tick_ holds a refresh yet.
    return platform::IntervalElapsed(now, last_refresh_tick_, has_refreshed_,
                                     static_cast<std::int32_t>(refresh_interval_ms_));
}

void SharedTexCapture::RefreshTexture(std::uint32_t now, const char* header) {
    using Decision = reader::WholeFrameRule::Decision;
    // Stamped first, so every refresh restarts the interval whatever its end: put off, discarded
    // or kept.
    last_refresh_tick_ = now;
    has_refreshed_ = true;
    const bool retry = rule_.RetryPending();
    const Decision decision = rule_.Decide(now, refresh_interval_ms_, mark_.state);
    if (decision == Decision::kWriterStopped) {
        // Told once for the mark that stands; the refreshes go back to the interval's beat, so the
        // block's name is still checked while nothing changes.
        if (!Limiter(Problem::kWriterStopped).Present()) Report(Problem::kWriterStopped);
        // The rule is told nothing was taken; the texture held stays as it is.
        rule_.NothingToTake();
        return;
    }
    // Following a live companion, an unchanged frame keeps its texture.
    if (LiveRefresh() && refreshed_generation_ == frame_generation_ && !retry) return;
    // With GS null, or a size the block cannot hold, the texture is dropped. The generation is
    // marked as done so the live shortcut does not repeat this.
    if (!GS || !contract::FrameFitsBlock(header_width_, header_height_)) {
        refreshed_generation_ = frame_generation_;
        rule_.NothingToTake();
        delete texture_;
        texture_ = nullptr;
        return;
    }
    // A frame is put off only after the size checks, so no wait is spent on a frame that could
    // never be drawn.
    if (decision == Decision::kPutOff) {
        rule_.PutOff(now);
        return;
    }
    const bool forced = decision == Decision::kForce;
    const std::uint8_t* pixels = view_ + contract::kPixelOffset;
    const auto width = static_cast<unsigned>(header_width_);
    const auto height = static_cast<unsigned>(header_height_);
    // The host's texture creation reads the pixels in place; should the block shrink meanwhile,
    // the read completes on zeros and the host's code runs to its end. What it made is discarded.
    // The texture held stays until the new one is known to be whole.
    char after[kHeaderSize];
    block_.BeginAccess();
    Texture* made = GS->MakeTexture(width, height, kColorFormatRGBA, pixels, false, false);
    contract::ReaderFenceBeforeRecheck();
    std::memcpy(after, view_, kHeaderSize);
    if (!block_.EndAccess()) {
        // After a fault both the new and the held textures go, and view_ is forgotten because the
        // mapping can no longer be trusted for this poll.
        delete made;
        delete texture_;
        texture_ = nullptr;
        view_ = nullptr;
        ++frame_generation_;  // the next refresh tries again
        rule_.NothingToTake();
        ReportFault();
        return;
    }
    Clear(Problem::kBlockShrank);
    Clear(Problem::kPageNotHad);
    // A header that changed while the pixels were copied may mean they changed too. A copy taken
    // by force that turns out whole counts as whole.
    const bool whole =
        contract::SameHeaderText(header, after) && mark_.state == contract::FrameState::kWhole;
    // A torn copy is discarded and counted; the texture held until now stays on screen.
    if (!whole && !forced) {
        delete made;
        rule_.ThrownAway(now);
        return;
    }
    // The texture now shows this generation, which the live shortcut checks.
    refreshed_generation_ = frame_generation_;
    delete texture_;
    texture_ = made;
    // The size reported is the size of the picture drawn, never one it has not been made at yet.
    if (texture_) {
        frame_width_ = static_cast<float>(header_width_);
        frame_height_ = static_cast<float>(header_height_);
    }
    if (!whole) {
        // The wait is kept for the kNeverWhole message, which prints waited_ms_.
        waited_ms_ = rule_.WaitedMs(now);
        rule_.Kept(true);
        Report(Problem::kNeverWhole);
    } else {
        // Kept's flag says whether the copy was forced; a whole copy also clears a standing
        // never-whole report.
        rule_.Kept(false);
        Clear(Problem::kNeverWhole);
    }
}

// Called for a new frame that is fully usable; each problem logs its recovery only when it was
// standing.
void SharedTexCapture::ClearHeaderProblems() {
    for (const Problem problem : {Problem::kNoTerminator, Problem::kTooManyFields,
                                  Problem::kNumberOutOfRange, Problem::kFrameTooLarge, Problem::kNoPixels}) {
        Clear(problem);
    }
}

// Each problem has its own limiter. When the limiter writes no line, the occurrence is only
// counted and appears in the repeats suffix of the next line written.
void SharedTexCapture::Report(Problem problem, const std::string& detail) {
    const reader::WarningLimiter::Line line = Limiter(problem).Occurred();
    if (!line.write) return;
    const std::wstring repeats = Repeats(line);
    const wchar_t* channel = channel_.Array();
    // The detail becomes the host's String so that it can be printed with %ls.
    const String reason(detail.c_str());
    switch (problem) {
        case Problem::kCannotOpen:
            AppWarning(L"SharedTexCapture: cannot open the frame block of channel %ls: %ls%ls", channel, reason.Array(),
                       repeats.c_str());
            break;
        case Problem::kTaken:
            AppWarning(L"SharedTexCapture: channel %ls: %ls; none of its frames is shown, and the channel is tried "
                       L"again until it is free%ls",
                       channel, reason.Array(), repeats.c_str());
            break;
        case Problem::kNoSpace:
            AppWarning(L"SharedTexCapture: channel %ls: %ls; tried again once a second until there is room%ls", channel,
                       reason.Array(), repeats.c_str());
            break;
        case Problem::kNotReady:
            AppWarning(L"SharedTexCapture: the frame block of channel %ls has not been ready for more than %d ms: %ls%ls",
                       channel, static_cast<int>(kPatienceMs), reason.Array(), repeats.c_str());
            break;
        case Problem::kCannotMap:
            // The warning text stays fixed, and the reason goes to the log on a separate line.
            AppWarning(L"SharedTexCapture::Init: Could not map view of file%ls", repeats.c_str());
            Log(L"SharedTexCapture: channel %ls: %ls", channel, reason.Array());
            break;
        case Problem::kNoTerminator:
            AppWarning(L"SharedTexCapture: header of channel %ls has no NUL in its first 1024 bytes; frame ignored%ls",
                       channel, repeats.c_str());
            break;
        case Problem::kTooManyFields:
            AppWarning(L"SharedTexCapture: header of channel %ls has more than 16 fields; frame ignored%ls", channel,
                       repeats.c_str());
            break;
        case Problem::kNumberOutOfRange:
            AppWarning(L"SharedTexCapture: header of channel %ls holds a number outside the 32-bit range; frame "
                       L"ignored%ls",
                       channel, repeats.c_str());
            break;
        case Problem::kFrameTooLarge:
            AppWarning(L"SharedTexCapture: frame of %d x %d on channel %ls does not fit the block; no texture%ls",
                       header_width_, header_height_, channel, repeats.c_str());
            break;
        case Problem::kNoPixels:
            AppWarning(L"SharedTexCapture: frame of %d x %d on channel %ls has no pixels (its width and height must "
                       L"be above 0); the picture is blank until a frame has some%ls",
                       header_width_, header_height_, channel, repeats.c_str());
            break;
        case Problem::kBlockShrank:
            AppWarning(L"SharedTexCapture: block of channel %ls shrank below %d bytes while being read%ls", channel,
                       static_cast<int>(kBlockSize), repeats.c_str());
            break;
        case Problem::kPageNotHad:
            AppWarning(L"SharedTexCapture: block of channel %ls: a page of it could not be had while being read "
                       L"(shared memory may be full); it is read again at the next refresh%ls",
                       channel, repeats.c_str());
            break;
        case Problem::kNeverWhole:
            // Not a fault of the writer's: it writes without a pause. Said, not warned of.
            Log(L"SharedTexCapture: channel %ls: no frame could be taken whole for %d ms while new frames kept "
                L"coming; a copy is shown as it is, possibly torn%ls",
                channel, static_cast<int>(waited_ms_), repeats.c_str());
            break;
        case Problem::kWriterStopped:
            AppWarning(L"SharedTexCapture: channel %ls: the writer began a frame more than %d ms ago and has not "
                       L"finished it (it may have died); the last whole picture stays%ls",
                       channel, static_cast<int>(reader::WholeFrameRule::kPatienceMs), repeats.c_str());
            break;
        // kCount is no problem of its own.
        case Problem::kCount: break;
    }
}

void SharedTexCapture::Clear(Problem problem) {
    // Nothing is logged unless the limiter's Cleared says so, so clearing a problem that is not
    // standing stays silent.
    if (!Limiter(problem).Cleared()) return;
    const wchar_t* what = L"";
    switch (problem) {
        case Problem::kCannotOpen: what = L"the frame block opens again"; break;
        case Problem::kTaken: what = L"the channel is free again"; break;
        case Problem::kNoSpace: what = L"there is room for the frame block again"; break;
        case Problem::kNotReady: what = L"the frame block is ready again"; break;
        case Problem::kCannotMap: what = L"the frame block maps again"; break;
        case Problem::kNoTerminator:
        case Problem::kTooManyFields:
        // The three grammar problems share one recovery line.
        case Problem::kNumberOutOfRange: what = L"its headers are good again"; break;
        case Problem::kFrameTooLarge: what = L"its frames fit the block again"; break;
        case Problem::kNoPixels: what = L"its frames have pixels again"; break;
        case Problem::kBlockShrank:
        case Problem::kPageNotHad: what = L"the frame block is read whole again"; break;
        case Problem::kNeverWhole: what = L"frames are taken whole again"; break;
        case Problem::kWriterStopped: what = L"the writer finished a frame again"; break;
        case Problem::kCount: break;
    }
    Log(L"SharedTexCapture: channel %ls: %ls", channel_.Array(), what);
}
