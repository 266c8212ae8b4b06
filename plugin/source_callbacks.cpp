/*
 * Carries out the two host callbacks. Creation makes a QuilletImageSource for a data element.
 * Configuration creates the "data" child when it is missing, then ensures both keys and launches
 * the companion.
 */
#include "plugin/source_callbacks.h"

#include "launcher/launch_companion.h"
#include "host/log.h"
#include "host/xelement.h"
#include "plugin/identity_keys.h"
#include "plugin/quillet_image_source.h"

ImageSource* CreateBitmapSource(XElement* data) {
    if (!data) return nullptr;
    // Null when the host allocator gives no storage.
    return new QuilletImageSource(data);
}

bool ConfigureBitmapSource(XElement* source_element) {
    if (!source_element) {
        AppWarning(L"ConfigureBitmapSource: NULL element");
        return false;
    }
    XElement* data = source_element->GetElement(L"data");
    if (!data) data = source_element->CreateElement(L"data");
    EnsureSourceGuid(data);
    const String scene_key = EnsureSceneGuid(data);
    if (scene_key != nullptr) LaunchCompanion(scene_key);
    return true;
}
