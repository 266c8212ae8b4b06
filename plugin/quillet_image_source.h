#pragma once
// QuilletImageSource: shows the frames a companion program writes into its scene's frame block.
// Created by the host through CreateBitmapSource; every operation runs on the render thread.

#include <cstddef>

#include "host/image_source.h"
#include "reader/shared_tex_capture.h"
#include "render/display_settings.h"

class Shader;
class XElement;

class QuilletImageSource final : public ImageSource {
public:
    explicit QuilletImageSource(XElement* data);
    ~QuilletImageSource() override;

    // Storage comes from the host's allocator, zero-filled, and goes back there when the host
    // deletes the source. Null (and no construction) when the allocator has none.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    void AdvanceFrame(float seconds) override;
    void Draw(const Vect2& position, const Vect2& size) override;
    Vect2 QuerySize() override;
    void ReloadSettings() override;
    void Start() override;
    void Stop() override;

    const SharedTexCapture& Capture() const { return capture; }
    const DisplaySettings& Settings() const { return settings; }
    Shader* ColorKeyShader() const { return colorKeyShader; }

private:
    SharedTexCapture capture;
    XElement* data;
    DisplaySettings settings;
    Shader* colorKeyShader;
};
