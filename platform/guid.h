#pragma once
// Fresh identifiers, for the keys that tell one source's companion from another's.

#include <cstdint>

namespace platform {

// Same field layout as the system's GUID structure.
struct Guid {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

// A fresh random (version 4) identifier.
Guid CreateGuid();

}  // namespace platform
