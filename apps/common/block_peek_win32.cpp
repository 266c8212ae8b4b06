// The frame block as a named section: opened read-only by name, never created, read through one
// view. A section cannot shrink and its name stays while it is held, so a read that the view's
// size allows cannot fault and the name always leads to the section that was opened.
#include <windows.h>

#include <cstring>
#include <string>

#include "apps/common/block_peek.h"

namespace apps {
namespace {

std::wstring Wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

}  // namespace

BlockPeek::Opened BlockPeek::Open(const std::string& object_name, std::string& error) {
    Close();
    const std::wstring name = Wide(object_name);
    if (name.empty()) {
        error = "not a block name: " + object_name;
        return Opened::kFailed;
    }
    section_ = platform::win32::SystemHandle(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    if (!section_.IsValid()) {
        const DWORD failure = ::GetLastError();
        error = "system error " + std::to_string(failure);
        return failure == ERROR_FILE_NOT_FOUND ? Opened::kMissing : Opened::kFailed;
    }
    // A view of length 0 covers the whole section; the region it spans tells the section's size.
    view_ = platform::win32::MappedView(section_.Get(), FILE_MAP_READ, 0);
    MEMORY_BASIC_INFORMATION region{};
    if (!view_.IsValid() || ::VirtualQuery(view_.Address(), &region, sizeof region) == 0) {
        error = "cannot map the section: system error " + std::to_string(::GetLastError());
        Close();
        return Opened::kFailed;
    }
    size_ = region.RegionSize;
    return Opened::kYes;
}

// The reader on Windows takes whatever section the name opens, and needs to map it whole.
ReaderVerdict BlockPeek::JudgeAsReader() {
    if (!IsOpen()) return {false, false, "the block is not open"};
    return JudgeSize(Size());
}

void BlockPeek::Close() {
    view_.Reset();
    section_.Reset();
    size_ = 0;
}

bool BlockPeek::StillNamed() const { return IsOpen(); }

std::size_t BlockPeek::Size() const { return size_; }

bool BlockPeek::ReadAt(void* buffer, std::size_t length, std::size_t offset) const {
    if (!IsOpen() || offset > size_ || length > size_ - offset) return false;
    std::memcpy(buffer, view_.Address() + offset, length);
    return true;
}

}  // namespace apps
