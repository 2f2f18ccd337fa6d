// The renderer's side of the native link: one exchange per connection, an
// int32 command code followed by the command's payload, optionally answered.
//
// Framing, all little-endian: int32 and float32 values of 4 bytes; strings
// from the client as an int32 count of UTF-16 code units and count x 2 bytes
// of UTF-16LE; camera blocks as 36 raw bytes. Replies are an int32, or a
// string as an int32 byte count and that many bytes of UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace standin {

// The most UTF-16 code units one string of the native link may carry (32 MiB).
inline constexpr int32_t kMaxNativeStringUnits = 16 << 20;
// The most views one views command may carry.
inline constexpr int32_t kMaxNativeViews = 1 << 16;

enum class NativeReply { None, Int32, String };

// One exchange as the renderer received it; fields in arrival order per kind.
struct NativeExchange {
    int32_t command = 0;
    std::vector<std::u16string> strings;
    std::vector<int32_t> ints;  // counts inside the payload (the view count)
    std::vector<float> floats;
    std::vector<std::string> blocks;  // raw camera blocks
    std::string error;                // why the payload did not read; empty when it did
};

// Reads exactly `count` bytes into `out`; false when they cannot be had.
using ByteSource = std::function<bool(void* out, std::size_t count)>;

// Reads one command code and its payload from `source`. False, with
// exchange.error set, when the source ran dry, the code is unknown, or a count
// is negative or over its limit; memory grows only as bytes arrive.
bool readNativeExchange(const ByteSource& source, NativeExchange& exchange);

// Reads the payload of exchange.command (already set) from `source`, as
// readNativeExchange does after the code.
bool readNativePayload(const ByteSource& source, NativeExchange& exchange);

// True for the commands that ask the renderer to open a model (answered by an int32;
// 0 accepts and keeps the connection for a scene transfer).
bool isOpenModelCommand(int32_t command);

// What the renderer answers to `command`.
NativeReply nativeReplyOf(int32_t command);

// The exchange as one line of JSON (no line end), e.g.
//   {"command":3,"strings":["C:\\doc.vwx[M_Realtime]"]}
// Empty lists are left out; blocks are lower-case hex; strings are UTF-8. The JSON text of
// a document command (12 to 15, 18 to 20, 22) is added parsed under "document" when it
// parses.
std::string formatNativeExchange(const NativeExchange& exchange);

}  // namespace standin
