// The control panel's start on a simhost daemon: from the start of jmdcpl to its first paint (the
// pictures JM_SCREENSHOT_DIR asks for are written once its window has been shown), beside the floor
// of the same run: a client program that joins the daemon and ends at once.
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

#include "daemon.h"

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
    simhost::testing::Daemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "no daemon\n%s", daemon.logText().c_str());
        return 1;
    }
    if (daemon.client({"bus-add"}).wait() != 0 || daemon.client({"com-register", JMDASYNC_LIBRARY}).wait() != 0) {
        std::fprintf(stderr, "set-up failed\n%s", daemon.logText().c_str());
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
        // Ended, and gone from the machine (its mutex too) before the next start.
        const std::string left = "left: jmdcpl.exe, pid " + std::to_string(p.pid) + " ";
        p.kill();
        while (daemon.logText().find(left) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    report("jmdcpl start to first paint", panel);
    report("floor: a client joins and ends", floor);
    return 0;
}
