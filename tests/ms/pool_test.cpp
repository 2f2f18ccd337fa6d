#include "ms/pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace ms {
namespace {

// A pooled type that records its resets and deletions.
struct Probe {
    static inline int destroyed = 0;
    int value = 0;
    int resets = 0;
    ~Probe() { ++destroyed; }
    void clear() {
        value = 0;
        ++resets;
    }
};

// A probe large enough that a full pool holds a few hundred.
struct LargeProbe : Probe {
    char payload[64 * 1024] = {};
};

// A pooled type whose reset keeps its contents.
struct Kept {
    int value = 0;
};

}  // namespace

template <>
struct PoolReset<Kept> {
    static void apply(Kept&) {}
};

namespace {

TEST(ObjectPool, PullOnAnEmptyPoolConstructs) {
    ObjectPool<Probe> pool;
    Probe* p = pool.pull();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.createdCount(), 1);
    EXPECT_EQ(pool.inUseCount(), 1);
    pool.push(p);
    EXPECT_EQ(pool.inUseCount(), 0);
    EXPECT_EQ(pool.waitingCount(), 1u);
}

TEST(ObjectPool, FreeListIsAStackAndPushDoesNotReset) {
    ObjectPool<Probe> pool;
    Probe* a = pool.pull();
    Probe* b = pool.pull();
    a->value = 1;
    pool.push(a);
    pool.push(b);
    EXPECT_EQ(pool.pull(), b);
    Probe* again = pool.pull();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->value, 1);
    EXPECT_EQ(again->resets, 0);
    EXPECT_EQ(pool.createdCount(), 2);
    pool.push(a);
    pool.push(b);
}

TEST(ObjectPool, ClearDeletesWaitingObjectsOnlyAndHandedOutOnesComeBackAfter) {
    ObjectPool<Probe> pool;
    Probe* out1 = pool.pull();
    Probe* out2 = pool.pull();
    pool.push(pool.pull());
    const int before = Probe::destroyed;
    pool.clear();
    EXPECT_EQ(Probe::destroyed, before + 1);
    EXPECT_EQ(pool.createdCount(), 0);
    EXPECT_EQ(pool.inUseCount(), 0);
    pool.push(out1);
    pool.push(out2);
    EXPECT_EQ(pool.inUseCount(), -2);
    EXPECT_EQ(pool.waitingCount(), 2u);
    EXPECT_EQ(Probe::destroyed, before + 1);
}

TEST(ObjectPool, DestructorDeletesOnlyWaitingObjects) {
    auto pool = std::make_unique<ObjectPool<Probe>>();
    Probe* handed_out = pool->pull();
    pool->push(pool->pull());
    const int before = Probe::destroyed;
    pool.reset();
    EXPECT_EQ(Probe::destroyed, before + 1);
    delete handed_out;  // its pool is gone; the test owns it
}

TEST(ObjectPool, ObjectsBeyondTheCapAreDeletedOnReturn) {
    ObjectPool<LargeProbe> pool;
    const size_t cap = ObjectPool<LargeProbe>::kMaxWaiting;
    EXPECT_EQ(cap, kPoolWaitingBytes / sizeof(LargeProbe));
    std::vector<LargeProbe*> out(cap + 3);
    for (LargeProbe*& p : out) p = pool.pull();
    const int before = Probe::destroyed;
    for (LargeProbe* p : out) pool.push(p);
    EXPECT_EQ(pool.waitingCount(), cap);
    EXPECT_EQ(Probe::destroyed, before + 3);
    EXPECT_EQ(pool.inUseCount(), 0);
    EXPECT_EQ(pool.pull(), out[cap - 1]);  // the last one kept is reused first
    pool.push(out[cap - 1]);
}

TEST(Releaser, NullChangesNothing) {
    auto& pool = ObjectPool<Probe>::instance();
    const int32_t in_use = pool.inUseCount();
    const size_t waiting = pool.waitingCount();
    releaser<Probe>()(nullptr);
    EXPECT_EQ(pool.inUseCount(), in_use);
    EXPECT_EQ(pool.waitingCount(), waiting);
}

TEST(Releaser, LastReferenceResetsAndReturnsTheObject) {
    auto& pool = ObjectPool<Probe>::instance();
    std::shared_ptr<Probe> p = createPooled<Probe>();
    Probe* raw = p.get();
    raw->value = 42;
    const int resets = raw->resets;  // a recycled probe counts its earlier resets
    const int32_t in_use = pool.inUseCount();
    {
        std::shared_ptr<Probe> copy = p;
        std::shared_ptr<Probe> moved = std::move(copy);
        std::weak_ptr<Probe> weak = moved;
        EXPECT_EQ(raw->resets, resets);
    }
    EXPECT_EQ(pool.inUseCount(), in_use);
    std::weak_ptr<Probe> weak = p;
    p.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(pool.inUseCount(), in_use - 1);
    EXPECT_EQ(raw->value, 0);
    EXPECT_EQ(raw->resets, resets + 1);
    std::shared_ptr<Probe> next = createPooled<Probe>();
    EXPECT_EQ(next.get(), raw);
}

TEST(Releaser, TypeWithoutResetComesBackUnchanged) {
    std::shared_ptr<Kept> p = createPooled<Kept>();
    Kept* raw = p.get();
    raw->value = 7;
    p.reset();
    std::shared_ptr<Kept> again = createPooled<Kept>();
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->value, 7);
}

TEST(Releaser, ManyThreadsCreateAndReleaseConcurrently) {
    auto& pool = ObjectPool<Probe>::instance();
    const int32_t in_use = pool.inUseCount();
    const int32_t created = pool.createdCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                auto a = createPooled<Probe>();
                auto b = createPooled<Probe>();
                a->value = b->value = i + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool.inUseCount(), in_use);
    EXPECT_LE(pool.createdCount(), created + 2 * 8);  // at most two per thread at once
}

// A pooled object held by a static that is destroyed after the pools' own statics would
// be: releasing it at exit must find its pool alive. A pool destroyed before it would have
// deleted its waiting objects, which the count of this type, used by this test alone,
// shows.
struct ExitProbe {
    static inline int destroyed = 0;
    ~ExitProbe() { ++destroyed; }
    void clear() {}
};

struct HeldAtExit {
    std::shared_ptr<ExitProbe> held;
    int destroyed_at_test_end = 0;
    ~HeldAtExit() {
        if (!held)
            return;
        const bool pool_alive = ExitProbe::destroyed == destroyed_at_test_end &&
                                ObjectPool<ExitProbe>::instance().waitingCount() > 0;
        held.reset();
        if (!pool_alive) {
            std::fputs("the pool of ExitProbe was destroyed before an object held at exit\n",
                       stderr);
            std::abort();
        }
    }
};
HeldAtExit held_at_exit;

TEST(Releaser, ObjectHeldByAStaticIsReleasedAtExitIntoALivePool) {
    held_at_exit.held = createPooled<ExitProbe>();
    createPooled<ExitProbe>();  // leaves one object waiting in the pool
    held_at_exit.destroyed_at_test_end = ExitProbe::destroyed;
    // The check runs after main returns; a failure aborts the test program.
}

}  // namespace
}  // namespace ms
