// The demo companion on its own: one copy per channel, and gone when its host is gone.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/stamp_clock.h"
#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/small_shared_memory.h"

namespace {

namespace fs = std::filesystem;

const std::string kCompanion = std::string(QUILLET_RUN_DIR) + "/plugins/VantorQuillet/Quillet.exe";

std::string UniqueChannel(const char* what) {
    return std::string("{companion-") + what + "-" + std::to_string(::getpid()) + "}";
}

std::string ObjectName(const std::string& channel) { return contract::SystemBlockName(channel); }

// A stand-in host: a child that lives until it is ended, then stays a zombie until reaped.
class StandInHost {
public:
    StandInHost() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~StandInHost() {
        End();
        Reap();
    }
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;
    std::string Pid() const { return std::to_string(pid_); }
    void End() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    void Reap() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// A private folder made for one test, removed after it.
class TestFolder {
public:
    explicit TestFolder(mode_t mode) {
        std::string name = (fs::temp_directory_path() / "quillet-companion-test-XXXXXX").string();
        if (::mkdtemp(name.data())) path_ = name;
        ::chmod(path_.c_str(), mode);
    }
    ~TestFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    bool IsEmpty() const { return fs::is_empty(path_); }

private:
    fs::path path_;
};

// The sequence number of the frame the block at `object_name` holds; empty without a block or frame.
std::optional<std::int32_t> BlockSequence(const std::string& object_name) {
    const int fd = ::shm_open(object_name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    char header[contract::kHeaderSize];
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read) return std::nullopt;
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    if (parsed.status != contract::HeaderStatus::kComplete) return std::nullopt;
    return parsed.sequence;
}

// A writer is at work: the block's frame changes within `seconds`.
bool FramesArrive(const std::string& object_name, double seconds) {
    std::optional<std::int32_t> first;
    return testing_support::WaitFor(
        [&] {
            const auto now = BlockSequence(object_name);
            if (!first) first = now;
            return now && first && *now != *first;
        },
        seconds);
}

TEST(CompanionTest, SecondCopyForTheSameChannelStepsAside) {
    const std::string channel = UniqueChannel("single");
    const int first = testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), channel}, {});
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return testing_support::SharedMemoryExists(ObjectName(channel)); }, 10.0));
    const int second = testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), channel}, {});
    EXPECT_EQ(testing_support::WaitForExit(second, 10.0), 0) << "after waiting a moment for the channel";
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first copy keeps running";
    ::kill(first, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(first, 5.0), 0);
    EXPECT_FALSE(testing_support::SharedMemoryExists(ObjectName(channel)));
}

TEST(CompanionTest, ExitsOnceTheHostIsGoneAndTakesTheBlockNameWithIt) {
    const int host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::usleep(700000);
        ::_exit(0);
    }
    const std::string channel = UniqueChannel("orphan");
    const std::string name = ObjectName(channel);
    const int companion = testing_support::Start(kCompanion, {"4", std::to_string(host), channel}, {});
    ASSERT_TRUE(testing_support::WaitFor([&] { return testing_support::SharedMemoryExists(name); }, 10.0));
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, 0), host);  // reaped: the id no longer names a process
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
    EXPECT_FALSE(testing_support::SharedMemoryExists(name));
}

// A host whose parent has not reaped it yet is gone all the same.
TEST(CompanionTest, ExitsWithinMomentsOfItsHostsEndEvenBeforeTheHostIsReaped) {
    StandInHost host;
    const std::string channel = UniqueChannel("zombie-host");
    const int companion = testing_support::Start(kCompanion, {"4", host.Pid(), channel}, {});
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return testing_support::SharedMemoryExists(ObjectName(channel)); }, 10.0));
    host.End();
    EXPECT_EQ(testing_support::WaitForExit(companion, 3.0), 0) << "the companion outlived its host by 3 s";
    EXPECT_FALSE(testing_support::SharedMemoryExists(ObjectName(channel)));
}

TEST(CompanionTest, ChannelWithSpacesIsJoinedAgain) {
    const std::string name = ObjectName("my scene " + std::to_string(::getpid()));
    const int companion =
        testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), "my", "scene", std::to_string(::getpid())}, {});
    EXPECT_TRUE(testing_support::WaitFor([&] { return testing_support::SharedMemoryExists(name); }, 10.0)) << name;
    ::kill(companion, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
}

TEST(CompanionTest, RefusesBadArgumentsAndSchedules) {
    EXPECT_EQ(testing_support::WaitForExit(testing_support::Start(kCompanion, {"4", "12"}, {}), 5.0), 2);
    EXPECT_EQ(testing_support::WaitForExit(testing_support::Start(kCompanion, {"4", "-5", "{x}"}, {}), 5.0), 2);
    EXPECT_EQ(testing_support::WaitForExit(
                  testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), "{x}"},
                                         {{"QUILLET_COMPANION_SIZES", "4096x4096:1"}}),
                  5.0),
              2);
}

// Scene keys that read like options, as the plug-in passes them: split at spaces. "{}" stands for
// this process's id, so the channel is this test's own.
struct OptionLikeKey : testing_support::LabelledCase {
    std::vector<const char*> words;
};

class CompanionOptionLikeKeyTest : public ::testing::TestWithParam<OptionLikeKey> {};

TEST_P(CompanionOptionLikeKeyTest, IsServedAsTheChannel) {
    const std::string id = std::to_string(::getpid());
    std::vector<std::string> arguments{"4", id};
    std::string channel;
    for (std::string word : GetParam().words) {
        if (const std::size_t mark = word.find("{}"); mark != std::string::npos) word.replace(mark, 2, id);
        arguments.push_back(word);
        channel += (channel.empty() ? "" : " ") + word;
    }
    const int companion = testing_support::Start(kCompanion, arguments, {});
    EXPECT_TRUE(FramesArrive(ObjectName(channel), 10.0)) << "no frames in the block of \"" << channel << "\"";
    ::kill(companion, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
    EXPECT_FALSE(testing_support::SharedMemoryExists(ObjectName(channel)));
}

INSTANTIATE_TEST_SUITE_P(Keys, CompanionOptionLikeKeyTest,
                         ::testing::Values(OptionLikeKey{"Help", {"--help", "{}"}},
                                           OptionLikeKey{"Version", {"--version", "{}"}},
                                           OptionLikeKey{"UnknownOption", {"-x", "{}"}},
                                           OptionLikeKey{"KeyHoldingAnOption", {"a{}", "--sizes", "1x1:1"}},
                                           OptionLikeKey{"OptionsEnd", {"--", "{}"}}),
                         testing_support::CaseLabel());

// A frame's capture stamp is when its drawing began: before the write stamp, and both within the
// companion's run.
TEST(CompanionTest, EveryFrameCarriesWhenItsDrawingBeganAndWhenItWasWritten) {
    const std::string channel = UniqueChannel("stamps");
    const std::string name = ObjectName(channel);
    const std::int64_t started = platform::StampClockNow();
    const int companion = testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), channel}, {});
    ASSERT_TRUE(FramesArrive(name, 10.0));
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    // A header read while the next frame is written may be marked, and its stamps are the last
    // frame's all the same.
    char header[contract::kHeaderSize];
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    const std::int64_t looked = platform::StampClockNow();
    ::kill(companion, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
    ASSERT_TRUE(read);
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    const contract::WriterMark mark = contract::ReadWriterMark(parsed);
    EXPECT_EQ(mark.kind, contract::WriterKind::kMarking) << parsed.text;
    ASSERT_TRUE(mark.written_ns && mark.captured_ns) << parsed.text;
    EXPECT_LE(started, *mark.captured_ns) << parsed.text;
    EXPECT_LE(*mark.captured_ns, *mark.written_ns) << parsed.text;
    EXPECT_LE(*mark.written_ns, looked) << parsed.text;
}

// The alternating pattern is whole frames of solid red and solid blue in turn, by sequence number.
TEST(CompanionTest, AlternatingPatternWritesRedAndBlueInTurn) {
    const std::string channel = UniqueChannel("alternating");
    const std::string name = ObjectName(channel);
    const int companion =
        testing_support::Start(kCompanion, {"--pattern", "alternating", "4", std::to_string(::getpid()), channel}, {});
    ASSERT_TRUE(FramesArrive(name, 10.0));
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    // Whole frames only: header, first and last pixel, the same header again.
    std::map<std::int32_t, std::pair<std::uint32_t, std::uint32_t>> colours;  // sequence -> first, last pixel
    testing_support::WaitFor(
        [&] {
            char before[contract::kHeaderSize];
            char after[contract::kHeaderSize];
            if (::pread(fd, before, sizeof before, 0) != static_cast<ssize_t>(sizeof before)) return false;
            const contract::FrameHeader parsed = contract::ParseFrameHeader(before);
            if (parsed.status != contract::HeaderStatus::kComplete || !parsed.width || !parsed.height ||
                contract::ReadWriterMark(parsed).state != contract::FrameState::kWhole) {
                return false;
            }
            const auto last = static_cast<off_t>(contract::kPixelOffset) +
                              static_cast<off_t>(*parsed.width) * *parsed.height * 4 - 4;
            std::uint32_t first_pixel = 0;
            std::uint32_t last_pixel = 0;
            if (::pread(fd, &first_pixel, 4, static_cast<off_t>(contract::kPixelOffset)) != 4 ||
                ::pread(fd, &last_pixel, 4, last) != 4 ||
                ::pread(fd, after, sizeof after, 0) != static_cast<ssize_t>(sizeof after) ||
                !contract::SameHeaderText(before, after)) {
                return false;
            }
            colours[parsed.sequence] = {first_pixel, last_pixel};
            return colours.size() >= 4;
        },
        10.0);
    ::close(fd);
    ::kill(companion, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
    ASSERT_GE(colours.size(), 2u);
    const std::uint32_t red = 0xFF0000FFu;   // R, G, B, A in memory, read as a little-endian number
    const std::uint32_t blue = 0xFFFF0000u;
    for (const auto& [sequence, pixels] : colours) {
        const std::uint32_t expected = sequence % 2 == colours.begin()->first % 2 ? colours.begin()->second.first
                                                                                  : (colours.begin()->second.first == red ? blue : red);
        EXPECT_TRUE(pixels.first == red || pixels.first == blue) << "frame " << sequence << ": " << std::hex << pixels.first;
        EXPECT_EQ(pixels.first, expected) << "frame " << sequence;
        EXPECT_EQ(pixels.second, pixels.first) << "frame " << sequence << " is one colour";
    }
}

// Each restart starts the new companion while the old one still serves the channel for a host
// that is about to end; the old one lets go once its host is gone, and the new one takes over.
TEST(CompanionTest, RestartsOneAfterAnotherAllShowFrames) {
    const std::string channel = UniqueChannel("restarts");
    const std::string name = ObjectName(channel);
    auto host = std::make_unique<StandInHost>();
    int companion = testing_support::Start(kCompanion, {"4", host->Pid(), channel}, {});
    ASSERT_TRUE(FramesArrive(name, 10.0));
    for (int restart = 1; restart <= 20; ++restart) {
        auto next_host = std::make_unique<StandInHost>();
        const int next_companion = testing_support::Start(kCompanion, {"4", next_host->Pid(), channel}, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it has found the channel taken
        host->End();
        host->Reap();
        EXPECT_EQ(testing_support::WaitForExit(companion, 5.0), 0) << "restart " << restart;
        ASSERT_TRUE(FramesArrive(name, 5.0)) << "restart " << restart << ": no frames after the old companion left";
        host = std::move(next_host);
        companion = next_companion;
    }
    host->End();
    host->Reap();
    EXPECT_EQ(testing_support::WaitForExit(companion, 5.0), 0);
    EXPECT_FALSE(testing_support::SharedMemoryExists(name));
}

// However the companion's run ends, its block's name and its claim file go with it.
struct WayOut : testing_support::LabelledCase {
    int signal;               // sent to the companion; 0 for none
    bool output_closed;       // its standard error is a pipe nobody reads
    bool host_ends;           // then its host ends
};

class CompanionWayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(CompanionWayOutTest, LeavesNothingBehind) {
    const WayOut& way = GetParam();
    const TestFolder runtime(0700);
    StandInHost host;
    const std::string channel = UniqueChannel(way.label);
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);  // the child keeps only its standard error
    const int companion = testing_support::Start(kCompanion, {"4", host.Pid(), channel},
                                                 {{"XDG_RUNTIME_DIR", runtime.Path().string()}}, ".", output[1]);
    ::close(output[1]);
    if (way.output_closed) ::close(output[0]);
    EXPECT_TRUE(FramesArrive(ObjectName(channel), 10.0));
    EXPECT_FALSE(runtime.IsEmpty()) << "the claim is held";
    if (way.signal != 0) {
        ::kill(companion, way.signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (way.host_ends) host.End();
    EXPECT_EQ(testing_support::WaitForExit(companion, 5.0), 0);
    if (!way.output_closed) ::close(output[0]);
    EXPECT_FALSE(testing_support::SharedMemoryExists(ObjectName(channel))) << "the block was left behind";
    EXPECT_TRUE(runtime.IsEmpty()) << "the claim file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Ways, CompanionWayOutTest,
                         ::testing::Values(WayOut{"HostEnds", 0, false, true},
                                           WayOut{"Terminated", SIGTERM, false, false},
                                           WayOut{"Interrupted", SIGINT, false, false},
                                           WayOut{"HungUp", SIGHUP, false, false},
                                           WayOut{"BrokenPipeSignalIgnored", SIGPIPE, false, true},
                                           WayOut{"OutputNobodyReads", 0, true, true},
                                           WayOut{"OutputNobodyReadsThenTerminated", SIGTERM, true, false}),
                         testing_support::CaseLabel());

// The companion and the writer library it loads, copied into `folder` as the run folder lays them
// out: another user may not be able to reach the build's own (a checkout in a private home, or in
// a private folder under /tmp). The companion's path.
fs::path InstallCompanionFor(const TestFolder& folder) {
    const fs::path companion = folder.Path() / "plugins" / "VantorQuillet" / "Quillet.exe";
    fs::create_directories(companion.parent_path());
    fs::copy_file(kCompanion, companion);
    fs::copy_file(fs::path(QUILLET_RUN_DIR) / "libquillet-writer.so.1", folder.Path() / "libquillet-writer.so.1");
    for (const fs::path& level : {companion.parent_path().parent_path(), companion.parent_path(), companion,
                                  folder.Path() / "libquillet-writer.so.1"}) {
        fs::permissions(level, fs::perms(0755));
    }
    return companion;
}

// Starts `companion` as `user`, with only the environment given and `error_output` as its standard
// error.
int StartCompanionAs(const fs::path& companion, const testing_support::OtherUser& user,
                     const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     int error_output) {
    std::vector<std::string> argument_texts{companion.string()};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts = environment;
    std::vector<char*> argv, envp;
    for (auto& text : argument_texts) argv.push_back(text.data());
    for (auto& text : environment_texts) envp.push_back(text.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(error_output, STDERR_FILENO) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 ||
            ::setuid(user.uid) != 0 || ::chdir("/") != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

// A user with no runtime folder and no home keeps claims in the temporary folder; someone else
// who made the folder's name there first costs a warning, not the companion. Root plays that
// someone else here, for a companion run as the other user.
TEST(CompanionTest, ServesWhenAnotherUserTookItsTemporaryFolder) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    ASSERT_EQ(::getpwuid_r(other->uid, &entry, buffer, sizeof buffer, &found), 0);
    ASSERT_NE(found, nullptr);
    if (fs::exists(found->pw_dir)) GTEST_SKIP() << "the other user has a home, " << found->pw_dir;
    const TestFolder temp(01777);
    const fs::path squat = temp.Path() / ("quillet-" + std::to_string(other->uid));
    ASSERT_EQ(::mkdir(squat.c_str(), 0700), 0);
    StandInHost host;
    const std::string channel = UniqueChannel("squatted");
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);  // the child keeps only its standard error
    const TestFolder installed(0755);
    const int companion = StartCompanionAs(InstallCompanionFor(installed), *other, {"4", host.Pid(), channel},
                                           {"HOME=" + (temp.Path() / "no-home").string(), "TMPDIR=" + temp.Path().string()},
                                           output[1]);
    ::close(output[1]);
    EXPECT_TRUE(FramesArrive(ObjectName(channel), 10.0));
    host.End();
    EXPECT_EQ(testing_support::WaitForExit(companion, 5.0), 0);
    std::string said;
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    EXPECT_NE(said.find("warning"), std::string::npos) << said;
    EXPECT_NE(said.find("belongs to user 0"), std::string::npos) << said;
    EXPECT_FALSE(testing_support::SharedMemoryExists(ObjectName(channel)));
}

// Steps of a companion that finds its channel unusable at its start, for the test's verdict.
enum ComebackStep { kCameBack, kNoPipe, kGaveUp, kNotFreed, kNoFrames, kNoExit, kNotSaidOnce };

// Starts a companion on `channel` while it cannot be had, frees it with `free_channel` after a
// while, and finds out whether the companion waited, said `words` once, and then wrote.
ComebackStep ServesOnceFree(const std::string& channel, const std::function<bool()>& free_channel,
                            const std::string& words) {
    StandInHost host;
    int output[2];
    if (::pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0) return kNoPipe;
    const int companion = testing_support::Start(kCompanion, {"4", host.Pid(), channel}, {}, ".", output[1]);
    ::close(output[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // as long as a squatter held it
    int status = 0;
    ComebackStep step = ::waitpid(companion, &status, WNOHANG) != 0 ? kGaveUp : kCameBack;
    if (step == kCameBack && !free_channel()) step = kNotFreed;
    if (step == kCameBack && !FramesArrive(ObjectName(channel), 5.0)) step = kNoFrames;
    host.End();
    if (step != kGaveUp && testing_support::WaitForExit(companion, 5.0) != 0 && step == kCameBack) step = kNoExit;
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    if (step == kCameBack && testing_support::Occurrences(said, words) != 1) step = kNotSaidOnce;
    if (step != kCameBack) std::fprintf(stderr, "the companion said:\n%s", said.c_str());
    return step;
}

constexpr const char* kComebackSteps =
    " (1 no pipe, 2 the companion gave up, 3 not freed, 4 no frames once free, 5 no exit, 6 not said once)";

// Another user holds the channel's block name around the start (a channel is in the companion's
// command line, for all to see): the companion waits for the name, and writes once it is free.
TEST(CompanionTest, ChannelHeldByAnotherUserAtTheStartIsServedOnceFree) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    const std::string channel = UniqueChannel("held");
    const std::string name = ObjectName(channel);
    testing_support::ChildAsOtherUser squatter(
        *other,
        [&] {
            const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) == 0;
        },
        [&] { return ::shm_unlink(name.c_str()) == 0; });
    ASSERT_TRUE(squatter.SetUp());
    const ComebackStep step = ServesOnceFree(channel, [&] { return squatter.Finish(); }, "the channel is taken");
    EXPECT_EQ(step, kCameBack) << kComebackSteps;
    EXPECT_FALSE(testing_support::SharedMemoryExists(name));
}

// Shared memory is full at the start (here a /dev/shm of 4 MiB, in a child of its own): the
// companion says so once, and writes once there is room.
TEST(CompanionTest, FullSharedMemoryAtTheStartIsServedOnceThereIsRoom) {
    const std::string channel = UniqueChannel("full");
    std::string why;
    const auto step = testing_support::RunWithSmallSharedMemory(
        contract::kBlockSize / 2,
        [&] {
            return static_cast<int>(ServesOnceFree(
                channel, [] { return testing_support::ResizeSharedMemory(2 * contract::kBlockSize); },
                "no space left for the frame block (shared memory is full)"));
        },
        why);
    if (!step) GTEST_SKIP() << why;
    EXPECT_EQ(*step, kCameBack) << kComebackSteps;
}

}  // namespace
