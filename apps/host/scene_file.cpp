// What the scene file means on every system: its text parsed, and the name beside it.
#include "apps/host/scene_file.h"

#include <new>

#include "apps/host/scene_file_internal.h"

namespace apps {

std::string BesideSceneFile(const std::string& resolved_path) { return resolved_path + ".new"; }

namespace scene_file_detail {

std::string SizeLimitText() { return std::to_string(kLargestSceneFile >> 20) + " MiB"; }

SceneFile::Loading Parse(const std::string& path, const std::string& text, std::unique_ptr<SceneDocument>& document,
                         std::string& message) {
    try {
        std::string error;
        document = ParseSceneConfiguration(text, error);
        if (document) return SceneFile::Loading::kRead;
        message = path + ": " + error;
        return SceneFile::Loading::kRefused;
    } catch (const std::bad_alloc&) {
        // Not the file's fault: the same file may load when the machine has memory to spare.
        document.reset();
        message = "out of memory while reading " + path + " (" + std::to_string(text.size()) + " bytes)";
        return SceneFile::Loading::kNotDone;
    }
}

}  // namespace scene_file_detail

bool SceneFile::TakeNameLock(std::string& message) {
    std::string lock_error;
    switch (name_lock_.Acquire(resolved_, lock_error)) {
    case SceneFileLock::Result::kHeld:
        return true;
    case SceneFileLock::Result::kFolderNotWritable:
        not_saved_ = "the configuration cannot be saved: " + lock_error;
        return true;
    case SceneFileLock::Result::kNotGuarded:
        unguarded_ = lock_error;
        return true;
    case SceneFileLock::Result::kBusy:
    case SceneFileLock::Result::kFailed:
        message = lock_error;
        return false;
    }
    return false;
}

}  // namespace apps
