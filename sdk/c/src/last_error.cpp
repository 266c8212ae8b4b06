#include "sdk/c/src/last_error.h"

#include <algorithm>
#include <cstring>

#include "quillet/writer.h"

namespace quillet_c {
namespace {

// Fixed size, so that keeping a message never allocates after a failure.
thread_local char t_last_message[512];

}  // namespace

int Remember(int result, const std::string& message) noexcept {
    if (result != QUILLET_OK) {
        const std::size_t length = std::min(message.size(), sizeof t_last_message - 1);
        std::memcpy(t_last_message, message.data(), length);
        t_last_message[length] = '\0';
    }
    return result;
}

const char* LastMessage() noexcept {
    return t_last_message;
}

}  // namespace quillet_c
