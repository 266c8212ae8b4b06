#pragma once
// Which frame each texture of a source holds, and when the source first drew it: the host's
// graphics tell of each texture made, destroyed and drawn, and this turns that into the samples
// of each source's FrameLatency.
//
// While a source advances, a texture the graphics make is the source's copy of its block: the
// block's header is read right then, from inside MakeTexture, between the reader's header read
// before its copy and the one after it. A reader keeps a copy only when those two were the same,
// so the header read inside MakeTexture names the frame the kept texture holds. The first time
// such a texture is drawn, its stamps become a sample at the end of that host frame. A texture
// made and destroyed within the one advance without being drawn is a copy the reader threw away
// (its frame changed under the copy); one destroyed later without being drawn is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/host/frame_latency.h"
#include "apps/host/software_graphics.h"

namespace apps {

// What names a frame in its header: its stamps (none when its writer stamps no frames) and its
// sequence.
struct FrameStampsRead {
    std::optional<std::int64_t> written_ns;
    std::optional<std::int64_t> captured_ns;
    std::int32_t sequence = 0;

    bool operator==(const FrameStampsRead&) const = default;
};

class TextureLatency final : public TextureWatcher {
public:
    // The stamps in the header of source `source`'s block now; empty when it cannot be read.
    using StampReader = std::function<std::optional<FrameStampsRead>(std::size_t source)>;

    TextureLatency(const std::vector<std::string>& source_names, StampReader read_stamps);

    // Source `source` advances from now until AdvanceDone.
    void Advancing(std::size_t source);
    void AdvanceDone();
    // The host frame ended at `end_ns`: each texture first drawn in it gives its samples.
    void FrameEnded(std::int64_t end_ns);

    std::size_t Sources() const { return latencies_.size(); }
    const FrameLatency& Source(std::size_t source) const { return latencies_[source]; }

    void Made(const Texture* texture) override;
    void Destroyed(const Texture* texture) override;
    void Drawn(const Texture* texture) override;

private:
    struct Copy {
        std::size_t source;
        std::uint64_t advance;                 // which advance made it
        std::optional<FrameStampsRead> stamps;  // empty: the header could not be read
    };

    std::vector<FrameLatency> latencies_;
    StampReader read_stamps_;
    std::optional<std::size_t> advancing_;
    std::uint64_t advance_ = 0;
    // Textures made while a source advanced and not drawn yet.
    std::unordered_map<const Texture*, Copy> undrawn_;
    // Drawn for the first time in this host frame.
    std::vector<Copy> first_drawn_;
    // Per source, the frame last sampled.
    std::vector<std::optional<FrameStampsRead>> last_sampled_;
};

}  // namespace apps
