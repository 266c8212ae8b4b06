/*
 * Tests platform::SystemStartProgram on POSIX. Each test builds a fresh folder laid out like the
 * host's, with the argument recorder in the companion's place, makes it the working folder, and
 * starts the companion by the relative, backslash-separated name the launcher passes. A result
 * above 32 means it started; a refusal gives 5 with EACCES and a reason compared whole. The groups
 * cover argument splitting, each path level's owner and mode, swaps after the check through
 * SetTrustCheckedHook, standard streams and the output file, early-end notes, inherited
 * descriptors, loaded libraries, script interpreters, malformed ELF files and the named loader.
 */
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_start.h"
#include "platform/program_start_seam.h"
#include "platform/trusted_file_seam.h"
#include "tests/support/case_label.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/other_user.h"
#include "tests/support/text_marks.h"

namespace {

namespace fs = std::filesystem;

// Relative to the working folder and written with backslashes, as the launcher passes it; refusals
// show it with slashes.
constexpr const char* kCompanion = "plugins\\VantorQuillet\\Quillet.exe";

// Reads the file whole as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sets the mode after writing, so it does not depend on the umask; an existing file is truncated
// first.
void WriteFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Polls up to ten seconds for `condition`; its last value.
bool WaitFor(const std::function<bool()>& condition) {
    // 1000 polls 10 ms apart make the ten seconds; the condition is asked once more after the last
    // sleep, so a change during it is not missed.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A folder laid out like the host's, every level 0755, with the argument recorder installed as the
// companion; the test runs inside it.
class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved so TearDown can leave the folder before removing it.
        previous_folder_ = fs::current_path();
        // A folder of its own: a program a test started may still be writing when the next begins.
        static int tests_so_far = 0;
        // The process id and a count of tests run so far make the name, as quillet-start-4242-3
        // for a third test in process 4242.
        folder_ = fs::temp_directory_path() /
                  ("quillet-start-" + std::to_string(::getpid()) + "-" + std::to_string(++tests_so_far));
        // Clears anything left under that name by an earlier process with the same id.
        fs::remove_all(folder_);
        fs::create_directories(Companion().parent_path());
        // The copy of the recorder is what each start runs unless a test replaces it.
        fs::copy_file(ARGUMENT_RECORDER, Companion());
        // Every level the trust check walks is set to 0755 explicitly, so the unchanged layout
        // carries no group or other write bit from the umask.
        for (const fs::path& level : {folder_, folder_ / "plugins", Companion().parent_path(), Companion()}) {
            fs::permissions(level, fs::perms(0755));
        }
        // Paths in each start and in the cases' changes are relative to this folder.
        fs::current_path(folder_);
        // The recorder writes here because the variable names the file, wherever the recorder
        // itself lies, which SwappedProgramTest relies on once the checked copy is renamed.
        record_ = folder_ / "arguments.txt";
        ::setenv("QUILLET_ARGUMENT_FILE", record_.c_str(), 1);
    }
    void TearDown() override {
        // Cleared first: a hook set by a test captures that test's locals by reference.
        platform::SetTrustCheckedHook({});
        // Leaves the folder before it is removed.
        fs::current_path(previous_folder_);
        // Folders a test handed to another user, or made writable, are taken back first.
        for (const auto& entry : fs::recursive_directory_iterator(folder_, fs::directory_options::none, ignored_)) {
            // Links are skipped so chmod, which follows them, does not change their targets; files
            // keep their modes.
            if (entry.is_directory(ignored_) && !entry.is_symlink(ignored_)) ::chmod(entry.path().c_str(), 0755);
        }
        // Errors go to ignored_, so teardown never throws.
        fs::remove_all(folder_, ignored_);
        ::unsetenv("QUILLET_ARGUMENT_FILE");
        ::unsetenv("QUILLET_DESCRIPTOR_FILE");
    }

    // The companion as a real path below folder_, with slashes.
    fs::path Companion() const { return folder_ / "plugins" / "VantorQuillet" / "Quillet.exe"; }

    // The arguments the started program wrote down, waiting up to ten seconds for them.
    std::vector<std::string> RecordedArguments() {
        // The recorder makes the file by renaming a finished one, so once it exists it is read
        // whole. The wait's result is not checked: with no file the lines come out empty and the
        // caller's comparison fails.
        WaitFor([&] { return fs::exists(record_); });
        std::ifstream file(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        // Removed so that the next start in the same test is waited for anew.
        fs::remove(record_);
        return lines;
    }

    fs::path previous_folder_;
    fs::path folder_;
    fs::path record_;
    // Collects the errors of teardown's filesystem calls.
    std::error_code ignored_;
};

TEST_F(ProgramStartTest, PassesAGuidKeyAsThreeArguments) {
    const std::string key = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    // The second argument is the program's arguments as one string, the third the output file,
    // none here.
    const platform::ProgramStart start =
        platform::SystemStartProgram(kCompanion, ("4 777 " + key).c_str(), nullptr);
    EXPECT_GT(start.result, 32u);
    // The recorder writes its count of arguments first: the key stays one argument, so the count
    // is 3.
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "777", key}));
}

TEST_F(ProgramStartTest, SplitsAtSpacesAndInterpretsNothing) {
    // A tab, quotes, $( ), backticks and a semicolon, none of which may split or run anything.
    const platform::ProgramStart start = platform::SystemStartProgram(
        kCompanion, "4 1 my scene \"quoted\" $(touch\tpwned) `touch pwned2`;echo", nullptr);
    EXPECT_GT(start.result, 32u);
    // Only spaces split: the tab stays inside its argument and the quotes are kept, giving eight
    // arguments.
    EXPECT_EQ(RecordedArguments(),
              (std::vector<std::string>{"8", "4", "1", "my", "scene", "\"quoted\"", "$(touch\tpwned)",
                                        "`touch", "pwned2`;echo"}));
    // No shell ran the text, so neither touch made its file.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(ProgramStartTest, MissingProgramFailsWithTheSystemError) {
    fs::remove(Companion());
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    // A program that is not there gives 2 as the result and ENOENT as the last error.
    EXPECT_EQ(start.result, 2u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(ENOENT));
}

TEST_F(ProgramStartTest, ProgramThatIsNotExecutableFails) {
    // Mode 0400: readable but with no execute bit, as the reason shows.
    fs::permissions(Companion(), fs::perms::owner_read);
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    EXPECT_EQ(start.result, 5u);  // root too needs an execute bit
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    EXPECT_NE(start.reason.find("the file plugins/VantorQuillet/Quillet.exe is not executable (mode 0400)"),
              std::string::npos)
        << start.reason;
}

TEST_F(ProgramStartTest, LeavesNoChildBehind) {
    // Twenty starts, each waited for through its record, so every program has had time to end.
    for (int i = 0; i < 20; ++i) {
        ASSERT_GT(platform::SystemStartProgram(kCompanion, "4 1 x", nullptr).result, 32u);
        RecordedArguments();
    }
    int status = 0;
    errno = 0;
    // With WNOHANG, waitpid fails with ECHILD only when this process has no child at all, running
    // or unreaped, so no started program may still be a child of this process.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a started program is still our child";
    EXPECT_EQ(errno, ECHILD);
}

// ---- What another user could have changed is not started; what only its owner can change is.

// The levels from the host's folder (the working folder) down to the program.
enum class Level { kHostFolder, kPlugins, kCompanionFolder, kFile };
// How a case makes its level unfit: kMode sets the case's mode, kLink puts a symbolic link to a
// renamed copy in its place, kOtherOwner gives it to another real user.
enum class Fault { kMode, kLink, kOtherOwner };

// One level changed in one way; the table below pairs levels with faults.
struct UntrustedCase : testing_support::LabelledCase {
    Level level;
    Fault fault;
    unsigned mode;                     // for kMode
    std::vector<std::string> members;  // listed in the group of the test's user ("alice"), for kMode
    // After "the file NAME " or "the folder NAME ", with {uid}, {gid} and {full} (the level's path
    // from the root) filled in; empty: the program starts.
    std::string reason;
};

class UntrustedProgramTest : public ProgramStartTest, public ::testing::WithParamInterface<UntrustedCase> {
protected:
    // The level's real path below folder_.
    fs::path LevelPath(Level level) const {
        switch (level) {
            case Level::kHostFolder: return folder_;
            case Level::kPlugins: return folder_ / "plugins";
            case Level::kCompanionFolder: return Companion().parent_path();
            case Level::kFile: return Companion();
        }
        return {};
    }
    // How a refusal names the level: the host's folder by its full name, the rest from there.
    std::string Shown(Level level) const {
        switch (level) {
            case Level::kHostFolder: return "the folder " + fs::current_path().string();
            case Level::kPlugins: return "the folder plugins";
            case Level::kCompanionFolder: return "the folder plugins/VantorQuillet";
            case Level::kFile: return "the file plugins/VantorQuillet/Quillet.exe";
        }
        return {};
    }
    // The level's path as the working folder names it.
    std::string Full(Level level) const {
        // The level relative to folder_, joined to the working folder; the host's folder itself
        // comes out as "." and so gives the working folder alone, and kPlugins gives
        // <cwd>/plugins.
        const fs::path below = fs::relative(LevelPath(level), folder_);
        return (below == "." ? fs::current_path() : fs::current_path() / below).string();
    }
};

TEST_P(UntrustedProgramTest, StartsOnlyWhenNoOtherUserMayChangeItAndARefusalSaysHowToFixIt) {
    const UntrustedCase& c = GetParam();
    // Kept for the whole test, with the case's members listed in the user's group, so a refusal
    // can name them.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob(c.members);
    const fs::path target = LevelPath(c.level);
    // Copied because kOtherOwner replaces it with a reason holding the other user's uid.
    std::string reason = c.reason;
    switch (c.fault) {
        case Fault::kMode:
            // The group the accounts describe, whatever group the temporary folder hands down.
            ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
            // As 0757 or 01777; the sticky bit is part of what is judged.
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            break;
        case Fault::kLink: {
            // A trusted copy, reached through a link where the level was.
            const fs::path real = target.string() + ".real";
            // The real level keeps its content and owner, so only the link itself can cause the
            // refusal.
            fs::rename(target, real);
            // The link's target is a bare name, resolved beside the link.
            fs::create_symlink(real.filename(), target);
            break;
        }
        case Fault::kOtherOwner: {
            std::string why;
            const auto other = testing_support::FindOtherUser(why);
            // Without a second real user the case cannot be made, so it is skipped rather than
            // failed.
            if (!other) GTEST_SKIP() << why;
            ASSERT_EQ(::chown(target.c_str(), other->uid, static_cast<gid_t>(-1)), 0);
            // Every kOtherOwner row leaves its reason empty and this fills one in, so each expects
            // a refusal; the mode shown is the 0755 SetUp gave.
            reason = "is owned by user uid " + std::to_string(other->uid) +
                     ", neither this user nor root (mode 0755); fix, as root: chown alice {full}";
            break;
        }
    }
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    ::chmod(target.c_str(), 0755);  // so that the folder can be removed
    // An empty reason means the level is fit: the program must run with the three arguments.
    if (reason.empty()) {
        EXPECT_GT(start.result, 32u) << start.reason;
        EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "1", "x"}));
        return;
    }
    EXPECT_EQ(start.result, 5u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    // The level's name, a space, then the case's reason with its marks filled, as "the folder
    // <cwd> may be changed by group or others (mode 0757, …): everyone may write to it; fix: chmod
    // o-w <cwd>" for HostFolderWritableByOthers.
    const std::string expected = Shown(c.level) + " " +
                                 testing_support::FillMarks(reason, {{"{uid}", std::to_string(::geteuid())},
                                                                     {"{gid}", std::to_string(::getegid())},
                                                                     {"{full}", Full(c.level)}});
    EXPECT_EQ(start.reason, expected);
    // Whatever level is refused, the path shown is the program's, with slashes.
    EXPECT_EQ(start.shown_path, "plugins/VantorQuillet/Quillet.exe");
    // A refused program must not have run, and so left no record.
    EXPECT_FALSE(fs::exists(record_)) << "the program ran";
}

// What a refusal says of a level of mode `mode` that alice owns with her group.
std::string Refusal(const char* mode, const char* why) {
    // The mode is passed as the reason prints it: four digits, "1777" for 01777.
    return std::string("may be changed by group or others (mode ") + mode +
           ", owner alice (uid {uid}), group alice (gid {gid})): " + why;
}
// For a level whose others-write bit is set and whose sticky bit is not.
constexpr const char* kEveryoneWrites = "everyone may write to it; fix: chmod o-w {full}";
// For group write when the level's group lists a member besides the test's user.
constexpr const char* kBobInTheGroup =
    "its group may write to it and the group alice has other members: bob; fix: chmod g-w {full}";
// For 01777 folders, writable by all but sticky, with a fix that moves the start rather than a
// chmod.
constexpr const char* kSharedByAll =
    "everyone may add files to it; fix: start from a folder of your own below it and give the path from there "
    "(a path is checked from the folder it is started in)";

// Group write passes when the group has no other member, whether the member list is empty or holds
// only the test's user; every link row is refused, and every other-owner row is refused through
// the reason the test builds.
INSTANTIATE_TEST_SUITE_P(
    Programs, UntrustedProgramTest,
    ::testing::Values(
        UntrustedCase{"HostFolderWritableByOthers", Level::kHostFolder, Fault::kMode, 0757, {},
                      Refusal("0757", kEveryoneWrites)},
        UntrustedCase{"HostFolderWritableByItsPrivateGroup", Level::kHostFolder, Fault::kMode, 0775, {}, ""},
        UntrustedCase{"HostFolderWritableByAGroupWithAnotherMember", Level::kHostFolder, Fault::kMode, 0775, {"bob"},
                      Refusal("0775", kBobInTheGroup)},
        UntrustedCase{"HostFolderStickyForAll", Level::kHostFolder, Fault::kMode, 01777, {},
                      Refusal("1777", kSharedByAll)},
        UntrustedCase{"HostFolderOfAnotherUser", Level::kHostFolder, Fault::kOtherOwner, 0, {}, ""},
        UntrustedCase{"PluginsWritableByOthers", Level::kPlugins, Fault::kMode, 0757, {},
                      Refusal("0757", kEveryoneWrites)},
        UntrustedCase{"PluginsStickyForAll", Level::kPlugins, Fault::kMode, 01777, {},
                      Refusal("1777", kSharedByAll)},
        UntrustedCase{"PluginsALink", Level::kPlugins, Fault::kLink, 0, {}, "is a symbolic link"},
        UntrustedCase{"PluginsOfAnotherUser", Level::kPlugins, Fault::kOtherOwner, 0, {}, ""},
        UntrustedCase{"CompanionFolderWritableByOthers", Level::kCompanionFolder, Fault::kMode, 0777, {},
                      Refusal("0777", kEveryoneWrites)},
        UntrustedCase{"CompanionFolderWritableByItsPrivateGroup", Level::kCompanionFolder, Fault::kMode, 0775, {"alice"},
                      ""},
        UntrustedCase{"CompanionFolderWritableByAGroupWithAnotherMember", Level::kCompanionFolder, Fault::kMode, 0775,
                      {"bob"}, Refusal("0775", kBobInTheGroup)},
        UntrustedCase{"CompanionFolderALink", Level::kCompanionFolder, Fault::kLink, 0, {}, "is a symbolic link"},
        UntrustedCase{"CompanionFolderOfAnotherUser", Level::kCompanionFolder, Fault::kOtherOwner, 0, {}, ""},
        UntrustedCase{"FileWritableByOthers", Level::kFile, Fault::kMode, 0757, {},
                      Refusal("0757", kEveryoneWrites)},
        UntrustedCase{"FileWritableByItsPrivateGroup", Level::kFile, Fault::kMode, 0775, {}, ""},
        UntrustedCase{"FileWritableByAGroupWithAnotherMember", Level::kFile, Fault::kMode, 0775, {"bob"},
                      Refusal("0775", kBobInTheGroup)},
        UntrustedCase{"FileALink", Level::kFile, Fault::kLink, 0, {}, "is a symbolic link"},
        UntrustedCase{"FileOfAnotherUser", Level::kFile, Fault::kOtherOwner, 0, {}, ""}),
    testing_support::CaseLabel());

// ---- What was checked is what starts, whatever is swapped in after the check.

struct SwapCase : testing_support::LabelledCase {
    const char* swapped;  // relative to the host's folder
};

class SwappedProgramTest : public ProgramStartTest, public ::testing::WithParamInterface<SwapCase> {};

// The hook runs once, right after the check: it renames the checked level aside with ".checked"
// and moves the planted tree's same level into its place, so the path now leads to the script. The
// start must still run what it checked, now reached only under the ".checked" name.
TEST_P(SwappedProgramTest, TheCheckedProgramRunsNotTheOneSwappedIn) {
    // The planted program: a script that leaves a mark. Laid out beside the real one, then moved
    // into the place of `swapped` the moment the check is done.
    const fs::path planted_tree = folder_ / "planted";
    fs::create_directories(planted_tree / "plugins" / "VantorQuillet");
    WriteFile(planted_tree / "plugins" / "VantorQuillet" / "Quillet.exe", "#!/bin/sh\ntouch planted-ran\n",
              fs::perms(0755));
    const std::string swapped = GetParam().swapped;
    int swaps = 0;
    // The hook's argument goes unused; only the moment it is called matters.
    platform::SetTrustCheckedHook([&](const char*) {
        ++swaps;
        fs::rename(folder_ / swapped, folder_ / (swapped + ".checked"));
        fs::rename(planted_tree / swapped, folder_ / swapped);
    });
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    // Cleared at once, since the hook holds references to this test's locals.
    platform::SetTrustCheckedHook({});
    // The check must have signalled exactly once.
    EXPECT_EQ(swaps, 1);
    EXPECT_GT(start.result, 32u) << start.reason;
    // Waits for either outcome, so a run of the planted script is caught as soon as a run of the
    // recorder.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record_) || fs::exists(folder_ / "planted-ran"); }));
    // The record is the recorder's: the environment names the file, so it is written even from the
    // renamed tree.
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "1", "x"}));
    EXPECT_FALSE(fs::exists(folder_ / "planted-ran")) << "the program swapped in after the check ran";
}

// The swap is made at the file, at its folder and at the plugins folder.
INSTANTIATE_TEST_SUITE_P(Swaps, SwappedProgramTest,
                         ::testing::Values(SwapCase{"TheFile", "plugins/VantorQuillet/Quillet.exe"},
                                           SwapCase{"TheCompanionFolder", "plugins/VantorQuillet"},
                                           SwapCase{"ThePluginsFolder", "plugins"}),
                         testing_support::CaseLabel());

// ---- The program's standard streams: input empty, output and errors to its own file or nowhere.

struct OutputCase : testing_support::LabelledCase {
    const char* output_path;                    // as the launcher passes it; null for none
    std::function<void(const fs::path&)> plant;  // what stands in the host's folder before the start
    bool written;                               // whether logs/companion.log receives the output
    const char* before;                         // logs/companion.log's text before, when written
};

class ProgramStreamsTest : public ProgramStartTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ProgramStreamsTest, InputIsEmptyAndOutputGoesOnlyWhereItMay) {
    const OutputCase& c = GetParam();
    // Where its streams lead, then a line on each output.
    WriteFile(Companion(),
              "#!/bin/sh\n"
              "in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\n"
              "printf '%s\\n' \"$in\" \"$out\" \"$err\" > streams.part\n"
              "echo out\necho err >&2\n"
              "mv streams.part streams.txt\n",
              fs::perms(0755));
    // The output folder is created 0755 explicitly; the cases then break it or what lies in it.
    fs::create_directories(folder_ / "logs");
    fs::permissions(folder_ / "logs", fs::perms(0755));
    // The file the link cases point at; it must come out unchanged.
    WriteFile(folder_ / "elsewhere.txt", "not for the companion\n");
    // The case's change to the host's folder, made before the start.
    c.plant(folder_);

    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", c.output_path);
    ASSERT_GT(start.result, 32u) << start.reason;
    // The script writes streams.part and renames it, so streams.txt is whole when it appears.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / "streams.txt"); }));

    const fs::path log = folder_ / "logs" / "companion.log";
    // Input is always /dev/null; both outputs are the log when it may be written, otherwise
    // /dev/null too.
    const std::string output = c.written ? log.string() : "/dev/null";
    EXPECT_EQ(ReadFile(folder_ / "streams.txt"), "/dev/null\n" + output + "\n" + output + "\n");
    if (c.written) {
        // The program ends at once, so the starter's note of its end follows its output.
        const std::string ended = "[the program plugins/VantorQuillet/Quillet.exe ended ";
        ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(ended) != std::string::npos; })) << ReadFile(log);
        const std::string text = ReadFile(log);
        // What precedes the note: an earlier run's text kept, then the script's two lines, so the
        // file is appended to.
        EXPECT_EQ(text.substr(0, text.find(ended)), std::string(c.before) + "out\nerr\n");
        // A log the start creates gets 0600; one already there keeps the 0644 WriteFile gave it.
        EXPECT_EQ(fs::status(log).permissions(), *c.before ? fs::perms(0644) : fs::perms(0600));
    }
    // No link case wrote through to another file or created a new one.
    EXPECT_EQ(ReadFile(folder_ / "elsewhere.txt"), "not for the companion\n");
    EXPECT_FALSE(fs::exists(folder_ / "made-by-link.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "logs-elsewhere" / "companion.log"));
}

// Output reaches the log only as a regular file, new or already there, at a plain path below logs;
// no output file, a missing folder, a symbolic or hard link at the name, a FIFO, a path with ..
// and a linked folder all send it to /dev/null, and the program starts in every case.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ProgramStreamsTest,
    ::testing::Values(
        OutputCase{"MadeOwnerOnly", "logs\\companion.log", [](const fs::path&) {}, true, ""},
        OutputCase{"AppendedToWhatIsThere", "logs\\companion.log",
                   [](const fs::path& f) { WriteFile(f / "logs" / "companion.log", "an earlier run\n"); }, true,
                   "an earlier run\n"},
        OutputCase{"NoneGiven", nullptr, [](const fs::path&) {}, false, ""},
        OutputCase{"NoFolder", "logs\\companion.log", [](const fs::path& f) { fs::remove(f / "logs"); }, false, ""},
        OutputCase{"ALinkAtTheName", "logs\\companion.log",
                   [](const fs::path& f) { fs::create_symlink("../elsewhere.txt", f / "logs" / "companion.log"); },
                   false, ""},
        OutputCase{"ALinkToWhereNothingIs", "logs\\companion.log",
                   [](const fs::path& f) { fs::create_symlink("../made-by-link.txt", f / "logs" / "companion.log"); },
                   false, ""},
        OutputCase{"AHardLinkAtTheName", "logs\\companion.log",
                   [](const fs::path& f) { fs::create_hard_link(f / "elsewhere.txt", f / "logs" / "companion.log"); },
                   false, ""},
        OutputCase{"AFifoAtTheName", "logs\\companion.log",
                   [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "logs" / "companion.log").c_str(), 0600), 0); },
                   false, ""},
        OutputCase{"APathThatGoesUp", "logs\\..\\elsewhere.txt", [](const fs::path&) {}, false, ""},
        OutputCase{"TheFolderALink", "logs\\companion.log",
                   [](const fs::path& f) {
                       // logs becomes a link to a real folder, where nothing may be written.
                       fs::remove(f / "logs");
                       fs::create_directory(f / "logs-elsewhere");
                       fs::create_directory_symlink("logs-elsewhere", f / "logs");
                   },
                   false, ""}),
    testing_support::CaseLabel());

// ---- A program that ends within its first seconds leaves a note after its own output.

struct EarlyEndCase : testing_support::LabelledCase {
    const char* script;  // after a first line of output
    const char* note;    // how the note ends; null when no note is due
};

class EarlyEndTest : public ProgramStartTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, IsNotedInTheProgramsOutput) {
    // The script's first line of output, then the case's line, then a mark that it reached its
    // end.
    WriteFile(Companion(), std::string("#!/bin/sh\necho started\n") + GetParam().script + "\ntouch done\n",
              fs::perms(0755));
    fs::create_directories(folder_ / "logs");
    const fs::path log = folder_ / "logs" / "companion.log";
    // An output file is given, since the note is written there.
    ASSERT_GT(platform::SystemStartProgram(kCompanion, "4 1 x", "logs\\companion.log").result, 32u);
    if (!GetParam().note) {
        // The watch was over before the program ended: no note can come.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / "done"); }));
        // Only the program's own line, with no note.
        EXPECT_EQ(ReadFile(log), "started\n");
        return;
    }
    // Waits for how the note ends, as "with exit status 3]\n".
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(GetParam().note) != std::string::npos; })) << ReadFile(log);
    const std::string text = ReadFile(log);
    // The whole log: the script's line, then one note whose time has one decimal, as "[the program
    // plugins/…/Quillet.exe ended 0.0 s after it started, with exit status 3]\n".
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(started\n\[the program plugins/VantorQuillet/Quillet\.exe ended )"
                                                  R"([0-9]+\.[0-9] s after it started, .*\]\n)")))
        << text;
    // The note ends with the case's text exactly.
    EXPECT_EQ(text.substr(text.size() - std::string(GetParam().note).size()), GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"WithAnExitStatus", "exit 3", "with exit status 3]\n"},
                      EarlyEndCase{"ByASignal", "kill -KILL $$", "by signal 9]\n"},
                      EarlyEndCase{"AfterTheWatch", "sleep 5.2", nullptr}),
    testing_support::CaseLabel());


// ---- The program gets its standard streams and nothing else of this process.

TEST_F(ProgramStartTest, TheProgramIsGivenOnlyItsStandardStreams) {
    // Descriptors of this process that stay open across exec unless the start closes them.
    const int file = ::open("/dev/null", O_RDONLY);
    // Neither this pipe nor the file above is opened with close-on-exec, so only the start itself
    // can keep them from the program.
    int pipe_ends[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pipe(pipe_ends), 0);
    fs::create_directories(folder_ / "logs");
    // Given this variable, the recorder lists /proc/self/fd before writing its arguments, leaving
    // out its own listing descriptor.
    const fs::path listed = folder_ / "descriptors.txt";
    ::setenv("QUILLET_DESCRIPTOR_FILE", listed.c_str(), 1);
    // Started directly, and through the watch that notes an early end in the output file.
    for (const char* output : {static_cast<const char*>(nullptr), "logs\\companion.log"}) {
        // Labels failures with the output file the start was given.
        SCOPED_TRACE(output ? output : "no output file");
        ASSERT_GT(platform::SystemStartProgram(kCompanion, "4 1 x", output).result, 32u);
        // The recorder writes the descriptor list before the arguments, so once the arguments are
        // read the list is complete.
        EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "1", "x"}));
        // Just standard input, output and error, in both ways of starting.
        EXPECT_EQ(ReadFile(listed), "0\n1\n2\n");
        // Removed so the second start's list is not mistaken for the first's.
        fs::remove(listed);
    }
    ::close(file);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// ---- What the program loads or is run by passes the same rule as the program.

constexpr const char* kLibrary = "libquillet-test-recorder.so";
// What that library needs in turn, found through its own $ORIGIN/deps.
constexpr const char* kBaseLibrary = "deps/libquillet-test-recorder-base.so";

// Marks in a case's reason: {uid} and {gid} of this process, {other} the other user's uid, {full}
// the path from the root of the level the case changed, {folder} the host's folder.
std::string Filled(const std::string& reason, const fs::path& changed, uid_t other) {
    // Each mark is replaced with its value; {full} and {folder} use the working folder, which is
    // the host's folder during the test.
    return testing_support::FillMarks(reason, {{"{uid}", std::to_string(::geteuid())},
                                               {"{gid}", std::to_string(::getegid())},
                                               {"{other}", std::to_string(other)},
                                               {"{full}", (fs::current_path() / changed).string()},
                                               {"{folder}", fs::current_path().string()}});
}

// A library case: one change to the libraries beside the host, judged through the program that
// loads them.
struct LibraryCase : testing_support::LabelledCase {
    // Changes the library laid beside the host (as the writer library lies there) with the other
    // user's uid, or -1 when there is none; returns the path of what it changed, from the host's
    // folder.
    std::function<fs::path(uid_t other)> change;
    bool needs_other_user;
    std::vector<std::string> members;  // of the group of alice, this process's user
    std::string reason;  // after "it loads the library libquillet-test-recorder.so, and "; empty: it starts
};

class LoadedLibraryTest : public ProgramStartTest, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LoadedLibraryTest, IsJudgedAsTheProgramIs) {
    const LibraryCase& c = GetParam();
    // Kept for the whole test, with the case's members listed in the user's group.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob(c.members);
    // A program that finds its library two folders up, through $ORIGIN/../.., in the host's folder.
    fs::remove(Companion());
    // This recorder takes RecordedArgumentCount from the library, so it runs only once the loader
    // finds that library.
    fs::copy_file(RECORDER_WITH_LIBRARY, Companion());
    fs::permissions(Companion(), fs::perms(0755));
    // The library, and in deps the library it needs, both beside the host.
    fs::copy_file(RECORDER_LIBRARY_FILE, folder_ / kLibrary);
    fs::create_directory(folder_ / "deps");
    fs::copy_file(RECORDER_LIBRARY_BASE_FILE, folder_ / kBaseLibrary);
    for (const fs::path& level : {folder_ / kLibrary, folder_ / "deps", folder_ / kBaseLibrary}) {
        fs::permissions(level, fs::perms(0755));
        // Each gets mode 0755 and the process's group, the group the fake accounts describe.
        ASSERT_EQ(::chown(level.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    }
    uid_t other = static_cast<uid_t>(-1);
    if (c.needs_other_user) {
        std::string why;
        const auto found = testing_support::FindOtherUser(why);
        if (!found) GTEST_SKIP() << why;
        // Passed to the case's change and to the marks; -1 when the case needs no other user.
        other = found->uid;
    }
    // Run in the host's folder, so the relative paths the cases use name files there.
    const fs::path changed = c.change(other);

    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    if (c.reason.empty()) {
        EXPECT_GT(start.result, 32u) << start.reason;
        EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "1", "x"}));
        return;
    }
    EXPECT_EQ(start.result, 5u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    // The reason opens with the library the program loads, then the case's reason with its marks
    // filled.
    EXPECT_EQ(start.reason, std::string("it loads the library ") + kLibrary + ", and " + Filled(c.reason, changed, other));
    EXPECT_FALSE(fs::exists(record_)) << "the program ran";
}

// Edits what the program (or library) at `path` says of where its libraries lie; defined with the
// reading of ELF fields below.
void SearchPathMadeOldStyle(const fs::path& path);
// Both are defined after the ELF field helpers below.
void SearchPathReplaced(const fs::path& path, const std::string& was, const std::string& now);

// Moves the library to `real` (from the host's folder) and leaves a link to it in its place.
fs::path LinkedTo(const fs::path& real) {
    // Creates the folder the real file goes into, as lib for lib/….
    if (real.has_parent_path()) fs::create_directories(real.parent_path());
    fs::rename(kLibrary, real);
    // The link's target is `real` as given, relative; it resolves beside the link, in the host's
    // folder, the same place.
    fs::create_symlink(real, kLibrary);
    return real;
}

// A link is judged both as the link and as what it leads to, and a needed library through its
// search path, with the reason nested one level per library loaded.
INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadedLibraryTest,
    ::testing::Values(
        LibraryCase{"OfThisUser", [](uid_t) { return fs::path(kLibrary); }, false, {}, ""},
        LibraryCase{"WritableByItsPrivateGroup",
                    [](uid_t) {
                        // Group write passes here, as the group lists only the test's user.
                        fs::permissions(kLibrary, fs::perms(0775));
                        return fs::path(kLibrary);
                    },
                    false, {"alice"}, ""},
        LibraryCase{"ALinkOfThisUser", [](uid_t) { return LinkedTo("libquillet-test-recorder.so.1.0"); }, false, {},
                    ""},
        LibraryCase{"OfAnotherUser",
                    [](uid_t other) {
                        // EXPECT rather than ASSERT, since ASSERT may only return from a function
                        // returning void.
                        EXPECT_EQ(::chown(kLibrary, other, static_cast<gid_t>(-1)), 0);
                        return fs::path(kLibrary);
                    },
                    true, {},
                    "the file libquillet-test-recorder.so is owned by user uid {other}, neither this user nor root "
                    "(mode 0755); fix, as root: chown alice {full}"},
        LibraryCase{"WritableByOthers",
                    [](uid_t) {
                        fs::permissions(kLibrary, fs::perms(0757));
                        return fs::path(kLibrary);
                    },
                    false, {},
                    "the file libquillet-test-recorder.so may be changed by group or others (mode 0757, owner alice "
                    "(uid {uid}), group alice (gid {gid})): everyone may write to it; fix: chmod o-w {full}"},
        LibraryCase{"WritableByAGroupWithAnotherMember",
                    [](uid_t) {
                        fs::permissions(kLibrary, fs::perms(0775));
                        return fs::path(kLibrary);
                    },
                    false, {"bob"},
                    "the file libquillet-test-recorder.so may be changed by group or others (mode 0775, owner alice "
                    "(uid {uid}), group alice (gid {gid})): its group may write to it and the group alice has other "
                    "members: bob; fix: chmod g-w {full}"},
        LibraryCase{"ALinkOfAnotherUser",
                    [](uid_t other) {
                        LinkedTo("libquillet-test-recorder.so.1.0");
                        // lchown changes the link itself, which the reason names as a symbolic
                        // link with the fix chown -h.
                        EXPECT_EQ(::lchown(kLibrary, other, static_cast<gid_t>(-1)), 0);
                        return fs::path(kLibrary);
                    },
                    true, {},
                    "the symbolic link libquillet-test-recorder.so is owned by user uid {other}, neither this user "
                    "nor root; fix, as root: chown -h alice {full}"},
        LibraryCase{"ALinkToAFileOthersMayWrite",
                    [](uid_t) {
                        const fs::path real = LinkedTo("lib/libquillet-test-recorder.so.1.0");
                        // The folder is set 0755 so only the file's mode is at fault; the reason
                        // names the file the link leads to.
                        fs::permissions("lib", fs::perms(0755));
                        fs::permissions(real, fs::perms(0757));
                        return real;
                    },
                    false, {},
                    "the file lib/libquillet-test-recorder.so.1.0 may be changed by group or others (mode 0757, "
                    "owner alice (uid {uid}), group alice (gid {gid})): everyone may write to it; fix: chmod o-w "
                    "{full}"},
        LibraryCase{"ALinkThroughAFolderOthersMayWrite",
                    [](uid_t) {
                        LinkedTo("lib/libquillet-test-recorder.so.1.0");
                        fs::permissions("lib", fs::perms(0777));
                        // The folder is returned, so {full} names it.
                        return fs::path("lib");
                    },
                    false, {},
                    "the folder lib may be changed by group or others (mode 0777, owner alice (uid {uid}), group "
                    "alice (gid {gid})): everyone may write to it; fix: chmod o-w {full}"},
        LibraryCase{"NeedingALibraryOfAnotherUser",
                    [](uid_t other) {
                        EXPECT_EQ(::chown(kBaseLibrary, other, static_cast<gid_t>(-1)), 0);
                        // The base library is reached through $ORIGIN/deps from the library, and
                        // the reason names it after the library that needs it.
                        return fs::path(kBaseLibrary);
                    },
                    true, {},
                    "it loads the library libquillet-test-recorder-base.so, and the file "
                    "deps/libquillet-test-recorder-base.so is owned by user uid {other}, neither this user nor "
                    "root (mode 0755); fix, as root: chown alice {full}"},
        LibraryCase{"NeedingALibraryInAFolderOthersMayWrite",
                    [](uid_t) {
                        fs::permissions("deps", fs::perms(0777));
                        return fs::path("deps");
                    },
                    false, {},
                    "it loads the library libquillet-test-recorder-base.so, and the folder deps may be changed by "
                    "group or others (mode 0777, owner alice (uid {uid}), group alice (gid {gid})): everyone may "
                    "write to it; fix: chmod o-w {full}"},
        // DT_RPATH in place of DT_RUNPATH: the loader searches it alike, and so must the check.
        LibraryCase{"FoundThroughAnOldStyleSearchPath",
                    [](uid_t) {
                        // The program's search path tag becomes DT_RPATH before the library is
                        // opened to all.
                        SearchPathMadeOldStyle("plugins/VantorQuillet/Quillet.exe");
                        fs::permissions(kLibrary, fs::perms(0757));
                        return fs::path(kLibrary);
                    },
                    false, {},
                    "the file libquillet-test-recorder.so may be changed by group or others (mode 0757, owner alice "
                    "(uid {uid}), group alice (gid {gid})): everyone may write to it; fix: chmod o-w {full}"},
        // $LIB is filled in by the loader, per system, with a folder the check would have to guess.
        LibraryCase{"NeedingALibraryOnASearchPathWithAnotherToken",
                    [](uid_t) {
                        // The library's search path for its base now starts with $LIB.
                        SearchPathReplaced(kLibrary, "$ORIGIN/deps", "$LIB/deps");
                        return fs::path(kLibrary);
                    },
                    false, {},
                    "its library search path $LIB/deps names a folder this check cannot fill in; fix: link it with "
                    "a search path that uses only $ORIGIN"}),
    testing_support::CaseLabel());

// A case for a script's first line: what it names, what the case changes under tools, and the
// refusal expected.
struct InterpreterCase : testing_support::LabelledCase {
    const char* first_line;  // {folder} for the host's folder
    // Changes what the folder "tools" (0755, found first on PATH) holds: "sh" and
    // "quillet-test-sh", copies of the system's shell; returns the path of what it changed.
    std::function<fs::path(uid_t other)> change;
    bool needs_other_user;
    std::string reason;  // empty: the script runs
};

class ScriptInterpreterTest : public ProgramStartTest, public ::testing::WithParamInterface<InterpreterCase> {
protected:
    // tools comes first on PATH, so env looks for quillet-test-sh there before the system folders.
    void SetUp() override {
        ProgramStartTest::SetUp();
        const char* path = std::getenv("PATH");
        // Keeps an unset PATH apart from an empty one, so TearDown can restore either.
        previous_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        ::setenv("PATH", ((folder_ / "tools").string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        // Restores PATH before the base removes the folder it named.
        if (previous_path_) {
            ::setenv("PATH", previous_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        ProgramStartTest::TearDown();
    }

    std::optional<std::string> previous_path_;
};

TEST_P(ScriptInterpreterTest, IsJudgedAsTheProgramIs) {
    const InterpreterCase& c = GetParam();
    // Built with no extra members in the user's group.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob({});
    fs::create_directories(folder_ / "tools");
    fs::permissions(folder_ / "tools", fs::perms(0755));
    // Two copies of the system's shell, both 0755 in the 0755 tools folder.
    for (const char* name : {"sh", "quillet-test-sh"}) {
        fs::copy_file("/bin/sh", folder_ / "tools" / name);
        fs::permissions(folder_ / "tools" / name, fs::perms(0755));
    }
    WriteFile(Companion(),
              testing_support::FillMarks(c.first_line, {{"{folder}", folder_.string()}}) + "\ntouch script-ran\n",
              fs::perms(0755));
    uid_t other = static_cast<uid_t>(-1);
    if (c.needs_other_user) {
        std::string why;
        const auto found = testing_support::FindOtherUser(why);
        if (!found) GTEST_SKIP() << why;
        other = found->uid;
    }
    const fs::path changed = c.change(other);

    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    if (c.reason.empty()) {
        EXPECT_GT(start.result, 32u) << start.reason;
        // The script ran when its mark appears.
        EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_ / "script-ran"); }));
        return;
    }
    EXPECT_EQ(start.result, 5u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    EXPECT_EQ(start.reason, Filled(c.reason, changed, other));
    // Gives a script that was started all the same time to leave its mark before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder_ / "script-ran")) << "the script ran";
}

fs::path ToolsWritableByAll(uid_t) {
    // Opens tools to all; returns it so {full} names the folder.
    fs::permissions("tools", fs::perms(0777));
    return "tools";
}
fs::path OwnedByTheOtherUser(const char* path, uid_t other) {
    // EXPECT rather than ASSERT, since the function returns a path.
    EXPECT_EQ(::chown(path, other, static_cast<gid_t>(-1)), 0);
    return path;
}
// A copy of the system's shell as spare/quillet-test-sh, in a folder everyone may write to.
fs::path SpareShellWritableByAll(uid_t) {
    fs::create_directory("spare");
    fs::copy_file("/bin/sh", "spare/quillet-test-sh");
    fs::permissions("spare/quillet-test-sh", fs::perms(0755));
    // The folder is opened to all only after the shell is in it.
    fs::permissions("spare", fs::perms(0777));
    return "spare";
}
constexpr const char* kToolsWritableByAll =
    "the folder tools may be changed by group or others (mode 0777, owner alice (uid {uid}), group alice (gid "
    "{gid})): everyone may write to it; fix: chmod o-w {full}";

// #!/bin/sh passes with tools opened to all, since that shell is not found there; a full path, a
// space after #! with an argument, and env finding a shell on PATH or on its own PATH= are judged
// at the shell found, and env -P is refused outright.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptInterpreterTest,
    ::testing::Values(
        InterpreterCase{"TheSystemsShell", "#!/bin/sh", ToolsWritableByAll, false, ""},
        InterpreterCase{"AShellOfThisUser", "#!{folder}/tools/sh", [](uid_t) { return fs::path("tools"); }, false,
                        ""},
        InterpreterCase{"AShellInAFolderOthersMayWrite", "#!{folder}/tools/sh", ToolsWritableByAll, false,
                        std::string("its interpreter is {folder}/tools/sh, and ") + kToolsWritableByAll},
        InterpreterCase{"AShellOfAnotherUser", "#! {folder}/tools/sh -e",
                        [](uid_t other) { return OwnedByTheOtherUser("tools/sh", other); }, true,
                        "its interpreter is {folder}/tools/sh, and the file tools/sh is owned by user uid {other}, "
                        "neither this user nor root (mode 0755); fix, as root: chown alice {full}"},
        InterpreterCase{"EnvFindingAShellOfThisUser", "#!/usr/bin/env quillet-test-sh",
                        [](uid_t) { return fs::path("tools"); }, false, ""},
        InterpreterCase{"EnvFindingAShellInAFolderOthersMayWrite", "#!/usr/bin/env quillet-test-sh",
                        ToolsWritableByAll, false,
                        std::string("its interpreter /usr/bin/env runs quillet-test-sh, looked for in "
                                    "{folder}/tools, and ") +
                            kToolsWritableByAll},
        InterpreterCase{"EnvSplittingTheLineFindingAShellOfAnotherUser", "#!/usr/bin/env -S quillet-test-sh -e",
                        [](uid_t other) { return OwnedByTheOtherUser("tools/quillet-test-sh", other); }, true,
                        "its interpreter /usr/bin/env runs quillet-test-sh, looked for in {folder}/tools, and the "
                        "file tools/quillet-test-sh is owned by user uid {other}, neither this user nor root (mode "
                        "0755); fix, as root: chown alice {full}"},
        // The search env is given, not the starter's own PATH, which finds a trusted shell first.
        InterpreterCase{"EnvGivenAPathToAShellInAFolderOthersMayWrite",
                        "#!/usr/bin/env -S PATH={folder}/spare quillet-test-sh", SpareShellWritableByAll, false,
                        "its interpreter /usr/bin/env runs quillet-test-sh, looked for in {folder}/spare, and the "
                        "folder spare may be changed by group or others (mode 0777, owner alice (uid {uid}), group "
                        "alice (gid {gid})): everyone may write to it; fix: chmod o-w {full}"},
        // -P or -C would have env run what this check never looked at.
        InterpreterCase{"EnvGivenAnOptionThatChangesWhatItRuns", "#!/usr/bin/env -S -P {folder}/spare quillet-test-sh",
                        SpareShellWritableByAll, false,
                        "its interpreter /usr/bin/env is given the option -P, with which this check cannot tell what "
                        "it runs; fix: name the interpreter by its full path on the script's first line"}),
    testing_support::CaseLabel());

// ---- A program file that is not a well-formed ELF file is refused with the reason, not read past.

// The field of type T at `offset` of the file's bytes, read or written.
template <typename T>
T Field(const std::string& bytes, std::size_t offset) {
    // memcpy reads the field whatever the alignment of `offset` in the buffer.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
template <typename T>
void SetField(std::string& bytes, std::size_t offset, T value) {
    // Writes the value's bytes in place; the buffer keeps its size.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Where the first program header of `type` lies in the file.
std::size_t ProgramHeader(const std::string& elf, std::uint32_t type) {
    // The ELF header at offset 0 gives where the program headers start, their count and the size
    // of each; header i lies at e_phoff + i * e_phentsize.
    const auto header = Field<Elf64_Ehdr>(elf, 0);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t at = header.e_phoff + i * header.e_phentsize;
        if (Field<Elf64_Phdr>(elf, at).p_type == type) return at;
    }
    // ADD_FAILURE, since this returns a value; the 0 returned is the ELF header's own offset.
    ADD_FAILURE() << "no program header of type " << type;
    return 0;
}

// Where the first dynamic entry with `tag` lies in the file.
std::size_t DynamicEntry(const std::string& elf, std::int64_t tag) {
    // The PT_DYNAMIC header gives the dynamic section's file offset and size; entries are stepped
    // through by file offset, each whole one within p_filesz.
    const auto dynamic = Field<Elf64_Phdr>(elf, ProgramHeader(elf, PT_DYNAMIC));
    for (std::size_t at = dynamic.p_offset; at + sizeof(Elf64_Dyn) <= dynamic.p_offset + dynamic.p_filesz;
         at += sizeof(Elf64_Dyn)) {
        if (Field<Elf64_Dyn>(elf, at).d_tag == tag) return at;
    }
    ADD_FAILURE() << "no dynamic entry with tag " << tag;
    return 0;
}

void SearchPathMadeOldStyle(const fs::path& path) {
    std::string elf = ReadFile(path);
    // Only the tag changes: the entry keeps its string, now as an old-style DT_RPATH.
    SetField<Elf64_Sxword>(elf, DynamicEntry(elf, DT_RUNPATH) + offsetof(Elf64_Dyn, d_tag), DT_RPATH);
    // Written back with the mode the file had.
    WriteFile(path, elf, fs::status(path).permissions());
}

void SearchPathReplaced(const fs::path& path, const std::string& was, const std::string& now) {
    // The new path must fit where the old one was.
    ASSERT_LE(now.size(), was.size());
    std::string elf = ReadFile(path);
    // Looks for the old path followed by its terminating NUL, so a string that only begins with it
    // is not matched.
    const std::size_t at = elf.find(was + '\0');
    ASSERT_NE(at, std::string::npos) << path << " has no search path " << was;
    // Replaced in place and padded with NULs, so no offset in the file moves: "$ORIGIN/deps" (12)
    // becomes "$LIB/deps" (9) and three NULs.
    elf.replace(at, was.size(), now + std::string(was.size() - now.size(), '\0'));
    WriteFile(path, elf, fs::status(path).permissions());
}

// Writes the value as 2 or 8 bytes; any other width writes nothing.
void SetHeader(std::string& elf, std::size_t field, std::uint64_t value, std::size_t width) {
    if (width == 2) SetField(elf, field, static_cast<std::uint16_t>(value));
    if (width == 8) SetField(elf, field, value);
}

struct MalformedCase : testing_support::LabelledCase {
    std::function<void(std::string& elf)> damage;  // done to a copy of a working 64-bit program
    const char* why;                               // after "is not a well-formed ELF file: "
};

class MalformedProgramTest : public ProgramStartTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedProgramTest, IsRefusedWithTheReason) {
    std::string elf = ReadFile(ARGUMENT_RECORDER);
    // The Elf64 layouts the cases use hold only for a 64-bit file.
    ASSERT_EQ(elf[EI_CLASS], ELFCLASS64) << "the cases are written for a 64-bit program";
    // The case's damage to the recorder's bytes, which are then installed as the companion.
    GetParam().damage(elf);
    WriteFile(Companion(), elf, fs::perms(0755));
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    EXPECT_EQ(start.result, 5u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    EXPECT_EQ(start.reason, std::string("the file plugins/VantorQuillet/Quillet.exe is not a well-formed ELF file: ") +
                                GetParam().why);
    EXPECT_FALSE(fs::exists(record_)) << "the program ran";
}

// Cuts inside the 16-byte identification and the 64-byte header, program headers cut, moved past
// the end or to an offset that wraps, a count or entry size out of range, and the interpreter,
// dynamic section, string table and a needed name pointed outside what holds them.
INSTANTIATE_TEST_SUITE_P(
    Damages, MalformedProgramTest,
    ::testing::Values(
        MalformedCase{"CutInTheIdentification", [](std::string& e) { e.resize(10); }, "the header is cut short"},
        MalformedCase{"CutInTheHeader", [](std::string& e) { e.resize(40); }, "the header is cut short"},
        MalformedCase{"CutInTheProgramHeaders",
                      [](std::string& e) { e.resize(Field<Elf64_Ehdr>(e, 0).e_phoff + 20); },
                      "the program headers lie past the end of the file"},
        MalformedCase{"ProgramHeadersPastTheEnd",
                      [](std::string& e) { SetHeader(e, offsetof(Elf64_Ehdr, e_phoff), e.size() - 8, 8); },
                      "the program headers lie past the end of the file"},
        MalformedCase{"ProgramHeadersAtAnOffsetThatWrapsAround",
                      [](std::string& e) { SetHeader(e, offsetof(Elf64_Ehdr, e_phoff), ~0ull - 16, 8); },
                      "the program headers lie past the end of the file"},
        MalformedCase{"TooManyProgramHeaders",
                      [](std::string& e) { SetHeader(e, offsetof(Elf64_Ehdr, e_phnum), 0xffff, 2); },
                      "too many program headers"},
        MalformedCase{"ProgramHeadersSmallerThanTheirFields",
                      [](std::string& e) { SetHeader(e, offsetof(Elf64_Ehdr, e_phentsize), 16, 2); },
                      "program headers smaller than their fields"},
        MalformedCase{"InterpreterNamePastTheEnd",
                      [](std::string& e) {
                          // The interpreter's name now starts two bytes before the end, so its
                          // length reaches past it.
                          SetField<Elf64_Off>(e, ProgramHeader(e, PT_INTERP) + offsetof(Elf64_Phdr, p_offset),
                                              e.size() - 2);
                      },
                      "the interpreter's name lies outside the file"},
        MalformedCase{"DynamicSectionPastTheEnd",
                      [](std::string& e) {
                          // The dynamic section now starts four bytes before the end, short of one
                          // 16-byte entry.
                          SetField<Elf64_Off>(e, ProgramHeader(e, PT_DYNAMIC) + offsetof(Elf64_Phdr, p_offset),
                                              e.size() - 4);
                      },
                      "the dynamic section lies past the end of the file"},
        MalformedCase{"StringTableOutsideEveryLoadedSegment",
                      [](std::string& e) {
                          // DT_STRTAB holds an address, not an offset; one the case names outside
                          // every loaded segment maps to no place in the file.
                          SetField<Elf64_Addr>(e, DynamicEntry(e, DT_STRTAB) + offsetof(Elf64_Dyn, d_un),
                                               0x7fff00000000ull);
                      },
                      "the string table lies outside the file"},
        MalformedCase{"StringTableTooLarge",
                      [](std::string& e) {
                          // A size of 1 << 40 bytes.
                          SetField<Elf64_Xword>(e, DynamicEntry(e, DT_STRSZ) + offsetof(Elf64_Dyn, d_un), 1ull << 40);
                      },
                      "the string table is too large"},
        MalformedCase{"NeededNamePastTheStringTable",
                      [](std::string& e) {
                          const auto size = Field<Elf64_Dyn>(e, DynamicEntry(e, DT_STRSZ)).d_un.d_val;
                          // The needed name's offset is set five bytes past the string table's
                          // end.
                          SetField<Elf64_Xword>(e, DynamicEntry(e, DT_NEEDED) + offsetof(Elf64_Dyn, d_un), size + 5);
                      },
                      "a name lies outside the string table"}),
    testing_support::CaseLabel());

// ---- The loader a program names is run before it, and so is judged as the program is.

TEST_F(ProgramStartTest, ALoaderInAFolderOthersMayWriteIsRefused) {
    // Built with no extra members in the user's group, as the refusal names the owner and group.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob({});
    std::string elf = ReadFile(ARGUMENT_RECORDER);
    const auto interpreter = Field<Elf64_Phdr>(elf, ProgramHeader(elf, PT_INTERP));
    // The name up to its first NUL, since p_filesz counts the terminator.
    const std::string loader = elf.substr(interpreter.p_offset, interpreter.p_filesz).c_str();
    // The system's loader, copied into a folder everyone may write to and named from the host's.
    const std::string copy = "loader/ld.so";
    // The new name and at least one NUL must fit where the old name was, so no offset moves.
    ASSERT_LT(copy.size(), interpreter.p_filesz);
    fs::create_directory("loader");
    // A copy of the system's loader, so only where it lies is at fault.
    fs::copy_file(loader, copy);
    fs::permissions(copy, fs::perms(0755));
    fs::permissions("loader", fs::perms(0777));
    // The interpreter field now names the copy, padded with NULs so the header's size stays.
    elf.replace(interpreter.p_offset, interpreter.p_filesz,
                copy + std::string(interpreter.p_filesz - copy.size(), '\0'));
    WriteFile(Companion(), elf, fs::perms(0755));

    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    EXPECT_EQ(start.result, 5u);
    // Refused for the folder the loader lies in, the level the case opened to all.
    EXPECT_EQ(start.reason, Filled("its loader is loader/ld.so, and the folder loader may be changed by group or "
                                   "others (mode 0777, owner alice (uid {uid}), group alice (gid {gid})): everyone "
                                   "may write to it; fix: chmod o-w {full}",
                                   "loader", static_cast<uid_t>(-1)));
    // Gives a program started all the same time to write its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(record_)) << "the program ran";
}

}  // namespace
