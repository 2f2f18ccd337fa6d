/*
 * Locates the renderer's render view through the platform window system and reports its size. The
 * parent and child handles found are kept under a mutex between calls.
 */
#include "QzPlugin/renderer_window.h"

#include <string_view>

namespace QzPlugin {
namespace {

constexpr std::string_view parentClass = "Qt5QWindowIcon";
constexpr std::string_view parentTitles[] = {"Va Dirozo", "Qz\xe6\xb8\xb2\xe6\x9f\x93\xe5\x99\xa8"};
constexpr std::string_view childClass = "UnrealWindow";
// In the order tried; blanks at the end belong to the titles.
constexpr std::string_view childTitles[] = {
    "Va Dirozo ",
    "Va Dirozo (64-bit, PCD3D_SM5)",
    "Va Dirozo (64-bit, PCD3D_SM5) ",
    "Va Dirozo  ",
    "Va Dirozo (64-bit Development PCD3D_SM5) ",
    "Va Dirozo \xef\xbc\x88"
    "64-\xe4\xbd\x8d Development PCD3D_SM5\xef\xbc\x89 ",
};

}  // namespace

uint32_t RendererWindowCache::find(platform::WindowSystem& windows) {
    std::lock_guard lock(mutex_);
    // Titles are tried only until a parent is held, so a cached parent skips the search entirely.
    for (std::string_view title : parentTitles) {
        if (parent_)
            break;
        parent_ = windows.findTopLevel(parentClass, title);
    }
    if (!parent_)
        return 0;
    for (std::string_view title : childTitles) {
        if (child_)
            break;
        child_ = windows.findChild(parent_, childClass, title);
    }
    if (!child_)
        return 0;
    platform::WindowRect rect;
    if (!windows.windowRect(child_, rect)) {
        // A failed rectangle read forgets both handles, so the next call searches again.
        parent_ = child_ = 0;
        return 0;
    }
    // Width goes in the high 16 bits and height in the low: an 800 by 600 view gives 0x03200258.
    return uint32_t(rect.right - rect.left) << 16 | uint32_t(rect.bottom - rect.top);
}

RendererWindowCache& rendererWindowCache() {
    static RendererWindowCache cache;
    return cache;
}

uint32_t findRendererWindow() {
    return rendererWindowCache().find(platform::windowSystem());
}

}  // namespace QzPlugin
