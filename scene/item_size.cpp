/*
 * Keeps a scene item's size in proportion to its source's frame when the frame size changes.
 * ApplyFrameSizeChange truncates the new frame size to integers and hands it to UpdateItemSize.
 * UpdateItemSize reads the item's size ("cx"/"cy") and the frame size it was last scaled against
 * ("orix"/"oriy"), writes the rescaled size, records the new frame size and logs. The current
 * scene is then notified and the item named after the source element is updated.
 */
#include "scene/item_size.h"

#include <cmath>
#include <limits>

#include "host/api.h"
#include "host/log.h"
#include "host/string.h"
#include "host/xelement.h"

namespace {

constexpr float kDefaultItemSize = 32.0f;

// The item's size on one axis: the frame size times the item's scale. Where that scale is not a
// number or the product has no 32-bit value, the item takes the frame's own size, as on a first
// rescale.
std::int32_t ScaledItemSize(std::int32_t frame_size, float item_size, float recorded_frame_size) {
    // Example: frame 1920, item 960, recorded frame 1280 gives 960 / 1280 = 0.75 and 1920 * 0.75 =
    // 1440. A recorded size of 0 gives an infinite or NaN product, which falls back to frame_size.
    Vect2 scaled(static_cast<float>(frame_size), 0.0f);
    scaled *= Vect2(item_size / recorded_frame_size, 0.0f);
    const float product = scaled.x;
    // Both bounds are exactly 2^31 in float, so every product that passes fits an int32.
    if (!std::isfinite(product) || product >= 2147483648.0f || product < -2147483648.0f) {
        return frame_size;
    }
    return static_cast<std::int32_t>(product);
}

void LogNumber(const wchar_t* label, std::int32_t number) {
    String line(label);
    line << number;
    Log(L"%ls", line.Array());
}

}  // namespace

bool FrameSizeChanged(const Vect2& before, const Vect2& after) {
    return !(after.x == before.x) || !(after.y == before.y);
}

std::int32_t TruncateToInt32(float value) {
    // The negated test also sends NaN to INT32_MIN. -2147483649.0f rounds to -2^31 in float, so
    // -2^31 itself takes this return, which gives the same value.
    if (!(value > -2147483649.0f && value < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

void UpdateItemSize(XElement* source_element, std::int32_t width, std::int32_t height) {
    if (!source_element) return;
    if (width > 0 && height > 0) {
        // With no "orix"/"oriy" the recorded size defaults to the item's size, so the scale is 1
        // and the item takes the frame's size.
        const float cx = source_element->GetFloat(L"cx", kDefaultItemSize);
        const float cy = source_element->GetFloat(L"cy", kDefaultItemSize);
        const float orix = source_element->GetFloat(L"orix", cx);
        const float oriy = source_element->GetFloat(L"oriy", cy);
        source_element->SetInt(L"cx", ScaledItemSize(width, cx, orix));
        source_element->SetInt(L"cy", ScaledItemSize(height, cy, oriy));
        // The new frame size is recorded only after both scaled sizes are computed, because the
        // old one is their divisor.
        source_element->SetInt(L"orix", width);
        source_element->SetInt(L"oriy", height);
    }
    // Logged even when the size was rejected, so a zero or negative frame still shows up in the
    // log.
    LogNumber(L"Width: ", width);
    LogNumber(L"Height: ", height);
    LogNumber(L"cx: ", source_element->GetInt(L"cx", 0));
    LogNumber(L"cy: ", source_element->GetInt(L"cy", 0));
}

void ApplyFrameSizeChange(XElement* source_element, const Vect2& frame_size) {
    if (!source_element) return;
    UpdateItemSize(source_element, TruncateToInt32(frame_size.x), TruncateToInt32(frame_size.y));
    if (!API) return;
    if (Scene* scene = API->CurrentScene()) scene->SceneNotify();
    // The scene is looked up again after the notification rather than reused.
    if (Scene* scene = API->CurrentScene()) {
        if (SceneItem* item = scene->GetSceneItem(source_element->GetName())) item->Update();
    }
}
