/*
 * Tests the aligned allocators and the two aligned array types. AlignedMalloc throws
 * std::bad_alloc when it cannot allocate, while AllocateAligned returns null. AlignedVector grows
 * to max(request, 2 × size), whether by resize, reserve, push_back or assignment, and its storage
 * is 64-byte aligned. When a SharedAlignedVector is copied from an owner, the copy views the
 * owner's memory. A non-const access, growth, resize_discard or swap gives it its own block of
 * exactly the needed size. Assignments, share, insert and assign that read from the array's own
 * storage keep the data owned and valid.
 */
#include "mu/aligned_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mu/aligned_memory.h"
#include "mu/types.h"

#if defined(__SANITIZE_ADDRESS__)
// Let a failed allocation come back to the allocator's caller instead of ending
// the test program, so the out-of-memory path can be tested under AddressSanitizer.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace mu {
namespace {

// Data pointers from these arrays are expected to start on a 64-byte boundary.
bool Aligned64(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 64 == 0;
}

// 0, 1, 2, ... as the elements of an array.
template <class Array>
void FillCounting(Array& a) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int>(i);
}

template <class Array>
bool HoldsCounting(const Array& a, size_t n) {
    if (a.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != static_cast<int>(i))
            return false;
    return true;
}

TEST(AlignedMalloc, BlocksAreAlignedAndTheWholeRoundedSizeIsUsable) {
    struct Case {
        size_t size, alignment, rounded;
    };
    // rounded = (size + alignment - 1) & ~(alignment - 1), worked out by hand.
    const Case cases[] = {{1, 64, 64},    {64, 64, 64}, {65, 64, 128},     {0, 64, 0},
                          {100, 64, 128}, {3, 16, 16},  {5000, 4096, 8192}};
    for (const Case& c : cases) {
        void* p = AlignedMalloc(c.size, c.alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.size;
        // A zero-size request may return null, which still passes the alignment check, so only
        // non-empty blocks are written.
        if (c.rounded != 0) {
            ASSERT_NE(p, nullptr);
            // Under AddressSanitizer, touching beyond the block requested would fail here.
            std::memset(p, 0xAB, c.rounded);
        }
        AlignedFree(p);
    }
    // A null pointer must be accepted by AlignedFree.
    AlignedFree(nullptr);
}

TEST(AlignedMalloc, FailureThrowsBadAlloc) {
    // Adding 63 to SIZE_MAX - 10 wraps past SIZE_MAX. The second size is too large to be granted,
    // and must throw rather than return null.
    EXPECT_THROW(AlignedMalloc(SIZE_MAX - 10, 64), std::bad_alloc);  // rounding would wrap
    EXPECT_THROW(AlignedMalloc(size_t{1} << 62, 64), std::bad_alloc);
}

TEST(AlignedVector, PushBackDoublesTheSize) {
    AlignedVector<int> v;
    EXPECT_EQ(v.data(), nullptr);
    // Each push asks for size + 1, and the rule gives max(size + 1, 2 × size): from size 2 that is
    // max(3, 4) = 4.
    const size_t capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16, 16};
    for (int i = 0; i < 10; ++i) {
        v.push_back(i);
        EXPECT_EQ(v.capacity(), capacities[i]) << i;
        EXPECT_TRUE(Aligned64(v.data()));
    }
    EXPECT_TRUE(HoldsCounting(v, 10));
    EXPECT_EQ(v.back(), 9);
}

TEST(AlignedVector, ShrinkingKeepsStorageAndOldElements) {
    AlignedVector<int> v;
    for (int i = 0; i < 10; ++i) v.push_back(i);
    const int* storage = v.data();
    // Shrinking keeps both the block and its capacity of 16.
    v.resize(3);
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(v.data(), storage);
    // Elements 3 to 9 were never cleared, so growing back within capacity shows their old values.
    v.resize(10);  // nothing was cleared
    EXPECT_TRUE(HoldsCounting(v, 10));
}

TEST(AlignedVector, GrowthDoublesSizeNotCapacity) {
    struct Case {
        size_t size, capacity, request, expected;
    };
    // Capacity becomes max(request, 2 × size); the size that is doubled is the current size, not
    // the capacity.
    const Case cases[] = {
        {10, 100, 101, 101},  // 101 >= 2 x 10
        {10, 12, 13, 20},     // 2 x 10 > 13
        {0, 0, 7, 7},         // an empty array gets exactly what it asks for
        {10, 100, 50, 100},   // within capacity: no growth
    };
    for (const Case& c : cases) {
        AlignedVector<int> v;
        v.reserve(c.capacity);
        v.resize(c.size);
        FillCounting(v);
        v.resize(c.request);
        EXPECT_EQ(v.capacity(), c.expected) << c.request;
        EXPECT_TRUE(HoldsCounting(v, c.size));

        // reserve follows the same rule but leaves the size unchanged.
        AlignedVector<int> r;
        r.reserve(c.capacity);
        r.resize(c.size);
        r.reserve(c.request);
        EXPECT_EQ(r.capacity(), c.expected);
        EXPECT_EQ(r.size(), c.size);
    }
}

TEST(AlignedVector, CopyIsDeepAndMoveTakesTheStorage) {
    AlignedVector<int> a;
    a.resize(5);
    FillCounting(a);
    AlignedVector<int> b = a;
    EXPECT_NE(b.data(), a.data());
    EXPECT_TRUE(HoldsCounting(b, 5));
    b[0] = 42;
    EXPECT_EQ(a[0], 0);

    AlignedVector<int> c;
    c.resize(2);
    // c has size 2 and capacity 2; growing to 5 gives max(5, 4) = 5.
    c = a;  // grows by the resize rule: max(5, 2 x 2)
    EXPECT_EQ(c.capacity(), 5u);
    EXPECT_TRUE(HoldsCounting(c, 5));
    // Self-assignment must keep the contents intact.
    c = std::as_const(c);
    EXPECT_TRUE(HoldsCounting(c, 5));

    const int* storage = a.data();
    // Moving hands over the block itself and leaves the source null, with size and capacity zero.
    AlignedVector<int> d = std::move(a);
    EXPECT_EQ(d.data(), storage);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
}

TEST(AlignedVector, PushBackOfOwnElementSurvivesGrowth) {
    AlignedVector<int> v;
    v.push_back(7);
    v.push_back(8);
    // Growing from 2 to 4 frees the block holding v[0], so the value must be taken before that
    // block is released.
    v.push_back(v[0]);  // grows: v[0] lives in the block that is freed
    EXPECT_EQ(v[2], 7);
}

TEST(AlignedVector, ReleaseAndResizeDiscard) {
    AlignedVector<float3> v;
    v.resize(5);
    // Shrinking keeps the capacity of 5.
    v.resize_discard(4);
    EXPECT_EQ(v.capacity(), 5u);
    // Growing from size 4 gives max(11, 8) = 11.
    v.resize_discard(11);  // max(11, 2 x 4)
    EXPECT_EQ(v.capacity(), 11u);
    EXPECT_EQ(v.size(), 11u);
    EXPECT_TRUE(Aligned64(v.data()));
    // release frees the block and resets pointer, size and capacity.
    v.release();
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 0u);
}

TEST(AlignedVector, FailedGrowthLeavesTheArrayIntact) {
    AlignedVector<float4x4> v;
    v.resize(3);
    v[2].m[3].x = 5.0f;
    // SIZE_MAX / 16 elements cannot be allocated, and the failed growth must leave both the size
    // and the contents unchanged.
    EXPECT_THROW(v.resize(SIZE_MAX / 16), std::bad_alloc);
    EXPECT_THROW(v.reserve(size_t{1} << 56), std::bad_alloc);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2].m[3].x, 5.0f);
}

// An owned source of n counting elements and an array viewing it.
struct ViewFixture : ::testing::Test {
    // After Make, source owns n elements 0, 1, 2, … and view is a copy of it, which the tests
    // expect to be a view of source's block.
    void Make(size_t n) {
        source = SharedAlignedVector<int>(n);
        FillCounting(source);
        view = source;
    }
    SharedAlignedVector<int> source;
    SharedAlignedVector<int> view;
};

TEST_F(ViewFixture, CopyViewsTheSourceUntilItsFirstWrite) {
    Make(5);
    // Reads go through a const reference because a non-const access would detach the view.
    const SharedAlignedVector<int>& cview = view;
    EXPECT_TRUE(view.is_shared());
    EXPECT_FALSE(source.is_shared());
    EXPECT_EQ(cview.data(), std::as_const(source).data());
    // A view's capacity is its size.
    EXPECT_EQ(view.capacity(), 5u);

    // A write through the owner changes the memory in place, so the view sees it and stays shared.
    source[1] = 100;  // in-place writes through the owner are seen by the view
    EXPECT_EQ(cview[1], 100);
    EXPECT_TRUE(view.is_shared());

    // Detaching copies the current contents, so the 100 written through source carries over into
    // the new block.
    view[0] = -1;  // modifying access detaches into exactly size elements
    EXPECT_FALSE(view.is_shared());
    EXPECT_NE(cview.data(), std::as_const(source).data());
    EXPECT_EQ(view.capacity(), 5u);
    EXPECT_TRUE(Aligned64(cview.data()));
    EXPECT_EQ(source[0], 0);
    EXPECT_EQ(cview[1], 100);
    EXPECT_EQ(cview[4], 4);
}

TEST_F(ViewFixture, CopyOfAViewViewsTheSameMemory) {
    Make(3);
    // Copying a view gives another view of the owner's memory.
    SharedAlignedVector<int> second = view;
    EXPECT_TRUE(second.is_shared());
    EXPECT_EQ(std::as_const(second).data(), std::as_const(source).data());
}

TEST_F(ViewFixture, ShrinkToFit) {
    Make(4);
    // shrink_to_fit leaves a view shared and its capacity unchanged.
    view.shrink_to_fit();
    EXPECT_TRUE(view.is_shared());
    EXPECT_EQ(view.capacity(), 4u);

    // From size 4, a request of 10 gives max(10, 8) = 10.
    source.resize(10);
    EXPECT_EQ(source.capacity(), 10u);
    source.resize(2);
    source.shrink_to_fit();
    EXPECT_EQ(source.capacity(), 2u);
    EXPECT_TRUE(HoldsCounting(source, 2));
    source.clear();
    // An empty owned array shrinks to no storage at all.
    source.shrink_to_fit();
    EXPECT_EQ(std::as_const(source).data(), nullptr);
    EXPECT_EQ(source.capacity(), 0u);
}

TEST_F(ViewFixture, ClearedViewStaysAViewAndThenGrowsFromNothing) {
    Make(4);
    // Clearing a view keeps it a view, with size zero.
    view.clear();
    EXPECT_TRUE(view.is_shared());
    EXPECT_EQ(view.size(), 0u);
    // Growing from size 0 gives exactly the 6 elements requested in a new owned block, and source
    // keeps its values.
    view.resize(6);
    EXPECT_FALSE(view.is_shared());
    EXPECT_EQ(view.capacity(), 6u);
    EXPECT_TRUE(HoldsCounting(source, 4));
}

TEST_F(ViewFixture, GrowingAViewCopiesOnceIntoTheGrownBlock) {
    Make(3);
    // Detaching and growing happen in one copy: from size 3, pushing gives max(4, 6) = 6.
    view.push_back(3);  // detach, then grow to max(4, 2 x 3)
    EXPECT_FALSE(view.is_shared());
    EXPECT_EQ(view.capacity(), 6u);
    EXPECT_TRUE(HoldsCounting(view, 4));

    view = source;
    // A request below the size only detaches, into exactly 3 elements.
    view.reserve(2);  // detach only: exactly size elements
    EXPECT_FALSE(view.is_shared());
    EXPECT_EQ(view.capacity(), 3u);
    EXPECT_EQ(source.size(), 3u);
}

TEST_F(ViewFixture, ResizeDiscardDropsTheViewWithoutFreeingIt) {
    Make(8);
    // The view is dropped for a new 5-element block; source's memory is neither freed nor changed.
    view.resize_discard(5);
    EXPECT_FALSE(view.is_shared());
    EXPECT_EQ(view.capacity(), 5u);
    EXPECT_NE(std::as_const(view).data(), std::as_const(source).data());
    EXPECT_TRUE(HoldsCounting(source, 8));  // still owned and alive
}

TEST_F(ViewFixture, AlignedVectorSwapDetachesTheViewFirst) {
    Make(4);
    AlignedVector<int> working;
    working.resize(2);
    working[0] = 10;
    working[1] = 11;
    // The view is detached before the swap, so working receives a private copy of the four
    // elements rather than source's memory.
    working.swap(view);
    EXPECT_FALSE(view.is_shared());
    EXPECT_EQ(view.size(), 2u);
    EXPECT_EQ(view[1], 11);
    EXPECT_TRUE(HoldsCounting(working, 4));
    EXPECT_NE(working.data(), std::as_const(source).data());
    // Writing through working leaves source unchanged.
    working[0] = 99;
    EXPECT_EQ(source[0], 0);
}

TEST_F(ViewFixture, SharingOntoOwnedStorageReleasesIt) {
    Make(3);
    SharedAlignedVector<int> owner(100);  // LeakSanitizer reports these 100 if kept
    // Turning an owner into a view releases its hundred owned elements.
    owner = view;
    EXPECT_TRUE(owner.is_shared());
    EXPECT_EQ(owner.capacity(), 3u);
    SharedAlignedVector<int> other(50);
    // share(pointer, count) turns other into a view of two of source's elements, releasing its own
    // fifty.
    other.share(std::as_const(source).data(), 2);
    EXPECT_EQ(other.size(), 2u);
}

TEST_F(ViewFixture, ViewOfOwnElementsKeepsThemOwned) {
    Make(4);
    // source = a view of source: freeing the storage would leave both dangling.
    source = view;
    EXPECT_FALSE(source.is_shared());
    EXPECT_TRUE(HoldsCounting(source, 4));
    source = std::as_const(source);
    EXPECT_TRUE(HoldsCounting(source, 4));
    // Viewing part of its own storage keeps the elements: the result holds 2 and 3.
    source.share(std::as_const(source).data() + 2, 2);
    EXPECT_EQ(source.size(), 2u);
    EXPECT_EQ(source[0], 2);
    EXPECT_EQ(source[1], 3);
}

TEST_F(ViewFixture, AssignAndInsertCopyEvenFromTheirOwnStorage) {
    Make(4);
    // Inserting into a view detaches it first, then appends copies of source's first two elements.
    view.insert(std::as_const(view).end(), std::as_const(source).data(),
                std::as_const(source).data() + 2);
    EXPECT_FALSE(view.is_shared());
    const int expected[] = {0, 1, 2, 3, 0, 1};
    ASSERT_EQ(view.size(), 6u);
    EXPECT_EQ(std::memcmp(std::as_const(view).data(), expected, sizeof(expected)), 0);

    // The appended range lies in the block that growth frees.
    source.insert(source.end(), std::as_const(source).data(), std::as_const(source).data() + 4);
    ASSERT_EQ(source.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(source[i], i % 4);

    SharedAlignedVector<int> a;
    const int values[] = {5, 6, 7};
    // Assigning three values to an empty array gives capacity exactly 3.
    a.assign(values, values + 3);
    EXPECT_EQ(a.capacity(), 3u);
    // Assigning from the array's own elements 1 and 2 keeps 6 and 7.
    a.assign(std::as_const(a).data() + 1, 2);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], 6);
    EXPECT_EQ(a[1], 7);
}

TEST_F(ViewFixture, MovingKeepsTheViewAndEmptiesTheSource) {
    Make(3);
    const int* viewed = std::as_const(view).data();
    // Moving a view keeps it a view of the same memory; the moved-from array is left empty and not
    // shared.
    SharedAlignedVector<int> moved = std::move(view);
    EXPECT_TRUE(moved.is_shared());
    EXPECT_EQ(std::as_const(moved).data(), viewed);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_FALSE(view.is_shared());

    // A standard vector relocates the arrays by moving, so no view outlives its owner.
    std::vector<SharedAlignedVector<int>> arrays(1);
    arrays[0].resize(3);
    // Each pushed copy is a view of arrays[0], and reallocation moves these copies, not the
    // owner's block.
    for (int i = 0; i < 20; ++i) arrays.push_back(arrays[0]);
    arrays.erase(arrays.begin() + 1, arrays.end());
    EXPECT_FALSE(arrays[0].is_shared());
}

// Every alignment and size: the block starts on the boundary and all of it can be
// written. Sizes that cannot be had give null.
TEST(AllocateAligned, AlignsEveryBlockAndHandsBackNullWhenItCannot) {
    // Every alignment is tried with every size, including zero and 3 MiB; a zero size must still
    // give a non-null block.
    for (const size_t alignment : {size_t{1}, size_t{8}, size_t{16}, size_t{64}, size_t{4096}})
        for (const size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{3} << 20}) {
            SCOPED_TRACE(std::to_string(alignment) + " " + std::to_string(size));
            void* block = AllocateAligned(size, alignment);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
            std::memset(block, 0xAB, size);
            FreeAligned(block);
        }
    // Unlike AlignedMalloc, sizes that cannot be granted return null instead of throwing.
    EXPECT_EQ(AllocateAligned(SIZE_MAX - 8, 64), nullptr);
    EXPECT_EQ(AllocateAligned(SIZE_MAX / 2, 64), nullptr);
    // A null pointer must be accepted by FreeAligned.
    FreeAligned(nullptr);
}

}  // namespace
}  // namespace mu
