#pragma once
// Every POSIX call goes through here: retried while interrupted by a signal, errno kept.

#include <cerrno>

namespace platform::posix {

template <typename Call>
auto RetryOnInterrupt(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR) result = call();
    return result;
}

}  // namespace platform::posix
