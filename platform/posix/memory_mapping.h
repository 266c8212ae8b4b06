#pragma once
// Move-only owner of an mmap'ed view of a shared block, registered so that a fault inside it (the
// block shrank under it) is answered with zero pages instead of ending the process.

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/posix/system_call.h"
#include "platform/posix/view_faults.h"

namespace platform::posix {

class MemoryMapping {
public:
    MemoryMapping() = default;
    // Maps `length` bytes of `fd` from offset 0; invalid on failure, and Error() tells why.
    MemoryMapping(int fd, std::size_t length, bool writable) {
        const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
        // mmap reports failure as MAP_FAILED, not -1, and is never interrupted: called directly.
        void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            error_ = errno;
            return;
        }
        view_ = RegisterFaultingView(address, length, protection);
        if (!view_) {
            Unmap(address, length);
            error_ = ENOMEM;  // no memory left to register the view
            return;
        }
        address_ = static_cast<std::uint8_t*>(address);
        length_ = length;
        writable_ = writable;
    }
    MemoryMapping(MemoryMapping&& other) noexcept { Take(other); }
    MemoryMapping& operator=(MemoryMapping&& other) noexcept {
        if (this != &other) {
            Reset();
            Take(other);
        }
        return *this;
    }
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;
    ~MemoryMapping() { Reset(); }

    bool IsValid() const { return address_ != nullptr; }
    // The errno of a failed mapping; 0 for one that succeeded.
    int Error() const { return error_; }
    std::uint8_t* Address() const { return address_; }
    std::size_t Length() const { return length_; }
    bool IsWritable() const { return writable_; }
    // True when a fault inside the view was answered with zeros since the last call: the view no
    // longer shows the block.
    bool TakeFault() { return TakeViewFault(view_); }
    void Reset() {
        UnregisterFaultingView(view_);
        if (address_) Unmap(address_, length_);
        address_ = nullptr;
        length_ = 0;
        writable_ = false;
        view_ = nullptr;
        error_ = 0;
    }

private:
    // Fails only for a range that is not a mapping, which ours always is.
    static void Unmap(void* address, std::size_t length) {
        static_cast<void>(RetryOnInterrupt([&] { return ::munmap(address, length); }));
    }

    void Take(MemoryMapping& other) {
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
        writable_ = std::exchange(other.writable_, false);
        view_ = std::exchange(other.view_, nullptr);
        error_ = std::exchange(other.error_, 0);
    }

    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = false;
    FaultingView* view_ = nullptr;
    int error_ = 0;
};

}  // namespace platform::posix
