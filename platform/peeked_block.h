#pragma once
// A read-only look at a live frame block by its object name: never creates it, never blocks on
// what lies at the name (a FIFO, a device), follows no link, and reads with pread so a writer
// that shrinks the block cannot crash the reader. On Windows the block is a named section, which
// cannot shrink and keeps its name while it is held: it is read through a view.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Who owns a block and who may use it (POSIX systems).
struct ObjectOwner {
    std::uint32_t uid = 0;
    unsigned mode = 0;  // permission bits
};

// Which object a name led to: the same for the same object opened again, whatever its name.
struct ObjectIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const ObjectIdentity&, const ObjectIdentity&) = default;
};

// Whether a reader of this user would take the block at all, before any rule about its size.
struct PeekTaken {
    bool taken = false;
    bool not_ready = false;  // not taken for now: being made, or locked exclusively by a holder
    std::string reason;      // why not
};

class PeekedBlock {
public:
    enum class Opened { kYes, kMissing, kNotARegularFile, kFailed };

    PeekedBlock();
    PeekedBlock(PeekedBlock&& other) noexcept;
    PeekedBlock& operator=(PeekedBlock&& other) noexcept;
    PeekedBlock(const PeekedBlock&) = delete;
    PeekedBlock& operator=(const PeekedBlock&) = delete;
    ~PeekedBlock();

    // Opens the object read-only; `error` tells why when the result is not kYes.
    Opened Open(const std::string& object_name, std::string& error);
    void Close();
    bool IsOpen() const;

    // Whether the plug-in's reader, run by this user, would take the open block, by the reader's
    // own rule. Once taken, later calls say so at once: a reader holding it keeps anyone from
    // locking it. The peek is no holder: the shared lock the rule takes is let go at once, so a
    // peek never keeps a name alive, nor removes one.
    PeekTaken TakeAsReader();
    // Whether the name still leads to the object that was opened (not removed or replaced).
    bool StillNamed() const;

    std::size_t Size() const;
    // Who owns it; nothing where the system has no such owner (Windows).
    std::optional<ObjectOwner> Owner() const;

    // The open object's identity; nothing when none is open, or where the system tells none (Windows).
    std::optional<ObjectIdentity> Identity() const;

    bool ReadAt(void* buffer, std::size_t length, std::size_t offset) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
