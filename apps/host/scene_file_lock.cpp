/*
 * Takes an exclusive, non-blocking flock on "<resolved file>.lock", a 0600 file created if needed,
 * into which the holder writes its process id so a refused host can be told who holds it. Release
 * removes that name while still holding the lock, so Acquire must check that the file it locked
 * still carries the name, and retries when it does not.
 */
#include "apps/host/scene_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/host/scene_file.h"

namespace apps {

bool SceneFileLock::Acquire(const std::string& scene_file, std::string& error) {
    Release();
    const std::string lock_path = ResolvedSceneFilePath(scene_file) + ".lock";
    // A releasing holder removes the lock file; a lock taken on a removed file is taken again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // O_NOFOLLOW makes the open fail when the lock's name is a symbolic link.
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot make the lock " + lock_path + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lock_error = errno;
            char holder[32] = {};
            // The holder's id is read from the file it locked; the zeroed buffer, read one byte
            // short of its size, always ends as a terminated string.
            const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
            ::close(fd);
            if (lock_error == EWOULDBLOCK) {
                error = "another host" + (got > 0 ? " (process " + std::string(holder) + ")" : std::string()) +
                        " is using " + scene_file + "; only one host may use a scene file at a time";
            } else {
                error = "cannot lock " + lock_path + ": " + std::strerror(lock_error);
            }
            return false;
        }
        struct stat held {}, named {};
        // The descriptor and the name must still be one file: had the holder unlinked it between
        // this open and this flock, the lock would be on a file no one else can reach, so it is
        // closed and tried again.
        if (::fstat(fd, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            const std::string pid = std::to_string(::getpid());
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
                // The process id is only a courtesy to whoever is refused; the lock holds without it.
            }
            fd_ = fd;
            lock_path_ = lock_path;
            return true;
        }
        ::close(fd);
    }
    error = "cannot lock " + lock_path + ": it keeps being replaced";
    return false;
}

void SceneFileLock::Release() {
    if (fd_ < 0) return;
    ::unlink(lock_path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace apps
