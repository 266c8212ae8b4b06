// The host's module loader: a module that another user could have planted or changed is not
// loaded, and what loads is the file that was checked.
#include "apps/host/plugin_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "platform/trusted_file_seam.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/working_folder.h"

namespace {

namespace fs = std::filesystem;

// Which build of the test module a handle holds.
std::string ModuleName(const apps::PluginModule& module) {
    auto* name = module.Entry<const char*()>("TestModuleName");
    return name ? name() : "(no TestModuleName)";
}

// A host's folder, every level 0755, holding plugins/Module.so (the "checked" build); the test
// runs inside it, as the host does.
class PluginModuleTest : public ::testing::Test {
protected:
    PluginModuleTest() {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "plugins");
        fs::copy_file(TEST_MODULE_CHECKED, Module());
        for (const fs::path& level : {folder_, folder_ / "plugins", Module()}) fs::permissions(level, fs::perms(0755));
        working_ = std::make_unique<testing_support::WorkingFolder>(folder_);
    }
    ~PluginModuleTest() override {
        platform::SetTrustCheckedHook({});
        working_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path Module() const { return folder_ / "plugins" / "Module.so"; }

    const fs::path folder_ = fs::temp_directory_path() / ("quillet-modules-" + std::to_string(::getpid()));
    std::unique_ptr<testing_support::WorkingFolder> working_;
};

TEST_F(PluginModuleTest, ModulesLoadedOneAfterAnotherAreEachTheirOwn) {
    // Each module's descriptor is closed once it is loaded, so the next one gets the same number.
    fs::copy_file(TEST_MODULE_PLANTED, folder_ / "plugins" / "Other.so");
    std::string error;
    apps::PluginModule first = apps::PluginModule::Open(Module().string(), error);
    ASSERT_TRUE(first.IsLoaded()) << error;
    apps::PluginModule second = apps::PluginModule::Open((folder_ / "plugins" / "Other.so").string(), error);
    ASSERT_TRUE(second.IsLoaded()) << error;
    EXPECT_EQ(ModuleName(first), "checked");
    EXPECT_EQ(ModuleName(second), "planted");
    second.Close();
    first.Close();
}

// ---- What another user could have changed is not loaded.

enum class Level { kHostFolder, kPlugins, kFile };
enum class Fault { kMode, kLink, kOtherOwner };

struct UntrustedCase : testing_support::LabelledCase {
    Level level;
    Fault fault;
    unsigned mode;       // for kMode
    const char* reason;  // after "the file NAME " or "the folder NAME "
};

class UntrustedModuleTest : public PluginModuleTest, public ::testing::WithParamInterface<UntrustedCase> {
protected:
    fs::path LevelPath(Level level) const {
        switch (level) {
            case Level::kHostFolder: return folder_;
            case Level::kPlugins: return folder_ / "plugins";
            case Level::kFile: return Module();
        }
        return {};
    }
    std::string Shown(Level level) const {
        switch (level) {
            case Level::kHostFolder: return "the folder " + folder_.string();
            case Level::kPlugins: return "the folder plugins";
            case Level::kFile: return "the file plugins/Module.so";
        }
        return {};
    }
};

TEST_P(UntrustedModuleTest, IsNotLoadedAndTheReasonNamesWhat) {
    const UntrustedCase& c = GetParam();
    const fs::path target = LevelPath(c.level);
    std::string reason = c.reason;
    switch (c.fault) {
        case Fault::kMode:
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            break;
        case Fault::kLink: {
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
            reason = "is owned by user " + std::to_string(other->uid) + ", neither this user nor root";
            break;
        }
    }
    std::string error;
    apps::PluginModule module = apps::PluginModule::Open(Module().string(), error);
    ::chmod(target.c_str(), 0755);
    EXPECT_FALSE(module.IsLoaded()) << "loaded: " << ModuleName(module);
    EXPECT_EQ(error, "not trusted: " + Shown(c.level) + " " + reason);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, UntrustedModuleTest,
    ::testing::Values(
        UntrustedCase{"HostFolderWritableByOthers", Level::kHostFolder, Fault::kMode, 0757,
                      "may be changed by group or others (mode 0757)"},
        UntrustedCase{"HostFolderStickyForAll", Level::kHostFolder, Fault::kMode, 01777,
                      "may be changed by group or others (mode 1777)"},
        UntrustedCase{"HostFolderOfAnotherUser", Level::kHostFolder, Fault::kOtherOwner, 0, ""},
        UntrustedCase{"PluginsWritableByOthers", Level::kPlugins, Fault::kMode, 0777,
                      "may be changed by group or others (mode 0777)"},
        UntrustedCase{"PluginsWritableByGroup", Level::kPlugins, Fault::kMode, 0775,
                      "may be changed by group or others (mode 0775)"},
        UntrustedCase{"PluginsStickyForAll", Level::kPlugins, Fault::kMode, 01777,
                      "may be changed by group or others (mode 1777)"},
        UntrustedCase{"PluginsALink", Level::kPlugins, Fault::kLink, 0, "is a symbolic link"},
        UntrustedCase{"PluginsOfAnotherUser", Level::kPlugins, Fault::kOtherOwner, 0, ""},
        UntrustedCase{"FileWritableByOthers", Level::kFile, Fault::kMode, 0646,
                      "may be changed by group or others (mode 0646)"},
        UntrustedCase{"FileWritableByGroup", Level::kFile, Fault::kMode, 0664,
                      "may be changed by group or others (mode 0664)"},
        UntrustedCase{"FileALink", Level::kFile, Fault::kLink, 0, "is a symbolic link"},
        UntrustedCase{"FileOfAnotherUser", Level::kFile, Fault::kOtherOwner, 0, ""}),
    testing_support::CaseLabel());

// ---- What was checked is what loads, whatever is swapped in after the check.

struct SwapCase : testing_support::LabelledCase {
    const char* swapped;  // relative to the host's folder
};

class SwappedModuleTest : public PluginModuleTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedModuleTest, TheCheckedModuleLoadsNotTheOneSwappedIn) {
    const fs::path planted_tree = folder_ / "planted";
    fs::create_directories(planted_tree / "plugins");
    fs::copy_file(TEST_MODULE_PLANTED, planted_tree / "plugins" / "Module.so");
    const std::string swapped = GetParam().swapped;
    int swaps = 0;
    platform::SetTrustCheckedHook([&](const char*) {
        ++swaps;
        fs::rename(folder_ / swapped, folder_ / (swapped + ".checked"));
        fs::rename(planted_tree / swapped, folder_ / swapped);
    });
    std::string error;
    apps::PluginModule module = apps::PluginModule::Open(Module().string(), error);
    platform::SetTrustCheckedHook({});
    ASSERT_TRUE(module.IsLoaded()) << error;
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(ModuleName(module), "checked");
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedModuleTest,
                         ::testing::Values(SwapCase{"TheFile", "plugins/Module.so"},
                                           SwapCase{"ThePluginsFolder", "plugins"}),
                         testing_support::CaseLabel());

}  // namespace
