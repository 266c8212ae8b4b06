#pragma once
// Move-only owner of an mmap'ed range.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace platform::posix {

class MemoryMapping {
public:
    MemoryMapping() = default;
    // Maps `length` bytes of `fd` from offset 0; invalid on failure (errno tells why).
    MemoryMapping(int fd, std::size_t length, bool writable) {
        const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
        void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
        if (address != MAP_FAILED) {
            address_ = static_cast<std::uint8_t*>(address);
            length_ = length;
            writable_ = writable;
        }
    }
    MemoryMapping(MemoryMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)),
          length_(std::exchange(other.length_, 0)),
          writable_(std::exchange(other.writable_, false)) {}
    MemoryMapping& operator=(MemoryMapping&& other) noexcept {
        if (this != &other) {
            Reset();
            address_ = std::exchange(other.address_, nullptr);
            length_ = std::exchange(other.length_, 0);
            writable_ = std::exchange(other.writable_, false);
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
    void Reset() {
        if (address_) ::munmap(address_, length_);
        address_ = nullptr;
        length_ = 0;
        writable_ = false;
    }

private:
    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = false;
};

}  // namespace platform::posix
