// The control panel's start on a simhost daemon with the whole system and jmdcm, the units connected
// (simhost_system.h): from the start of jmdcpl to its first paint with the unit tabs (the pictures
// JM_SCREENSHOT_DIR asks for are written once its window has been shown, the About tab last),
// beside the floor of the same run: a client program that joins the daemon and ends at once.
//   jmdcpl_startup_bench [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jmbase/buildpaths.h>
#include <vector>

#include "jmbase/bench.h"

#include "jmdbus/testing/simhost_system.h"

int main(int argc, char** argv)
{
    using namespace jmbase::testing;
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
        bool joined = true;
        floor.push_back(timeMicroseconds([&] { joined = daemon.client({"pid"}).wait() == 0; }));
        const double painted = daemon.timeUntilPicture(JMDCPL_EXE, "Jemora Quellmark FW Driver - About.png");
        if (!joined || painted < 0) return 1;
        panel.push_back(painted);
    }
    std::printf("%d runs (figures in microseconds; floor: a client joins the daemon and ends)\n", runs);
    printLatency("jmdcpl start to first paint with the unit tabs", latencyFigures(panel), latencyFigures(floor));
    return 0;
}
