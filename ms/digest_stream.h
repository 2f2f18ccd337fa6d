// An output stream that keeps nothing and folds every byte written through it into an
// XXH3-64 digest, so that an object's serialise routine doubles as a content digest. The
// change trackers use it: unlike the wrapping word sums of the checksums, the digest
// depends on the order of the bytes, so swapped values or a reversed list show as a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>

namespace ms {

class DigestStream : public std::ostream {
public:
    DigestStream();
    ~DigestStream() override;
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    // The XXH3-64 digest (seed 0) of the bytes written so far.
    uint64_t digest() const;
    // Starts again from no bytes and a good stream state, so that one stream serves many
    // digests without being built anew each time.
    void reset();

private:
    // Small writes gather in a short buffer; larger ones go straight into the state,
    // through the XXH3 code compiled for the processor's instruction set.
    class Buffer : public std::streambuf {
    public:
        Buffer();
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        uint64_t digest();
        void reset();

        static constexpr size_t kStateSize = 576;  // sizeof(XXH3_state_t) in xxHash 0.8

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        void drain();

        alignas(64) unsigned char state_[kStateSize];
        char pending_[1024];
    };

    mutable Buffer buffer_;
};

}  // namespace ms
