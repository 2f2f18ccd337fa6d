#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// True when fd is a shared memory object of this user.
bool ownedByUs(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

void closeFd(int fd) {
    if (fd >= 0)
        ::close(fd);
}

// A read lock over the whole object held by `fd`'s open file description: it
// lasts until every descriptor of that description is closed, which the system
// does when the process ends however it ends. Shared, so that a block taken over
// while its first creator still runs stays alive for both.
bool holdAlive(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether some open file description holds a lock on the object: a creator that
// is still there. Asks without taking a lock.
bool creatorAlive(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool zeroFill(int fd, std::size_t size) {
    // Shrinking to nothing first drops old content; growing again reads as zeros.
    return ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
}

}  // namespace

std::string sharedMemoryObjectName(std::string_view name) {
    std::string object = "/";
    if (const char* prefix = std::getenv(kSharedMemoryPrefixVariable))
        object += prefix;
    object += name;
    return object;
}

std::optional<SharedMemory> SharedMemory::open(std::string_view name, Access access) {
    const int flags = access == Access::ReadWrite ? O_RDWR : O_RDONLY;
    const int fd = shm_open(sharedMemoryObjectName(name).c_str(), flags, 0);
    if (fd < 0)
        return std::nullopt;
    if (!ownedByUs(fd) || !creatorAlive(fd)) {
        closeFd(fd);
        return std::nullopt;
    }
    return SharedMemory(fd);
}

std::optional<SharedMemory> SharedMemory::create(std::string_view name, std::size_t size) {
    const std::string object = sharedMemoryObjectName(name);
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, kOwnerOnly);
    if (fd < 0 && errno == EEXIST) {
        fd = shm_open(object.c_str(), O_RDWR, 0);
        if (fd >= 0 && (!ownedByUs(fd) || fchmod(fd, kOwnerOnly) != 0)) {
            closeFd(fd);
            return std::nullopt;
        }
    }
    if (fd < 0)
        return std::nullopt;
    // Locked before it is filled, so that it counts as alive once it holds its new content.
    if (!holdAlive(fd) || !zeroFill(fd, size)) {
        closeFd(fd);
        return std::nullopt;
    }
    return SharedMemory(fd);
}

bool SharedMemory::remove(std::string_view name) {
    return shm_unlink(sharedMemoryObjectName(name).c_str()) == 0;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        closeFd(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

SharedMemory::~SharedMemory() {
    closeFd(fd_);
}

std::size_t SharedMemory::size() const {
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::size_t>(info.st_size);
}

bool SharedMemory::read(std::size_t offset, void* out, std::size_t count) const {
    const std::size_t available = size();
    if (offset > available || count > available - offset)
        return false;
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // shrunk since the size check
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SharedMemory::write(std::size_t offset, const void* data, std::size_t count) {
    const std::size_t available = size();
    if (offset > available || count > available - offset)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n =
            pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
