#pragma once
// Puts something else at a shared-memory object's name, as a misbehaving or hostile program might.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/shared_objects.h"

namespace testing_support {

enum class NameReplacement {
    kRemoved,    // unlinked, nothing put back
    kRecreated,  // unlinked and made anew as a proper block
    kFifo,
    kSymlink,    // to a proper block of another name
    kDirectory,
    kSocket,     // a bound Unix socket's file
    kDevice,     // a character device (the null device's numbers); needs the right to make one
};

// Leaves the name `object_name` as `replacement` says; true on success. A recreated block is
// `size` bytes, mode 0600.
inline bool ReplaceName(const std::string& object_name, NameReplacement replacement, off_t size) {
    ::shm_unlink(object_name.c_str());
    const std::string path = platform::SharedObjectPath(object_name);
    switch (replacement) {
        case NameReplacement::kRemoved: return true;
        case NameReplacement::kRecreated: {
            const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            const bool sized = fd >= 0 && ::ftruncate(fd, size) == 0;
            if (fd >= 0) ::close(fd);
            return sized;
        }
        case NameReplacement::kFifo: return ::mkfifo(path.c_str(), 0600) == 0;
        case NameReplacement::kSymlink: {
            const std::string target = object_name + "-target";
            const int fd = ::shm_open(target.c_str(), O_RDWR | O_CREAT, 0600);
            const bool sized = fd >= 0 && ::ftruncate(fd, size) == 0;
            if (fd >= 0) ::close(fd);
            return sized && ::symlink(platform::SharedObjectPath(target).c_str(), path.c_str()) == 0;
        }
        case NameReplacement::kDirectory: return ::mkdir(path.c_str(), 0700) == 0;
        case NameReplacement::kSocket: {
            const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (socket < 0 || path.size() >= sizeof address.sun_path) return false;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(socket);
            return bound;
        }
        case NameReplacement::kDevice: return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

// Removes whatever sits at the name, and a symlink's target.
inline void ClearName(const std::string& object_name) {
    const std::string path = platform::SharedObjectPath(object_name);
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
    ::shm_unlink((object_name + "-target").c_str());
}

}  // namespace testing_support
