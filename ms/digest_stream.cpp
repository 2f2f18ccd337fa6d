/*
 * Implements DigestStream with a streambuf that hands bytes to an XXH3-64 state kept in raw
 * aligned storage. Small writes wait in the pending buffer and large ones go straight to update;
 * drain flushes the pending bytes before any direct update or digest, so the state sees bytes in
 * write order.
 */
#include "ms/digest_stream.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#include "ms/digest_update.h"
#include "mu/kernels/isa.h"

namespace ms {
namespace {

// Guards the raw storage in Buffer against the size and alignment the header fixes for the state.
static_assert(sizeof(XXH3_state_t) == 576 && alignof(XXH3_state_t) == 64,
              "DigestStream::Buffer::kStateSize must hold an XXH3_state_t");

XXH3_state_t* asState(unsigned char* bytes) {
    return reinterpret_cast<XXH3_state_t*>(bytes);
}

void update(unsigned char* state, const void* data, size_t size) {
    using mu::kernels::IsaLevel;
    const IsaLevel level = mu::kernels::GetIsaLevel();
    if (level == IsaLevel::Avx512Skx)
        digest::updateAvx512(state, data, size);
    else if (level >= IsaLevel::Avx2)
        digest::updateAvx2(state, data, size);
    else
        XXH3_64bits_update(asState(state), data, size);
}

}  // namespace

DigestStream::Buffer::Buffer() {
    reset();
}

void DigestStream::Buffer::reset() {
    XXH3_64bits_reset(asState(state_));
    setp(pending_, pending_ + sizeof(pending_));
}

DigestStream::Buffer::~Buffer() = default;

void DigestStream::Buffer::drain() {
    if (pptr() > pbase())
        update(state_, pbase(), size_t(pptr() - pbase()));
    setp(pending_, pending_ + sizeof(pending_));
}

uint64_t DigestStream::Buffer::digest() {
    drain();
    return XXH3_64bits_digest(asState(state_));
}

DigestStream::Buffer::int_type DigestStream::Buffer::overflow(int_type c) {
    drain();
    // An eof argument asks only for a flush, answered as success once drained.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DigestStream::Buffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0)
        return 0;
    if (n <= epptr() - pptr()) {
        std::memcpy(pptr(), s, size_t(n));
        pbump(int(n));
        return n;
    }
    // Pending bytes go first: 10 pending bytes and a 2000-byte write are hashed as those 10, then
    // the 2000.
    drain();
    update(state_, s, size_t(n));
    return n;
}

DigestStream::DigestStream() : std::ostream(nullptr) {
    rdbuf(&buffer_);
}

DigestStream::~DigestStream() = default;

uint64_t DigestStream::digest() const {
    return buffer_.digest();
}

void DigestStream::reset() {
    buffer_.reset();
    // Also clears any failbit or badbit left by earlier writes.
    clear();
}

}  // namespace ms
