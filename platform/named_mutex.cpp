/*
 * Implements NamedMutex as an flock on a file in a per-user folder. open checks the name, opens
 * the runtime folder through openRuntimeFolder, creates or opens the file relative to that
 * folder's descriptor and checks it, then keeps only the file descriptor. tryLock, lock and unlock
 * act on that descriptor alone, and the destructor closes it. namedMutexFileName maps any name to
 * a single file name.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/known_folders.h"

namespace platform {
namespace {

constexpr size_t kMaxNameBytes = 200;

// The folder open for use when it is a real folder (no link) of this user closed to
// others; -1 otherwise.
int openPrivateFolder(const std::string& folder) {
    // O_NOFOLLOW refuses a link as the last component, and the checks below run on the opened
    // descriptor, so they describe the very folder that is then used.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Any group or other permission bit rejects the folder, e.g. mode 0755 fails while 0700
    // passes.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The user's runtime folder, open; -1 when none can be used.
int openRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const int fd = openPrivateFolder(runtime);
        if (fd >= 0)
            return fd;
    }
    const std::string folder = knownFolders().temporary() + "/qzvantrel-" +
                               std::to_string(static_cast<unsigned long>(::geteuid()));
    // EEXIST is accepted because the folder may be left from an earlier run or made by another
    // process; openPrivateFolder then checks its owner and mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return openPrivateFolder(folder);
}

// Restarts flock when a signal interrupts it; any other error is returned with errno set.
int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

std::string namedMutexFileName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file = "mutex-";
    // Example: "a/b c" becomes "mutex-a%2Fb%20c".
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_') {
            file += c;
        } else {
            file += '%';
            file += kHex[byte >> 4];
            file += kHex[byte & 15];
        }
    }
    return file;
}

std::unique_ptr<NamedMutex> NamedMutex::open(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes)
        return nullptr;
    const int folder = openRuntimeFolder();
    if (folder < 0)
        return nullptr;
    // Opening relative to the checked folder's descriptor keeps the file in that folder even if
    // its path changes meanwhile; the folder descriptor is not needed afterwards.
    const int fd = ::openat(folder, namedMutexFileName(name).c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(folder);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // Rejects an existing file that is not a regular file or belongs to another user.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

NamedMutex::~NamedMutex() {
    ::close(fd_);  // drops the lock with the last descriptor of the open file
}

bool NamedMutex::tryLock() {
    return flockRetrying(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool NamedMutex::lock(std::chrono::milliseconds timeout) {
    // flock has no time-out of its own: try again with short sleeps until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Sleeps double from 1 ms up to a cap of 20 ms (1, 2, 4, 8, 16, 20, 20 ...), each cut to the
    // time left before the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flockRetrying(fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Any failure other than the lock being held elsewhere ends the wait at once.
        if (errno != EWOULDBLOCK)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void NamedMutex::unlock() {
    // The result is ignored; releasing a lock this handle does not hold has no effect.
    flockRetrying(fd_, LOCK_UN);
}

}  // namespace platform
