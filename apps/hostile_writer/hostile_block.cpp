/*
 * Holds a shared memory object by name under a shared flock, mapped once at the full block size so
 * later ftruncate calls change the object's size but not the mapping. Create opens or makes the
 * object and sizes it; Resize, Remove and PlaceFifo change it while readers may hold it. The
 * destructor unlinks the name only when an exclusive flock succeeds at once and NameLeadsTo
 * accepts the held object's fstat.
 */
#include "apps/hostile_writer/hostile_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contract/block_layout.h"
#include "platform/posix/shared_object_name.h"
#include "platform/shared_objects.h"

namespace apps {
namespace {

// Every size this writer gives the object fits in one mapping of the full block.
constexpr std::size_t kMappedBytes = contract::kBlockSize;

std::string Failure(const std::string& what, const std::string& name) {
    return what + " " + name + ": " + std::strerror(errno);
}

}  // namespace

HostileBlock::HostileBlock(std::string object_name)
    : object_name_(std::move(object_name)), fifo_path_(platform::SharedObjectPath(object_name_)) {}

HostileBlock::~HostileBlock() {
    RemoveFifo();
    // The last holder removes the name, as every holder of a block does.
    struct stat held {};
    // Getting the exclusive lock without waiting means no other holder still keeps its shared one.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &held) == 0 &&
        platform::posix::NameLeadsTo(object_name_, held)) {
        ::shm_unlink(object_name_.c_str());
    }
    Close();
}

bool HostileBlock::Create(std::size_t size, std::string& error) {
    RemoveFifo();
    // An object that is already held is only resized, not opened again.
    if (fd_ < 0) {
        fd_ = ::shm_open(object_name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error = Failure("cannot create", object_name_);
            return false;
        }
        ::flock(fd_, LOCK_SH);
        void* view = ::mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (view == MAP_FAILED) {
            error = Failure("cannot map", object_name_);
            Close();
            return false;
        }
        view_ = static_cast<std::uint8_t*>(view);
        mapped_ = kMappedBytes;
    }
    return Resize(size, error);
}

bool HostileBlock::Resize(std::size_t size, std::string& error) {
    // Sizes past the mapping are refused: kBlockSize plus one would leave a byte that no view
    // covers.
    if (fd_ < 0 || size > mapped_) {
        error = "no object held, or a size past the mapping";
        return false;
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        error = Failure("cannot resize", object_name_);
        return false;
    }
    size_ = size;
    return true;
}

void HostileBlock::Remove() {
    RemoveFifo();
    ::shm_unlink(object_name_.c_str());
    Close();
}

bool HostileBlock::PlaceFifo(std::string& error) {
    // Remove runs first, so the FIFO takes the place of the object's name, and the descriptor and
    // mapping are already gone.
    Remove();
    if (::mkfifo(fifo_path_.c_str(), 0600) != 0) {
        error = Failure("cannot make a FIFO at", fifo_path_);
        return false;
    }
    fifo_placed_ = true;
    return true;
}

void HostileBlock::Close() {
    if (view_) ::munmap(view_, mapped_);
    if (fd_ >= 0) ::close(fd_);
    view_ = nullptr;
    mapped_ = 0;
    // Resetting size_ makes Bytes return null until Create sizes a new object.
    size_ = 0;
    fd_ = -1;
}

void HostileBlock::RemoveFifo() {
    if (fifo_placed_) ::unlink(fifo_path_.c_str());
    fifo_placed_ = false;
}

}  // namespace apps
