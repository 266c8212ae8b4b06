#pragma once
// The shared-memory objects that exist now, as the system lists them. Windows keeps no listing of
// named sections and no file for them: there both come back empty.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the system tells of an object from its name alone, without opening it: so another user's
// object, which this user may not open, still shows its size and owner.
struct SharedObjectFacts {
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    unsigned mode = 0;  // permission bits
    bool regular = false;  // a shared-memory object, not a FIFO, device or folder at its name
};

// The facts of what stands at `object_name`; empty when nothing does, or where the system keeps
// no file for its objects (Windows).
std::optional<SharedObjectFacts> LookAtSharedObject(const std::string& object_name);

// The object names ("/PCQuillet...") that begin with `prefix`, sorted.
std::vector<std::string> ListSharedObjects(const std::string& prefix);

// Calls `visit` once for every object whose name begins with `prefix`, in the system's own order,
// with what the name tells; a name removed meanwhile is left out. Nothing is opened and nothing is
// kept, so the cost in memory is the visitor's alone, however many names another user makes.
void VisitSharedObjects(const std::string& prefix,
                        const std::function<void(const std::string& object_name, const SharedObjectFacts& facts)>& visit);

// The file an object name stands at, for tools and tests that look at it from outside; empty where
// the system keeps no such file.
std::string SharedObjectPath(const std::string& object_name);

}  // namespace platform
