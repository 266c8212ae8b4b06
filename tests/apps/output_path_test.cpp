// Every path the host writes through (its log, the snapshot folder and last.png, the scene file
// and the scene file's lock) held to one rule: nothing another user planted on the way, or at the
// name, is written through or taken as the host's; what the host makes is its user's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "apps/common/folder_access.h"
#include "apps/common/png_file.h"
#include "apps/host/host_log_file.h"
#include "apps/host/scene_file.h"
#include "apps/host/scene_file_lock.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using apps::SceneFile;
using testing_support::OtherUser;
using testing_support::ScratchFolder;

const std::string kSecret = "{\"note\": \"root's own\"}";
const std::string kTheirs = "{\"note\": \"theirs\"}";
const std::string kScene = "{\"note\": \"the host's\"}";

std::unique_ptr<apps::SceneDocument> Document(const std::string& text) {
    std::string error;
    auto document = apps::ParseSceneConfiguration(text, error);
    EXPECT_NE(document, nullptr) << error;
    return document;
}

enum class Output { kLog, kSnapshots, kScenes, kLock };

// The name each output has in its folder.
std::string NameOf(Output output) {
    switch (output) {
        case Output::kLog:
            return "host.log";
        case Output::kSnapshots:
            return "last.png";
        case Output::kScenes:
            return "scenes.json";
        case Output::kLock:
            return "scenes.json.lock";
    }
    return {};
}

struct Outcome {
    bool refused = false;
    std::string message;
};

// The output written to `folder` the way the host does it.
Outcome WriteOutput(Output output, const fs::path& folder) {
    Outcome outcome;
    switch (output) {
        case Output::kLog: {
            std::FILE* file = apps::OpenLogFile((folder / "host.log").string(), outcome.message);
            outcome.refused = file == nullptr;
            if (file) {
                std::fputs("a log line\n", file);
                std::fclose(file);
            }
            break;
        }
        case Output::kSnapshots: {
            const apps::RgbaImage image{1, 1, {1, 2, 3, 255}};
            outcome.refused =
                !apps::MakeOutputFolder(folder.string(), outcome.message) ||
                !apps::WritePng((folder / "last.png").string(), image, outcome.message);
            break;
        }
        case Output::kScenes: {
            SceneFile file;
            std::unique_ptr<apps::SceneDocument> document;
            const auto loading =
                file.Load((folder / "scenes.json").string(), document, outcome.message);
            outcome.refused = loading == SceneFile::Loading::kRefused;
            // What was taken is written back, so that a write through it would show.
            if (loading == SceneFile::Loading::kRead || loading == SceneFile::Loading::kMissing) {
                std::string saved;
                static_cast<void>(file.Save(*Document(kScene), saved));
            }
            break;
        }
        case Output::kLock: {
            // Never a reason to stop: the host runs unguarded.
            apps::SceneFileLock lock;
            outcome.refused = lock.Acquire((folder / "scenes.json").string(), outcome.message) ==
                              apps::SceneFileLock::Result::kNotGuarded;
            break;
        }
    }
    return outcome;
}

// What a folder holds, enough to tell a change: kind, inode, owner and text of each entry (not
// its count of names, which a replaced second name lowers).
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::string seen = std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) +
                           " " + std::to_string(status.st_uid);
        if (S_ISREG(status.st_mode)) seen += " " + ScratchFolder::Read(entry.path());
        contents[entry.path().filename().string()] = seen;
    }
    return contents;
}

// The scratch folder as an attacker finds it: "shared" writable by all and sticky (as /tmp),
// "private" holding root's own secret, "own" a folder of this user's.
struct Scene {
    fs::path shared, secret, own;
};

struct PlaceCase : testing_support::LabelledCase {
    // Plants what the case is about for `name` and returns the folder the output is given in.
    fs::path (*plant)(const Scene& at, const OtherUser& other, const std::string& name);
    bool planted_by_other_user;  // the refusal names them
    const char* named = nullptr;  // what the refusal names instead, refused for every output
};

void GiveToOther(const fs::path& path, const OtherUser& other) {
    ASSERT_EQ(::lchown(path.c_str(), other.uid, other.gid), 0) << path;
}

const PlaceCase kPlaces[] = {
    {"AnotherUsersFolder",
     [](const Scene& at, const OtherUser& other, const std::string&) {
         fs::create_directory(at.shared / "theirs");
         GiveToOther(at.shared / "theirs", other);
         return at.shared / "theirs";
     },
     true},
    {"AnotherUsersLinkAsTheFolder",
     [](const Scene& at, const OtherUser& other, const std::string&) {
         fs::create_directory_symlink(at.secret.parent_path(), at.shared / "theirs");
         GiveToOther(at.shared / "theirs", other);
         return at.shared / "theirs";
     },
     true},
    {"AnotherUsersLinkAtTheName",
     [](const Scene& at, const OtherUser& other, const std::string& name) {
         fs::create_symlink(at.secret, at.shared / name);
         GiveToOther(at.shared / name, other);
         return at.shared;
     },
     true},
    {"AnotherUsersFileAtTheName",
     [](const Scene& at, const OtherUser& other, const std::string& name) {
         ScratchFolder::Write(at.shared / name, kTheirs);
         ::chmod((at.shared / name).c_str(), 0666);
         GiveToOther(at.shared / name, other);
         return at.shared;
     },
     true},
    {"AnotherUsersFifoAtTheName",
     [](const Scene& at, const OtherUser& other, const std::string& name) {
         EXPECT_EQ(::mkfifo((at.shared / name).c_str(), 0666), 0);
         GiveToOther(at.shared / name, other);
         return at.shared;
     },
     true},
    // The set-group-id bit is not the sticky one: everyone may still move or remove what is there.
    {"OwnFolderEveryoneMayWriteWithoutTheStickyBit",
     [](const Scene& at, const OtherUser&, const std::string&) {
         fs::create_directory(at.shared / "open");
         EXPECT_EQ(::chmod((at.shared / "open").c_str(), 02777), 0);
         return at.shared / "open";
     },
     false, "everyone may write to it"},
    {"OwnFileWithTwoNames",
     [](const Scene& at, const OtherUser&, const std::string& name) {
         fs::create_hard_link(at.secret, at.own / name);
         return at.own;
     },
     false},
};

class OutputPathTest : public ::testing::TestWithParam<std::tuple<PlaceCase, Output>> {};

TEST_P(OutputPathTest, NothingPlantedIsWrittenThroughOrTaken) {
    const auto& [place_case, output] = GetParam();
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    ScratchFolder folder;
    const Scene at{folder / "shared", folder / "private/secret", folder / "own"};
    fs::create_directory(at.shared);
    ASSERT_EQ(::chmod(at.shared.c_str(), 01777), 0);
    fs::create_directory(at.own);
    fs::create_directory(at.secret.parent_path());
    ScratchFolder::Write(at.secret, kSecret);
    const fs::path place = place_case.plant(at, *other, NameOf(output));
    const auto private_before = Contents(at.secret.parent_path());
    const auto place_before = Contents(place);

    const Outcome outcome = WriteOutput(output, place);

    // A snapshot replaces its name, so a second name of this user's own is left as it was.
    const bool replaced =
        output == Output::kSnapshots && !place_case.planted_by_other_user && !place_case.named;
    EXPECT_EQ(outcome.refused, !replaced) << outcome.message;
    if (outcome.refused) {
        EXPECT_NE(outcome.message.find("fix: "), std::string::npos) << outcome.message;
        EXPECT_NE(outcome.message.find(place_case.named ? place_case.named
                                       : place_case.planted_by_other_user
                                           ? testing_support::kOtherUserName
                                           : "2 names"),
                  std::string::npos)
            << outcome.message;
        EXPECT_EQ(Contents(place), place_before)
            << "something was made or changed where it was refused";
    } else {
        EXPECT_EQ(fs::symlink_status(place / NameOf(output)).type(), fs::file_type::regular);
        std::error_code ignored;
        EXPECT_EQ(fs::hard_link_count(place / NameOf(output), ignored), 1u);
    }
    EXPECT_EQ(ScratchFolder::Read(at.secret), kSecret);
    EXPECT_EQ(Contents(at.secret.parent_path()), private_before) << "root's own folder changed";
}

std::string OutputLabel(Output output) {
    switch (output) {
        case Output::kLog:
            return "Log";
        case Output::kSnapshots:
            return "Snapshots";
        case Output::kScenes:
            return "Scenes";
        case Output::kLock:
            return "Lock";
    }
    return {};
}

INSTANTIATE_TEST_SUITE_P(Places, OutputPathTest,
                         ::testing::Combine(::testing::ValuesIn(kPlaces),
                                            ::testing::Values(Output::kLog, Output::kSnapshots,
                                                              Output::kScenes, Output::kLock)),
                         [](const auto& case_info) {
                             return std::string(std::get<0>(case_info.param).label) + "_" +
                                    OutputLabel(std::get<1>(case_info.param));
                         });

// ---- What the host makes is its user's alone, whatever the umask.

class UmaskFor {
  public:
    explicit UmaskFor(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskFor() { ::umask(previous_); }
    UmaskFor(const UmaskFor&) = delete;
    UmaskFor& operator=(const UmaskFor&) = delete;

  private:
    mode_t previous_;
};

struct ModeCase : testing_support::LabelledCase {
    // Writes the output below `folder` and returns its path; false in `written` when it failed.
    fs::path (*write)(const fs::path& folder, bool& written);
    mode_t expected;
};

class PrivateOutputTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PrivateOutputTest, HasTheModeItsOwnerWouldGiveIt) {
    ScratchFolder folder;
    const UmaskFor mask(002);
    bool written = false;
    const fs::path path = GetParam().write(folder.Path(), written);
    ASSERT_TRUE(written);
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_mode & 07777, GetParam().expected) << path;
}

fs::path SaveScene(const fs::path& path, bool& written) {
    SceneFile file;
    std::unique_ptr<apps::SceneDocument> document;
    std::string message;
    const auto loading = file.Load(path.string(), document, message);
    EXPECT_TRUE(loading == SceneFile::Loading::kRead || loading == SceneFile::Loading::kMissing)
        << message;
    written = file.Save(*Document(kScene), message) == SceneFile::Saving::kSaved;
    EXPECT_TRUE(written) << message;
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PrivateOutputTest,
    ::testing::Values(
        ModeCase{"NewLogAndItsFolder",
                 [](const fs::path& folder, bool& written) {
                     std::string error;
                     std::FILE* file =
                         apps::OpenLogFile((folder / "logs/host.log").string(), error);
                     written = file != nullptr;
                     if (file) std::fclose(file);
                     EXPECT_EQ(fs::status(folder / "logs").permissions(), fs::perms::owner_all)
                         << error;
                     return folder / "logs/host.log";
                 },
                 0600},
        ModeCase{"ExistingLogNarrowed",
                 [](const fs::path& folder, bool& written) {
                     ScratchFolder::Write(folder / "host.log", "earlier\n");
                     ::chmod((folder / "host.log").c_str(), 0664);
                     std::string error;
                     std::FILE* file = apps::OpenLogFile((folder / "host.log").string(), error);
                     written = file != nullptr;
                     if (file) std::fclose(file);
                     return folder / "host.log";
                 },
                 0600},
        ModeCase{"ExistingLogReadableByItsGroupOnlyNarrowed",
                 [](const fs::path& folder, bool& written) {
                     ScratchFolder::Write(folder / "host.log", "earlier\n");
                     ::chmod((folder / "host.log").c_str(), 0640);
                     std::string error;
                     std::FILE* file = apps::OpenLogFile((folder / "host.log").string(), error);
                     written = file != nullptr;
                     if (file) std::fclose(file);
                     return folder / "host.log";
                 },
                 0600},
        ModeCase{"SnapshotAndItsFolder",
                 [](const fs::path& folder, bool& written) {
                     std::string error;
                     written = apps::MakeOutputFolder((folder / "snaps").string(), error) &&
                               apps::WritePng((folder / "snaps/frame-00000.png").string(),
                                              apps::RgbaImage{1, 1, {1, 2, 3, 255}}, error);
                     EXPECT_EQ(fs::status(folder / "snaps").permissions(), fs::perms::owner_all)
                         << error;
                     return folder / "snaps/frame-00000.png";
                 },
                 0600},
        ModeCase{"LastPngReplacingAnOpenOne",
                 [](const fs::path& folder, bool& written) {
                     ScratchFolder::Write(folder / "last.png", "an earlier picture");
                     ::chmod((folder / "last.png").c_str(), 0664);
                     std::string error;
                     written = apps::WritePng((folder / "last.png").string(),
                                              apps::RgbaImage{1, 1, {1, 2, 3, 255}}, error);
                     return folder / "last.png";
                 },
                 0600},
        ModeCase{"NewSceneFile",
                 [](const fs::path& folder, bool& written) {
                     return SaveScene(folder / "scenes.json", written);
                 },
                 0600},
        ModeCase{"ExistingSceneFileKeepsItsMode",
                 [](const fs::path& folder, bool& written) {
                     ScratchFolder::Write(folder / "scenes.json", kTheirs);
                     ::chmod((folder / "scenes.json").c_str(), 0664);
                     return SaveScene(folder / "scenes.json", written);
                 },
                 0664}),
    testing_support::CaseLabel());

// ---- The scene file's lock is this user's own or nothing.

TEST(SceneFileLockTest, AnotherUsersHeldLockNeitherStopsTheHostNorSpeaksForIt) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    ScratchFolder folder;
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path lock = shared / "scenes.json.lock";
    int held = -1;
    testing_support::ChildAsOtherUser holder(
        *other,
        [&] {
            held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            const std::string spoof = "spoofed: call 555-0100\x1b[2J";
            return held >= 0 &&
                   ::write(held, spoof.data(), spoof.size()) ==
                       static_cast<ssize_t>(spoof.size()) &&
                   ::flock(held, LOCK_EX) == 0;
        },
        [] { return true; });
    ASSERT_TRUE(holder.SetUp());

    SceneFile file;
    std::unique_ptr<apps::SceneDocument> document;
    std::string message;
    ASSERT_EQ(file.Load((shared / "scenes.json").string(), document, message),
              SceneFile::Loading::kMissing)
        << message;
    const std::string& unguarded = file.Unguarded();
    EXPECT_NE(unguarded.find(lock.string()), std::string::npos) << unguarded;
    EXPECT_NE(unguarded.find(testing_support::kOtherUserName), std::string::npos) << unguarded;
    EXPECT_EQ(unguarded.find("spoofed"), std::string::npos) << unguarded;
    EXPECT_TRUE(file.NotSaved().empty()) << file.NotSaved();
    ASSERT_EQ(file.Save(*Document(kScene), message), SceneFile::Saving::kSaved) << message;
    struct stat status {};
    ASSERT_EQ(::lstat((shared / "scenes.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(holder.Finish());
}

// A lock made at the name since (its file removed by hand, another host's made there) is that
// host's: letting go of ours leaves it, so that a third host is still kept out.
TEST(SceneFileLockTest, LettingGoLeavesALockMadeAtTheNameSince) {
    ScratchFolder folder;
    const fs::path lock = folder / "scenes.json.lock";
    apps::SceneFileLock first;
    std::string error;
    ASSERT_EQ(first.Acquire((folder / "scenes.json").string(), error),
              apps::SceneFileLock::Result::kHeld)
        << error;
    const fs::path made = folder / "another.lock";
    const int another = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(another, 0);
    ASSERT_EQ(::flock(another, LOCK_EX), 0);
    fs::rename(made, lock);

    first.Release();

    apps::SceneFileLock third;
    EXPECT_EQ(third.Acquire((folder / "scenes.json").string(), error),
              apps::SceneFileLock::Result::kBusy)
        << "the other host's lock was removed: " << error;
    ::close(another);
}

// Hosts that take and let go over and over: one that opened the lock file just before its holder
// removed it must not count the lock it then gets on the removed file as the scene file's.
TEST(SceneFileLockTest, NeverTwoHoldersWhileLocksComeAndGo) {
    ScratchFolder folder;
    const std::string scenes = (folder / "scenes.json").string();
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> hosts;
    for (int index = 0; index < 4; ++index) {
        hosts.emplace_back([&] {
            std::string error;
            for (int round = 0; round < 2000; ++round) {
                apps::SceneFileLock lock;
                const apps::SceneFileLock::Result result = lock.Acquire(scenes, error);
                if (result != apps::SceneFileLock::Result::kHeld) {
                    if (result != apps::SceneFileLock::Result::kBusy) {
                        if (++failures == 1) ADD_FAILURE() << error;
                    }
                    continue;
                }
                const int now = ++holders;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --holders;
                lock.Release();
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(failures.load(), 0);
}

TEST(SceneFileLockTest, WhatAHeldLockSaysIsShownEscapedAndCutShort) {
    ScratchFolder folder;
    const fs::path lock = folder / "scenes.json.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(held, 0);
    const std::string text = "12\x1b[2J\nforged line \xff" + std::string(200, 'x');
    ASSERT_EQ(::write(held, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    apps::SceneFileLock second;
    std::string error;
    EXPECT_EQ(second.Acquire((folder / "scenes.json").string(), error),
              apps::SceneFileLock::Result::kBusy)
        << error;
    ::close(held);
    EXPECT_NE(error.find("(process 12\\x1B[2J\\x0Aforged line \\xFFxx"), std::string::npos)
        << error;
    for (const char c : error)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a raw byte " << int(c) << " in: " << error;
    EXPECT_EQ(error.find(std::string(40, 'x')), std::string::npos)
        << "the text was not cut short: " << error;
}

}  // namespace
