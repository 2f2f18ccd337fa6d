// The steady clock in nanoseconds, which stamps every sync message.
#pragma once

#include <chrono>
#include <cstdint>

namespace mu {

// Nanoseconds of `ticks` counted at `frequency` (> 0) ticks per second, in 64-bit
// integer arithmetic without intermediate overflow: whole seconds and the remaining
// ticks are scaled apart (one multiplication at the common 10 MHz). Divisions
// truncate toward zero.
constexpr int64_t TicksToNanoseconds(int64_t ticks, int64_t frequency) {
    constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
    if (frequency == 10'000'000)
        return ticks * 100;
    return ticks / frequency * kNanosecondsPerSecond +
           ticks % frequency * kNanosecondsPerSecond / frequency;
}

// The current time of the steady (monotonic) clock in nanoseconds since its epoch;
// monotonic across threads.
inline int64_t Now() {
    using Clock = std::chrono::steady_clock;
    static_assert(Clock::period::num == 1, "the clock counts whole ticks per second");
    return TicksToNanoseconds(Clock::now().time_since_epoch().count(), Clock::period::den);
}

}  // namespace mu
