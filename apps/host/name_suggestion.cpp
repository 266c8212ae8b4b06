/*
 * Suggests a listed name for a mistyped one. Both names are lower-cased and scored by edit
 * distance, with one name containing the other counted as a single edit. The closest name within
 * an allowance based on the typed length is returned, and nothing is returned on a tie.
 */
#include "apps/host/name_suggestion.h"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <limits>

namespace apps {
namespace {

std::wstring Folded(const std::wstring& text) {
    std::wstring folded = text;
    // Case is folded one character at a time, so the same letters in another case have distance 0.
    for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return folded;
}

// Letters added, dropped or changed to turn `a` into `b`.
std::size_t EditDistance(const std::wstring& a, const std::wstring& b) {
    // A single row of the usual table is kept: row[j] holds the distance from a's first i letters
    // to b's first j, and diagonal keeps the previous row's value at j-1. For example, "cat" to
    // "cart" gives 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

constexpr std::size_t kShortestHeldPart = 3;

}  // namespace

std::wstring ClosestName(const std::wstring& typed, const std::vector<std::wstring>& names) {
    const std::wstring wanted = Folded(typed);
    if (wanted.empty()) return L"";
    // The allowance is a quarter of the typed length, at least 2: 8 letters allow 2 edits and 12
    // allow 3.
    const std::size_t allowed = std::max<std::size_t>(2, wanted.size() / 4);
    std::size_t best = std::numeric_limits<std::size_t>::max();
    std::wstring found;
    bool tied = false;
    for (const std::wstring& name : names) {
        const std::wstring candidate = Folded(name);
        std::size_t distance = EditDistance(wanted, candidate);
        const bool holds = std::min(wanted.size(), candidate.size()) >= kShortestHeldPart &&
                           (candidate.find(wanted) != std::wstring::npos || wanted.find(candidate) != std::wstring::npos);
        // One holding the other is as close as a single edit, however many letters it lacks.
        if (holds) distance = std::min<std::size_t>(distance, 1);
        if (distance > allowed) continue;
        if (distance < best) {
            best = distance;
            found = name;
            tied = false;
        } else if (distance == best && name != found) {
            tied = true;
        }
    }
    return tied ? L"" : found;
}

}  // namespace apps
