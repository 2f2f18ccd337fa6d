// What reading a message costs in memory: a count from the wire must never size an
// allocation that the bytes behind it cannot fill, and the objects of a large message
// must not stay pooled for ever. Peak memory is measured as resident memory in a child
// process, so that nothing the test program did before counts.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ms/mesh.h"
#include "ms/pool.h"
#include "ms/properties_request.h"
#include "ms/scene_message.h"
#include "ms/wire.h"
#include "mu/streams.h"
#include "stream_helpers.h"

namespace ms {
namespace {

// A value of /proc/self/status in bytes ("VmHWM", "VmRSS"); -1 when missing.
int64_t statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    return -1;
}

// How far resident memory rises above where it stood while `work` runs, measured in a
// child process: it hands its free heap back, resets the kernel's peak (clear_refs 5)
// and reports the peak after `work` less the resident size before. -1 when the child
// failed.
int64_t peakGrowth(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t before = statusBytes("VmRSS");
        work();
        const int64_t growth = statusBytes("VmHWM") - before;
        const bool sent = write(fds[1], &growth, sizeof growth) == sizeof growth;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    int64_t growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

// Least wire bytes of a property record: type, int, two strings, two doubles, value, two
// strings.
constexpr size_t kMinPropertyBytes = 44;

// A message header (version, session, message id, timestamp): 20 bytes.
void writeHeader(std::ostream& os) {
    Message().serialize(os);
}

// A count and then `bytes` zero bytes: as many 4-byte records as the least count check
// lets through, which do not read as records of any bigger kind.
void writeShortRecords(std::ostream& os, uint32_t count, size_t bytes) {
    writeValue(os, count);
    os << std::string(bytes, '\0');
}

TEST(ReadMemory, CountsThatTheBodyCannotHoldCostNoMoreThanTheBody) {
#if defined(__SANITIZE_THREAD__)
    // Resident memory there includes the sanitizer's shadow of every byte touched, several
    // times the reader's own, so it measures nothing about the reader.
    GTEST_SKIP() << "peak memory is not the reader's under ThreadSanitizer";
#endif
    constexpr size_t kMiB = size_t(1) << 20;
    const struct {
        const char* name;
        size_t body;  // about this many bytes
        std::function<void(std::ostream&)> write;
        std::function<void(std::istream&)> read;
    } cases[] = {
        // An identifier takes 40 bytes in memory and at least 8 on the wire.
        {"DeleteWithFourBytesPerIdentifier", 8 * kMiB,
         [&](std::ostream& os) {
             writeHeader(os);
             writeShortRecords(os, 2 * kMiB, 8 * kMiB);
             writeValue(os, uint64_t(0));  // no materials, no instances
         },
         [](std::istream& is) { DeleteMessage().deserialize(is); }},
        // A property record takes 184 bytes in memory and at least 44 on the wire.
        {"LiveEditReplyWithFourBytesPerProperty", 2 * kMiB,
         [&](std::ostream& os) { writeShortRecords(os, kMiB / 2, 2 * kMiB); },
         [](std::istream& is) { LiveEditReply().deserialize(is); }},
        // A count the least record size allows, but the second record is cut short.
        {"LiveEditReplyCutShortAfterOneProperty", 8 * kMiB,
         [&](std::ostream& os) {
             writeValue(os, uint32_t(8 * kMiB / kMinPropertyBytes));
             PropertyInfo().serialize(os);
             os << std::string(8 * kMiB - kMinPropertyBytes, '\xff');
         },
         [](std::istream& is) { LiveEditReply().deserialize(is); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream os;
        c.write(os);
        const std::string body = os.str();
        ASSERT_GE(body.size(), c.body);
        auto in = test::makeInput(test::Input::Memory, test::Bytes(body.begin(), body.end()));
        const int64_t growth = peakGrowth([&] {
            c.read(*in);
            if (*in)
                _exit(2);  // the body must not read whole
        });
        std::printf("%s: %zu-byte body, peak memory +%lld bytes\n", c.name, body.size(),
                    static_cast<long long>(growth));
        ASSERT_GE(growth, 0);
        EXPECT_LE(growth, int64_t(body.size() + 4 * kMiB));
    }
}

// A stream filled as it is read counts every announced byte as remaining, so a length
// may claim bytes that have not arrived (and never will): nothing may be sized by them.
TEST(ReadMemory, BytesAnnouncedButNotArrivedCostNothing) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "peak memory is not the reader's under ThreadSanitizer";
#endif
    constexpr size_t kAnnounced = size_t(64) << 20;
    // A fence whose client name claims nearly all of the announced body.
    std::ostringstream os;
    writeHeader(os);
    writeValue(os, int32_t(1));
    writeValue(os, uint32_t(kAnnounced - 32));
    os << "the name begins";
    const std::string arrived = os.str();
    const int64_t growth = peakGrowth([&] {
        mu::AlignedVector<char> buffer;
        buffer.resize(kAnnounced);  // room only: untouched
        mu::MemoryStream in(std::move(buffer));
        size_t given = 0;
        in.fillFrom([&](char* to, size_t max) {
            const size_t n = std::min(max, arrived.size() - given);
            std::memcpy(to, arrived.data() + given, n);
            given += n;
            return n;
        });
        ASSERT_EQ(in.remaining(), kAnnounced);
        FenceMessage().deserialize(in);
        if (in)
            _exit(2);  // the body must not read whole
    });
    std::printf("%zu bytes announced, %zu arrived: peak memory +%lld bytes\n", kAnnounced,
                arrived.size(), static_cast<long long>(growth));
    ASSERT_GE(growth, 0);
    // A quarter of the announcement: room for the address sanitizer's shadow of the
    // announced buffer (an eighth), far below the announcement itself.
    EXPECT_LE(growth, int64_t(kAnnounced / 4));
}

TEST(ReadMemory, ObjectsOfAReleasedMessageGoBackToTheirPoolOnlyUpToItsCap) {
    // Far more minimal meshes than the Mesh pool keeps.
    const size_t meshes = ObjectPool<Mesh>::kMaxWaiting + 1000;
    std::string body;
    {
        SetMessage set;
        for (size_t i = 0; i < meshes; ++i) set.scene->entities.push_back(Mesh::create("/m"));
        std::ostringstream os;
        set.serialize(os);
        body = os.str();
    }
    auto in = test::makeInput(test::Input::Memory, test::Bytes(body.begin(), body.end()));
    {
        SetMessage read;
        read.deserialize(*in);
        ASSERT_TRUE(*in);
        ASSERT_EQ(read.scene->entities.size(), meshes);
    }
    EXPECT_EQ(ObjectPool<Mesh>::instance().waitingCount(), ObjectPool<Mesh>::kMaxWaiting);
}

}  // namespace
}  // namespace ms
