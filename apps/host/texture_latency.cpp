/*
 * Follows each texture made while a source advances, from its making to its first draw or its
 * destruction. At each frame end, those first draws become latency samples for their sources.
 */
#include "apps/host/texture_latency.h"

#include <utility>

namespace apps {

TextureLatency::TextureLatency(const std::vector<std::string>& source_names, StampReader read_stamps)
    : read_stamps_(std::move(read_stamps)) {
    latencies_.reserve(source_names.size());
    for (const std::string& name : source_names) latencies_.emplace_back(name);
    last_sampled_.resize(latencies_.size());
}

void TextureLatency::Advancing(std::size_t source) {
    // A source out of range is not watched, yet the advance count still moves on.
    advancing_ = source < latencies_.size() ? std::optional<std::size_t>(source) : std::nullopt;
    ++advance_;
}

void TextureLatency::AdvanceDone() { advancing_.reset(); }

void TextureLatency::FrameEnded(std::int64_t end_ns) {
    for (const Copy& copy : first_drawn_) {
        // A copy whose header could not be read says nothing of its frame: no sample.
        if (!copy.stamps || last_sampled_[copy.source] == copy.stamps) continue;
        last_sampled_[copy.source] = copy.stamps;
        latencies_[copy.source].FirstDrawn(copy.stamps->written_ns, copy.stamps->captured_ns, end_ns);
    }
    first_drawn_.clear();
}

void TextureLatency::Made(const Texture* texture) {
    // Textures made while no watched source advances are not a source's copies.
    if (!advancing_) return;
    undrawn_[texture] = Copy{*advancing_, advance_, read_stamps_(*advancing_)};
}

void TextureLatency::Destroyed(const Texture* texture) {
    const auto found = undrawn_.find(texture);
    if (found == undrawn_.end()) return;
    const Copy& copy = found->second;
    // Destroyed undrawn within the advance that made it, it is a copy the reader threw away;
    // destroyed later, it is simply forgotten.
    if (advancing_ && copy.advance == advance_) latencies_[copy.source].TornThrownAway();
    undrawn_.erase(found);
}

void TextureLatency::Drawn(const Texture* texture) {
    const auto found = undrawn_.find(texture);
    if (found == undrawn_.end()) return;
    // Taking it out of undrawn_ means later draws of the same texture count for nothing.
    first_drawn_.push_back(found->second);
    undrawn_.erase(found);
}

}  // namespace apps
