#include "QzPlugin/renderer_window.h"

#include <gtest/gtest.h>

#include <functional>

#include "QzPlugin/renderer_link.h"
#include "platform/fakes.h"
#include "platform/override.h"

namespace QzPlugin {
namespace {

using platform::fakes::FakeWindowSystem;

TEST(RendererWindow, FindsTheRenderViewAndKeepsOnlyFoundWindows) {
    FakeWindowSystem windows;
    RendererWindowCache cache;
    EXPECT_EQ(cache.find(windows), 0u);

    windows.topLevel[{"Qt5QWindowIcon", "Qz\xe6\xb8\xb2\xe6\x9f\x93\xe5\x99\xa8"}] = 7;
    EXPECT_EQ(cache.find(windows), 0u);  // no render view yet

    windows.children[{7, "UnrealWindow", "Va Dirozo  "}] = 70;
    windows.children[{7, "UnrealWindow", "Va Dirozo (64-bit, PCD3D_SM5) "}] = 71;
    windows.rects[70] = {10, 20, 10 + 1920, 20 + 1080};
    windows.rects[71] = {0, 0, 800, 600};
    // (800 << 16) | 600: the earlier title in the list wins.
    EXPECT_EQ(cache.find(windows), 0x03200258u);

    windows.lookups = 0;
    EXPECT_EQ(cache.find(windows), 0x03200258u);
    EXPECT_EQ(windows.lookups, 0);  // both kept

    windows.rects.erase(71);  // the view went away: both are forgotten
    EXPECT_EQ(cache.find(windows), 0u);
    windows.children.erase({7, "UnrealWindow", "Va Dirozo (64-bit, PCD3D_SM5) "});
    windows.topLevel[{"Qt5QWindowIcon", "Va Dirozo"}] = 8;
    windows.children[{8, "UnrealWindow",
                      "Va Dirozo \xef\xbc\x88"
                      "64-\xe4\xbd\x8d Development PCD3D_SM5\xef\xbc\x89 "}] = 80;
    windows.rects[80] = {0, 0, 1920, 1080};
    EXPECT_EQ(cache.find(windows), uint32_t(1920) << 16 | 1080);
}

// The link's lookup and the facade's share the process-wide cache: windows one of them
// found are not looked up again by the other, and a view that went away is forgotten by
// both.
TEST(RendererWindow, LinkAndFacadeShareOneCache) {
    FakeWindowSystem windows;
    platform::ScopedOverride<platform::WindowSystem> useWindows(windows);
    RendererLink link;
    EXPECT_EQ(link.findWindow(), 0u);
    windows.topLevel[{"Qt5QWindowIcon", "Va Dirozo"}] = 5;
    windows.children[{5, "UnrealWindow", "Va Dirozo "}] = 50;
    windows.rects[50] = {100, 100, 100 + 1920, 100 + 1080};

    const struct {
        const char* who;
        std::function<uint32_t()> find;
        uint32_t expected;
        bool looksUp;
    } cases[] = {
        {"link finds", [&] { return link.findWindow(); }, 0x07800438u, true},
        {"facade reuses", [] { return findRendererWindow(); }, 0x07800438u, false},
        {"link reuses", [&] { return link.findWindow(); }, 0x07800438u, false},
    };
    for (const auto& c : cases) {
        windows.lookups = 0;
        EXPECT_EQ(c.find(), c.expected) << c.who;
        EXPECT_EQ(windows.lookups != 0, c.looksUp) << c.who;
    }

    windows.rects.erase(50);  // through the facade: the link looks up anew
    EXPECT_EQ(findRendererWindow(), 0u);
    windows.lookups = 0;
    EXPECT_EQ(link.findWindow(), 0u);
    EXPECT_NE(windows.lookups, 0);
}

TEST(RendererWindow, ThisPlatformShowsNoWindows) {
    EXPECT_EQ(findRendererWindow(), 0u);
}

}  // namespace
}  // namespace QzPlugin
