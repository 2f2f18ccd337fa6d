/*
 * Stores an offered upgrade's texts under the mutex, copies them out under it, and hands out the
 * one process-wide UpdateInfo.
 */
#include "vectorworks/update_info.h"

namespace vectorworks {

void UpdateInfo::publishUpgrade(Texts texts) {
    std::lock_guard lock(mutex_);
    texts_ = std::move(texts);
    canUpgrade_.store(true, std::memory_order_release);
}

UpdateInfo::Texts UpdateInfo::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

UpdateInfo& getUpdateInfo() {
    // A function-local static, so its construction runs once even when several threads make the
    // first call together.
    static UpdateInfo info;
    return info;
}

}  // namespace vectorworks
