// XXH3-64 streaming updates compiled for each instruction set that speeds them up; the
// digest stream picks one per call on the processor's cached level. The state is an
// XXH3_state_t of xxHash's header; every build gives the same digest.
#pragma once

#include <cstddef>

namespace ms::digest {

void updateAvx2(void* state, const void* data, size_t size);
void updateAvx512(void* state, const void* data, size_t size);

}  // namespace ms::digest
