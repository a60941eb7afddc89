// The control panel's start on a simhost daemon: from the start of jmdcpl to its first paint (the
// pictures JM_SCREENSHOT_DIR asks for are written once its window has been shown), beside the floor
// of the same run: a client program that joins the daemon and ends at once.
//   jmdcpl_startup_bench [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "jmbase/bench.h"

#include "daemon.h"

int main(int argc, char** argv)
{
    using namespace jmbase::testing;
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
        bool joined = true;
        floor.push_back(timeMicroseconds([&] { joined = daemon.client({"pid"}).wait() == 0; }));
        const double painted = daemon.timeUntilPicture(JMDCPL_EXE, "Jemora Quellmark FW Driver - About.png");
        if (!joined || painted < 0) return 1;
        panel.push_back(painted);
    }
    std::printf("%d runs (figures in microseconds; floor: a client joins the daemon and ends)\n", runs);
    printLatency("jmdcpl start to first paint", latencyFigures(panel), latencyFigures(floor));
    return 0;
}
