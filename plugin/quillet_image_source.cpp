/*
 * Ties one host image source to a SharedTexCapture. The settings and the scene's key choose the
 * channel, each frame tick polls the capture, and Draw hands the capture's texture to DrawFrame.
 * The constructor loads the settings before it makes the colour-key shader. Start makes sure both
 * keys exist and launches the companion for the scene key.
 */
#include "plugin/quillet_image_source.h"

#include <cstring>

#include "launcher/launch_companion.h"
#include "host/api.h"
#include "host/log.h"
#include "host/xelement.h"
#include "plugin/identity_keys.h"
#include "render/frame_drawing.h"
#include "scene/item_size.h"

void* QuilletImageSource::operator new(std::size_t size) noexcept {
    if (!MainAllocator) return nullptr;
    void* block = MainAllocator->Allocate(size);
    if (block) std::memset(block, 0, size);
    return block;
}

void QuilletImageSource::operator delete(void* block) noexcept {
    if (block && MainAllocator) MainAllocator->Free(block);
}

QuilletImageSource::QuilletImageSource(XElement* data_element)
    : capture(), data(data_element), settings(), colorKeyShader(nullptr) {
    ReloadSettings();
    colorKeyShader = GS ? GS->CreatePixelShaderFromFile(kColorKeyShaderPath) : nullptr;
    Log(L"Using bitmap image");
}

QuilletImageSource::~QuilletImageSource() {
    delete colorKeyShader;
    colorKeyShader = nullptr;
    // The frame reader goes next, as the last member left standing.
}

void QuilletImageSource::AdvanceFrame(float seconds) {
    const Vect2 before = capture.FrameSize();
    capture.Poll(seconds);
    const Vect2 after = capture.FrameSize();
    // Only a change in size reaches the scene item: the data element's parent is passed, or null
    // when there is no data element.
    if (!FrameSizeChanged(before, after)) return;
    ApplyFrameSizeChange(data ? data->GetParent() : nullptr, after);
}

void QuilletImageSource::Draw(const Vect2& position, const Vect2& size) {
    DrawFrame(capture.GetTexture(), settings, colorKeyShader, position, size);
}

Vect2 QuilletImageSource::QuerySize() { return capture.FrameSize(); }

void QuilletImageSource::ReloadSettings() {
    // SetChannel keeps only the first non-empty name, so a reload never moves a running capture to
    // another channel; the settings and the refresh interval are read again each time.
    capture.SetChannel(EnsureSceneGuid(data));
    if (data) ReadDisplaySettings(*data, settings);
    capture.SetRefreshInterval(settings.refreshInterval);
}

void QuilletImageSource::Start() {
    EnsureSourceGuid(data);
    const String scene_key = EnsureSceneGuid(data);
    if (scene_key != nullptr) LaunchCompanion(scene_key);
}

void QuilletImageSource::Stop() {}
