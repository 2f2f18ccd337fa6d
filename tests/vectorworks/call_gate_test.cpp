// The listener's call gate: closing waits for the calls inside it, except the closing
// thread's own calls of that gate, also when the closing thread is inside another gate.
#include "vectorworks/call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace link_test {
namespace {

using namespace std::chrono_literals;
using vectorworks::CallGate;

// A call of `gate` on a thread of its own, inside until released (at the latest when
// the object goes).
class HeldCall {
public:
    explicit HeldCall(CallGate& gate)
        : thread_([&gate, this] {
              entered_.set_value(gate.enter());
              release_.wait();
              gate.leave();
          }) {}
    ~HeldCall() {
        release();
        thread_.join();
    }
    // Whether the call got in; waits until it tried.
    bool entered() { return entered_.get_future().get(); }
    void release() {
        if (!released_) {
            released_ = true;
            releasePromise_.set_value();
        }
    }

private:
    std::promise<bool> entered_;
    std::promise<void> releasePromise_;
    std::shared_future<void> release_ = releasePromise_.get_future().share();
    bool released_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// The closing thread is inside a call of another gate: that call is its own, the held
// call of the gate closed is not, and the close waits for it.
TEST(CallGateTest, ClosingFromInsideAnotherGatesCallWaitsForTheCallersOfTheGateClosed) {
    CallGate outer;
    CallGate closed;
    HeldCall held(closed);
    ASSERT_TRUE(held.entered());
    ASSERT_TRUE(outer.enter());

    // The held call stays inside until after this close: it must run out its limit.
    EXPECT_FALSE(closed.close(20ms));
    EXPECT_FALSE(closed.enter());
    held.release();
    EXPECT_TRUE(closed.close(60s));
    outer.leave();
    EXPECT_TRUE(outer.close(60s));
}

// A thread closing the gate it is inside does not wait for itself, however deep, only for
// other threads' calls.
TEST(CallGateTest, ClosingFromInsideTheSameGateWaitsOnlyForOtherThreads) {
    CallGate gate;
    ASSERT_TRUE(gate.enter());
    ASSERT_TRUE(gate.enter());
    EXPECT_TRUE(gate.close(60s));
    gate.leave();
    gate.leave();

    CallGate shared;
    HeldCall held(shared);
    ASSERT_TRUE(held.entered());
    ASSERT_TRUE(shared.enter());
    EXPECT_FALSE(shared.close(20ms));
    held.release();
    EXPECT_TRUE(shared.close(60s));
    shared.leave();
}

// What a call may still do: act outside any call and inside a call of an open gate; once
// its gate closed, nothing, whatever the gates of the calls around or inside it.
TEST(CallGateTest, ACallActsOnlyWhileTheGateOfItsInnermostCallIsOpen) {
    const auto acts = [] {
        bool ran = false;
        const bool result = CallGate::act([&] { ran = true; });
        EXPECT_EQ(result, ran);
        EXPECT_EQ(CallGate::mayAct(), ran);
        return ran;
    };
    EXPECT_TRUE(acts());
    CallGate stopped;
    CallGate running;
    std::promise<void> closed;
    std::thread closer;
    {
        CallGate::Call call(stopped);
        ASSERT_TRUE(call);
        EXPECT_TRUE(acts());
        // Closed by another thread while this call is inside: the close runs out its limit.
        closer = std::thread([&] {
            EXPECT_FALSE(stopped.close(20ms));
            closed.set_value();
        });
        closed.get_future().wait();
        EXPECT_FALSE(acts());
        {
            CallGate::Call inner(running);
            ASSERT_TRUE(inner);
            EXPECT_TRUE(acts());
            CallGate::Call refused(stopped);
            EXPECT_FALSE(refused);
            EXPECT_FALSE(acts());
        }
        EXPECT_FALSE(acts());
    }
    closer.join();
    EXPECT_TRUE(acts());
    EXPECT_TRUE(stopped.close(60s));
}

// A body run by act holds the close off until it ends, so a close that has returned never
// sees one run afterwards.
TEST(CallGateTest, ACloseWaitsForABodyThatActsAndNoneRunsAfterIt) {
    CallGate gate;
    std::promise<void> inBody;
    std::promise<void> release;
    std::atomic<bool> bodyEnded{false};
    std::atomic<bool> closeReturned{false};
    bool actedAfterClose = true;
    std::thread call([&] {
        CallGate::Call inside(gate);
        CallGate::act([&] {
            inBody.set_value();
            release.get_future().wait();
            bodyEnded = true;
        });
        while (!closeReturned) std::this_thread::yield();
        actedAfterClose = CallGate::act([] {});
    });
    inBody.get_future().wait();
    auto closing = std::async(std::launch::async, [&] {
        const bool idle = gate.close(20ms);
        EXPECT_TRUE(bodyEnded);
        closeReturned = true;
        return idle;
    });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    EXPECT_FALSE(closing.get());  // the call is still inside
    call.join();
    EXPECT_FALSE(actedAfterClose);
}

}  // namespace
}  // namespace link_test
