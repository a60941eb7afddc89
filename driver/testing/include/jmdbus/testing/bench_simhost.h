// For the benchmarks that run through a daemon: simhost started on a private socket with the
// default bed and a bus added, this process its client, and the bus driver's interface up.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "simhost/testing/daemon.h"
#include "jmdbus/jmdbus.h"
#include "jmwin32/testing.h"

namespace jmdbus::testing {

class SimhostBenchBed {
public:
    // Empty when the daemon runs and the driver serves its device, else what failed.
    std::string start()
    {
        if (!daemon_.start()) return "no daemon";
        if (daemon_.client({"bus-add"}).wait() != 0) return "bus-add failed";
        scope_.emplace(daemon_.socket);
        if (!*scope_) return scope_->error;
        for (int i = 0; i < 500 && jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the units boot, the driver's reset is delivered
        return {};
    }

private:
    simhost::testing::Daemon daemon_;
    std::optional<simhost::testing::ClientScope> scope_;  // dropped before the daemon stops
};

}  // namespace jmdbus::testing
