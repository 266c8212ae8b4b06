#pragma once
// The moment a replacement's temporary exists, with its final mode and owner and nothing in it
// yet: tests look at it there. Set it only while no other thread replaces a file.

#include <functional>
#include <string>

namespace apps {

using ReplacementObserver = std::function<void(const std::string& temporary_path)>;
// Returns the previous observer; an empty one stops observing.
ReplacementObserver SetReplacementObserver(ReplacementObserver observer);

namespace replacement_detail {
void NotifyTemporaryCreated(const std::string& temporary_path);
}  // namespace replacement_detail

}  // namespace apps
