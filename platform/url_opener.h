// Hands an address to the desktop's default handler (xdg-open), the way the
// Windows shell's "open" verb does: no shell is involved, the address is one argument.
#pragma once

#include <string>

namespace platform {

// Starts the handler for `url`; true when it could be started. Waits at most two
// seconds for the handler to hand over and reaps it when it has ended by then.
bool openWithDefaultHandler(const std::string& url);

}  // namespace platform
