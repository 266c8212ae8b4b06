#pragma once
// Where the host and its plug-ins write into the scene configuration, and in which form. A file
// that holds one of those members in the other form (an object where a key is written, or a key
// where a child element is made) would be saved with the name twice and then refused; so it is
// refused when it is loaded.

#include <string>

#include "host/xelement.h"

namespace apps {

// False, with `error` naming the member's path and the form expected, when a member that the host
// or a plug-in writes is held in the other form: "/scenes" must be an object; in each scene (an
// object under /scenes) "sceneGuid" a value; in each source (an object in a scene) "data" an
// object and "cx", "cy", "orix" and "oriy" values; in a source's "data" "guid" a value.
bool CheckSceneShape(const XElement& root, std::string& error);

// The path of the first name held twice by one element (a key and a child element, or two child
// elements), as a plug-in's edits could leave it; empty when there is none. Such a tree, written
// out, would not load.
std::string NameHeldTwice(const XElement& root);

}  // namespace apps
