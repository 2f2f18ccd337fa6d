#include "mu/pointer_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>

namespace {

struct Item {
    uint32_t key;
};

// Few distinct hashes, so that runs of collisions form, wrap past the last slot and must
// be closed again on erase.
struct Colliding {
    static uint32_t key(const Item& item) { return item.key; }
    static uint64_t hash(uint32_t key) { return key % 5 == 0 ? ~uint64_t(0) : key % 3; }
};

// Inserts and erases in a seeded random order against a std::map, checking after each
// step that every key is found exactly when the map holds it.
TEST(PointerIndex, FindsWhatTheMapHoldsThroughInsertsAndErases) {
    std::mt19937 random(7);
    std::map<uint32_t, std::unique_ptr<Item>> reference;
    mu::PointerIndex<Item, Colliding> index;
    for (int step = 0; step < 3000; ++step) {
        const uint32_t key = random() % 200;
        // Grow for the first part, then mostly shrink, so that the table also halves.
        const bool add = step < 1500 ? random() % 4 != 0 : random() % 4 == 0;
        const auto it = reference.find(key);
        if (add && it == reference.end()) {
            auto item = std::make_unique<Item>(Item{key});
            index.insert(item.get());
            reference.emplace(key, std::move(item));
        } else if (!add && it != reference.end()) {
            ASSERT_TRUE(index.erase(it->second.get()));
            reference.erase(it);
        }
        ASSERT_EQ(index.size(), reference.size());
        for (uint32_t k = 0; k < 200; ++k) {
            const auto held = reference.find(k);
            ASSERT_EQ(index.find(k), held == reference.end() ? nullptr : held->second.get())
                << "key " << k << " at step " << step;
        }
    }
    size_t visited = 0;
    index.forEach([&](Item* item) {
        EXPECT_EQ(reference.at(item->key).get(), item);
        ++visited;
    });
    EXPECT_EQ(visited, reference.size());
}

TEST(PointerIndex, EraseOfAnUnindexedObjectChangesNothing) {
    Item a{1}, b{4}, stranger{7};  // all three share a home slot
    mu::PointerIndex<Item, Colliding> index;
    EXPECT_FALSE(index.erase(&stranger));
    index.insert(&a);
    index.insert(&b);
    EXPECT_FALSE(index.erase(&stranger));
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.find(1), &a);
    EXPECT_EQ(index.find(4), &b);
    EXPECT_EQ(index.find(7), nullptr);
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(1), nullptr);
}

}  // namespace
