/*
 * Checks the companion's per-channel claims: each claim's file name comes from the whole channel,
 * a channel can be claimed by one descriptor at a time until that descriptor is dropped, and when
 * XDG_RUNTIME_DIR names a folder open to everyone the claims go instead to a per-user folder under
 * /tmp open only to its owner.
 */
#include "apps/companion/channel_claim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The 200 shared bytes and one different last byte show the name is not cut down to a prefix, and
// the same channel twice must give the same name.
TEST(ChannelClaimTest, LongChannelsSharingTheirStartGetDifferentClaims) {
    const std::string start(200, 'x');
    EXPECT_NE(apps::ClaimFileName(start + "a"), apps::ClaimFileName(start + "b"));
    EXPECT_EQ(apps::ClaimFileName(start + "a"), apps::ClaimFileName(start + "a"));
}

// The claim lasts as long as `first` stays open, a claim on another channel does not clash with
// it, and after `first.Reset()` the same channel can be claimed again.
TEST(ChannelClaimTest, OneClaimPerChannelUntilItIsDropped) {
    const std::string channel = "{claim-" + std::to_string(::getpid()) + "}";
    std::string error;
    platform::posix::FileDescriptor first, second, other;
    ASSERT_EQ(apps::ClaimChannel(channel, first, error), apps::ClaimResult::kClaimed) << error;
    EXPECT_EQ(apps::ClaimChannel(channel, second, error), apps::ClaimResult::kTaken);
    EXPECT_EQ(apps::ClaimChannel(channel + "2", other, error), apps::ClaimResult::kClaimed) << error;
    first.Reset();
    EXPECT_EQ(apps::ClaimChannel(channel, second, error), apps::ClaimResult::kClaimed) << error;
}

// The variable is restored and the open folder removed before any assertion can return, so a
// failure leaves the environment as it was; lstat checks the path itself, not where a link would
// lead.
TEST(ChannelClaimTest, ClaimsLiveOnlyInAFolderClosedToOthers) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_value = saved ? saved : "";
    const std::filesystem::path open_folder =
        std::filesystem::temp_directory_path() / ("quillet-open-runtime-" + std::to_string(::getpid()));
    std::filesystem::create_directories(open_folder);
    ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
    ::setenv("XDG_RUNTIME_DIR", open_folder.c_str(), 1);
    std::string error;
    const std::string folder = apps::ClaimFolder(error);
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(open_folder);
    EXPECT_EQ(folder, "/tmp/quillet-" + std::to_string(::geteuid())) << error;
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
