// A 4x4 matrix record: a block of sixteen 32-bit values kept as they are stored
// (integers, or the bits of floats), and its two copy operations.
#pragma once

#include <cstdint>

namespace QzPlugin {

struct MatrixRecord {
    int32_t values[16] = {};

    MatrixRecord() = default;
    // Both copy the sixteen values bit for bit; a record assigned to itself keeps them.
    MatrixRecord(const MatrixRecord& other);
    MatrixRecord& operator=(const MatrixRecord& other);
};

}  // namespace QzPlugin
