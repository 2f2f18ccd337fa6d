/*
 * Implements a counting buffer and a memory buffer with their streams. The counting buffer
 * advances a thread-local scratch put area and adds its length to count_ whenever that area fills,
 * is flushed or is reset. The memory buffer spans one AlignedVector with both areas: overflow
 * doubles it, seekoff moves the read side, seekpos moves the write side, and sync sets the size to
 * the larger position. After MemoryStream::fillFrom installs a source, filled_ tracks the bytes
 * that have arrived, and underflow, seekoff and skip pull more through FillTo; resize, swap and
 * sync end the filling.
 */
#include "mu/streams.h"

#include <algorithm>
#include <climits>

namespace mu {
namespace {

constexpr size_t kScratchSize = 4096;
constexpr size_t kInitialBufferSize = 0x20000;

// The calling thread's scratch area: created by its first counting buffer, so
// threads never write into each other's bytes. Its contents are never read.
AlignedVector<char>& Scratch() {
    // Resized only while empty, so one allocation serves every counting buffer the thread creates;
    // kScratchSize caps how many bytes a put area takes before overflow counts them.
    thread_local AlignedVector<char> scratch;
    if (scratch.size() == 0)
        scratch.resize(kScratchSize);
    return scratch;
}

}  // namespace

CounterStreamBuf::CounterStreamBuf() {
    RestartPutArea();
}

CounterStreamBuf::~CounterStreamBuf() = default;

void CounterStreamBuf::RestartPutArea() {
    AlignedVector<char>& scratch = Scratch();
    setp(scratch.data(), scratch.data() + scratch.size());
}

void CounterStreamBuf::reset() {
    count_ = 0;
    RestartPutArea();
}

CounterStreamBuf::int_type CounterStreamBuf::overflow(int_type c) {
    // The bytes written since the last restart are counted first, because RestartPutArea puts pptr
    // back at the start of scratch.
    count_ += pptr() - pbase();
    RestartPutArea();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    count_ += 1;  // the character that did not fit; it is not stored
    return c;
}

std::streamsize CounterStreamBuf::xsputn(const char*, std::streamsize n) {
    // With 10 bytes pending of 4096, a 4000-byte write only advances pptr, while a 5000-byte one
    // adds 10 + 5000 to count_ and leaves the put area empty.
    if (n <= epptr() - pptr()) {
        pbump(static_cast<int>(n));  // the put area is never read, so nothing is copied
        return n;
    }
    count_ += (pptr() - pbase()) + n;
    RestartPutArea();
    return n;
}

int CounterStreamBuf::sync() {
    count_ += pptr() - pbase();
    RestartPutArea();
    return 0;
}

CounterStream::CounterStream() : std::ostream(nullptr) {
    rdbuf(&buf_);
}

CounterStream::~CounterStream() = default;

MemoryStreamBuf::MemoryStreamBuf() {
    buffer_.resize(kInitialBufferSize);
    SpanAreas();
}

MemoryStreamBuf::MemoryStreamBuf(AlignedVector<char>&& buffer) : buffer_(std::move(buffer)) {
    SpanAreas();
}

MemoryStreamBuf::~MemoryStreamBuf() {
    buffer_.release();
}

void MemoryStreamBuf::SpanAreas() {
    char* start = buffer_.data();
    setp(start, start + buffer_.size());
    setg(start, start, start + Present());
}

bool MemoryStreamBuf::FillTo(size_t end) {
    while (source_ && filled_ < end) {
        const size_t room = buffer_.size() - filled_;
        const size_t n = source_(buffer_.data() + filled_, room);
        // A zero reply and a reply larger than the room asked for both end filling, and either way
        // the buffer keeps only the bytes taken before.
        if (n == 0 || n > room) {
            // Cut to what arrived; shrinking keeps the block, so viewed bytes stay put.
            buffer_.resize(filled_);
            source_ = nullptr;
        } else {
            filled_ += n;
            if (filled_ == buffer_.size())
                source_ = nullptr;
        }
    }
    char* start = buffer_.data();
    // gptr is kept, so a fill only moves the end of the get area and never the read position.
    setg(start, gptr(), start + Present());
    return Present() >= end;
}

void MemoryStreamBuf::EndFilling() {
    if (!source_)
        return;
    buffer_.resize(filled_);
    source_ = nullptr;
    char* start = buffer_.data();
    setg(start, gptr(), start + Present());
}

void MemoryStreamBuf::AdvancePut(int64_t n) {
    // For n = 5,000,000,000 this takes two pbump(INT_MAX) steps and then one of 705,032,706.
    for (; n > INT_MAX; n -= INT_MAX) pbump(INT_MAX);
    pbump(static_cast<int>(n));
}

uint64_t MemoryStreamBuf::Remaining() const {
    const int64_t read = gptr() - buffer_.data();
    const int64_t size = static_cast<int64_t>(buffer_.size());
    return read < size ? static_cast<uint64_t>(size - read) : 0;
}

void MemoryStreamBuf::reset() {
    SpanAreas();
}

void MemoryStreamBuf::resize(size_t n) {
    source_ = nullptr;
    buffer_.resize(n);
    SpanAreas();
}

void MemoryStreamBuf::swap(AlignedVector<char>& buffer) {
    source_ = nullptr;
    buffer_.swap(buffer);
    SpanAreas();
}

MemoryStreamBuf::int_type MemoryStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const int64_t write = pptr() - pbase();
    // A sync may have lowered the size below the write position; the bytes up to it
    // still lie in the block, so bring them inside the size before growing keeps them.
    if (buffer_.size() < static_cast<size_t>(write))
        buffer_.resize(static_cast<size_t>(write));
    // Doubles the size, for example 0x20000 to 0x40000, or starts an emptied buffer at
    // kInitialBufferSize. SpanAreas then zeroes both positions, which is why AdvancePut restores
    // the write position.
    buffer_.resize(buffer_.size() == 0 ? kInitialBufferSize : 2 * buffer_.size());
    SpanAreas();
    AdvancePut(write);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

MemoryStreamBuf::int_type MemoryStreamBuf::underflow() {
    // Only the byte at the read position is needed: FillTo returns once it has arrived, though one
    // source call may deliver more.
    if (gptr() == egptr() && !FillTo(static_cast<size_t>(gptr() - buffer_.data()) + 1))
        return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode) {
    char* start = buffer_.data();
    const off_type size = static_cast<off_type>(buffer_.size());
    const off_type read = gptr() - start;
    off_type target;
    switch (dir) {
        case std::ios_base::beg:
            target = off;
            break;
        case std::ios_base::cur:
            // Compared before adding, so a huge offset cannot overflow.
            if (off < -read || off > size - read)
                return pos_type(off_type(-1));
            target = read + off;
            break;
        case std::ios_base::end:
            if (off < 0)
                return pos_type(off_type(-1));
            target = size - off;  // the offset counts backwards from the end
            break;
        default:
            return pos_type(read);
    }
    // One range check serves all three directions. FillTo then waits until the target has arrived,
    // so a seek past the arrived bytes blocks on the source, or fails if the source ends first.
    if (target < 0 || target > size || !FillTo(static_cast<size_t>(target)))
        return pos_type(off_type(-1));
    setg(start, start + target, start + Present());
    return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode) {
    const off_type target = off_type(pos);
    if (target < 0 || target > static_cast<off_type>(buffer_.size()))
        return pos_type(off_type(-1));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    AdvancePut(target);
    return pos_type(write_size_);
}

int MemoryStreamBuf::sync() {
    EndFilling();
    read_size_ = gptr() - eback();
    write_size_ = pptr() - pbase();
    // Never beyond the spanned areas, so the block stays where it is.
    buffer_.resize(static_cast<size_t>(std::max(read_size_, write_size_)));
    return 0;
}

MemoryStream::MemoryStream() : std::iostream(nullptr) {
    rdbuf(&buf_);
}

MemoryStream::MemoryStream(AlignedVector<char>&& buffer)
    : std::iostream(nullptr), buf_(std::move(buffer)) {
    rdbuf(&buf_);
}

MemoryStream::~MemoryStream() = default;

char* MemoryStream::skip(uint64_t n) {
    // Remaining counts bytes that have not yet arrived, so a count read from the input that
    // exceeds the buffer fails here without any call to the source.
    if (fail() || n > buf_.Remaining()) {
        setstate(std::ios_base::failbit);
        return nullptr;
    }
    // Taken before the seek, which may fill further but only ever shrinks the buffer in place, so
    // at keeps pointing at the same bytes.
    char* at = buf_.gptr();
    // Fails only when a filling source ends before the n bytes are there.
    if (buf_.seekoff(static_cast<std::streamoff>(n), std::ios_base::cur, std::ios_base::in) ==
        MemoryStreamBuf::pos_type(MemoryStreamBuf::off_type(-1))) {
        setstate(std::ios_base::failbit);
        return nullptr;
    }
    return at;
}

void MemoryStream::fillFrom(MemoryStreamBuf::Source source) {
    buf_.source_ = std::move(source);
    buf_.filled_ = 0;
    // An empty buffer has nothing to fill, so the source is dropped at once and the stream reads
    // as ended.
    if (buf_.buffer_.size() == 0)
        buf_.source_ = nullptr;
    buf_.SpanAreas();
}

uint64_t MemoryStream::present() const {
    const size_t read = static_cast<size_t>(buf_.gptr() - buf_.buffer_.data());
    // If 40 of 100 bytes have arrived and the read position is 30, this gives 10 where remaining()
    // gives 70.
    return buf_.Present() > read ? buf_.Present() - read : 0;
}

void MemoryStream::fillToEnd() {
    buf_.FillTo(buf_.buffer_.size());
    buf_.EndFilling();
}

}  // namespace mu
