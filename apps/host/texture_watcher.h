#pragma once
// What the host's software graphics tells of its textures.

class Texture;

namespace apps {

// Told of every texture the graphics system makes, destroys and draws, on the render thread, as
// it happens: Made from inside MakeTexture (so while its maker is still in the call), Destroyed
// from the texture's destructor, Drawn from DrawSprite. It must outlive the textures made while it
// was set.
class TextureWatcher {
public:
    virtual void Made(const Texture* texture) = 0;
    virtual void Destroyed(const Texture* texture) = 0;
    virtual void Drawn(const Texture* texture) = 0;

protected:
    ~TextureWatcher() = default;
};

}  // namespace apps
