#pragma once
// Shared by the systems' ways of replacing a file.

#include <string>
#include <string_view>

namespace apps::replacement_detail {

// A fresh temporary name for a file called `name` in the same folder.
std::string TemporaryNameFor(std::string_view name);

}  // namespace apps::replacement_detail
