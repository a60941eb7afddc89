// jmdinstall of the driver package on the default bed, from its start to its exit, each on a daemon
// with a fresh state folder (no driver of ours installed, the package folder as D:), beside the
// floor of a client program that joins the daemon and ends at once. Prints one line of figures.
#include <jmbase/buildpaths.h>
#include <simhost/testing/daemon.h>

#include <jmbase/bench.h>

#include <cstdio>
#include <vector>

int main()
{
    constexpr int kRounds = 20;
    std::vector<double> install, floor;
    for (int i = 0; i < kRounds; ++i) {
        simhost::testing::Daemon daemon;
        daemon.builtinDrivers = false;
        if (!daemon.start({"--media", JM_PACKAGE_DIR})) {
            std::fprintf(stderr, "no daemon:\n%s", daemon.logText().c_str());
            return 1;
        }
        int status = -2;
        floor.push_back(jmbase::testing::timeMicroseconds([&] { status = daemon.client({"exit", "0"}).wait(std::chrono::seconds(60)); }));
        if (status != 0) return std::fprintf(stderr, "the client program ended with %d\n", status), 1;
        install.push_back(jmbase::testing::timeMicroseconds([&] {
            status = simhost::testing::Child::spawn(JMDINSTALL_EXE, {"D:\\Drivers\\jmdbus.inf"}, daemon.clientEnvironment(), daemon.log)
                         .wait(std::chrono::seconds(60));
        }));
        if (status != 0) return std::fprintf(stderr, "jmdinstall ended with %d:\n%s", status, daemon.logText().c_str()), 1;
    }
    jmbase::testing::printLatency("jmdinstall D:\\Drivers\\jmdbus.inf, start to exit (20 states)", jmbase::testing::latencyFigures(install),
                                  jmbase::testing::latencyFigures(floor));
    return 0;
}
