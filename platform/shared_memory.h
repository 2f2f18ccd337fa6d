// Named shared memory between this process and the renderer: POSIX shared
// memory objects under the names agreed with the renderer.
//
// A block lives as long as the process that created it, as a named mapping does
// on the target platform: the creator holds a shared lock (an open file
// description lock) on the object while its SharedMemory exists, and a block
// that nobody holds locked counts as absent, even though its object stays until
// removed (a creator that crashed never removes it). The next creator takes a
// stale block over.
//
// Every block is read and written through its descriptor with pread/pwrite
// after a size check, never through a mapping, so a block that is shorter than
// the caller expects, or that the other side shrinks meanwhile, gives a failed
// read instead of a fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Environment variable whose value, when set, goes before every block name, so
// that parallel test runs keep their blocks apart. Unset (or empty) means
// exactly the agreed names.
inline constexpr const char* kSharedMemoryPrefixVariable = "LINK_SHM_PREFIX";

// The POSIX object name of an agreed block name: "/" + prefix + name.
std::string sharedMemoryObjectName(std::string_view name);

class SharedMemory {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens an existing block. Nothing when there is none, when its creator
    // has gone, when it cannot be opened with that access, or when it belongs
    // to another user (another user's block under the agreed name is not the
    // renderer's).
    static std::optional<SharedMemory> open(std::string_view name, Access access);
    // Creates the block read-write with mode 0600 and `size` zero bytes, and
    // keeps it alive (see above) until this object and its moved-to successors
    // are gone. An existing block of this user under the name, stale or not, is
    // taken over: its mode is set to 0600 and its size to `size`, its content
    // is zeroed. Nothing when the block cannot be created or locked, or belongs
    // to another user.
    static std::optional<SharedMemory> create(std::string_view name, std::size_t size);
    // Removes the name; blocks already open stay usable until closed. False
    // when there was no such block.
    static bool remove(std::string_view name);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    // The block's current size in bytes; 0 when it cannot be told.
    std::size_t size() const;
    // Copies `count` bytes from `offset` into `out`. False, with `out`
    // unchanged or partly written, when the block does not hold them all.
    bool read(std::size_t offset, void* out, std::size_t count) const;
    // Writes `count` bytes at `offset`. False when the block does not reach
    // offset + count (a write never grows it) or the write fails.
    bool write(std::size_t offset, const void* data, std::size_t count);

private:
    explicit SharedMemory(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
