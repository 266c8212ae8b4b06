// The host application rendering a channel whose writer abuses the block: rewrites at full speed,
// random headers, sizes that change and do not fit, a block that shrinks under the reader's copy,
// is removed and made anew, or turns into a FIFO. The host must neither crash nor hang, keep its
// data memory flat, show a frame the writer wrote or nothing, and show the writer's steady frame
// within two refresh periods once it behaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "apps/common/png_file.h"
#include "apps/hostile_writer/hostile_palette.h"
#include "tests/e2e/run_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunFolder;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kHostileSeconds = 10.0;
constexpr double kBehavedSeconds = 5.0;
constexpr double kRefreshSeconds = 1.0;
constexpr std::array<std::uint8_t, 3> kCanvas{0x20, 0x24, 0x2C};
// Allowance for the allocator's own ups and downs around textures of up to 8 MiB; a leaked texture
// per refresh would pass it within a few seconds.
constexpr long kDataGrowthAllowanceKiB = 48 * 1024;

struct MemorySample {
    double seconds;
    long data_kib;
};

long DataMemoryKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1;
}

double WallClockSeconds(const timespec& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9; }

double ModificationTime(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? WallClockSeconds(status.st_mtim) : 0.0;
}

bool IsKnownColour(const std::uint8_t* pixel) {
    const auto same = [pixel](const auto& colour) { return std::equal(colour.begin(), colour.begin() + 3, pixel); };
    return same(kCanvas) || same(apps::kBehavedColour) ||
           std::any_of(apps::kHostilePalette.begin(), apps::kHostilePalette.end(), same);
}

// Pixels the writer never wrote: torn reads past a shrunk block would show as zeros over the
// canvas only where alpha is 0, so anything else that is not ours is a fault.
long ForeignPixels(const apps::RgbaImage& picture) {
    long foreign = 0;
    for (unsigned y = 0; y < picture.height; ++y) {
        for (unsigned x = 0; x < picture.width; ++x) foreign += IsKnownColour(picture.At(x, y)) ? 0 : 1;
    }
    return foreign;
}

bool HasColour(const apps::RgbaImage& picture, unsigned x, unsigned y, const std::uint8_t* colour) {
    return std::equal(colour, colour + 3, picture.At(x, y));
}

TEST(HostileWriterEndToEndTest, HostSurvivesKeepsMemoryFlatAndRecoversOnceTheWriterBehaves) {
    RunFolder folder("hostile", /*with_companion=*/false);
    const std::string channel = "{E2E0FFFF-0000-4000-8000-" + std::to_string(100000000000 + ::getpid()) + "}";
    Json document = {{"canvas", {{"width", 1280}, {"height", 720}}}, {"currentScene", "Scene 1"}};
    document["scenes"]["Scene 1"]["sceneGuid"] = channel;
    document["scenes"]["Scene 1"]["Quillet"] = {{"class", "Vantor直播Quillet"}, {"x", 0}, {"y", 0}, {"data", Json::object()}};
    folder.Write("scenes.json", document.dump(2));

    const std::uint64_t seed = std::random_device{}();
    SCOPED_TRACE("hostile writer seed " + std::to_string(seed) + " (quillet-hostile-writer --seed=N repeats it)");
    const double host_seconds = kHostileSeconds + kBehavedSeconds + 1.0;
    // A small quarantine under AddressSanitizer, so freed textures are not mistaken for growth.
    const int host = testing_support::Start(
        "./quillet-host", {"--seconds", std::to_string(host_seconds), "--out", "out"},
        {{"ASAN_OPTIONS", "quarantine_size_mb=16"}}, folder.Path().string());
    ASSERT_GT(host, 0);
    const fs::path mark = folder.Path() / "behaved.mark";
    const int writer = testing_support::Start(
        QUILLET_HOSTILE_WRITER,
        {channel, "--seconds=" + std::to_string(kHostileSeconds), "--behave-seconds=" + std::to_string(kBehavedSeconds),
         "--seed=" + std::to_string(seed), "--mark=" + mark.string()},
        {});
    ASSERT_GT(writer, 0);

    std::vector<MemorySample> samples;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < kHostileSeconds) {
        const long data = DataMemoryKiB(host);
        if (data < 0) break;  // the host has gone
        samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), data});
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(testing_support::WaitForExit(writer, kBehavedSeconds + 30.0), 0);
    const int host_status = testing_support::WaitForExit(host, 60.0);
    // 1 tells of warnings (the hostile headers, frames that stopped); only a hang or a death fails.
    ASSERT_TRUE(host_status == 0 || host_status == 1)
        << host_status << ": -1 is a hang, 128 + N death by signal N\n" << folder.Read("logs/host.log");

    // Flat data memory: what the host holds at the end of the hostile phase against what it held
    // after its first seconds, when the first large textures had been made.
    long early = 0, late = 0;
    for (const MemorySample& sample : samples) {
        if (sample.seconds >= 2.0 && sample.seconds < 4.0) early = std::max(early, sample.data_kib);
        if (sample.seconds >= kHostileSeconds - 3.0) late = std::max(late, sample.data_kib);
    }
    ASSERT_GT(early, 0) << "no memory samples while the writer was hostile";
    ASSERT_GT(late, 0);
    std::printf("host data memory: %ld KiB after 2-4 s, %ld KiB in the last 3 s of the hostile phase\n", early, late);
    EXPECT_LE(late - early, kDataGrowthAllowanceKiB) << "data memory grew from " << early << " KiB to " << late << " KiB";

    // Every snapshot shows the writer's colours or the canvas.
    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "out")) snapshots.push_back(entry.path());
    std::sort(snapshots.begin(), snapshots.end());
    ASSERT_GE(snapshots.size(), 10u);
    std::ifstream mark_file(mark);
    double behaved_since = 0.0;
    ASSERT_TRUE(mark_file >> behaved_since) << "the writer never reached its behaved phase";
    const fs::path* recovered_snapshot = nullptr;
    double recovered_at = 0.0;
    for (const fs::path& snapshot : snapshots) {
        apps::RgbaImage picture;
        std::string error;
        ASSERT_TRUE(apps::ReadPng(snapshot.string(), picture, error)) << error;
        EXPECT_EQ(ForeignPixels(picture), 0) << snapshot.filename() << " shows pixels the writer never wrote";
        const double written = ModificationTime(snapshot);
        const bool late_enough = written >= behaved_since + 2 * kRefreshSeconds;
        if (late_enough && (!recovered_snapshot || written < recovered_at)) {
            recovered_snapshot = &snapshot;
            recovered_at = written;
        }
    }

    // Two refresh periods after the writer began to behave, its frame is on screen at its size.
    ASSERT_NE(recovered_snapshot, nullptr) << "no snapshot two refresh periods after the writer behaved";
    apps::RgbaImage picture;
    std::string error;
    ASSERT_TRUE(apps::ReadPng(recovered_snapshot->string(), picture, error)) << error;
    const std::uint8_t* behaved = apps::kBehavedColour.data();
    EXPECT_TRUE(HasColour(picture, 2, 2, behaved)) << recovered_snapshot->filename();
    EXPECT_TRUE(HasColour(picture, apps::kBehavedWidth - 3, apps::kBehavedHeight - 3, behaved))
        << recovered_snapshot->filename();
    EXPECT_TRUE(HasColour(picture, apps::kBehavedWidth + 3, 2, kCanvas.data())) << "the item is the frame's size";
    EXPECT_TRUE(HasColour(picture, 2, apps::kBehavedHeight + 3, kCanvas.data()));
}

}  // namespace
