// The scene file from load to save: what is refused before anything is read, what is locked, and
// when and how the file is written back.
#include "apps/host/scene_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "apps/common/file_replacement.h"
#include "apps/common/file_replacement_seam.h"
#include "apps/host/scene_file_lock.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using apps::SceneFile;
using testing_support::ScratchFolder;

// EXPECT rather than ASSERT because a gtest ASSERT is only usable in a function returning void; a
// parse failure is recorded and null returned.
std::unique_ptr<apps::SceneDocument> Document(const std::string& text) {
    std::string error;
    auto document = apps::ParseSceneConfiguration(text, error);
    EXPECT_NE(document, nullptr) << error;
    return document;
}

// lstat, so for a link the link's own status is given, not its target's; a failed call is recorded
// and leaves the status zeroed.
struct stat StatusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// True when the folder holds a name IsReplacementTemporaryOf takes as a temporary of name; below,
// scenes.json.0123abcd.tmp counts and scenes.json.notes does not.
bool HasTemporaries(const fs::path& folder, const std::string& name) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (apps::IsReplacementTemporaryOf(name, entry.path().filename().string())) return true;
    }
    return false;
}

// The text of a document whose one key holds `text`.
const std::string kLoaded = "{\"scenes\": {}, \"note\": \"as loaded\"}";
// Already in the writer's layout, so after a save the file's bytes compare equal to it.
const std::string kSaved = "{\n  \"note\": \"as saved\"\n}\n";

// A file that is not there and a file that does not parse give different results, and the refusal
// leaves no document and names the file before its reason.
TEST(SceneFileLoadTest, MissingFileIsToldApartFromABrokenOne) {
    ScratchFolder folder;
    std::unique_ptr<apps::SceneDocument> document;
    std::string message;
    EXPECT_EQ(SceneFile().Load((folder / "absent.json").string(), document, message), SceneFile::Loading::kMissing);
    ScratchFolder::Write(folder / "broken.json", "{");
    EXPECT_EQ(SceneFile().Load((folder / "broken.json").string(), document, message), SceneFile::Loading::kRefused);
    EXPECT_EQ(document, nullptr);
    EXPECT_NE(message.find("broken.json: "), std::string::npos) << message;
}

struct RefusedCase : testing_support::LabelledCase {
    // Puts something at folder/scenes.json (folder/elsewhere exists for a link's target).
    void (*plant)(const fs::path& folder);
    // A part the message must hold.
    const char* said;
    const char* lock_not_made;  // below the folder: where a lock beside the target would have gone
};

class RefusedSceneFileTest : public ::testing::TestWithParam<RefusedCase> {};

// After Load no lock may sit beside the name, beside a link's target or beside /dev/zero, and the
// entry itself must still be of the type it had.
TEST_P(RefusedSceneFileTest, IsNeitherReadNorLockedNorWritten) {
    ScratchFolder folder;
    // Made for every row, so a link row can point into it.
    fs::create_directories(folder / "elsewhere");
    GetParam().plant(folder.Path());
    const fs::path path = folder / "scenes.json";
    // Taken before Load, so the last check shows Load neither replaced nor removed the entry.
    const auto before = fs::symlink_status(path).type();
    std::unique_ptr<apps::SceneDocument> document;
    std::string message;
    SceneFile file;
    EXPECT_EQ(file.Load(path.string(), document, message), SceneFile::Loading::kRefused);
    EXPECT_NE(message.find(GetParam().said), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(folder / "scenes.json.lock"));
    // symlink_status, so even a dangling link made at that name counts as there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / GetParam().lock_not_made)));
    // Checked in every row; it bears on the row whose link leads to /dev/zero.
    EXPECT_FALSE(fs::exists("/dev/zero.lock"));
    EXPECT_EQ(fs::symlink_status(path).type(), before);
}

// Each row plants an entry that is not a regular file. Refusing a FIFO by its type matters because
// opening one for reading blocks until a writer opens it. Links are judged by their target's type
// but the message names the link, and elsewhere/none is a name the test never makes, for rows with
// no separate target.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedSceneFileTest,
    ::testing::Values(
        RefusedCase{"Folder", [](const fs::path& at) { fs::create_directories(at / "scenes.json"); },
                    "scenes.json is a folder, not a scene file", "elsewhere/none"},
        RefusedCase{"Fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo((at / "scenes.json").c_str(), 0600), 0); },
                    "scenes.json is a FIFO, not a scene file", "scenes.json.lock"},
        RefusedCase{"LinkToAFifoElsewhere",
                    [](const fs::path& at) {
                        ASSERT_EQ(::mkfifo((at / "elsewhere/fifo").c_str(), 0600), 0);
                        fs::create_symlink(at / "elsewhere/fifo", at / "scenes.json");
                    },
                    "scenes.json is a FIFO", "elsewhere/fifo.lock"},
        RefusedCase{"LinkToDevZero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at / "scenes.json"); },
                    "scenes.json is a device", "elsewhere/none"},
        RefusedCase{"LargerThanTheLimit",
                    [](const fs::path& at) {
                        // Sparse: the size alone must refuse it.
                        std::ofstream(at / "scenes.json") << "{";
                        // Past the brace the file is zero bytes, which would not parse either, so
                        // only the expected text tells the size refusal apart; 4194305 in that
                        // text puts the limit at 4 MiB, 4194304 bytes.
                        fs::resize_file(at / "scenes.json", apps::kLargestSceneFile + 1);
                    },
                    "holds 4194305 bytes, more than the 4 MiB a scene file may hold", "elsewhere/none"}),
    testing_support::CaseLabel());

// A valid document exactly as large as the limit: the frame {"note": ""} is 12 bytes, so the note
// holds kLargestSceneFile - 12 letters and the total is the limit.
TEST(SceneFileLoadTest, AFileOfExactlyTheLimitIsRead) {
    ScratchFolder folder;
    const std::string frame = "{\"note\": \"\"}";
    ScratchFolder::Write(folder / "scenes.json", "{\"note\": \"" + std::string(apps::kLargestSceneFile - frame.size(), 'a') +
                                                     "\"}");
    ASSERT_EQ(fs::file_size(folder / "scenes.json"), apps::kLargestSceneFile);
    std::unique_ptr<apps::SceneDocument> document;
    std::string message;
    EXPECT_EQ(SceneFile().Load((folder / "scenes.json").string(), document, message), SceneFile::Loading::kRead)
        << message;
}

// A link owned by another user, in a folder open to all with the sticky bit as /tmp is, is
// refused, and its target is left untouched.
TEST(SceneFileLoadTest, AnotherUsersLinkInASharedFolderIsRefused) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    ScratchFolder folder;
    fs::create_directories(folder / "shared");
    ASSERT_EQ(::chmod((folder / "shared").c_str(), 01777), 0);
    fs::create_directories(folder / "root-only");
    // The target need not exist; the link only has to lead into root-only, which must stay empty.
    fs::create_symlink(folder / "root-only/scenes.json", folder / "shared/scenes.json");
    // lchown gives the link itself to the other user, not what it points to.
    ASSERT_EQ(::lchown((folder / "shared/scenes.json").c_str(), other->uid, other->gid), 0);
    std::unique_ptr<apps::SceneDocument> document;
    std::string message;
    SceneFile file;
    EXPECT_EQ(file.Load((folder / "shared/scenes.json").string(), document, message), SceneFile::Loading::kRefused);
    EXPECT_NE(message.find("shared/scenes.json is a link of user quillet-other"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(folder / "root-only")) << "no lock and no file beside the link's target";
}

// Memory is limited in a child; the sanitizers reserve more address space than any such limit.
TEST(SceneFileLoadTest, RunningOutOfMemoryIsToldApartFromABadFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under a limit on address space";
#else
    ScratchFolder folder;
    const fs::path path = folder / "scenes.json";
    {
        // Many small objects: far more memory as a tree than as text.
        std::ofstream file(path);
        file << "{";
        // Stops 32 bytes short of the limit, room for the last member and the closing brace, so
        // the file is not refused for its size.
        for (int i = 0; file.tellp() < static_cast<std::streamoff>(apps::kLargestSceneFile) - 32; ++i) {
            file << (i ? "," : "") << "\"" << i << "\":{}";
        }
        file << "}";
    }
    // Forked so the limit binds only the child; a lowered hard limit cannot be raised again
    // without privilege.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        // The first field of statm is the process's total size in pages.
        std::ifstream("/proc/self/statm") >> pages;
        // The cap is the current address space plus 48 MiB: 100000 pages of 4096 bytes, about 391
        // MiB, would give a cap near 439 MiB.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{48} << 20);
        const rlimit bound{limit, limit};
        // Exit 3 when the limit can't be set; the parent expects 0, so the test fails.
        if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(3);
        std::unique_ptr<apps::SceneDocument> document;
        std::string message;
        SceneFile file;
        const auto loading = file.Load(path.string(), document, message);
        // Passes only when the load stops as not done and says it ran out of memory, not when it
        // refuses the file as bad.
        if (loading == SceneFile::Loading::kNotDone && message.find("out of memory") != std::string::npos) ::_exit(0);
        ::_exit(loading == SceneFile::Loading::kRead ? 4 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal is reported with that signal rather than read as an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: it loaded within the limit; 5: it was refused as a bad file";
#endif
}

// Load keeps the document in document_ and accepts a loaded or a missing file; Save writes a
// document freshly parsed from kSaved.
class SceneFileSaveTest : public ::testing::Test {
protected:
    SceneFile::Loading Load(const fs::path& path, SceneFile& file) {
        std::string message;
        const auto loading = file.Load(path.string(), document_, message);
        EXPECT_TRUE(loading == SceneFile::Loading::kRead || loading == SceneFile::Loading::kMissing) << message;
        return loading;
    }
    SceneFile::Saving Save(SceneFile& file, std::string& message) { return file.Save(*Document(kSaved), message); }

    ScratchFolder folder_;
    std::unique_ptr<apps::SceneDocument> document_;
};

// A save keeps the mode of the file it replaces and clears temporaries a killed save left, but not
// other files whose names start with scenes.json.
TEST_F(SceneFileSaveTest, KeepsTheModeAndRemovesTemporariesOfKilledSaves) {
    const fs::path path = folder_ / "scenes.json";
    ScratchFolder::Write(path, kLoaded);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // A name in the temporary form, as a save killed partway would leave.
    ScratchFolder::Write(folder_ / "scenes.json.0123abcd.tmp", "left by a killed save");
    ScratchFolder::Write(folder_ / "scenes.json.notes", "the user's own");
    SceneFile file;
    Load(path, file);
    std::string message;
    ASSERT_EQ(Save(file, message), SceneFile::Saving::kSaved) << message;
    EXPECT_EQ(StatusOf(path).st_mode & 07777, 0600u);
    EXPECT_EQ(ScratchFolder::Read(path), kSaved);
    EXPECT_FALSE(HasTemporaries(folder_.Path(), "scenes.json"));
    EXPECT_TRUE(fs::exists(folder_ / "scenes.json.notes"));
}

// The observer gets the temporary's path during the save; its status must already be 0600 and
// empty, so the mode is set before any text is written.
TEST_F(SceneFileSaveTest, ThePrivateFileIsNeverOpenToOthersWhileItIsWritten) {
    const fs::path path = folder_ / "scenes.json";
    ScratchFolder::Write(path, kLoaded);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    SceneFile file;
    Load(path, file);
    std::optional<struct stat> seen;
    auto previous = apps::SetReplacementObserver([&](const std::string& temporary) {
        struct stat status {};
        if (::lstat(temporary.c_str(), &status) == 0) seen = status;
    });
    std::string message;
    const auto saving = Save(file, message);
    // The previous observer is put back so later tests run without this one.
    apps::SetReplacementObserver(std::move(previous));
    ASSERT_EQ(saving, SceneFile::Saving::kSaved) << message;
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->st_mode & 07777, 0600u);
    EXPECT_EQ(seen->st_size, 0);
}

// Loading through the user's own link resolves it to the canonical target; the save replaces the
// target and the link stays a link.
TEST_F(SceneFileSaveTest, WritesThroughItsOwnersLinkToTheTarget) {
    fs::create_directories(folder_ / "real");
    const fs::path target = folder_ / "real/scenes.json";
    ScratchFolder::Write(target, kLoaded);
    const fs::path link = folder_ / "scenes.json";
    fs::create_symlink("real/scenes.json", link);
    SceneFile file;
    Load(link, file);
    EXPECT_EQ(file.ResolvedPath(), fs::canonical(target).string());
    std::string message;
    ASSERT_EQ(Save(file, message), SceneFile::Saving::kSaved) << message;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
    EXPECT_EQ(ScratchFolder::Read(target), kSaved);
}

// A file no one may write counts as the owner's choice: it loads, NotSaved says it won't be
// written back, and Save fails with the text as loaded.
TEST_F(SceneFileSaveTest, AFileNoOneMayWriteIsKeptAsItsOwnerWants) {
    const fs::path path = folder_ / "scenes.json";
    ScratchFolder::Write(path, kLoaded);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    SceneFile file;
    Load(path, file);
    EXPECT_TRUE(file.NotSavedByChoice());
    EXPECT_NE(file.NotSaved().find("is read-only; it will not be written back"), std::string::npos);
    std::string message;
    EXPECT_EQ(Save(file, message), SceneFile::Saving::kFailed);
    EXPECT_EQ(ScratchFolder::Read(path), kLoaded);
}

struct ChangeCase : testing_support::LabelledCase {
    // Whether scenes.json exists before Load.
    bool exists_at_load;
    void (*change)(const fs::path& path);
    SceneFile::Saving expected;
    const char* left_in_file;  // the file's text after the save: kSaved or the edit
};

class ChangedOnDiskTest : public SceneFileSaveTest, public ::testing::WithParamInterface<ChangeCase> {};

const std::string kEdit = "{\"note\": \"edited meanwhile\"}";

// Load, change the file by another route, then save. When the change leaves other text than was
// loaded, the save goes to the file beside it and the edit stays; otherwise the save goes to the
// file and nothing is made beside it.
TEST_P(ChangedOnDiskTest, AnEditMadeWhileTheHostRanIsNeverOverwritten) {
    const fs::path path = folder_ / "scenes.json";
    if (GetParam().exists_at_load) ScratchFolder::Write(path, kLoaded);
    SceneFile file;
    Load(path, file);
    GetParam().change(path);
    std::string message;
    EXPECT_EQ(Save(file, message), GetParam().expected) << message;
    EXPECT_EQ(ScratchFolder::Read(path), GetParam().left_in_file);
    // The beside file is looked for at BesideSceneFile of the resolved path.
    const fs::path beside = apps::BesideSceneFile(file.ResolvedPath());
    if (GetParam().expected == SceneFile::Saving::kWrittenBeside) {
        EXPECT_EQ(ScratchFolder::Read(beside), kSaved);
        EXPECT_NE(message.find("changed on disk since the host loaded it"), std::string::npos) << message;
        EXPECT_NE(message.find(beside.string()), std::string::npos) << message;
    } else {
        EXPECT_FALSE(fs::exists(beside));
    }
}

// A same-text rewrite and a removal count as no edit, so the save goes ahead; a file made where
// none was loaded counts as an edit.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedOnDiskTest,
    ::testing::Values(
        ChangeCase{"EditedInPlace", true, [](const fs::path& path) { ScratchFolder::Write(path, kEdit); },
                   SceneFile::Saving::kWrittenBeside, kEdit.c_str()},
        ChangeCase{"ReplacedByAnEditorsRename", true,
                   [](const fs::path& path) {
                       // An editor's save: the text goes to a side file renamed over the path,
                       // giving it a new inode.
                       ScratchFolder::Write(path.string() + "~", kEdit);
                       fs::rename(path.string() + "~", path);
                   },
                   SceneFile::Saving::kWrittenBeside, kEdit.c_str()},
        ChangeCase{"MadeWhereThereWasNone", false, [](const fs::path& path) { ScratchFolder::Write(path, kEdit); },
                   SceneFile::Saving::kWrittenBeside, kEdit.c_str()},
        ChangeCase{"RewrittenWithTheSameText", true, [](const fs::path& path) { ScratchFolder::Write(path, kLoaded); },
                   SceneFile::Saving::kSaved, kSaved.c_str()},
        ChangeCase{"Removed", true, [](const fs::path& path) { fs::remove(path); }, SceneFile::Saving::kSaved,
                   kSaved.c_str()},
        ChangeCase{"Untouched", true, [](const fs::path&) {}, SceneFile::Saving::kSaved, kSaved.c_str()}),
    testing_support::CaseLabel());

// Two SceneFile objects in one process contend for one lock: the second gets not done with a
// message naming this process's id. The lock is taken even for a missing file, and its file goes
// when the holder is destroyed.
TEST_F(SceneFileSaveTest, OneHostAtATimeByTheSameName) {
    const fs::path path = folder_ / "scenes.json";
    std::string message;
    std::unique_ptr<apps::SceneDocument> document;
    {
        SceneFile first;
        EXPECT_EQ(first.Load(path.string(), document, message), SceneFile::Loading::kMissing) << message;
        SceneFile second;
        EXPECT_EQ(second.Load(path.string(), document, message), SceneFile::Loading::kNotDone);
        EXPECT_NE(message.find("another host (process " + std::to_string(::getpid()) + ") is using"),
                  std::string::npos)
            << message;
    }
    EXPECT_FALSE(fs::exists(folder_ / "scenes.json.lock")) << "the lock file outlived its holder";
    SceneFile again;
    EXPECT_EQ(again.Load(path.string(), document, message), SceneFile::Loading::kMissing) << message;
}

// Cases of a host run by a user other than the file's or the folder's owner. Each runs as the
// other user in a child, whose exit code says what it saw.
enum Seen { kAsExpected = 0, kLoadFailed = 10, kSaveRefused, kSaveDone, kNotSavedWrong };

// The file is this user's, mode 0644, in a folder open to all, so the other user could make files
// there but may not write this one. Load works, NotSaved gives the reason as no choice, Save
// fails, and the file stays this user's with its text.
TEST_F(SceneFileSaveTest, AFileThisUserMayNotWriteIsNotReplaced) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    const fs::path path = folder_ / "scenes.json";
    ScratchFolder::Write(path, kLoaded);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 01777), 0);  // the folder lets the other user make files
    // The lambda runs as the other user in a child, and its Seen value comes back as the exit
    // code.
    const int seen = testing_support::RunAs(*other, [&] {
        SceneFile file;
        std::unique_ptr<apps::SceneDocument> document;
        std::string message;
        if (file.Load(path.string(), document, message) != SceneFile::Loading::kRead) return kLoadFailed;
        if (file.NotSaved().find("this user may not write") == std::string::npos || file.NotSavedByChoice())
            return kNotSavedWrong;
        return file.Save(*document, message) == SceneFile::Saving::kFailed ? kAsExpected : kSaveDone;
    });
    EXPECT_EQ(seen, kAsExpected);
    EXPECT_EQ(StatusOf(path).st_uid, ::geteuid()) << "the file changed hands";
    EXPECT_EQ(ScratchFolder::Read(path), kLoaded);
}

// The other user's file in group 0, mode 0660: a file they made would not get group 0, so
// replacing it would change its group. The save must write in place: same inode, group 0, mode
// 0660, the saved text, and nothing beside.
TEST_F(SceneFileSaveTest, AFileWhoseGroupANewFileCouldNotHaveIsRewrittenInPlace) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    const fs::path theirs = folder_ / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), other->uid, other->gid), 0);
    const fs::path path = theirs / "scenes.json";
    ScratchFolder::Write(path, kLoaded);
    // The other user's file in a group they are not in: a file they make cannot have it.
    ASSERT_EQ(::chown(path.c_str(), other->uid, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    // Taken before the save, to show whether the file was rewritten in place or replaced.
    const ino_t inode = StatusOf(path).st_ino;
    const int seen = testing_support::RunAs(*other, [&] {
        SceneFile file;
        std::unique_ptr<apps::SceneDocument> document;
        std::string message;
        if (file.Load(path.string(), document, message) != SceneFile::Loading::kRead) return kLoadFailed;
        return file.Save(*Document(kSaved), message) == SceneFile::Saving::kSaved ? kAsExpected : kSaveRefused;
    });
    EXPECT_EQ(seen, kAsExpected);
    EXPECT_EQ(StatusOf(path).st_ino, inode);
    EXPECT_EQ(StatusOf(path).st_gid, 0u) << "the file changed group";
    EXPECT_EQ(StatusOf(path).st_mode & 07777, 0660u);
    EXPECT_EQ(ScratchFolder::Read(path), kSaved);
    EXPECT_FALSE(fs::exists(apps::BesideSceneFile(path.string())));
}

struct ReadOnlyFolderCase : testing_support::LabelledCase {
    bool file_exists;
};

class ReadOnlyFolderTest : public SceneFileSaveTest, public ::testing::WithParamInterface<ReadOnlyFolderCase> {};

TEST_P(ReadOnlyFolderTest, TheFileIsUsedAndNotSaved) {
    // Root writes any folder: the case is run as another user then.
    std::optional<testing_support::OtherUser> other;
    if (::geteuid() == 0) {
        std::string why;
        other = testing_support::FindOtherUser(why);
        if (!other) GTEST_SKIP() << why;
    }
    // Mode 0555 lets no one but root add files, so nothing can be saved there, yet the file, if
    // any, is still read.
    const fs::path folder = folder_ / "installed";
    fs::create_directories(folder);
    const fs::path path = folder / "scenes.json";
    if (GetParam().file_exists) ScratchFolder::Write(path, kLoaded);
    if (other) {
        // Handed to the other user so that user runs the case with only the mode to go by.
        ASSERT_EQ(::chown(folder.c_str(), other->uid, other->gid), 0);
        if (GetParam().file_exists) {
            ASSERT_EQ(::chown(path.c_str(), other->uid, other->gid), 0);
        }
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const auto run = [&] {
        SceneFile file;
        std::unique_ptr<apps::SceneDocument> document;
        std::string message;
        const auto loading = file.Load(path.string(), document, message);
        if (loading != (GetParam().file_exists ? SceneFile::Loading::kRead : SceneFile::Loading::kMissing))
            return kLoadFailed;
        // The reason must say the configuration can't be saved and must not count as the user's
        // choice.
        if (file.NotSaved().find("the configuration cannot be saved") == std::string::npos || file.NotSavedByChoice())
            return kNotSavedWrong;
        return kAsExpected;
    };
    // Run as the other user in a child when root, directly otherwise.
    EXPECT_EQ(other ? testing_support::RunAs(*other, run) : run(), kAsExpected);
    // Neither Load nor its checks may make or remove the file.
    EXPECT_EQ(fs::exists(path), GetParam().file_exists);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadOnlyFolderTest,
                         ::testing::Values(ReadOnlyFolderCase{"FileThere", true}, ReadOnlyFolderCase{"NoFile", false}),
                         testing_support::CaseLabel());

}  // namespace
