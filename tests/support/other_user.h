#pragma once
// A second user on this machine, for files that belong to someone else. Only root can give a file
// away, so the user exists for root alone: made as a system user when it is missing.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace testing_support {

inline constexpr const char* kOtherUserName = "quillet-other";

// Its uid; nullopt when this process is not root or the user cannot be made.
inline std::optional<uid_t> OtherUser() {
    if (::geteuid() != 0) return std::nullopt;
    // Tests running side by side may make it at the same moment: one wins, the others find it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (const passwd* entry = ::getpwnam(kOtherUserName)) return entry->pw_uid;
        if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin quillet-other "
                        ">/dev/null 2>&1") != 0) {
            ::usleep(100'000);
        }
    }
    return std::nullopt;
}

}  // namespace testing_support
