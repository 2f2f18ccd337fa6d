// The identifiers of removed objects that the next send must delete on the server, in the
// order of removal. An object that comes back before the send cancels its deletion; an
// index by key makes that cancellation constant-time, so re-adding many objects after
// removing many stays linear. Cancelled entries are only marked and are squeezed out when
// the list is next read.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ms/identifier.h"

namespace ms {

// KeyOf maps an identifier to the key that cancels it (an entity's path, an asset's id).
// Not thread-safe: the owning manager's lock guards it.
template <class Key, class KeyOf>
class PendingDeletions {
public:
    void append(Identifier identifier) {
        positions_[KeyOf()(identifier)].push_back(items_.size());
        items_.push_back(std::move(identifier));
        live_.push_back(true);
    }

    // Drops the earliest pending identifier with this key; false when there is none.
    bool cancel(const Key& key) {
        if (positions_.empty())
            return false;
        const auto found = positions_.find(key);
        if (found == positions_.end())
            return false;
        std::vector<size_t>& at = found->second;
        live_[at.front()] = false;
        ++cancelled_;
        at.erase(at.begin());
        if (at.empty())
            positions_.erase(found);
        return true;
    }

    // The pending identifiers in the order they were appended.
    const std::vector<Identifier>& list() {
        if (cancelled_ != 0)
            compact();
        return items_;
    }

    bool empty() const { return items_.size() == cancelled_; }

    void clear() {
        items_.clear();
        live_.clear();
        positions_.clear();
        cancelled_ = 0;
    }

private:
    // Removes the cancelled entries and renumbers the index.
    void compact() {
        size_t kept = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (!live_[i])
                continue;
            if (kept != i)
                items_[kept] = std::move(items_[i]);
            ++kept;
        }
        items_.resize(kept);
        live_.assign(kept, true);
        cancelled_ = 0;
        positions_.clear();
        for (size_t i = 0; i < kept; ++i) positions_[KeyOf()(items_[i])].push_back(i);
    }

    std::vector<Identifier> items_;
    std::vector<bool> live_;                                  // false once cancelled
    std::unordered_map<Key, std::vector<size_t>> positions_;  // live entries per key, ascending
    size_t cancelled_ = 0;
};

}  // namespace ms
