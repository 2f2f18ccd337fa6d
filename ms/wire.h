// Binary wire encoding shared with the scene server: little-endian scalars
// written as their in-memory bytes, length-prefixed strings and arrays padded
// to 4 bytes, counted lists.
//
// Readers never trust a count or length from the wire: before anything is
// allocated, viewed or copied the count is checked against the bytes that
// remain (a mu::MemoryStream knows them), and other streams are read in
// bounded chunks so that a corrupt count costs no more memory than the bytes
// actually present. Storage made ahead for a count never exceeds what the bytes
// already in hand can fill: a memory stream filled as it is read announces bytes
// that have not arrived yet. A malformed or truncated input sets the stream's failbit;
// the value being read is then left empty (scalars keep their old value), and
// every later read on the failed stream does nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "mu/aligned_vector.h"
#include "mu/streams.h"

namespace ms {

// Elements read in one step from a stream whose size is unknown start at this
// many bytes and double with the bytes already read.
inline constexpr size_t kReadChunkBytes = 64 * 1024;

// Every record in a record list takes at least this many bytes on the wire
// (all primitives are whole 4-byte units).
inline constexpr size_t kMinRecordBytes = 4;

// True when `is` is exactly a mu::MemoryStream (a derived class does not
// count): arrays read from it view its buffer instead of copying.
inline bool isMemoryStream(const std::istream& is) {
    return typeid(is) == typeid(mu::MemoryStream);
}

// Bytes left to read in `is` when the stream can tell without consuming them
// (the rest of a mu::MemoryStream's buffer); -1 for every other stream.
int64_t remainingBytes(std::istream& is);

// Of those, the bytes already in hand (fewer than remainingBytes only while a
// memory stream's buffer is being filled); -1 for every other stream.
int64_t presentBytes(std::istream& is);

// Returns true when `is` is good and, if its remaining bytes are known, holds
// at least `bytes` more; otherwise sets failbit and returns false. Readers call
// it with the least number of bytes that a count from the wire implies.
bool checkRemaining(std::istream& is, uint64_t bytes);

// Zero bytes that follow n bytes so that the next field starts on a multiple of 4.
inline constexpr uint32_t paddingFor(uint64_t n) {
    return static_cast<uint32_t>((4 - n % 4) % 4);
}

// Scalars and fixed records: their in-memory bytes, one write call.
template <class T>
std::ostream& writeValue(std::ostream& os, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return os.write(reinterpret_cast<const char*>(&v), sizeof(T));
}

// Reads sizeof(T) bytes into v. On a short read the stream fails and v keeps
// its value (no partial overwrite).
template <class T>
bool readValue(std::istream& is, T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    char buf[sizeof(T)];
    if (!is.read(buf, sizeof(T)))
        return false;
    std::memcpy(&v, buf, sizeof(T));
    return true;
}

// Writes `n` zero bytes (n < 4) of padding.
std::ostream& writePadding(std::ostream& os, uint32_t n);
// Reads and drops `n` bytes of padding; a short read fails the stream.
bool readPadding(std::istream& is, uint32_t n);

// Padded byte: the byte, then three zero bytes. Reading keeps the first byte
// and ignores the other three whatever they hold; a bool reads as byte != 0.
std::ostream& writePaddedByte(std::ostream& os, bool v);
std::ostream& writePaddedByte(std::ostream& os, uint8_t v);
std::istream& readPaddedByte(std::istream& is, bool& v);
std::istream& readPaddedByte(std::istream& is, uint8_t& v);

// String: uint32 byte length, the bytes, zero padding to a multiple of 4.
std::ostream& writeString(std::ostream& os, const std::string& s);
// On failure `s` is left empty.
std::istream& readString(std::istream& is, std::string& s);

// String list: uint32 count, then each string.
std::ostream& writeStringList(std::ostream& os, const std::vector<std::string>& v);
// On failure `v` is left empty.
std::istream& readStringList(std::istream& is, std::vector<std::string>& v);

// Reads a uint32 count and then that many elements into `v` (a std::vector),
// each with `readOne(is, element)`. Elements already in `v` are reused in
// order, surplus ones destroyed, missing ones constructed as they are read.
// Each element must take at least `minBytes` on the wire: with a known stream
// size the count is checked against it before `v` grows, and storage is
// reserved for as many elements as the bytes in hand can hold (all of them
// when the whole input is there); otherwise `v` grows as elements arrive. Either way only elements
// actually read are constructed, so the memory a count claims is touched only
// as far as the input really fills it. On failure (the stream fails, by a
// reader or by the check) `v` is left empty without storage and false is
// returned.
template <class V, class ReadOne>
bool readCountedList(std::istream& is, V& v, size_t minBytes, ReadOne&& readOne) {
    uint32_t n = 0;
    const auto fail = [&] {
        V().swap(v);
        return false;
    };
    if (!readValue(is, n) || !checkRemaining(is, uint64_t(n) * minBytes))
        return fail();
    if (v.size() > n)
        v.resize(n);
    if (const int64_t present = presentBytes(is); present >= 0)
        v.reserve(std::min<uint64_t>(n, uint64_t(present) / std::max<size_t>(minBytes, 1)));
    for (size_t done = 0; done < n; ++done) {
        if (done == v.size())
            v.emplace_back();
        readOne(is, v[done]);
        if (!is)
            return fail();
    }
    return true;
}

// Record list: uint32 count, then each record's own serialize.
template <class T>
std::ostream& writeList(std::ostream& os, const std::vector<T>& v) {
    writeValue(os, static_cast<uint32_t>(v.size()));
    for (const T& e : v) e.serialize(os);
    return os;
}

// Reads a record list into `v`; each record reads itself with deserialize and takes
// at least `minBytes` on the wire.
template <class T>
std::istream& readList(std::istream& is, std::vector<T>& v, size_t minBytes = kMinRecordBytes) {
    readCountedList(is, v, minBytes, [](std::istream& s, T& e) { e.deserialize(s); });
    return is;
}

// Object list: uint32 count, then each object's virtual serialize, which
// begins with its type tag. Every element must be non-null.
template <class T>
std::ostream& writeObjectList(std::ostream& os, const std::vector<std::shared_ptr<T>>& v) {
    writeValue(os, static_cast<uint32_t>(v.size()));
    for (const auto& e : v) e->serialize(os);
    return os;
}

// Plain array: uint32 element count n, then n * sizeof(T) raw bytes in one
// write; a byte array is then padded to a multiple of 4. A view is written
// without copying it.
template <class T>
std::ostream& writeArray(std::ostream& os, const mu::SharedAlignedVector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const uint32_t n = static_cast<uint32_t>(v.size());
    writeValue(os, n);
    os.write(reinterpret_cast<const char*>(std::as_const(v).data()),
             std::streamsize(n) * sizeof(T));
    if constexpr (sizeof(T) == 1)
        writePadding(os, paddingFor(n));
    return os;
}

// Reads a plain array. From a mu::MemoryStream the array views the stream's
// buffer (nothing copied; valid while the buffer lives); from any other stream
// it owns a copy. Storage the array owned before is released. On failure the
// array is left empty.
template <class T>
std::istream& readArray(std::istream& is, mu::SharedAlignedVector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint32_t n = 0;
    if (!readValue(is, n) ||
        !checkRemaining(is, uint64_t(n) * sizeof(T) + (sizeof(T) == 1 ? paddingFor(n) : 0))) {
        v.clear();
        return is;
    }
    if (isMemoryStream(is)) {
        char* p = static_cast<mu::MemoryStream&>(is).skip(uint64_t(n) * sizeof(T));
        if (!p) {
            v.clear();
            return is;
        }
        v.share(reinterpret_cast<T*>(p), n);
    } else {
        const size_t chunk = std::max<size_t>(1, kReadChunkBytes / sizeof(T));
        size_t done = 0;
        v.resize_discard(std::min<size_t>(n, chunk));
        while (done < n) {
            const size_t step = std::min<size_t>(n - done, std::max(chunk, done));
            v.resize(done + step);
            if (!is.read(reinterpret_cast<char*>(v.data() + done),
                         std::streamsize(step * sizeof(T)))) {
                v.clear();
                return is;
            }
            done += step;
        }
    }
    if constexpr (sizeof(T) == 1) {
        if (!readPadding(is, paddingFor(n)))
            v.clear();
    }
    return is;
}

}  // namespace ms
