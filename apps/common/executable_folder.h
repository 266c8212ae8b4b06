#pragma once
// The folder that holds the running program, which is the folder of a host's installation.

#include <string>

namespace apps {

// Empty when the system cannot tell.
std::string ExecutableFolder();

}  // namespace apps
