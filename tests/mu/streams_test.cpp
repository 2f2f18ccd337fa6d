#include "mu/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace mu {
namespace {

// Bytes 0, 1, ..., 250, 0, 1, ...: a pattern whose period does not divide the
// buffer sizes, so misplaced bytes show.
std::string Pattern(size_t n, size_t first = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((first + i) % 251);
    return s;
}

// Exposes where a counting buffer writes.
struct CounterProbe : CounterStreamBuf {
    char* start() const { return pbase(); }
    char* limit() const { return epptr(); }
};

TEST(CounterStream, CountsExactlyAfterAFlush) {
    struct Case {
        std::vector<size_t> writes;
        // Pending bytes are not counted yet; a write that does not fit the put area is
        // counted at once, with what was pending.
        int64_t before_flush;
        int64_t after_flush;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{4096}, 0, 4096},           // fills the scratch area without overflowing
        {{4096, 1}, 4097, 4097},     // the 1 does not fit: 4096 + 1
        {{10000}, 10000, 10000},     // longer than the put area
        {{3, 5000, 7}, 5003, 5010},  // 3 + 5000 at the second write; the 7 pends
    };
    for (const Case& c : cases) {
        CounterStream counter;
        for (size_t n : c.writes) counter.write(Pattern(n).data(), static_cast<std::streamsize>(n));
        EXPECT_EQ(counter.size(), c.before_flush);
        counter.flush();
        EXPECT_EQ(counter.size(), c.after_flush);
        counter.flush();  // a second flush adds nothing
        EXPECT_EQ(counter.size(), c.after_flush);
        EXPECT_TRUE(counter.good());
    }
}

TEST(CounterStream, ResetDropsPendingBytes) {
    CounterStream counter;
    counter << Pattern(100);
    counter.reset();
    counter.flush();
    EXPECT_EQ(counter.size(), 0);
    counter << "abc" << 12345;
    counter.flush();
    EXPECT_EQ(counter.size(), 8);
}

TEST(CounterStream, BuffersShareTheirThreadsScratchAreaOnly) {
    CounterProbe a;
    CounterProbe b;
    EXPECT_EQ(a.start(), b.start());  // the second construction allocates nothing
    EXPECT_EQ(a.limit() - a.start(), 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.start()) % 64, 0u);

    char* other_thread_start = nullptr;
    std::thread([&] { other_thread_start = CounterProbe().start(); }).join();
    EXPECT_NE(other_thread_start, nullptr);
    EXPECT_NE(other_thread_start, a.start());
}

TEST(CounterStream, ThreadsCountIndependently) {
    std::vector<int64_t> counts(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&counts, t] {
            CounterStream counter;
            const std::string chunk = Pattern(1000 + t);
            for (int i = 0; i < 50; ++i) counter << chunk;
            counter.flush();
            counts[t] = counter.size();
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < counts.size(); ++t)
        EXPECT_EQ(counts[t], 50 * static_cast<int64_t>(1000 + t));
}

// Reads n bytes from the stream's current read position.
std::string Read(MemoryStream& s, size_t n) {
    std::string out(n, '\0');
    s.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(s.gcount()));
    return out;
}

TEST(MemoryStream, GrowthDoublesAndKeepsEveryByte) {
    MemoryStream s;
    EXPECT_EQ(s.getBuffer().size(), 131072u);
    const std::string bytes = Pattern(131073);
    s.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const AlignedVector<char>& buffer = s.getBuffer();
    EXPECT_EQ(buffer.size(), 262144u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 64, 0u);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(s.tellg(), 0);  // growth sends the read position back to the start
}

TEST(MemoryStream, FlushRecordsSizesAndResetReadsThemBack) {
    MemoryStream s;
    const std::string bytes = Pattern(100, 7);
    s.write(bytes.data(), 100);
    s.flush();
    EXPECT_EQ(s.getBuffer().size(), 100u);
    EXPECT_EQ(s.getWriteSize(), 100);
    EXPECT_EQ(s.getReadSize(), 0);
    s.reset();
    EXPECT_EQ(Read(s, 200), bytes);
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.getWriteSize(), 100);  // reset keeps the recorded sizes
}

TEST(MemoryStream, PositionQueriesReportTheReadPosition) {
    MemoryStream s;
    s.write("0123456789", 10);
    EXPECT_EQ(s.tellp(), 0);  // through the output side too
    EXPECT_EQ(Read(s, 4), "0123");
    EXPECT_EQ(s.tellp(), 4);
    s.seekp(2, std::ios_base::cur);  // a relative seek moves the read position
    EXPECT_EQ(Read(s, 1), "6");
}

TEST(MemoryStream, SeekingFromTheEndCountsBackwards) {
    MemoryStream s;
    s.write("0123456789", 10);
    s.flush();
    struct Case {
        std::streamoff offset;
        std::streamoff position;
    };
    const Case cases[] = {{0, 10}, {4, 6}, {10, 0}};
    for (const Case& c : cases) {
        s.clear();
        s.seekg(c.offset, std::ios_base::end);
        EXPECT_FALSE(s.fail()) << c.offset;
        EXPECT_EQ(s.tellg(), c.position);
    }
    EXPECT_EQ(Read(s, 3), "012");
}

TEST(MemoryStream, SeeksOutsideTheBufferFailAndMoveNothing) {
    MemoryStream s;
    s.write("0123456789", 10);
    s.flush();
    s.seekg(3, std::ios_base::beg);
    struct Case {
        std::streamoff offset;
        std::ios_base::seekdir dir;
    };
    const Case cases[] = {
        {11, std::ios_base::beg}, {-1, std::ios_base::beg},        {8, std::ios_base::cur},
        {-4, std::ios_base::cur}, {INT64_MAX, std::ios_base::cur}, {-1, std::ios_base::end},
        {11, std::ios_base::end}, {INT64_MIN, std::ios_base::end},
    };
    for (const Case& c : cases) {
        s.clear();
        s.seekg(c.offset, c.dir);
        EXPECT_TRUE(s.fail()) << c.offset << " " << c.dir;
        s.clear();
        EXPECT_EQ(s.tellg(), 3);
    }
    s.seekg(7, std::ios_base::cur);  // exactly to the end is allowed
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(s.tellg(), 10);
}

TEST(MemoryStream, AbsoluteSeekMovesTheWritePositionOnly) {
    MemoryStream s;
    s.write("abcdefgh", 8);
    s.flush();
    s.seekg(2, std::ios_base::beg);
    s.seekp(std::streampos(5));
    EXPECT_FALSE(s.fail());
    s.put('X');
    EXPECT_EQ(s.tellg(), 2);
    EXPECT_EQ(s.getBuffer()[5], 'X');
    EXPECT_EQ(s.getBuffer()[4], 'e');

    s.seekp(std::streampos(9));  // past the 8-byte buffer
    EXPECT_TRUE(s.fail());
    s.clear();
    s.put('Y');
    EXPECT_EQ(s.getBuffer()[6], 'Y');
}

TEST(MemoryStream, SkipViewsTheBufferAndAdvances) {
    MemoryStream s;
    const std::string bytes = Pattern(64);
    s.write(bytes.data(), 64);
    s.flush();
    Read(s, 8);
    const char* at = s.skip(0);
    EXPECT_EQ(at, s.getBuffer().data() + 8);
    EXPECT_EQ(s.tellg(), 8);
    EXPECT_EQ(s.skip(16), at);
    EXPECT_EQ(std::memcmp(at, bytes.data() + 8, 16), 0);
    EXPECT_EQ(s.tellg(), 24);
    EXPECT_EQ(s.skip(40), s.getBuffer().data() + 24);  // exactly the rest
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.tellg(), 64);
}

TEST(MemoryStream, SkipBeyondTheBufferFailsWithoutMoving) {
    for (uint64_t n : {uint64_t{41}, uint64_t{1} << 40, UINT64_MAX}) {
        MemoryStream s;
        s.write(Pattern(64).data(), 64);
        s.flush();
        s.seekg(24, std::ios_base::beg);
        EXPECT_EQ(s.skip(n), nullptr) << n;
        EXPECT_TRUE(s.fail());
        EXPECT_EQ(s.skip(0), nullptr);  // a failed stream hands out nothing
        s.clear();
        EXPECT_EQ(s.tellg(), 24);
    }
}

TEST(MemoryStream, CountReadFromTheMessageCannotReachBeyondIt) {
    // An array header claiming 1000 four-byte elements with only 8 bytes behind it.
    MemoryStream s;
    const uint32_t count = 1000;
    s.write(reinterpret_cast<const char*>(&count), 4);
    s.write("12345678", 8);
    s.flush();
    s.reset();
    uint32_t read_count = 0;
    s.read(reinterpret_cast<char*>(&read_count), 4);
    ASSERT_EQ(read_count, 1000u);
    EXPECT_EQ(s.skip(uint64_t{read_count} * 4), nullptr);
    EXPECT_TRUE(s.fail());
}

TEST(MemoryStream, ConstructionFromAnArrayTakesItOver) {
    AlignedVector<char> source;
    const std::string bytes = Pattern(64, 3);
    source.resize(64);
    std::memcpy(source.data(), bytes.data(), 64);
    const char* storage = source.data();
    MemoryStream s(std::move(source));
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(s.getBuffer().data(), storage);
    EXPECT_EQ(Read(s, 100), bytes);
    EXPECT_TRUE(s.eof());
}

TEST(MemoryStream, SwapAndResizeRespanBothAreas) {
    MemoryStream s;
    s.write("abcdef", 6);
    s.flush();
    s.seekg(4, std::ios_base::beg);

    AlignedVector<char> other;
    other.resize(3);
    std::memcpy(other.data(), "xyz", 3);
    s.swap(other);
    EXPECT_EQ(other.size(), 6u);
    EXPECT_EQ(std::string(other.data(), 6), "abcdef");
    EXPECT_EQ(s.tellg(), 0);
    EXPECT_EQ(s.getWriteSize(), 6);  // recorded sizes unchanged
    s.put('Q');
    EXPECT_EQ(Read(s, 3), "Qyz");

    s.clear();
    s.resize(5);  // keeps the 3 bytes, grows to max(5, 2 x 3)
    EXPECT_EQ(s.getBuffer().size(), 5u);
    EXPECT_EQ(s.getBuffer().capacity(), 6u);
    EXPECT_EQ(s.tellg(), 0);
    EXPECT_EQ(Read(s, 3), "Qyz");
}

TEST(MemoryStream, GrowthAfterAFlushShrankTheBufferKeepsEveryByte) {
    // The flush cuts the buffer to 100 bytes while the put area still spans
    // 131,072; the next growth must not lose the bytes between 100 and the
    // write position.
    MemoryStream s;
    const std::string bytes = Pattern(131072 + 50);
    s.write(bytes.data(), 100);
    s.flush();
    EXPECT_EQ(s.getBuffer().size(), 100u);
    s.write(bytes.data() + 100, static_cast<std::streamsize>(bytes.size() - 100));
    s.flush();
    ASSERT_EQ(s.getBuffer().size(), bytes.size());
    EXPECT_EQ(std::memcmp(s.getBuffer().data(), bytes.data(), bytes.size()), 0);
}

TEST(MemoryStream, EmptyBufferGrowsOnFirstWrite) {
    MemoryStream s{AlignedVector<char>()};
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
    s.clear();
    s.put('a');
    EXPECT_EQ(s.getBuffer().size(), 131072u);
    EXPECT_EQ(s.getBuffer()[0], 'a');
}

// A buffer of `size` bytes filled as it is read from `bytes` (which may be shorter:
// the input then ends early), at most `step` bytes per call of the source; `given`
// counts the bytes handed over.
void FillFrom(MemoryStream& s, const std::string& bytes, size_t size, size_t step, size_t& given) {
    AlignedVector<char> buffer;
    buffer.resize(size);
    s.swap(buffer);
    s.fillFrom([&bytes, step, &given](char* to, size_t max) {
        const size_t n = std::min({step, max, bytes.size() - given});
        std::memcpy(to, bytes.data() + given, n);
        given += n;
        return n;
    });
}

TEST(MemoryStream, FillingTakesBytesOnlyAsReadsReachThem) {
    const std::string bytes = Pattern(64);
    for (size_t step : {size_t{1}, size_t{5}, size_t{64}}) {
        MemoryStream s;
        size_t given = 0;
        FillFrom(s, bytes, 64, step, given);
        EXPECT_EQ(given, 0u) << step;
        EXPECT_EQ(s.remaining(), 64u);  // the whole buffer, arrived or not
        EXPECT_EQ(Read(s, 4), bytes.substr(0, 4));
        EXPECT_EQ(given, std::min<size_t>(64, (4 + step - 1) / step * step)) << step;
        const char* at = s.skip(20);
        ASSERT_EQ(at, s.getBuffer().data() + 4) << step;
        EXPECT_EQ(std::string(at, 20), bytes.substr(4, 20));
        EXPECT_EQ(s.remaining(), 40u);
        s.seekg(50, std::ios_base::beg);
        EXPECT_EQ(s.tellg(), 50);
        EXPECT_EQ(Read(s, 100), bytes.substr(50));
        EXPECT_EQ(given, 64u);
        s.clear();
        s.seekg(0, std::ios_base::beg);
        EXPECT_EQ(Read(s, 64), bytes) << step;  // what arrived stays
    }
}

TEST(MemoryStream, FillingThatEndsEarlyCutsTheBuffer) {
    const std::string bytes = Pattern(10);
    MemoryStream s;
    size_t given = 0;
    FillFrom(s, bytes, 64, 4, given);
    EXPECT_EQ(Read(s, 2), bytes.substr(0, 2));
    EXPECT_EQ(s.remaining(), 62u);  // a count may still claim up to the announced end
    EXPECT_EQ(s.skip(16), nullptr);
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(s.getBuffer().size(), 10u);
    s.clear();
    EXPECT_EQ(s.tellg(), 2);
    EXPECT_EQ(s.remaining(), 8u);
    EXPECT_EQ(Read(s, 20), bytes.substr(2));
    EXPECT_TRUE(s.eof());
}

TEST(MemoryStream, FillToEndTakesTheRestAndKeepsTheReadPosition) {
    const std::string bytes = Pattern(64);
    for (size_t available : {size_t{64}, size_t{30}}) {
        const std::string arriving = bytes.substr(0, available);
        MemoryStream s;
        size_t given = 0;
        FillFrom(s, arriving, 64, 7, given);
        EXPECT_EQ(Read(s, 3), bytes.substr(0, 3));
        s.fillToEnd();
        EXPECT_EQ(given, available);
        EXPECT_EQ(s.getBuffer().size(), available);
        EXPECT_EQ(s.tellg(), 3);
        EXPECT_EQ(std::string(s.getBuffer().data(), available), arriving);
    }
}

}  // namespace
}  // namespace mu
