#include "apps/host/host_globals.h"

#include <utility>

namespace apps {

HostGlobals::HostGlobals(APIInterface* api, GraphicsSystem* graphics, Alloc* allocator)
    : previous_api_(API), previous_graphics_(GS), previous_allocator_(MainAllocator) {
    API = api;
    GS = graphics;
    MainAllocator = allocator;
}

HostGlobals::HostGlobals(APIInterface* api, GraphicsSystem* graphics, Alloc* allocator, LogSink sink,
                         LogLines lines)
    : HostGlobals(api, graphics, allocator) {
    sink_installed_ = true;
    if (lines == LogLines::kKept) {
        previous_sink_ = SetLogSink(std::move(sink));
        return;
    }
    // The object stays where it is (it cannot be copied or moved), so the sink may reach its
    // member once installed.
    previous_sink_ = SetLogSink([this, sink = std::move(sink)](LogLevel level, const std::wstring& line) {
        sink(level, line);
        if (previous_sink_) previous_sink_(level, line);
    });
}

HostGlobals::~HostGlobals() {
    if (sink_installed_) SetLogSink(std::move(previous_sink_));
    API = previous_api_;
    GS = previous_graphics_;
    MainAllocator = previous_allocator_;
}

}  // namespace apps
