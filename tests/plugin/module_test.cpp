// Loads the built module as a host does and checks what it exports.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/recording_host.h"

namespace {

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

TEST(ModuleTest, LoadPluginRegistersWithTheHost) {
    testing_support::RecordingHost host;
    void* module = ::dlopen(QUILLET_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto load = reinterpret_cast<bool (*)()>(::dlsym(module, "LoadPlugin"));
    auto unload = reinterpret_cast<void (*)()>(::dlsym(module, "UnloadPlugin"));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(unload, nullptr);
    EXPECT_TRUE(load());
    ASSERT_EQ(host.api.registered.size(), 1u);
    EXPECT_EQ(host.api.registered[0].name, L"Vantor直播Quillet源插件");
    EXPECT_EQ(host.api.registered[0].class_name, L"Vantor直播Quillet");
    EXPECT_NE(host.api.registered[0].create, nullptr);
    EXPECT_EQ(host.api.registered[0].create(nullptr), nullptr);
    unload();
    EXPECT_EQ(::dlclose(module), 0);
}

}  // namespace
