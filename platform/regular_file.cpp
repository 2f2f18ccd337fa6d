#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    if (error_ == 0 && size_ > limit)
        return EFBIG;
    // One byte more than the limit shows a file that grew since it was opened.
    std::string bytes;
    if (const int error = readPrefix(bytes, limit + 1))
        return error;
    if (bytes.size() > limit)
        return EFBIG;
    out = std::move(bytes);
    return 0;
}

int RegularFile::readPrefix(std::string& out, size_t limit) {
    if (error_ != 0)
        return error_;
    // Sized by what the file system reports, grown when the file is longer (files
    // of /proc report 0), never past the limit.
    std::string bytes(std::min(limit, std::max<size_t>(size_ + 1, 4096)), '\0');
    size_t total = 0;
    while (total < limit) {
        if (total == bytes.size())
            bytes.resize(std::min(limit, bytes.size() * 2));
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

}  // namespace platform
