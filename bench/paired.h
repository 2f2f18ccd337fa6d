// Runs a kernel and its competitors in one iteration loop, each timed on its own, so
// that a change of load on the machine hits every side alike. The row's time is the
// kernel's (manual time; with repeats, the time of all of them); for each competitor
// the counters give `<name>_x`, its time over the kernel's (above 1: the kernel is
// faster), and its rate (`<name>_GiBps`, as the bytes_per_second column) or time per call
// (`<name>_ms`).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

struct Competitor {
    std::string name;
    std::function<void()> run;
};

// `bytes`: what one call processes, for the bytes-per-second column (0: none). Calls
// shorter than a few microseconds are repeated `repeats` times inside each timing.
inline void RunPaired(benchmark::State& state, const std::function<void()>& kernel,
                      std::initializer_list<Competitor> competitors, double bytes,
                      int repeats = 1) {
    using Clock = std::chrono::steady_clock;
    const std::vector<Competitor> others(competitors);
    std::vector<double> other_seconds(others.size(), 0.0);
    double kernel_seconds = 0.0;
    const auto timed = [&](const std::function<void()>& f) {
        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r) {
            f();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    bool kernel_first = true;
    for (auto _ : state) {
        // Alternate which side runs first, so neither always finds the caches warm.
        double k = 0.0;
        if (kernel_first)
            k = timed(kernel);
        for (size_t i = 0; i < others.size(); ++i) other_seconds[i] += timed(others[i].run);
        if (!kernel_first)
            k = timed(kernel);
        kernel_first = !kernel_first;
        kernel_seconds += k;
        state.SetIterationTime(k);
    }
    const double n = double(state.iterations());
    if (bytes > 0)
        state.SetBytesProcessed(int64_t(bytes * repeats * n));
    for (size_t i = 0; i < others.size(); ++i) {
        if (bytes > 0)
            state.counters[others[i].name + "_GiBps"] =
                bytes * repeats * n / other_seconds[i] / double(1 << 30);
        else
            state.counters[others[i].name + "_ms"] = other_seconds[i] / (n * repeats) * 1e3;
        state.counters[others[i].name + "_x"] = other_seconds[i] / kernel_seconds;
    }
}

// Repeats that make a call of `bytes` last long enough to time (about 4 MiB of work).
inline int RepeatsFor(double bytes) {
    return bytes >= double(1 << 22) ? 1 : int(double(1 << 22) / bytes);
}

}  // namespace bench
