#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/memory_mapping.h"
#include "platform/posix/system_call.h"
#include "platform/posix/view_faults.h"

namespace platform {

using posix::FileDescriptor;
using posix::MemoryMapping;
using posix::RetryOnInterrupt;

struct SharedBlock::State {
    std::string object_name;
    FileDescriptor fd;
    dev_t device = 0;
    ino_t inode = 0;
    MemoryMapping mapping;
};

namespace {

// Longest name the system takes after the '/'.
constexpr std::size_t kMaxNameBytes = 255;
// An open can only lose a race with a last holder removing the name; each retry is immediate.
constexpr int kOpenAttempts = 8;
// Every open is non-blocking: whatever sits at the name, nothing here waits on it.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK;

std::string Describe(const std::string& what, const std::string& name, int error_number) {
    return what + " " + name + ": " + std::strerror(error_number);
}

bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What sits at the name, looked at without opening it (opening a device may act, or wait); where
// the system keeps its objects elsewhere, nullopt, and the name must be opened to be looked at.
std::optional<struct stat> LookAtName(const std::string& object_name) {
#ifdef __linux__
    struct stat status {};
    const std::string path = "/dev/shm" + object_name;
    if (!RetryOnInterrupt([&] { return ::lstat(path.c_str(), &status); }).Failed()) return status;
#else
    static_cast<void>(object_name);
#endif
    return std::nullopt;
}

// True when something other than a regular file is known to sit at the name.
bool SomethingElseAt(const std::string& object_name) {
    const std::optional<struct stat> status = LookAtName(object_name);
    return status && !S_ISREG(status->st_mode);
}

// Whether the name leads to the regular object `held` describes. Never blocks: a look at the name,
// or else an open without blocking and (shm_open adds O_NOFOLLOW) without following a link.
bool NameLeadsTo(const std::string& object_name, const struct stat& held) {
    if (const std::optional<struct stat> status = LookAtName(object_name)) {
        return S_ISREG(status->st_mode) && SameObject(*status, held);
    }
    const FileDescriptor probe(
        RetryOnInterrupt([&] { return ::shm_open(object_name.c_str(), O_RDONLY | kOpenFlags, 0); }).value);
    if (!probe.IsValid()) return false;
    struct stat named {};
    return !RetryOnInterrupt([&] { return ::fstat(probe.Get(), &named); }).Failed() && S_ISREG(named.st_mode) &&
           SameObject(named, held);
}

// Only a regular object of this user that nobody else may write is ours to use.
bool CheckOwnership(const std::string& name, const struct stat& status, std::string& error) {
    if (!S_ISREG(status.st_mode)) {
        error = "refusing shared memory " + name + ": not a regular shared-memory object";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        error = "refusing shared memory " + name + ": owned by user " + std::to_string(status.st_uid);
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "refusing shared memory " + name + ": writable by group or others";
        return false;
    }
    return true;
}

// A name already gone is as good as removed.
void RemoveName(const std::string& object_name) {
    static_cast<void>(RetryOnInterrupt([&] { return ::shm_unlink(object_name.c_str()); }));
}

}  // namespace

SharedBlock::SharedBlock() = default;
SharedBlock::SharedBlock(SharedBlock&& other) noexcept = default;

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
    if (this != &other) {
        Close();
        state_ = std::move(other.state_);
    }
    return *this;
}

SharedBlock::~SharedBlock() { Close(); }

void SharedBlock::Close() {
    if (!state_) return;
    state_->mapping.Reset();
    const int fd = state_->fd.Get();
    // Every holder keeps a shared lock; whoever can take it exclusively is the last one, and
    // removes the name unless it already leads elsewhere.
    if (fd >= 0 && !RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }).Failed() &&
        IsStillNamed()) {
        RemoveName(state_->object_name);
    }
    state_.reset();
}

BlockOpen SharedBlock::Open(std::wstring_view name, std::size_t create_size, SharedBlock& block,
                            std::string& error) {
    block = SharedBlock();
    const std::string object_name = BlockObjectName(name);
    if (object_name.size() < 2 || object_name.size() - 1 > kMaxNameBytes) {
        error = "invalid shared memory name (1 to 255 bytes after '/'): " + object_name;
        return BlockOpen::kRefused;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        bool created = true;
        const auto create = RetryOnInterrupt([&] {
            return ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, S_IRUSR | S_IWUSR);
        });
        FileDescriptor fd(create.value);
        if (create.Failed()) {
            if (create.error != EEXIST) {
                error = Describe("cannot create shared memory", object_name, create.error);
                return BlockOpen::kRefused;
            }
            created = false;
            if (SomethingElseAt(object_name)) {
                error = "refusing shared memory " + object_name + ": not a regular shared-memory object";
                return BlockOpen::kRefused;
            }
            const auto existing =
                RetryOnInterrupt([&] { return ::shm_open(object_name.c_str(), O_RDWR | kOpenFlags, 0); });
            fd.Reset(existing.value);
            if (existing.Failed()) {
                if (existing.error == ENOENT) continue;  // removed by its last holder just now
                error = Describe("cannot open shared memory", object_name, existing.error);
                return BlockOpen::kRefused;
            }
        }
        struct stat status {};
        if (const auto inspected = RetryOnInterrupt([&] { return ::fstat(fd.Get(), &status); }); inspected.Failed()) {
            error = Describe("cannot inspect shared memory", object_name, inspected.error);
            return BlockOpen::kRefused;
        }
        // Owner and type before any lock: a lock held by a stranger must not make us wait.
        if (!created && !CheckOwnership(object_name, status, error)) return BlockOpen::kRefused;
        if (const auto claimed = RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); });
            claimed.Failed()) {
            if (claimed.error == EWOULDBLOCK) {
                error = "shared memory " + object_name + " is locked by its last holder";
                return BlockOpen::kNotReady;
            }
            error = Describe("cannot claim shared memory", object_name, claimed.error);
            return BlockOpen::kRefused;
        }
        if (created) {
            // Exactly 0600 whatever the umask; a new object reads as zeros once sized.
            auto sized = RetryOnInterrupt([&] { return ::fchmod(fd.Get(), S_IRUSR | S_IWUSR); });
            if (!sized.Failed()) {
                sized = RetryOnInterrupt([&] { return ::ftruncate(fd.Get(), static_cast<off_t>(create_size)); });
            }
            if (sized.Failed()) {
                error = Describe("cannot size shared memory", object_name, sized.error);
                RemoveName(object_name);
                return BlockOpen::kRefused;
            }
        } else if (status.st_size == 0) {
            // Created but not sized: its creator is about to size it, or died before it could. With
            // no other holder left (the lock can be had exclusively), size it as the creator would.
            if (RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }).Failed()) {
                error = "shared memory " + object_name + " is not sized yet";
                return BlockOpen::kNotReady;
            }
            auto sized = RetryOnInterrupt([&] { return ::ftruncate(fd.Get(), static_cast<off_t>(create_size)); });
            if (!sized.Failed()) sized = RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); });
            if (sized.Failed()) {
                error = Describe("cannot size shared memory", object_name, sized.error);
                return BlockOpen::kRefused;
            }
        }
        if (!NameLeadsTo(object_name, status)) continue;  // lost a race with the last holder's removal
        block.state_ = std::make_unique<State>();
        block.state_->object_name = object_name;
        block.state_->fd = std::move(fd);
        block.state_->device = status.st_dev;
        block.state_->inode = status.st_ino;
        return BlockOpen::kOpened;
    }
    error = "shared memory " + object_name + " kept disappearing while being opened";
    return BlockOpen::kNotReady;
}

bool SharedBlock::IsValid() const { return state_ && state_->fd.IsValid(); }

bool SharedBlock::IsStillNamed() const {
    if (!IsValid()) return false;
    struct stat held {};
    held.st_dev = state_->device;
    held.st_ino = state_->inode;
    return NameLeadsTo(state_->object_name, held);
}

std::size_t SharedBlock::CurrentSize() const {
    if (!IsValid()) return 0;
    struct stat status {};
    if (RetryOnInterrupt([&] { return ::fstat(state_->fd.Get(), &status); }).Failed() || status.st_size < 0) {
        return 0;
    }
    return static_cast<std::size_t>(status.st_size);
}

const std::uint8_t* SharedBlock::MapView(std::size_t size, std::string& error) {
    if (!IsValid()) {
        error = "shared memory is not open";
        return nullptr;
    }
    MemoryMapping& mapping = state_->mapping;
    // A mapping kept from before costs nothing; a fault in it drops it, so it is never stale.
    if (mapping.IsValid() && mapping.Length() >= size) return mapping.Address();
    const std::size_t current = CurrentSize();
    if (current < size) {
        error = "shared memory " + state_->object_name + " is " + std::to_string(current) +
                " bytes, smaller than " + std::to_string(size);
        return nullptr;
    }
    mapping = MemoryMapping(state_->fd.Get(), size, false);
    if (!mapping.IsValid()) {
        error = Describe("cannot map shared memory", state_->object_name, mapping.Error());
        return nullptr;
    }
    return mapping.Address();
}

std::uint8_t* SharedBlock::MapWritableView(std::size_t size, std::string& error) {
    if (!MapView(size, error)) return nullptr;
    MemoryMapping& mapping = state_->mapping;
    if (!mapping.IsWritable()) {
        mapping = MemoryMapping(state_->fd.Get(), size, true);
        if (!mapping.IsValid()) {
            error = Describe("cannot map shared memory for writing", state_->object_name, mapping.Error());
            return nullptr;
        }
    }
    return mapping.Address();
}

void SharedBlock::UnmapView() {
    // The system mapping stays for the next view: remapping 8 MiB costs far more than a frame's read.
}

void SharedBlock::DropMapping() {
    if (IsValid()) state_->mapping.Reset();
}

void SharedBlock::BeginAccess() { posix::EnsureFaultHandler(); }

bool SharedBlock::EndAccess() {
    if (!IsValid() || !state_->mapping.TakeFault()) return true;
    // The view now shows zero pages, not the block: let it go so the next view maps afresh.
    state_->mapping.Reset();
    return false;
}

void ReleaseFaultHandling() { posix::RemoveFaultHandler(); }

}  // namespace platform
