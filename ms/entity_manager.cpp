#include "ms/entity_manager.h"

#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <typeinfo>
#include <utility>

#include "ms/digest_stream.h"
#include "ms/mesh.h"
#include "ms/transform.h"
#include "mu/debug.h"
#include "mu/tsan.h"

namespace ms {

namespace {

// A copy of e whose serialised form is its content: arrays are borrowed views of e's
// (read, never detached), the transfer id that the sender writes into e is neutral, and
// the flag words announce every member that holds data, whether or not e's own words were
// brought up to date.
std::shared_ptr<Entity> contentCopy(const Entity& e) {
    std::shared_ptr<Entity> copy = e.clone(false);
    copy->id = -1;
    copy->updateDataFlags();
    if (auto* t = dynamic_cast<Transform*>(copy.get()))
        t->data_flags &= ~uint32_t(Transform::Unchanged);
    if (auto* m = dynamic_cast<Mesh*>(copy.get()))
        m->mesh_flags &= ~uint32_t(Mesh::Unchanged);
    return copy;
}

// Digest of the entity and transform parts only (with the type tag).
uint64_t transformPartDigest(const Entity& copy) {
    DigestStream stream;
    if (const auto* t = dynamic_cast<const Transform*>(&copy))
        t->Transform::serialize(stream);
    else
        copy.serialize(stream);
    return stream.digest();
}

// Digest of the whole entity with its transform part blanked out, so that a move alone
// leaves it unchanged.
uint64_t geometryPartDigest(Entity& copy) {
    copy.external_id = -1;
    if (auto* t = dynamic_cast<Transform*>(&copy))
        t->data_flags = Transform::Unchanged;  // only the flag word of the part is written
    DigestStream stream;
    copy.serialize(stream);
    return stream.digest();
}

uint64_t wholeDigest(const Entity& copy) {
    DigestStream stream;
    copy.serialize(stream);
    return stream.digest();
}

bool isPlainTransform(const Entity& e) {
    return typeid(e) == typeid(Transform);
}

// What a checksum task computes for a geometry entity.
EntitySums geometrySums(const Entity& e) {
    EntitySums sums;
    sums.trans.checksum = e.transformChecksum();
    sums.geom.checksum = e.geometryChecksum();
    const std::shared_ptr<Entity> copy = contentCopy(e);
    sums.trans.digest = transformPartDigest(*copy);
    sums.geom.digest = geometryPartDigest(*copy);
    return sums;
}

// Compares a checksum task's result with the stored sums: a geometry change sends the
// entity whole (and refreshes both sums), a transform change alone sends its transform.
void applyGeometrySums(EntityManagerRecord& r, const EntitySums& sums, bool always) {
    if (!r.sums_known || sums.geom != r.geomSums()) {
        r.dirty_geom = true;
        r.checksum_trans = sums.trans.checksum;
        r.digest_trans = sums.trans.digest;
        r.checksum_geom = sums.geom.checksum;
        r.digest_geom = sums.geom.digest;
        r.sums_known = true;
    } else if (always) {
        r.dirty_geom = true;
    } else if (sums.trans != r.transSums()) {
        r.dirty_trans = true;
        r.checksum_trans = sums.trans.checksum;
        r.digest_trans = sums.trans.digest;
    }
}

// The task hand-over that ThreadSanitizer cannot see inside TBB (mu/parallel.h): what
// the caller did before starting a task happens before the task runs.
char task_hand_over;
void handOver() {
    mu::tsan::release(&task_hand_over);
}
void takeOver() {
    mu::tsan::acquire(&task_hand_over);
}

}  // namespace

// One checksum task: the entity reference it reads and the result it delivers. Run once,
// by a pool thread or by the thread that collects it, whichever comes first; held by
// shared pointer by the record and by the pool's functor.
struct ChecksumJob {
    std::shared_ptr<Entity> entity;
    std::atomic<bool> claimed{false};
    std::promise<EntitySums> promise;
    std::future<EntitySums> result = promise.get_future();

    // Does nothing when another thread has begun it.
    void run() noexcept {
        if (claimed.exchange(true, std::memory_order_acq_rel))
            return;
        try {
            promise.set_value(geometrySums(*entity));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }
};

bool ChecksumTask::ready() const {
    return !job_ || job_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ChecksumTask::get() {
    const std::shared_ptr<ChecksumJob> job = std::move(job_);
    if (!job)
        throw std::future_error(std::future_errc::no_state);
    EntityManagerRecord& r = *record_;
    job->run();
    EntitySums sums;
    try {
        sums = job->result.get();
    } catch (...) {
        // Nothing is known of the entity's content: send it whole, and let the next
        // result count as a change.
        r.dirty_geom = true;
        r.sums_known = false;
        throw;
    }
    applyGeometrySums(r, sums, r.task_always_dirty);
}

void EntityManagerRecord::waitTask() {
    if (task.valid())
        task.get();
}

// A fixed number of threads for the checksum tasks: concurrency - 1 workers and one slot
// for the caller, which works on pending tasks while it waits, so progress never depends
// on free workers.
struct EntityManager::TaskPool {
    tbb::task_arena arena;
    tbb::task_group group;

    explicit TaskPool(int concurrency) : arena(concurrency, 1) {}
    ~TaskPool() { wait(); }

    void run(std::shared_ptr<ChecksumJob> job) {
        arena.execute([&] {
            tbb::task_handle task = group.defer([job] {
                takeOver();
                job->run();
            });
            handOver();
            group.run(std::move(task));
        });
    }
    // Jobs never throw, so neither does the wait.
    void wait() {
        arena.execute([&] { group.wait(); });
    }
};

EntityManager::EntityManager(int task_concurrency)
    : pool(std::make_unique<TaskPool>(task_concurrency > 0 ? task_concurrency
                                                           : tbb::info::default_concurrency())) {}

EntityManager::~EntityManager() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
}

EntityManager::Entry* EntityManager::recordLocked(const std::string& path) {
    deleted.cancel(path);
    Entry* entry = records.tryEmplace(path).first;
    markLocked(entry);
    return entry;
}

void EntityManager::markLocked(Entry* entry) {
    EntityManagerRecord& r = entry->value;
    if (r.marked_at != EntityManagerRecord::kNotMarked)
        return;
    r.marked_at = uint32_t(marked.size());
    marked.push_back(entry);
}

void EntityManager::unmarkLocked(Entry* entry) {
    const uint32_t at = entry->value.marked_at;
    if (at == EntityManagerRecord::kNotMarked)
        return;
    // The last one takes its place.
    marked[at] = marked.back();
    marked[at]->value.marked_at = at;
    marked.pop_back();
    entry->value.marked_at = EntityManagerRecord::kNotMarked;
}

const std::vector<EntityManager::Entry*>& EntityManager::markedInOrderLocked() {
    const auto order = [](const Entry* a, const Entry* b) { return a->path() < b->path(); };
    if (!std::is_sorted(marked.begin(), marked.end(), order)) {
        Records::sortByPath(marked);
        for (size_t i = 0; i < marked.size(); ++i) marked[i]->value.marked_at = uint32_t(i);
    }
    return marked;
}

EntityManagerRecord& EntityManager::getOrCreateRecord(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return recordLocked(path)->value;
}

// A failed task is logged; collecting it has already left its entity to be sent whole.
void EntityManager::waitTaskLocked(Entry* entry) {
    EntityManagerRecord& r = entry->value;
    if (!r.task.valid())
        return;
    pending.erase(entry);
    markLocked(entry);  // the result may set its flags
    if (!r.task.ready())
        pool->wait();
    try {
        r.waitTask();
    } catch (const std::exception& e) {
        mu::DebugPrint("[RezaDive] checksum of %s failed: %s\n",
                       r.entity ? r.entity->path.c_str() : "", e.what());
    } catch (...) {
        mu::DebugPrint("[RezaDive] checksum of %s failed\n",
                       r.entity ? r.entity->path.c_str() : "");
    }
}

void EntityManager::waitTasksLocked() {
    if (pending.empty())
        return;
    std::vector<Entry*> waiting(pending.begin(), pending.end());
    Records::sortByPath(waiting);
    for (const Entry* entry : waiting) {
        if (!entry->value.task.ready()) {
            pool->wait();
            break;
        }
    }
    for (Entry* entry : waiting) waitTaskLocked(entry);
    // Also the records whose task was collected through the record.
    pending.clear();
}

void EntityManager::waitTasks() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
}

void EntityManager::startTask(EntityManagerRecord& r, std::shared_ptr<Entity> entity) {
    auto job = std::make_shared<ChecksumJob>();
    job->entity = std::move(entity);
    r.task.job_ = job;
    r.task.record_ = &r;
    pool->run(std::move(job));
}

ContentSums EntityManager::transformSumsLocked(const Entity& e) {
    // A plain transform writes its content itself, into the one stream kept for it.
    digest.reset();
    static_cast<const Transform&>(e).serializeContent(digest);
    return {e.transformChecksum(), digest.digest()};
}

void EntityManager::add(std::shared_ptr<Entity> entity) {
    if (!entity)
        return;
    const bool geometry = entity->isGeometry();
    const bool plain = !geometry && isPlainTransform(*entity);
    ContentSums trans;
    if (!geometry && !plain)
        trans = {entity->transformChecksum(), wholeDigest(*contentCopy(*entity))};

    std::lock_guard<std::mutex> lock(mutex);
    if (plain)
        trans = transformSumsLocked(*entity);
    Entry* const entry = recordLocked(entity->path);
    EntityManagerRecord& r = entry->value;
    r.updated = true;
    waitTaskLocked(entry);
    const bool is_new = !r.entity;
    r.entity = entity;
    if (is_new)
        r.id = ++next_id;
    // Before the task starts: the task copies the entity, order included.
    if (auto* t = dynamic_cast<Transform*>(entity.get()))
        t->order = r.id;
    const bool always = always_mark_dirty;
    if (geometry) {
        if (is_new)
            r.dirty_geom = true;
        r.task_always_dirty = always;
        startTask(r, entity);
        pending.insert(entry);
    } else {
        if (!r.sums_known || trans != r.transSums()) {
            r.checksum_trans = trans.checksum;
            r.digest_trans = trans.digest;
            r.sums_known = true;
            r.dirty_trans = true;
        } else if (always) {
            r.dirty_trans = true;
        }
        r.checksum_geom = 0;
        r.digest_geom = 0;
        r.dirty_geom = false;
    }
}

void EntityManager::touch(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (Entry* entry = records.find(path)) {
        entry->value.updated = true;
        markLocked(entry);
    }
}

void EntityManager::eraseLocked(Entry* entry, Identifier deletion) {
    waitTaskLocked(entry);
    pending.erase(entry);  // also when its task was collected through the record
    unmarkLocked(entry);
    records.erase(entry);
    deleted.append(std::move(deletion));
}

EntityManager::Entry* EntityManager::findExternalLocked(int32_t external_id) const {
    Entry* first = nullptr;
    records.forEach([&](Entry* entry) {
        const EntityManagerRecord& r = entry->value;
        if (r.entity && r.entity->external_id == external_id &&
            (!first || entry->path() < first->path()))
            first = entry;
    });
    return first;
}

void EntityManager::eraseStaleEntities() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Entry*> stale;
    records.forEach([&](Entry* entry) {
        if (!entry->value.updated)
            stale.push_back(entry);
    });
    Records::sortByPath(stale);
    for (Entry* entry : stale) {
        const EntityManagerRecord& r = entry->value;
        Identifier deletion =
            r.entity ? r.entity->getIdentifier() : Identifier(std::string(entry->path()), -1);
        eraseLocked(entry, std::move(deletion));
    }
}

void EntityManager::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    marked.clear();
    records.clear();
    deleted.clear();
}

bool EntityManager::erase(const Identifier& identifier) {
    std::lock_guard<std::mutex> lock(mutex);
    Entry* entry = records.find(identifier.name);
    if (!entry) {
        if (identifier.id == -1)
            return false;
        entry = findExternalLocked(identifier.id);
        if (!entry)
            return false;
    }
    eraseLocked(entry, identifier);
    return true;
}

bool EntityManager::erase(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    Entry* const entry = records.find(path);
    if (!entry)
        return false;
    eraseLocked(entry, Identifier(path, -1));
    return true;
}

bool EntityManager::erase(int32_t external_id) {
    if (external_id == -1)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    Entry* const entry = findExternalLocked(external_id);
    if (!entry)
        return false;
    eraseLocked(entry, Identifier(std::string(), external_id));
    return true;
}

bool EntityManager::erase(const std::shared_ptr<Entity>& entity) {
    return entity && erase(entity->getIdentifier());
}

void EntityManager::clearDirtyFlags() {
    std::lock_guard<std::mutex> lock(mutex);
    // A record whose task is still pending stays marked: whoever collects the task, the
    // flags its result sets are seen.
    size_t kept = 0;
    for (Entry* entry : marked) {
        EntityManagerRecord& r = entry->value;
        r.dirty_trans = false;
        r.dirty_geom = false;
        r.updated = false;
        if (r.task.valid()) {
            r.marked_at = uint32_t(kept);
            marked[kept++] = entry;
        } else {
            r.marked_at = EntityManagerRecord::kNotMarked;
        }
    }
    marked.resize(kept);
    // A large list (an initial send) gives its storage back.
    if (marked.capacity() > 4096)
        marked.shrink_to_fit();
    deleted.clear();
}

void EntityManager::clearDeleted() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    deleted.clear();
}

void EntityManager::clearEntities() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    marked.clear();
    records.clear();
}

bool EntityManager::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return records.empty();
}

std::vector<std::shared_ptr<Entity>> EntityManager::getAllEntities() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    std::vector<std::shared_ptr<Entity>> result;
    result.reserve(records.size());
    for (const Entry* entry : records.inPathOrder())
        if (entry->value.entity)
            result.push_back(entry->value.entity);
    return result;
}

std::vector<std::shared_ptr<Entity>> EntityManager::getDirtyTransforms() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    std::vector<std::shared_ptr<Entity>> result;
    for (const Entry* entry : markedInOrderLocked()) {
        const EntityManagerRecord& r = entry->value;
        if (!r.dirty_trans || !r.entity)
            continue;
        const auto* t = dynamic_cast<const Transform*>(r.entity.get());
        if (r.entity->isGeometry() && t)
            result.push_back(t->Transform::clone());
        else
            result.push_back(r.entity);
    }
    return result;
}

std::vector<std::shared_ptr<Entity>> EntityManager::getDirtyGeometries() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    std::vector<std::shared_ptr<Entity>> result;
    for (const Entry* entry : markedInOrderLocked())
        if (entry->value.dirty_geom && entry->value.entity)
            result.push_back(entry->value.entity);
    return result;
}

std::vector<std::shared_ptr<Entity>> EntityManager::getStaleEntities() {
    std::lock_guard<std::mutex> lock(mutex);
    waitTasksLocked();
    std::vector<Entry*> stale;
    records.forEach([&](Entry* entry) {
        if (!entry->value.updated && entry->value.entity)
            stale.push_back(entry);
    });
    Records::sortByPath(stale);
    std::vector<std::shared_ptr<Entity>> result;
    result.reserve(stale.size());
    for (const Entry* entry : stale) result.push_back(entry->value.entity);
    return result;
}

const std::vector<Identifier>& EntityManager::getDeleted() {
    std::lock_guard<std::mutex> lock(mutex);
    return deleted.list();
}

void EntityManager::makeDirtyAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (Entry* entry : marked) entry->value.marked_at = EntityManagerRecord::kNotMarked;
    marked = records.inPathOrder();
    for (size_t i = 0; i < marked.size(); ++i) {
        EntityManagerRecord& r = marked[i]->value;
        if (r.entity && r.entity->isGeometry())
            r.dirty_geom = true;
        else
            r.dirty_trans = true;
        r.marked_at = uint32_t(i);
    }
}

}  // namespace ms
