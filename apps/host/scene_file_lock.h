#pragma once
// Keeps a second host from using the same scene file: an exclusive lock on "<file>.lock" beside
// the file (links followed), holding the owner's process id, removed when released. On Windows the
// lock is the file opened without sharing writes, removed by the system when its handle closes.

#include <string>

namespace apps {

class SceneFileLock {
public:
    SceneFileLock() = default;
    ~SceneFileLock() { Release(); }
    SceneFileLock(const SceneFileLock&) = delete;
    SceneFileLock& operator=(const SceneFileLock&) = delete;

    // False with `error` filled when another process holds the file or the lock cannot be made.
    bool Acquire(const std::string& scene_file, std::string& error);
    void Release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::string lock_path_;
};

}  // namespace apps
