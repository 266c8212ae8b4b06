#pragma once
// A named block of shared memory, created or opened by name, mapped while a reader uses it.
//
// Lifetime follows the Windows model: the block lives while any process holds it open, and the
// last holder to close it removes the name. A block that exists keeps its size; a new one is
// zero-filled and sized as asked. Only a block owned by this user and closed to others is used.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SharedBlock {
public:
    // Longest object name the system takes.
    static constexpr std::size_t kMaxNameBytes = 255;

    SharedBlock();
    SharedBlock(SharedBlock&&) noexcept;
    SharedBlock& operator=(SharedBlock&&) noexcept;
    ~SharedBlock();

    // Opens the block `name` ("/..."), creating it with `create_size` bytes when there is none.
    // On failure the block is invalid and `error` says why.
    static SharedBlock CreateOrOpen(const std::string& name, std::size_t create_size,
                                    std::string& error);

    bool IsValid() const;
    // The block's size now, as another process may have changed it; 0 when unknown.
    std::size_t CurrentSize() const;
    // The first `size` bytes, or null when the block is smaller (`error` says so). The system
    // mapping is kept between views, so a view is cheap; use it only until UnmapView.
    const std::uint8_t* MapView(std::size_t size, std::string& error);
    std::uint8_t* MapWritableView(std::size_t size, std::string& error);
    void UnmapView();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs `body`; if it touches a mapping past the end of a shrunk object, the fault is caught and the
// result is false. Nothing in `body` may need its destructors run when that happens.
bool RunGuardedAgainstBusError(void (*body)(void* context), void* context);

template <typename Body>
bool RunGuarded(Body&& body) {
    return RunGuardedAgainstBusError(
        [](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); }, &body);
}

}  // namespace platform
