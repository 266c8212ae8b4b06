#pragma once
// What a companion wrote to its log while the host ran: quoted in the warning that no frame came,
// since a companion that cannot run (a module missing, a bad argument) says why only there.

#include <cstdint>
#include <string>
#include <string_view>

namespace apps {

// At most this many of the companion's last lines, and this many bytes of them, are quoted.
inline constexpr std::size_t kQuotedCompanionLines = 4;
inline constexpr std::size_t kQuotedCompanionBytes = 300;

// Read from the text the log gained since the start: the starter's note that the companion ended
// soon after its start ("ended 0.1 s after it started, with exit status 1"; empty when there is
// none), and the companion's own last lines, joined by line feeds and cut at the front to the
// bounds above ("..." marks a cut).
struct CompanionLogNews {
    std::string ended;
    std::string last_lines;
};
CompanionLogNews ReadCompanionLogNews(std::string_view added);

// The words the warning adds, naming the file: "; it ended 0.1 s after ...; the last lines of
// PATH: "..."", or nothing when the news holds nothing.
std::string DescribeCompanionLogNews(const CompanionLogNews& news, const std::string& path);

class CompanionLog {
public:
    // Notes how long the log at `path` is now (0 when there is none).
    explicit CompanionLog(std::string path);

    // The words for the log's news since then (DescribeCompanionLogNews); empty when it did not
    // grow, or is not a regular file of this user.
    std::string NewsSinceStart() const;

private:
    std::string path_;
    std::uint64_t size_at_start_ = 0;
};

// The log's size now and up to `most` bytes of its end after `since` (all of it when it shrank
// below `since`). False when there is no regular file of this user at `path`; a link is not
// followed.
bool ReadLogEnd(const std::string& path, std::uint64_t since, std::size_t most, std::uint64_t& size,
                std::string& text);

}  // namespace apps
