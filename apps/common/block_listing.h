#pragma once
// The block names a list shows: every one of this user's, the first few of other users' by name,
// and a count of the rest by owner. However many names another user makes, the list stays a
// screenful and its memory bounded, and no block of this user's is crowded out of it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/shared_objects.h"

namespace apps {

struct ListedName {
    std::string object_name;  // "/PCQuillet..."
    std::string channel;      // the channel the name encodes, or the name when it encodes none
    platform::SharedObjectFacts facts;
};

class BlockListing {
  public:
    static constexpr std::size_t kOthersShown = 10;
    // Owners named in the line that counts what was left out; the rest are counted together.
    static constexpr std::size_t kOwnersNamed = 3;

    explicit BlockListing(std::uint32_t own_uid, std::size_t others_shown = kOthersShown);

    // Takes one name and what it tells, in any order.
    void Add(const std::string& object_name, const platform::SharedObjectFacts& facts);

    // This user's names and the other users' kept, sorted by name.
    std::vector<ListedName> Shown() const;
    // Other users' names not shown.
    std::uint64_t LeftOut() const { return left_out_; }
    // One line that tells what was left out and whose it is, e.g. "3,000 more names of another user
    // (mallory), not shown"; empty when nothing was. `owner_name` names a uid.
    std::string LeftOutLine(const std::function<std::string(std::uint32_t uid)>& owner_name) const;

  private:
    struct OwnerCount {
        std::uint32_t uid = 0;
        std::uint64_t names = 0;
    };
    void CountLeftOut(std::uint32_t uid);

    std::uint32_t own_uid_;
    std::size_t others_shown_;
    std::vector<ListedName> ours_;
    std::vector<ListedName>
        others_;  // a heap, the last by name on top: the one a smaller name evicts
    std::vector<OwnerCount> left_out_by_owner_;  // at most kOwnersNamed
    std::uint64_t left_out_ = 0;
    std::uint64_t left_out_of_unnamed_owners_ = 0;
};

// Every frame block name the system holds now, as a list shows them; nothing on Windows.
BlockListing ListBlocks(std::uint32_t own_uid);

}  // namespace apps
