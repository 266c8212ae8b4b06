#pragma once
// Display settings of a source's "data" element that the source would read as something other
// than the user wrote: text or a fraction where a whole number belongs, or a value out of range.

#include <string>
#include <vector>

#include "apps/host/scene_document.h"
#include "host/xelement.h"

namespace apps {

// One warning per setting that is mistyped or out of range, naming the member (`path` is the
// element's path) and the expected form. A number is quoted as `document` says it was written
// (4294967295 stays so, though the key holds -1); without it, as the key holds it.
std::vector<std::string> CheckDisplaySettings(const XElement& data, const std::string& path,
                                              const SceneDocument* document = nullptr);

}  // namespace apps
