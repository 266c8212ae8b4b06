#pragma once
// scenes / Scene 1 / source / data, the way a host's configuration holds one source.

#include "host/xelement.h"

namespace testing_support {

struct SceneTree {
    XElement root{L"scenes"};
    XElement* scene = root.CreateElement(L"Scene 1");
    XElement* source = scene->CreateElement(L"Quillet 1");
    XElement* data = source->CreateElement(L"data");
};

}  // namespace testing_support
