#include "ms/digest_stream.h"

#include <xxhash.h>

#include <new>

namespace ms {

DigestStream::Buffer::Buffer() : state_(XXH3_createState()) {
    if (!state_)
        throw std::bad_alloc();
    XXH3_64bits_reset(state_);
}

DigestStream::Buffer::~Buffer() {
    XXH3_freeState(state_);
}

uint64_t DigestStream::Buffer::digest() const {
    return XXH3_64bits_digest(state_);
}

DigestStream::Buffer::int_type DigestStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    XXH3_64bits_update(state_, &byte, 1);
    return c;
}

std::streamsize DigestStream::Buffer::xsputn(const char* s, std::streamsize n) {
    if (n > 0)
        XXH3_64bits_update(state_, s, size_t(n));
    return n;
}

DigestStream::DigestStream() : std::ostream(nullptr) {
    rdbuf(&buffer_);
}

DigestStream::~DigestStream() = default;

uint64_t DigestStream::digest() const {
    return buffer_.digest();
}

}  // namespace ms
