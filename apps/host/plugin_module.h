#pragma once
// A plug-in module loaded by the system's loader, and its entry points looked up by name. Every
// program and test of the project that loads a plug-in module loads it through this class.

#include <string>

namespace apps {

class PluginModule {
public:
    PluginModule() = default;
    // Takes over a handle the system's loader gave.
    explicit PluginModule(void* handle) : handle_(handle) {}
    PluginModule(PluginModule&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    PluginModule& operator=(PluginModule&& other) noexcept;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule() { Close(); }

    // The file name ending of a plug-in module here (".so" or ".dll").
    static const char* Suffix();

    // The loaded module, or one that is not loaded with `error` filled. On POSIX systems a module
    // is loaded only when platform::OpenTrustedFile accepts it (no other user could have planted or
    // changed it), and what loads is the file that was checked, through its descriptor; `error`
    // then says why not. On Windows the system's loader takes the path as it is.
    static PluginModule Open(const std::string& path, std::string& error);

    bool IsLoaded() const { return handle_ != nullptr; }
    // The address of an exported entry point, or null.
    void* Symbol(const char* name) const;
    template <typename Function>
    Function* Entry(const char* name) const {
        return reinterpret_cast<Function*>(Symbol(name));
    }
    // Lets go of the module; true when the loader accepted that (the module may stay loaded for
    // other reasons). A module that is not loaded closes with false.
    bool Close();

private:
    void* handle_ = nullptr;
};

}  // namespace apps
