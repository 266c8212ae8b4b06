#include "platform/guid.h"

#include <windows.h>
#include <objbase.h>

#include <cstring>

namespace platform {

static_assert(sizeof(Guid) == sizeof(GUID));

Guid CreateGuid() {
    GUID made{};
    // Works without COM being initialised; a failure leaves the zero GUID, which no caller checks.
    [[maybe_unused]] const HRESULT status = ::CoCreateGuid(&made);
    Guid guid{};
    std::memcpy(&guid, &made, sizeof guid);
    return guid;
}

}  // namespace platform
