// The listener's call gate: closing waits for the calls inside it, except the closing
// thread's own calls of that gate, also when the closing thread is inside another gate.
#include "vectorworks/call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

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
        join();
    }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }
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

// What follows a closed gate's calls runs once, when its last call leaves, on the thread
// of that call; at once on the calling thread when no call is inside.
TEST(CallGateTest, TheActionAfterTheCallsRunsOnceTheLastCallHasLeft) {
    CallGate empty;
    EXPECT_TRUE(empty.close(0ms));
    std::thread::id ranOn;
    empty.afterCalls([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    CallGate gate;
    std::atomic<int> runs{0};
    std::thread::id lastThread;
    {
        HeldCall first(gate);
        HeldCall second(gate);
        ASSERT_TRUE(first.entered());
        ASSERT_TRUE(second.entered());
        EXPECT_FALSE(gate.close(0ms));
        gate.afterCalls([&] {
            lastThread = std::this_thread::get_id();
            ++runs;
        });
        first.release();
        first.join();
        EXPECT_EQ(runs, 0);  // a call is still inside
        const std::thread::id secondThread = second.id();
        second.release();
        second.join();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(lastThread, secondThread);
    }
    EXPECT_EQ(runs, 1);
}

// A body run by act holds the close off while the close's limit lasts, and the close
// returns soon after the body's call has left; a check made once the close has begun runs
// no body. A body that outlasts the limit does not hold the close: it returns at its limit
// all the same, so a body that blocks cannot hang the stop.
TEST(CallGateTest, ACloseWaitsWithinItsLimitForABodyThatActsAndNoneStartsAfterIt) {
    for (const bool bodyOutlastsLimit : {false, true}) {
        SCOPED_TRACE(bodyOutlastsLimit ? "the body outlasts the limit" : "the body ends first");
        CallGate gate;
        std::promise<void> inBody;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> bodyEnded{false};
        bool actedAfterClose = true;
        std::thread call([&] {
            CallGate::Call inside(gate);
            CallGate::act([&] {
                inBody.set_value();
                released.wait();
                bodyEnded = true;
            });
            while (CallGate::mayAct()) std::this_thread::yield();  // until the close began
            actedAfterClose = CallGate::act([] {});
        });
        // However the test ends, the body goes on and the call ends before the thread and
        // the close go.
        std::future<bool> closing;
        bool releasedOnce = false;
        const auto releaseBody = [&] {
            if (!std::exchange(releasedOnce, true))
                release.set_value();
        };
        struct JoinAtEnd {
            std::function<void()> release;
            std::thread& call;
            ~JoinAtEnd() {
                release();
                if (call.joinable())
                    call.join();
            }
        } joinAtEnd{releaseBody, call};
        inBody.get_future().wait();
        bool endedAtReturn = false;
        closing = std::async(std::launch::async, [&] {
            const bool idle = gate.close(bodyOutlastsLimit ? 20ms : 60s);
            endedAtReturn = bodyEnded;
            return idle;
        });
        if (bodyOutlastsLimit) {
            ASSERT_EQ(closing.wait_for(30s), std::future_status::ready);
            EXPECT_FALSE(closing.get());  // the call is still inside
            EXPECT_FALSE(endedAtReturn);
            releaseBody();
        } else {
            EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
            releaseBody();
            // The call's leaving wakes the close: it returns well within its 60 s limit.
            ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(closing.get());  // the call left once its body ended
            EXPECT_TRUE(endedAtReturn);
        }
        call.join();
        EXPECT_FALSE(actedAfterClose);
    }
}

}  // namespace
}  // namespace link_test
