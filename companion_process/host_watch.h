#pragma once
// Watches the host process that started the companion, so the companion ends within moments of
// the host's end. On Linux through a process descriptor (poll tells the moment the host ends,
// even while its parent has not reaped it), else through the process table, where a zombie and
// a process that took over the id after the host's end both count as gone. On Windows through a
// handle to the process.

#include <chrono>
#include <memory>

namespace companion_process {

class HostWatch {
public:
    enum class Means {
        kProcessDescriptor,  // pidfd_open and poll (Linux), or a process handle (Windows)
        kProcessTable,       // /proc/<pid>/stat read at every look
    };

    // Starts watching process `pid`; `preferred` falls back to the process table where the system
    // has no process descriptors. A process that started after this one is not the host that
    // started it (the host's id went to another process before the watch began): it counts as gone.
    explicit HostWatch(long pid, Means preferred = Means::kProcessDescriptor);
    HostWatch(HostWatch&&) noexcept;
    HostWatch& operator=(HostWatch&&) noexcept;
    ~HostWatch();

    // Waits up to `wait` for the host to end. True once the host is gone; false when the time ran
    // out or a signal arrived first (so the caller may look at what the signal asked for).
    bool WaitForEnd(std::chrono::milliseconds wait);
    Means UsedMeans() const { return means_; }

private:
    bool LooksGone();

    long pid_;
    Means means_;
    bool gone_ = false;
    // What the system watches the host through: a process handle (Windows), a process descriptor
    // and the host's start time (POSIX).
    struct Watched;
    std::unique_ptr<Watched> watched_;
};

}  // namespace companion_process
