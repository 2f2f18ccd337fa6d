// New identifiers as hexadecimal text.
#pragma once

#include <string>

namespace QzPlugin {

// A new GUID as 32 upper-case hexadecimal digits without separators: data1 as 8
// digits, data2 and data3 as 4 each, then the eight data4 bytes as 2 each. Empty
// when the system gives no GUID.
std::string makeGuidHex();

}  // namespace QzPlugin
