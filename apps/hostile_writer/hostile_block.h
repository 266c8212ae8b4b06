#pragma once
// A channel's block handled the way a careless or hostile writer may handle it: resized, removed,
// made anew, or replaced by a FIFO under its name. Keeps the holders' shared lock while it holds
// an object, so the block's lifetime rule still applies to it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace apps {

class HostileBlock {
public:
    explicit HostileBlock(std::string object_name);
    ~HostileBlock();
    HostileBlock(const HostileBlock&) = delete;
    HostileBlock& operator=(const HostileBlock&) = delete;

    // Opens the object under the name, creating it when missing, and gives it `size` bytes.
    bool Create(std::size_t size, std::string& error);
    // Gives the held object `size` bytes; readers mapping past the new end fault.
    bool Resize(std::size_t size, std::string& error);
    // Removes the name and lets the held object go.
    void Remove();
    // Removes the name and puts a FIFO in its place; the FIFO stays until Remove or Create.
    bool PlaceFifo(std::string& error);

    // Writable bytes of the held object, its current size long; null when none is held.
    std::uint8_t* Bytes() const { return size_ > 0 ? view_ : nullptr; }
    std::size_t Size() const { return size_; }
    bool HoldsObject() const { return fd_ >= 0; }

private:
    void Close();
    void RemoveFifo();

    std::string object_name_;  // "/..."
    std::string fifo_path_;    // the object's path in the file system: where a FIFO goes
    int fd_ = -1;
    std::uint8_t* view_ = nullptr;  // the largest size ever asked for, mapped once per object
    std::size_t mapped_ = 0;
    std::size_t size_ = 0;
    bool fifo_placed_ = false;
};

}  // namespace apps
