#pragma once
// The scene configuration file on disk: read whole, written back whole, held by one host at a time.

#include <memory>
#include <string>

#include "apps/host/scene_document.h"

namespace apps {

// The file a path names once symbolic links are followed (up to 40 of them); the path itself when
// it names no link.
std::string ResolvedSceneFilePath(const std::string& path);

// Reads a file; a missing file is not an error: `missing` is set and the result is null.
std::unique_ptr<SceneDocument> LoadSceneFile(const std::string& path, bool& missing, std::string& error);

// True when the file exists and grants no one the right to write it: the user wants it kept.
bool SceneFileIsReadOnly(const std::string& path);

// Replaces the file that `path` names (through symbolic links, their target) with the tree's text:
// a temporary beside it, flushed to disk, then renamed over it, so a crash never leaves half a
// file. The file keeps its mode and, where allowed, its owner; a stale temporary is removed first.
bool SaveSceneFile(const std::string& path, const SceneDocument& document, std::string& error);

}  // namespace apps
