// Change tracking of entities: the entity manager remembers every entity handed to it by
// path, decides what changed since the last successful send, and collects the identifiers
// of what was removed, so that a send carries only dirty entities and deletions. Transform
// changes are kept apart from geometry changes: a mesh that only moved is sent as a bare
// transform.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ms/digest_stream.h"
#include "ms/entity.h"
#include "ms/identifier.h"
#include "ms/path_table.h"
#include "ms/pending_deletions.h"

namespace ms {

// The operations through which the connector feeds a transform manager. Not deleted
// through this interface: owners destroy the concrete class.
class ITransformManager {
public:
    virtual void add(std::shared_ptr<Entity> entity) = 0;
    virtual void touch(const std::string& path) = 0;
    virtual void eraseStaleEntities() = 0;
    virtual void clear() = 0;
    virtual void setAlwaysMarkDirty(bool value) = 0;

protected:
    ~ITransformManager() = default;
};

template <class Record>
class TransformManager : public ITransformManager {
public:
    void setAlwaysMarkDirty(bool value) override { always_mark_dirty = value; }

protected:
    ~TransformManager() = default;

    // Every add marks its entity dirty, changed or not.
    std::atomic<bool> always_mark_dirty{false};
};

// What an entity looked like when it was last compared: the protocol's wrapping checksum
// (kept as it stands) and an XXH3-64 digest of the same content that depends on order and
// on every byte. A part counts as changed when either differs.
struct ContentSums {
    uint64_t checksum = 0;
    uint64_t digest = 0;

    friend bool operator==(const ContentSums&, const ContentSums&) = default;
};

// The transform and geometry sums of one entity, as a checksum task delivers them.
struct EntitySums {
    ContentSums trans;
    ContentSums geom;  // zero for an entity without geometry
};

struct ChecksumJob;
struct EntityManagerRecord;

// The geometry checksum of one added entity, computed on the manager's task pool. It is
// a member of its record for life (neither copied nor moved), and whoever collects it
// applies the result to that record, so no result is lost.
class ChecksumTask {
public:
    ChecksumTask() = default;
    ChecksumTask(const ChecksumTask&) = delete;
    ChecksumTask& operator=(const ChecksumTask&) = delete;

    // True while a result is still to be collected.
    bool valid() const { return job_ != nullptr; }
    // True when the result is there or the task is empty: get would not wait.
    bool ready() const;
    // Collects the sums (computed on this thread when no thread has begun them, else
    // waited for) and compares them with the record's stored sums as an add does, setting
    // its flags; leaves the task empty. When the computation threw, the record is left
    // dirty_geom with no sums known (the entity is sent whole and the next result counts
    // as a change) and the exception is rethrown. Throws std::future_error when the task
    // is empty. Call it only while no other operation runs on the record's manager.
    void get();

private:
    friend class EntityManager;
    std::shared_ptr<ChecksumJob> job_;
    EntityManagerRecord* record_ = nullptr;  // the record holding this task
};

struct EntityManagerRecord {
    // Members run from the widest down, so that the record packs without gaps.
    std::shared_ptr<Entity> entity;  // the entity last added under this path
    // The pending geometry checksum task; its result is compared with the stored sums
    // when it is collected (waitTask or task.get()), on the collecting thread.
    ChecksumTask task;
    uint64_t checksum_trans = 0;  // transformChecksum of the last compared entity
    uint64_t checksum_geom = 0;   // geometryChecksum; 0 for non-geometry entities
    uint64_t digest_trans = 0;    // digests of the same two parts
    uint64_t digest_geom = 0;
    int32_t id = 0;  // 1, 2, 3 ... in order of the first add of each path
    // Where the record stands in the manager's list of marked records; kNotMarked when
    // it is not in it.
    static constexpr uint32_t kNotMarked = UINT32_MAX;
    uint32_t marked_at = kNotMarked;
    bool dirty_trans = false;  // the transform part must be sent
    bool dirty_geom = false;   // the whole geometry entity must be sent
    bool updated = false;      // added or touched since the last clearDirtyFlags
    // False until sums were stored, and again after a checksum task failed: the next
    // result then counts as a change whatever it holds.
    bool sums_known = false;
    // always_mark_dirty as it stood when the pending task was started.
    bool task_always_dirty = false;

    ContentSums transSums() const { return {checksum_trans, digest_trans}; }
    ContentSums geomSums() const { return {checksum_geom, digest_geom}; }

    // If a task is pending, collects it (task.get()). Returns at once when no task is
    // pending. Call it only while no other operation runs on the record's manager.
    void waitTask();
};

// Keyed by entity path (each record holds the path's bytes once, beside the record).
// Geometry checksums run as tasks on a pool of fixed concurrency
// (oneTBB), in parallel with the caller and each other; a task only computes the sums of
// its own entity reference, and its result is compared with the record when the record's
// task is next collected: by an add of the same path, an erase, a clear, any getter or the
// record itself (waitTask, task.get()).
//
// Every operation holds the manager's mutex, so operations from several threads never
// overlap; adds of different paths may come from different threads. An entity handed to
// add must not be changed until its task was collected (the next getter or waitTasks).
class EntityManager : public TransformManager<EntityManagerRecord> {
public:
    // task_concurrency: how many threads may compute checksums at once, a caller waiting
    // for them included (with 1, tasks run only while waited for); 0 takes the number of
    // processors.
    explicit EntityManager(int task_concurrency = 0);
    // Waits for every task; a failed task is reported, never rethrown.
    ~EntityManager();
    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

    // Records the entity under its path and writes the record id into its order. An entity
    // without geometry is compared at once: dirty_trans when its transform changed (or it
    // is new, or always_mark_dirty). A geometry entity starts a checksum task: when it is
    // collected, dirty_geom if the geometry changed (or new, or always_mark_dirty), else
    // dirty_trans if only the transform changed. A re-added path cancels its pending
    // deletion. A null entity is ignored.
    void add(std::shared_ptr<Entity> entity) override;
    // Marks the record of the path as seen in this cycle; nothing when absent.
    void touch(const std::string& path) override;
    // Turns every record not added or touched since the last clearDirtyFlags into a
    // deletion (the entity's identifier), in path order.
    void eraseStaleEntities() override;
    // Erases every record and empties the deletions; record ids keep counting.
    void clear() override;

    // By path, else by the identifier's id matched against the entities' external ids
    // (-1 matches nothing); the given identifier becomes the deletion. False when nothing
    // matches.
    bool erase(const Identifier& identifier);
    // Deletion (path, -1); false when absent.
    bool erase(const std::string& path);
    // The first record in path order whose entity has this external id; deletion (empty
    // name, id). False for -1 or when none has it.
    bool erase(int32_t external_id);
    // As erase(entity->getIdentifier()); false for null. Like every operation it holds the
    // manager's mutex, so it is also the form to call while other threads use the manager;
    // there is no separate locking form.
    bool erase(const std::shared_ptr<Entity>& entity);

    // After a successful send: every record clean and not updated, deletions emptied. A
    // task still pending keeps its result: it is compared when collected, so a change it
    // finds is still reported.
    void clearDirtyFlags();
    // Empties the deletions.
    void clearDeleted();
    // Erases every record; deletions are kept.
    void clearEntities();
    bool empty() const;

    // The getters collect every pending task first; lists are in path order.
    std::vector<std::shared_ptr<Entity>> getAllEntities();
    // Records with dirty_trans: the entity itself, or for a geometry entity a pooled
    // ms::Transform holding a copy of its transform part.
    std::vector<std::shared_ptr<Entity>> getDirtyTransforms();
    std::vector<std::shared_ptr<Entity>> getDirtyGeometries();
    // Entities not added or touched since the last clearDirtyFlags.
    std::vector<std::shared_ptr<Entity>> getStaleEntities();
    // The identifiers to delete on the next send, in order of removal.
    const std::vector<Identifier>& getDeleted();

    // Marks every record dirty: dirty_geom for geometry entities, else dirty_trans.
    void makeDirtyAll();
    // Collects every pending task.
    void waitTasks();
    // The record of the path, created empty when absent; cancels a pending deletion of
    // the path. The reference stays valid until the record is erased; use it only while no
    // other operation runs on this manager. Flags set through it count until the next
    // clearDirtyFlags.
    EntityManagerRecord& getOrCreateRecord(const std::string& path);

private:
    struct ByName {
        const std::string& operator()(const Identifier& identifier) const {
            return identifier.name;
        }
    };
    struct TaskPool;
    using Records = PathTable<EntityManagerRecord>;
    using Entry = Records::Entry;

    Entry* recordLocked(const std::string& path);
    void markLocked(Entry* entry);
    void unmarkLocked(Entry* entry);
    // The marked records in path order.
    const std::vector<Entry*>& markedInOrderLocked();
    void waitTaskLocked(Entry* entry);
    void waitTasksLocked();
    void eraseLocked(Entry* entry, Identifier deletion);
    // The first record in path order whose entity has this external id, or null.
    Entry* findExternalLocked(int32_t external_id) const;
    void startTask(EntityManagerRecord& record, std::shared_ptr<Entity> entity);
    // The sums of an entity without geometry: its whole content counts as its transform.
    ContentSums transformSumsLocked(const Entity& entity);

    std::unique_ptr<TaskPool> pool;  // destroyed last: tasks end before it goes
    mutable std::mutex mutex;
    PendingDeletions<std::string, ByName> deleted;
    Records records;
    // What an edit costs is what it touched: the records whose flags may be set since the
    // last clearDirtyFlags (in the order they were marked until a getter sorts them; each
    // record knows its place), and those with a task not yet collected. The getters of
    // dirty entities and clearDirtyFlags walk these, not every record. A record with a
    // task stays marked until the task is collected, wherever that happens (through the
    // record included), so that the result's flags are seen. `pending` may still hold a
    // record whose task was collected through the record; such an entry is dropped when
    // the tasks are next collected or the record is erased.
    std::vector<Entry*> marked;
    std::unordered_set<Entry*> pending;
    // Digests the content of plain transforms as they are added, one after another.
    DigestStream digest;
    int32_t next_id = 0;  // last record id handed out; never reset
};

}  // namespace ms
