/*
 * Watches the host on Windows through a process handle opened for SYNCHRONIZE, which becomes
 * signaled when the process ends. When the handle cannot be opened only because access is denied,
 * the host counts as running, and later looks try opening it again. `gone_` is written by every
 * path that finds the host gone, so WaitForEnd answers at once from then on.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "companion_process/host_watch.h"
#include "platform/win32/system_handle.h"

namespace companion_process {

namespace {

// A process this user may not open is still there; one that no longer exists cannot be opened.
platform::win32::SystemHandle OpenHost(long pid, bool& gone) {
    platform::win32::SystemHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // Read right after the open, before any other call can change the last error.
    gone = !process.IsValid() && ::GetLastError() != ERROR_ACCESS_DENIED;
    return process;
}

}  // namespace

struct HostWatch::Watched {
    platform::win32::SystemHandle process;
};

HostWatch::HostWatch(HostWatch&&) noexcept = default;
HostWatch& HostWatch::operator=(HostWatch&&) noexcept = default;
HostWatch::~HostWatch() = default;

HostWatch::HostWatch(long pid, Means)
    : pid_(pid), means_(Means::kProcessDescriptor), watched_(std::make_unique<Watched>()) {
    watched_->process = OpenHost(pid_, gone_);
}

bool HostWatch::LooksGone() {
    // A handle refused earlier is tried again, which also sets `gone_` once the process no longer
    // exists.
    if (!watched_->process.IsValid()) watched_->process = OpenHost(pid_, gone_);
    const platform::win32::SystemHandle& process = watched_->process;
    return gone_ || (process.IsValid() && ::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0);
}

bool HostWatch::WaitForEnd(std::chrono::milliseconds wait) {
    if (gone_) return true;
    // A negative wait becomes 0, a single look.
    const DWORD milliseconds = static_cast<DWORD>(std::max<long long>(wait.count(), 0));
    if (watched_->process.IsValid()) {
        gone_ = ::WaitForSingleObject(watched_->process.Get(), milliseconds) == WAIT_OBJECT_0;
        return gone_;
    }
    ::Sleep(milliseconds);
    gone_ = LooksGone();
    return gone_;
}

}  // namespace companion_process
