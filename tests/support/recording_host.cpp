/*
 * Gives the fake host its recording behaviour: each fake call appends a text entry to a shared
 * calls vector in the order it happens, and some calls also keep structured records such as
 * parameter sets, sprite draws and registered types. Textures and shaders take ids from one
 * counter in RecordingGraphics and log their own destruction into the same vector, so a test can
 * check the order of creation, use and release. Parameter handles carry their index plus 1000,
 * which SetColor and SetFloatParameter subtract again.
 */
#include "tests/support/recording_host.h"

#include <cstdlib>
#include <cstring>

#include "host/string.h"

namespace testing_support {

std::string Narrow(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }

FakeTexture::FakeTexture(std::vector<std::string>& calls, int id, unsigned width, unsigned height,
                         const void* pixels)
    : calls_(calls), id_(id), width_(width), height_(height) {
    // The size is computed as std::size_t at 4 bytes per pixel; for example, 2 x 3 gives 24 bytes.
    const std::size_t bytes = std::size_t{width} * height * 4;
    pixels_.resize(bytes);
    // With null pixels the buffer keeps the zeros from resize.
    if (pixels) std::memcpy(pixels_.data(), pixels, bytes);
}

FakeTexture::~FakeTexture() { calls_.push_back("~Texture#" + std::to_string(id_)); }

FakeShader::~FakeShader() { calls_.push_back("~Shader#" + std::to_string(id_)); }

ShaderParameter FakeShader::ParameterByIndex(unsigned index) {
    calls_.push_back("ParameterByIndex(" + std::to_string(index) + ")");
    // The handle encodes the index, so a set on the wrong handle is visible.
    return reinterpret_cast<ShaderParameter>(static_cast<std::uintptr_t>(index + 1000));
}

void FakeShader::SetColor(ShaderParameter parameter, std::uint32_t color) {
    // Subtracting 1000 undoes the encoding in ParameterByIndex, so the recorded index is the one
    // asked for.
    const auto index = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(parameter) - 1000);
    calls_.push_back("SetColor(" + std::to_string(index) + ")");
    sets.push_back({index, "color", color});
}

void FakeShader::SetFloatParameter(ShaderParameter parameter, float value) {
    const auto index = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(parameter) - 1000);
    calls_.push_back("SetFloatParameter(" + std::to_string(index) + ")");
    std::uint32_t bits = 0;
    // The float's bits are stored exactly, so a test can compare values without rounding.
    std::memcpy(&bits, &value, sizeof bits);
    sets.push_back({index, "float", bits});
}

Shader* RecordingGraphics::CreatePixelShaderFromFile(const wchar_t* path) {
    calls.push_back("CreatePixelShaderFromFile(" + Narrow(path ? path : L"") + ")");
    if (!shader_loads) return nullptr;
    // Shaders and textures share next_id_, so the ids show the overall order in which they were
    // made.
    return new FakeShader(calls, next_id_++);
}

Texture* RecordingGraphics::MakeTexture(unsigned width, unsigned height, int color_format,
                                        const void* pixels, bool build_mipmaps, bool is_static) {
    calls.push_back("MakeTexture(" + std::to_string(width) + "," + std::to_string(height) + "," +
                    std::to_string(color_format) + "," + (build_mipmaps ? "true" : "false") + "," +
                    (is_static ? "true" : "false") + ")");
    // The hook runs before the texture_makes check, so a test's writer acts even when the make
    // then fails.
    if (making_texture) making_texture();
    if (!texture_makes) return nullptr;
    // The caller owns the texture; last_texture only points to it, and the texture's destructor
    // logs its id.
    last_texture = new FakeTexture(calls, next_id_++, width, height, pixels);
    return last_texture;
}

Shader* RecordingGraphics::CurrentPixelShader() {
    calls.push_back("CurrentPixelShader");
    return bound;
}

void RecordingGraphics::BindPixelShader(Shader* shader) {
    const auto* fake = dynamic_cast<FakeShader*>(shader);
    // A null shader and a shader that is not a FakeShader are both logged as "null".
    calls.push_back("BindPixelShader(" + (fake ? "#" + std::to_string(fake->Id()) : std::string("null")) + ")");
    bound = shader;
}

void RecordingGraphics::DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1,
                                   float x2, float y2) {
    calls.push_back("DrawSprite");
    sprites.push_back({texture, color, x1, y1, x2, y2, bound});
}

SceneItem* FakeScene::GetSceneItem(const wchar_t* name) {
    calls_.push_back("GetSceneItem(" + Narrow(name ? name : L"") + ")");
    // A null name looks up the empty name.
    const auto found = items_.find(name ? name : L"");
    return found == items_.end() ? nullptr : found->second.get();
}

void FakeScene::AddItem(const std::wstring& name) {
    // Adding a name that already exists replaces that item.
    items_[name] = std::make_unique<FakeSceneItem>(calls_);
}

bool RecordingApi::RegisterSourceType(const wchar_t* name, const wchar_t* class_name,
                                      CreateSourceCallback create,
                                      ConfigureSourceCallback configure) {
    // Registration always succeeds; a null name or class name is stored as empty.
    registered.push_back({name ? name : L"", class_name ? class_name : L"", create, configure});
    return true;
}

Scene* RecordingApi::CurrentScene() {
    calls.push_back("CurrentScene");
    return current_scene;
}

}  // namespace testing_support
