// quillet-inspect against a block written by the frame writer.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "apps/common/png_file.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "platform/shared_objects.h"
#include "platform/stamp_clock.h"
#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"
#include "tests/support/fake_stamp_clock.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"
#include "writer/frame_writer.h"

namespace {

// Runs the command through the shell with popen and returns everything it printed on standard
// output; standard error is caught only where the command adds 2>&1 itself. pclose swallows the
// exit status, so tests that need it append "; echo status $?" and search the text. If popen fails
// the pointer is null, the loop never runs, and the empty result then fails the caller's find.
std::string CommandOutput(const std::string& command) {
    std::string output;
    // pclose is the deleter, so the pipe is closed and the child waited for on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    return output;
}

TEST(InspectTest, ShowsTheHeaderWhatAReaderAdoptsAndTheUprightPicture) {
    // The pid in each channel name keeps concurrent test runs from meeting on one block.
    const std::string channel = "{inspect-" + std::to_string(::getpid()) + "}";
    // The writer stamps frames from this fixed clock, so the header below must show
    // written=1000000000 exactly.
    const testing_support::FakeStampClock stamp_clock(1'000'000'000);
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    // Two rows, bottom row first: the bottom row blue, the top row red.
    std::vector<std::uint8_t> pixels;
    // Each pixel is four bytes R, G, B, A: these three pixels of 0, 0, 255 form the bottom row,
    // written first.
    for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), {0, 0, 255, 255});
    for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), {255, 0, 0, 255});
    // A 3 x 2 frame from 24 bytes; the inspector should report it as sequence 0, width 3, height
    // 2.
    ASSERT_TRUE(writer.WriteFrame(3, 2, pixels.data(), error)) << error;

    const auto png = std::filesystem::temp_directory_path() / ("quillet-inspect-" + std::to_string(::getpid()) + ".png");
    // The channel is single-quoted because the whole line goes through sh and the braces must
    // reach the inspector as they stand.
    const std::string output =
        CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" + channel + "' --png " + png.string());
    EXPECT_NE(output.find("block:    " + contract::SystemBlockName(channel)), std::string::npos) << output;
    EXPECT_NE(output.find("size:     8388608 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("mode:     0600"), std::string::npos) << output;
    // writing=0 marks the frame whole, and written= echoes the fake clock's stamp.
    EXPECT_NE(output.find("header:   \"0|quillet|3|2|rgba|frame|writing=0|written=1000000000\""), std::string::npos)
        << output;
    EXPECT_NE(output.find("sequence 0, width 3, height 2: makes a texture"), std::string::npos) << output;

    apps::RgbaImage image;
    ASSERT_TRUE(apps::ReadPng(png.string(), image, error)) << error;
    ASSERT_EQ(image.width, 3u);
    // Row 0 of the PNG must be the frame's last-written row, so the check proves the inspector
    // turned the bottom-first frame upright.
    EXPECT_EQ(image.At(0, 0)[0], 255) << "the top row is red";
    EXPECT_EQ(image.At(0, 1)[2], 255) << "the bottom row is blue";
    std::filesystem::remove(png);

    // A header of 1024 bars with no NUL in its first 1024 bytes; the inspector must report that
    // rather than take a header from it.
    ASSERT_TRUE(writer.WriteRawHeader(std::string(1024, '|'), error)) << error;
    const std::string hostile = CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" + channel + "'");
    EXPECT_NE(hostile.find("no NUL in the first 1024 bytes"), std::string::npos) << hostile;
}

TEST(InspectTest, MissingBlockIsReportedAndNotCreated) {
    const std::string channel = "{absent-" + std::to_string(::getpid()) + "}";
    const std::string output =
        CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" + channel + "' 2>&1");
    EXPECT_NE(output.find("cannot open"), std::string::npos) << output;
    // The inspector only opens and never creates: after it reports the failure, the name must
    // still be absent.
    EXPECT_FALSE(testing_support::SharedMemoryExists(contract::SystemBlockName(channel)));
}

TEST(InspectTest, FifoAtTheBlockNameIsRefusedWithoutHanging) {
    const std::string channel = "{fifo-" + std::to_string(::getpid()) + "}";
    const std::string path = platform::SharedObjectPath(contract::SystemBlockName(channel));
    // The FIFO sits at the very path shm_open resolves the block name to, so the name exists but
    // is not shared memory.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // timeout 10 would turn a hang on opening the FIFO into status 124, so finding "status 1"
    // shows the inspector refused the FIFO by itself.
    const std::string output = CommandOutput("timeout 10 " + std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" +
                                             channel + "' 2>&1; echo status $?");
    ::unlink(path.c_str());
    EXPECT_NE(output.find("not a shared-memory object"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1"), std::string::npos) << output;
}

TEST(InspectTest, ListsLiveBlocksAndHintsAtAChannelTypedWithoutBracesOrInLowerCase) {
    const std::string channel = "{LIST-" + std::to_string(::getpid()) + "}";
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    // Sixteen bytes of 200 make a 2 x 2 frame of four-byte pixels.
    const std::vector<std::uint8_t> pixels(4 * 4, 200);
    ASSERT_TRUE(writer.WriteFrame(2, 2, pixels.data(), error)) << error;
    const std::string list = CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect --list");
    const auto line = list.find(channel);
    ASSERT_NE(line, std::string::npos) << list;
    // The channel's row runs from the channel to the next newline; with no newline, npos minus
    // line is huge and substr stops at the end of the text.
    EXPECT_NE(list.substr(line, list.find('\n', line) - line).find("8388608"), std::string::npos) << list;

    // The same channel typed without braces and in lower case: the inspector must name the live
    // channel as a hint and still end with status 1.
    const std::string typed = "list-" + std::to_string(::getpid());
    const std::string hint =
        CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" + typed + "' 2>&1; echo status $?");
    EXPECT_NE(hint.find("differs only in braces or letter case: " + channel), std::string::npos) << hint;
    EXPECT_NE(hint.find("status 1"), std::string::npos) << hint;
}

// A name under the prefix that the encoder could not have made (here a needless, lower-case
// escape) names no channel: it is listed as it stands, not by a guess at what it meant.
TEST(InspectTest, ListsANameNoChannelMakesByItself) {
    const std::string object_name = "/PCQuillet%6cisted-" + std::to_string(::getpid());
    // O_EXCL makes the test fail rather than reuse a leftover object; the object is made with no
    // size.
    const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << object_name;
    ::close(fd);
    // The object is unlinked straight after the listing, before any expectation can end the test
    // and leave it behind.
    const std::string list = CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect --list");
    ::shm_unlink(object_name.c_str());
    EXPECT_NE(list.find(object_name), std::string::npos) << list;
    // No row may begin with listed-<pid>, a reading of the name that the inspector must not make.
    EXPECT_EQ(list.find("\nlisted-" + std::to_string(::getpid())), std::string::npos) << list;
}

TEST(InspectTest, WatchWaitsForAChannelAndPrintsOnceASecond) {
    const std::string channel = "{watch-" + std::to_string(::getpid()) + "}";
    const auto output = std::filesystem::temp_directory_path() / ("quillet-watch-" + std::to_string(::getpid()));
    // sh -c with exec makes the shell replace itself, so the pid returned is the inspector's own
    // and the SIGINT below reaches it directly; its output goes to a file this test re-reads as it
    // grows.
    const int watcher = testing_support::Start(
        "/bin/sh", {"-c", "exec " + std::string(QUILLET_RUN_DIR) + "/quillet-inspect --watch '" + channel + "' >" + output.string()},
        {});
    // Reads the whole output file afresh on each call, so the waits below see lines as the watch
    // appends them.
    const auto read = [&] {
        std::ifstream file(output);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    // The watch starts before any block exists and must first say it is waiting.
    EXPECT_TRUE(testing_support::WaitFor([&] { return read().find("waiting for") != std::string::npos; }, 10.0)) << read();
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    const std::vector<std::uint8_t> pixels(4 * 4, 200);
    ASSERT_TRUE(writer.WriteFrame(2, 2, pixels.data(), error)) << error;
    EXPECT_TRUE(testing_support::WaitFor([&] { return read().find("2 x 2") != std::string::npos; }, 10.0)) << read();
    // The line holds the size, a rate that may be negative or fractional, and one of the two
    // phrases about marking frames.
    EXPECT_TRUE(std::regex_search(read(), std::regex(R"(2 x 2  [-0-9.]+ frames/s  (does not mark frames|marks frames))")))
        << "the line says whether the writer marks frames\n"
        << read();
    ::kill(watcher, SIGINT);
    // An interrupt is a normal end for the watch: status 0.
    EXPECT_EQ(testing_support::WaitForExit(watcher, 10.0), 0);
    const std::string text = read();
    std::filesystem::remove(output);
    // Fewer than 30 lines over the whole run: the watch prints on a once-a-second timer, not for
    // each look or each frame.
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 30) << "one line a second, not one a frame\n" << text;
}

// The three blocks planted below: a 100-byte block, a full block that another descriptor holds
// locked, and a block made by another user.
enum class Planted { kHundredBytes, kLockedExclusively, kAnotherUsers };

struct VerdictCase : testing_support::LabelledCase {
    Planted planted;
    // Phrases that must each appear somewhere in the inspector's output.
    std::vector<const char*> said;
};

class InspectReaderVerdictTest : public ::testing::TestWithParam<VerdictCase> {
protected:
    // The other-user helper is released first, then any descriptor the case opened is closed (-1
    // means none was) and the block name unlinked.
    void TearDown() override {
        other_.reset();
        if (fd_ >= 0) ::close(fd_);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        ::shm_unlink(name_.c_str());
    }

    // The name joins the pid, the run's random seed and the test name, which carries the case
    // label, so each case plants its own block.
    const std::string channel_ = "{verdict-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    const std::string name_ = contract::SystemBlockName(channel_);
    std::unique_ptr<testing_support::ChildAsOtherUser> other_;
    int fd_ = -1;
    int lock_fd_ = -1;
};

// A block the plug-in's reader, run by the same user, would not use: the inspector says so and why,
// promises no texture, and ends with status 1.
TEST_P(InspectReaderVerdictTest, TellsWhatTheReaderMakesOfTheBlock) {
    const std::string header = "5|quillet|8|4|rgba|frame";
    // Creates the block with O_EXCL, then fchmod sets the mode exactly, since the mode given to
    // shm_open is cut by the umask. The header goes in with its NUL, capped at the block's size;
    // for the 100-byte block the 24 characters plus NUL take 25 bytes. Any failed step gives false
    // and the ASSERT ends the case.
    const auto plant = [&](off_t size, mode_t mode) {
        fd_ = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        return fd_ >= 0 && ::fchmod(fd_, mode) == 0 && ::ftruncate(fd_, size) == 0 &&
               ::pwrite(fd_, header.c_str(), std::min(header.size() + 1, static_cast<std::size_t>(size)), 0) > 0;
    };
    switch (GetParam().planted) {
        case Planted::kHundredBytes: ASSERT_TRUE(plant(100, 0600)); break;
        case Planted::kLockedExclusively:
            ASSERT_TRUE(plant(static_cast<off_t>(contract::kBlockSize), 0644));
            // A second descriptor takes the exclusive flock and keeps it until TearDown closes
            // lock_fd_, so the inspector meets a block locked by another holder.
            lock_fd_ = ::shm_open(name_.c_str(), O_RDONLY, 0);
            ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
            break;
        case Planted::kAnotherUsers: {
            std::string why_not;
            const auto user = testing_support::FindOtherUser(why_not);
            // Without a second account to act as, this case cannot be made and is skipped.
            if (!user) GTEST_SKIP() << why_not;
            // Runs as the other user: creates a full-size 0644 block holding the header; the
            // second lambda below unlinks it as that user.
            auto make = [name = name_, header] {
                const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) == 0 &&
                       ::pwrite(fd, header.c_str(), header.size() + 1, 0) > 0;
            };
            other_ = std::make_unique<testing_support::ChildAsOtherUser>(
                *user, make, [name = name_] { return ::shm_unlink(name.c_str()) == 0; });
            ASSERT_TRUE(other_->SetUp());
            break;
        }
    }
    // timeout 10 bounds the run, and the echo adds the exit status to the text.
    const std::string output = CommandOutput("timeout 10 " + std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" +
                                             channel_ + "' 2>&1; echo status $?");
    for (const char* words : GetParam().said) EXPECT_NE(output.find(words), std::string::npos) << output;
    // For every case the inspector must neither promise a texture nor end with any status other
    // than 1.
    EXPECT_EQ(output.find("makes a texture"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, InspectReaderVerdictTest,
    ::testing::Values(VerdictCase{"BlockOfAHundredBytesHoldingAHeader", Planted::kHundredBytes,
                                  {"header:   none (the block is 100 bytes, shorter than a header)",
                                   "reader:   refuses the block: the block is 100 bytes, smaller than the 8388608"}},
                      VerdictCase{"LockedExclusivelyByAnotherHolder", Planted::kLockedExclusively,
                                  {"header:   \"5|quillet|8|4|rgba|frame\"",
                                   "reader:   cannot use the block yet: shared memory", "locked exclusively"}},
                      VerdictCase{"AnotherUsersBlock", Planted::kAnotherUsers,
                                  {"owner:    quillet-other", "reader:   refuses the block: the channel is taken"}}),
    testing_support::CaseLabel());

// Another user's block, which this user may not open: the list shows its size and owner from its
// name alone, and asked for by its channel the inspector names the owner as the reader does.
TEST(InspectTest, AnotherUsersBlockShowsItsSizeAndOwner) {
    std::string why_not;
    const auto user = testing_support::FindOtherUser(why_not);
    // Skipped when no other user is found; why_not gives the reason.
    if (!user) GTEST_SKIP() << why_not;
    const std::string channel = "{others-" + std::to_string(::getpid()) + "}";
    writer::FrameWriter writer;  // this user's block, made 0600: closed to the other user
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    const std::vector<std::uint8_t> pixels(4 * 4, 200);
    ASSERT_TRUE(writer.WriteFrame(2, 2, pixels.data(), error)) << error;
    const auto output = std::filesystem::temp_directory_path() / ("quillet-others-" + std::to_string(::getpid()));
    // The inspector run as the other user, its output to a file this user reads; a copy that user
    // can reach, as the build's own may lie in a folder only this user may enter.
    const testing_support::ScratchFolder scratch;
    // Copied with mode 0755 into a scratch folder that the other user can enter.
    const std::filesystem::path reachable_inspector = scratch.Path() / "quillet-inspect";
    std::filesystem::copy_file(std::string(QUILLET_RUN_DIR) + "/quillet-inspect", reachable_inspector);
    std::filesystem::permissions(reachable_inspector, std::filesystem::perms(0755));
    // The libraries it may find beside itself ($ORIGIN), as in the run folder.
    for (const char* library : {"libHostApi.so", "libquillet-writer.so.1"}) {
        const std::filesystem::path built = std::filesystem::path(QUILLET_RUN_DIR) / library;
        // A library absent from the run folder is simply not copied.
        if (!std::filesystem::exists(built)) continue;
        std::filesystem::copy_file(built, scratch.Path() / library);
        std::filesystem::permissions(scratch.Path() / library, std::filesystem::perms(0755));
    }
    const auto inspect_as_other = [&](std::vector<std::string> arguments) {
        // The file is opened by this user before the switch, so the other user writes through the
        // inherited descriptor into a 0600 file it could not open itself; O_CLOEXEC is not carried
        // by the dup2 copies, so they survive execv.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string program = reachable_inspector.string();
        // The program path becomes argv[0].
        arguments.insert(arguments.begin(), program);
        const int status = testing_support::RunAs(*user, [&] {
            std::vector<char*> argv;
            // argv points into the by-value arguments, which stay alive until execv replaces the
            // process.
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 126;
            ::execv(program.c_str(), argv.data());
            // Reached only if execv fails: 127, where 126 means redirecting the output failed.
            return 127;
        });
        ::close(fd);
        std::ifstream file(output);
        std::stringstream text;
        text << file.rdbuf();
        // The file is removed after each read so the next call starts from nothing.
        std::filesystem::remove(output);
        return std::make_pair(status, text.str());
    };

    const auto [list_status, list] = inspect_as_other({"--list"});
    EXPECT_EQ(list_status, 0) << list;
    const auto line = list.find(channel);
    ASSERT_NE(line, std::string::npos) << list;
    // Although the other user cannot open the 0600 block, its row must show the size 8388608 and
    // the owner root.
    EXPECT_TRUE(std::regex_search(list.substr(line, list.find('\n', line) - line), std::regex(R"( 8388608 root )")))
        << list;

    const auto [status, shown] = inspect_as_other({channel});
    // The expected texts name root, uid 0, as the block's owner, so they hold when the test runs
    // as root, the user that made the block.
    EXPECT_EQ(status, 1) << shown;
    for (const std::string& words :
         {std::string("size:     8388608 bytes"), std::string("owner:    root"), std::string("mode:     0600"),
          "reader:   refuses the block: the channel is taken: shared memory " + contract::SystemBlockName(channel) +
              " belongs to another user, root (uid 0)"}) {
        EXPECT_NE(shown.find(words), std::string::npos) << words << "\n" << shown;
    }
}

// Another user fills the folder with empty names under the prefix, more than a process may hold
// open. The list opens none of them, shows the first few and counts the rest in one line, and still
// reads this user's live block beside them.
TEST(InspectTest, AFloodOfAnotherUsersNamesIsCountedInOneLineBesideOurLiveBlock) {
    std::string why_not;
    const auto user = testing_support::FindOtherUser(why_not);
    if (!user) GTEST_SKIP() << why_not;
    // 3000 names, far above the 256 descriptors the listing below is allowed.
    constexpr int kFlood = 3000;
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> flood;
    for (int i = 0; i < kFlood; ++i) flood.push_back(contract::SystemBlockName("{flood-" + pid + "-" + std::to_string(i) + "}"));
    // Names of ours that sort after the flood: a live block, and one its maker never sized.
    const std::string channel = "{zz-listed-" + pid + "}";
    const std::string unsized = contract::SystemBlockName("{zz-unsized-" + pid + "}");
    // The destructor unlinks every flood name and the unsized one even when an ASSERT returns
    // early; it holds references to locals declared before it, which outlive it.
    struct Cleanup {
        const std::vector<std::string>& names;
        const std::string& unsized;
        ~Cleanup() {
            for (const std::string& name : names) ::shm_unlink(name.c_str());
            ::shm_unlink(unsized.c_str());
        }
    } cleanup{flood, unsized};
    // Made as the other user and each closed at once, so every flood name is empty; the first
    // failure returns false.
    ASSERT_TRUE(testing_support::AsUser(*user, [&] {
        for (const std::string& name : flood) {
            const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd < 0) return false;
            ::close(fd);
        }
        return true;
    }));
    // This user's own name, created and never sized, so it lists with size 0.
    const int unsized_fd = ::shm_open(unsized.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(unsized_fd, 0);
    ::close(unsized_fd);
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    const std::vector<std::uint8_t> pixels(4 * 4, 200);
    ASSERT_TRUE(writer.WriteFrame(2, 2, pixels.data(), error)) << error;

    // ulimit -n 256 caps the inspector's descriptors, so opening every flood name would run out;
    // timeout 20 bounds a run that stalls.
    const std::string list =
        CommandOutput("ulimit -n 256; timeout 20 " + std::string(QUILLET_RUN_DIR) + "/quillet-inspect --list");
    // The channel's braces are escaped for the regex; its row must show 8388608, an owner,
    // sequence 0 and rate 0.0.
    EXPECT_TRUE(std::regex_search(list, std::regex(std::regex_replace(channel, std::regex(R"([{}])"), R"(\$&)") +
                                                   R"( +8388608 \S+ +0 +0\.0\n)")))
        << "our live block's row: its sequence and rate read beside the flood\n" << list;
    // The unsized block's row: size 0 and a dash for both sequence and rate.
    EXPECT_TRUE(std::regex_search(list, std::regex(R"(\{zz-unsized-)" + pid + R"(\} +0 \S+ +- +-\n)"))) << list;
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(list, counted, std::regex(R"(\n([0-9,]+) more names of [^\n]*quillet-other[^\n]*, not shown\n)")))
        << list;
    // Thousands separators are stripped before parsing, so "2,995" reads 2995, which passes the
    // floor of 2990.
    EXPECT_GE(std::stoi(std::regex_replace(counted[1].str(), std::regex(","), "")), kFlood - 10) << list;
    const std::string flood_prefix = "{flood-" + pid + "-";
    std::size_t flood_rows = 0;
    // Counts each flood name shown as a row; at most ten may be.
    for (auto at = list.find(flood_prefix); at != std::string::npos; at = list.find(flood_prefix, at + 1)) ++flood_rows;
    EXPECT_LE(flood_rows, 10u) << list;
    // The whole listing stays under 100 lines despite 3000 names.
    EXPECT_LT(std::count(list.begin(), list.end(), '\n'), 100) << "a screenful, not a line a name\n" << list;
}

// While something that is not a block sits at the name, the watch says so once, not every time it
// looks again.
TEST(InspectTest, WatchTellsAFifoAtTheNameOnce) {
    const std::string channel = "{watch-fifo-" + std::to_string(::getpid()) + "}";
    const std::string path = platform::SharedObjectPath(contract::SystemBlockName(channel));
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // timeout -s INT 3 ends the watch with an interrupt after three seconds, long enough for it to
    // look at the FIFO several times.
    const std::string output = CommandOutput("timeout -s INT 3 " + std::string(QUILLET_RUN_DIR) +
                                             "/quillet-inspect --watch '" + channel + "'");
    ::unlink(path.c_str());
    EXPECT_NE(output.find("not a shared-memory object"), std::string::npos) << output;
    // Exactly one newline: the notice about the FIFO, printed once however often the watch looks.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

// What the header print says of the writer: whether it marks frames, the frame's state and how
// old its stamps are by this machine's clock.
struct WriterLineCase : testing_support::LabelledCase {
    // Appended to the header below, so each case adds fields six and onward.
    std::string fields;  // after "1|quillet|2|1|rgba|frame"
    // Matched between "writer:   " and the line's newline, so it must cover the whole line.
    const char* line;    // a pattern for the whole line
};

class InspectWriterLineTest : public ::testing::TestWithParam<WriterLineCase> {};

// The fields with each "NOW-MS" or "NOW+MS" made a stamp MS milliseconds before or after now on
// the stamp clock, taken when the test runs.
std::string WithStamps(const std::string& fields) {
    // Compiled once for all calls; group 1 is the sign and group 2 the milliseconds.
    static const std::regex kToken(R"(NOW([-+])([0-9]+))");
    std::string text;
    auto from = fields.cbegin();
    for (std::sregex_iterator it(fields.begin(), fields.end(), kToken), end; it != end; ++it) {
        // Milliseconds are scaled by 1,000,000 to stamp units: NOW-3 becomes StampClockNow() minus
        // 3,000,000.
        const std::int64_t offset = std::stoll((*it)[2].str()) * 1'000'000;
        // Copies the text between the previous match and this one, then the stamp replaces the
        // token and from moves past it.
        text.append(from, (*it)[0].first);
        text += std::to_string(platform::StampClockNow() + ((*it)[1].str() == "+" ? offset : -offset));
        from = (*it)[0].second;
    }
    // The tail after the last token; with no token the fields come back unchanged.
    return text.append(from, fields.cend());
}

TEST_P(InspectWriterLineTest, TellsWhetherTheWriterMarksFramesAndHowOldItsStampsAre) {
    const std::string channel = "{writer-line-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    const std::vector<std::uint8_t> pixels(2 * 4, 9);
    // A real frame is written first so the block exists at full size; the header is then replaced
    // with the case's fields.
    ASSERT_TRUE(writer.WriteFrame(2, 1, pixels.data(), error)) << error;
    ASSERT_TRUE(writer.WriteRawHeader("1|quillet|2|1|rgba|frame" + WithStamps(GetParam().fields), error)) << error;
    const std::string output = CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" + channel + "'");
    // The pattern is anchored to a whole writer line, so extra words after the expected ones fail.
    EXPECT_TRUE(std::regex_search(output, std::regex(std::string("\nwriter:   ") + GetParam().line + "\n"))) << output;
}

// A stamp a minute ahead, or stamps of 1 and 2, must read as unusable; a written value that is no
// number is left out of the line.
INSTANTIATE_TEST_SUITE_P(
    Headers, InspectWriterLineTest,
    ::testing::Values(
        WriterLineCase{"Today", "", "does not mark frames"},
        WriterLineCase{"NotAMarkInField6", "|extra", "does not mark frames"},
        WriterLineCase{"MarkedWithoutStamps", "|writing=1", "marks frames; being written"},
        WriterLineCase{"BrokenMarkIsBeingWritten", "|writing=x|written=1", "marks frames; being written; written stamp unusable"},
        WriterLineCase{"WholeWithStamps", "|writing=0|written=NOW-3|captured=NOW-20",
                       R"(marks frames; whole; written [0-9]+\.[0-9] ms ago; captured [0-9]+\.[0-9] ms ago)"},
        WriterLineCase{"StampAheadIsUnusable", "|writing=0|written=NOW+60000",
                       "marks frames; whole; written stamp unusable"},
        WriterLineCase{"StampOfLongAgoIsUnusable", "|writing=0|written=1|captured=2",
                       "marks frames; whole; written stamp unusable; captured stamp unusable"},
        WriterLineCase{"StampThatIsNoNumberIsLeftOut", "|writing=0|written=abc", "marks frames; whole"}),
    testing_support::CaseLabel());

// A writer that is always writing: the picture of the last try is saved, with a line that says so.
TEST(InspectTest, PngOfAFrameAlwaysBeingWrittenIsSavedAndSaidToMaybeBeTorn) {
    const std::string channel = "{png-marked-" + std::to_string(::getpid()) + "}";
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    const std::vector<std::uint8_t> pixels(3 * 2 * 4, 77);
    ASSERT_TRUE(writer.WriteFrame(3, 2, pixels.data(), error)) << error;
    // writing=1 is never cleared, so each of the inspector's tries finds a frame still being
    // written.
    ASSERT_TRUE(writer.WriteRawHeader("4|quillet|3|2|rgba|frame|writing=1|written=5", error)) << error;
    const auto png = std::filesystem::temp_directory_path() / ("quillet-inspect-marked-" + std::to_string(::getpid()) + ".png");
    const std::string output = CommandOutput(std::string(QUILLET_RUN_DIR) + "/quillet-inspect '" + channel + "' --png " +
                                             png.string() + " 2>&1; echo status $?");
    // After ten tries the inspector still saves the last picture, warns that it may be torn, and
    // ends with status 0.
    EXPECT_NE(output.find("quillet-inspect: no whole frame in 10 tries (the writer was always writing); the picture "
                          "saved may be torn\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("status 0"), std::string::npos) << output;
    apps::RgbaImage image;
    ASSERT_TRUE(apps::ReadPng(png.string(), image, error)) << error;
    EXPECT_EQ(image.width, 3u);
    // The saved picture holds the frame's bytes, 77 in the red channel.
    EXPECT_EQ(image.At(0, 0)[0], 77);
    std::filesystem::remove(png);
}

}  // namespace
