/*
 * Supplies a WindowSystem that finds no window and gives no rectangle, and windowSystem returns
 * what current<WindowSystem> makes of it.
 */
#include "platform/window_system.h"

#include "platform/override.h"

namespace platform {
namespace {

class NoWindows final : public WindowSystem {
public:
    WindowHandle findTopLevel(std::string_view, std::string_view) override { return 0; }
    WindowHandle findChild(WindowHandle, std::string_view, std::string_view) override { return 0; }
    bool windowRect(WindowHandle, WindowRect&) override { return false; }
};

}  // namespace

WindowSystem& windowSystem() {
    // A function-local static, built on the first call and kept until the program ends, so the
    // returned reference stays valid.
    static NoWindows system;
    return current<WindowSystem>(system);
}

}  // namespace platform
