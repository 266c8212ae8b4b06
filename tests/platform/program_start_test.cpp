#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr const char* kCompanion = "plugins\\VantorQuillet\\Quillet.exe";

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Polls up to ten seconds for `condition`; its last value.
bool WaitFor(const std::function<bool()>& condition) {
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
        previous_folder_ = fs::current_path();
        // A folder of its own: a program a test started may still be writing when the next begins.
        static int tests_so_far = 0;
        folder_ = fs::temp_directory_path() /
                  ("quillet-start-" + std::to_string(::getpid()) + "-" + std::to_string(++tests_so_far));
        fs::remove_all(folder_);
        fs::create_directories(Companion().parent_path());
        fs::copy_file(ARGUMENT_RECORDER, Companion());
        for (const fs::path& level : {folder_, folder_ / "plugins", Companion().parent_path(), Companion()}) {
            fs::permissions(level, fs::perms(0755));
        }
        fs::current_path(folder_);
        record_ = folder_ / "arguments.txt";
        ::setenv("QUILLET_ARGUMENT_FILE", record_.c_str(), 1);
    }
    void TearDown() override {
        platform::SetTrustCheckedHook({});
        fs::current_path(previous_folder_);
        fs::remove_all(folder_);
        ::unsetenv("QUILLET_ARGUMENT_FILE");
    }

    fs::path Companion() const { return folder_ / "plugins" / "VantorQuillet" / "Quillet.exe"; }

    // The arguments the started program wrote down, waiting up to ten seconds for them.
    std::vector<std::string> RecordedArguments() {
        WaitFor([&] { return fs::exists(record_); });
        std::ifstream file(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        fs::remove(record_);
        return lines;
    }

    fs::path previous_folder_;
    fs::path folder_;
    fs::path record_;
};

TEST_F(ProgramStartTest, PassesAGuidKeyAsThreeArguments) {
    const std::string key = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    const platform::ProgramStart start =
        platform::SystemStartProgram(kCompanion, ("4 777 " + key).c_str(), nullptr);
    EXPECT_GT(start.result, 32u);
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "777", key}));
}

TEST_F(ProgramStartTest, SplitsAtSpacesAndInterpretsNothing) {
    const platform::ProgramStart start = platform::SystemStartProgram(
        kCompanion, "4 1 my scene \"quoted\" $(touch\tpwned) `touch pwned2`;echo", nullptr);
    EXPECT_GT(start.result, 32u);
    EXPECT_EQ(RecordedArguments(),
              (std::vector<std::string>{"8", "4", "1", "my", "scene", "\"quoted\"", "$(touch\tpwned)",
                                        "`touch", "pwned2`;echo"}));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(ProgramStartTest, MissingProgramFailsWithTheSystemError) {
    fs::remove(Companion());
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    EXPECT_EQ(start.result, 2u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(ENOENT));
}

TEST_F(ProgramStartTest, ProgramThatIsNotExecutableFails) {
    fs::permissions(Companion(), fs::perms::owner_read);
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    EXPECT_EQ(start.result, 5u);  // root too needs an execute bit
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    EXPECT_NE(start.reason.find("the file plugins/VantorQuillet/Quillet.exe is not executable (mode 0400)"),
              std::string::npos)
        << start.reason;
}

TEST_F(ProgramStartTest, LeavesNoChildBehind) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_GT(platform::SystemStartProgram(kCompanion, "4 1 x", nullptr).result, 32u);
        RecordedArguments();
    }
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a started program is still our child";
    EXPECT_EQ(errno, ECHILD);
}

// ---- What another user could have changed is not started; what only its owner can change is.

// The levels from the host's folder (the working folder) down to the program.
enum class Level { kHostFolder, kPlugins, kCompanionFolder, kFile };
enum class Fault { kMode, kLink, kOtherOwner };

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
        const fs::path below = fs::relative(LevelPath(level), folder_);
        return (below == "." ? fs::current_path() : fs::current_path() / below).string();
    }
};

TEST_P(UntrustedProgramTest, StartsOnlyWhenNoOtherUserMayChangeItAndARefusalSaysHowToFixIt) {
    const UntrustedCase& c = GetParam();
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob(c.members);
    const fs::path target = LevelPath(c.level);
    std::string reason = c.reason;
    switch (c.fault) {
        case Fault::kMode:
            // The group the accounts describe, whatever group the temporary folder hands down.
            ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            break;
        case Fault::kLink: {
            // A trusted copy, reached through a link where the level was.
            const fs::path real = target.string() + ".real";
            fs::rename(target, real);
            fs::create_symlink(real.filename(), target);
            break;
        }
        case Fault::kOtherOwner: {
            std::string why;
            const auto other = testing_support::FindOtherUser(why);
            if (!other) GTEST_SKIP() << why;
            ASSERT_EQ(::chown(target.c_str(), other->uid, static_cast<gid_t>(-1)), 0);
            reason = "is owned by user uid " + std::to_string(other->uid) +
                     ", neither this user nor root (mode 0755); fix, as root: chown alice {full}";
            break;
        }
    }
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    ::chmod(target.c_str(), 0755);  // so that the folder can be removed
    if (reason.empty()) {
        EXPECT_GT(start.result, 32u) << start.reason;
        EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "1", "x"}));
        return;
    }
    EXPECT_EQ(start.result, 5u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    const std::string expected = Shown(c.level) + " " +
                                 testing_support::FillMarks(reason, {{"{uid}", std::to_string(::geteuid())},
                                                                     {"{gid}", std::to_string(::getegid())},
                                                                     {"{full}", Full(c.level)}});
    EXPECT_EQ(start.reason, expected);
    EXPECT_EQ(start.shown_path, "plugins/VantorQuillet/Quillet.exe");
    EXPECT_FALSE(fs::exists(record_)) << "the program ran";
}

// What a refusal says of a level of mode `mode` that alice owns with her group.
std::string Refusal(const char* mode, const char* why) {
    return std::string("may be changed by group or others (mode ") + mode +
           ", owner alice (uid {uid}), group alice (gid {gid})): " + why;
}
constexpr const char* kEveryoneWrites = "everyone may write to it; fix: chmod o-w {full}";
constexpr const char* kBobInTheGroup =
    "its group may write to it and the group alice has other members: bob; fix: chmod g-w {full}";
constexpr const char* kSharedByAll =
    "everyone may add files to it; fix: start from a folder of your own below it and give the path from there "
    "(a path is checked from the folder it is started in)";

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

TEST_P(SwappedProgramTest, TheCheckedProgramRunsNotTheOneSwappedIn) {
    // The planted program: a script that leaves a mark. Laid out beside the real one, then moved
    // into the place of `swapped` the moment the check is done.
    const fs::path planted_tree = folder_ / "planted";
    fs::create_directories(planted_tree / "plugins" / "VantorQuillet");
    WriteFile(planted_tree / "plugins" / "VantorQuillet" / "Quillet.exe", "#!/bin/sh\ntouch planted-ran\n",
              fs::perms(0755));
    const std::string swapped = GetParam().swapped;
    int swaps = 0;
    platform::SetTrustCheckedHook([&](const char*) {
        ++swaps;
        fs::rename(folder_ / swapped, folder_ / (swapped + ".checked"));
        fs::rename(planted_tree / swapped, folder_ / swapped);
    });
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", nullptr);
    platform::SetTrustCheckedHook({});
    EXPECT_EQ(swaps, 1);
    EXPECT_GT(start.result, 32u) << start.reason;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record_) || fs::exists(folder_ / "planted-ran"); }));
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "1", "x"}));
    EXPECT_FALSE(fs::exists(folder_ / "planted-ran")) << "the program swapped in after the check ran";
}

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
    fs::create_directories(folder_ / "logs");
    fs::permissions(folder_ / "logs", fs::perms(0755));
    WriteFile(folder_ / "elsewhere.txt", "not for the companion\n");
    c.plant(folder_);

    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x", c.output_path);
    ASSERT_GT(start.result, 32u) << start.reason;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / "streams.txt"); }));

    const fs::path log = folder_ / "logs" / "companion.log";
    const std::string output = c.written ? log.string() : "/dev/null";
    EXPECT_EQ(ReadFile(folder_ / "streams.txt"), "/dev/null\n" + output + "\n" + output + "\n");
    if (c.written) {
        // The program ends at once, so the starter's note of its end follows its output.
        const std::string ended = "[the program plugins/VantorQuillet/Quillet.exe ended ";
        ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(ended) != std::string::npos; })) << ReadFile(log);
        const std::string text = ReadFile(log);
        EXPECT_EQ(text.substr(0, text.find(ended)), std::string(c.before) + "out\nerr\n");
        EXPECT_EQ(fs::status(log).permissions(), *c.before ? fs::perms(0644) : fs::perms(0600));
    }
    EXPECT_EQ(ReadFile(folder_ / "elsewhere.txt"), "not for the companion\n");
    EXPECT_FALSE(fs::exists(folder_ / "made-by-link.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "logs-elsewhere" / "companion.log"));
}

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
    WriteFile(Companion(), std::string("#!/bin/sh\necho started\n") + GetParam().script + "\ntouch done\n",
              fs::perms(0755));
    fs::create_directories(folder_ / "logs");
    const fs::path log = folder_ / "logs" / "companion.log";
    ASSERT_GT(platform::SystemStartProgram(kCompanion, "4 1 x", "logs\\companion.log").result, 32u);
    if (!GetParam().note) {
        // The watch was over before the program ended: no note can come.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / "done"); }));
        EXPECT_EQ(ReadFile(log), "started\n");
        return;
    }
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(GetParam().note) != std::string::npos; })) << ReadFile(log);
    const std::string text = ReadFile(log);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(started\n\[the program plugins/VantorQuillet/Quillet\.exe ended )"
                                                  R"([0-9]+\.[0-9] s after it started, .*\]\n)")))
        << text;
    EXPECT_EQ(text.substr(text.size() - std::string(GetParam().note).size()), GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"WithAnExitStatus", "exit 3", "with exit status 3]\n"},
                      EarlyEndCase{"ByASignal", "kill -KILL $$", "by signal 9]\n"},
                      EarlyEndCase{"AfterTheWatch", "sleep 5.2", nullptr}),
    testing_support::CaseLabel());

}  // namespace
