#include "QzPlugin/constants.h"

namespace QzPlugin {

// The map is a function-local static, so it is built on the first call, after static
// initialisation of other units.
const std::unordered_map<std::string, int32_t>& statusNameMap() {
    static const std::unordered_map<std::string, int32_t> map = {
        {"OK", openModelOk},
        {"NOT_OPEN", openModelNotOpen},
        {"RENDERING", openModelRendering},
        {"USER_CANCEL", openModelUserCancel},
        {"MODEL_INVALID", openModelInvalid},
        {"WAIT", openModelWait},
    };
    return map;
}

int32_t openModelCodeOf(std::string_view reply) {
    const auto& map = statusNameMap();
    // The map's key type is std::string, so the view is copied into one for the lookup.
    const auto found = map.find(std::string(reply));
    return found == map.end() ? openModelUnknownReply : found->second;
}

int32_t openModelCodeOfNativeAnswer(int32_t answer) {
    // The native link numbers its answers differently from OpenModelResult, so each answer is
    // translated case by case.
    switch (answer) {
        case 0:
            return openModelOk;
        case 1:
            return openModelUserCancel;
        case 2:
            return openModelRendering;
        case 3:
            return openModelNotOpen;
        default:
            return openModelUnknownReply;
    }
}

int32_t connectCodeOfStart(int32_t start) {
    switch (start) {
        case startLaunched:
            return connectOk;
        case startNoInstallFolder:
            return connectNotInstalled;
        case startVersionNotSupported:
            return connectTooOld;
        // startLaunchFailed falls here together with any unknown value.
        default:
            return connectStartFailed;
    }
}

}  // namespace QzPlugin
