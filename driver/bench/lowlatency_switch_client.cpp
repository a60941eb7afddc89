// The low-latency benchmark's client program (bin/jmdbus_lowlatency_switch_client), started by the
// simhost form of the benchmark with JM_SIMHOST_SOCKET naming its daemon: it joins that machine as
// the system's programs do.
//   measure LENGTH COUNT  adds the bus driver's device, connects the HT470DS, runs a low-latency client
//                         at LENGTH samples and prints one line per wait: "<switch counter> <ticks>"
//                         (the first line: the last wake before the counted ones)
//   floor FD COUNT        sleeps on the futex word of the FloorPage in the shared memory FD and prints
//                         the microseconds of each wake
#include <sys/mman.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "jmdbus/testing/lowlatency_switches.h"

using namespace jmdbus::testing::switches;

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "measure") == 0) {
        const ULONG length = static_cast<ULONG>(std::strtoul(argv[2], nullptr, 10));
        const std::size_t count = std::strtoull(argv[3], nullptr, 10);
        if (!addVirtualDevice() || !waitForInterface()) {
            std::fprintf(stderr, "switch client: no bus interface\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the driver's bus reset, the units read its ROM
        Session session;
        std::vector<Wake> wakes;
        std::string error;
        if (!session.measure(length, count, wakes, error)) {
            std::fprintf(stderr, "switch client: %s\n", error.c_str());
            return 1;
        }
        for (const Wake& w : wakes) std::printf("%" PRIu32 " %" PRId64 "\n", w.counter, w.ticks);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "floor") == 0) {
        const int fd = std::atoi(argv[2]);
        const std::size_t count = std::strtoull(argv[3], nullptr, 10);
        void* p = mmap(nullptr, sizeof(FloorPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return 1;
        std::vector<double> us;
        std::printf("ready\n");
        std::fflush(stdout);
        floorSleep(*static_cast<FloorPage*>(p), count, true, us);
        for (double v : us) std::printf("%.3f\n", v);
        return 0;
    }
    std::fprintf(stderr, "usage: jmdbus_lowlatency_switch_client measure LENGTH COUNT | floor FD COUNT\n");
    return 2;
}
