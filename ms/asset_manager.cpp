/*
 * Keeps one record per asset id under a single mutex and tracks what changed between sync cycles.
 * Adding an asset marks its id and flags the record updated, and also dirty when its checksum or
 * serialized digest differs; erasing a record queues its identifier in deleted. marked holds only
 * ids present in records, so getDirtyAssets and clearDirtyFlags visit just the touched records and
 * look them up with at(). A cycle adds the current assets, may call eraseStaleAssets to drop
 * records not added again, reads the dirty assets and the deletions, then calls clearDirtyFlags.
 */
#include "ms/asset_manager.h"

#include <utility>

#include "ms/digest_stream.h"

namespace ms {

namespace {

// The digest covers every serialized byte, so it catches changes that a class's checksum leaves
// out, such as a clip's frame rate.
uint64_t digestOf(const Asset& asset) {
    DigestStream stream;
    asset.serialize(stream);
    return stream.digest();
}

}  // namespace

AssetManagerRecord& AssetManager::recordLocked(int32_t id) {
    // Touching an id again withdraws it from the pending deletions, and operator[] creates a
    // record without an asset for a new id, which the collectors skip.
    deleted.cancel(id);
    marked.insert(id);
    return records[id];
}

AssetManagerRecord& AssetManager::getOrCreateRecord(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    return recordLocked(id);
}

bool AssetManager::add(std::shared_ptr<Asset> asset) {
    if (!asset)
        return false;
    // Before the lock: a texture's digest reads all of its pixels.
    const uint64_t checksum = asset->checksum();
    const uint64_t digest = digestOf(*asset);

    std::lock_guard<std::mutex> lock(mutex);
    AssetManagerRecord& r = recordLocked(asset->id);
    const bool is_new = !r.asset;
    r.asset = std::move(asset);
    r.updated = true;
    // For example, a re-added texture with the same checksum but a different digest is still
    // marked dirty; an unchanged one is marked dirty only under always_mark_dirty.
    if (is_new || checksum != r.checksum || digest != r.digest) {
        r.checksum = checksum;
        r.digest = digest;
        r.dirty = true;
    } else if (always_mark_dirty) {
        r.dirty = true;
    }
    return true;
}

bool AssetManager::markDirty(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = records.find(id);
    if (it == records.end() || it->second.dirty)
        return false;
    it->second.dirty = true;
    marked.insert(id);
    return true;
}

bool AssetManager::erase(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = records.find(id);
    if (it == records.end())
        return false;
    const AssetManagerRecord& r = it->second;
    deleted.append(r.asset ? r.asset->getIdentifier() : Identifier(std::string(), id));
    records.erase(it);
    // Dropping the id from marked keeps the rule that every marked id has a record.
    marked.erase(id);
    return true;
}

void AssetManager::eraseStaleAssets() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = records.begin(); it != records.end();) {
        const AssetManagerRecord& r = it->second;
        if (r.updated) {
            ++it;
            continue;
        }
        deleted.append(r.asset ? r.asset->getIdentifier() : Identifier(std::string(), it->first));
        marked.erase(it->first);
        it = records.erase(it);
    }
}

std::shared_ptr<Asset> AssetManager::find(int32_t id) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = records.find(id);
    return it == records.end() ? nullptr : it->second.asset;
}

template <class Keep>
std::vector<std::shared_ptr<Asset>> AssetManager::collect(Keep keep) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<Asset>> result;
    for (const auto& [id, r] : records)
        if (r.asset && keep(r))
            result.push_back(r.asset);
    return result;
}

std::vector<std::shared_ptr<Asset>> AssetManager::getAllAssets() const {
    return collect([](const AssetManagerRecord&) { return true; });
}

std::vector<std::shared_ptr<Asset>> AssetManager::getDirtyAssets() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<Asset>> result;
    for (const int32_t id : marked) {
        const AssetManagerRecord& r = records.at(id);
        if (r.asset && r.dirty)
            result.push_back(r.asset);
    }
    return result;
}

std::vector<std::shared_ptr<Asset>> AssetManager::getStaleAssets() const {
    return collect([](const AssetManagerRecord& r) { return !r.updated; });
}

const std::vector<Identifier>& AssetManager::getDeleted() {
    std::lock_guard<std::mutex> lock(mutex);
    return deleted.list();
}

void AssetManager::makeDirtyAll() {
    std::lock_guard<std::mutex> lock(mutex);
    std::set<int32_t> all;
    for (auto& [id, r] : records) {
        r.dirty = true;
        all.insert(all.end(), id);  // in id order: constant time each
    }
    marked = std::move(all);
}

void AssetManager::clearDirtyFlags() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const int32_t id : marked) {
        AssetManagerRecord& r = records.at(id);
        r.dirty = false;
        // A record whose updated flag is cleared here is erased by the next eraseStaleAssets
        // unless it is added again first.
        r.updated = false;
    }
    marked.clear();
    // Deletions are forgotten here, so getDeleted must be read before this call.
    deleted.clear();
}

void AssetManager::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
    marked.clear();
    deleted.clear();
}

void AssetManager::setAlwaysMarkDirty(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    always_mark_dirty = value;
}

bool AssetManager::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return records.empty();
}

}  // namespace ms
