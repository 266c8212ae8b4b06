/*
 * Finds where a shared-memory object's name sits in the file system and checks whether that name
 * still leads to the object a holder has open, comparing device and inode. Where a folder exists,
 * lstat of the name's path answers; otherwise, or when that look fails, a non-blocking shm_open
 * probe is fstat'ed instead.
 */
#include "platform/posix/shared_object_name.h"

#include <fcntl.h>
#include <sys/mman.h>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace platform::posix {
namespace {

bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

const std::string& SharedObjectFolder() {
#ifdef __linux__
    static const std::string folder = "/dev/shm";
#else
    // An empty folder makes every derived path empty, so callers take their fallback.
    static const std::string folder;
#endif
    return folder;
}

std::string SharedObjectPath(const std::string& object_name) {
    const std::string& folder = SharedObjectFolder();
    return folder.empty() ? std::string() : folder + object_name;
}

bool LookAtObjectName(const std::string& object_name, struct stat& status) {
    const std::string path = SharedObjectPath(object_name);
    if (path.empty()) return false;
    return !RetryOnInterrupt([&] { return ::lstat(path.c_str(), &status); }).Failed();
}

bool NameLeadsTo(const std::string& object_name, const struct stat& held) {
    struct stat named {};
    // A successful look is final: a link or other non-regular entry there yields false without a
    // probe.
    if (LookAtObjectName(object_name, named)) return S_ISREG(named.st_mode) && SameObject(named, held);
    // shm_open adds O_NOFOLLOW.
    const FileDescriptor probe(RetryOnInterrupt(
        [&] { return ::shm_open(object_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0); }).value);
    // A name already removed fails to open here, so it reads as not leading to the held object.
    if (!probe.IsValid()) return false;
    return !RetryOnInterrupt([&] { return ::fstat(probe.Get(), &named); }).Failed() && S_ISREG(named.st_mode) &&
           SameObject(named, held);
}

}  // namespace platform::posix
