#include "apps/host/scene_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace apps {
namespace {

#ifndef _WIN32
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}
#endif

}  // namespace

std::string ResolvedSceneFilePath(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code failure;
        if (!fs::is_symlink(fs::symlink_status(current, failure))) break;
        const fs::path target = fs::read_symlink(current, failure);
        if (failure) break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

std::unique_ptr<SceneDocument> LoadSceneFile(const std::string& path, bool& missing, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    missing = !file && errno == ENOENT;
    if (!file) {
        if (!missing) error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    auto document = ParseSceneConfiguration(text.str(), error);
    if (!document) error = path + ": " + error;
    return document;
}

#ifdef _WIN32
bool SceneFileIsReadOnly(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(std::filesystem::path(path).wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool SaveSceneFile(const std::string& path, const SceneDocument& document, std::string& error) {
    const std::filesystem::path target = ResolvedSceneFilePath(path);
    const std::filesystem::path temporary = target.string() + ".tmp";
    {
        // Left by a save that was killed, it is replaced; this host holds the file's lock.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << SerializeSceneConfiguration(document);
        file.flush();
        if (!file) {
            error = "cannot write " + temporary.string();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    // Replaces the file in one step, written through to the disk before the call returns.
    if (!::MoveFileExW(temporary.wstring().c_str(), target.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace " + target.string() + ": system error " + std::to_string(::GetLastError());
        ::DeleteFileW(temporary.wstring().c_str());
        return false;
    }
    return true;
}
#else
bool SceneFileIsReadOnly(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
}

bool SaveSceneFile(const std::string& path, const SceneDocument& document, std::string& error) {
    const std::string target = ResolvedSceneFilePath(path);
    const std::string temporary = target + ".tmp";
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    ::unlink(temporary.c_str());  // left by a save that was killed; this host holds the file's lock
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, SerializeSceneConfiguration(document));
    if (written && exists) {
        // Another owner's file stays theirs where the system lets us (as root); the mode always stays.
        [[maybe_unused]] const int owner_kept = ::fchown(fd, existing.st_uid, existing.st_gid);
        written = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    written = written && ::fsync(fd) == 0;
    const int write_error = errno;
    ::close(fd);
    if (!written) {
        error = "cannot write " + temporary + ": " + std::strerror(write_error);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = "cannot replace " + target + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

#endif

}  // namespace apps
