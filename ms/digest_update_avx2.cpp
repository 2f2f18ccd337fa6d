// Compiled with -mavx2 only; called only on processors that have it.
#include "ms/digest_update.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

void ms::digest::updateAvx2(void* state, const void* data, size_t size) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}
