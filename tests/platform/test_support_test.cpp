// The rules every test program keeps (tests/support): the environment changes only through
// ScopedEnvironment, on variables the main created before any thread started, and the
// environment guard aborts a program that adds or removes a name while threads run; and
// nothing is looked up or connected to off this machine.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/environment.h"
#include "tests/support/scoped_environment.h"

namespace link_test {
namespace {

constexpr const char* kListed = "LINK_STALL_LIMIT_MS";

TEST(ScopedEnvironment, ChangesAListedVariableAndPutsItsValueBack) {
    const std::string before = std::getenv(kListed);
    {
        ScopedEnvironment variable(kListed, "500");
        EXPECT_STREQ(std::getenv(kListed), "500");
        variable.set(kListed, "");  // empty, never unset
        EXPECT_STREQ(std::getenv(kListed), "");
    }
    EXPECT_EQ(std::getenv(kListed), before);
}

// A name the environment does not hold would be added while threads may run: the test
// fails at once, naming the list, and the name stays absent.
TEST(ScopedEnvironment, ANameNotOnTheListFailsTheTestAtOnce) {
    constexpr const char* kAbsent = "LINK_TEST_NOT_ON_THE_LIST";
    ASSERT_EQ(std::getenv(kAbsent), nullptr);
    bool continued = false;
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                ScopedEnvironment variable(kAbsent, "x");
                continued = true;
            } catch (const std::logic_error&) {
            }
        },
        "LINK_TEST_NOT_ON_THE_LIST is not in the environment: add it to the list of "
        "tests/support/environment.cpp");
    EXPECT_FALSE(continued);
    EXPECT_EQ(std::getenv(kAbsent), nullptr);
}

// A second thread of this process, from construction to destruction.
class SecondThread {
public:
    SecondThread() : thread_([ended = end_.get_future()] { ended.wait(); }) {}
    ~SecondThread() {
        end_.set_value();
        thread_.join();
    }

private:
    std::promise<void> end_;
    std::thread thread_;
};

// The main's creation of the variables refuses once a second thread runs.
TEST(TestVariables, AreCreatedOnlyWhileOneThreadRuns) {
    std::string error;
    {
        SecondThread second;
        EXPECT_GE(threadCount(), 2);
        EXPECT_FALSE(createTestVariables(error));
    }
    EXPECT_THAT(error, testing::EndsWith(
                           " threads run: the environment can be extended safely only with one"));
}

int lookUp(const char* name) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name, "80", &hints, &found);
    if (found)
        freeaddrinfo(found);
    return result;
}

// A connect to the address; the socket is closed again.
int connectTo(int family, const char* text, uint16_t port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, text, &v4->sin_addr);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, text, &v6->sin6_addr);
        length = sizeof *v6;
    }
    const int fd = socket(family, SOCK_STREAM, 0);
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    close(fd);
    return result;
}

// Whether every function a guard covers resolves, for any library of the program, to the
// program's own definition.
bool guardComesFirst(std::initializer_list<const char*> functions) {
    Dl_info program{};
    if (!dladdr(reinterpret_cast<void*>(&guardComesFirst), &program))
        return false;
    for (const char* name : functions) {
        Dl_info found{};
        if (!dladdr(dlsym(RTLD_DEFAULT, name), &found) || found.dli_fbase != program.dli_fbase)
            return false;
    }
    return true;
}

// The guard aborts before the C library is asked: nothing leaves the machine, and the
// test fails wherever it runs. The cases run only once the guard is seen in place.
TEST(NetworkGuardDeathTest, AnOutsideNameOrAddressEndsTheProgram) {
    ASSERT_TRUE(guardComesFirst({"getaddrinfo", "gethostbyname", "gethostbyname2",
                                 "gethostbyname_r", "gethostbyname2_r", "connect"}))
        << "the guard is not linked into this program";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(lookUp("updates.vantrel.invalid"),
                 "network guard: a lookup of the outside name \"updates.vantrel.invalid\": "
                 "tests talk to this machine only");
    EXPECT_DEATH(lookUp("127.0.0.1.example"), "outside name \"127.0.0.1.example\"");
    EXPECT_DEATH(gethostbyname("analytics.vantrel.invalid"),
                 "outside name \"analytics.vantrel.invalid\"");
    EXPECT_DEATH(connectTo(AF_INET, "192.0.2.7", 443), "network guard: a connect to 192.0.2.7:443");
    EXPECT_DEATH(connectTo(AF_INET6, "2001:db8::7", 443), "a connect to \\[2001:db8::7\\]:443");
    EXPECT_DEATH(connectTo(AF_INET6, "::ffff:192.0.2.7", 80),
                 "a connect to \\[::ffff:192.0.2.7\\]");
}

// Loopback passes: the names are looked up, and a connect reaches a listener here.
TEST(NetworkGuard, LoopbackNamesAndAddressesPass) {
    for (const char* name : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "0.0.0.0",
                             "::", "::ffff:127.0.0.1"})
        EXPECT_EQ(lookUp(name), 0) << name;

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);
    EXPECT_EQ(connectTo(AF_INET, "127.0.0.1", port), 0);
    EXPECT_EQ(connectTo(AF_INET6, "::ffff:127.0.0.1", port), 0);
    close(listener);
}

constexpr std::initializer_list<const char*> kEnvironmentFunctions = {"setenv", "putenv",
                                                                      "unsetenv", "clearenv"};

// The environment functions as every library of the program finds them, so that the tests'
// calls meet what Qt's qputenv, GLib's g_setenv or POCO's calls meet: the guard's, once
// guardComesFirst(kEnvironmentFunctions) holds.
struct EnvironmentFunctions {
    int (*set)(const char* name, const char* value, int overwrite);
    int (*put)(char* entry);
    int (*remove)(const char* name);
    int (*clear)();
};

EnvironmentFunctions asLibrariesFindThem() {
    return {reinterpret_cast<int (*)(const char*, const char*, int)>(dlsym(RTLD_DEFAULT, "setenv")),
            reinterpret_cast<int (*)(char*)>(dlsym(RTLD_DEFAULT, "putenv")),
            reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "unsetenv")),
            reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "clearenv"))};
}

// A name on the list, which the main created, and one that nothing sets. putenv keeps the
// text it is given as the entry, so its texts live as long as the program.
constexpr const char* kAbsent = "LINK_TEST_GUARD_ABSENT";
char gHeldEntry[] = "LINK_STALL_LIMIT_MS=9";
char gHeldName[] = "LINK_STALL_LIMIT_MS";
char gAbsentEntry[] = "LINK_TEST_GUARD_ABSENT=1";
char gAbsentName[] = "LINK_TEST_GUARD_ABSENT";

using EnvironmentCall = void (*)(const EnvironmentFunctions&);

// With a second thread running, each call would add or remove a name: the guard names the
// function, the name and the thread count, and aborts before the C library is asked.
TEST(EnvironmentGuardDeathTest, AddingOrRemovingANameWhileThreadsRunEndsTheProgram) {
    ASSERT_TRUE(guardComesFirst(kEnvironmentFunctions))
        << "the guard is not linked into this program";
    ASSERT_NE(std::getenv(kListed), nullptr);
    ASSERT_EQ(std::getenv(kAbsent), nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SecondThread second;
    const EnvironmentFunctions environment = asLibrariesFindThem();
    const struct {
        const char* call;
        EnvironmentCall run;
        const char* message;  // up to the name
    } kCases[] = {
        {"setenv of an absent name", [](const EnvironmentFunctions& f) { f.set(kAbsent, "1", 1); },
         "setenv adds \"LINK_TEST_GUARD_ABSENT"},
        {"setenv of an absent name, not overwriting",
         [](const EnvironmentFunctions& f) { f.set(kAbsent, "1", 0); },
         "setenv adds \"LINK_TEST_GUARD_ABSENT"},
        {"setenv of a held name's prefix",
         [](const EnvironmentFunctions& f) { f.set("LINK_STALL_LIMIT", "1", 1); },
         "setenv adds \"LINK_STALL_LIMIT"},
        {"putenv of an absent name's entry",
         [](const EnvironmentFunctions& f) { f.put(gAbsentEntry); },
         "putenv adds \"LINK_TEST_GUARD_ABSENT"},
        {"unsetenv of a held name", [](const EnvironmentFunctions& f) { f.remove(kListed); },
         "unsetenv removes \"LINK_STALL_LIMIT_MS"},
        {"putenv of a held name alone", [](const EnvironmentFunctions& f) { f.put(gHeldName); },
         "putenv removes \"LINK_STALL_LIMIT_MS"},
        {"clearenv", [](const EnvironmentFunctions& f) { f.clear(); }, "clearenv removes \"[^\"]+"},
    };
    for (const auto& change : kCases)
        EXPECT_DEATH(change.run(environment),
                     std::string("environment guard: ") + change.message +
                         "\" while [0-9]+ threads run: a name is added only before any thread "
                         "starts, and never removed")
            << change.call;
}

// With a second thread running, a change of a held name's value, and a removal of a name
// that is not held, pass the guard and reach the C library.
TEST(EnvironmentGuard, ChangingAValueOrRemovingNothingPassesWhileThreadsRun) {
    ASSERT_TRUE(guardComesFirst(kEnvironmentFunctions))
        << "the guard is not linked into this program";
    const EnvironmentFunctions environment = asLibrariesFindThem();
    ScopedEnvironment held(kListed, "1");
    SecondThread second;
    const struct {
        const char* call;
        EnvironmentCall run;
        const char* value;  // the held name's, after the call
    } kCases[] = {
        {"setenv of a held name", [](const EnvironmentFunctions& f) { f.set(kListed, "7", 1); },
         "7"},
        {"setenv of a held name, not overwriting",
         [](const EnvironmentFunctions& f) { f.set(kListed, "7", 0); }, "1"},
        {"putenv of a held name's entry", [](const EnvironmentFunctions& f) { f.put(gHeldEntry); },
         "9"},
        {"unsetenv of an absent name", [](const EnvironmentFunctions& f) { f.remove(kAbsent); },
         "1"},
        {"putenv of an absent name alone",
         [](const EnvironmentFunctions& f) { f.put(gAbsentName); }, "1"},
    };
    for (const auto& change : kCases) {
        held.set(kListed, "1");
        change.run(environment);
        EXPECT_STREQ(std::getenv(kListed), change.value) << change.call;
        EXPECT_EQ(std::getenv(kAbsent), nullptr) << change.call;
    }
}

}  // namespace
}  // namespace link_test
