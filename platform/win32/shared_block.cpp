// The frame block as a named section backed by the paging file.
//
// Windows already gives what the POSIX backend has to build: a section lives while any handle to
// it is open and disappears with the last one, its name cannot be taken from a holder, it is made
// and sized in one call, and it can never shrink under a view. So opening never has to wait, the
// view is taken once and kept, and an access cannot fault.
#include "platform/shared_block.h"

#include <windows.h>

#include <string>

#include "platform/win32/system_handle.h"

namespace platform {

using win32::MappedView;
using win32::SystemHandle;

struct SharedBlock::State {
    std::string name;
    SystemHandle section;
    MappedView view;
};

namespace {

// The section's name from UTF-8; false for text that is not UTF-8.
bool WideName(std::string_view utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty()) return true;
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                            nullptr, 0);
    if (units <= 0) return false;
    wide.resize(static_cast<std::size_t>(units));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                 wide.data(), units) == units;
}

std::string Describe(const std::string& what, std::string_view name, DWORD error) {
    return what + " " + std::string(name) + ": system error " + std::to_string(error);
}

}  // namespace

BlockNaming SystemBlockNaming() { return BlockNaming::kBlockName; }

SharedBlock::SharedBlock() = default;
SharedBlock::SharedBlock(SharedBlock&&) noexcept = default;
SharedBlock& SharedBlock::operator=(SharedBlock&&) noexcept = default;
SharedBlock::~SharedBlock() = default;

BlockOpen SharedBlock::Open(std::string_view name, std::size_t create_size, SharedBlock& block,
                            std::string& error, BlockCreation creation) {
    block = SharedBlock();
    std::wstring section_name;
    if (name.empty() || name.find('\0') != std::string_view::npos || !WideName(name, section_name)) {
        error = "invalid shared memory name: " + std::string(name);
        return BlockOpen::kRefused;
    }
    if (creation == BlockCreation::kExistingOnly) {
        SystemHandle existing(::OpenFileMappingW(FILE_MAP_READ, FALSE, section_name.c_str()));
        if (!existing.IsValid()) {
            const DWORD failure = ::GetLastError();
            error = failure == ERROR_FILE_NOT_FOUND ? "no frame block " + std::string(name) + " yet"
                                                    : Describe("cannot open shared memory", name, failure);
            return failure == ERROR_FILE_NOT_FOUND ? BlockOpen::kMissing : BlockOpen::kRefused;
        }
        block.state_ = std::make_unique<State>();
        block.state_->name = std::string(name);
        block.state_->section = std::move(existing);
        return BlockOpen::kOpened;
    }
    const auto size = static_cast<std::uint64_t>(create_size);
    // An existing section keeps its size whatever is asked here. The paging file commits the
    // whole section when it is made, so a full system is told here (ERROR_COMMITMENT_LIMIT).
    SystemHandle section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                              static_cast<DWORD>(size >> 32),
                                              static_cast<DWORD>(size & 0xFFFFFFFFu),
                                              section_name.c_str()));
    if (!section.IsValid()) {
        const DWORD failure = ::GetLastError();
        if (failure == ERROR_COMMITMENT_LIMIT || failure == ERROR_NOT_ENOUGH_MEMORY ||
            failure == ERROR_OUTOFMEMORY) {
            error = "no space left for the frame block (shared memory is full): " + std::string(name);
            return BlockOpen::kNoSpace;
        }
        error = Describe("cannot create or open shared memory", name, failure);
        return BlockOpen::kRefused;
    }
    block.state_ = std::make_unique<State>();
    block.state_->name = std::string(name);
    block.state_->section = std::move(section);
    return BlockOpen::kOpened;
}

bool SharedBlock::IsValid() const { return state_ && state_->section.IsValid(); }

// No one can take a section's name from a process that holds it open.
bool SharedBlock::IsStillNamed() const { return IsValid(); }

std::size_t SharedBlock::CurrentSize() const {
    if (!IsValid()) return 0;
    if (state_->view.IsValid()) return state_->view.Length();  // a section never shrinks
    // A view of length 0 spans the whole section; its region tells the size, in whole pages.
    const MappedView whole(state_->section.Get(), FILE_MAP_READ, 0);
    if (!whole.IsValid()) return 0;
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(whole.Address(), &region, sizeof region) == 0) return 0;
    return region.RegionSize;
}

const std::uint8_t* SharedBlock::MapView(std::size_t size, std::string& error) {
    return MapWritableView(size, error);
}

std::uint8_t* SharedBlock::MapWritableView(std::size_t size, std::string& error) {
    if (!IsValid()) {
        error = "shared memory is not open";
        return nullptr;
    }
    MappedView& view = state_->view;
    if (!view.IsValid() || view.Length() < size) {
        view = MappedView(state_->section.Get(), FILE_MAP_ALL_ACCESS, size);
        if (!view.IsValid()) {
            // Also the answer for a section smaller than `size`.
            error = Describe("cannot map shared memory", state_->name, ::GetLastError());
            return nullptr;
        }
    }
    return view.Address();
}

void SharedBlock::UnmapView() {
    // The view stays for the next poll: the section cannot shrink under it, and a fresh view
    // would take its page faults again on every read of the pixels.
}

void SharedBlock::DropMapping() {
    if (state_) state_->view.Reset();
}

void SharedBlock::BeginAccess() {}

bool SharedBlock::EndAccess() { return true; }  // a view of a section cannot lose its pages

void SharedBlock::Close() { state_.reset(); }

// Views of a section need no handler: nothing in the process was changed for them.
void ReleaseFaultHandling() {}

}  // namespace platform
