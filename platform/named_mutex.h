// A mutex shared by every process of this user that opens it by the same name: the
// stand-in for the target platform's named mutex.
//
// It is a file in the user's runtime folder ($XDG_RUNTIME_DIR when it is a folder of
// this user closed to others, else <temporary folder>/qzvantrel-<uid>, made 0700),
// held by an exclusive lock (flock) on the handle's own open file. The system drops the
// lock when the holder closes its handle or its process ends, so a holder that dies
// never leaves the mutex locked. Neither the folder nor the file may be a link.
//
// Ownership belongs to a handle, not to a thread: two handles exclude each other
// whether they live in one process or two. Locking a handle that holds the mutex
// succeeds at once; one unlock releases it. A process made by fork shares the handles
// it inherits with its parent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
public:
    // Opens the mutex of that name (UTF-8, any bytes), creating it when missing; not
    // locked. Null when the name is empty or longer than 200 bytes, or when the
    // runtime folder or the mutex file cannot be used.
    static std::unique_ptr<NamedMutex> open(std::string_view name);
    // Releases the mutex when held and closes the handle.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex when no other handle holds it; false at once otherwise.
    bool tryLock();
    // Takes the mutex, waiting at most `timeout` for another handle to release it;
    // false when it did not come in time.
    bool lock(std::chrono::milliseconds timeout);
    // Releases the mutex; nothing when this handle does not hold it.
    void unlock();

private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_;
};

// The file name that stands for a mutex name: "mutex-" and the name, each byte other
// than an ASCII letter, digit, "-", "." or "_" written as "%" and two upper-case hex
// digits (so no name can leave the folder or meet another's file).
std::string namedMutexFileName(std::string_view name);

}  // namespace platform
