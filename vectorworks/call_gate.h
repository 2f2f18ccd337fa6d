// The gate of one listener registration: it admits the host's calls until it is closed,
// and closing waits (bounded) for the calls still inside. A call that closes a gate from
// inside does not wait for itself: each gate counts its callers per thread, so closing
// one gate from inside another gate's call still waits for the callers of the one closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vectorworks {

class CallGate {
public:
    // False, admitting nothing, once closed; after a true result the caller leaves.
    bool enter();
    void leave();
    // Closes the gate and waits up to `limit` for the calls inside, the calling thread's
    // own calls of this gate excepted. False when calls are still inside at the limit.
    [[nodiscard]] bool close(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;  // open_ and inside_
    std::condition_variable idle_;
    bool open_ = true;
    std::vector<std::thread::id> inside_;  // the thread of each call inside
};

}  // namespace vectorworks
