#pragma once
// The callbacks registered with the host for the source type, and its two names.

class ImageSource;
class XElement;

inline constexpr const wchar_t* kSourceTypeName = L"Vantor直播Quillet源插件";
inline constexpr const wchar_t* kSourceClassName = L"Vantor直播Quillet";

// A new source for the data element, or null (no element, or no storage). Render thread.
ImageSource* CreateBitmapSource(XElement* data);
// Makes sure of the identity keys under the source element's "data" child and starts the
// companion; shows no dialog. False, with a warning, for a null element. UI thread.
bool ConfigureBitmapSource(XElement* source_element);
