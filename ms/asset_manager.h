// Change tracking of assets: the asset manager remembers every asset handed to it by id,
// decides what changed since the last successful send, and collects the identifiers of
// what was removed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ms/asset.h"
#include "ms/identifier.h"
#include "ms/pending_deletions.h"

namespace ms {

struct AssetManagerRecord {
    std::shared_ptr<Asset> asset;
    uint64_t checksum = 0;  // the asset's checksum when it was last compared
    uint64_t digest = 0;    // XXH3-64 of its serialised form then; 0 for a new record
    bool dirty = false;     // must be sent
    bool updated = false;   // added since the last clearDirtyFlags
};

// Keyed by asset id. An asset counts as changed when its checksum or the digest of its
// serialised form (name, id and every byte, in order) differs from the record's; a new
// record counts as changed. Every operation holds the manager's mutex.
class AssetManager {
public:
    AssetManager() = default;
    AssetManager(const AssetManager&) = delete;
    AssetManager& operator=(const AssetManager&) = delete;

    // Records the asset under its id; dirty when new or changed, or always with
    // setAlwaysMarkDirty(true). Cancels a pending deletion of the id. False for null.
    bool add(std::shared_ptr<Asset> asset);
    // Marks the asset of this id dirty; false when absent or already dirty. updated is
    // left as it is.
    bool markDirty(int32_t id);
    // The asset's identifier becomes a deletion; false when absent.
    bool erase(int32_t id);
    // Turns every record not added since the last clearDirtyFlags into a deletion.
    void eraseStaleAssets();
    // The asset of this id, or empty.
    std::shared_ptr<Asset> find(int32_t id) const;

    // In ascending id order.
    std::vector<std::shared_ptr<Asset>> getAllAssets() const;
    std::vector<std::shared_ptr<Asset>> getDirtyAssets() const;
    std::vector<std::shared_ptr<Asset>> getStaleAssets() const;
    // The identifiers to delete on the next send, in order of removal.
    const std::vector<Identifier>& getDeleted();

    void makeDirtyAll();
    // After a successful send: every record clean and not updated, deletions emptied.
    void clearDirtyFlags();
    // Erases every record and empties the deletions.
    void clear();
    void setAlwaysMarkDirty(bool value);
    bool empty() const;

    // The record of the id, created empty when absent; cancels a pending deletion of the
    // id. The reference stays valid until the record is erased; use it only while no other
    // operation runs on this manager. Flags set through it count until the next
    // clearDirtyFlags.
    AssetManagerRecord& getOrCreateRecord(int32_t id);

private:
    struct ById {
        int32_t operator()(const Identifier& identifier) const { return identifier.id; }
    };

    AssetManagerRecord& recordLocked(int32_t id);
    template <class Keep>
    std::vector<std::shared_ptr<Asset>> collect(Keep keep) const;

    bool always_mark_dirty = false;
    std::map<int32_t, AssetManagerRecord> records;
    // Ids of the records whose flags may be set since the last clearDirtyFlags: the dirty
    // getter and clearDirtyFlags walk these, so an edit costs what it touched.
    std::set<int32_t> marked;
    PendingDeletions<int32_t, ById> deleted;
    mutable std::mutex mutex;
};

}  // namespace ms
