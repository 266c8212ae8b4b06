#include "apps/host/frame_watch.h"

#include "frames/frame_adoption.h"
#include "host/log.h"
#include "host/string.h"

namespace apps {
namespace {

void Say(LogLevel level, const std::string& text) {
    const String line(text.c_str());
    if (level == LogLevel::kWarning) {
        AppWarning(L"host: %ls", line.Array());
    } else {
        Log(L"host: %ls", line.Array());
    }
}

}  // namespace

FrameWatch::FrameWatch(std::string source_name, std::string channel, Clock::time_point start)
    : source_name_(std::move(source_name)),
      channel_(std::move(channel)),
      object_name_(frames::BlockObjectName(String(channel_.c_str()))),
      last_new_frame_(start) {}

bool FrameWatch::Check(Clock::time_point now) {
    if (!block_.IsOpen() || !block_.StillNamed()) {
        std::string ignored;
        block_.Open(object_name_, ignored);
    }
    char buffer[frames::kHeaderSize];
    frames::FrameHeader header;
    if (block_.ReadHeader(buffer, header) &&
        frames::AdoptionOf(header, sequence_known_ ? std::optional(sequence_) : std::nullopt) ==
            frames::Adoption::kNewFrame) {
        sequence_known_ = true;
        sequence_ = header.sequence;
        last_new_frame_ = now;
        if (*header.width != width_ || *header.height != height_) {
            width_ = *header.width;
            height_ = *header.height;
            Say(LogLevel::kInfo, "source \"" + source_name_ + "\": frames of " + std::to_string(width_) + " x " +
                                     std::to_string(height_) + " on channel " + channel_);
        }
        if (stalled_) {
            stalled_ = false;
            Say(LogLevel::kInfo, "source \"" + source_name_ + "\": new frames again");
        }
        return false;
    }
    if (stalled_ || now - last_new_frame_ < kStallTime) return false;
    stalled_ = true;
    Say(LogLevel::kWarning,
        "source \"" + source_name_ + "\": no new frame for " + std::to_string(kStallTime.count()) + " seconds on channel " +
            channel_ + (SawAFrame() ? "; its companion stopped writing" : "; its companion has not written any"));
    return true;
}

std::string FrameWatch::Status() const {
    if (stalled_) return source_name_ + " stalled";
    if (!SawAFrame()) return source_name_ + " no frame yet";
    return source_name_ + " " + std::to_string(width_) + "x" + std::to_string(height_);
}

}  // namespace apps
