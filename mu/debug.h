// Diagnostics lines. They go to a replaceable output, standard error by default;
// the host or a test may route them elsewhere.
#pragma once

#include <functional>
#include <string_view>

namespace mu {

// Receives each formatted text once, as UTF-8. May be called from several threads
// at once.
using DebugOutput = std::function<void(std::string_view)>;

// Routes the texts of DebugPrint and DebugPrintWide to output; an empty function
// restores standard error. Returns the output used before (empty for standard
// error). Safe to call while other threads print.
DebugOutput SetDebugOutput(DebugOutput output);

// Whether anyone takes the texts: an output routed with SetDebugOutput, or a debugger
// attached to the process (standard error alone does not count, as the target's debug
// output costs nothing without a debugger). The debugger is looked for at most once a
// second. Callers may skip building texts that nobody would take.
bool DebugOutputListening();

// Formats as printf into a 1024-character buffer (longer text is cut after 1023
// characters) and sends the text to the debug output. No newline is added.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a wide (UTF-16) format. The arguments follow the narrow printf
// conventions (%s takes UTF-8 text). The text is cut after 1023 UTF-16 units,
// never inside a surrogate pair, and sent to the debug output as UTF-8.
void DebugPrintWide(const char16_t* format, ...);

}  // namespace mu
