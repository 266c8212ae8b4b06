#pragma once
// Shared by the systems' ways of holding the scene file.

#include <memory>
#include <string>

#include "apps/host/scene_file.h"

namespace apps::scene_file_detail {

// kLargestSceneFile for people: "4 MiB".
std::string SizeLimitText();

// The document of a file's text: kRead, kRefused with the reason, or kNotDone when memory ran out.
SceneFile::Loading Parse(const std::string& path, const std::string& text, std::unique_ptr<SceneDocument>& document,
                         std::string& message);

}  // namespace apps::scene_file_detail
