#include "mu/debug.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mu/text.h"

namespace mu {
namespace {

constexpr size_t kMaxUnits = 1023;

std::mutex g_output_mutex;
std::shared_ptr<const DebugOutput> g_output;  // null: standard error
std::atomic<bool> g_output_routed{false};     // g_output is set

// Whether a tracer (a debugger) is attached, as /proc/self/status tells, and when that was
// last read (steady-clock nanoseconds; 0: never).
std::atomic<bool> g_traced{false};
std::atomic<int64_t> g_traced_read{0};

bool ReadTraced() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 10, "TracerPid:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

bool Traced() {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t read = g_traced_read.load(std::memory_order_relaxed);
    if (read == 0 || now - read >= 1'000'000'000) {
        g_traced_read.store(now, std::memory_order_relaxed);
        g_traced.store(ReadTraced(), std::memory_order_relaxed);
    }
    return g_traced.load(std::memory_order_relaxed);
}

// The sink is taken under the lock and called outside it, so a sink that prints
// cannot deadlock and one replaced meanwhile stays alive until its call returns.
void Send(std::string_view text) {
    std::shared_ptr<const DebugOutput> output;
    {
        std::lock_guard<std::mutex> lock(g_output_mutex);
        output = g_output;
    }
    if (output)
        (*output)(text);
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
}

// Length in bytes of the longest prefix of UTF-8 text that takes at most
// max_units UTF-16 units: four-byte sequences take two, other sequences one.
size_t Utf16Prefix(std::string_view text, size_t max_units) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80)
            continue;  // continuation bytes belong to their lead byte's unit
        units += byte >= 0xF0 ? 2 : 1;
        if (units > max_units)
            return i;
    }
    return text.size();
}

}  // namespace

DebugOutput SetDebugOutput(DebugOutput output) {
    auto next = output ? std::make_shared<const DebugOutput>(std::move(output)) : nullptr;
    std::shared_ptr<const DebugOutput> previous;
    {
        std::lock_guard<std::mutex> lock(g_output_mutex);
        previous = std::exchange(g_output, std::move(next));
        g_output_routed.store(g_output != nullptr);
    }
    return previous ? *previous : DebugOutput();
}

bool DebugOutputListening() {
    return g_output_routed.load() || Traced();
}

void DebugPrint(const char* format, ...) {
    char buffer[kMaxUnits + 1];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    va_end(args);
    Send(buffer);
}

void DebugPrintWide(const char16_t* format, ...) {
    // 1023 UTF-16 units take at most 3 x 1023 UTF-8 bytes.
    char buffer[4096];
    const std::string narrow_format = ConvertWideToUtf8(format);
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer, sizeof(buffer), narrow_format.c_str(), args) < 0)
        buffer[0] = '\0';
    va_end(args);
    const std::string_view text(buffer);
    Send(text.substr(0, Utf16Prefix(text, kMaxUnits)));
}

}  // namespace mu
