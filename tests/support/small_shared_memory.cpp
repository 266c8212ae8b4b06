/*
 * Runs a test's action in a forked child with its own mount namespace, where /dev/shm is a fresh
 * tmpfs of a chosen size, so shared memory can be full without filling the machine's. The parent
 * waits and turns the child's exit status into the action's result. It returns an empty result
 * with a reason when the child cannot be made. From inside the action, ResizeSharedMemory remounts
 * that tmpfs at another size.
 */
#include "tests/support/small_shared_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace testing_support {
namespace {

// The child's exit status when it could not make its own /dev/shm.
constexpr int kNoNamespace = 124;

#if defined(__linux__)
bool MountSharedMemory(std::size_t bytes, unsigned long flags) {
    // Mode 1777 lets any user create objects there; with MS_REMOUNT the same options only change
    // the size of the tmpfs already mounted.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=1777";
    return ::mount("tmpfs", "/dev/shm", "tmpfs", flags, options.c_str()) == 0;
}
#endif

}  // namespace

std::optional<int> RunWithSmallSharedMemory(std::size_t bytes, const std::function<int()>& action,
                                            std::string& why) {
#if defined(__linux__)
    if (::geteuid() != 0) {
        why = "only root can mount a small /dev/shm of its own";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        why = "cannot fork";
        return std::nullopt;
    }
    if (child == 0) {
        // Private first, so that the mount below reaches no other namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !MountSharedMemory(bytes, 0)) {
            ::_exit(kNoNamespace);
        }
        ::_exit(action());
    }
    int status = 0;
    // EINTR only means a signal cut the wait short, so the wait is retried; any other failure
    // counts as -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status)) return -1;
    // An action that itself returns 124 is read as this case as well.
    if (WEXITSTATUS(status) == kNoNamespace) {
        why = "cannot mount a /dev/shm of its own in a new mount namespace here";
        return std::nullopt;
    }
    return WEXITSTATUS(status);
#else
    static_cast<void>(bytes);
    static_cast<void>(action);
    why = "a /dev/shm of its own needs Linux mount namespaces";
    return std::nullopt;
#endif
}

bool ResizeSharedMemory(std::size_t bytes) {
#if defined(__linux__)
    return MountSharedMemory(bytes, MS_REMOUNT);
#else
    static_cast<void>(bytes);
    return false;
#endif
}

}  // namespace testing_support
