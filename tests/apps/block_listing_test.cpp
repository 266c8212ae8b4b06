// What a list of live blocks keeps of the names it is given: all of this user's, the first few of
// other users' by name, and one line counting the rest.
#include "apps/common/block_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_label.h"

namespace {

constexpr std::uint32_t kOwnUid = 500;

struct ListingCase : testing_support::LabelledCase {
    int ours;
    std::vector<std::pair<std::uint32_t, int>> others;  // owner and how many names it made
    std::string left_out_line;
};

std::string NameOf(std::uint32_t uid, int number) {
    char name[64];
    // Other users' names sort before this user's, so a flood comes first in name order.
    std::snprintf(name, sizeof name, "/PCQuillet{%s-%u-%05d}", uid == kOwnUid ? "zz-ours" : "flood",
                  uid, number);
    return name;
}

platform::SharedObjectFacts Facts(std::uint32_t uid) {
    return {0, uid, 0600, true};
}

class BlockListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(BlockListingTest, KeepsEveryNameOfOursAndCountsWhatItLeavesOut) {
    const ListingCase& c = GetParam();
    apps::BlockListing listing(kOwnUid);
    std::vector<std::string> others;
    int ours_added = 0;
    // This user's names come in among the others, as the folder's order has them.
    for (const auto& [uid, count] : c.others) {
        for (int i = 0; i < count; ++i) {
            others.push_back(NameOf(uid, i));
            listing.Add(others.back(), Facts(uid));
            if (i % 97 == 0 && ours_added < c.ours)
                listing.Add(NameOf(kOwnUid, ours_added++), Facts(kOwnUid));
        }
    }
    while (ours_added < c.ours) listing.Add(NameOf(kOwnUid, ours_added++), Facts(kOwnUid));

    const std::vector<apps::ListedName> shown = listing.Shown();
    std::vector<std::string> shown_ours, shown_others;
    for (const apps::ListedName& name : shown) {
        (name.facts.uid == kOwnUid ? shown_ours : shown_others).push_back(name.object_name);
    }
    EXPECT_EQ(shown_ours.size(), static_cast<std::size_t>(c.ours)) << "every name of ours is shown";
    std::sort(others.begin(), others.end());
    others.resize(std::min(others.size(), apps::BlockListing::kOthersShown));
    EXPECT_EQ(shown_others, others) << "the first of the others by name";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
        return a.object_name < b.object_name;
    }));
    EXPECT_EQ(listing.LeftOutLine([](std::uint32_t uid) { return "u" + std::to_string(uid); }),
              c.left_out_line);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BlockListingTest,
    ::testing::Values(
        ListingCase{"OnlyOurs", 3, {}, ""}, ListingCase{"AFewOfAnotherUser", 2, {{1001, 10}}, ""},
        ListingCase{
            "OneMoreThanShown", 1, {{1001, 11}}, "1 more name of another user (u1001), not shown"},
        ListingCase{"FloodOfOneUser",
                    4,
                    {{1001, 3000}},
                    "2,990 more names of another user (u1001), not shown"},
        ListingCase{"FloodOfTwoUsers",
                    1,
                    {{1001, 1500}, {1002, 1500}},
                    "2,990 more names of other users (u1001 1,490, u1002 1,500), not shown"},
        ListingCase{
            "MoreOwnersThanNamed",
            0,
            {{1001, 20}, {1002, 5}, {1003, 5}, {1004, 5}, {1005, 2}},
            "27 more names of other users (u1001 10, u1002 5, u1003 5, others 7), not shown"}),
    testing_support::CaseLabel());

}  // namespace
