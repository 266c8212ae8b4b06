/*
 * Opens a shared-memory object read-only to look at it without staying one of its holders. Open
 * records the name and the fstat of what it led to. TakeAsReader applies the reader's acceptance
 * rules until they pass, and drops the lock they take. The other members read the size, owner,
 * identity or bytes through the open descriptor. The state lives behind a pointer that moves swap.
 */
#include "platform/peeked_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/block_holding.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/shared_object_name.h"
#include "platform/posix/system_call.h"

namespace platform {

struct PeekedBlock::State {
    posix::FileDescriptor fd;
    std::string object_name;
    struct stat opened {};  // what the name led to when it was opened
    bool taken = false;
};

PeekedBlock::PeekedBlock() : state_(std::make_unique<State>()) {}
// The moved-from object gets a fresh State, so it stays usable and closed.
PeekedBlock::PeekedBlock(PeekedBlock&& other) noexcept : state_(std::make_unique<State>()) {
    std::swap(state_, other.state_);
}
PeekedBlock& PeekedBlock::operator=(PeekedBlock&& other) noexcept {
    // The old state passes to `other`, and its descriptor closes when `other` is closed or
    // destroyed.
    std::swap(state_, other.state_);
    return *this;
}
PeekedBlock::~PeekedBlock() = default;

bool PeekedBlock::IsOpen() const { return state_->fd.IsValid(); }

void PeekedBlock::Close() {
    // Clearing `taken` makes the acceptance checks run again after the next Open.
    state_->taken = false;
    state_->fd.Reset();
}

PeekTaken PeekedBlock::TakeAsReader() {
    PeekTaken verdict;
    if (!IsOpen()) {
        verdict.reason = "the block is not open";
        return verdict;
    }
    // Once the checks pass, later calls answer at once without looking at the object again.
    if (!state_->taken) {
        struct stat status {};
        const BlockOpen accepted = posix::AcceptBlock(state_->fd.Get(), state_->object_name, status, verdict.reason);
        if (accepted != BlockOpen::kOpened) {
            verdict.not_ready = accepted == BlockOpen::kNotReady;
            return verdict;
        }
        // A holder closing in this instant finds our lock and leaves the name: rare, and harmless,
        // as the next holder to close removes it.
        static_cast<void>(posix::RetryOnInterrupt([&] { return ::flock(state_->fd.Get(), LOCK_UN); }));
        // Zero size is not ready rather than refused. `taken` stays false, so the next call checks
        // again.
        if (status.st_size == 0) {
            // Its creator is about to size it, or a reader will once no one holds it.
            verdict.not_ready = true;
            verdict.reason = "shared memory " + state_->object_name + " is not sized yet";
            return verdict;
        }
        state_->taken = true;
    }
    verdict.taken = true;
    return verdict;
}

PeekedBlock::Opened PeekedBlock::Open(const std::string& object_name, std::string& error) {
    // Closing first means a failed Open leaves the object closed, not still open on the previous
    // name.
    Close();
    // Without O_NONBLOCK, opening a FIFO planted at the name would wait for a writer for ever.
    const auto opened = posix::RetryOnInterrupt(
        [&] { return ::shm_open(object_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0); });
    // A failed open stores -1, which leaves the descriptor invalid.
    state_->fd.Reset(opened.value);
    if (opened.Failed()) {
        error = std::strerror(opened.error);
        // Another user's object is not ours to open; the reader's words say whose it is.
        struct stat named {};
        if ((opened.error == EACCES || opened.error == EPERM) && posix::LookAtObjectName(object_name, named) &&
            named.st_uid != ::geteuid()) {
            error = posix::TakenReason(object_name, named.st_uid);
        }
        // ENOENT alone is kMissing, so a caller can tell an absent object from other failures.
        return opened.error == ENOENT ? Opened::kMissing : Opened::kFailed;
    }
    struct stat status {};
    if (::fstat(state_->fd.Get(), &status) != 0) {
        error = std::strerror(errno);
        Close();
        return Opened::kFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a shared-memory object (a FIFO, device or folder stands at its name)";
        Close();
        return Opened::kNotARegularFile;
    }
    state_->object_name = object_name;
    // StillNamed compares the name against this recorded status, and Owner and Identity read from
    // it.
    state_->opened = status;
    return Opened::kYes;
}

bool PeekedBlock::StillNamed() const {
    if (!IsOpen()) return false;
    return posix::NameLeadsTo(state_->object_name, state_->opened);
}

// Read afresh on every call, so the answer follows the object growing or shrinking. It is 0 when
// closed or when fstat fails.
std::size_t PeekedBlock::Size() const {
    struct stat status {};
    if (!IsOpen() || ::fstat(state_->fd.Get(), &status) != 0) return 0;
    return static_cast<std::size_t>(status.st_size);
}

std::optional<ObjectOwner> PeekedBlock::Owner() const {
    // The owner's uid and the permission bits, with the type bits masked off; a mode of 0100600
    // gives 0600.
    return ObjectOwner{static_cast<std::uint32_t>(state_->opened.st_uid),
                       static_cast<unsigned>(state_->opened.st_mode & 07777)};
}

std::optional<ObjectIdentity> PeekedBlock::Identity() const {
    if (!IsOpen()) return std::nullopt;
    return ObjectIdentity{static_cast<std::uint64_t>(state_->opened.st_dev),
                          static_cast<std::uint64_t>(state_->opened.st_ino)};
}

// Repeats pread until `length` bytes are in, and returns false at end of file or on error. pread
// leaves the descriptor's file position alone.
bool PeekedBlock::ReadAt(void* buffer, std::size_t length, std::size_t offset) const {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t got = posix::RetryOnInterrupt(
            [&] { return ::pread(state_->fd.Get(), bytes, length, static_cast<off_t>(offset)); }).value;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace platform
