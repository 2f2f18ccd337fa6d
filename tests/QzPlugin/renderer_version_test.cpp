#include "QzPlugin/renderer_version.h"

#include <gtest/gtest.h>

#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

TEST(RendererVersion, LaunchNeedsAVersionAfterTheThresholdInPlainOrder) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"1.7.1", false},  {u"1.7.2", true},   {u"1.8", true}, {u"2.0", true},
        {u"1.10", false},   {u"1.10.0", false}, {u"", false},   {u"1.7", false},
        {u"1.7.1.1", true}, {u"1.7.10", true},  {u"v2", true},  {u"0.9", false},
    };
    for (const auto& [version, after] : cases)
        EXPECT_EQ(sortsAfter(version, launchableAfterVersion), after) << toUtf8(version);
}

TEST(RendererVersion, SplitsAtDots) {
    const std::pair<std::u16string, std::vector<std::u16string>> cases[] = {
        {u"2.11", {u"2", u"11"}},     {u"2.", {u"2"}}, {u"", {}}, {u".5", {u"", u"5"}},
        {u"2..7", {u"2", u"", u"7"}}, {u"a", {u"a"}},
    };
    for (const auto& [version, parts] : cases)
        EXPECT_EQ(splitVersion(version), parts) << toUtf8(version);
}

TEST(RendererVersion, ThresholdsCompareNumericallyPartByPart) {
    const struct {
        std::u16string version, minimum;
        bool atLeast;
    } cases[] = {
        {u"2.11.3", u"2.11", true},
        {u"3.0", u"2.11", true},
        {u"2.11", u"2.11", true},
        {u"2.11.0", u"2.11", true},
        {u"2.10", u"2.11", false},
        {u"2.10", u"2.7", true},
        {u"2.7.3", u"2.7", true},
        {u"2.6.9", u"2.7", false},
        {u"1.99", u"2.7", false},
        {u"2.3.9", u"2.4", false},
        {u"1.10", u"1.7.1", true},  // numeric, unlike the launch threshold
        {u"2", u"2.11", true},      // only the parts both have count
        {u"2.", u"2.4", true},
        {u" 2.+5", u"2.4", true},
        {u"2a.5", u"2.4", true},
        {u"-1.0", u"2.4", false},
        {u"", u"2.4", true},  // a missing version is at least any minimum
        // A part read on the way that is not a number (or beyond int32) makes the
        // version unreadable, which is at least no minimum; nothing throws.
        {u"v2.11", u"2.11", false},
        {u"v2.11", u"2.4", false},
        {u"v2.11", u"0", false},
        {u"2..7", u"2.11", false},
        {u"2..7", u"2.4", false},
        {u".5", u"2.11", false},
        {u"2.x3", u"2.4", false},
        {u"99999999999.1", u"2.4", false},
        {u"2147483648", u"2.4", false},
        {u"2147483647", u"2.4", true},
        {u"-2147483648", u"2.4", false},
        // Parts past the deciding one, or past the shorter text, are never read.
        {u"3.x", u"2.4", true},
        {u"2.4.x", u"2.4", true},
        {u"2..7", u"2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.version, c.minimum), c.atLeast)
            << toUtf8(c.version) << " >= " << toUtf8(c.minimum);
}

}  // namespace
}  // namespace QzPlugin
