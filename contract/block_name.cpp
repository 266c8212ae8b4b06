/*
 * Builds a channel's block name by putting the prefix before it, and turns a block name into a
 * POSIX shared-memory object name by writing bytes as %XX. ChannelOfObjectName undoes that
 * escaping strictly: it accepts only the exact text the encoder would write, so each channel has
 * one object name. SystemBlockName picks one of the two forms through platform::SystemBlockNaming.
 * CheckChannel measures that chosen form to decide whether a writer may use the channel.
 */
#include "contract/block_name.h"

#include "platform/shared_block.h"
#include "platform/utf8.h"

namespace contract {
namespace {

// The one rule the encoder and decoder share: printable ASCII other than '/' and '%' stays
// literal, and every other byte is escaped.
bool Escaped(unsigned char byte) { return byte < '!' || byte > '~' || byte == '/' || byte == '%'; }

// Only upper-case digits count, so an escape such as "%2f" gives -1 and the name is refused.
int UpperHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string BlockName(std::string_view channel) {
    std::string name(kBlockNamePrefix);
    name += channel;
    return name;
}

std::string ObjectName(std::string_view block_name) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string object_name = "/";
    for (const char c : block_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (Escaped(byte)) {
            object_name += '%';
            // High nibble, then low nibble: a space (0x20) becomes "%20" and '/' (0x2F) becomes
            // "%2F".
            object_name += kHexDigits[byte >> 4];
            object_name += kHexDigits[byte & 0x0F];
        } else {
            object_name += c;
        }
    }
    return object_name;
}

std::optional<std::string> ChannelOfObjectName(std::string_view object_name) {
    // The prefix has no escaped bytes, so this is "/PCQuillet".
    const std::string prefix = ObjectName(kBlockNamePrefix);
    if (object_name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string channel;
    for (std::size_t i = prefix.size(); i < object_name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(object_name[i]);
        if (byte != '%') {
            if (Escaped(byte)) return std::nullopt;
            channel += object_name[i];
            continue;
        }
        // An escape needs '%' and two more bytes, so a name that ends in "%2" is refused.
        if (object_name.size() - i < 3) return std::nullopt;
        const int high = UpperHexValue(object_name[i + 1]);
        const int low = UpperHexValue(object_name[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example, "%C3" decodes to 12 * 16 + 3 = 195.
        const auto decoded = static_cast<unsigned char>(high * 16 + low);
        if (!Escaped(decoded)) return std::nullopt;  // written out by the encoder, never escaped
        channel += static_cast<char>(decoded);
        // Skips the two hex digits; the loop's ++i then steps past them.
        i += 2;
    }
    if (!platform::IsValidUtf8(channel)) return std::nullopt;  // no writer opens such a channel
    return channel;
}

std::string SystemBlockName(std::string_view channel) {
    switch (platform::SystemBlockNaming()) {
        case platform::BlockNaming::kObjectName: return ObjectName(BlockName(channel));
        case platform::BlockNaming::kBlockName: return BlockName(channel);
    }
    // Reached only when the naming value matches neither case above.
    return BlockName(channel);
}

ChannelProblem CheckChannel(std::string_view channel) {
    if (channel.empty()) return ChannelProblem::kEmpty;
    if (!platform::IsValidUtf8(channel)) return ChannelProblem::kNotUtf8;
    // Counts every byte after the first. In the object-name form, "/PCQuillet" leaves 246 bytes
    // for the channel: 246 ASCII letters fit, but only 82 bytes that each need escaping, since
    // each escaped byte takes three.
    if (SystemBlockName(channel).size() - 1 > kMaxObjectNameBytes) return ChannelProblem::kTooLong;
    return ChannelProblem::kNone;
}

}  // namespace contract
