// Finding the renderer's render view among the desktop windows: a top-level window
// of class "Qt5QWindowIcon" titled "Va Dirozo" (else "Qz渲染器") with a child of
// class "UnrealWindow" under one of the engine's titles.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/window_system.h"

namespace QzPlugin {

// The two windows once found. Only found windows are kept, so a lookup that failed
// is tried again at the next call.
class RendererWindowCache {
public:
    // The render view's size as (width << 16) | height; 0 when the windows are not
    // found, or when the view's rectangle cannot be read (then both are forgotten).
    uint32_t find(platform::WindowSystem& windows);

private:
    std::mutex mutex_;
    platform::WindowHandle parent_ = 0;
    platform::WindowHandle child_ = 0;
};

// The process-wide cache, shared by findRendererWindow and RendererLink::findWindow.
RendererWindowCache& rendererWindowCache();

// find on the process-wide cache with the process-wide window system.
uint32_t findRendererWindow();

}  // namespace QzPlugin
