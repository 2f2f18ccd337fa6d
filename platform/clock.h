// Time and sleeping for code that polls: tests put a stand-in in place so that
// waits of hundreds of milliseconds or seconds cost no time.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds of a steady clock (its origin is arbitrary).
    virtual int64_t nowNanoseconds() = 0;
    // Blocks the calling thread for the given time.
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The process-wide clock: std::chrono::steady_clock and std::this_thread::sleep_for
// unless a test installed another (ScopedOverride<Clock>).
Clock& clock();

}  // namespace platform
