// Latency of the low-latency client's buffer switch: from the driver's switch (the probed build
// stamps the performance counter just before it signals the buffer-switch event) to the return of
// the client's wait on that event, every switch counted (a wait that finds the counter several
// switches on serves each of them, each timed from its own stamp), 10 000 switches per figure, at
// buffer lengths of 64 and 512 samples (48 kHz: a switch every 0.67 ms and every 5.3 ms). Beside each
// figure, its floor in the same run: the same number of futex wake-ups at the same period between two
// threads (in process) or two processes (through simhost), stamped before the wake.
//
// Built twice (Release: bin/jmdbus_lowlatency_bench, bin/jmdbus_lowlatency_simhost_bench): in process
// on a machine of its own with the default bed (real-time clock), and as a simhost daemon itself (the
// driver's stamps are in its memory) whose client, bin/jmdbus_lowlatency_switch_client, is another
// process that joins it through the socket, its words in the shared-memory arena.
// Targets (median): under 8 us in process; through simhost under 20 us, 99th percentile under 100 us.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jmbase/buildpaths.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jmbase/bench.h"
#include "jmdbus/testing/lowlatency_switches.h"
#include "sim/clock.h"
#include "sim/realtime.h"

#ifdef JMDBUS_BENCH_SIMHOST
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "simhost/testing/daemon.h"
#include "simhost/bed.h"
#include "simhost/server.h"
#else
#include "jmnt/testing.h"
#include "sim/machine.h"
#include "simbed/machine_buses.h"
#include "simunits/testbed.h"
#include "simunits/unit.h"
#endif

namespace {

using namespace jmdbus::testing::switches;

constexpr std::size_t kSwitches = 10000;

// The probed driver's stamp ring, in this process (where the driver runs).
const std::int64_t* switchStamps(std::size_t& ring)
{
    void* driver = dlopen(JM_JMDBUS, RTLD_NOW | RTLD_NOLOAD);
    if (!driver) return nullptr;
    using Probe = const LONGLONG* (*)(ULONG*);
    auto probe = reinterpret_cast<Probe>(dlsym(driver, "jmdbusProbeSwitchStamps"));
    dlclose(driver);  // the machine keeps it loaded
    if (!probe) return nullptr;
    ULONG n = 0;
    const LONGLONG* stamps = probe(&n);
    ring = n;
    return reinterpret_cast<const std::int64_t*>(stamps);
}

std::int64_t periodNs(ULONG length)
{
    return static_cast<std::int64_t>(length / 2) * 1'000'000'000 / 48000;
}

void report(benchmark::State& state, std::vector<double> us, std::vector<double> floor)
{
    if (us.empty() || floor.empty()) return state.SkipWithError("no samples");
    state.counters["switches"] = static_cast<double>(us.size());
    jmbase::testing::reportLatency(state, "", jmbase::testing::latencyFigures(std::move(us)));
    jmbase::testing::reportLatency(state, "floor_", jmbase::testing::latencyFigures(std::move(floor)));
}

#ifdef JMDBUS_BENCH_SIMHOST

// This process is the daemon: the machine with the default bed and the probed bus driver (found as
// "jmdbus" in a folder of its own), on a private socket.
struct Host {
    simhost::testing::TempDir dir;
    std::unique_ptr<simhost::Server> server;
    std::string socket = dir.path + "/run/simhost.sock";
    std::string log = dir.path + "/clients.log";

    bool start()
    {
        mkdir((dir.path + "/run").c_str(), 0700);
        const std::string drivers = dir.path + "/drivers";
        std::filesystem::create_directories(drivers);
        std::error_code ec;
        std::filesystem::create_symlink(JM_JMDBUS, drivers + "/libjmdbus.so", ec);
        if (ec) return false;
        simhost::Server::Options o;
        o.socketPath = socket;
        o.stateDirectory = dir.path + "/state";
        o.driverDirectory = drivers;
        o.builtinDrivers = true;  // the probed driver bound at start, as the daemon tests bind theirs
        std::string error;
        simhost::parseBed(simhost::kDefaultBedText, o.bed, error);
        o.bed.source = "embedded default";
        server = std::make_unique<simhost::Server>(std::move(o));
        // The time-critical threads in the real-time class where the host allows it, as the
        // daemon's main turns it on (the figures say whether it was).
        (void)sim::enableRealTime();
        return server->start();
    }
    ~Host()
    {
        if (server) server->stop();
    }
};

std::vector<std::string> clientEnvironment(const Host& h)
{
    return simhost::testing::environmentWith({std::string(sim::kSimhostSocketVariable) + "=" + h.socket});
}

void BM_SwitchToWaitThroughSimhost(benchmark::State& state)
{
    auto h = std::make_unique<Host>();
    if (!h->start()) return state.SkipWithError("no daemon");
    const ULONG length = static_cast<ULONG>(state.range(0));
    std::vector<double> us, floor;
    for (auto _ : state) {
        // The client: another process, a client of this daemon.
        simhost::testing::Child client = simhost::testing::Child::spawn(
            SWITCH_CLIENT_EXE, {"measure", std::to_string(length), std::to_string(kSwitches)}, clientEnvironment(*h), h->log);
        std::vector<Wake> wakes;
        for (std::string line; !(line = client.readLine(std::chrono::seconds(120))).empty();) {
            Wake w{};
            if (std::sscanf(line.c_str(), "%u %ld", &w.counter, &w.ticks) == 2) wakes.push_back(w);
        }
        if (client.wait() != 0 || wakes.size() < 2) {
            // The log lives in the daemon's folder, which goes with it: its text is shown here.
            std::ifstream in(h->log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "the client program's log:\n%s\n", text.c_str());
            return state.SkipWithError("the client program failed (its log is above)");
        }
        std::size_t ring = 0;
        const std::int64_t* stamps = switchStamps(ring);
        if (!stamps) return state.SkipWithError("not the probed driver");
        std::string error;
        if (!latencies(wakes, stamps, ring, us, error)) return state.SkipWithError(error.c_str());

        // The floor: this process wakes the client program's futex word through shared memory.
        const int fd = memfd_create("floor", 0);
        if (fd < 0 || ftruncate(fd, sizeof(FloorPage)) != 0) return state.SkipWithError("no shared memory");
        auto* page = static_cast<FloorPage*>(mmap(nullptr, sizeof(FloorPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        simhost::testing::Child sleeper = simhost::testing::Child::spawn(
            SWITCH_CLIENT_EXE, {"floor", std::to_string(fd), std::to_string(us.size())}, clientEnvironment(*h), h->log);
        if (sleeper.readLine() != "ready") return state.SkipWithError("the floor's sleeper did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        floorWake(*page, us.size(), periodNs(length), true);
        floor.clear();
        for (std::string line; !(line = sleeper.readLine()).empty();) floor.push_back(std::strtod(line.c_str(), nullptr));
        sleeper.wait();
        munmap(page, sizeof(FloorPage));
        close(fd);
    }
    report(state, us, floor);
    state.counters["real_time"] = sim::realTimeStatus().allowed ? 1 : 0;
}
BENCHMARK(BM_SwitchToWaitThroughSimhost)->Arg(64)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

#else

constexpr GUID kSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// A machine of this process with the default bed and the probed bus driver, the unit connected.
struct Bed {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"jmdcm.exe");
    std::unique_ptr<Session> session;

    bool start()
    {
        sim::ProcessScope scope(process);
        jmnt::attachKernel(machine);
        machine.devices().installDriver(
            sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kSetupClass, u"Jemora Quellmark FW Bus"});
        if (!sim::bed::MachineBuses::build(machine, sim::units::BedDescription::standard(), nullptr)) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the first reset, the units boot
        if (!addVirtualDevice()) return false;
        machine.devices().waitIdle();
        if (!waitForInterface()) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the driver's bus reset, the units read its ROM
        session = std::make_unique<Session>();
        return session->connected();
    }
};

void BM_SwitchToWaitInProcess(benchmark::State& state)
{
    auto b = std::make_unique<Bed>();
    if (!b->start()) return state.SkipWithError("no bed");
    sim::ProcessScope scope(b->process);
    const ULONG length = static_cast<ULONG>(state.range(0));
    std::vector<double> us, floor;
    for (auto _ : state) {
        std::vector<Wake> wakes;
        std::string error;
        if (!b->session->measure(length, kSwitches, wakes, error)) return state.SkipWithError(error.c_str());
        std::size_t ring = 0;
        const std::int64_t* stamps = switchStamps(ring);
        if (!stamps) return state.SkipWithError("not the probed driver");
        if (!latencies(wakes, stamps, ring, us, error)) return state.SkipWithError(error.c_str());
        // The floor: one thread of this process wakes another.
        auto page = std::make_unique<FloorPage>();
        std::thread sleeper([&] { floorSleep(*page, us.size(), false, floor); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        floorWake(*page, us.size(), periodNs(length), false);
        sleeper.join();
    }
    report(state, us, floor);
}
BENCHMARK(BM_SwitchToWaitInProcess)->Arg(64)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
