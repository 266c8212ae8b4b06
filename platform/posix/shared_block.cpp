#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/memory_mapping.h"
#include "platform/posix/system_call.h"

namespace platform {

using posix::FileDescriptor;
using posix::MemoryMapping;
using posix::RetryOnInterrupt;

struct SharedBlock::State {
    std::string name;
    FileDescriptor fd;
    MemoryMapping mapping;
};

namespace {

constexpr int kOpenAttempts = 8;
// A creator sizes its object right after creating it; an opener that comes in between waits this
// long at most for the size to appear.
constexpr int kSizeWaitMilliseconds = 100;

std::string Describe(const std::string& what, const std::string& name, int error_number) {
    return what + " " + name + ": " + std::strerror(error_number);
}

// True when `name` still names the object open on `fd`: it may have been removed, or replaced by
// a new object, between our open and our claim on it.
bool NameRefersTo(const std::string& name, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return false;
    FileDescriptor probe(RetryOnInterrupt([&] { return ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0); }));
    if (!probe.IsValid()) return false;
    struct stat named {};
    return ::fstat(probe.Get(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// An object another user could have planted or could write is not ours to read.
bool CheckOwnership(const std::string& name, int fd, std::string& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = Describe("cannot inspect shared memory", name, errno);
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

// Creating an object and giving it its size are two steps; an opener that finds an object of size 0
// is between them and waits for the creator, so it never takes a block for smaller than it is.
void WaitUntilSized(int fd) {
    for (int waited = 0; waited < kSizeWaitMilliseconds; ++waited) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_size > 0) return;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

SharedBlock::SharedBlock() = default;
SharedBlock::SharedBlock(SharedBlock&&) noexcept = default;
SharedBlock& SharedBlock::operator=(SharedBlock&&) noexcept = default;

SharedBlock::~SharedBlock() {
    if (!state_ || !state_->fd.IsValid()) return;
    state_->mapping.Reset();
    const int fd = state_->fd.Get();
    // Every holder keeps a shared lock; whoever can take it exclusively is the last one.
    if (RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 &&
        NameRefersTo(state_->name, fd)) {
        ::shm_unlink(state_->name.c_str());
    }
}

SharedBlock SharedBlock::CreateOrOpen(const std::string& name, std::size_t create_size,
                                      std::string& error) {
    SharedBlock block;
    if (name.size() < 2 || name[0] != '/' || name.size() > kMaxNameBytes) {
        error = "invalid shared memory name (1 to 254 bytes after '/'): " + name;
        return block;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        bool created = true;
        FileDescriptor fd(RetryOnInterrupt([&] {
            return ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        }));
        if (!fd.IsValid()) {
            if (errno != EEXIST) {
                error = Describe("cannot create shared memory", name, errno);
                return block;
            }
            created = false;
            fd.Reset(RetryOnInterrupt([&] { return ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0); }));
            if (!fd.IsValid()) {
                if (errno == ENOENT) continue;  // removed by its last holder just now
                error = Describe("cannot open shared memory", name, errno);
                return block;
            }
        }
        if (RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_SH); }) != 0) {
            error = Describe("cannot claim shared memory", name, errno);
            return block;
        }
        if (created) {
            // Exactly 0600 whatever the umask; a new object reads as zeros once sized.
            if (::fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0 ||
                RetryOnInterrupt([&] { return ::ftruncate(fd.Get(), static_cast<off_t>(create_size)); }) != 0) {
                error = Describe("cannot size shared memory", name, errno);
                ::shm_unlink(name.c_str());
                return block;
            }
        } else if (!CheckOwnership(name, fd.Get(), error)) {
            return block;
        } else {
            WaitUntilSized(fd.Get());
        }
        if (!NameRefersTo(name, fd.Get())) continue;  // lost a race with the last holder's removal
        block.state_ = std::make_unique<State>();
        block.state_->name = name;
        block.state_->fd = std::move(fd);
        return block;
    }
    error = "shared memory " + name + " kept disappearing while being opened";
    return block;
}

bool SharedBlock::IsValid() const { return state_ && state_->fd.IsValid(); }

std::size_t SharedBlock::CurrentSize() const {
    if (!IsValid()) return 0;
    struct stat status {};
    if (::fstat(state_->fd.Get(), &status) != 0 || status.st_size < 0) return 0;
    return static_cast<std::size_t>(status.st_size);
}

const std::uint8_t* SharedBlock::MapView(std::size_t size, std::string& error) {
    if (!IsValid()) {
        error = "shared memory is not open";
        return nullptr;
    }
    const std::size_t current = CurrentSize();
    if (current < size) {
        error = "shared memory " + state_->name + " is " + std::to_string(current) +
                " bytes, smaller than " + std::to_string(size);
        return nullptr;
    }
    MemoryMapping& mapping = state_->mapping;
    if (!mapping.IsValid() || mapping.Length() < size) {
        mapping = MemoryMapping(state_->fd.Get(), size, false);
        if (!mapping.IsValid()) {
            error = Describe("cannot map shared memory", state_->name, errno);
            return nullptr;
        }
    }
    return mapping.Address();
}

std::uint8_t* SharedBlock::MapWritableView(std::size_t size, std::string& error) {
    if (!MapView(size, error)) return nullptr;
    MemoryMapping& mapping = state_->mapping;
    if (!mapping.IsWritable()) {
        mapping = MemoryMapping(state_->fd.Get(), size, true);
        if (!mapping.IsValid()) {
            error = Describe("cannot map shared memory for writing", state_->name, errno);
            return nullptr;
        }
    }
    return mapping.Address();
}

void SharedBlock::UnmapView() {
    // The system mapping stays for the next view: remapping 8 MiB costs far more than a frame's read.
}

}  // namespace platform
