#pragma once
// A recording fake host: the API, the graphics system and the allocator, installed as the host's
// globals for the life of the object. Every call is recorded in order.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/host/counting_allocator.h"
#include "apps/host/host_globals.h"
#include "host/api.h"
#include "host/graphics.h"
#include "host/scene.h"
#include "host/source_type.h"

namespace testing_support {

class FakeTexture final : public Texture {
public:
    FakeTexture(std::vector<std::string>& calls, int id, unsigned width, unsigned height,
                const void* pixels);
    ~FakeTexture() override;
    unsigned Width() const override { return width_; }
    unsigned Height() const override { return height_; }
    const std::vector<std::uint8_t>& Pixels() const { return pixels_; }
    int Id() const { return id_; }

private:
    std::vector<std::string>& calls_;
    int id_;
    unsigned width_;
    unsigned height_;
    std::vector<std::uint8_t> pixels_;
};

struct ParameterSet {
    unsigned index;
    std::string kind;     // "color" or "float"
    std::uint32_t value;  // the colour, or the float's bit pattern
};

class FakeShader final : public Shader {
public:
    FakeShader(std::vector<std::string>& calls, int id) : calls_(calls), id_(id) {}
    ~FakeShader() override;
    ShaderParameter ParameterByIndex(unsigned index) override;
    void SetColor(ShaderParameter parameter, std::uint32_t color) override;
    void SetFloatParameter(ShaderParameter parameter, float value) override;
    int Id() const { return id_; }
    std::vector<ParameterSet> sets;

private:
    std::vector<std::string>& calls_;
    int id_;
};

struct SpriteDraw {
    Texture* texture;
    std::uint32_t color;
    float x1, y1, x2, y2;
    Shader* bound_shader;
};

class RecordingGraphics : public GraphicsSystem {
public:
    Shader* CreatePixelShaderFromFile(const wchar_t* path) override;
    Texture* MakeTexture(unsigned width, unsigned height, int color_format, const void* pixels,
                         bool build_mipmaps, bool is_static) override;
    Shader* CurrentPixelShader() override;
    void BindPixelShader(Shader* shader) override;
    void DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1, float x2,
                    float y2) override;

    bool shader_loads = true;   // false: CreatePixelShaderFromFile gives null
    bool texture_makes = true;  // false: MakeTexture gives null
    // Called by MakeTexture before it reads the pixels: a test's writer acts there, in the middle
    // of a reader's copy.
    std::function<void()> making_texture;
    Shader* bound = nullptr;
    std::vector<std::string> calls;
    std::vector<SpriteDraw> sprites;
    FakeTexture* last_texture = nullptr;

private:
    int next_id_ = 1;
};

class FakeSceneItem final : public SceneItem {
public:
    explicit FakeSceneItem(std::vector<std::string>& calls) : calls_(calls) {}
    void Update() override { calls_.push_back("SceneItem::Update"); }

private:
    std::vector<std::string>& calls_;
};

class FakeScene final : public Scene {
public:
    explicit FakeScene(std::vector<std::string>& calls) : calls_(calls) {}
    void SceneNotify() override { calls_.push_back("SceneNotify"); }
    SceneItem* GetSceneItem(const wchar_t* name) override;
    void AddItem(const std::wstring& name);
    void ClearItems() { items_.clear(); }

private:
    std::vector<std::string>& calls_;
    std::map<std::wstring, std::unique_ptr<FakeSceneItem>> items_;
};

// The fake hosts' one counting allocator; the recording host has it poison every block.
using CountingAllocator = apps::CountingAllocator;

class RecordingApi final : public APIInterface {
public:
    bool RegisterSourceType(const wchar_t* name, const wchar_t* class_name,
                            CreateSourceCallback create, ConfigureSourceCallback configure) override;
    Scene* CurrentScene() override;

    std::vector<SourceType> registered;
    Scene* current_scene = nullptr;
    std::vector<std::string>& calls;
    explicit RecordingApi(std::vector<std::string>& call_log) : calls(call_log) {}
};

// Installs itself as API, GS and MainAllocator; restores the previous globals when destroyed.
class RecordingHost {
public:
    RecordingHost() = default;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    RecordingGraphics graphics;
    CountingAllocator allocator{/*poison=*/true};
    std::vector<std::string> scene_calls;
    RecordingApi api{scene_calls};
    FakeScene scene{scene_calls};

private:
    // Last, so the globals are set once the members exist and put back before they go.
    apps::HostGlobals globals_{&api, &graphics, &allocator};
};

std::string Narrow(const std::wstring& text);

}  // namespace testing_support
