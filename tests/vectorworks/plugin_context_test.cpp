/*
 * Tests PluginContext's handoffs between threads. It has a single message slot with a wake signal,
 * callbacks owned by whichever sink bound them last, and an initial-send flag that waiters block
 * on until it is marked, their own condition holds or their time limit passes. Worker threads come
 * from std::async, and each result is fetched with a bounded wait_for, so a missed wake fails the
 * test instead of hanging it.
 */
#include "vectorworks/plugin_context.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vectorworks {
namespace {

using namespace std::chrono_literals;

TEST(PluginContext, LaterPostReplacesAnUnshownMessageAndWakesTheWorker) {
    PluginContext context(nullptr);
    // The worker may start waiting before or after the posts, so waitForWake has to return in
    // either order for the 30 s check to pass.
    auto worker = std::async(std::launch::async, [&] {
        context.waitForWake();
        return context.pendingMessage();
    });
    context.postMessage(u"first");
    context.postMessage(u"second");
    ASSERT_EQ(worker.wait_for(30s), std::future_status::ready);
    const std::u16string seen = worker.get();
    // The worker woke after the first or the second post; the slot holds the second.
    EXPECT_TRUE(seen == u"first" || seen == u"second");
    EXPECT_EQ(context.pendingMessage(), u"second");
}

TEST(PluginContext, CallbacksBelongToTheirOwner) {
    PluginContext context(nullptr);
    int oldStops = 0, newStops = 0;
    int oldSink = 0, newSink = 0;
    // Each callback set has five entries; only the second is given here, and runStop is what
    // invokes it.
    context.bindCallbacks(&oldSink, {nullptr, [&] { ++oldStops; }, nullptr, nullptr, nullptr});
    context.bindCallbacks(&newSink, {nullptr, [&] { ++newStops; }, nullptr, nullptr, nullptr});
    EXPECT_FALSE(context.clearCallbacks(&oldSink));  // an older sink cannot clear the newer one's
    context.runStop();
    EXPECT_EQ(oldStops, 0);
    EXPECT_EQ(newStops, 1);
    EXPECT_TRUE(context.isBoundTo(&newSink));
    EXPECT_TRUE(context.clearCallbacks(&newSink));
    EXPECT_FALSE(context.hasStopCallback());
    // With nothing bound, runStop, runStart and runLive must do nothing, so the count stays at 1
    // from the first runStop.
    context.runStop();
    context.runStart();
    context.runLive(true);
    EXPECT_EQ(newStops, 1);
}

TEST(PluginContext, MarkingTheInitialSendWakesTheWaiterWithoutFurtherEvents) {
    PluginContext context(nullptr);
    context.clearInitialSendFinished();
    auto waiter =
        std::async(std::launch::async, [&] { return context.waitInitialSend(nullptr, 60s); });
    std::this_thread::sleep_for(20ms);  // let it wait (the result holds either way)
    context.markInitialSendFinished();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(context.isInitialSendFinished());
}

TEST(PluginContext, InitialSendWaitEndsOnItsConditionOrItsLimit) {
    PluginContext context(nullptr);
    std::atomic<bool> toggleOff{false};
    auto waiter = std::async(std::launch::async, [&] {
        // Besides the marked flag, this wait also ends when the given predicate turns true.
        return context.waitInitialSend([&] { return toggleOff.load(); }, 60s);
    });
    toggleOff = true;
    // The notify makes the waiter check the predicate again, so it returns true long before its 60
    // s limit.
    context.notifyInitialSendWaiters();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());

    // Nothing ever happens: the limit ends the wait.
    EXPECT_FALSE(context.waitInitialSend([] { return false; }, 30ms));
}

TEST(PluginContext, ResetWithoutCommandsChangesOnlyTheWakeFlag) {
    PluginContext context(nullptr);
    context.postMessage(u"m");
    context.resetToggles();
    EXPECT_FALSE(context.wakeFlag());
    EXPECT_EQ(context.pendingMessage(), u"m");
    // Indices 0 to 2 are checked; after the reset each toggle reads off.
    for (int32_t index : {0, 1, 2}) EXPECT_FALSE(context.toggleState(index));
    context.dispatchModeBarButton(0);  // no commands yet: nothing happens
    EXPECT_FALSE(context.toggleState(0));
}

}  // namespace
}  // namespace vectorworks
