// Records keyed by an entity path, for tables that hold one record per object of a large
// document: each entry is one heap block holding the record and the path's bytes, found
// through a hash index (mu::PointerIndex). A std::map<std::string, V> would spend a tree
// node, a string object and, past 15 bytes, a second block of the path on each entry.
//
// Entries keep their address until they are erased. Path order (bytewise, a prefix
// first, as std::string compares) is made on request by sortByPath. Not thread-safe.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "mu/pointer_index.h"

namespace ms {

template <class Value>
class PathTable {
public:
    // One record and, in the same block, its path.
    class Entry {
    public:
        Value value{};

        std::string_view path() const {
            return {reinterpret_cast<const char*>(this) + sizeof(Entry), size_};
        }

    private:
        friend class PathTable;
        explicit Entry(uint32_t size) : size_(size) {}
        uint32_t size_;
    };

    PathTable() = default;
    ~PathTable() { clear(); }
    PathTable(const PathTable&) = delete;
    PathTable& operator=(const PathTable&) = delete;

    // The entry of the path, or null.
    Entry* find(std::string_view path) const { return index_.find(path); }

    // The entry of the path, made with a default value when absent; true when made.
    std::pair<Entry*, bool> tryEmplace(std::string_view path) {
        if (Entry* found = index_.find(path))
            return {found, false};
        if (path.size() > UINT32_MAX)
            throw std::length_error("path too long for a path table");
        void* block = ::operator new(sizeof(Entry) + path.size());
        Entry* entry = nullptr;
        try {
            entry = new (block) Entry(uint32_t(path.size()));
        } catch (...) {
            ::operator delete(block);
            throw;
        }
        if (!path.empty())
            std::memcpy(static_cast<char*>(block) + sizeof(Entry), path.data(), path.size());
        try {
            index_.insert(entry);
        } catch (...) {
            destroy(entry);
            throw;
        }
        return {entry, true};
    }

    void erase(Entry* entry) {
        index_.erase(entry);
        destroy(entry);
    }

    // Erases every entry.
    void clear() {
        index_.forEach([](Entry* entry) { destroy(entry); });
        index_.clear();
    }

    size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }

    // Calls f(Entry*) for every entry, in no particular order; f must not erase.
    template <class F>
    void forEach(F&& f) const {
        index_.forEach(f);
    }

    // Every entry, in path order.
    std::vector<Entry*> inPathOrder() const {
        std::vector<Entry*> entries;
        entries.reserve(index_.size());
        index_.forEach([&](Entry* entry) { entries.push_back(entry); });
        sortByPath(entries);
        return entries;
    }

    // Sorts entries by path. The first 16 bytes of each path are compared as two
    // big-endian words (zero-padded; equal words fall back to the whole paths), so most
    // comparisons need no look at the entries themselves.
    static void sortByPath(std::vector<Entry*>& entries) {
        struct Keyed {
            uint64_t high, low;
            Entry* entry;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(entries.size());
        for (Entry* entry : entries) {
            const std::string_view path = entry->path();
            keyed.push_back({prefixWord(path, 0), prefixWord(path, 8), entry});
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.high != b.high)
                return a.high < b.high;
            if (a.low != b.low)
                return a.low < b.low;
            return a.entry->path() < b.entry->path();
        });
        for (size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].entry;
    }

private:
    struct ByPath {
        static std::string_view key(const Entry& entry) { return entry.path(); }
        static uint64_t hash(std::string_view path) {
            return XXH3_64bits(path.data(), path.size());
        }
    };

    // Bytes [at, at + 8) of the path as a big-endian word, zero past its end.
    static uint64_t prefixWord(std::string_view path, size_t at) {
        uint64_t word = 0;
        for (size_t i = 0; i < 8; ++i) {
            const size_t k = at + i;
            word = word << 8 | (k < path.size() ? static_cast<unsigned char>(path[k]) : 0u);
        }
        return word;
    }

    static void destroy(Entry* entry) {
        entry->~Entry();
        ::operator delete(static_cast<void*>(entry));
    }

    mu::PointerIndex<Entry, ByPath> index_;
};

}  // namespace ms
