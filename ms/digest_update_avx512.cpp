// Compiled with -mavx512f only; called only on processors of the 16-lane kernel build.
#include "ms/digest_update.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

void ms::digest::updateAvx512(void* state, const void* data, size_t size) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}
