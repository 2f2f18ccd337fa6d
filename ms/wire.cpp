/*
 * Non-template parts of the wire encoding: stream-size queries, padding, padded bytes, strings and
 * string lists. checkRemaining uses remainingBytes to reject a count that exceeds a memory
 * stream's remaining bytes before readString or readCountedList allocate anything. readString then
 * uses presentBytes to choose between sizing the string at once and growing it in chunks.
 */
#include "ms/wire.h"

namespace ms {

int64_t remainingBytes(std::istream& is) {
    if (!isMemoryStream(is))
        return -1;
    // The whole buffer counts, also bytes of a buffer filled as it is read that have
    // not arrived yet: they are announced, and the buffer already holds room for them.
    return int64_t(static_cast<mu::MemoryStream&>(is).remaining());
}

int64_t presentBytes(std::istream& is) {
    if (!isMemoryStream(is))
        return -1;
    return int64_t(static_cast<mu::MemoryStream&>(is).present());
}

bool checkRemaining(std::istream& is, uint64_t bytes) {
    if (!is)
        return false;
    const int64_t remaining = remainingBytes(is);
    // An unknown size (-1) passes; only a known shortfall fails, e.g. 6 bytes left against 8
    // needed sets failbit.
    if (remaining >= 0 && uint64_t(remaining) < bytes) {
        is.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

std::ostream& writePadding(std::ostream& os, uint32_t n) {
    static const char zeros[4] = {};
    if (n > 0)
        os.write(zeros, n);
    return os;
}

bool readPadding(std::istream& is, uint32_t n) {
    char buf[4];
    // With n of 0 nothing is read, but the stream's state is still reported, so a stream that
    // already failed stays a failure.
    return n == 0 ? bool(is) : bool(is.read(buf, std::min<uint32_t>(n, 4)));
}

std::ostream& writePaddedByte(std::ostream& os, uint8_t v) {
    const char bytes[4] = {static_cast<char>(v), 0, 0, 0};
    return os.write(bytes, 4);
}

std::ostream& writePaddedByte(std::ostream& os, bool v) {
    return writePaddedByte(os, static_cast<uint8_t>(v ? 1 : 0));
}

std::istream& readPaddedByte(std::istream& is, uint8_t& v) {
    char bytes[4];
    if (is.read(bytes, 4))
        v = static_cast<uint8_t>(bytes[0]);
    return is;
}

std::istream& readPaddedByte(std::istream& is, bool& v) {
    // Seeded from v so that a short read, which leaves byte untouched, keeps v's old value.
    uint8_t byte = v ? 1 : 0;
    readPaddedByte(is, byte);
    v = byte != 0;
    return is;
}

std::ostream& writeString(std::ostream& os, const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    writeValue(os, n);
    os.write(s.data(), n);
    return writePadding(os, paddingFor(n));
}

std::istream& readString(std::istream& is, std::string& s) {
    uint32_t n = 0;
    // The padding counts too: a length of 5 needs 5 + 3 = 8 bytes to remain.
    if (!readValue(is, n) || !checkRemaining(is, uint64_t(n) + paddingFor(n))) {
        s.clear();
        return is;
    }
    // Sized at once only when every byte is in hand; otherwise grown as bytes arrive.
    const bool known = presentBytes(is) >= int64_t(n);
    size_t done = 0;
    s.clear();
    while (done < n) {
        const size_t step =
            known ? n - done : std::min<size_t>(n - done, std::max(kReadChunkBytes, done));
        s.resize(done + step);
        if (!is.read(s.data() + done, std::streamsize(step))) {
            // A partial string is dropped, so that every failure path leaves s empty.
            s.clear();
            return is;
        }
        done += step;
    }
    if (!readPadding(is, paddingFor(n)))
        s.clear();
    return is;
}

std::ostream& writeStringList(std::ostream& os, const std::vector<std::string>& v) {
    writeValue(os, static_cast<uint32_t>(v.size()));
    for (const std::string& s : v) writeString(os, s);
    return os;
}

std::istream& readStringList(std::istream& is, std::vector<std::string>& v) {
    // Each string takes at least its 4-byte length.
    readCountedList(is, v, 4, [](std::istream& s, std::string& e) { readString(s, e); });
    return is;
}

}  // namespace ms
