#pragma once
// The block's name: made from a channel (UTF-8), written as the system names it, and read back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace contract {

inline constexpr std::string_view kBlockNamePrefix = "PCQuillet";
// The most bytes a shared-memory object name may hold after its leading '/'.
constexpr std::size_t kMaxObjectNameBytes = 255;

// The block's own name (the section's name on Windows): the prefix, then the channel.
std::string BlockName(std::string_view channel);
// The POSIX shared-memory object for a block name: '/', then the name with every byte outside
// '!'..'~', and every '/' and '%', written as %XX (upper-case hex).
std::string ObjectName(std::string_view block_name);
// The channel an object name stands for; empty unless ObjectName(BlockName(channel)) makes
// exactly that name (so lower-case hex, needless escapes and cut escapes are no block's name) and
// the channel is UTF-8, as every writer's is.
std::optional<std::string> ChannelOfObjectName(std::string_view object_name);

// The name this system opens a channel's block by (see platform::SystemBlockNaming).
std::string SystemBlockName(std::string_view channel);

// Why a writer refuses a channel name.
enum class ChannelProblem {
    kNone,
    kEmpty,
    kNotUtf8,  // not strict UTF-8
    kTooLong,  // the system's name takes more than kMaxObjectNameBytes after its first byte
};
ChannelProblem CheckChannel(std::string_view channel);

}  // namespace contract
