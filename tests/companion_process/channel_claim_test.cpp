/*
 * Tests channel claims: each claim is a file in a private folder, named by ClaimFileName, and a
 * ClaimSpace built on that folder's descriptor hands out ChannelClaim objects through TryClaim, a
 * single attempt, or Claim, which retries and calls a pause function between tries. The tests
 * check that a channel has one holder until release, that release or scope end removes the file,
 * and that releasing leaves a newer claim at the same name standing. They also check that a file
 * of another user is refused and its owner named, and that a file with no holder is claimed again.
 * Four threads claiming over and over must never see two holders.
 */
#include "companion_process/channel_claim.h"
#include "companion_process/posix/claim_space_in_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/other_user.h"

namespace {

namespace fs = std::filesystem;

// A private folder of claims, made for one test and removed after it.
class ChannelClaimTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so it is given the string's own mutable buffer; a null
    // result fails the setup before any test runs.
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "quillet-claims-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder_ = name;
    }
    // Removes the folder together with any claim file a failing test left behind.
    void TearDown() override { fs::remove_all(folder_); }

    // Each call opens the folder anew; O_DIRECTORY makes the open fail on anything but a folder,
    // and O_CLOEXEC keeps the descriptor out of child processes.
    companion_process::ClaimSpace Space() const {
        return companion_process::ClaimSpaceInFolder(
            platform::posix::FileDescriptor(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    }
    // Counts the folder's entries, so a test can check that no claim file is left.
    std::size_t FilesLeft() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

// Both names are 201 characters long and share their first 200, so they differ only if the whole
// channel counts toward the name; equal results for equal input show the name is stable across
// calls.
TEST(ClaimFileNameTest, LongChannelsSharingTheirStartGetDifferentClaims) {
    const std::string start(200, 'x');
    EXPECT_NE(companion_process::ClaimFileName(start + "a"), companion_process::ClaimFileName(start + "b"));
    EXPECT_EQ(companion_process::ClaimFileName(start + "a"), companion_process::ClaimFileName(start + "a"));
}

// A refused TryClaim leaves its claim not held, a claim on "{claim}2" does not conflict with
// "{claim}", and once the first lets go the same claim object can be reused to claim.
TEST_F(ChannelClaimTest, OneClaimPerChannelUntilItIsLetGo) {
    const companion_process::ClaimSpace space = Space();
    std::string error;
    companion_process::ChannelClaim first, second, other;
    ASSERT_EQ(space.TryClaim("{claim}", first, error), companion_process::ClaimResult::kClaimed) << error;
    EXPECT_EQ(space.TryClaim("{claim}", second, error), companion_process::ClaimResult::kTaken);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(space.TryClaim("{claim}2", other, error), companion_process::ClaimResult::kClaimed) << error;
    first.Release();
    EXPECT_EQ(space.TryClaim("{claim}", second, error), companion_process::ClaimResult::kClaimed) << error;
}

// After the move only `moved` holds the claim, so its release at the end of the scope is the one
// that must remove the file.
TEST_F(ChannelClaimTest, LettingGoRemovesTheClaimFile) {
    const companion_process::ClaimSpace space = Space();
    std::string error;
    {
        companion_process::ChannelClaim claim;
        ASSERT_EQ(space.TryClaim("{removed}", claim, error), companion_process::ClaimResult::kClaimed) << error;
        EXPECT_TRUE(fs::exists(folder_ / companion_process::ClaimFileName("{removed}")));
        companion_process::ChannelClaim moved = std::move(claim);
        EXPECT_FALSE(claim.IsHeld());
        EXPECT_TRUE(moved.IsHeld());
    }
    EXPECT_EQ(FilesLeft(), 0u);
}

// Two companions on one channel: the first's file was removed under it and the second claimed a
// new one at the name. The first letting go must leave the second's claim standing.
TEST_F(ChannelClaimTest, LettingGoLeavesAClaimMadeAtTheNameSinceAlone) {
    const companion_process::ClaimSpace space = Space();
    std::string error;
    companion_process::ChannelClaim first, second, third;
    ASSERT_EQ(space.TryClaim("{replaced}", first, error), companion_process::ClaimResult::kClaimed) << error;
    const fs::path named = folder_ / companion_process::ClaimFileName("{replaced}");
    // The first claim's file is gone while it still counts itself as holding, which lets the
    // second claim make a new file at the same name.
    ASSERT_TRUE(fs::remove(named));
    ASSERT_EQ(space.TryClaim("{replaced}", second, error), companion_process::ClaimResult::kClaimed) << error;

    first.Release();

    EXPECT_TRUE(fs::exists(named)) << "the second companion's claim file was removed";
    // kTaken shows the second claim still holds the channel after the first's release.
    EXPECT_EQ(space.TryClaim("{replaced}", third, error), companion_process::ClaimResult::kTaken);
}

// Only root (or a folder set up wrong) can put another user's file in a claim folder; whatever
// it is, it is not this user's claim, and who owns it is said.
TEST_F(ChannelClaimTest, AClaimFileOfAnotherUserIsNotOursAndItsOwnerIsNamed) {
    std::string why;
    const std::optional<testing_support::OtherUser> other = testing_support::FindOtherUser(why);
    // Without a second account on the machine the case cannot be built, so it is skipped rather
    // than failed.
    if (!other) GTEST_SKIP() << why;
    const fs::path planted = folder_ / companion_process::ClaimFileName("{foreign}");
    ::close(::open(planted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::chown(planted.c_str(), other->uid, other->gid), 0);
    std::string said;
    companion_process::ChannelClaim claim;

    EXPECT_EQ(Space().TryClaim("{foreign}", claim, said), companion_process::ClaimResult::kTakenByAnotherUser);

    EXPECT_FALSE(claim.IsHeld());
    EXPECT_NE(said.find(testing_support::kOtherUserName), std::string::npos) << said;
    EXPECT_NE(said.find(std::to_string(other->uid)), std::string::npos) << said;
    struct stat left {};
    // A refused claim must leave the file in place and its owner unchanged.
    ASSERT_EQ(::stat(planted.c_str(), &left), 0) << "the other user's file was removed";
    EXPECT_EQ(left.st_uid, other->uid);
}

// A claim file with no process holding it, as when its companion died, does not block a new claim.
TEST_F(ChannelClaimTest, AFileLeftByACompanionThatWasKilledIsClaimedAgain) {
    const std::string left = (folder_ / companion_process::ClaimFileName("{killed}")).string();
    ::close(::open(left.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    companion_process::ChannelClaim claim;
    std::string error;
    EXPECT_EQ(Space().TryClaim("{killed}", claim, error), companion_process::ClaimResult::kClaimed) << error;
}

TEST_F(ChannelClaimTest, ANewClaimWaitsForTheHolderToLetGo) {
    const companion_process::ClaimSpace space = Space();
    std::string error;
    companion_process::ChannelClaim holder, waiter;
    ASSERT_EQ(space.TryClaim("{wait}", holder, error), companion_process::ClaimResult::kClaimed) << error;
    int pauses = 0;
    // Each pause returns true so the wait goes on; the third releases the holder.
    const auto let_go_on_the_third_pause = [&](std::chrono::milliseconds) {
        if (++pauses == 3) holder.Release();
        return true;
    };
    EXPECT_EQ(space.Claim("{wait}", std::chrono::seconds(60), let_go_on_the_third_pause, waiter, error),
              companion_process::ClaimResult::kClaimed)
        << error;
    // Exactly three pauses shows Claim tried again right after the third and did not pause once
    // more.
    EXPECT_EQ(pauses, 3);
    EXPECT_TRUE(waiter.IsHeld());
}

TEST_F(ChannelClaimTest, TheWaitEndsWhenTheCallerStopsItOrItsTimeIsUp) {
    const companion_process::ClaimSpace space = Space();
    std::string error;
    companion_process::ChannelClaim holder, waiter;
    ASSERT_EQ(space.TryClaim("{held}", holder, error), companion_process::ClaimResult::kClaimed) << error;
    // A pause function returning false ends the wait at once with kGaveUp, even with 60 s left.
    EXPECT_EQ(space.Claim("{held}", std::chrono::seconds(60), [](std::chrono::milliseconds) { return false; }, waiter,
                          error),
              companion_process::ClaimResult::kGaveUp);
    // Here the pause sleeps the interval it is given, so the 150 ms bound runs out and Claim
    // reports the channel still taken.
    EXPECT_EQ(space.Claim("{held}", std::chrono::milliseconds(150),
                          [](std::chrono::milliseconds interval) {
                              std::this_thread::sleep_for(interval);
                              return true;
                          },
                          waiter, error),
              companion_process::ClaimResult::kTaken);
    EXPECT_FALSE(waiter.IsHeld());
}

// Claimers that take and let go over and over: one that opened the file just before its holder
// removed it must not count the lock it then gets on the removed file as the channel's claim.
TEST_F(ChannelClaimTest, NeverTwoHoldersWhileClaimsComeAndGo) {
    // Four threads try 3000 rounds each; `holders` counts those holding the claim right now and
    // `most` keeps the highest count seen, which must stay 1.
    const companion_process::ClaimSpace space = Space();
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> claimers;
    for (int index = 0; index < 4; ++index) {
        claimers.emplace_back([&] {
            std::string error;
            for (int round = 0; round < 3000; ++round) {
                companion_process::ChannelClaim claim;
                const companion_process::ClaimResult result = space.TryClaim("{churn}", claim, error);
                if (result == companion_process::ClaimResult::kFailed) ++failures;
                if (result != companion_process::ClaimResult::kClaimed) continue;
                const int now = ++holders;
                int seen = most.load();
                // The weak compare-exchange reloads `seen` when it fails, so the loop ends once
                // `most` is at least `now`.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Yielding while holding gives the other threads time to try for the claim while
                // it is held.
                std::this_thread::yield();
                // The count drops before the claim is released at the end of the loop body, so it
                // never counts a thread that no longer holds.
                --holders;
            }
        });
    }
    for (std::thread& claimer : claimers) claimer.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(failures.load(), 0);
    // Every claim was let go by the end, so every claim file must have been removed.
    EXPECT_EQ(FilesLeft(), 0u);
}

}  // namespace
