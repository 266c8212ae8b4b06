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
#include <vector>

#include "platform/trusted_file_seam.h"
#include "tests/support/case_label.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/other_user.h"
#include "tests/support/text_marks.h"
#include "tests/support/working_folder.h"

namespace {

namespace fs = std::filesystem;

// Which build of the test module a handle holds.
std::string ModuleName(const apps::PluginModule& module) {
    // Entry looks the exported symbol up as a function returning a C string. When the lookup gives
    // null, the fallback text is returned, so a handle that holds neither build shows up in the
    // failed comparison rather than as a call through null.
    auto* name = module.Entry<const char*()>("TestModuleName");
    return name ? name() : "(no TestModuleName)";
}

// A host's folder, every level 0755, holding plugins/Module.so (the "checked" build); the test
// runs inside it, as the host does.
class PluginModuleTest : public ::testing::Test {
protected:
    // Builds the tree fresh for each test. Each of the three levels is set to 0755 so every case
    // starts from one known mode whatever the umask or the copied build's mode, and only then is
    // the working folder entered.
    PluginModuleTest() {
        // The name depends only on the process id, so a tree left by an earlier process with the
        // same id is cleared first; copy_file with default options fails when its target already
        // exists.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "plugins");
        fs::copy_file(TEST_MODULE_CHECKED, Module());
        for (const fs::path& level : {folder_, folder_ / "plugins", Module()}) fs::permissions(level, fs::perms(0755));
        working_ = std::make_unique<testing_support::WorkingFolder>(folder_);
    }
    // Tears down in reverse order. The hook is cleared first so no swap lambda that captured this
    // fixture can run later, and the working folder is dropped before the tree it names is
    // removed. Removal takes an error code because a destructor must not throw.
    ~PluginModuleTest() override {
        platform::SetTrustCheckedHook({});
        working_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path Module() const { return folder_ / "plugins" / "Module.so"; }

    // The process id keeps test processes running side by side from sharing one tree.
    const fs::path folder_ = fs::temp_directory_path() / ("quillet-modules-" + std::to_string(::getpid()));
    // Held by pointer so it can be made in the constructor body once the tree exists, and reset in
    // the destructor before the tree is removed.
    std::unique_ptr<testing_support::WorkingFolder> working_;
};

// Both builds stay open together: if the second Open were taken for the first, its TestModuleName
// would read "checked" and the second comparison would fail.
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

// ---- What another user could have changed is not loaded; what only its owner can change is.

enum class Level { kHostFolder, kPlugins, kFile };
// kMode sets the level's group and mode bits, kLink puts a symbolic link where the level was, and
// kOtherOwner hands the level to another uid; the test's switch applies exactly one.
enum class Fault { kMode, kLink, kOtherOwner };

struct UntrustedCase : testing_support::LabelledCase {
    Level level;
    Fault fault;
    // Passed to chmod as written, so the leading 01 of 01777 sets the sticky bit.
    unsigned mode;                     // for kMode
    std::vector<std::string> members;  // listed in the group of the test's user ("alice"), for kMode
    // After "the file NAME " or "the folder NAME ", with {uid}, {gid} and {full} (the level's path
    // from the root) filled in; empty: the module loads.
    const char* reason;
};

class UntrustedModuleTest : public PluginModuleTest, public ::testing::WithParamInterface<UntrustedCase> {
protected:
    // The return after the switch is reached only for a value outside the three enumerators.
    fs::path LevelPath(Level level) const {
        switch (level) {
            case Level::kHostFolder: return folder_;
            case Level::kPlugins: return folder_ / "plugins";
            case Level::kFile: return Module();
        }
        return {};
    }
    // The expected names: the working folder by its full path, the levels below it by their path
    // from it.
    std::string Shown(Level level) const {
        switch (level) {
            case Level::kHostFolder: return "the folder " + fs::current_path().string();
            case Level::kPlugins: return "the folder plugins";
            case Level::kFile: return "the file plugins/Module.so";
        }
        return {};
    }
    // The level's path as the working folder names it.
    std::string Full(Level level) const {
        // For the host folder relative gives ".", which maps to the bare working folder so no "/."
        // is appended; kFile gives plugins/Module.so below it.
        const fs::path below = fs::relative(LevelPath(level), folder_);
        return (below == "." ? fs::current_path() : fs::current_path() / below).string();
    }
};

TEST_P(UntrustedModuleTest, IsLoadedOnlyWhenNoOtherUserMayChangeItAndARefusalSaysHowToFixIt) {
    const UntrustedCase& c = GetParam();
    // The group's members come from the case, so each refusal names the same account and group
    // whatever user runs the test; only the ids come from the real process.
    const testing_support::FakeAccounts accounts = testing_support::FakeAccounts::AliceAndBob(c.members);
    const fs::path target = LevelPath(c.level);
    // Copied because the kOtherOwner branch replaces it with text holding the other user's uid.
    std::string reason = c.reason;
    switch (c.fault) {
        case Fault::kMode:
            // The group the accounts describe, whatever group the temporary folder hands down.
            ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            break;
        // The level is renamed aside and a link with a relative target put in its place, so the
        // path still leads to the same content and the link alone is what must be refused.
        case Fault::kLink: {
            const fs::path real = target.string() + ".real";
            fs::rename(target, real);
            fs::create_symlink(real.filename(), target);
            break;
        }
        case Fault::kOtherOwner: {
            std::string why;
            const auto other = testing_support::FindOtherUser(why);
            // Changing a file's owner needs privilege and a second account, so the case is
            // skipped, not failed, when none is found.
            if (!other) GTEST_SKIP() << why;
            ASSERT_EQ(::chown(target.c_str(), other->uid, static_cast<gid_t>(-1)), 0);
            // Every kOtherOwner row has an empty reason in the table, so each is expected to be
            // refused; mode 0755 is the one the constructor set.
            reason = "is owned by user uid " + std::to_string(other->uid) +
                     ", neither this user nor root (mode 0755); fix, as root: chown alice {full}";
            break;
        }
    }
    std::string error;
    apps::PluginModule module = apps::PluginModule::Open(Module().string(), error);
    ::chmod(target.c_str(), 0755);
    // An empty reason means the module must load and be the checked build.
    if (reason.empty()) {
        EXPECT_TRUE(module.IsLoaded()) << error;
        EXPECT_EQ(ModuleName(module), "checked");
        return;
    }
    EXPECT_FALSE(module.IsLoaded()) << "loaded: " << ModuleName(module);
    // The whole message is compared. For example, PluginsALink expects "not trusted: the folder
    // plugins is a symbolic link". The mode rows get the process's own uid, gid and the level's
    // full path in place of the marks.
    EXPECT_EQ(error, "not trusted: " + Shown(c.level) + " " +
                         testing_support::FillMarks(reason, {{"{uid}", std::to_string(::geteuid())},
                                                             {"{gid}", std::to_string(::getegid())},
                                                             {"{full}", Full(c.level)}}));
}

// Read by level. Group write loads only while the group has no member but the owner: 0775 loads
// with no members or only the owner, and is refused once another member is listed. Write by others
// and the sticky 1777 are refused at every level listed, and one message can carry several
// reasons, as PluginsStickyForAll does.
INSTANTIATE_TEST_SUITE_P(
    Modules, UntrustedModuleTest,
    ::testing::Values(
        UntrustedCase{"HostFolderWritableByOthers", Level::kHostFolder, Fault::kMode, 0757, {},
                      "may be changed by group or others (mode 0757, owner alice (uid {uid}), group alice (gid {gid})): "
                      "everyone may write to it; fix: chmod o-w {full}"},
        UntrustedCase{"HostFolderStickyForAll", Level::kHostFolder, Fault::kMode, 01777, {},
                      "may be changed by group or others (mode 1777, owner alice (uid {uid}), group alice (gid {gid})): "
                      "everyone may add files to it; fix: start from a folder of your own below it and give the path "
                      "from there (a path is checked from the folder it is started in)"},
        UntrustedCase{"HostFolderWritableByItsPrivateGroup", Level::kHostFolder, Fault::kMode, 0775, {}, ""},
        UntrustedCase{"HostFolderOfAnotherUser", Level::kHostFolder, Fault::kOtherOwner, 0, {}, ""},
        UntrustedCase{"PluginsWritableByOthers", Level::kPlugins, Fault::kMode, 0777, {},
                      "may be changed by group or others (mode 0777, owner alice (uid {uid}), group alice (gid {gid})): "
                      "everyone may write to it; fix: chmod o-w {full}"},
        UntrustedCase{"PluginsWritableByItsPrivateGroup", Level::kPlugins, Fault::kMode, 0775, {"alice"}, ""},
        UntrustedCase{"PluginsWritableByAGroupWithAnotherMember", Level::kPlugins, Fault::kMode, 0775, {"bob"},
                      "may be changed by group or others (mode 0775, owner alice (uid {uid}), group alice (gid {gid})): "
                      "its group may write to it and the group alice has other members: bob; fix: chmod g-w {full}"},
        UntrustedCase{"PluginsStickyForAll", Level::kPlugins, Fault::kMode, 01777, {"bob"},
                      "may be changed by group or others (mode 1777, owner alice (uid {uid}), group alice (gid {gid})): "
                      "its group may write to it and the group alice has other members: bob; everyone may add files "
                      "to it; fix: start from a folder of your own below it and give the path from there (a path is "
                      "checked from the folder it is started in)"},
        UntrustedCase{"PluginsALink", Level::kPlugins, Fault::kLink, 0, {}, "is a symbolic link"},
        UntrustedCase{"PluginsOfAnotherUser", Level::kPlugins, Fault::kOtherOwner, 0, {}, ""},
        UntrustedCase{"FileWritableByOthers", Level::kFile, Fault::kMode, 0646, {},
                      "may be changed by group or others (mode 0646, owner alice (uid {uid}), group alice (gid {gid})): "
                      "everyone may write to it; fix: chmod o-w {full}"},
        UntrustedCase{"FileWritableByItsPrivateGroup", Level::kFile, Fault::kMode, 0664, {}, ""},
        UntrustedCase{"FileWritableByAGroupWithAnotherMember", Level::kFile, Fault::kMode, 0664, {"bob"},
                      "may be changed by group or others (mode 0664, owner alice (uid {uid}), group alice (gid {gid})): "
                      "its group may write to it and the group alice has other members: bob; fix: chmod g-w {full}"},
        UntrustedCase{"FileALink", Level::kFile, Fault::kLink, 0, {}, "is a symbolic link"},
        UntrustedCase{"FileOfAnotherUser", Level::kFile, Fault::kOtherOwner, 0, {}, ""}),
    testing_support::CaseLabel());

// The check starts at the folder the host works in: a folder above it that everyone shares (as
// /tmp) is not walked, so a host installed below one loads its modules.
TEST_F(PluginModuleTest, AFolderEveryoneSharesAboveTheWorkingFolderIsNotWalked) {
    // A host tree one level below folder_, so folder_ can stand as the shared folder above the
    // working folder.
    const fs::path host = folder_ / "host";
    fs::create_directories(host / "plugins");
    fs::copy_file(TEST_MODULE_CHECKED, host / "plugins" / "Module.so");
    for (const fs::path& level : {host, host / "plugins", host / "plugins" / "Module.so"})
        fs::permissions(level, fs::perms(0755));
    // folder_ becomes writable by all with the sticky bit, as /tmp usually is, before the host
    // folder is entered and Open runs.
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    testing_support::WorkingFolder inside(host);
    std::string error;
    // A relative path, so the walk starts at host and does not climb to folder_.
    apps::PluginModule module = apps::PluginModule::Open("plugins/Module.so", error);
    ::chmod(folder_.c_str(), 0755);
    ASSERT_TRUE(module.IsLoaded()) << error;
    EXPECT_EQ(ModuleName(module), "checked");
}

// ---- What was checked is what loads, whatever is swapped in after the check.

struct SwapCase : testing_support::LabelledCase {
    const char* swapped;  // relative to the host's folder
};

class SwappedModuleTest : public PluginModuleTest, public ::testing::WithParamInterface<SwapCase> {};

// The hook runs after the trust check has passed. It moves the checked item aside and the planted
// one into its place, so a loader that opened the path again after checking would load the planted
// build.
TEST_P(SwappedModuleTest, TheCheckedModuleLoadsNotTheOneSwappedIn) {
    const fs::path planted_tree = folder_ / "planted";
    fs::create_directories(planted_tree / "plugins");
    fs::copy_file(TEST_MODULE_PLANTED, planted_tree / "plugins" / "Module.so");
    const std::string swapped = GetParam().swapped;
    // Counted so a pass can't come from a hook that never ran; one call means one check and one
    // swap.
    int swaps = 0;
    platform::SetTrustCheckedHook([&](const char*) {
        ++swaps;
        // Renamed rather than removed, so the checked build stays on disk under a new name.
        fs::rename(folder_ / swapped, folder_ / (swapped + ".checked"));
        // For the plugins row this moves the whole folder, so plugins/Module.so then names the
        // planted build inside a different folder.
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
