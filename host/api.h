#pragma once
// The host's application interface and the globals every plug-in reaches it through.

#include "host/alloc.h"
#include "host/graphics.h"
#include "host/scene.h"

class ImageSource;
class XElement;

// Create callback: the source's data element -> a new source, or null. Render thread.
using CreateSourceCallback = ImageSource* (*)(XElement* data);
// Configure callback: the source's own element -> whether it was configured. UI thread.
using ConfigureSourceCallback = bool (*)(XElement* source_element);

class APIInterface {
public:
    virtual ~APIInterface() = default;
    // Plug-in load thread.
    virtual bool RegisterSourceType(const wchar_t* name, const wchar_t* class_name,
                                    CreateSourceCallback create,
                                    ConfigureSourceCallback configure) = 0;
    // The live scene, or null. Render thread.
    virtual Scene* CurrentScene() = 0;
};

extern APIInterface* API;
extern GraphicsSystem* GS;
extern Alloc* MainAllocator;
