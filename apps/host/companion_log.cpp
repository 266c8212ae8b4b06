/*
 * Finds what a companion wrote to its log since the host started. CompanionLog notes the log's
 * size when it is built. NewsSinceStart reads at most kReadBytes of what was added after that size
 * and drops a first line that was cut. ReadCompanionLogNews then pulls out the starter's early-end
 * note and keeps the last few non-blank lines, and DescribeCompanionLogNews turns the result into
 * words for the warning.
 */
#include "apps/host/companion_log.h"

#include <vector>

#include "platform/program_start.h"

namespace apps {
namespace {

// How much of the log's end is read: enough for the quoted lines and the starter's note.
constexpr std::size_t kReadBytes = 4096;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

CompanionLogNews ReadCompanionLogNews(std::string_view added) {
    CompanionLogNews news;
    std::vector<std::string_view> lines;
    const std::string_view opening = platform::kEarlyEndNoteOpening;
    const std::string_view ended = platform::kEarlyEndNoteEnded;
    while (!added.empty()) {
        const std::size_t end = added.find('\n');
        std::string_view line = added.substr(0, end);
        // A last line without a line feed is taken whole.
        added.remove_prefix(end == std::string_view::npos ? added.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t at = line.rfind(ended);
        // A matching note is not quoted. A later note replaces an earlier one, and `ended` runs
        // from one character past the marker's start up to, not including, the closing ']'.
        if (line.substr(0, opening.size()) == opening && line.back() == ']' && at != std::string_view::npos) {
            news.ended = std::string(line.substr(at + 1, line.size() - at - 2));
            continue;
        }
        // Lines of only spaces and tabs are left out.
        if (line.find_first_not_of(" \t") != std::string_view::npos) lines.push_back(line);
    }
    // With six kept lines, `first` is 2, so the last four are quoted.
    const std::size_t first = lines.size() > kQuotedCompanionLines ? lines.size() - kQuotedCompanionLines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!news.last_lines.empty()) news.last_lines += '\n';
        news.last_lines += lines[i];
    }
    if (news.last_lines.size() > kQuotedCompanionBytes) {
        std::size_t cut = news.last_lines.size() - kQuotedCompanionBytes;
        while (cut < news.last_lines.size() && IsContinuationByte(news.last_lines[cut])) ++cut;
        news.last_lines = "..." + news.last_lines.substr(cut);
    }
    return news;
}

std::string DescribeCompanionLogNews(const CompanionLogNews& news, const std::string& path) {
    std::string text;
    if (!news.ended.empty()) text += "; it " + news.ended;
    if (!news.last_lines.empty()) text += "; the last lines of " + path + ": \"" + news.last_lines + "\"";
    return text;
}

CompanionLog::CompanionLog(std::string path) : path_(std::move(path)) {
    std::string ignored;
    // With no log yet the start counts as 0, so a log that appears later is read from its
    // beginning.
    if (!ReadLogEnd(path_, 0, 0, size_at_start_, ignored)) size_at_start_ = 0;
}

std::string CompanionLog::NewsSinceStart() const {
    std::uint64_t size = 0;
    std::string added;
    if (!ReadLogEnd(path_, size_at_start_, kReadBytes, size, added) || added.empty()) return "";
    // A read that began inside a line quotes that line from its start or not at all.
    const std::uint64_t added_from = size_at_start_ <= size ? size_at_start_ : 0;
    // The left side is the offset where the read text begins. For example, a start size of 0 and a
    // size of 10000 give 10000 - 4096 = 5904 > 0, so the partial first line is dropped. Text with
    // no line feed at all is dropped entirely.
    if (size - added.size() > added_from) {
        const std::size_t first_line = added.find('\n');
        added.erase(0, first_line == std::string::npos ? added.size() : first_line + 1);
    }
    return DescribeCompanionLogNews(ReadCompanionLogNews(added), path_);
}

}  // namespace apps
