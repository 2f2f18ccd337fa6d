#include "mu/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace mu {
namespace {

TEST(TicksToNanoseconds, SplitsSecondsFromRemainderWithoutOverflow) {
    struct Case {
        int64_t ticks, frequency, nanoseconds;
    };
    // Worked out with python3 big integers: (c // f) * 10**9 + (c % f) * 10**9 // f.
    const Case cases[] = {
        {123, 10'000'000, 12'300},
        {4'500'000, 3'000'000, 1'500'000'000},
        {24'012'000'000, 24'000'000, 1'000'500'000'000},
        // c x 10^9 would overflow 64 bits in the next three.
        {7'200'000'023'999'999, 24'000'000, 300'000'000'999'999'958},
        {7'159'090'001'234'567, 3'579'545, 2'000'000'000'344'894'951},
        {INT64_MAX, 1'000'000'000, INT64_MAX},
        {7, 3, 2'333'333'333},
        {-5, 3, -1'666'666'666},  // both divisions truncate toward zero
        {0, 24'000'000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TicksToNanoseconds(c.ticks, c.frequency), c.nanoseconds) << c.ticks;
}

TEST(Now, IsTheSteadyClockInNanoseconds) {
    const int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    const int64_t first = Now();
    const int64_t second = Now();
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LT(second - before, int64_t{10'000'000'000});
}

}  // namespace
}  // namespace mu
