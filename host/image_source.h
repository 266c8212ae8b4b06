#pragma once
// Base class of every source. The host calls these on its render thread, one at a time per source.
// The order of the virtual operations is part of the host's binary interface.

#include "host/vect.h"

class ImageSource {
public:
    virtual ~ImageSource() = default;

    virtual void Preprocess() {}
    // Once per host frame, with the seconds since the previous one.
    virtual void AdvanceFrame(float /*seconds*/) {}
    virtual void Draw(const Vect2& /*position*/, const Vect2& /*size*/) {}
    virtual Vect2 QuerySize() { return Vect2(); }
    virtual void ReloadSettings() {}
    // When the source's scene becomes live, and when it stops being live.
    virtual void Start() {}
    virtual void Stop() {}
    virtual void GlobalSourceLeaveScene() {}
    virtual void GlobalSourceEnterScene() {}

    virtual void SetFloat(const wchar_t* /*name*/, float /*value*/) {}
    virtual void SetInt(const wchar_t* /*name*/, int /*value*/) {}
    virtual void SetString(const wchar_t* /*name*/, const wchar_t* /*value*/) {}
    virtual void SetVector(const wchar_t* /*name*/, const Vect& /*value*/) {}
    virtual void SetVector2(const wchar_t* /*name*/, const Vect2& /*value*/) {}
    virtual void SetVector4(const wchar_t* /*name*/, const Vect4& /*value*/) {}
    virtual void SetMatrix(const wchar_t* /*name*/, const Matrix& /*value*/) {}

    virtual bool GetFloat(const wchar_t* /*name*/, float& /*value*/) const { return false; }
    virtual bool GetInt(const wchar_t* /*name*/, int& /*value*/) const { return false; }
    virtual bool GetString(const wchar_t* /*name*/, const wchar_t*& /*value*/) const {
        return false;
    }
    virtual bool GetVector(const wchar_t* /*name*/, Vect& /*value*/) const { return false; }
    virtual bool GetVector2(const wchar_t* /*name*/, Vect2& /*value*/) const { return false; }
    virtual bool GetVector4(const wchar_t* /*name*/, Vect4& /*value*/) const { return false; }
    virtual bool GetMatrix(const wchar_t* /*name*/, Matrix& /*value*/) const { return false; }
};
