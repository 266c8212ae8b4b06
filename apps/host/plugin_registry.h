#pragma once
// The host application's plug-ins: the modules it loaded and the source types they registered.

#include <string>
#include <vector>

#include "apps/host/plugin_module.h"
#include "host/source_type.h"

namespace apps {

class PluginRegistry {
public:
    PluginRegistry() = default;
    ~PluginRegistry() { UnloadAll(); }
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    // Loads every plug-in module in `folder`, in name order, each told in the log. False when the
    // folder holds none.
    bool LoadFolder(const std::string& folder);
    // Loads one module and calls its LoadPlugin; false (told in the log) when it cannot be loaded
    // or has no LoadPlugin.
    bool Load(const std::string& path);
    // A plug-in's RegisterSourceType.
    bool Register(const wchar_t* name, const wchar_t* class_name, CreateSourceCallback create,
                  ConfigureSourceCallback configure);
    // The type registered under `name` as its class name or its name, or null.
    const SourceType* Find(const std::wstring& name) const;
    // The class names registered, in the order they were.
    std::vector<std::wstring> ClassNames() const;
    // Calls each module's UnloadPlugin, last loaded first, and lets go of it.
    void UnloadAll();

private:
    struct Module {
        std::string path;
        PluginModule module;
    };
    std::vector<Module> modules_;
    std::vector<SourceType> types_;
};

}  // namespace apps
