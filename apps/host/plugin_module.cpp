/*
 * Move assignment closes any module held, then takes the other's handle, leaving it empty.
 */
#include "apps/host/plugin_module.h"

#include <utility>

namespace apps {

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

}  // namespace apps
