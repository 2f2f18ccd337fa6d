// The listener's call gate: closing waits for the calls inside it, except the closing
// thread's own calls of that gate, also when the closing thread is inside another gate.
#include "vectorworks/call_gate.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace link_test
