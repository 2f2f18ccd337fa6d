// The base of the graphics-system observers: each handles the event types whose bit is
// set in its mask and ignores the others. The listener sets the bits.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/graphics_events.h"
#include "platform/host.h"

namespace Qz {

using HostId = platform::vgs::HostId;

class IQzObserver {
public:
    virtual ~IQzObserver() = default;
    virtual void onEvent(platform::host::Operation& operation) = 0;
    virtual void reset() {}

    // Bit (type mod 32) of the mask; read and written by different threads.
    std::atomic<uint32_t> eventMask{0};
};

inline uint32_t eventBit(int32_t type) {
    return uint32_t{1} << (static_cast<uint32_t>(type) % 32);
}

inline void setEventEnabled(IQzObserver& observer, int32_t type, bool enabled) {
    if (enabled)
        observer.eventMask.fetch_or(eventBit(type));
    else
        observer.eventMask.fetch_and(~eventBit(type));
}

inline bool isEventEnabled(const IQzObserver& observer, int32_t type) {
    return (observer.eventMask.load() & eventBit(type)) != 0;
}

}  // namespace Qz
