// A source of exactly-sized reads over the fuzz input, as a socket hands them out:
// each read takes the next bytes, and fails once the input cannot give them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool operator()(void* out, size_t count) {
        if (count > size_ - at_)
            return false;
        if (count)
            std::memcpy(out, data_ + at_, count);
        at_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz
