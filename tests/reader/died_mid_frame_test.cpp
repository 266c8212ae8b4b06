// A marking writer that dies between its mark and its next header leaves the mark standing over
// half-written pixels. The reader keeps the last whole picture, says once that the writer seems to
// have stopped, and says so again when a writer finishes a frame on the channel.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/hostile_writer/hostile_palette.h"
#include "tests/reader/reader_fixture.h"

extern char** environ;

namespace {

using testing_support::WriterKindLine;

// The hostile writer in its --die-mid-frame mode, with pipes on its standard input and output.
class DyingWriter {
public:
    bool Start(const std::string& channel) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0) return false;
        if (::pipe(from_child) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        std::string program = QUILLET_HOSTILE_WRITER;
        std::string mode = "--die-mid-frame";
        std::string channel_argument = channel;
        char* argv[] = {program.data(), channel_argument.data(), mode.data(), nullptr};
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        input_ = to_child[1];
        output_ = ::fdopen(from_child[0], "r");
        return spawned == 0 && output_ != nullptr;
    }
    // What the writer said once its whole frame was in the block; empty when it ended instead.
    std::string FirstLine() {
        char line[128] = {};
        return std::fgets(line, sizeof line, output_) ? std::string(line) : std::string();
    }
    // Lets it go on to its mark and half frame, and waits until it has ended.
    int LetItDie() {
        ::close(input_);
        input_ = -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~DyingWriter() {
        if (input_ >= 0) ::close(input_);
        if (output_) std::fclose(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
};

std::vector<std::uint8_t> Solid(const apps::Rgba& colour, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
    return pixels;
}

class DiedMidFrameTest : public testing_support::ReaderFixture {};

TEST_F(DiedMidFrameTest, LastWholePictureStaysWarnedOnceUntilAWriterFinishesAFrame) {
    const std::vector<std::uint8_t> red = Solid(apps::kHostilePalette[0], apps::kDyingWidth, apps::kDyingHeight);
    const std::vector<std::uint8_t> blue = Solid(apps::kHostilePalette[2], apps::kDyingWidth, apps::kDyingHeight);
    DyingWriter dying;
    ASSERT_TRUE(dying.Start(channel.CreateUTF8String()));
    ASSERT_EQ(dying.FirstLine(), "whole frame written\n");
    PollWithRefresh();
    ASSERT_NE(Texture(), nullptr);
    ASSERT_EQ(Texture()->Pixels(), red);
    const int red_texture = Texture()->Id();
    ASSERT_EQ(dying.LetItDie(), 0);

    // 200 host frames of 16 ms, 3.2 s in all.
    for (int frame = 0; frame < 200; ++frame) {
        clock.Advance(16);
        reader.Poll(0.016f);
        ASSERT_EQ(Texture()->Id(), red_texture) << "frame " << frame;
    }
    EXPECT_EQ(reader.Counters().thrown_away, 0u);
    EXPECT_EQ(reader.Counters().shown_as_they_were, 0u) << "a mark that stands brings no new frames";
    EXPECT_GT(reader.Counters().put_off, 0u);
    const std::wstring stopped = L"SharedTexCapture: channel " + std::wstring(channel.Array()) +
                                 L": the writer began a frame more than 1000 ms ago and has not finished it (it may "
                                 L"have died); the last whole picture stays";
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{WriterKindLine(channel, contract::WriterKind::kMarking), stopped}));
    EXPECT_EQ(log.lines.back().level, LogLevel::kWarning);

    // Another writer on the channel goes on from the number it finds there.
    log.lines.clear();
    std::string error;
    ASSERT_TRUE(writer.Open(channel.CreateUTF8String(), error)) << error;
    ASSERT_TRUE(writer.WriteFrame(apps::kDyingWidth, apps::kDyingHeight, blue.data(), error)) << error;
    PollWithRefresh();
    ASSERT_NE(Texture(), nullptr);
    EXPECT_EQ(Texture()->Pixels(), blue);
    // Were the new writer of another kind, that would be counted, not told: the last kind line is
    // less than a minute old.
    EXPECT_EQ(log.Texts(), std::vector<std::wstring>{L"SharedTexCapture: channel " + std::wstring(channel.Array()) +
                                                     L": the writer finished a frame again"});
}

}  // namespace
