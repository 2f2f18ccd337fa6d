/*
 * Tests isVersionAtLeast, which compares dotted versions numerically one part at a time. It also
 * tests that every sync-client entry point gives its no-client result when syncClientOps holds no
 * operations.
 */
#include "vectorworks/sync_client.h"

#include <gtest/gtest.h>

#include "mu/text.h"

namespace vectorworks {
namespace {

TEST(SyncClient, VersionComparisonIsNumericPartByPart) {
    const struct {
        const char16_t* installed;
        const char16_t* minimum;
        bool atLeast;
    } cases[] = {
        {u"2.7", u"2.7", true},
        {u"2.10", u"2.7", true},
        {u"3.0", u"2.7", true},
        {u"2.7.3", u"2.7", true},
        {u"2.11", u"2.7", true},
        {u"2.6.9", u"2.7", false},
        {u"1.99", u"2.7", false},
        {u"2.11", u"2.11", true},
        {u"2.9", u"2.11", false},
        {u"2", u"2.7", false},  // a missing part reads as 0
        {u"2.7", u"2.7.0", true},
        {u"", u"2.7", false},
        {u"v2.11", u"2.7", false},
        {u"2.7beta", u"2.7", true},  // leading digits only
        {u"2..7", u"2.7", false},
        {u"99999999999999999999999.1", u"2.7", true},
        {u"2.7", u"", true},
        // A part compared on the way that does not begin with a digit: unreadable, so
        // not at least anything.
        {u"v2.11", u"0.1", false},
        {u"2..7", u"2.0", false},
        {u"2.7", u"2.x", false},
        {u"2..7", u"2", true},  // the empty part is never read
    };
    for (const auto& c : cases)
        EXPECT_EQ(isVersionAtLeast(c.installed, c.minimum), c.atLeast)
            << mu::ConvertWideToUtf8(c.installed) << " >= " << mu::ConvertWideToUtf8(c.minimum);
}

TEST(SyncClient, WithoutConnectorOperationsTheFunctionsActAsWithoutAClient) {
    // syncClientOps is shared state: it is emptied for this test and restored at the end, so later
    // tests see the real operations.
    const SyncClientOps saved = syncClientOps();
    syncClientOps() = {};
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Without operations, getClientId returns 1 and leaves an empty C string in the buffer; a null
    // buffer of size 0 also returns 1.
    EXPECT_EQ(getClientId(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(getClientId(nullptr, 0), 1);
    EXPECT_EQ(connectSyncClient(u"/work/House.vwx"), 7);
    EXPECT_EQ(getRendererVersion(), u"");
    EXPECT_FALSE(isRendererVersionAtLeast(u"2.7"));
    // The void functions must simply return when no operation is set.
    destroySyncClient();
    setLightGroup(u"0", u"House.vwx");
    sendLights();
    sendViews();
    syncClientOps() = saved;
}

}  // namespace
}  // namespace vectorworks
