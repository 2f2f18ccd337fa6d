// The competitor of the transfer benchmarks: the same number of bytes over one
// loopback TCP connection to a thread that reads them into a 256 KiB buffer, the
// fastest a transfer to a local scene server could go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace bench {

class LoopbackTcp {
public:
    // Connects; throws std::runtime_error when a socket call fails.
    LoopbackTcp();
    ~LoopbackTcp();
    LoopbackTcp(const LoopbackTcp&) = delete;
    LoopbackTcp& operator=(const LoopbackTcp&) = delete;

    // Sends `size` bytes from `data` and returns when the reader has all of them.
    void send(const char* data, size_t size);

private:
    void read();

    int sender_ = -1, receiver_ = -1;
    std::mutex mutex_;
    std::condition_variable received_cv_;
    uint64_t received_ = 0;
    std::thread reader_;
};

}  // namespace bench
