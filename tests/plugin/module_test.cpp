// Loads the built module as a host does and checks what it exports.
#ifndef _WIN32
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "apps/host/plugin_module.h"
#include "host/image_source.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"
#ifndef _WIN32
#include "tests/support/scratch_folder.h"
#include "tests/support/working_folder.h"
#endif

namespace {

#ifndef _WIN32
// On Windows the build checks the DLL's export table with the cross toolchain's objdump.
std::string CommandOutput(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    return output;
}

TEST(ModuleTest, ExportsExactlyTheTwoEntryPoints) {
    const std::string table = CommandOutput(std::string("nm -D --defined-only ") + QUILLET_MODULE_PATH);
    ASSERT_FALSE(table.empty()) << "nm printed nothing";
    std::set<std::string> functions;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (type == "T" || type == "W" || type == "i") functions.insert(name);
    }
    EXPECT_EQ(functions, (std::set<std::string>{"LoadPlugin", "UnloadPlugin"}));
}
#endif

#ifdef _WIN32
// The Windows host checks no folders on the way to a module.
struct ModuleInAFolderOfItsOwn {
    static constexpr const char* kPath = QUILLET_MODULE_PATH;
};
#else
// The built module copied into plugins/ of a folder of the test's own, which is the working folder
// while the object lives: the module is opened by the path from there, as a host opens its modules
// from its own folder, so whatever lies above the checkout is not walked by the trust check.
class ModuleInAFolderOfItsOwn {
public:
    ModuleInAFolderOfItsOwn() {
        std::filesystem::create_directories(scratch_ / "plugins");
        std::filesystem::copy_file(QUILLET_MODULE_PATH, scratch_ / kPath);
        for (const std::filesystem::path& level : {scratch_ / "plugins", scratch_ / kPath})
            std::filesystem::permissions(level, std::filesystem::perms(0755));
    }

    static constexpr const char* kPath = "plugins/Quillet.so";

private:
    testing_support::ScratchFolder scratch_;
    testing_support::WorkingFolder working_{scratch_.Path()};
};
#endif

TEST(ModuleTest, LoadPluginRegistersWithTheHost) {
    [[maybe_unused]] const ModuleInAFolderOfItsOwn copy;
    testing_support::RecordingHost host;
    std::string error;
    apps::PluginModule module = apps::PluginModule::Open(ModuleInAFolderOfItsOwn::kPath, error);
    ASSERT_TRUE(module.IsLoaded()) << error;
    auto* load = module.Entry<bool()>("LoadPlugin");
    auto* unload = module.Entry<void()>("UnloadPlugin");
    ASSERT_NE(load, nullptr);
    ASSERT_NE(unload, nullptr);
    EXPECT_TRUE(load());
    ASSERT_EQ(host.api.registered.size(), 1u);
    EXPECT_EQ(host.api.registered[0].name, L"Vantor直播Quillet源插件");
    EXPECT_EQ(host.api.registered[0].class_name, L"Vantor直播Quillet");
    EXPECT_NE(host.api.registered[0].create, nullptr);
    EXPECT_EQ(host.api.registered[0].create(nullptr), nullptr);
    unload();
    EXPECT_TRUE(module.Close());
}

#ifndef _WIN32
constexpr int kSetUpFailed = 3;
constexpr int kPreviousHandlerRan = 4;

[[noreturn]] void SetUpFailed(const char* what) {
    std::fprintf(stderr, "set-up failed: %s\n", what);
    std::_Exit(kSetUpFailed);
}

struct sigaction CurrentBusErrorAction() {
    struct sigaction current {};
    ::sigaction(SIGBUS, nullptr, &current);
    return current;
}

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_flags == b.sa_flags && a.sa_handler == b.sa_handler && a.sa_sigaction == b.sa_sigaction;
}

// Loads the module as the host does, has one of its sources read a frame block (mapping it
// installs the module's bus-error handler over the process's own), deletes the source and
// unloads the module.
void LoadReadAndUnload(const struct sigaction& process_action) {
    testing_support::RecordingHost host;
    testing_support::SceneTree tree;
    std::string error;
    apps::PluginModule module = apps::PluginModule::Open(ModuleInAFolderOfItsOwn::kPath, error);
    if (!module.IsLoaded()) SetUpFailed(error.c_str());
    auto* load = module.Entry<bool()>("LoadPlugin");
    auto* unload = module.Entry<void()>("UnloadPlugin");
    if (!load || !unload || !load() || host.api.registered.size() != 1) SetUpFailed("LoadPlugin");
    ImageSource* source = host.api.registered[0].create(tree.data);
    if (!source) SetUpFailed("the module made no source");
    source->AdvanceFrame(0.0f);
    if (SameAction(CurrentBusErrorAction(), process_action)) SetUpFailed("reading the block installed no handler");
    delete source;
    unload();
    if (!module.Close()) SetUpFailed("the loader would not close the module");
    // The module is loaded under a name of its descriptor's, so whether it is gone is asked of its
    // code: no loaded object holds the entry point's address any more.
    Dl_info owner{};
    if (::dladdr(reinterpret_cast<void*>(load), &owner) != 0) SetUpFailed("the module stayed loaded");
}

// A bus error of the test's own, outside any frame block: a page of a file is mapped and the file
// then cut to nothing under it.
[[noreturn]] void RaiseBusErrorOutsideAnyBlock() {
    std::string path = (std::filesystem::temp_directory_path() / "quillet-unload-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) SetUpFailed("mkstemp");
    ::unlink(path.c_str());
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (::ftruncate(fd, static_cast<off_t>(page)) != 0) SetUpFailed("ftruncate");
    void* mapped = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) SetUpFailed("mmap");
    if (::ftruncate(fd, 0) != 0) SetUpFailed("ftruncate");
    static_cast<void>(*static_cast<volatile const char*>(mapped));
    SetUpFailed("reading past the end of the file raised no bus error");
}

void ExitFromBusErrorHandler(int /*signal*/) { std::_Exit(kPreviousHandlerRan); }

// With `handler` as the process's own, the module is loaded, used and unloaded twice (the second
// load finds what the first unload put back); then a bus error is raised outside any block.
[[noreturn]] void UnloadTwiceThenRaiseBusError(void (*handler)(int)) {
    struct sigaction process_action {};
    process_action.sa_handler = handler;
    sigemptyset(&process_action.sa_mask);
    ::sigaction(SIGBUS, &process_action, nullptr);
    process_action = CurrentBusErrorAction();
    LoadReadAndUnload(process_action);
    LoadReadAndUnload(process_action);
    RaiseBusErrorOutsideAnyBlock();
}

// Once the host has unloaded the module, a bus error goes where it went before the module was
// loaded (the process's own handler, or the default action), not into the unloaded code.
TEST(ModuleTest, UnloadingHandsBusErrorsBackToWhatHandledThemBefore) {
    [[maybe_unused]] const ModuleInAFolderOfItsOwn copy;
    EXPECT_EXIT(UnloadTwiceThenRaiseBusError(ExitFromBusErrorHandler),
                testing::ExitedWithCode(kPreviousHandlerRan), "");
    EXPECT_EXIT(UnloadTwiceThenRaiseBusError(SIG_DFL), testing::KilledBySignal(SIGBUS), "");
}
#endif

}  // namespace
