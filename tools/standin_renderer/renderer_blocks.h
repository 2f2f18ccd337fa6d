// The renderer's published state: the three named shared-memory blocks in
// which the renderer tells its clients its status and its ports.
//
//   status block       offset 0 int16 status word (1 ready, 2 busy, 4 connected)
//                      offset 2 int16 refusal word (non-zero: a client was refused;
//                               clients clear it after reading)
//   port block         offset 0 uint16 native-link port
//   second port block  offset 0 uint16 scene server port
//
// All values little-endian. The blocks are named exactly as agreed, behind the
// optional test prefix of platform/shared_memory.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/shared_memory.h"

namespace standin {

inline constexpr const char* kStatusBlockName = "E35404FC215ED0F65A4EC1CCBB898CC8";
inline constexpr const char* kPortBlockName = "BD7A725E37C60EEFD473703CF7EC26DD";
inline constexpr const char* kSecondPortBlockName = "DE872154FFBF91A5DCC0E539DD2D5106";

// Thread-safe. Removes every block it created when destroyed.
class RendererBlocks {
public:
    RendererBlocks() = default;
    ~RendererBlocks();
    RendererBlocks(const RendererBlocks&) = delete;
    RendererBlocks& operator=(const RendererBlocks&) = delete;

    // Each creates its block on first use; false when it cannot be created or
    // written.
    bool setStatus(int16_t status);
    bool setRefusal(int16_t refusal);
    bool publishPort(uint16_t port);
    bool publishSecondPort(uint16_t port);

    // The status block's words as they stand now (a client may have cleared
    // the refusal word); nothing when the block is not published.
    std::optional<int16_t> status() const;
    std::optional<int16_t> refusal() const;

    // Removes every published block.
    void removeAll();

private:
    bool writeWord(std::optional<platform::SharedMemory>& block, const char* name, std::size_t size,
                   std::size_t offset, uint16_t value);
    std::optional<int16_t> readWord(std::size_t offset) const;

    mutable std::mutex mutex_;
    std::optional<platform::SharedMemory> status_;
    std::optional<platform::SharedMemory> port_;
    std::optional<platform::SharedMemory> second_port_;
};

}  // namespace standin
