/*
 * Covers the companion launch path. LaunchGate drops a request that comes 100 ms or less after the
 * last accepted tick. LaunchCompanion starts the companion with the arguments 4, this process id
 * and the scene key, logs the outcome, and returns 0 or the start error. RecordedLaunches captures
 * the launches except in the last test, which makes a real start; clocks begin at NextGateTick so
 * each test's first request passes the gate that all scenes share.
 */
#include "launcher/launch_companion.h"

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include <chrono>
#include <filesystem>

#include "host/xelement.h"
#include "platform/process_id.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launch_gate_tick.h"
#include "tests/support/recorded_launches.h"
#include "tests/support/recording_host.h"
#include "tests/support/working_folder.h"

namespace {

using testing_support::CapturingLog;
using testing_support::FakeClock;
using testing_support::RecordedLaunches;

struct GateCase : testing_support::LabelledCase {
    std::uint32_t first;
    std::uint32_t second;
    bool second_accepted;
};

class LaunchGateTest : public ::testing::TestWithParam<GateCase> {};

// Ticks are compared by unsigned difference, so wrap-around works. From 0xFFFFFFF0, 96 is 16 + 96
// = 112 later and is accepted, 50 is only 66 later and is dropped, and 0x80000065 - 0x80000000 =
// 101 passes.
TEST_P(LaunchGateTest, AcceptsMoreThan100MsApart) {
    LaunchGate gate;
    EXPECT_TRUE(gate.Accept(GetParam().first));
    EXPECT_EQ(gate.Accept(GetParam().second), GetParam().second_accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, LaunchGateTest,
    ::testing::Values(GateCase{"Exactly100", 5000, 5100, false}, GateCase{"Then101", 5000, 5101, true},
                      GateCase{"AcrossTheWrap", 0xFFFFFFF0u, 96, true},
                      GateCase{"ShortAcrossTheWrap", 0xFFFFFFF0u, 50, false},
                      GateCase{"FirstPastTwoToThe31", 0x80000000u, 0x80000065u, true}),
    testing_support::CaseLabel());

// A fresh gate acts as if tick 0 had been accepted, so 100 is dropped and 101 passes.
TEST(LaunchGateTest, FirstRequestAfterBootWaitsOnlyTheInterval) {
    LaunchGate gate;
    EXPECT_FALSE(gate.Accept(100));
    EXPECT_TRUE(gate.Accept(101));
}

class LaunchCompanionTest : public ::testing::Test {
protected:
    testing_support::RecordingHost host;
    CapturingLog log;
    FakeClock clock{testing_support::NextGateTick()};
    RecordedLaunches launches;
};

// The arguments are joined by single spaces with no quotes around the key, and a success logs a
// single line.
TEST_F(LaunchCompanionTest, PassesFourThePidAndTheKeyUnquotedAndSendsItsOutputToItsLog) {
    const String key(L"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_EQ(LaunchCompanion(key), 0u);
    ASSERT_EQ(launches.launches.size(), 1u);
    EXPECT_EQ(launches.launches[0].path, "plugins\\VantorQuillet\\Quillet.exe");
    EXPECT_EQ(launches.launches[0].output_path, "logs\\companion.log");
    EXPECT_EQ(launches.launches[0].parameters,
              "4 " + std::to_string(platform::CurrentProcessId()) + " {0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{L"Successed!"}));
}

// Even with a space the key is not quoted, and its wide text is sent as its UTF-8 bytes.
TEST_F(LaunchCompanionTest, KeyWithSpacesAndWideTextGoesAsUtf8) {
    EXPECT_EQ(LaunchCompanion(String(L"my 直播 scene")), 0u);
    ASSERT_EQ(launches.launches.size(), 1u);
    EXPECT_EQ(launches.launches[0].parameters,
              "4 " + std::to_string(platform::CurrentProcessId()) + " my \xE7\x9B\xB4\xE6\x92\xAD scene");
}

// A failed start still moves the gate. The request 100 ms later returns 0 with no launch and no
// log line, and only the one at 101 ms starts the companion.
TEST_F(LaunchCompanionTest, GateIsSharedAcrossScenesAndAFailedStartMovesIt) {
    launches.outcome = {2, 2};
    EXPECT_EQ(LaunchCompanion(String(L"scene-a")), 2u);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::wstring>{
                  L"return value:2\n", L"GetLastError: 2",
                  L"LaunchCompanion: the companion plugins\\VantorQuillet\\Quillet.exe could not be started: error 2"}));
    EXPECT_EQ(log.lines.at(2).level, LogLevel::kWarning);
    clock.Advance(100);
    EXPECT_EQ(LaunchCompanion(String(L"scene-b")), 0u);
    EXPECT_EQ(launches.launches.size(), 1u);
    EXPECT_EQ(log.lines.size(), 3u) << "a dropped request leaves no trace";
    clock.Advance(1);
    launches.outcome = {42, 0};
    EXPECT_EQ(LaunchCompanion(String(L"scene-b")), 0u);
    EXPECT_EQ(launches.launches.size(), 2u);
}

#ifdef _WIN32
constexpr std::uint32_t kMissingFolderError = 3;  // the path's folder is not there
constexpr const wchar_t* kCompanionAsShown = L"plugins\\VantorQuillet\\Quillet.exe";
#else
constexpr std::uint32_t kMissingFolderError = ENOENT;
constexpr const wchar_t* kCompanionAsShown = L"plugins/VantorQuillet/Quillet.exe";
#endif

// A real start from an empty working folder cannot find the relative companion path, so the
// system's missing-path error is both logged and returned.
TEST(LaunchCompanionRealStartTest, MissingCompanionLogsBothLinesAndReturnsTheError) {
    namespace fs = std::filesystem;
    CapturingLog log;
    FakeClock clock{testing_support::NextGateTick()};
    // Named by the time too: under Wine process ids come round again soon.
    const fs::path empty_folder =
        fs::temp_directory_path() / ("quillet-empty-" + std::to_string(platform::CurrentProcessId()) + "-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(empty_folder);
    std::uint32_t result = 0;
    {
        // The inner scope ends inside before the folder is removed below.
        const testing_support::WorkingFolder inside(empty_folder);
        result = LaunchCompanion(String(L"{0123ABCD-4567-89EF-0123-456789ABCDEF}"));
    }
    // Under Wine the shell may start its desktop process in this folder, which then cannot be
    // removed until that process ends; a leftover empty folder harms no test.
    std::error_code ignored;
    // Removal errors are ignored so the result checks still run.
    fs::remove_all(empty_folder, ignored);
    EXPECT_EQ(result, kMissingFolderError);
    const std::vector<std::wstring> texts = log.Texts();
    ASSERT_EQ(texts.size(), 3u);
    // The first line is the same fixed text on every system; only the reported error differs.
    EXPECT_EQ(texts[0], L"return value:2\n");
    EXPECT_EQ(texts[1], L"GetLastError: " + std::to_wstring(kMissingFolderError));
    // The path as the system writes it, once.
    EXPECT_EQ(texts[2].rfind(L"LaunchCompanion: the companion " + std::wstring(kCompanionAsShown) + L" could not be started: ", 0),
              0u)
        << texts[2];
    EXPECT_EQ(log.lines[2].level, LogLevel::kWarning);
}

}  // namespace
