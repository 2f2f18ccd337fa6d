// Streams for the scene protocol's serialisation: a counting output stream that
// sizes a message without building it, and an in-memory stream whose buffer array
// readers can view instead of copying from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <streambuf>

#include "mu/aligned_vector.h"

namespace mu {

// Counts the bytes written through it and keeps none. Its put area is a 4096-byte
// scratch area of the constructing thread, shared by every counting buffer on that
// thread and never read; only the count survives. A counting buffer is used on the
// thread that constructed it.
class CounterStreamBuf : public std::streambuf {
public:
    CounterStreamBuf();
    ~CounterStreamBuf() override;
    CounterStreamBuf(const CounterStreamBuf&) = delete;
    CounterStreamBuf& operator=(const CounterStreamBuf&) = delete;

    // Bytes counted so far. Bytes still pending in the put area are not included:
    // flush the stream first.
    int64_t size() const { return count_; }

    // Count 0; pending bytes are dropped.
    void reset();

protected:
    // Counts the full put area plus c, then starts the put area again.
    int_type overflow(int_type c) override;
    // A write that fits the put area goes there; a longer one is counted at once with the
    // pending bytes, without being copied, and the put area starts again.
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    // Counts the pending bytes and starts the put area again; returns 0.
    int sync() override;

private:
    void RestartPutArea();

    int64_t count_ = 0;
};

class CounterStream : public std::ostream {
public:
    CounterStream();
    ~CounterStream() override;

    int64_t size() const { return buf_.size(); }
    void reset() { buf_.reset(); }

private:
    CounterStreamBuf buf_;
};

// An input and output stream buffer over a growable, 64-byte aligned byte buffer.
// Both the get area and the put area span [data, data + buffer size).
//
// Positions differ from the standard string buffer's:
// - seekoff (position queries and relative seeks, through either side) reports and
//   moves the read position only; from the end, the offset counts backwards
//   (offset 4 is 4 bytes before the end). A position outside [0, buffer size]
//   fails and moves nothing.
// - seekpos (absolute seeks, through either side) moves the write position only and
//   returns the write size recorded by the last sync. A position past the buffer
//   size fails and moves nothing.
// - sync records the read and write positions as the read and write sizes and sets
//   the buffer size to the larger of the two; the areas are not re-spanned.
// - Growing the buffer (a write into a full put area) sends the read position back
//   to the start.
//
// A buffer may also be filled as it is read (MemoryStream::fillFrom): then only the
// bytes that have arrived are in the get area, and a read, skip or seek past them waits
// for more from the source.
class MemoryStreamBuf : public std::streambuf {
public:
    // Writes between 1 and `max` bytes at `to` and returns how many, waiting for them if
    // it must; 0 when no more will come.
    using Source = std::function<size_t(char* to, size_t max)>;

    // A buffer of 0x20000 uninitialised bytes; both positions 0.
    MemoryStreamBuf();
    // Takes over buffer's storage, leaving it empty; both positions 0.
    explicit MemoryStreamBuf(AlignedVector<char>&& buffer);
    ~MemoryStreamBuf() override;
    MemoryStreamBuf(const MemoryStreamBuf&) = delete;
    MemoryStreamBuf& operator=(const MemoryStreamBuf&) = delete;

    // The buffer itself. Its size is the written size after a flush.
    AlignedVector<char>& getBuffer() { return buffer_; }
    const AlignedVector<char>& getBuffer() const { return buffer_; }
    int64_t getWriteSize() const { return write_size_; }
    int64_t getReadSize() const { return read_size_; }

    // Both areas re-spanned over the buffer, both positions 0; recorded sizes kept.
    void reset();
    // Resizes the buffer (contents below the old size kept), then as reset.
    void resize(size_t n);
    // Exchanges the buffer with `buffer`, then as reset.
    void swap(AlignedVector<char>& buffer);

protected:
    int_type overflow(int_type c) override;
    // End-of-file, unless a source still fills the buffer: then it waits for the next
    // byte.
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;

private:
    friend class MemoryStream;

    // Both areas over [data, data + buffer size), both positions 0.
    void SpanAreas();
    // Moves the write position n bytes on (pbump takes an int).
    void AdvancePut(int64_t n);
    // Bytes between the read position and the end of the buffer.
    uint64_t Remaining() const;
    // Bytes of the buffer that are there to read: all of them unless a source fills it.
    size_t Present() const { return source_ ? filled_ : buffer_.size(); }
    // Takes bytes from the source until the first `end` bytes of the buffer are there
    // (or the source ends: the buffer is then cut to what arrived) and spans the get
    // area over them. True when they are there.
    bool FillTo(size_t end);
    // The source is done with: the buffer keeps its present bytes only.
    void EndFilling();

    AlignedVector<char> buffer_;
    int64_t write_size_ = 0;
    int64_t read_size_ = 0;
    Source source_;      // set while the buffer is filled as it is read
    size_t filled_ = 0;  // bytes of the buffer that have arrived from source_
};

class MemoryStream : public std::iostream {
public:
    MemoryStream();
    explicit MemoryStream(AlignedVector<char>&& buffer);
    ~MemoryStream() override;

    // Returns the address of the read position and advances it by n bytes; nothing
    // is copied. The bytes stay valid until the buffer grows, is resized, swapped or
    // destroyed. When fewer than n bytes remain before the end of the buffer, or the
    // stream has already failed, sets failbit and returns null without moving.
    char* skip(uint64_t n);

    // Fills the buffer as it is read instead of holding every byte from the start. The
    // buffer keeps its size, which counts as what remains to be read (so a count from the
    // input is checked against the whole input, as for a full buffer), but its bytes come
    // from `source` only when a read, skip or seek reaches past those that have arrived;
    // `source` is asked for as much as is missing and may give less. When it gives
    // nothing the input has ended early and the buffer is cut to what arrived. Filling
    // ends by itself once the buffer is full, and with fillToEnd, swap, resize or a sync.
    // Both positions 0. Bytes already handed out (skip) never move.
    void fillFrom(MemoryStreamBuf::Source source);
    // Takes in everything the source still gives, up to the end of the buffer, and ends
    // filling; the read position stays.
    void fillToEnd();
    // Bytes between the read position and the end of the buffer, arrived or not.
    uint64_t remaining() const { return buf_.Remaining(); }
    // Bytes after the read position that are there to read without waiting: all the
    // remaining ones unless the buffer is being filled.
    uint64_t present() const;

    AlignedVector<char>& getBuffer() { return buf_.getBuffer(); }
    const AlignedVector<char>& getBuffer() const { return buf_.getBuffer(); }
    int64_t getWriteSize() const { return buf_.getWriteSize(); }
    int64_t getReadSize() const { return buf_.getReadSize(); }
    void reset() { buf_.reset(); }
    void resize(size_t n) { buf_.resize(n); }
    void swap(AlignedVector<char>& buffer) { buf_.swap(buffer); }

private:
    MemoryStreamBuf buf_;
};

}  // namespace mu
