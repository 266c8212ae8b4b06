#pragma once
// Move-only owners of a kernel object handle and of a mapped view of a section.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace platform::win32 {

class SystemHandle {
public:
    SystemHandle() = default;
    explicit SystemHandle(HANDLE handle) : handle_(handle) {}
    SystemHandle(SystemHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    SystemHandle& operator=(SystemHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;
    ~SystemHandle() { Reset(); }

    // Section calls report failure as a null handle, never as INVALID_HANDLE_VALUE.
    bool IsValid() const { return handle_ != nullptr; }
    HANDLE Get() const { return handle_; }
    void Reset() {
        if (handle_) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

class MappedView {
public:
    MappedView() = default;
    // Maps `length` bytes of the section from offset 0 (0: all of it); invalid on failure, with
    // the reason in GetLastError.
    MappedView(HANDLE section, DWORD access, std::size_t length)
        : address_(static_cast<std::uint8_t*>(::MapViewOfFile(section, access, 0, 0, length))),
          length_(address_ ? length : 0) {}
    MappedView(MappedView&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    MappedView& operator=(MappedView&& other) noexcept {
        if (this != &other) {
            Reset();
            address_ = std::exchange(other.address_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView() { Reset(); }

    bool IsValid() const { return address_ != nullptr; }
    std::uint8_t* Address() const { return address_; }
    std::size_t Length() const { return length_; }
    void Reset() {
        if (address_) ::UnmapViewOfFile(address_);
        address_ = nullptr;
        length_ = 0;
    }

private:
    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace platform::win32
