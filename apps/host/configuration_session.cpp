/*
 * Handles one run's scene configuration. Load reads the file into document_ through SceneFile, or
 * takes the default scene, and returns an exit status. CheckSettings warns about each source's
 * display settings, and Save writes the document back unless Load cleared save_. Fail logs a
 * warning and marks the session failed without stopping it, so a run can finish and still report
 * failure. CheckSettings, Document and a Save that writes all dereference document_, so they
 * belong after a Load that returned 0.
 */
#include "apps/host/configuration_session.h"

#include "apps/common/command_line.h"
#include "apps/host/display_setting_check.h"
#include "apps/host/host_log_lines.h"
#include "apps/host/scene_shape.h"

namespace apps {

// Logs the text and marks the session failed; the caller decides whether to go on.
void ConfigurationSession::Fail(const std::string& text) {
    HostWarn(text);
    failed_ = true;
}

int ConfigurationSession::Load() {
    std::string message;
    // The policy SceneFile gets for a missing file: kLeaveIt when the user named the path, kMakeIt
    // otherwise.
    const auto when_missing = named_by_user_ ? SceneFile::WhenMissing::kLeaveIt : SceneFile::WhenMissing::kMakeIt;
    switch (file_.Load(path_, document_, message, when_missing)) {
    case SceneFile::Loading::kRead:
        break;
    case SceneFile::Loading::kMissing:
        // A missing file the user named ends the run with kExitBadInput, before document_ holds
        // anything.
        if (named_by_user_) {
            HostWarn("--scenes " + path_ + ": no such file; nothing is run and nothing is made. Run without --scenes "
                     "for the default scene (the host saves it as scenes.json in its folder on exit, a file to copy "
                     "and edit), or give the path of a scene file that exists");
            return kExitBadInput;
        }
        HostInform("no " + path_ + "; using the default scene");
        document_ = DefaultSceneConfiguration();
        break;
    // The file exists but was refused; it is not touched and the run stops as bad input.
    case SceneFile::Loading::kRefused:
        HostWarn(message + " (the file is left as it is)");
        return kExitBadInput;
    // Not bad input but something that could not be done, so it gets its own exit status.
    case SceneFile::Loading::kNotDone:
        HostWarn(message);
        return kExitNotDone;
    }
    // The host runs and saves all the same; the user learns a second host is not kept away.
    if (!file_.Unguarded().empty()) Fail(file_.Unguarded());
    // Once SceneFile reports the file cannot be saved, save_ is cleared, so Save later returns
    // true without writing; only a save that was not refused by choice counts as a failure.
    if (!file_.NotSaved().empty()) {
        // A file made read-only is kept as its owner wants; anything else is a save that cannot be done.
        if (file_.NotSavedByChoice()) {
            HostWarn(file_.NotSaved());
        } else {
            Fail(file_.NotSaved());
        }
        save_ = false;
    }
    return 0;
}

void ConfigurationSession::CheckSettings() const {
    const XElement* scenes = document_->Root().GetElement(L"scenes");
    // With no "scenes" element nothing is checked. Each child of a scene is a source, and only
    // sources with a "data" element are checked, under paths such as
    // /scenes/<scene>/<source>/data.
    for (std::size_t s = 0; scenes && s < scenes->NumElements(); ++s) {
        const XElement* scene = scenes->GetElementByIndex(s);
        for (std::size_t i = 0; i < scene->NumElements(); ++i) {
            const XElement* source = scene->GetElementByIndex(i);
            const XElement* data = source->GetElement(L"data");
            if (!data) continue;
            const std::string path = "/scenes/" + Narrow(scene->GetName()) + "/" + Narrow(source->GetName()) + "/data";
            for (const std::string& warning : CheckDisplaySettings(*data, path, document_.get())) HostWarn(warning);
        }
    }
}

bool ConfigurationSession::Save() {
    if (!save_) return true;
    std::string message;
    // Checked before writing: a name held by both a key and a child element would make the saved
    // file fail to load, so Save refuses and fails instead.
    if (const std::string twice = NameHeldTwice(document_->Root()); !twice.empty()) {
        Fail(twice + ": a plug-in left this name on a key and a child element at once; " + path_ +
             " is not saved, since it would not load again");
        return false;
    }
    if (file_.Save(*document_, message) == SceneFile::Saving::kSaved) {
        HostInform(message);
        return true;
    }
    Fail(message);
    return false;
}

}  // namespace apps
