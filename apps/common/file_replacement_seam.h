#pragma once
// The moment a replacement's temporary exists, with its final mode and owner and nothing in it
// yet, and the temporary's name: tests look at it there and plant at it. Set them only while no
// other thread replaces a file.

#include <functional>
#include <string>

namespace apps {

using ReplacementObserver = std::function<void(const std::string& temporary_path)>;
// Returns the previous observer; an empty one stops observing.
ReplacementObserver SetReplacementObserver(ReplacementObserver observer);

// The temporary's name for a file called `name`, chosen by a test (a name it planted something
// at); an empty result, or an empty namer, falls back to a random name. Returns the previous one.
using TemporaryNamer = std::function<std::string(const std::string& name)>;
TemporaryNamer SetTemporaryNamer(TemporaryNamer namer);

namespace replacement_detail {
void NotifyTemporaryCreated(const std::string& temporary_path);
}  // namespace replacement_detail

}  // namespace apps
