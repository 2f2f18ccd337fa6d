#include "QzPlugin/matrix_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace QzPlugin {
namespace {

// Both copies carry every bit of the sixteen values, and leave the source as it was.
TEST(MatrixRecord, CopiesAllSixteenValues) {
    MatrixRecord source;
    // Extremes, the bits of 1.0f and -0.0f, and distinct small values.
    const int32_t values[16] = {INT32_MIN, INT32_MAX, -1, 0, 0x3F800000, int32_t(0x80000000u),
                                1,         2,         3,  4, 5,          6,
                                7,         8,         9,  10};
    std::copy(values, values + 16, source.values);

    const MatrixRecord constructed(source);
    MatrixRecord assigned;
    assigned.values[0] = 99;
    assigned = source;
    MatrixRecord self = source;
    self = *&self;
    const MatrixRecord* copies[] = {&constructed, &assigned, &self};
    for (const MatrixRecord* copy : copies)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(copy->values[i], values[i]) << i;

    source.values[5] = 42;  // the copies are their own
    EXPECT_EQ(constructed.values[5], int32_t(0x80000000u));
    EXPECT_EQ(assigned.values[5], int32_t(0x80000000u));
}

}  // namespace
}  // namespace QzPlugin
