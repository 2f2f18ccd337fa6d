// The renderer's side of the native scene transfer. After the renderer accepts an
// open-model command, the client may run on the same connection:
//
//   socket: int32 format version (11), the header JSON as a string
//   mapping: the material records (name, XML as strings)    socket: int32 count -> answer
//   mapping: the instance records (mesh name, material name, 16 float32)
//                                                            socket: int32 count -> answer
//   socket: int32 number of meshes; per mesh its name, then for positions, normals and
//           uvs: the raw floats in the mapping, their int32 count -> answer; int32 0 (no
//           extra bytes) -> answer; the raw int32 indices in the mapping, their count ->
//           answer
//   the renderer answers once more; then either the connection ends, or the client
//   puts the instance-paths JSON (a string) in the mapping and sends int32 1 -> answer.
//
// Strings are an int32 count of UTF-16 code units and the UTF-16LE bytes; the mapping is
// the shared-memory block "23BD70F6ACEE50DA0EFBC193E6677FD7", read from its start for
// every chunk. Every count is checked against the bytes the mapping holds before
// anything is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/standin_renderer/native_commands.h"

namespace standin {

inline constexpr const char* kSceneBlockName = "23BD70F6ACEE50DA0EFBC193E6677FD7";
inline constexpr int32_t kNativeFormatVersion = 11;

struct NativeTransfer {
    struct Material {
        std::u16string name, xml;
    };
    struct Instance {
        std::u16string mesh, material;
        std::array<float, 16> matrix{};
    };
    struct Mesh {
        std::u16string name;
        std::vector<float> positions, normals, uvs;
        int32_t extraCount = 0;
        std::vector<int32_t> indices;
    };
    int32_t version = 0;
    std::u16string header;
    std::vector<Material> materials;
    std::vector<Instance> instances;
    std::vector<Mesh> meshes;
    bool withInstancePaths = false;
    std::u16string instancePaths;
    std::string error;  // why the transfer did not read; empty when it did
};

// The scene mapping as the reader sees it: its size, and a read of `count` bytes at
// `offset` (false when they are not all there).
struct MappingSource {
    std::function<size_t()> size;
    std::function<bool(size_t offset, void* out, size_t count)> read;
};

// Reads a transfer whose format version the caller has already read from `socket`;
// `answer` sends one 4-byte answer. False, with transfer.error set, when the socket or
// the mapping ran dry or a count is out of range.
bool readNativeTransfer(const ByteSource& socket, const MappingSource& mapping,
                        const std::function<void()>& answer, NativeTransfer& transfer);

// The transfer as one line of JSON: {"transfer":{...}} with the header and the instance
// paths parsed as JSON where they parse, arrays of numbers, texts as UTF-8.
std::string formatNativeTransfer(const NativeTransfer& transfer);

}  // namespace standin
