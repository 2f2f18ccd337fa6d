// Desktop windows of other programs, found by class name and title.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

using WindowHandle = uintptr_t;  // 0 names no window

struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // A top-level window of that class and (UTF-8) title, or 0.
    virtual WindowHandle findTopLevel(std::string_view className, std::string_view title) = 0;
    // A child window of `parent` of that class and title, or 0.
    virtual WindowHandle findChild(WindowHandle parent, std::string_view className,
                                   std::string_view title) = 0;
    // The window's rectangle; false when the window is gone.
    virtual bool windowRect(WindowHandle window, WindowRect& rect) = 0;
};

// The process-wide window system. This platform offers no desktop window system
// to look into, so its own finds no window; tests install another
// (ScopedOverride<WindowSystem>).
WindowSystem& windowSystem();

}  // namespace platform
