// Paths with their links followed, except a link another user planted in a shared folder.
#include "apps/common/link_resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

enum class Owner { kThisUser, kOtherUser };

struct SharedFolderCase : testing_support::LabelledCase {
    mode_t folder_mode;
    Owner folder_owner;
    Owner link_owner;
    const char* through_link;  // the path below the folder that is looked up
    bool followed;
};

class SharedFolderLinkTest : public ::testing::TestWithParam<SharedFolderCase> {};

TEST_P(SharedFolderLinkTest, IsFollowedOnlyWhenItsOwnerMayBeTrusted) {
    const SharedFolderCase& the = GetParam();
    std::optional<testing_support::OtherUser> other;
    if (the.folder_owner == Owner::kOtherUser || the.link_owner == Owner::kOtherUser) {
        std::string why;
        other = testing_support::FindOtherUser(why);
        if (!other) GTEST_SKIP() << why;
    }
    ScratchFolder folder;
    fs::create_directories(folder / "private/sub");
    ScratchFolder::Write(folder / "private/scenes.json", "{}");
    const fs::path shared = folder / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), the.folder_mode), 0);
    fs::create_symlink(folder / "private", shared / "link");
    if (the.folder_owner == Owner::kOtherUser) {
        ASSERT_EQ(::chown(shared.c_str(), other->uid, other->gid), 0);
    }
    if (the.link_owner == Owner::kOtherUser) {
        ASSERT_EQ(::lchown((shared / "link").c_str(), other->uid, other->gid), 0);
    }

    std::string resolved, error;
    const bool followed = apps::ResolveLinks((shared / the.through_link).string(), resolved, error);
    EXPECT_EQ(followed, the.followed) << resolved << error;
    if (the.followed) {
        EXPECT_EQ(resolved, fs::canonical(folder / "private").string() + "/scenes.json");
    } else {
        EXPECT_NE(error.find((shared / "link").string() + " is a link of another user"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SharedFolderLinkTest,
    ::testing::Values(
        SharedFolderCase{"OwnLinkInAStickySharedFolder", 01777, Owner::kThisUser, Owner::kThisUser, "link/scenes.json", true},
        SharedFolderCase{"OthersLinkInAStickySharedFolder", 01777, Owner::kThisUser, Owner::kOtherUser, "link/scenes.json",
                         false},
        SharedFolderCase{"OthersLinkAsAFolderOnTheWay", 01777, Owner::kThisUser, Owner::kOtherUser,
                         "link/sub/../scenes.json", false},
        SharedFolderCase{"FolderOwnersLinkInTheirStickySharedFolder", 01777, Owner::kOtherUser, Owner::kOtherUser,
                         "link/scenes.json", true},
        SharedFolderCase{"OthersLinkInAFolderThatIsNotSticky", 0777, Owner::kThisUser, Owner::kOtherUser,
                         "link/scenes.json", true},
        SharedFolderCase{"OthersLinkInAStickyFolderOthersCannotWrite", 01775, Owner::kThisUser, Owner::kOtherUser,
                         "link/scenes.json", true}),
    testing_support::CaseLabel());

struct WalkCase : testing_support::LabelledCase {
    const char* path;      // below the scratch folder, which holds real/sub/ and the links below
    const char* resolved;  // below the scratch folder; empty when refused
};

class LinkWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(LinkWalkTest, FollowsLinksAsTheSystemWould) {
    ScratchFolder folder;
    fs::create_directories(folder / "real/sub");
    fs::create_symlink("real/sub", folder / "to-sub");
    fs::create_symlink(folder / "real", folder / "absolute-to-real");
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    fs::create_symlink("real/absent.json", folder / "dangling");
    const std::string base = fs::canonical(folder.Path()).string();
    std::string resolved, error;
    const bool followed = apps::ResolveLinks((folder.Path() / GetParam().path).string(), resolved, error);
    if (*GetParam().resolved) {
        ASSERT_TRUE(followed) << error;
        EXPECT_EQ(resolved, base + "/" + GetParam().resolved);
    } else {
        EXPECT_FALSE(followed) << resolved;
        EXPECT_NE(error.find("too many levels of symbolic links"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LinkWalkTest,
    ::testing::Values(WalkCase{"NoLink", "real/sub/scenes.json", "real/sub/scenes.json"},
                      WalkCase{"RelativeLink", "to-sub/scenes.json", "real/sub/scenes.json"},
                      WalkCase{"ParentAfterALinkIsTheTargetsParent", "to-sub/../scenes.json", "real/scenes.json"},
                      WalkCase{"AbsoluteLink", "absolute-to-real/scenes.json", "real/scenes.json"},
                      WalkCase{"DanglingLinkNamesItsTarget", "dangling", "real/absent.json"},
                      WalkCase{"MissingFoldersStayAsWritten", "to-sub/new/deeper/scenes.json",
                               "real/sub/new/deeper/scenes.json"},
                      WalkCase{"LinksThatLoop", "loop-a/scenes.json", ""}),
    testing_support::CaseLabel());

}  // namespace
