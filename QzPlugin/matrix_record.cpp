/*
 * Copies the sixteen stored values bit for bit; assignment uses memmove, which stays defined when
 * a record is assigned to itself.
 */
#include "QzPlugin/matrix_record.h"

#include <cstring>

namespace QzPlugin {

MatrixRecord::MatrixRecord(const MatrixRecord& other) {
    std::memcpy(values, other.values, sizeof values);
}

MatrixRecord& MatrixRecord::operator=(const MatrixRecord& other) {
    std::memmove(values, other.values, sizeof values);
    return *this;
}

}  // namespace QzPlugin
