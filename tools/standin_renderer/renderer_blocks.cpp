/*
 * Keeps up to three named shared-memory blocks: a 4-byte status block with the status word at
 * offset 0 and the refusal word at offset 2, and two 2-byte blocks for the port and the second
 * port. Each block is created on its first write, every word is 16-bit little-endian, and one
 * mutex serialises all writes, reads and removal.
 */
#include "tools/standin_renderer/renderer_blocks.h"

namespace standin {

namespace {

constexpr std::size_t kStatusBlockSize = 4;
constexpr std::size_t kPortBlockSize = 2;

}  // namespace

RendererBlocks::~RendererBlocks() {
    // Blocks still published when the object goes are removed, so they do not outlive it.
    removeAll();
}

bool RendererBlocks::writeWord(std::optional<platform::SharedMemory>& block, const char* name,
                               std::size_t size, std::size_t offset, uint16_t value) {
    if (!block)
        block = platform::SharedMemory::create(name, size);
    // The word is split little-endian: port 40001 (0x9C41) is written as 41 9C.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    return block && block->write(offset, bytes, 2);
}

std::optional<int16_t> RendererBlocks::readWord(std::size_t offset) const {
    uint8_t bytes[2];
    // Reads use only the status block and return no value before its first write.
    if (!status_ || !status_->read(offset, bytes, 2))
        return std::nullopt;
    // The cast makes the word signed: the bytes FF FF read as -1.
    return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
}

bool RendererBlocks::setStatus(int16_t status) {
    std::lock_guard lock(mutex_);
    return writeWord(status_, kStatusBlockName, kStatusBlockSize, 0, static_cast<uint16_t>(status));
}

bool RendererBlocks::setRefusal(int16_t refusal) {
    std::lock_guard lock(mutex_);
    return writeWord(status_, kStatusBlockName, kStatusBlockSize, 2,
                     static_cast<uint16_t>(refusal));
}

bool RendererBlocks::publishPort(uint16_t port) {
    std::lock_guard lock(mutex_);
    return writeWord(port_, kPortBlockName, kPortBlockSize, 0, port);
}

bool RendererBlocks::publishSecondPort(uint16_t port) {
    std::lock_guard lock(mutex_);
    return writeWord(second_port_, kSecondPortBlockName, kPortBlockSize, 0, port);
}

std::optional<int16_t> RendererBlocks::status() const {
    std::lock_guard lock(mutex_);
    return readWord(0);
}

std::optional<int16_t> RendererBlocks::refusal() const {
    std::lock_guard lock(mutex_);
    return readWord(2);
}

void RendererBlocks::removeAll() {
    std::lock_guard lock(mutex_);
    // Only the blocks this object created are removed by name; resetting afterwards makes a later
    // write create them afresh.
    if (status_)
        platform::SharedMemory::remove(kStatusBlockName);
    if (port_)
        platform::SharedMemory::remove(kPortBlockName);
    if (second_port_)
        platform::SharedMemory::remove(kSecondPortBlockName);
    status_.reset();
    port_.reset();
    second_port_.reset();
}

}  // namespace standin
