/*
 * Reads the GUID keys that a source and its scene keep in their configuration elements, and
 * creates them on first use. EnsureKey does the read and the write for both public functions, and
 * FormatGuid gives a new key its braced text form. EnsureSceneGuid climbs two parents from the
 * data element to reach the scene element.
 */
#include "plugin/identity_keys.h"

#include <cstdio>

#include "host/log.h"
#include "host/xelement.h"

namespace {

String EnsureKey(XElement& element, const wchar_t* key) {
    String value(element.GetString(key, L""));
    // A value that compares equal to nullptr gets a new GUID, stored at once so that later calls
    // and saves see the same key.
    if (value == nullptr) {
        value = FormatGuid(platform::CreateGuid());
        element.SetString(key, value.Array());
    }
    return value;
}

}  // namespace

String FormatGuid(const platform::Guid& guid) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned{guid.Data1}, unsigned{guid.Data2}, unsigned{guid.Data3},
                  unsigned{guid.Data4[0]}, unsigned{guid.Data4[1]}, unsigned{guid.Data4[2]},
                  unsigned{guid.Data4[3]}, unsigned{guid.Data4[4]}, unsigned{guid.Data4[5]},
                  unsigned{guid.Data4[6]}, unsigned{guid.Data4[7]});
    return String(text);
}

String EnsureSourceGuid(XElement* data) {
    if (!data) {
        AppWarning(L"EnsureSourceGuid: no data element; the source has no identity key");
        return String();
    }
    return EnsureKey(*data, L"guid");
}

String EnsureSceneGuid(XElement* data) {
    XElement* source_element = data ? data->GetParent() : nullptr;
    XElement* scene_element = source_element ? source_element->GetParent() : nullptr;
    if (!scene_element) {
        AppWarning(L"EnsureSceneGuid: the data element has no scene element above it; "
                   L"the source has no frame channel");
        return String();
    }
    return EnsureKey(*scene_element, L"sceneGuid");
}
