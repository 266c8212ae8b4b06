#pragma once
// Keeps a second host from using the same scene file: an exclusive lock on "<file>.lock" beside
// the file (links followed), holding the owner's process id, removed when released.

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
    int fd_ = -1;
    std::string lock_path_;
};

}  // namespace apps
