#pragma once
// Keeping a source's scene item at its scale relative to the frame when the frame size changes.
// Render thread.

#include <cstdint>

#include "host/vect.h"

class XElement;

// Any difference, NaN on either side included, is a change.
bool FrameSizeChanged(const Vect2& before, const Vect2& after);

// Rescales "cx"/"cy" by the item's scale relative to its recorded frame size ("orix"/"oriy"),
// records the new frame size, and logs the four size lines. A zero or negative size writes nothing.
void UpdateItemSize(XElement* source_element, std::int32_t width, std::int32_t height);

// Everything a change of frame size sets off: the item rescaled, the current scene notified, and
// the item of the source element's name updated. Steps without a scene or item are skipped.
void ApplyFrameSizeChange(XElement* source_element, const Vect2& frame_size);

// Truncation toward zero; NaN and values outside the 32-bit range give INT32_MIN, as the
// processor's own conversion does, without the undefined behaviour of a plain cast.
std::int32_t TruncateToInt32(float value);
