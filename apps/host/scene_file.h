#pragma once
// The scene configuration file on disk, as one host holds it from load to save: found by the rule
// for output paths (on POSIX systems: through folders and links of this user's or root's, to this
// user's own file with one name, or root's to read), checked to be a regular file of a bounded
// size before anything is read, locked, and written back only where the host may write it and
// nothing else has changed it meanwhile.

#include <cstddef>
#include <memory>
#include <string>

#include "apps/host/scene_document.h"
#include "apps/host/scene_file_lock.h"

namespace apps {

// A scene file larger than this (4 MiB) is refused before it is read.
inline constexpr std::size_t kLargestSceneFile = std::size_t{4} << 20;

// The name beside the scene file that receives the host's configuration when the file itself is
// not to be overwritten: "<file>.new".
std::string BesideSceneFile(const std::string& resolved_path);

class SceneFile {
public:
    enum class Loading {
        kRead,       // the document holds the file
        kMissing,    // there is no file: the caller starts from a default, saved to the path
        kRefused,    // the file or its path is not usable as given (bad input); nothing was read
        kNotDone,    // another host holds it, or the system failed (out of memory): try again later
    };
    enum class Saving {
        kSaved,
        kWrittenBeside,  // the file changed since it was loaded: it is kept, the host's text is beside it
        kFailed,
    };

    SceneFile();
    ~SceneFile();
    SceneFile(const SceneFile&) = delete;
    SceneFile& operator=(const SceneFile&) = delete;

    // What a missing file means: a file to make from a default at the save, or nothing to use (the
    // user named a file that is not there), in which case nothing is made, not even the lock.
    enum class WhenMissing { kMakeIt, kLeaveIt };

    // Finds, checks, locks and reads the file `path` names. Apart from kRead and kMissing,
    // `message` says why, naming the path.
    Loading Load(const std::string& path, std::unique_ptr<SceneDocument>& document, std::string& message,
                 WhenMissing when_missing = WhenMissing::kMakeIt);

    // Why Save would write nothing (empty when it will write): a file no one may write (its
    // owner's wish, which NotSavedByChoice tells), one this user may not write, or a folder where
    // the lock or a new file cannot be made.
    const std::string& NotSaved() const { return not_saved_; }
    bool NotSavedByChoice() const { return not_saved_by_choice_; }

    // Why no lock keeps a second host away (empty when one does): the lock's name holds what is
    // not this user's to lock. The file is used and saved all the same.
    const std::string& Unguarded() const { return unguarded_; }

    // Writes the document back (after a successful Load): the file is replaced whole (see
    // ReplaceWholeFile) keeping its mode and owner, a new one made 0600; a file whose group the
    // replacement could not keep is rewritten in place instead, after a copy of the new text is
    // safe beside it. A file that changed on disk since it was loaded is left alone and the text
    // goes to BesideSceneFile. `message` names what was written or why nothing was.
    Saving Save(const SceneDocument& document, std::string& message);

    // The file the path named once links were followed.
    const std::string& ResolvedPath() const { return resolved_; }

private:
    // Takes the lock beside the resolved file; false, with `message`, when the file may not be used.
    // A folder this user may not write still loads: the configuration is then not saved.
    bool TakeNameLock(std::string& message);

    std::string path_;
    std::string resolved_;
    SceneFileLock name_lock_;
    bool existed_ = false;
    std::string loaded_text_;
    std::string not_saved_;
    bool not_saved_by_choice_ = false;
    std::string unguarded_;
    // What the system keeps of the file from load to exit, where it keeps something.
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace apps
