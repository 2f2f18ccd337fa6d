// An output stream that keeps nothing and folds every byte written through it into an
// XXH3-64 digest, so that an object's serialise routine doubles as a content digest. The
// change trackers use it: unlike the wrapping word sums of the checksums, the digest
// depends on the order of the bytes, so swapped values or a reversed list show as a change.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

struct XXH3_state_s;

namespace ms {

class DigestStream : public std::ostream {
public:
    // Starts an empty digest. Throws std::bad_alloc when the digest state cannot be had.
    DigestStream();
    ~DigestStream() override;
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    // The XXH3-64 digest (seed 0) of the bytes written so far.
    uint64_t digest() const;

private:
    // Unbuffered: every write reaches overflow or xsputn and goes straight into the state.
    class Buffer : public std::streambuf {
    public:
        Buffer();
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        uint64_t digest() const;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        XXH3_state_s* state_;
    };

    Buffer buffer_;
};

}  // namespace ms
