// The control panel's start on a simhost daemon with the whole system and jmdcm, the units connected
// (simhost_system.h): from the start of jmdcpl to its first paint with the unit tabs (the pictures
// JM_SCREENSHOT_DIR asks for are written once its window has been shown, the About tab last),
// beside the floor of the same run: a client program that joins the daemon and ends at once.
//   jmdcpl_startup_bench [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>

#include "jmbase/bench.h"

#include "simhost_system.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> v)
{
    const std::size_t n = v.size();
    const auto f = jmbase::testing::latencyFigures(std::move(v));
    std::printf("%-34s median %8.1f ms   p99 %8.1f ms   max %8.1f ms   (%zu runs)\n", what, f.median, f.p99, f.max, n);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    jmdbus::testing::SimhostSystem system;
    simhost::testing::Daemon& daemon = system.daemon;
    if (const std::string failed = system.start(); !failed.empty()) {
        std::fprintf(stderr, "set-up failed: %s\n", failed.c_str());
        return 1;
    }
    if (!jmdbus::testing::SimhostSystem::eventually([&] { return system.unitsConnected(2); })) {
        std::fprintf(stderr, "jmdcm did not connect the units\n%s", daemon.logText().c_str());
        return 1;
    }
    std::vector<double> panel, floor;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        if (daemon.client({"pid"}).wait() != 0) return 1;
        floor.push_back(ms(Clock::now() - t0));

        const std::string dir = daemon.dir.path + "/run" + std::to_string(i);
        std::vector<std::string> env = daemon.clientEnvironment();
        env.push_back("JM_SCREENSHOT_DIR=" + dir);
        const auto t1 = Clock::now();
        simhost::testing::Child p = simhost::testing::Child::spawn(JMDCPL_EXE, {}, env, daemon.log);
        const std::string painted = dir + "/Jemora Quellmark FW Driver - About.png";
        while (!std::filesystem::exists(painted)) {
            if (Clock::now() - t1 > std::chrono::seconds(30)) {
                std::fprintf(stderr, "no first paint\n%s", daemon.logText().c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        panel.push_back(ms(Clock::now() - t1));
        for (const char* tab : {"HT470DS", "HT470R"}) {
            if (!std::filesystem::exists(dir + "/Jemora Quellmark FW Driver - " + tab + ".png")) {
                std::fprintf(stderr, "the first paint has no %s tab\n", tab);
                return 1;
            }
        }
        // Ended, and gone from the machine (its mutex too) before the next start.
        const std::string left = "left: jmdcpl.exe, pid " + std::to_string(p.pid) + " ";
        p.kill();
        while (daemon.logText().find(left) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    report("jmdcpl start to unit tabs painted", panel);
    report("floor: a client joins and ends", floor);
    return 0;
}
