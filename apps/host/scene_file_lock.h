#pragma once
// Keeps a second host from using the same scene file by the same name: an exclusive lock on
// "<file>.lock" beside the file (the real file, once links are followed), holding the owner's
// process id, removed when released. On POSIX systems the lock is this user's own file or nothing:
// one another user made (or one reached through what the rule for output paths refuses) guards
// nothing and never keeps the host from running. On Windows the lock is the file opened without sharing
// writes, removed by the system when its handle closes. The file's own lock, which also covers
// its other names, is SceneFile's.

#include <memory>
#include <string>

namespace apps {

class SceneFileLock {
public:
    enum class Result {
        kHeld,
        kBusy,               // another process holds it
        kFolderNotWritable,  // the lock cannot be made here: nor can the file be saved
        kNotGuarded,         // the name is not this user's to lock: the host runs unguarded
        kFailed,
    };

    SceneFileLock();
    ~SceneFileLock();
    SceneFileLock(const SceneFileLock&) = delete;
    SceneFileLock& operator=(const SceneFileLock&) = delete;

    // `resolved_scene_file` is the file itself, links already followed. Apart from kHeld, `error`
    // says why.
    Result Acquire(const std::string& resolved_scene_file, std::string& error);
    void Release();

private:
    // The system's hold on the lock file while it is held.
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace apps
