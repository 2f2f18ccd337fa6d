/*
 * Checks makeGuidHex. With a fixed GUID source installed through a scoped override, it prints the
 * fields in order as 32 upper-case hex digits, and gives an empty string once the source has no
 * value. With the system source, each call yields a new, well-formed value.
 */
#include "QzPlugin/guid_hex.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "platform/override.h"

namespace QzPlugin {
namespace {

TEST(GuidHex, PrintsTheFieldsInOrder) {
    platform::fakes::FixedGuidSource fixed;
    fixed.next = platform::Guid{
        0x1A2B3C4D, 0x5E6F, 0x0708, {0x90, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};
    platform::ScopedOverride<platform::GuidSource> use(fixed);
    // "%08X%04X%04X" plus the bytes as "%02X", printed by python3.
    EXPECT_EQ(makeGuidHex(), "1A2B3C4D5E6F070890ABCDEF01234567");
    fixed.next.reset();
    EXPECT_EQ(makeGuidHex(), "");
}

TEST(GuidHex, SystemGuidsAreThirtyTwoUpperCaseDigitsAndNew) {
    const std::string first = makeGuidHex();
    ASSERT_EQ(first.size(), 32u);
    for (char c : first) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << first;
    EXPECT_NE(makeGuidHex(), first);
}

}  // namespace
}  // namespace QzPlugin
