#pragma once
// The host's graphics system, as sources see it. Every operation runs on the render thread.
// A colour value is 0xAARRGGBB: alpha in the top byte, then red, green and blue.

#include <cstdint>

// Colour-format code for 8-bit RGBA textures: bytes R, G, B, A in memory, first row on top.
constexpr int kColorFormatRGBA = 4;

class Texture {
public:
    virtual ~Texture() = default;
    virtual unsigned Width() const = 0;
    virtual unsigned Height() const = 0;
};

// Opaque handle of a shader parameter.
using ShaderParameter = void*;

class Shader {
public:
    virtual ~Shader() = default;
    virtual ShaderParameter ParameterByIndex(unsigned index) = 0;
    // Colour value: alpha in the top byte, the colour in the low 24 bits.
    virtual void SetColor(ShaderParameter parameter, std::uint32_t color) = 0;
    virtual void SetFloatParameter(ShaderParameter parameter, float value) = 0;
};

class GraphicsSystem {
public:
    virtual ~GraphicsSystem() = default;
    // Null when the file is missing or does not load. Path separators may be '\'.
    virtual Shader* CreatePixelShaderFromFile(const wchar_t* path) = 0;
    // The texture keeps its own copy: all width * height * 4 pixel bytes are read during the call.
    virtual Texture* MakeTexture(unsigned width, unsigned height, int color_format,
                                 const void* pixels, bool build_mipmaps, bool is_static) = 0;
    virtual Shader* CurrentPixelShader() = 0;
    virtual void BindPixelShader(Shader* shader) = 0;
    // Maps the texture's top-left corner to (x1, y1) and its bottom-right corner to (x2, y2).
    // The colour's top byte is the alpha, its low 24 bits the tint.
    virtual void DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1, float x2,
                            float y2) = 0;
};
