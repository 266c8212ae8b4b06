#include "apps/host/companion_log.h"

namespace apps {

// The shell starts the companion here, with no output file for the host to read.
bool ReadLogEnd(const std::string& /*path*/, std::uint64_t /*since*/, std::size_t /*most*/, std::uint64_t& size,
                std::string& text) {
    size = 0;
    text.clear();
    return false;
}

}  // namespace apps
