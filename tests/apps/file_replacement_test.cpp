// Output files written whole under their name: nothing planted at the name is followed or
// opened, and the new file is never more open than its final mode while it fills.
#include "apps/common/file_replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "apps/common/file_replacement_seam.h"
#include "apps/common/png_file.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

// Names left in the folder that are temporaries of `name`.
std::vector<std::string> TemporariesOf(const fs::path& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string candidate = entry.path().filename().string();
        // A temporary is recognised by its name alone, so one left over counts whatever its
        // content or file type.
        if (apps::IsReplacementTemporaryOf(name, candidate)) found.push_back(candidate);
    }
    return found;
}

// Watches the replacement's temporary at its creation, and restores the seam however the test ends.
class TemporaryWatch {
public:
    TemporaryWatch() {
        // The observer is called with the temporary's path when it is created. lstat rather than
        // stat reports a link at that name as the link itself, and only the latest call's status
        // is kept.
        previous_ = apps::SetReplacementObserver([this](const std::string& temporary) {
            struct stat status {};
            if (::lstat(temporary.c_str(), &status) == 0) seen_ = status;
        });
    }
    // The destructor puts the previous observer back, so an ASSERT that ends the test early cannot
    // leave this one installed.
    ~TemporaryWatch() { apps::SetReplacementObserver(std::move(previous_)); }
    TemporaryWatch(const TemporaryWatch&) = delete;
    TemporaryWatch& operator=(const TemporaryWatch&) = delete;

    // Empty if the observer never ran or lstat failed.
    const std::optional<struct stat>& Seen() const { return seen_; }

private:
    apps::ReplacementObserver previous_;
    std::optional<struct stat> seen_;
};

class UmaskFor {
public:
    // ::umask sets the new mask and returns the old one, which the destructor restores for the
    // tests that follow.
    explicit UmaskFor(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskFor() { ::umask(previous_); }
    UmaskFor(const UmaskFor&) = delete;
    UmaskFor& operator=(const UmaskFor&) = delete;

private:
    mode_t previous_;
};

struct PlantedCase : testing_support::LabelledCase {
    // Plants something at `name`; `outside` is a file of someone else's that must stay untouched.
    void (*plant)(const fs::path& name, const fs::path& outside);
};

class PlantedOutputTest : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedOutputTest, IsReplacedAndNothingItPointsAtIsWritten) {
    ScratchFolder folder;
    // The output sits in "shared" and the file that must stay untouched in "private", so a write
    // through any planted link would show outside the output's folder.
    fs::create_directories(folder / "shared");
    fs::create_directories(folder / "private");
    const fs::path outside = folder / "private/secret";
    ScratchFolder::Write(outside, "secret");
    const fs::path name = folder / "shared/last.png";
    GetParam().plant(name, outside);

    apps::RgbaImage image{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
    std::string error;
    ASSERT_TRUE(apps::WritePng(name.string(), image, error)) << error;

    EXPECT_EQ(ScratchFolder::Read(outside), "secret");
    // The dangling link points at private/absent; a file there would mean the link was followed
    // when writing.
    EXPECT_FALSE(fs::exists(folder / "private/absent")) << "a file was made where a dangling link pointed";
    // symlink_status does not follow links, so this sees the entry at the name itself.
    EXPECT_EQ(fs::symlink_status(name).type(), fs::file_type::regular);
    apps::RgbaImage read;
    ASSERT_TRUE(apps::ReadPng(name.string(), read, error)) << error;
    EXPECT_EQ(read.pixels, image.pixels);
    // After a successful write, no temporary may be left beside the output.
    EXPECT_TRUE(TemporariesOf(name.parent_path(), "last.png").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedOutputTest,
    ::testing::Values(
        PlantedCase{"LinkToAFileOutside", [](const fs::path& name, const fs::path& outside) {
                        fs::create_symlink(outside, name);
                    }},
        PlantedCase{"DanglingLinkIntoAnotherFolder", [](const fs::path& name, const fs::path& outside) {
                        fs::create_symlink(outside.parent_path() / "absent", name);
                    }},
        PlantedCase{"HardLinkToAFileOutside", [](const fs::path& name, const fs::path& outside) {
                        // A hard link shares the outside file's inode, so any write into the
                        // existing file would change it; only a new file put in its place leaves
                        // it alone.
                        fs::create_hard_link(outside, name);
                    }},
        PlantedCase{"Fifo", [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }},
        PlantedCase{"LinkToADevice", [](const fs::path& name, const fs::path&) {
                        // A link to a device: writing through it would send the picture to
                        // /dev/zero and leave no file at the name.
                        fs::create_symlink("/dev/zero", name);
                    }}),
    testing_support::CaseLabel());

// In `how` the cases give a mode, a flag, then two values that the owner test fills with a user
// and group id, and -1 everywhere else. With the flag true the mode is expected exactly, whatever
// the umask: 0664 under 077 stays 0664. With it false the umask applies: 0666 under 027 gives
// 0640.
struct ModeCase : testing_support::LabelledCase {
    apps::FileReplacement how;
    mode_t umask;
    mode_t expected;
};

class ReplacementModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ReplacementModeTest, TheTemporaryHasItsFinalModeBeforeItHoldsAnything) {
    ScratchFolder folder;
    const fs::path name = folder / "scenes.json";
    ScratchFolder::Write(name, "old");
    // The umask is set after the old file is written, so it affects only the replacement.
    const UmaskFor mask(GetParam().umask);
    // The watch is installed before the call so that the temporary's creation is seen.
    const TemporaryWatch watch;
    std::string error;
    ASSERT_TRUE(apps::ReplaceWholeFile(name.string(), "private text", GetParam().how, error)) << error;

    ASSERT_TRUE(watch.Seen().has_value()) << "the temporary was never seen";
    // & 07777 keeps the permission bits with the setuid, setgid and sticky bits, and drops the
    // file type.
    EXPECT_EQ(watch.Seen()->st_mode & 07777, GetParam().expected);
    // A size of 0 when the temporary appears shows its mode was final before any text went in.
    EXPECT_EQ(watch.Seen()->st_size, 0) << "the text was written before the mode was final";
    struct stat final_status {};
    ASSERT_EQ(::stat(name.c_str(), &final_status), 0);
    EXPECT_EQ(final_status.st_mode & 07777, GetParam().expected);
    EXPECT_EQ(ScratchFolder::Read(name), "private text");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplacementModeTest,
    ::testing::Values(ModeCase{"PrivateFileKept", {0600, true, -1, -1}, 022, 0600},
                      ModeCase{"GroupReadableFileKept", {0640, true, -1, -1}, 022, 0640},
                      ModeCase{"KeptModeWiderThanTheUmask", {0664, true, -1, -1}, 077, 0664},
                      ModeCase{"NewFileUnderTheUmask", {0666, false, -1, -1}, 027, 0640}),
    testing_support::CaseLabel());

TEST(ReplacementOwnerTest, AnotherOwnersFileIsTheirsBeforeItHoldsAnything) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    // Without a second user on the system there is no other owner to give the file, so the test is
    // skipped with the reason found.
    if (!other) GTEST_SKIP() << why;
    ScratchFolder folder;
    const fs::path name = folder / "scenes.json";
    const TemporaryWatch watch;
    std::string error;
    ASSERT_TRUE(apps::ReplaceWholeFile(name.string(), "their text",
                                  {0640, true, static_cast<long long>(other->uid), static_cast<long long>(other->gid)},
                                  error))
        << error;
    ASSERT_TRUE(watch.Seen().has_value());
    // Owner and group must already be the other user's when the temporary is made, before it holds
    // any text.
    EXPECT_EQ(watch.Seen()->st_uid, other->uid);
    EXPECT_EQ(watch.Seen()->st_gid, other->gid);
    EXPECT_EQ(watch.Seen()->st_mode & 07777, 0640u);
    EXPECT_EQ(watch.Seen()->st_size, 0);
    struct stat final_status {};
    ASSERT_EQ(::stat(name.c_str(), &final_status), 0);
    EXPECT_EQ(final_status.st_uid, other->uid);
}

TEST(ReplacementTemporaryTest, AFilePlantedAtTheTemporarysNameIsNeverTakenOver) {
    ScratchFolder folder;
    const fs::path outside = folder / "secret";
    ScratchFolder::Write(outside, "secret");
    // The name has the form IsReplacementTemporaryOf accepts for last.png, so it is one the
    // replacement could pick itself.
    const std::string planted = "last.png.0000beef.tmp";
    fs::create_hard_link(outside, folder / planted);
    int named = 0;
    // The namer hands back the planted name on its first call and an empty string on every later
    // one; `named` counts the calls.
    auto previous = apps::SetTemporaryNamer([&](const std::string&) { return named++ == 0 ? planted : std::string(); });
    std::string error;
    const bool written =
        apps::ReplaceWholeFile((folder / "last.png").string(), "the new text", {0600, true, -1, -1}, error);
    // The namer is restored before any ASSERT, so a failing check cannot leave it installed for
    // later tests.
    apps::SetTemporaryNamer(std::move(previous));
    ASSERT_TRUE(written) << error;
    // A second call shows the planted name was turned down and another name was asked for.
    EXPECT_GE(named, 2) << "the planted name was not tried first";
    EXPECT_EQ(ScratchFolder::Read(outside), "secret");
    // A count of 2 (the outside file and the planted name) shows the planted entry was neither
    // removed nor renamed onto last.png.
    EXPECT_EQ(fs::hard_link_count(outside), 2u) << "the planted name was taken away or renamed into place";
    EXPECT_EQ(ScratchFolder::Read(folder / "last.png"), "the new text");
    // A link count of 1 shows last.png is a new file, not the planted inode.
    EXPECT_EQ(fs::hard_link_count(folder / "last.png"), 1u);
}

TEST(ReplacementFailureTest, AFolderAtTheNameIsLeftAndNoTemporaryRemains) {
    ScratchFolder folder;
    const fs::path name = folder / "last.png";
    fs::create_directories(name / "inside");
    std::string error;
    // With a default FileReplacement and a non-empty folder at the name, the call must fail. Its
    // error must name the path, the folder and its content must stay, and no temporary may remain.
    EXPECT_FALSE(apps::ReplaceWholeFile(name.string(), "text", {}, error));
    EXPECT_NE(error.find(name.string()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(name / "inside"));
    EXPECT_TRUE(TemporariesOf(folder.Path(), "last.png").empty());
}

TEST(ReplacementNameTest, TemporariesAreKnownByTheirNameAlone) {
    // The accepted form is the target's name, a dot, eight hexadecimal digits and ".tmp". The loop
    // shows that a bare name, a missing hex part, seven or nine digits, a non-hex letter, text
    // after "tmp" or another target's name are all refused.
    EXPECT_TRUE(apps::IsReplacementTemporaryOf("scenes.json", "scenes.json.0a1b2c3d.tmp"));
    for (const char* other : {"scenes.json", "scenes.json.tmp", "scenes.json.0a1b2c3.tmp", "scenes.json.0a1b2c3X.tmp",
                              "scenes.json.0a1b2c3d.tmpx", "other.json.0a1b2c3d.tmp", "scenes.json.0a1b2c3d0.tmp"}) {
        EXPECT_FALSE(apps::IsReplacementTemporaryOf("scenes.json", other)) << other;
    }
}

}  // namespace
