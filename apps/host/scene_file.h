#pragma once
// The host's scene configuration as a JSON file.
//
// An element is a JSON object: a member whose value is an object is a child element of that
// name; every other member is a key (text, integer or float; true and false read as 1 and 0).
// Order is kept. Keys are written before child elements.

#include <memory>
#include <string>

#include "host/xelement.h"

namespace apps {

// The configuration used when there is no file: one Quillet source at (0, 0) of a 1280 x 720
// canvas.
std::unique_ptr<XElement> DefaultSceneConfiguration();

// Parses JSON text into a tree under a root element. Null with `error` filled (with line and
// column for malformed text).
std::unique_ptr<XElement> ParseSceneConfiguration(const std::string& text, std::string& error);
std::string SerializeSceneConfiguration(const XElement& root);

// Reads a file; a missing file is not an error: `missing` is set and the result is null.
std::unique_ptr<XElement> LoadSceneFile(const std::string& path, bool& missing, std::string& error);
// Writes through a temporary file and a rename, so a crash never leaves half a file.
bool SaveSceneFile(const std::string& path, const XElement& root, std::string& error);

}  // namespace apps
