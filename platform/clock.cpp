/*
 * Supplies the process-wide clock. A static steady_clock-based SystemClock is handed to
 * current<Clock>, which returns it unless a test has installed another clock.
 */
#include "platform/clock.h"

#include <thread>

#include "platform/override.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    int64_t nowNanoseconds() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

Clock& clock() {
    // A function-local static, so one instance lasts for the process and is built on the first
    // call.
    static SystemClock system;
    return current<Clock>(system);
}

}  // namespace platform
