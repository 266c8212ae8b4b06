// The frame block as a named section: opened read-only by name, never created, read through one
// view. A section cannot shrink and its name stays while it is held, so a read that the view's
// size allows cannot fault and the name always leads to the section that was opened.
#include "platform/peeked_block.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/system_handle.h"

namespace platform {
namespace {

std::wstring Wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

}  // namespace

struct PeekedBlock::State {
    win32::SystemHandle section;
    win32::MappedView view;
    std::size_t size = 0;
};

PeekedBlock::PeekedBlock() : state_(std::make_unique<State>()) {}
PeekedBlock::PeekedBlock(PeekedBlock&& other) noexcept : state_(std::make_unique<State>()) {
    std::swap(state_, other.state_);
}
PeekedBlock& PeekedBlock::operator=(PeekedBlock&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}
PeekedBlock::~PeekedBlock() = default;

bool PeekedBlock::IsOpen() const { return state_->section.IsValid(); }

PeekedBlock::Opened PeekedBlock::Open(const std::string& object_name, std::string& error) {
    Close();
    const std::wstring name = Wide(object_name);
    if (name.empty()) {
        error = "not a block name: " + object_name;
        return Opened::kFailed;
    }
    state_->section = win32::SystemHandle(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    if (!state_->section.IsValid()) {
        const DWORD failure = ::GetLastError();
        error = "system error " + std::to_string(failure);
        return failure == ERROR_FILE_NOT_FOUND ? Opened::kMissing : Opened::kFailed;
    }
    // A view of length 0 covers the whole section; the region it spans tells the section's size.
    state_->view = win32::MappedView(state_->section.Get(), FILE_MAP_READ, 0);
    MEMORY_BASIC_INFORMATION region{};
    if (!state_->view.IsValid() || ::VirtualQuery(state_->view.Address(), &region, sizeof region) == 0) {
        error = "cannot map the section: system error " + std::to_string(::GetLastError());
        Close();
        return Opened::kFailed;
    }
    state_->size = region.RegionSize;
    return Opened::kYes;
}

// The reader on Windows takes whatever section the name opens.
PeekTaken PeekedBlock::TakeAsReader() {
    if (!IsOpen()) return {false, false, "the block is not open"};
    return {true, false, {}};
}

void PeekedBlock::Close() {
    state_->view.Reset();
    state_->section.Reset();
    state_->size = 0;
}

bool PeekedBlock::StillNamed() const { return IsOpen(); }

std::size_t PeekedBlock::Size() const { return state_->size; }

std::optional<ObjectOwner> PeekedBlock::Owner() const { return std::nullopt; }

std::optional<ObjectIdentity> PeekedBlock::Identity() const { return std::nullopt; }

bool PeekedBlock::ReadAt(void* buffer, std::size_t length, std::size_t offset) const {
    if (!IsOpen() || offset > state_->size || length > state_->size - offset) return false;
    std::memcpy(buffer, state_->view.Address() + offset, length);
    return true;
}

}  // namespace platform
