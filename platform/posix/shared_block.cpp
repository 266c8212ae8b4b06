#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/posix/block_holding.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/memory_mapping.h"
#include "platform/posix/shared_object_name.h"
#include "platform/posix/system_call.h"
#include "platform/posix/view_faults.h"

namespace platform {

using posix::FileDescriptor;
using posix::MemoryMapping;
using posix::RetryOnInterrupt;

struct SharedBlock::State {
    std::string object_name;
    FileDescriptor fd;
    struct stat opened {};  // what the name led to when it was opened
    MemoryMapping mapping;
    bool holds = true;  // a holder, which removes the name when it is the last; false for one that only reads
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

// True when something other than a regular file is known to sit at the name.
bool SomethingElseAt(const std::string& object_name) {
    struct stat status {};
    return posix::LookAtObjectName(object_name, status) && !S_ISREG(status.st_mode);
}

// Why the existing object at the name could not be opened: another user's block is a taken
// channel, which the reader tells apart from everything else.
BlockOpen OpenFailure(const std::string& object_name, int error_number, std::string& error) {
    struct stat status {};
    if (error_number == EACCES && posix::LookAtObjectName(object_name, status) && S_ISREG(status.st_mode) &&
        status.st_uid != ::geteuid()) {
        error = posix::TakenReason(object_name, status.st_uid);
        return BlockOpen::kTaken;
    }
    error = Describe("cannot open shared memory", object_name, error_number);
    return BlockOpen::kRefused;
}

// Gives a new block all its pages now (tmpfs hands them out on first touch otherwise): a full
// shared memory is told here, once, instead of as a fault in the middle of a frame. 0, or the
// error; where the system cannot reserve ahead (EOPNOTSUPP, or no call for it), the size alone.
int GiveSizeAndPages(int fd, std::size_t size) {
#if defined(__APPLE__)
    return RetryOnInterrupt([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }).error;
#else
    int reserved = EINTR;
    for (int attempt = 0; attempt < posix::kInterruptedAttempts && reserved == EINTR; ++attempt) {
        reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(size));  // returns its error, leaves errno
    }
    if (reserved != EOPNOTSUPP && reserved != EINVAL) return reserved;
    const auto sized = RetryOnInterrupt([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
    return sized.Failed() ? sized.error : 0;
#endif
}

bool IsNoSpace(int error_number) { return error_number == ENOSPC || error_number == ENOMEM; }

std::string NoSpaceReason(const std::string& object_name, std::size_t size) {
    return "no space left for the frame block (shared memory is full): " + object_name + " needs " +
           std::to_string(size) + " bytes; free some space in /dev/shm (or let the system have more memory)";
}

// Opens an existing block for reading only: taken as a reader takes it, then no lock is kept, so
// the writers' last holder still removes the name, and nothing is left behind by us.
BlockOpen OpenExisting(const std::string& object_name, FileDescriptor& fd, struct stat& status,
                       std::string& error) {
    if (SomethingElseAt(object_name)) {
        error = "refusing shared memory " + object_name + ": not a regular shared-memory object";
        return BlockOpen::kRefused;
    }
    const auto existing = RetryOnInterrupt([&] { return ::shm_open(object_name.c_str(), O_RDONLY | kOpenFlags, 0); });
    fd.Reset(existing.value);
    if (existing.Failed()) {
        if (existing.error == ENOENT) {
            error = "no frame block " + object_name + " yet (its writer or host makes it)";
            return BlockOpen::kMissing;
        }
        return OpenFailure(object_name, existing.error, error);
    }
    if (const BlockOpen accepted = posix::AcceptBlock(fd.Get(), object_name, status, error);
        accepted != BlockOpen::kOpened) {
        return accepted;
    }
    static_cast<void>(RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_UN); }));
    if (status.st_size == 0) {
        error = "shared memory " + object_name + " is not sized yet";
        return BlockOpen::kNotReady;
    }
    return BlockOpen::kOpened;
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
    if (state_->holds) posix::LetGo(state_->fd.Get(), state_->object_name, state_->opened);
    state_.reset();
}

BlockNaming SystemBlockNaming() { return BlockNaming::kObjectName; }

BlockOpen SharedBlock::Open(std::string_view system_name, std::size_t create_size, SharedBlock& block,
                            std::string& error, BlockCreation creation) {
    block = SharedBlock();
    const std::string object_name(system_name);
    // One name: a NUL would cut it short, a second '/' is no object's name.
    if (object_name.size() < 2 || object_name.size() - 1 > kMaxNameBytes || object_name[0] != '/' ||
        object_name.find_first_of(std::string_view("/\0", 2), 1) != std::string::npos) {
        error = "invalid shared memory name (1 to 255 bytes after '/'): " + object_name;
        return BlockOpen::kRefused;
    }
    if (creation == BlockCreation::kExistingOnly) {
        FileDescriptor fd;
        struct stat status {};
        if (const BlockOpen opened = OpenExisting(object_name, fd, status, error); opened != BlockOpen::kOpened) {
            return opened;
        }
        block.state_ = std::make_unique<State>();
        block.state_->object_name = object_name;
        block.state_->fd = std::move(fd);
        block.state_->opened = status;
        block.state_->holds = false;
        return BlockOpen::kOpened;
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
                return OpenFailure(object_name, existing.error, error);
            }
        }
        struct stat status {};
        if (created) {
            if (const auto inspected = RetryOnInterrupt([&] { return ::fstat(fd.Get(), &status); });
                inspected.Failed()) {
                error = Describe("cannot inspect shared memory", object_name, inspected.error);
                return BlockOpen::kRefused;
            }
            // Another opener that found it unsized may hold it exclusively while it sizes it.
            if (const auto claimed = RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); });
                claimed.Failed()) {
                error = Describe("cannot claim shared memory", object_name, claimed.error);
                return claimed.error == EWOULDBLOCK ? BlockOpen::kNotReady : BlockOpen::kRefused;
            }
        } else if (const BlockOpen accepted = posix::AcceptBlock(fd.Get(), object_name, status, error);
                   accepted != BlockOpen::kOpened) {
            return accepted;
        }
        if (created) {
            // Exactly 0600 whatever the umask; a new object reads as zeros once sized.
            const auto private_mode = RetryOnInterrupt([&] { return ::fchmod(fd.Get(), S_IRUSR | S_IWUSR); });
            const int sized = private_mode.Failed() ? private_mode.error : GiveSizeAndPages(fd.Get(), create_size);
            if (sized != 0) {
                RemoveName(object_name);
                if (IsNoSpace(sized)) {
                    error = NoSpaceReason(object_name, create_size);
                    return BlockOpen::kNoSpace;
                }
                error = Describe("cannot size shared memory", object_name, sized);
                return BlockOpen::kRefused;
            }
        } else if (status.st_size == 0) {
            // Created but not sized: its creator is about to size it, or died before it could. With
            // no other holder left (the lock can be had exclusively), size it as the creator would.
            if (RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }).Failed()) {
                error = "shared memory " + object_name + " is not sized yet";
                return BlockOpen::kNotReady;
            }
            int sized = GiveSizeAndPages(fd.Get(), create_size);
            if (sized == 0) sized = RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); }).error;
            if (IsNoSpace(sized)) {
                error = NoSpaceReason(object_name, create_size);
                return BlockOpen::kNoSpace;
            }
            if (sized != 0) {
                error = Describe("cannot size shared memory", object_name, sized);
                return BlockOpen::kRefused;
            }
        }
        if (!posix::NameLeadsTo(object_name, status)) continue;  // lost a race with the last holder's removal
        block.state_ = std::make_unique<State>();
        block.state_->object_name = object_name;
        block.state_->fd = std::move(fd);
        block.state_->opened = status;
        return BlockOpen::kOpened;
    }
    error = "shared memory " + object_name + " kept disappearing while being opened";
    return BlockOpen::kNotReady;
}

bool SharedBlock::IsValid() const { return state_ && state_->fd.IsValid(); }

bool SharedBlock::IsStillNamed() const {
    if (!IsValid()) return false;
    return posix::NameLeadsTo(state_->object_name, state_->opened);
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
