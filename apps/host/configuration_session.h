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
    // `named_by_user`: the user asked for this file, so a missing one is a mistake (a typo) rather
    // than a first run, and nothing is made in its place.
    explicit ConfigurationSession(std::string path, bool named_by_user = false)
        : path_(std::move(path)), named_by_user_(named_by_user) {}

    // Reads the file, or takes the default scene when there is none and the user named no file.
    // The exit status when the configuration cannot be used, or 0.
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
    bool named_by_user_ = false;
    SceneFile file_;
    std::unique_ptr<SceneDocument> document_;
    bool save_ = true;
    bool failed_ = false;
};

}  // namespace apps
