#pragma once
// The host application's scene configuration for one run: read (or the default scene when there is
// no file), its display settings checked, and written back at the end unless that cannot or must
// not be done.

#include <memory>
#include <string>

#include "apps/host/scene_document.h"
#include "apps/host/scene_file.h"

namespace apps {

class ConfigurationSession {
public:
    explicit ConfigurationSession(std::string path) : path_(std::move(path)) {}

    // Reads the file, or takes the default scene when there is none. The exit status when the
    // configuration cannot be used, or 0.
    int Load();
    // Warns of every source's display settings that will not be shown as written.
    void CheckSettings() const;
    // Writes the configuration back, when it is to be saved; false when that failed.
    bool Save();

    SceneDocument& Document() { return *document_; }
    // Whether something asked for could not be done (each told in a warning).
    bool Failed() const { return failed_; }

private:
    void Fail(const std::string& text);

    std::string path_;
    SceneFile file_;
    std::unique_ptr<SceneDocument> document_;
    bool save_ = true;
    bool failed_ = false;
};

}  // namespace apps
