#pragma once
// The globals a plug-in reaches its host through (API, GS, MainAllocator) and the log sink, set
// for the life of a scope and put back as they were when it ends.

#include "host/api.h"
#include "host/graphics.h"
#include "host/log_sink.h"

namespace apps {

class HostGlobals {
public:
    // What becomes of a line after the scope's own sink has seen it.
    enum class LogLines { kKept, kPassedOn };

    // Installs the three; the log sink stays as it is.
    HostGlobals(APIInterface* api, GraphicsSystem* graphics, Alloc* allocator);
    // Installs the three and `sink`, which sees every line; kPassedOn hands each line on to the
    // sink that was there before.
    HostGlobals(APIInterface* api, GraphicsSystem* graphics, Alloc* allocator, LogSink sink, LogLines lines);
    ~HostGlobals();
    HostGlobals(const HostGlobals&) = delete;
    HostGlobals& operator=(const HostGlobals&) = delete;

private:
    APIInterface* previous_api_;
    GraphicsSystem* previous_graphics_;
    Alloc* previous_allocator_;
    bool sink_installed_ = false;
    LogSink previous_sink_;
};

}  // namespace apps
