// Reading a whole regular file with a size limit, without ever blocking on a pipe
// or device that sits where a file was expected.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class RegularFile {
public:
    // Opens the file for reading. error() is then 0, or an errno value: the one of
    // the failed open, EISDIR for a folder, ENODEV for anything else that is not a
    // regular file.
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int error() const { return error_; }
    // The size when opened.
    size_t size() const { return size_; }

    // Replaces `out` with the content; 0, EFBIG when it holds more than `limit`
    // bytes (out unchanged), or the errno of a failed read.
    int readAll(std::string& out, size_t limit);

    // Replaces `out` with the first `limit` bytes of the content (all of it when it
    // is shorter); 0 or the errno of a failed read.
    int readPrefix(std::string& out, size_t limit);

private:
    int fd_ = -1;
    int error_ = 0;
    size_t size_ = 0;
};

}  // namespace platform
