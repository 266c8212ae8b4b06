// The module's only exports. They call noexcept code, so nothing unwinds into the host.

#include "host/api.h"
#include "plugin/source_callbacks.h"

extern "C" __attribute__((visibility("default"))) bool LoadPlugin() noexcept {
    if (API) {
        API->RegisterSourceType(kSourceTypeName, kSourceClassName, CreateBitmapSource,
                                ConfigureBitmapSource);
    }
    return true;
}

extern "C" __attribute__((visibility("default"))) void UnloadPlugin() noexcept {}
