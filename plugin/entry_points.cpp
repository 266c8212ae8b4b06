// The module's only exports. They call noexcept code, so nothing unwinds into the host.

#include "host/api.h"
#include "platform/shared_block.h"
#include "plugin/source_callbacks.h"

extern "C" __attribute__((visibility("default"))) bool LoadPlugin() noexcept {
    if (API) {
        API->RegisterSourceType(kSourceTypeName, kSourceClassName, CreateBitmapSource,
                                ConfigureBitmapSource);
    }
    return true;
}

// The host has deleted every source by now. Whatever the module changed in the process as a whole
// goes back as it was: after the library is gone, nothing may point into it.
extern "C" __attribute__((visibility("default"))) void UnloadPlugin() noexcept {
    platform::ReleaseFaultHandling();
}
