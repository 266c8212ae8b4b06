#pragma once
// A name the user probably meant, for a name that matches none: a class name typed with a letter
// off, in another case, or without the part a keyboard makes hard to type.

#include <string>
#include <vector>

namespace apps {

// The one of `names` closest to `typed` when it is close enough to have been meant: the same
// letters in another case, one holding the other (at least three letters of it), or within a few
// edits (one per four letters, at least two: a letter added, dropped or changed). Empty when none
// is, or when two are equally close.
std::wstring ClosestName(const std::wstring& typed, const std::vector<std::wstring>& names);

}  // namespace apps
