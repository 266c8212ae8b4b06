/*
 * Loads and saves a scene file by reading and writing it whole through its link-resolved path.
 * Load resolves links, checks the folder, takes the name lock, reads at most one byte past the
 * size limit and keeps the text it read. Save reads the file on disk again, compares it with that
 * text, and writes beside the file instead when the two differ. A read-only attribute found at
 * load sets not_saved_, which Save returns as its failure message.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <new>

#include "apps/common/file_replacement.h"
#include "apps/common/link_resolution.h"
#include "apps/host/scene_file.h"
#include "apps/host/scene_file_internal.h"

namespace apps {
namespace {

namespace fs = std::filesystem;

// Outcomes of ReadFileAt: kOther is anything that exists but is not a regular file, such as a
// folder.
enum class Read { kMissing, kFile, kOther, kTooLarge, kFailed };

// The file's text, at most kLargestSceneFile + 1 bytes of it.
Read ReadFileAt(const fs::path& path, std::string& text) {
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    // Not-found is tested before the error code, so a missing path is kMissing rather than
    // kFailed.
    if (status.type() == fs::file_type::not_found) return Read::kMissing;
    if (failure) return Read::kFailed;
    if (status.type() != fs::file_type::regular) return Read::kOther;
    const auto size = fs::file_size(path, failure);
    if (failure) return Read::kFailed;
    if (size > kLargestSceneFile) return Read::kTooLarge;
    std::ifstream file(path, std::ios::binary);
    if (!file) return Read::kFailed;
    // One byte past the limit lets Load notice a file that grew between file_size and the read:
    // with a limit of N, a file now N+5 long yields N+1 bytes.
    text.assign(kLargestSceneFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, so a short file shrinks the buffer; end-of-file
    // on a short read is expected, and only bad() counts as a failure.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return file.bad() ? Read::kFailed : Read::kFile;
}

}  // namespace

// The file is read whole and written whole by name: nothing is held between.
struct SceneFile::Held {};

SceneFile::SceneFile() = default;

SceneFile::~SceneFile() = default;

SceneFile::Loading SceneFile::Load(const std::string& path, std::unique_ptr<SceneDocument>& document,
                                   std::string& message, WhenMissing when_missing) {
    path_ = path;
    document.reset();
    // On success resolved_ holds the path that the links lead to, and every later read, check and
    // write uses it.
    if (!ResolveLinks(path, resolved_, message)) return Loading::kRefused;
    std::error_code failure;
    if (!fs::is_directory(fs::path(resolved_).parent_path(), failure)) {
        message = "the folder of the scene file " + path + " does not exist";
        return Loading::kRefused;
    }
    std::error_code no_file;
    // With kLeaveIt a missing file is reported before the lock is taken; an error from exists does
    // not count as missing, so it goes on to the read.
    if (when_missing == WhenMissing::kLeaveIt && !fs::exists(resolved_, no_file) && !no_file) return Loading::kMissing;
    if (!TakeNameLock(message)) return Loading::kNotDone;
    try {
        switch (ReadFileAt(resolved_, loaded_text_)) {
        case Read::kMissing:
            return Loading::kMissing;
        case Read::kOther:
            message = path + " is not a regular file, not a scene file; it is not read";
            return Loading::kRefused;
        case Read::kTooLarge:
            message = path + " holds more than the " + scene_file_detail::SizeLimitText() +
                      " a scene file may hold; it is not read";
            return Loading::kRefused;
        case Read::kFailed:
            message = "cannot read " + path;
            return Loading::kRefused;
        case Read::kFile:
            break;
        }
    } catch (const std::bad_alloc&) {
        message = "out of memory while reading " + path;
        return Loading::kNotDone;
    }
    if (loaded_text_.size() > kLargestSceneFile) {
        message = path + " grew past the " + scene_file_detail::SizeLimitText() +
                  " a scene file may hold while it was read; it is not read";
        return Loading::kRefused;
    }
    // existed_ lets Save tell a file that appeared on disk after a missing-file load from the one
    // it loaded.
    existed_ = true;
    const DWORD attributes = ::GetFileAttributesW(fs::path(resolved_).wstring().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        not_saved_ = path + " is read-only; it will not be written back";
        not_saved_by_choice_ = true;
    }
    return scene_file_detail::Parse(path, loaded_text_, document, message);
}

SceneFile::Saving SceneFile::Save(const SceneDocument& document, std::string& message) {
    if (!not_saved_.empty()) {
        message = not_saved_;
        return Saving::kFailed;
    }
    std::string text;
    std::string current;
    Read now = Read::kFailed;
    try {
        text = SerializeSceneConfiguration(document);
        now = ReadFileAt(resolved_, current);
    } catch (const std::bad_alloc&) {
        message = "out of memory while writing " + path_;
        return Saving::kFailed;
    }
    // An edit made on disk while the host ran is never overwritten.
    const bool changed = now == Read::kFile ? !existed_ || current != loaded_text_ : now != Read::kMissing;
    std::string error;
    if (changed) {
        // The host's text goes to a separate file, so the edit made on disk stays as it is.
        const std::string beside = BesideSceneFile(resolved_);
        if (!ReplaceWholeFile(beside, text, FileReplacement{}, error)) {
            message = path_ + " changed on disk since the host loaded it and is left as it is; the host's "
                      "configuration could not be written beside it: " + error;
            return Saving::kFailed;
        }
        message = path_ + " changed on disk since the host loaded it and is left as it is; the host's "
                  "configuration is in " + beside;
        return Saving::kWrittenBeside;
    }
    if (!ReplaceWholeFile(resolved_, text, FileReplacement{}, error)) {
        message = error;
        return Saving::kFailed;
    }
    message = "saved " + path_;
    return Saving::kSaved;
}

}  // namespace apps
