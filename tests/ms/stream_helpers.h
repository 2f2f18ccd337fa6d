// Byte helpers for encoding tests: capture what a writer produces and feed
// bytes to readers through either kind of input stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mu/aligned_vector.h"
#include "mu/streams.h"

namespace ms::test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <class Write>
Bytes written(Write&& write) {
    std::ostringstream os;
    write(os);
    const std::string s = os.str();
    return Bytes(s.begin(), s.end());
}

// The two kinds of input that readers tell apart: a mu::MemoryStream (arrays
// view its buffer) and any other stream (arrays are copied, sizes unknown).
enum class Input { Memory, Plain };

inline const char* inputName(Input input) {
    return input == Input::Memory ? "Memory" : "Plain";
}

// A stream holding exactly `bytes`.
inline std::unique_ptr<std::istream> makeInput(Input input, const Bytes& bytes) {
    if (input == Input::Plain)
        return std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()));
    mu::AlignedVector<char> buffer;
    buffer.resize(bytes.size());
    if (!bytes.empty())
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return std::make_unique<mu::MemoryStream>(std::move(buffer));
}

// True when every byte of `is` was consumed and no read failed.
inline bool consumedAll(std::istream& is) {
    return is.good() && is.peek() == std::char_traits<char>::eof();
}

}  // namespace ms::test
