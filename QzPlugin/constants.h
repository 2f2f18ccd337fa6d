// Texts and tables that the connector's units share, and the result codes of its
// link operations.
//
// Every constant here is constant-initialised, so code that runs during the static
// initialisation of other units may read them; statusNameMap is built on first use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace QzPlugin {

// Names of the shared-memory blocks agreed with the renderer: 32 upper-case
// hexadecimal digits each, used exactly as they stand.
inline constexpr std::string_view statusMappingName = "E35404FC215ED0F65A4EC1CCBB898CC8";
inline constexpr std::string_view portMappingName = "BD7A725E37C60EEFD473703CF7EC26DD";
inline constexpr std::string_view secondPortMappingName = "DE872154FFBF91A5DCC0E539DD2D5106";
inline constexpr std::u16string_view sceneMappingName = u"23BD70F6ACEE50DA0EFBC193E6677FD7";

// The renderer's uninstall entry, under the current user's and the machine's root.
inline constexpr std::u16string_view rendererUninstallKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Va Dirozo";

// Material name of an object that comes without one.
inline constexpr std::u16string_view noMaterialName = u"No Material";

// Material templates by template index 0 to 9: the template's name and the
// renderer's own asset path (not in the order of their numbers).
inline constexpr int32_t materialTemplateCount = 10;
inline constexpr std::array<std::string_view, materialTemplateCount> materialTemplateNames = {
    "template_custom",       "template_transparent", "template_water",        "template_car_paint",
    "template_displacement", "template_cloth",       "template_custom_alpha", "template_foliage",
    "template_video",        "template_grass",
};
inline constexpr std::array<std::u16string_view, materialTemplateCount> materialTemplatePaths = {
    u"/Game/MatLib2/Base/Base/Base_9/m.m",  u"/Game/MatLib2/Base/Base/Base_2/m.m",
    u"/Game/MatLib2/Base/Base/Base_5/m.m",  u"/Game/MatLib2/Base/Base/Base_11/m.m",
    u"/Game/MatLib2/Base/Base/Base_6/m.m",  u"/Game/MatLib2/Base/Base/Base_12/m.m",
    u"/Game/MatLib2/Base/Base/Base_13/m.m", u"/Game/MatLib2/Base/Base/Base_15/m.m",
    u"/Game/MatLib2/Base/Base/Base_17/m.m", u"/Game/MatLib2/Base/Base/Base_18/m.m",
};

// Result codes of the connect procedure; 2 is never among them.
enum ConnectResult : int32_t {
    connectOk = 0,              // handshake accepted, or the renderer already connected
    connectNotInstalled = 1,    // no install folder found
    connectTooOld = 3,          // version does not sort after "1.7.1" (tested only to launch)
    connectBusy = 4,            // status word 2
    connectUpdaterRunning = 5,  // "ostrel.exe" runs while "qz_launcher.exe" does not
    connectRefused = 6,         // refusal word set
    connectStartFailed = 7,     // launch failed, or a status or port block unreadable
    connectNoPort = 8,          // no port published, or the renderer socket did not connect
};

// Result codes of the renderer start step inside the connect procedure.
enum StartResult : int32_t {
    startLaunched = 0,
    startNoInstallFolder = 1,
    startVersionNotSupported = 2,
    startLaunchFailed = 3,
};

// Result codes of the open-model request: the code of the renderer's reply text in
// statusNameMap, or one of the two failures.
enum OpenModelResult : int32_t {
    openModelOk = 0,
    openModelNotOpen = 2,
    openModelRendering = 4,
    openModelUserCancel = 6,
    openModelUnknownReply = 7,   // reply text not in statusNameMap
    openModelRequestFailed = 8,  // the request could not be delivered
    openModelInvalid = 9,
    openModelWait = 10,  // still "WAIT" when the wait ran out
};

// The renderer's status texts with their codes: "OK" 0, "NOT_OPEN" 2, "RENDERING" 4,
// "USER_CANCEL" 6, "MODEL_INVALID" 9, "WAIT" 10.
const std::unordered_map<std::string, int32_t>& statusNameMap();

// The open-model code of a status reply text: its entry in statusNameMap, matched
// exactly (case and blanks count), else openModelUnknownReply.
int32_t openModelCodeOf(std::string_view reply);

// The open-model code of the native link's int32 answer: 0 gives 0, 1 gives 6,
// 2 gives 4, 3 gives 2, anything else 7.
int32_t openModelCodeOfNativeAnswer(int32_t answer);

// The connect code of a start-step result: 0 stays 0, 1 (no install folder) gives 1,
// 2 (version) gives 3, 3 (launch failed) and anything else give 7.
int32_t connectCodeOfStart(int32_t start);

}  // namespace QzPlugin
