/*
 * Holds an exclusive lock on a scene file as an open handle to a sibling .lock file that shares
 * read and delete but not write, so a second host's open fails with a sharing violation. The file
 * is deleted when its last handle closes. Release closes the handle, and the destructor calls
 * Release.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "apps/common/process_facts.h"
#include "apps/host/scene_file_lock.h"

namespace apps {

struct SceneFileLock::Held {
    HANDLE handle;
};

SceneFileLock::SceneFileLock() = default;

SceneFileLock::~SceneFileLock() { Release(); }

SceneFileLock::Result SceneFileLock::Acquire(const std::string& resolved_scene_file, std::string& error) {
    // Any lock already held is dropped first, so calling Acquire twice does not leak a handle.
    Release();
    const std::wstring lock_path = std::filesystem::path(resolved_scene_file + ".lock").wstring();
    // Others may read the holder's process id, never write; the file goes with the last handle,
    // however the holder ends.
    HANDLE file = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = ::GetLastError();
        // Only a sharing violation means another holder; access denied and write protection are
        // reported as a folder that cannot be written.
        if (failure != ERROR_SHARING_VIOLATION) {
            error = "cannot make the lock " + resolved_scene_file + ".lock: system error " + std::to_string(failure);
            return failure == ERROR_ACCESS_DENIED || failure == ERROR_WRITE_PROTECT ? Result::kFolderNotWritable
                                                                                      : Result::kFailed;
        }
        std::string holder;
        // The refused host opens for reading only and shares write and delete, which the holder's
        // sharing allows, just to read the holder's process id.
        HANDLE held = ::CreateFileW(lock_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            char text[32] = {};
            DWORD got = 0;
            // At most 31 bytes are read, and the zero-filled array keeps the text terminated.
            if (::ReadFile(held, text, sizeof text - 1, &got, nullptr) && got > 0) holder = text;
            ::CloseHandle(held);
        }
        error = "another host" + (holder.empty() ? std::string() : " (process " + holder + ")") + " is using " +
                resolved_scene_file + "; only one host may use a scene file at a time";
        return Result::kBusy;
    }
    // The process id is only a courtesy to whoever is refused; the lock holds without it.
    const std::string pid = std::to_string(ProcessId());
    DWORD written = 0;
    ::SetEndOfFile(file);
    ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    held_ = std::make_unique<Held>(Held{file});
    return Result::kHeld;
}

void SceneFileLock::Release() {
    if (!held_) return;
    ::CloseHandle(held_->handle);
    held_.reset();
}

}  // namespace apps
