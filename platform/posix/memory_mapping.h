#pragma once
// Move-only owner of an mmap'ed view of a shared block, registered so that a fault inside it (the
// block shrank under it) is answered with zero pages instead of ending the process.

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/posix/view_faults.h"

namespace platform::posix {

class MemoryMapping {
public:
    MemoryMapping() = default;
    // Maps `length` bytes of `fd` from offset 0; invalid on failure (errno tells why).
    MemoryMapping(int fd, std::size_t length, bool writable) {
        const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
        void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) return;
        slot_ = RegisterFaultingView(address, length, protection);
        if (slot_ < 0) {
            ::munmap(address, length);
            errno = ENOMEM;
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
    std::uint8_t* Address() const { return address_; }
    std::size_t Length() const { return length_; }
    bool IsWritable() const { return writable_; }
    // True when a fault inside the view was answered with zeros since the last call: the view no
    // longer shows the block.
    bool TakeFault() { return TakeViewFault(slot_); }
    void Reset() {
        UnregisterFaultingView(slot_);
        if (address_) ::munmap(address_, length_);
        address_ = nullptr;
        length_ = 0;
        writable_ = false;
        slot_ = -1;
    }

private:
    void Take(MemoryMapping& other) {
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
        writable_ = std::exchange(other.writable_, false);
        slot_ = std::exchange(other.slot_, -1);
    }

    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = false;
    int slot_ = -1;
};

}  // namespace platform::posix
