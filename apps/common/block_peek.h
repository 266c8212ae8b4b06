#pragma once
// A read-only look at a live frame block by its object name: never creates it, never blocks on
// what lies at the name (a FIFO, a device), follows no link, and reads with pread so a writer
// that shrinks the block cannot crash the reader. On Windows the block is a named section, which
// cannot shrink and keeps its name while it is held: it is read through a view.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/header_grammar.h"
#ifdef _WIN32
#include "platform/win32/system_handle.h"
#else
#include "platform/posix/file_descriptor.h"
#endif

namespace apps {

struct LiveBlock {
    std::string object_name;  // "/PCQuillet..."
    std::string channel;      // the channel the name encodes, or the name when it encodes none
};

#ifndef _WIN32
// The frame blocks whose names exist now, sorted by name. (Windows offers no listing of sections.)
std::vector<LiveBlock> ListLiveBlocks();

// A live channel that differs from `channel` only in braces or letter case; empty when none.
std::string SimilarLiveChannel(const std::string& channel);
#endif

// What the plug-in's reader, run by this user, makes of a block: whether it takes the block and
// can map it, by the reader's own rules.
struct ReaderVerdict {
    bool usable = false;
    bool not_ready = false;  // not usable for now: being made, or locked exclusively by a holder
    std::string reason;      // why not
};

class BlockPeek {
public:
    enum class Opened { kYes, kMissing, kNotARegularFile, kFailed };

    // Opens the object read-only; `error` tells why when the result is not kYes.
    Opened Open(const std::string& object_name, std::string& error);
    void Close();
#ifdef _WIN32
    bool IsOpen() const { return section_.IsValid(); }
#else
    bool IsOpen() const { return fd_.IsValid(); }
#endif

    // Judges the open block as the plug-in's reader would. Once the reader's rule took it, later
    // calls only look at its size again: a reader holding it keeps anyone from locking it. The
    // peek is no holder: the shared lock the rule takes is let go at once, so a peek never keeps a
    // name alive, nor removes one.
    ReaderVerdict JudgeAsReader();
    // Whether the name still leads to the object that was opened (not removed or replaced).
    bool StillNamed() const;

    std::size_t Size() const;
#ifndef _WIN32
    uid_t Owner() const { return owner_; }
    unsigned Mode() const { return mode_; }
#endif

    // The header as a reader parses it; false when the block holds fewer than its bytes.
    // `buffer` must hold contract::kHeaderSize bytes and outlive the header's text.
    bool ReadHeader(char* buffer, contract::FrameHeader& header) const;
    bool ReadAt(void* buffer, std::size_t length, std::size_t offset) const;

private:
    // The reader maps the whole block, so one that is smaller cannot be read at all.
    static ReaderVerdict JudgeSize(std::size_t size);

#ifdef _WIN32
    platform::win32::SystemHandle section_;
    platform::win32::MappedView view_;
    std::size_t size_ = 0;
#else
    platform::posix::FileDescriptor fd_;
    std::string object_name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    uid_t owner_ = 0;
    unsigned mode_ = 0;
    bool accepted_ = false;
#endif
};

}  // namespace apps
