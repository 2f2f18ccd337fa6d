/*
 * Checks that an observer's event mask starts at zero and that enabling, querying and disabling an
 * event type all act on bit (type mod 32), so two types 32 apart share one bit.
 */
#include "vectorworks/qz_observer.h"

#include <gtest/gtest.h>

namespace Qz {
namespace {

struct NullObserver : IQzObserver {
    void onEvent(platform::host::Operation&) override {}
};

TEST(QzObserverEvents, EachTypeHasItsOwnBitModulo32) {
    NullObserver observer;
    EXPECT_EQ(observer.eventMask.load(), 0u);
    setEventEnabled(observer, 2, true);
    setEventEnabled(observer, 5, true);
    setEventEnabled(observer, 24, true);
    // Bits 2, 5 and 24: 0x4 + 0x20 + 0x1000000.
    EXPECT_EQ(observer.eventMask.load(), 0x1000024u);
    struct Case {
        int32_t type;
        bool enabled;
    };
    // 34, 37 and 56 are 2, 5 and 24 plus 32, so they land on the bits already set and read as
    // enabled; 0 and 3 were never set.
    const Case cases[] = {{2, true},  {5, true},  {24, true}, {3, false},
                          {0, false}, {34, true}, {37, true}, {56, true}};
    for (const Case& c : cases) EXPECT_EQ(isEventEnabled(observer, c.type), c.enabled) << c.type;
    setEventEnabled(observer, 37, false);  // clears bit 5 only
    EXPECT_EQ(observer.eventMask.load(), 0x1000004u);
    setEventEnabled(observer, 3, false);  // clearing a clear bit changes nothing
    EXPECT_EQ(observer.eventMask.load(), 0x1000004u);
}

}  // namespace
}  // namespace Qz
