// Latency figures of the benchmarks: the median, 99th percentile and maximum of a run's samples in
// microseconds, printed beside the floor of the same work measured in the same run, or reported as
// counters of a Google Benchmark state.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace jmbase::testing {

struct LatencyFigures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// The figures of samples in microseconds (all zero when there are none).
inline LatencyFigures latencyFigures(std::vector<double> us)
{
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back()};
}

// A duration in microseconds.
template <class Rep, class Period>
double microseconds(std::chrono::duration<Rep, Period> d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// The microseconds one call of work() takes, for samples taken in turns with others.
template <class Work>
double timeMicroseconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return microseconds(std::chrono::steady_clock::now() - start);
}

// Times work(i) for i in [0, rounds) on the steady clock.
template <class Work>
LatencyFigures measureLatency(int rounds, Work&& work)
{
    std::vector<double> us;
    us.reserve(rounds > 0 ? std::size_t(rounds) : 0);
    for (int i = 0; i < rounds; ++i) us.push_back(timeMicroseconds([&] { work(i); }));
    return latencyFigures(std::move(us));
}

// One line: what, its figures and the floor's.
inline void printLatency(const char* what, const LatencyFigures& f, const LatencyFigures& floor)
{
    std::printf("%-58s median %9.3f us  p99 %9.3f us  max %10.3f us   (floor: median %8.3f, p99 %8.3f, max %9.3f)\n", what, f.median, f.p99,
                f.max, floor.median, floor.p99, floor.max);
}

// Counters "<prefix>median_us", "<prefix>p99_us" and "<prefix>max_us" of a benchmark state.
template <class State>
void reportLatency(State& state, const std::string& prefix, const LatencyFigures& f)
{
    state.counters[prefix + "median_us"] = f.median;
    state.counters[prefix + "p99_us"] = f.p99;
    state.counters[prefix + "max_us"] = f.max;
}

}  // namespace jmbase::testing
