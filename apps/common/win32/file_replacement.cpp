/*
 * Replaces a file's contents in one step on Windows. The bytes go to a fresh file beside the
 * target, made under a name that must not exist yet. Only a fully written file, flushed too when
 * asked, is moved over the target. Any failure after the temporary exists deletes it, leaves the
 * target as it was and puts the reason in `error`.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "apps/common/file_replacement.h"
#include "apps/common/file_replacement_internal.h"
#include "apps/common/file_replacement_seam.h"

namespace apps {
namespace {

constexpr int kNameAttempts = 16;

std::string SystemError(DWORD code) { return "system error " + std::to_string(code); }

}  // namespace

// Windows keeps no POSIX mode or owner: the new file takes the folder's inherited permissions.
bool ReplaceWholeFile(const std::string& path, std::string_view contents, const FileReplacement& how, std::string& error) {
    const std::filesystem::path full(path);
    const std::string name = full.filename().string();
    // A path ending in a separator, such as C:\out\, has an empty file name and is refused before
    // anything is made.
    if (name.empty() || name == "." || name == "..") {
        error = "cannot write " + path + ": not a file name";
        return false;
    }
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD failure = 0;
    for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = full.parent_path() / replacement_detail::TemporaryNameFor(name);
        // CREATE_NEW fails on any name that exists, a link included.
        file = ::CreateFileW(temporary.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        failure = file == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        // Only a name collision tries another name, up to 16 times; success or any other error
        // leaves the loop at once.
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + temporary.string() + ": " + SystemError(failure);
        return false;
    }
    replacement_detail::NotifyTemporaryCreated(temporary.string());
    bool written = true;
    while (written && !contents.empty()) {
        // WriteFile takes a DWORD count, so writes go in pieces of at most 1 GiB; requiring done >
        // 0 keeps a write that moves nothing from looping forever.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
        DWORD done = 0;
        written = ::WriteFile(file, contents.data(), chunk, &done, nullptr) && done > 0;
        if (written) contents.remove_prefix(done);
    }
    written = written && (!how.durable || ::FlushFileBuffers(file));
    // The error code is read before CloseHandle, which could replace it.
    if (!written) failure = ::GetLastError();
    ::CloseHandle(file);
    if (!written) {
        error = "cannot write " + temporary.string() + ": " + SystemError(failure);
        ::DeleteFileW(temporary.wstring().c_str());
        return false;
    }
    // Replaces the file in one step, written through to the disk before the call returns.
    if (!::MoveFileExW(temporary.wstring().c_str(), full.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | (how.durable ? MOVEFILE_WRITE_THROUGH : 0))) {
        error = "cannot replace " + path + ": " + SystemError(::GetLastError());
        ::DeleteFileW(temporary.wstring().c_str());
        return false;
    }
    return true;
}

}  // namespace apps
