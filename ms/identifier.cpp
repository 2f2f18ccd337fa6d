/*
 * Writes and reads an identifier as its name and then its id, in the same order on both sides.
 */
#include "ms/identifier.h"

#include "ms/wire.h"

namespace ms {

void Identifier::serialize(std::ostream& os) const {
    writeString(os, name);
    writeValue(os, id);
}

void Identifier::deserialize(std::istream& is) {
    readString(is, name);
    readValue(is, id);
}

}  // namespace ms
