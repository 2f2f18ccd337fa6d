// A request body in chunked transfer coding as the stand-in scene server reads it from
// the connection (standin::readChunkedBody). The first byte b picks the size of the
// pieces the source gives (b + 1 bytes; all at once for 0xff), the rest is the wire
// bytes. How the bytes are cut into pieces changes nothing, and the outcome is the one
// worked out from the whole input by the coding's rules; a body never exceeds its limit,
// and a lower limit cuts it where it is reached and changes nothing before; a whole body
// coded again as one chunk reads back the same; and the decoder's heap stays within a
// small multiple of its input, whatever sizes the chunks announce.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mu/aligned_vector.h"
#include "tests/fuzz/fuzz.h"
#include "tools/standin_renderer/request_body.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHUNKED_BODY_FUZZ_COUNTS_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CHUNKED_BODY_FUZZ_COUNTS_HEAP 1
#endif

#ifdef CHUNKED_BODY_FUZZ_COUNTS_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The address sanitizer's allocator interface, where the compiler ships no header of it.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif
#endif

namespace {

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// The decoder's first step of storage for a body (64 KiB), which it may take before any
// byte of the body has arrived.
constexpr size_t kFirstStep = size_t(64) << 10;

#ifdef CHUNKED_BODY_FUZZ_COUNTS_HEAP
// The most heap the decoder may hold reading `wire` bytes: its body's storage (at most
// twice the bytes held plus the first step) while it moves to a larger block, and a little
// for a line, its source and its error text.
size_t heapBound(size_t wire) {
    return 2 * (2 * wire + kFirstStep) + 16 * 1024;
}

// Heap held since counting began and its peak, through the sanitizer's allocation hooks
// (the fuzz program runs the decoder on one thread).
bool counting = false;
long long held = 0, peak = 0;

void onMalloc(const volatile void*, size_t size) {
    if (counting)
        peak = std::max(peak, held += (long long)size);
}
void onFree(const volatile void* p) {
    if (counting)
        held -= (long long)__sanitizer_get_allocated_size(p);
}
const bool hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
#endif

struct Read {
    std::string body;
    std::string error;
};

// Reads `wire` given in pieces of `piece` bytes, up to `limit`, and checks the limit and
// the memory used.
Read decode(const std::string& wire, size_t piece, uint64_t limit) {
    Read out;
#ifdef CHUNKED_BODY_FUZZ_COUNTS_HEAP
    expect(hooked, "no allocation hooks");
    held = peak = 0;
    counting = true;
#endif
    size_t given = 0;
    const auto bytes = standin::readChunkedBody(
        [&](char* to, size_t max) {
            const size_t n = std::min({piece, max, wire.size() - given});
            std::memcpy(to, wire.data() + given, n);
            given += n;
            return n;
        },
        limit, out.error);
#ifdef CHUNKED_BODY_FUZZ_COUNTS_HEAP
    counting = false;
    if (peak > (long long)heapBound(wire.size())) {
        std::fprintf(stderr, "%lld bytes of heap for %zu bytes of input\n", peak, wire.size());
        std::abort();
    }
#endif
    expect(bytes.size() <= limit, "a body past its limit");
    expect(bytes.capacity() <= 2 * wire.size() + kFirstStep, "body storage past its bytes");
    out.body.assign(bytes.data(), bytes.size());
    return out;
}

// The outcome of `wire` worked out from all of it at once by the rules request_body.h
// states: a line ends at LF, a CR before it dropped, and holds at most 4096 bytes before
// it; a size is hex digits, optional blanks, then nothing or ';' and extensions; a chunk's
// data ends at CRLF or LF; the last chunk (size 0) is followed by trailer fields up to an
// empty line.
Read outcomeOf(const std::string& wire) {
    const std::string stopped = "chunked body ended before its last chunk";
    const std::string malformed = "malformed chunked coding";
    enum { kLine, kStopped, kTooLong };
    size_t at = 0;
    std::string line;
    const auto next = [&] {
        const size_t lf = wire.find('\n', at);
        if (std::min(lf, wire.size()) - at > 4096)
            return kTooLong;
        if (lf == std::string::npos)
            return kStopped;
        line = wire.substr(at, lf - at);
        at = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return kLine;
    };
    Read out;
    for (;;) {
        const int got = next();
        if (got == kStopped)
            return {out.body, stopped};
        const size_t digits =
            std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
        const size_t blanks = std::min(line.find_first_not_of(" \t", digits), line.size());
        if (got == kTooLong || digits == 0 || (blanks < line.size() && line[blanks] != ';'))
            return {out.body, malformed};
        // Leading zeros aside, more than 15 digits make a size past any input.
        const size_t first = std::min(line.find_first_not_of('0'), digits);
        const std::string significant = line.substr(first, digits - first);
        const size_t size = significant.empty() ? 0
                            : significant.size() > 15
                                ? SIZE_MAX
                                : size_t(std::stoull(significant, nullptr, 16));
        if (size == 0)
            break;
        if (size > wire.size() - at)
            return {out.body + wire.substr(at), stopped};
        out.body += wire.substr(at, size);
        at += size;
        const size_t lf = at < wire.size() && wire[at] == '\r' ? at + 1 : at;
        if (lf >= wire.size())
            return {out.body, stopped};
        if (wire[lf] != '\n')
            return {out.body, malformed};
        at = lf + 1;
    }
    for (;;) {
        const int got = next();
        if (got == kStopped)
            return {out.body, "chunked body ended inside its trailer"};
        if (got == kTooLong)
            return {out.body, malformed};
        if (line.empty())
            return out;
    }
}

std::string hex(size_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t piece = data[0] == 0xff ? SIZE_MAX : size_t(data[0]) + 1;
    const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Read read = decode(wire, piece, UINT64_MAX);
    const Read whole = decode(wire, SIZE_MAX, UINT64_MAX);
    expect(read.body == whole.body && read.error == whole.error, "the pieces changed the outcome");
    const Read expected = outcomeOf(wire);
    expect(read.body == expected.body, "another body than the coding gives");
    expect(read.error == expected.error, "another outcome than the coding gives");

    // A limit reached ends the body there, whole so far; one not reached changes nothing.
    const size_t n = read.body.size();
    for (const uint64_t limit : {uint64_t(n / 2), uint64_t(n) + 1}) {
        if (limit == 0)
            continue;
        const Read cut = decode(wire, piece, limit);
        expect(cut.body == read.body.substr(0, size_t(limit)), "a limit changed the body");
        expect(cut.error == (limit <= n ? "" : read.error), "a limit changed the outcome");
    }

    if (read.error.empty()) {
        const std::string again =
            (n == 0 ? "" : hex(n) + "\r\n" + read.body + "\r\n") + "0\r\n\r\n";
        const Read reread = decode(again, piece, UINT64_MAX);
        expect(reread.body == read.body && reread.error.empty(), "coded again, another body");
    }
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    // Two chunks of 5 and 6 bytes, the first with extensions, then a trailer of two fields.
    const std::string whole =
        "5;name=value;x\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: a\r\nX-Other: b\r\n\r\n";
    return {
        {"whole_with_extension_and_trailer", std::string(1, '\x02') + whole},
        {"whole_with_bare_lf", std::string(1, '\xff') + "3\nabc\nA\n0123456789\n0\n\n"},
        {"cut_before_last_chunk", std::string(1, '\x00') + "5\r\nhello\r\n6\r\n world\r\n"},
        {"cut_inside_trailer", std::string(1, '\x07') + "5\r\nhello\r\n0\r\nX-Trailer: a"},
        {"malformed_size", std::string(1, '\x10') + "5\r\nhello\r\n-6\r\n world\r\n0\r\n\r\n"},
        {"size_far_past_its_bytes", std::string(1, '\x40') + "fffffffffffffffffff\r\nabc"},
        // A size line of the most bytes taken, so that longer inputs are tried too.
        {"longest_size_line",
         std::string(1, '\x80') + "3;" + std::string(4094, 'x') + "\nabc\n0\n\n"},
    };
}
