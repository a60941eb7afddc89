// Latency figures of the benchmarks: median, 99th percentile and maximum of the samples in
// microseconds, as counters of the benchmark's state.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace jmdbus::testing {

struct BenchStats {
    double median, p99, max;
};

inline BenchStats statsOf(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

inline void report(benchmark::State& state, const char* name, const BenchStats& s)
{
    state.counters[std::string(name) + "_median_us"] = s.median;
    state.counters[std::string(name) + "_p99_us"] = s.p99;
    state.counters[std::string(name) + "_max_us"] = s.max;
}

}  // namespace jmdbus::testing
