/*
 * Keeps every name owned by own_uid_ in ours_ and holds other users' names in a heap capped at
 * others_shown_, so that the names kept are the smallest by name seen so far, whatever order Add
 * receives them in. Each name refused or evicted goes through CountLeftOut, which counts it per
 * owner for the first kOwnersNamed owners and lumps the rest together. Shown merges and sorts both
 * lists, and LeftOutLine turns the counts into one line.
 */
#include "apps/common/block_listing.h"

#include <algorithm>

#include "contract/block_name.h"

namespace apps {
namespace {

bool ByName(const ListedName& a, const ListedName& b) {
    return a.object_name < b.object_name;
}

// 3000 as "3,000": a count a person reads at a glance.
std::string Grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Inserts a comma every three digits from the right: 1234567 becomes "1234,567" at 4, then
    // "1,234,567" at 1, and stops because 1 is not above 3.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

ListedName Listed(const std::string& object_name, const platform::SharedObjectFacts& facts) {
    // A name the encoder could not have made is shown as it is.
    return {object_name, contract::ChannelOfObjectName(object_name).value_or(object_name), facts};
}

}  // namespace

BlockListing::BlockListing(std::uint32_t own_uid, std::size_t others_shown)
    : own_uid_(own_uid), others_shown_(others_shown) {}

void BlockListing::Add(const std::string& object_name, const platform::SharedObjectFacts& facts) {
    if (facts.uid == own_uid_) {
        ours_.push_back(Listed(object_name, facts));
        return;
    }
    if (others_.size() < others_shown_) {
        others_.push_back(Listed(object_name, facts));
        // With ByName as the less-than, the heap is a max-heap, so front() is the largest name
        // kept.
        std::push_heap(others_.begin(), others_.end(), ByName);
        return;
    }
    // A name equal to or after the largest kept cannot displace it; empty only happens when
    // others_shown_ is 0, so then every other user's name is counted.
    if (others_.empty() || object_name >= others_.front().object_name) {
        CountLeftOut(facts.uid);
        return;
    }
    // pop_heap moves the largest name to back(), whose owner is counted before the new name
    // overwrites it and is pushed back into the heap.
    std::pop_heap(others_.begin(), others_.end(), ByName);
    CountLeftOut(others_.back().facts.uid);
    others_.back() = Listed(object_name, facts);
    std::push_heap(others_.begin(), others_.end(), ByName);
}

void BlockListing::CountLeftOut(std::uint32_t uid) {
    ++left_out_;
    for (OwnerCount& owner : left_out_by_owner_) {
        if (owner.uid == uid) {
            ++owner.names;
            return;
        }
    }
    // left_out_ has already counted the name, so an owner past the first kOwnersNamed adds only to
    // the lumped count.
    if (left_out_by_owner_.size() < kOwnersNamed) {
        left_out_by_owner_.push_back({uid, 1});
    } else {
        ++left_out_of_unnamed_owners_;
    }
}

std::vector<ListedName> BlockListing::Shown() const {
    std::vector<ListedName> shown = ours_;
    shown.insert(shown.end(), others_.begin(), others_.end());
    std::sort(shown.begin(), shown.end(), ByName);
    return shown;
}

std::string BlockListing::LeftOutLine(
    const std::function<std::string(std::uint32_t uid)>& owner_name) const {
    if (left_out_ == 0) return "";
    const std::string more = Grouped(left_out_) + (left_out_ == 1 ? " more name" : " more names");
    // With one named owner the lumped count is still 0, since it only grows once kOwnersNamed
    // owners are named, so every left-out name is that owner's.
    if (left_out_by_owner_.size() == 1) {
        return more + " of another user (" + owner_name(left_out_by_owner_.front().uid) +
               "), not shown";
    }
    std::string owners;
    for (const OwnerCount& owner : left_out_by_owner_) {
        if (!owners.empty()) owners += ", ";
        owners += owner_name(owner.uid) + " " + Grouped(owner.names);
    }
    if (left_out_of_unnamed_owners_ > 0)
        owners += ", others " + Grouped(left_out_of_unnamed_owners_);
    return more + " of other users (" + owners + "), not shown";
}

BlockListing ListBlocks(std::uint32_t own_uid) {
    BlockListing listing(own_uid);
    platform::VisitSharedObjects(
        contract::ObjectName(contract::kBlockNamePrefix),
        [&](const std::string& object_name, const platform::SharedObjectFacts& facts) {
            listing.Add(object_name, facts);
        });
    return listing;
}

}  // namespace apps
