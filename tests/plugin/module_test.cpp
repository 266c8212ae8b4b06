// Loads the built module as a host does and checks what it exports.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/recording_host.h"

namespace {

// The system's module loader: a loaded module, its entry points by name.
class LoadedModule {
public:
    explicit LoadedModule(const char* path) {
#ifdef _WIN32
        handle_ = ::LoadLibraryA(path);
        if (!handle_) error_ = "LoadLibrary failed with system error " + std::to_string(::GetLastError());
#else
        handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) error_ = ::dlerror();
#endif
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() {
        if (handle_) Close();
    }

    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }
    template <typename Function>
    Function* Find(const char* name) const {
#ifdef _WIN32
        return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(handle_, name)));
#else
        return reinterpret_cast<Function*>(::dlsym(handle_, name));
#endif
    }
    // True when the loader let go of the module.
    bool Close() {
#ifdef _WIN32
        const bool closed = ::FreeLibrary(handle_) != 0;
#else
        const bool closed = ::dlclose(handle_) == 0;
#endif
        handle_ = nullptr;
        return closed;
    }

private:
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};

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

TEST(ModuleTest, LoadPluginRegistersWithTheHost) {
    testing_support::RecordingHost host;
    LoadedModule module(QUILLET_MODULE_PATH);
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    auto* load = module.Find<bool()>("LoadPlugin");
    auto* unload = module.Find<void()>("UnloadPlugin");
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

}  // namespace
