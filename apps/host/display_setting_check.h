#pragma once
// Display settings of a source's "data" element that the source would read as something other
// than the user wrote: text or a fraction where a whole number belongs, or a value out of range.

#include <string>
#include <vector>

#include "host/xelement.h"

namespace apps {

// One warning per setting that is mistyped or out of range, naming the member (`path` is the
// element's path) and the expected form.
std::vector<std::string> CheckDisplaySettings(const XElement& data, const std::string& path);

}  // namespace apps
