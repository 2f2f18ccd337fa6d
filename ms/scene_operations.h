// Whole-scene operations: clone, diff, merge, strip, interpolation, import into the
// canonical frame, parent links and world matrices, flattening, typed lookups, the
// distinct-material test and the dump. They are members of ms::Scene (declared in
// ms/scene.h, built in scene_operations.cpp); this header adds what they share with
// other callers.
#pragma once

#include <string>

#include "ms/scene.h"

namespace ms {

// Replaces every '\' and '/' byte of s with '_' in place. The import applies it to asset
// names.
void replacePathSeparators(std::string& s);

}  // namespace ms
