// The editor's start on a simhost daemon, offline (HKCU "Software\Jemora\ZE Zoruro" "useDriver" 0,
// set with simctl reg) and on the bus driver: from the start of HTEditor to its window shown (the
// picture JM_SCREENSHOT_DIR asks for is written once the window has been shown), beside the floor
// of the same run: a client program that joins the daemon and ends at once.
//   htEditor_startup_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    std::printf("%-40s median %8.1f ms   p99 %8.1f ms   max %8.1f ms   (%zu runs)\n", what, f.median, f.p99, f.max, n);
}

int simctl(const simhost::testing::Daemon& daemon, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--socket", daemon.socket});
    return simhost::testing::Child::spawn(SIMCTL_EXE, args, daemon.clientEnvironment(), daemon.log).wait();
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    simhost::testing::Daemon daemon;
    if (!daemon.start() || daemon.client({"bus-add"}).wait() != 0) {
        std::fprintf(stderr, "set-up failed\n%s", daemon.logText().c_str());
        return 1;
    }
    const std::string key = "HKCU\\Software\\Jemora\\ZE Zoruro";
    std::vector<double> offline, driver, floor;
    // The program alone, as before the mixer plug-ins: a copy without the build's plugins folder.
    const std::string program = daemon.dir.path + "/editor/HTEditor";
    std::filesystem::create_directories(daemon.dir.path + "/editor");
    std::filesystem::copy_file(HTEDITOR_EXE, program, std::filesystem::copy_options::overwrite_existing);
    for (int i = 0; i < 2 * runs; ++i) {
        const bool useOffline = i % 2 == 0;
        if (simctl(daemon, {"reg", "set", key, "useDriver", useOffline ? "dword:0" : "dword:1"}) != 0) return 1;
        const auto t0 = Clock::now();
        if (daemon.client({"pid"}).wait() != 0) return 1;
        floor.push_back(ms(Clock::now() - t0));

        const std::string dir = daemon.dir.path + "/run" + std::to_string(i);
        std::vector<std::string> env = daemon.clientEnvironment();
        env.push_back("JM_SCREENSHOT_DIR=" + dir);
        const auto t1 = Clock::now();
        simhost::testing::Child p = simhost::testing::Child::spawn(program, {}, env, daemon.log);
        const std::string shown = dir + "/ZE Zoruro.png";
        while (!std::filesystem::exists(shown)) {
            if (Clock::now() - t1 > std::chrono::seconds(30)) {
                std::fprintf(stderr, "the window was not shown\n%s", daemon.logText().c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        (useOffline ? offline : driver).push_back(ms(Clock::now() - t1));
        // Ended, and gone from the machine (its mutexes too) before the next start.
        const std::string left = "left: HTEditor.exe, pid " + std::to_string(p.pid) + " ";
        p.kill();
        while (daemon.logText().find(left) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    report("HTEditor offline: start to window shown", offline);
    report("HTEditor on the driver: start to shown", driver);
    report("floor: a client joins and ends", floor);
    return 0;
}
