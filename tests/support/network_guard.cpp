// Compiled into every test program: tests talk to this machine only. A lookup of any name
// but loopback, or a connect of an IPv4/IPv6 socket to an address off this machine, prints
// what was asked and aborts the process, so the test fails every time, not only where the
// name happens to resolve. The test program exports these definitions (see
// tests/CMakeLists.txt), so that they come before the C library's, and a sanitizer's
// interceptors, for every library the program loads; each forwards to the next definition.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isLoopback(const in_addr& address) {
    const uint32_t host = ntohl(address.s_addr);
    return (host >> 24) == 127 || host == INADDR_ANY;
}

bool isLoopback(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address))
        return true;
    if (!IN6_IS_ADDR_V4MAPPED(&address))
        return false;
    in_addr v4;
    std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
    return isLoopback(v4);
}

// "localhost", or an address in numeric form on this machine (127.0.0.0/8, ::1, and the
// unspecified 0.0.0.0 and ::).
bool isLocalName(const char* name) {
    if (strcasecmp(name, "localhost") == 0)
        return true;
    in_addr v4;
    in6_addr v6;
    return (inet_pton(AF_INET, name, &v4) == 1 && isLoopback(v4)) ||
           (inet_pton(AF_INET6, name, &v6) == 1 && isLoopback(v6));
}

[[noreturn]] void refuse(const std::string& what) {
    const std::string message = "network guard: " + what +
                                ": tests talk to this machine only (tests/support/"
                                "network_guard.cpp)\n";
    [[maybe_unused]] const ssize_t written = ::write(2, message.data(), message.size());
    std::abort();
}

void checkName(const char* name) {
    if (name && !isLocalName(name))
        refuse(std::string("a lookup of the outside name \"") + name + "\"");
}

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static auto* const real = next<decltype(getaddrinfo)>("getaddrinfo");
    checkName(node);
    return real(node, service, hints, result);
}

hostent* gethostbyname(const char* name) {
    static auto* const real = next<decltype(gethostbyname)>("gethostbyname");
    checkName(name);
    return real(name);
}

hostent* gethostbyname2(const char* name, int family) {
    static auto* const real = next<decltype(gethostbyname2)>("gethostbyname2");
    checkName(name);
    return real(name, family);
}

int gethostbyname_r(const char* name, hostent* entry, char* buffer, size_t size, hostent** result,
                    int* error) {
    static auto* const real = next<decltype(gethostbyname_r)>("gethostbyname_r");
    checkName(name);
    return real(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char* name, int family, hostent* entry, char* buffer, size_t size,
                     hostent** result, int* error) {
    static auto* const real = next<decltype(gethostbyname2_r)>("gethostbyname2_r");
    checkName(name);
    return real(name, family, entry, buffer, size, result, error);
}

int connect(int fd, const sockaddr* address, socklen_t length) {
    static auto* const real = next<decltype(connect)>("connect");
    if (address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        if (!isLoopback(v4.sin_addr)) {
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            refuse(std::string("a connect to ") + text + ":" + std::to_string(ntohs(v4.sin_port)));
        }
    } else if (address && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        if (!isLoopback(v6.sin6_addr)) {
            char text[INET6_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            refuse(std::string("a connect to [") + text +
                   "]:" + std::to_string(ntohs(v6.sin6_port)));
        }
    }
    return real(fd, address, length);
}

}  // extern "C"
