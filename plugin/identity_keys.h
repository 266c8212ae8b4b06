#pragma once
// The identity keys a source and its scene carry in the scene configuration.

#include "host/string.h"
#include "platform/guid.h"

class XElement;

// The braced upper-case text of a GUID: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
String FormatGuid(const platform::Guid& guid);
// The data element's "guid", generated and stored first when empty.
String EnsureSourceGuid(XElement* data);
// The "sceneGuid" of the data element's grandparent (the scene element), generated and stored
// first when empty. Empty, with a warning, when the element has no scene element above it.
String EnsureSceneGuid(XElement* data);
