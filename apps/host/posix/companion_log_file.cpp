/*
 * Reads the tail of a log file for the caller: the bytes from offset `since` to the end, but never
 * more than the last `most` of them. The path is opened first and then checked through its
 * descriptor, so what is checked is what gets read. It must be a regular file owned by this
 * effective user. `size` reports the length seen at that check, and `text` holds what was read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "apps/host/companion_log.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {

bool ReadLogEnd(const std::string& path, std::uint64_t since, std::size_t most, std::uint64_t& size,
                std::string& text) {
    using platform::posix::FileDescriptor;
    using platform::posix::RetryOnInterrupt;
    text.clear();
    // Never a link, never a wait on a FIFO, never another user's file.
    const FileDescriptor file(RetryOnInterrupt([&] {
                                  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                              }).value);
    struct stat status {};
    if (!file.IsValid() || RetryOnInterrupt([&] { return ::fstat(file.Get(), &status); }).Failed() ||
        !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        // On refusal `text` is empty and `size` is left untouched.
        return false;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    // A log made anew since is read from its start.
    const std::uint64_t from = since <= size ? since : 0;
    // Example: size 1000, since 200, most 500 gives from 200 and start max(200, 500) = 500, so 500
    // bytes are read; since 1200 would exceed size, so from becomes 0.
    const std::uint64_t start = std::max<std::uint64_t>(from, size > most ? size - most : 0);
    text.resize(static_cast<std::size_t>(size - start));
    std::size_t got = 0;
    while (got < text.size()) {
        const auto read = RetryOnInterrupt([&] {
            return ::pread(file.Get(), text.data() + got, text.size() - got, static_cast<off_t>(start + got));
        });
        // A zero read means the file shrank after fstat; the text then keeps only the bytes
        // actually read.
        if (read.Failed() || read.value == 0) break;
        got += static_cast<std::size_t>(read.value);
    }
    text.resize(got);
    return true;
}

}  // namespace apps
