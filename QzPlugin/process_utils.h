// Looking for running programs and starting them.
#pragma once

#include <string>
#include <vector>

namespace QzPlugin {

// True when a live process runs an executable of exactly this file name (case
// counts).
bool isProcessRunning(const std::string& executableName);

// Starts the executable with these arguments, each passed as one element of its
// argument vector as it stands (no shell, no quoting, no splitting at blanks), in
// the working folder. True when the program was started.
bool launchProcess(const std::u16string& executable, const std::vector<std::u16string>& arguments,
                   const std::u16string& workingFolder);

}  // namespace QzPlugin
