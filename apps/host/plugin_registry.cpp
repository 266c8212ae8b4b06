/*
 * Loads plug-in modules from a folder, keeps them loaded, and records the source types registered
 * through Register, which Find and ClassNames search. LoadFolder calls Load for each module file
 * in sorted order. Load calls the module's LoadPlugin. UnloadAll calls each UnloadPlugin and
 * closes the modules in reverse load order, then forgets every type.
 */
#include "apps/host/plugin_registry.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <utility>

#include "apps/host/host_log_lines.h"

namespace apps {

namespace fs = std::filesystem;

bool PluginRegistry::LoadFolder(const std::string& folder) {
    const std::string suffix = PluginModule::Suffix();
    std::error_code failure;
    std::vector<fs::path> paths;
    // With the error_code overload, a folder that cannot be opened yields no entries rather than
    // throwing, and the warning below reports it.
    for (const auto& entry : fs::directory_iterator(folder, failure)) {
        if (entry.is_regular_file() && entry.path().extension() == suffix) paths.push_back(entry.path());
    }
    if (failure) HostWarn("cannot list " + folder + ": " + failure.message());
    if (paths.empty()) return false;
    // Sorting fixes the load order, and with it the registration order that Find's first-match
    // rule depends on.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) Load(path.string());
    return true;
}

bool PluginRegistry::Load(const std::string& path) {
    std::string error;
    PluginModule module = PluginModule::Open(path, error);
    if (!module.IsLoaded()) {
        HostWarn("cannot load " + path + ": " + error);
        return false;
    }
    auto* load = module.Entry<bool()>("LoadPlugin");
    if (!load) {
        HostWarn(path + " has no LoadPlugin");
        return false;
    }
    // The module is stored before LoadPlugin runs, so it stays loaded even when LoadPlugin returns
    // false, and UnloadAll will still call its UnloadPlugin.
    modules_.push_back({path, std::move(module)});
    const bool loaded = load();
    HostInform("loaded " + path + (loaded ? "" : " (LoadPlugin returned false)"));
    return true;
}

bool PluginRegistry::Register(const wchar_t* name, const wchar_t* class_name, CreateSourceCallback create,
                              ConfigureSourceCallback configure) {
    if (!name || !class_name || !create) return false;
    types_.push_back({name, class_name, create, configure});
    HostInform("registered source type \"" + Narrow(class_name) + "\"");
    return true;
}

const SourceType* PluginRegistry::Find(const std::wstring& name) const {
    for (const SourceType& type : types_) {
        // Either the class name or the display name matches; with duplicates, the earliest
        // registered type wins.
        if (type.class_name == name || type.name == name) return &type;
    }
    return nullptr;
}

std::vector<std::wstring> PluginRegistry::ClassNames() const {
    std::vector<std::wstring> names;
    for (const SourceType& type : types_) names.push_back(type.class_name);
    return names;
}

void PluginRegistry::UnloadAll() {
    // Reverse order closes the last-loaded module first.
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) {
        if (auto* unload = module->module.Entry<void()>("UnloadPlugin")) unload();
        module->module.Close();
    }
    modules_.clear();
    types_.clear();
}

}  // namespace apps
