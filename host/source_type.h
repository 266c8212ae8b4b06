#pragma once
// A source type as a host keeps it once a plug-in registered it: its two names and its callbacks.

#include <string>

#include "host/api.h"

struct SourceType {
    std::wstring name;
    std::wstring class_name;
    CreateSourceCallback create;
    ConfigureSourceCallback configure;
};
