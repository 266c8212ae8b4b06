// The Windows build end to end: quillet-host.exe loads plugins\Quillet.dll, the plug-in starts the
// demo companion plugins\VantorQuillet\Quillet.exe through the shell, the two exchange frames
// through a named section, and the canvas picture the host writes shows the frame.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "apps/common/png_file.h"
#include "contract/block_layout.h"
#include "contract/header_grammar.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::array<int, 3> kRed{255, 0, 0};
constexpr std::array<int, 3> kBlue{0, 0, 255};
constexpr std::array<int, 3> kKey{0, 255, 0};
constexpr std::array<int, 3> kCanvas{0x20, 0x24, 0x2C};

std::array<int, 3> Rgb(const apps::RgbaImage& image, unsigned x, unsigned y) {
    const std::uint8_t* pixel = image.At(x, y);
    return {pixel[0], pixel[1], pixel[2]};
}

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A host installation of its own: the built run folder without its scene file and log.
fs::path MakeRunFolder(const std::string& name) {
    const fs::path folder = fs::current_path() / ("windows-e2e-" + name);
    fs::remove_all(folder);
    fs::copy(fs::path(QUILLET_RUN_DIR), folder, fs::copy_options::recursive);
    fs::remove(folder / "scenes.json");
    fs::remove_all(folder / "logs");
    return folder;
}

// A started program, ended by force if the test leaves it running.
class StartedProgram {
public:
    StartedProgram(const fs::path& program, const std::wstring& arguments, const fs::path& folder) {
        std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, folder.wstring().c_str(), &startup, &process_) != 0;
        if (started_) ::CloseHandle(process_.hThread);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram() {
        if (!started_) return;
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.hProcess, 99);
        ::CloseHandle(process_.hProcess);
    }

    bool Started() const { return started_; }
    bool Running() const { return started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit status, or -1 when the program did not end within `seconds`.
    long WaitForExit(double seconds) const {
        const auto milliseconds = static_cast<DWORD>(seconds * 1000.0);
        if (::WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) return -1;
        DWORD status = 0;
        ::GetExitCodeProcess(process_.hProcess, &status);
        return static_cast<long>(status);
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

// What the test itself reads from the named section, through the system's calls alone.
struct SectionLook {
    bool exists = false;
    contract::FrameHeader header;
    char text[contract::kHeaderSize] = {};
};

SectionLook LookAtSection(const std::wstring& name) {
    SectionLook look;
    const HANDLE section = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!section) return look;
    look.exists = true;
    if (const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, contract::kHeaderSize)) {
        std::memcpy(look.text, view, contract::kHeaderSize);
        ::UnmapViewOfFile(view);
        look.header = contract::ParseFrameHeader(look.text);
    }
    ::CloseHandle(section);
    return look;
}

template <typename Condition>
bool WaitFor(Condition condition, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(WindowsHostEndToEndTest, CompanionFramesReachTheCanvasThroughANamedSection) {
    const fs::path folder = MakeRunFolder("plain");
    const std::string scene_key = "{E2E00000-0000-4000-8000-" + std::to_string(100000000000 + ::GetCurrentProcessId()) + "}";
    Json scenes = {{"canvas", {{"width", 1280}, {"height", 720}}}, {"currentScene", "Scene 1"}};
    scenes["scenes"]["Scene 1"]["sceneGuid"] = scene_key;
    scenes["scenes"]["Scene 1"]["Quillet"] = {{"class", "Vantor直播Quillet"}, {"x", 0}, {"y", 0}, {"data", Json::object()}};
    std::ofstream(folder / "scenes.json", std::ios::binary) << scenes.dump(2);
    // The companion, started by the plug-in, inherits the host's environment and so this one.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUILLET_COMPANION_PATTERN", L"test"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUILLET_COMPANION_SIZES", L"640x360:600"));

    const StartedProgram host(folder / "quillet-host.exe", L"--seconds 4 --out out", folder);
    ASSERT_TRUE(host.Started()) << "system error " << ::GetLastError();

    // While the host runs, the frame block is a section of the system's, named as the reader names it.
    const std::string block = "PCQuillet" + scene_key;
    const std::wstring section_name(block.begin(), block.end());
    SectionLook look;
    EXPECT_TRUE(WaitFor(
        [&] {
            look = LookAtSection(section_name);
            return look.header.status == contract::HeaderStatus::kComplete || !host.Running();
        },
        10.0));
    EXPECT_EQ(look.header.status, contract::HeaderStatus::kComplete) << look.text;
    EXPECT_EQ(look.header.width, 640);
    EXPECT_EQ(look.header.height, 360);

    ASSERT_EQ(host.WaitForExit(60.0), 0) << ReadText(folder / "logs" / "host.log");
    const std::string log = ReadText(folder / "logs" / "host.log");
    for (const char* line : {"Using bitmap image", "Successed!", "Width: 640", "Height: 360", "frames of 640 x 360"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }

    apps::RgbaImage picture;
    std::string error;
    ASSERT_TRUE(apps::ReadPng((folder / "out" / "last.png").string(), picture, error)) << error;
    ASSERT_EQ(picture.width, 1280u);
    ASSERT_EQ(picture.height, 720u);
    EXPECT_EQ(Rgb(picture, 320, 90), kRed) << "the frame shows upright: the companion writes bottom-up";
    EXPECT_EQ(Rgb(picture, 160, 270), kBlue);
    EXPECT_EQ(Rgb(picture, 480, 270), kKey);
    EXPECT_EQ(Rgb(picture, 1000, 600), kCanvas) << "outside the item's 640 x 360";

    const Json saved = Json::parse(ReadText(folder / "scenes.json"));
    EXPECT_EQ(saved["scenes"]["Scene 1"]["Quillet"]["cx"], 640);
    EXPECT_EQ(saved["scenes"]["Scene 1"]["Quillet"]["cy"], 360);

    // The companion follows its host, and with the last handle the section is gone.
    EXPECT_TRUE(WaitFor([&] { return !LookAtSection(section_name).exists; }, 10.0))
        << "the companion outlived its host";
}

}  // namespace
