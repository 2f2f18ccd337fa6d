#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

RegularFile::RegularFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    struct stat info;
    if (fd_ < 0)
        error_ = errno;
    else if (::fstat(fd_, &info) != 0)
        error_ = errno;
    else if (S_ISDIR(info.st_mode))
        error_ = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error_ = ENODEV;
    else
        size_ = size_t(info.st_size);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

int RegularFile::readAll(std::string& out, size_t limit) {
    if (error_ != 0)
        return error_;
    if (size_ > limit)
        return EFBIG;
    // One byte more than the limit shows a file that grew since it was opened.
    std::string bytes(limit < size_ ? limit + 1 : size_ + 1, '\0');
    size_t total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > limit)
                return EFBIG;
            bytes.resize(std::min(limit + 1, bytes.size() * 2));
        }
        const ssize_t got = ::read(fd_, bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        total += size_t(got);
    }
    bytes.resize(total);
    out = std::move(bytes);
    return 0;
}

int RegularFile::readPrefix(std::string& out, size_t limit) {
    if (error_ != 0)
        return error_;
    std::string bytes(limit, '\0');
    size_t total = 0;
    while (total < limit) {
        const ssize_t got = ::read(fd_, bytes.data() + total, limit - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        total += size_t(got);
    }
    bytes.resize(total);
    out = std::move(bytes);
    return 0;
}

}  // namespace platform
