/*
 * Tests OpenClaimFolder, which goes through candidate folders of the kinds runtime, home and temp
 * in order, opens the first one that no other user can take, and writes a note for each candidate
 * it passes over. In each parameterized case a layout is built under a fresh root and a list of
 * candidates is given, along with the path expected to be chosen and a phrase expected among the
 * notes. The check compares the device and inode of the opened descriptor with an lstat of the
 * expected path, and requires the folder to be owned by the effective user with no group or other
 * bits set. FakeAccounts fixes the group membership that the code sees, and cases that need a
 * second real user are skipped when there is none.
 */
#include "companion_process/posix/claim_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/case_label.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/other_user.h"

namespace {

namespace fs = std::filesystem;
using Kind = companion_process::ClaimFolderCandidate::Kind;

// The folder expected under a temp candidate, such as quillet-1000 for effective user 1000.
std::string OwnTempName() { return "quillet-" + std::to_string(::geteuid()); }

// chmod runs after creation so that the umask does not change the mode; a failed chmod is a fatal
// failure inside this void helper, so callers must check for it.
void MakeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// One folder layout, the candidates given for it, and the expected outcome.
struct FolderCase : testing_support::LabelledCase {
    // Set when the layout needs a second real account, to own a folder or to create one as that
    // user.
    bool needs_other_user;
    // Lays out the folders under `root` (0755, ours); `other` is set when the case needs it.
    void (*build)(const fs::path& root, const testing_support::OtherUser* other);
    std::vector<std::pair<Kind, const char*>> candidates;  // paths under the root
    const char* chosen;       // under the root, "{temp}" standing for quillet-<uid>; empty: none is safe
    const char* passed_over;  // found in the notes of the candidates passed over; empty: no note
};

class ClaimFolderTest : public ::testing::TestWithParam<FolderCase> {
protected:
    // mkdtemp makes the root 0700; 0755 lets the other user of some cases get through it to the
    // folders below.
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "quillet-claim-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root_ = name;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_P(ClaimFolderTest, TakesTheFirstFolderNoOtherUserCanTake) {
    const FolderCase& folder_case = GetParam();
    // The test's user owns its group alone, whatever the machine's accounts say.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob({});
    std::optional<testing_support::OtherUser> other;
    if (folder_case.needs_other_user) {
        std::string why;
        other = testing_support::FindOtherUser(why);
        if (!other) GTEST_SKIP() << why;
    }
    // The layout gets the other user only when the case asked for one and one was found.
    folder_case.build(root_, other ? &*other : nullptr);
    // An ASSERT inside the build function returns only from that function, so the test stops here
    // when it failed.
    if (HasFatalFailure()) return;
    std::vector<companion_process::ClaimFolderCandidate> candidates;
    // Candidate paths are made absolute under the root; the test at the end shows that a relative
    // path is passed over.
    for (const auto& [kind, path] : folder_case.candidates) candidates.push_back({kind, (root_ / path).string()});

    const companion_process::ClaimFolder found = companion_process::OpenClaimFolder(candidates);

    std::string notes;
    for (const std::string& line : found.passed_over) notes += line + "\n";
    // An empty expected phrase means that no candidate may be passed over with a note.
    if (*folder_case.passed_over) {
        EXPECT_NE(notes.find(folder_case.passed_over), std::string::npos) << notes;
    } else {
        EXPECT_TRUE(notes.empty()) << notes;
    }
    std::string chosen = folder_case.chosen;
    // "{temp}" is 6 characters long, replaced by the user's own folder name, e.g. tmp/{temp}
    // becomes tmp/quillet-1000.
    if (const std::size_t mark = chosen.find("{temp}"); mark != std::string::npos) {
        chosen.replace(mark, 6, OwnTempName());
    }
    // An empty expected path means that no candidate is acceptable and no folder may be opened.
    if (chosen.empty()) {
        EXPECT_FALSE(found.folder.IsValid()) << found.path;
        return;
    }
    ASSERT_TRUE(found.folder.IsValid()) << notes;
    EXPECT_EQ(found.path, (root_ / chosen).string());
    struct stat held {}, named {};
    ASSERT_EQ(::fstat(found.folder.Get(), &held), 0);
    ASSERT_EQ(::lstat((root_ / chosen).c_str(), &named), 0);
    // lstat does not follow links, so a matching device and inode shows the descriptor is the
    // folder at that very path, not a link's target.
    EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino) << "the folder opened is the one named";
    EXPECT_TRUE(S_ISDIR(held.st_mode));
    EXPECT_EQ(held.st_uid, ::geteuid());
    // 077 masks the group and other bits, all of which must be clear.
    EXPECT_EQ(held.st_mode & 077, 0u) << "closed to everyone else";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ClaimFolderTest,
    ::testing::Values(
        FolderCase{"RuntimeFolderOfOurOwn", false,
                   [](const fs::path& root, const testing_support::OtherUser*) { MakeFolder(root / "run", 0700); },
                   {{Kind::kRuntime, "run"}, {Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "run", ""},
        FolderCase{"RuntimeFolderOpenToOthers", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // A runtime folder writable by everyone is passed over; the home candidate
                       // is used through its .cache/quillet.
                       MakeFolder(root / "run", 0777);
                       MakeFolder(root / "home", 0700);
                   },
                   {{Kind::kRuntime, "run"}, {Kind::kHome, "home"}}, "home/.cache/quillet",
                   "may be written by other users"},
        FolderCase{"RuntimeFolderReadableByOthers", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // Even read access for others fails a runtime folder, which must be closed
                       // to others.
                       MakeFolder(root / "run", 0755);
                       MakeFolder(root / "home", 0700);
                   },
                   {{Kind::kRuntime, "run"}, {Kind::kHome, "home"}}, "home/.cache/quillet", "closed to others"},
        FolderCase{"RuntimeFolderThatIsALink", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // The runtime path is a link to a 0700 folder of our own and is still
                       // passed over.
                       MakeFolder(root / "real", 0700);
                       fs::create_directory_symlink(root / "real", root / "run");
                       MakeFolder(root / "home", 0700);
                   },
                   {{Kind::kRuntime, "run"}, {Kind::kHome, "home"}}, "home/.cache/quillet", "a link or not a folder"},
        FolderCase{"HomeMadeReady", false,
                   [](const fs::path& root, const testing_support::OtherUser*) { MakeFolder(root / "home", 0750); },
                   {{Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "home/.cache/quillet", ""},
        FolderCase{"CacheInTheHomeIsALink", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // Here the home's .cache is a link, so the home is passed over in favor of
                       // the temp folder.
                       MakeFolder(root / "home", 0700);
                       MakeFolder(root / "elsewhere", 0700);
                       fs::create_directory_symlink(root / "elsewhere", root / "home" / ".cache");
                       MakeFolder(root / "tmp", 01777);
                   },
                   {{Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "tmp/{temp}", ".cache: a link or not a folder"},
        FolderCase{"HomeWritableByItsOwnersPrivateGroup", false,
                   [](const fs::path& root, const testing_support::OtherUser*) { MakeFolder(root / "home", 0770); },
                   {{Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "home/.cache/quillet", ""},
        FolderCase{"HomeWritableByOthers", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // A home folder writable by everyone is passed over; 01777 makes the temp
                       // folder sticky, which it must be to serve.
                       MakeFolder(root / "home", 0777);
                       MakeFolder(root / "tmp", 01777);
                   },
                   {{Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "tmp/{temp}", "may be written by other users"},
        FolderCase{"NoHome", false,
                   [](const fs::path& root, const testing_support::OtherUser*) { MakeFolder(root / "tmp", 01777); },
                   {{Kind::kHome, "nonexistent"}, {Kind::kTemp, "tmp"}}, "tmp/{temp}", "nonexistent"},
        FolderCase{"TempFolderMadeFresh", false,
                   [](const fs::path& root, const testing_support::OtherUser*) { MakeFolder(root / "tmp", 01777); },
                   {{Kind::kTemp, "tmp"}}, "tmp/{temp}", ""},
        FolderCase{"TempFolderNotSticky", false,
                   [](const fs::path& root, const testing_support::OtherUser*) { MakeFolder(root / "tmp", 0777); },
                   {{Kind::kTemp, "tmp"}}, "", "may be written by other users"},
        FolderCase{"OurTempFolderLeftOpen", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // Our own temp folder already exists with mode 0755; it is refused, not
                       // tightened, and no candidate is left.
                       MakeFolder(root / "tmp", 01777);
                       MakeFolder(root / "tmp" / OwnTempName(), 0755);
                   },
                   {{Kind::kTemp, "tmp"}}, "", "is open to other users"},
        FolderCase{"OurTempFolderALink", false,
                   [](const fs::path& root, const testing_support::OtherUser*) {
                       // Our temp folder name is a link to a 0700 folder of ours; it is refused
                       // all the same.
                       MakeFolder(root / "tmp", 01777);
                       MakeFolder(root / "mine", 0700);
                       fs::create_directory_symlink(root / "mine", root / "tmp" / OwnTempName());
                   },
                   {{Kind::kTemp, "tmp"}}, "", "a link or not a folder"},
        FolderCase{"TempFolderTakenByAnotherUser", true,
                   [](const fs::path& root, const testing_support::OtherUser* other) {
                       // The other user creates our temp folder name first, so the temp candidate
                       // fails with a note about its owner.
                       MakeFolder(root / "tmp", 01777);
                       const fs::path squat = root / "tmp" / OwnTempName();
                       ASSERT_TRUE(testing_support::AsUser(*other, [&] { return ::mkdir(squat.c_str(), 0700) == 0; }));
                   },
                   {{Kind::kHome, "nonexistent"}, {Kind::kTemp, "tmp"}}, "", "belongs to user"},
        FolderCase{"TempFolderTakenButTheHomeServes", true,
                   [](const fs::path& root, const testing_support::OtherUser* other) {
                       // The home serves first, so the taken temp folder is never reached and no
                       // note is written.
                       MakeFolder(root / "home", 0700);
                       MakeFolder(root / "tmp", 01777);
                       const fs::path squat = root / "tmp" / OwnTempName();
                       ASSERT_TRUE(testing_support::AsUser(*other, [&] { return ::mkdir(squat.c_str(), 0777) == 0; }));
                   },
                   {{Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "home/.cache/quillet", ""},
        FolderCase{"HomeOfAnotherUser", true,
                   [](const fs::path& root, const testing_support::OtherUser* other) {
                       // A home owned by the other user is passed over with a note containing
                       // "quillet-other".
                       MakeFolder(root / "home", 0755);
                       ASSERT_EQ(::chown((root / "home").c_str(), other->uid, other->gid), 0);
                       MakeFolder(root / "tmp", 01777);
                   },
                   {{Kind::kHome, "home"}, {Kind::kTemp, "tmp"}}, "tmp/{temp}", "quillet-other"}),
    testing_support::CaseLabel());

// A group write bit counts, on the way to the claim folder, for a group that is not the owner's alone.
TEST_F(ClaimFolderTest, AHomeWritableByAGroupWithAnotherMemberIsPassedOver) {
    // Bob is another member of alice's group here, so the 0770 home counts as writable by others
    // and the temp folder is chosen.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob({"bob"});
    MakeFolder(root_ / "home", 0770);
    MakeFolder(root_ / "tmp", 01777);
    const companion_process::ClaimFolder found =
        companion_process::OpenClaimFolder({{Kind::kHome, (root_ / "home").string()}, {Kind::kTemp, (root_ / "tmp").string()}});
    EXPECT_EQ(found.path, (root_ / "tmp" / OwnTempName()).string());
    ASSERT_EQ(found.passed_over.size(), 1u);
    EXPECT_NE(found.passed_over[0].find("home may be written by other users (the group alice has other members: bob)"),
              std::string::npos)
        << found.passed_over[0];
}

// A relative candidate is passed over before any folder is opened, leaving no folder and a single
// note.
TEST(ClaimFolderPathTest, ARelativePathIsPassedOver) {
    const companion_process::ClaimFolder found = companion_process::OpenClaimFolder({{Kind::kRuntime, "relative/run"}});
    EXPECT_FALSE(found.folder.IsValid());
    ASSERT_EQ(found.passed_over.size(), 1u);
    EXPECT_NE(found.passed_over[0].find("not an absolute path"), std::string::npos) << found.passed_over[0];
}

}  // namespace
