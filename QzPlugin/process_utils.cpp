/*
 * Forwards process queries and launches to the platform layer; launchProcess converts the
 * executable, each argument and the working folder from UTF-16 to UTF-8 first.
 */
#include "QzPlugin/process_utils.h"

#include "QzPlugin/text_conversion.h"
#include "platform/process_launcher.h"
#include "platform/process_table.h"

namespace QzPlugin {

bool isProcessRunning(const std::string& executableName) {
    return platform::processTable().isRunning(executableName);
}

bool launchProcess(const std::u16string& executable, const std::vector<std::u16string>& arguments,
                   const std::u16string& workingFolder) {
    std::vector<std::string> narrow;
    narrow.reserve(arguments.size());
    // Arguments keep their order and stay separate elements.
    for (const std::u16string& argument : arguments) narrow.push_back(toUtf8(argument));
    return platform::processLauncher().launch(toUtf8(executable), narrow, toUtf8(workingFolder));
}

}  // namespace QzPlugin
