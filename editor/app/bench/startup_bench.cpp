// The editor's start on a simhost daemon, offline (HKCU "Software\Jemora\ZE Zoruro" "useDriver" 0,
// set with simctl reg) and on the bus driver: from the start of HTEditor to its window shown (the
// picture JM_SCREENSHOT_DIR asks for is written once the window has been shown), beside the floor
// of the same run: a client program that joins the daemon and ends at once.
//   htEditor_startup_bench [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jmbase/buildpaths.h>
#include <string>
#include <vector>

#include "jmbase/bench.h"
#include "simhost/testing/daemon.h"

namespace {

int simctl(const simhost::testing::Daemon& daemon, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--socket", daemon.socket});
    return simhost::testing::Child::spawn(SIMCTL_EXE, args, daemon.clientEnvironment(), daemon.log).wait();
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace jmbase::testing;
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
        bool joined = true;
        floor.push_back(timeMicroseconds([&] { joined = daemon.client({"pid"}).wait() == 0; }));
        const double shown = daemon.timeUntilPicture(program, "ZE Zoruro.png");
        if (!joined || shown < 0) return 1;
        (useOffline ? offline : driver).push_back(shown);
    }
    std::printf("%d runs each (figures in microseconds; floor: a client joins the daemon and ends)\n", runs);
    printLatency("HTEditor offline: start to window shown", latencyFigures(offline), latencyFigures(floor));
    printLatency("HTEditor on the driver: start to window shown", latencyFigures(driver), latencyFigures(floor));
    return 0;
}
