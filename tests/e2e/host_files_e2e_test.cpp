// The files the host application reads and writes, through the process: names planted in its
// output folder, scene and log paths that are not files or lie in another user's folder, a lock
// another user holds, an edit made while it runs, and an installation whose folder its user may
// not write.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "apps/common/png_file.h"
#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"

// Starts the host as a separate process in cases where its input and output paths are unusual,
// then checks its exit status, its standard error and what is left on disk. StartHost forks and
// execs the host inside the RunFolder, adding the test pattern to the inherited environment and
// optionally dropping to another user first. RunHost waits up to 60 seconds and returns the status
// along with the captured standard error. Parameterised suites cover paths that are not regular
// files and output placed in a folder another user owns. Tests that need a second user skip when
// FindOtherUser finds none.
extern char** environ;

namespace {

using testing_support::RunFolder;
using testing_support::kTestPattern;
namespace fs = std::filesystem;

// The host started inside its folder with its standard error sent to `error_file`, as `user`
// when one is given.
int StartHost(const RunFolder& folder, const std::vector<std::string>& arguments, const fs::path& error_file,
              const std::optional<testing_support::OtherUser>& user = std::nullopt) {
    // argv[0] is the host's full path because execve does no PATH search.
    std::vector<std::string> texts{(folder.Path() / "quillet-host").string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    // The pattern variables are appended after the parent's whole environment.
    for (const auto& [key, value] : kTestPattern) environment.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    // The pointers refer into texts and environment, which stay alive until execve, and both lists
    // get the null terminator execve requires.
    for (auto& text : texts) argv.push_back(text.data());
    for (auto& text : environment) envp.push_back(text.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // O_CLOEXEC closes this descriptor at exec, while the dup2 copy on standard error does not
    // carry the flag and stays open for the host.
    const int error_fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (error_fd < 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Distinct exit codes tell failures apart in the status: 126 for redirecting or changing
        // folder, 125 for dropping to the user, and 127 when execve returns.
        if (::dup2(error_fd, STDERR_FILENO) < 0 || ::chdir(folder.Path().c_str()) != 0) ::_exit(126);
        // The order is groups, then gid, then uid, because once the uid is dropped the process may
        // no longer change its groups or gid.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
            ::_exit(125);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(error_fd);
    return child;
}

int RunHost(const RunFolder& folder, const std::vector<std::string>& arguments, std::string& error_output,
            const std::optional<testing_support::OtherUser>& user = std::nullopt) {
    const fs::path error_file = folder.Path() / "stderr.txt";
    const int host = StartHost(folder, arguments, error_file, user);
    // -2 marks a host that was never started; otherwise the host gets 60 seconds to exit.
    const int status = host < 0 ? -2 : testing_support::WaitForExit(host, 60);
    // Standard error is read whatever the status, so failures can print it.
    error_output = folder.Read("stderr.txt");
    return status;
}

TEST(HostOutputFilesTest, NamesPlantedInTheOutputFolderAreReplacedNotFollowed) {
    RunFolder folder("planted-output");
    fs::create_directories(folder.Path() / "shots");
    folder.Write("secret.txt", "not the host's");
    // last.png is planted as a link to a file outside the host's output, and frame-00000.png as a
    // FIFO.
    fs::create_symlink(folder.Path() / "secret.txt", folder.Path() / "shots/last.png");
    // A FIFO nobody reads: a host that opened it would wait for ever.
    ASSERT_EQ(::mkfifo((folder.Path() / "shots/frame-00000.png").c_str(), 0666), 0);
    std::string error_output;
    EXPECT_EQ(RunHost(folder, {"--frames", "3", "--out", "shots"}, error_output), 0) << error_output;
    // The linked file's content is unchanged, so the host replaced the link instead of writing
    // through it.
    EXPECT_EQ(folder.Read("secret.txt"), "not the host's");
    for (const char* name : {"shots/last.png", "shots/frame-00000.png"}) {
        // Only a regular file is read back: reading the FIFO would wait for ever.
        ASSERT_EQ(fs::symlink_status(folder.Path() / name).type(), fs::file_type::regular) << name;
        apps::RgbaImage image;
        std::string error;
        EXPECT_TRUE(apps::ReadPng((folder.Path() / name).string(), image, error)) << error;
    }
}

// status is the expected exit status, and said is a phrase that must appear on standard error.
struct NotAFileCase : testing_support::LabelledCase {
    const char* option;
    // Makes what the option names, below the folder; returns the option's value.
    std::string (*plant)(const fs::path& folder);
    int status;
    const char* said;
};

class PathThatIsNotAFileTest : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(PathThatIsNotAFileTest, IsRefusedWithoutBeingOpened) {
    RunFolder folder(std::string("not-a-file-") + GetParam().label);
    // The path is planted before the host starts, and the returned text is passed as the option's
    // value.
    const std::string value = GetParam().plant(folder.Path());
    std::string error_output;
    EXPECT_EQ(RunHost(folder, {"--frames", "3", GetParam().option, value}, error_output), GetParam().status)
        << error_output;
    EXPECT_NE(error_output.find(GetParam().said), std::string::npos) << error_output;
    // No lock file beside the path means the host refused it before taking a lock there.
    EXPECT_FALSE(fs::exists(value + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathThatIsNotAFileTest,
    ::testing::Values(
        NotAFileCase{"SceneFifo", "--scenes",
                     [](const fs::path& folder) {
                         ::mkfifo((folder / "scenes.fifo").c_str(), 0600);
                         return (folder / "scenes.fifo").string();
                     },
                     2, "scenes.fifo is a FIFO, not a scene file"},
        NotAFileCase{"SceneDevZero", "--scenes", [](const fs::path&) { return std::string("/dev/zero"); }, 2,
                     "/dev/zero is a device, not a scene file"},
        NotAFileCase{"SceneFolder", "--scenes", [](const fs::path& folder) { return (folder / "plugins").string(); }, 2,
                     "plugins is a folder, not a scene file"},
        NotAFileCase{"SceneTooLarge", "--scenes",
                     [](const fs::path& folder) {
                         std::ofstream(folder / "huge.json") << "{";
                         // A one-byte JSON start is extended to 64 MiB (64 << 20 bytes), well over
                         // the 4 MiB limit named in the message.
                         fs::resize_file(folder / "huge.json", std::size_t{64} << 20);
                         return (folder / "huge.json").string();
                     },
                     2, "more than the 4 MiB a scene file may hold"},
        NotAFileCase{"LogFifo", "--log",
                     [](const fs::path& folder) {
                         ::mkfifo((folder / "log.fifo").c_str(), 0600);
                         return (folder / "log.fifo").string();
                     },
                     1, "log.fifo is a FIFO, not a regular file"},
        NotAFileCase{"LogDevice", "--log", [](const fs::path&) { return std::string("/dev/zero"); }, 1,
                     "/dev/zero is a device, not a regular file"}),
    testing_support::CaseLabel());

struct OthersPlaceCase : testing_support::LabelledCase {
    const char* option;
    // An empty below gives a value ending in a separator, so the option names the folder itself.
    const char* below;  // the option's value below the other user's folder ("" for the folder)
    int status;
};

class OutputInAnotherUsersFolderTest : public ::testing::TestWithParam<OthersPlaceCase> {};

TEST_P(OutputInAnotherUsersFolderTest, IsRefusedNamingThemAndNothingIsMadeThere) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    RunFolder folder(std::string("others-folder-") + GetParam().label);
    const fs::path shared = folder.Path() / "shared";
    fs::create_directories(shared / "theirs");
    // The shared folder is sticky and world-writable, as /tmp is.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown((shared / "theirs").c_str(), other->uid, other->gid), 0);
    // The other user's folder is open to everyone, so the refusal must come from its owner, not
    // from its permissions; changing the owner needs privilege, hence the assertion.
    ASSERT_EQ(::chmod((shared / "theirs").c_str(), 0777), 0);
    std::string error_output;
    const std::string value = (shared / "theirs" / GetParam().below).string();
    EXPECT_EQ(RunHost(folder, {"--frames", "3", GetParam().option, value}, error_output), GetParam().status)
        << error_output;
    EXPECT_NE(error_output.find("the folder " + (shared / "theirs").string() + " belongs to user quillet-other"),
              std::string::npos)
        << error_output;
    // The folder must still be empty: the host created nothing in it before refusing.
    EXPECT_TRUE(fs::is_empty(shared / "theirs")) << error_output;
}

INSTANTIATE_TEST_SUITE_P(Options, OutputInAnotherUsersFolderTest,
                         ::testing::Values(OthersPlaceCase{"Log", "--log", "host.log", 1},
                                           OthersPlaceCase{"Snapshots", "--out", "", 1},
                                           OthersPlaceCase{"Scenes", "--scenes", "scenes.json", 2}),
                         testing_support::CaseLabel());

TEST(HostSceneLockTest, AnotherUsersHeldLockDoesNotStopTheHost) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    RunFolder folder("others-lock");
    const fs::path shared = folder.Path() / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    folder.Write("shared/scenes.json", R"({"scenes": {"Scene 1": {}}})");
    // The scene file belongs to this user; only its lock belongs to the other one.
    ASSERT_EQ(::chmod((shared / "scenes.json").c_str(), 0600), 0);
    const fs::path lock = shared / "scenes.json.lock";
    testing_support::ChildAsOtherUser holder(
        *other,
        [&] {
            // Run as the other user, the child creates the lock exclusively, writes some text into
            // it and holds an exclusive flock. The second lambda is what the child does on Finish.
            const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            const std::string spoof = " spoofed: call 555-0100 ";
            return held >= 0 && ::write(held, spoof.data(), spoof.size()) == static_cast<ssize_t>(spoof.size()) &&
                   ::flock(held, LOCK_EX) == 0;
        },
        [] { return true; });
    ASSERT_TRUE(holder.SetUp());
    std::string error_output;
    // The host warns and ends with status 1, but still renders and saves.
    EXPECT_EQ(RunHost(folder, {"--frames", "3", "--scenes", (shared / "scenes.json").string()}, error_output), 1)
        << error_output;
    EXPECT_NE(error_output.find("is not guarded against a second host: " + lock.string() +
                                " belongs to user quillet-other"),
              std::string::npos)
        << error_output;
    // Text from inside the other user's lock file must not appear in the host's output.
    EXPECT_EQ(error_output.find("spoofed"), std::string::npos) << error_output;
    EXPECT_NE(error_output.find("rendered 3 frames"), std::string::npos) << error_output;
    EXPECT_NE(error_output.find("saved " + (shared / "scenes.json").string()), std::string::npos) << error_output;
    // Finish ends the holder, and it must report success.
    EXPECT_TRUE(holder.Finish());
}

TEST(HostSceneEditTest, AnEditMadeWhileTheHostRunsIsKeptAndTheHostsVersionWrittenBeside) {
    RunFolder folder("edited-meanwhile");
    folder.Write("scenes.json", R"({"scenes": {"Scene 1": {"Quillet": {"class": "Vantor直播Quillet"}}}})");
    // StartHost does not wait, so the edit can be made while the host runs.
    const int host = StartHost(folder, {"--seconds", "4"}, folder.Path() / "stderr.txt");
    ASSERT_GT(host, 0);
    // Plug-ins are loaded once the scene file has been read.
    ASSERT_TRUE(testing_support::WaitFor([&] { return folder.Read("logs/host.log").find("host: loaded ") != std::string::npos; },
                                         20.0));
    const std::string edit = "{\"scenes\": {\"Edited\": {}}}\n";
    folder.Write("scenes.json", edit);
    // The conflicting edit makes the run end with status 1.
    EXPECT_EQ(testing_support::WaitForExit(host, 60), 1) << folder.Read("stderr.txt");
    // The file on disk keeps the edit, and the host's own version goes to scenes.json.new.
    EXPECT_EQ(folder.Read("scenes.json"), edit);
    EXPECT_NE(folder.Read("scenes.json.new").find("\"Quillet\""), std::string::npos) << folder.Read("scenes.json.new");
    EXPECT_NE(folder.Read("logs/host.log").find("scenes.json changed on disk since the host loaded it"),
              std::string::npos)
        << folder.Read("logs/host.log");
}

TEST(HostInstallationFilesTest, AUserWhoMayNotWriteTheInstallationStillSeesTheScene) {
    // Root writes any folder: then the host runs as another user; otherwise the folder is made
    // read-only to this one.
    std::optional<testing_support::OtherUser> user;
    if (::geteuid() == 0) {
        std::string why;
        user = testing_support::FindOtherUser(why);
        if (!user) GTEST_SKIP() << why;
    }
    RunFolder folder("read-only-installation");
    folder.Write("scenes.json", R"({"scenes": {"Scene 1": {"Quillet": {"class": "Vantor直播Quillet"}}}})");
    // The snapshot folder lies outside the installation and carries the process id in its name.
    const fs::path shots = fs::temp_directory_path() / ("quillet-e2e-shots-" + std::to_string(::getpid()));
    fs::create_directories(shots);
    // Sticky, as /tmp: the host writes into a folder others may write only when it is.
    ASSERT_EQ(::chmod(shots.c_str(), 01777), 0);
    // StartHost opens this file with O_CREAT and O_TRUNC, which works in a read-only folder only
    // if the file already exists.
    folder.Write("stderr.txt", "");  // made while the folder may still be written
    if (!user) {
        // Only a non-root user is held back by 0555, so the folder is made read-only just in that
        // case.
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    }
    std::string error_output;
    const int status = RunHost(folder, {"--frames", "3", "--out", shots.string()}, error_output, user);
    ::chmod(folder.Path().c_str(), 0755);
    EXPECT_EQ(status, 1) << error_output;
    // The scene is still rendered into the outside folder even though the configuration cannot be
    // saved.
    EXPECT_TRUE(fs::exists(shots / "last.png")) << "the scene was not rendered\n" << error_output;
    EXPECT_NE(error_output.find("the configuration cannot be saved"), std::string::npos) << error_output;
    std::error_code ignored;
    // The error_code overload does not throw if removal fails.
    fs::remove_all(shots, ignored);
}

}  // namespace
