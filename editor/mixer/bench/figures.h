// The bench programs' figures: median, 99th percentile and maximum of a timed piece of work, printed
// beside the floor of the same work measured in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Figures {
    double median, p99, max;
};

Figures measure(int rounds, const std::function<void(int)>& work)
{
    std::vector<double> us;
    us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work(i);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back()};
}

void print(const char* what, const Figures& f, const Figures& floor)
{
    std::printf("%-44s median %8.2f us  p99 %8.2f us  max %9.2f us   (floor: median %6.2f, p99 %6.2f, max %8.2f)\n", what, f.median, f.p99,
                f.max, floor.median, floor.p99, floor.max);
}

}  // namespace
