#pragma once
// A named block of shared memory, created or opened by its name, mapped while it is used.
//
// Lifetime follows the Windows model: the block lives while any process holds it open, and the
// last holder to close it removes the name (one that only reads, kExistingOnly, neither keeps the
// block nor removes it). A block that exists keeps its size; a new one is
// zero-filled and sized as asked. Only a block owned by this user and writable by nobody else is
// used (others may be allowed to read it).
//
// Another process may shrink the block, remove its name or put something else there at any
// moment. Reads and writes of a view therefore happen inside an access (BeginAccess, EndAccess):
// an access that a shrink would fault completes on zeros instead, and EndAccess reports it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// What an attempt to open a block came to.
enum class BlockOpen {
    kOpened,    // the block is held
    kNotReady,  // another holder is creating, sizing, locking or removing it: try again later
    kRefused,   // not usable (not a regular object, writable by others, a name the system cannot take, ...)
    kTaken,     // another user's block holds the name: the channel is theirs until they let it go
    kNoSpace,   // the system has no memory left to give a new block (shared memory is full): try again later
    kMissing,   // no block at the name, and this opener may not make one (BlockCreation::kExistingOnly)
};

// Whether opening a block may make it.
enum class BlockCreation {
    kCreateWhenMissing,  // a writer, or the plug-in's reader: makes the block, sized and given its pages
    // A program that only reads: takes an existing, sized block and never creates, sizes, locks or
    // removes one. A name with nothing behind it yet is kMissing.
    kExistingOnly,
};

class SharedBlock {
public:
    SharedBlock();
    SharedBlock(SharedBlock&&) noexcept;
    // Closes the block held before, as the destructor does.
    SharedBlock& operator=(SharedBlock&&) noexcept;
    ~SharedBlock();

    // Opens the block the system calls `system_name` (UTF-8, named as SystemBlockNaming says),
    // creating it with `create_size` zero bytes when none exists and `creation` allows it. A block
    // made here is given all its memory at once, so that no later read or write of it can fault
    // for want of memory; when the system has none left, the result is kNoSpace. Never waits. On
    // anything but kOpened `block` is left invalid and `error` says why.
    static BlockOpen Open(std::string_view system_name, std::size_t create_size, SharedBlock& block,
                          std::string& error, BlockCreation creation = BlockCreation::kCreateWhenMissing);

    bool IsValid() const;
    // True while the name still leads to the object held: false once it was removed, or replaced by
    // another object or by anything that is not a block. Never blocks, never follows a link. A
    // system call: for now and then, not every frame.
    bool IsStillNamed() const;
    // The block's size now, as another process may have changed it; 0 when unknown. A system call.
    std::size_t CurrentSize() const;

    // The first `size` bytes, or null when the block is smaller (`error` says so). The system
    // mapping is kept between views, so a view is cheap once made; use it only inside an access and
    // only until UnmapView.
    const std::uint8_t* MapView(std::size_t size, std::string& error);
    std::uint8_t* MapWritableView(std::size_t size, std::string& error);
    void UnmapView();
    // Lets the system mapping go as well, so the next view maps the block afresh.
    void DropMapping();

    // Arms the view for one access: until EndAccess, a read or write that faults because the
    // block shrank completes on zero pages instead. Another library may have taken the fault
    // handler since the last access, so every access makes sure it is ours: one system call. (A
    // handler installed in the middle of an access still gets that access's fault.)
    void BeginAccess();
    // True when the access completed on the block's own memory. False when a fault was answered
    // with zeros: whatever the access produced is garbage, and the view is gone (map it again).
    [[nodiscard]] bool EndAccess();

private:
    void Close();

    struct State;
    std::unique_ptr<State> state_;
};

// Takes back what views changed in the process as a whole (on POSIX, the bus-error handler), so
// none of it points into a module that is being unloaded. Call once no block is mapped any more;
// the next view sets it up again.
void ReleaseFaultHandling();

// What SharedBlock::Open takes as a block's name on this system.
enum class BlockNaming {
    kObjectName,  // the shared-memory object name ('/', then the name escaped), on POSIX
    kBlockName,   // the block's own name, on Windows
};
BlockNaming SystemBlockNaming();

}  // namespace platform
