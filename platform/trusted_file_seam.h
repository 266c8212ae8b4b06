#pragma once
// The moment between a file's check and its use, which tests take to swap the file.

#include <functional>

namespace platform {

// Called with the path once OpenTrustedFile (POSIX systems) has checked a file, before its caller
// uses it: the moment another user would swap the file. The setter returns the previous hook; an
// empty function removes it. Replace it only while no other thread opens a trusted file.
using TrustCheckedHook = std::function<void(const char* path)>;
TrustCheckedHook SetTrustCheckedHook(TrustCheckedHook hook);

}  // namespace platform
