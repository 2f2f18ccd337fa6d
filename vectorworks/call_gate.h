// The gate of one listener registration: it admits the host's calls until it is closed,
// and closing waits (bounded) for the calls inside. A call that closes a gate from
// inside does not wait for itself: each gate counts its callers per thread, so closing
// one gate from inside another gate's call still waits for the callers of the one closed.
//
// A call that outlasts the close belongs to a stopped link. While a call runs it is its
// thread's current call, and what the call does asks the gate first (mayAct, act): once
// the gate is closed it reaches no renderer, posts nothing and writes nothing, whatever
// link runs by then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vectorworks {

class CallGate {
public:
    // One call through the gate for the object's life, admitted unless the gate is closed.
    // While it lives it is the thread's current call; calls nest, the innermost counts.
    class Call {
    public:
        explicit Call(CallGate& gate);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        CallGate& gate_;
        CallGate* outer_;  // the thread's current gate before this call
        bool admitted_;
    };

    // False, admitting nothing, once closed; after a true result the caller leaves.
    bool enter();
    void leave();
    // Closes the gate and waits up to `limit` for the calls inside, the calling thread's
    // own calls of this gate excepted; the whole wait ends at the limit, whatever a call
    // inside is doing. False when calls are still inside at the limit.
    [[nodiscard]] bool close(std::chrono::milliseconds limit);
    // For a closed gate: runs `action` once no call is inside it, at once on the calling
    // thread when none is, else on the thread of the last call to leave, as it leaves
    // (holding no lock of the gate). One action per gate; a later one replaces it.
    void afterCalls(std::function<void()> action);

    // Whether the calling thread may act: outside any call, or inside a call whose gate is
    // open. A stopped link's gate is closed before a newer link is made, so a caller that
    // asks under the lock that installs the newer link's state never hands that state to
    // a call of the stopped link.
    static bool mayAct();
    // Runs `body` when the calling thread may act. The body runs inside its call, which a
    // close waits for: a close that has returned true saw it end, and no body of the gate's
    // calls runs after that. The check and the body are not one step: a body whose check
    // came just before a close began may still start after it, and the close waits for its
    // call like any other, up to its limit; a check made once the close has begun runs no
    // body. It holds no lock of the gate, so that a body cannot hold the close past its
    // limit; it is short all the same: it calls nothing of the host, runs no host callback,
    // waits for nothing that may take long (no network, no file's bytes; a rename is the
    // most it does with a file) and neither enters nor closes a gate. True when it ran.
    template <class Body>
    static bool act(Body&& body) {
        if (!mayAct())
            return false;
        body();
        return true;
    }

private:
    static CallGate*& current();

    std::mutex mutex_;  // open_ (written), inside_, afterCalls_; never held while a call acts
    std::condition_variable idle_;
    std::atomic<bool> open_{true};
    std::vector<std::thread::id> inside_;  // the thread of each call inside
    std::function<void()> afterCalls_;     // run when the last call inside leaves
};

}  // namespace vectorworks
