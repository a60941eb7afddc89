// The whole system on a simhost daemon, for the acceptance tests and benchmarks of the programs
// above the bus driver: the daemon on a private socket with the default bed, set up as run.sh sets
// it up (the bus driver's device added, the programs' folder as the install path, the transfer
// library and the register-space server registered) and the connection manager jmdcm started as
// one of its client programs. The programs under test then run as further clients.
//
// The target defines the programs' paths: SIMHOST_EXE, SIMCTL_EXE, TESTCLIENT_EXE, JMDCM_EXE,
// JM_BIN_DIR (the programs' folder), JM_JMDASYNC and JM_JMDHAL (the two servers); the CMake
// function jm_simhost_system() sets them and the dependencies.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <jmbase/buildpaths.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simhost/testing/daemon.h"

namespace jmdbus::testing {

class SimhostSystem {
public:
    simhost::testing::Daemon daemon;
    simhost::testing::Child manager;                       // jmdcm
    std::chrono::steady_clock::time_point managerStarted;  // just before jmdcm was started

    // Empty once everything is set up and jmdcm runs, else what failed (with the daemon's log).
    std::string start()
    {
        if (!daemon.start()) return "no daemon\n" + daemon.logText();
        {
            simhost::testing::Child add = daemon.client({"bus-add"});
            if (add.readLine() != "error 0" || add.wait() != 0) return "bus-add failed\n" + daemon.logText();
        }
        {
            simhost::testing::Child path = daemon.client({"reg-write", "Path", std::string(JM_BIN_DIR) + "/"});
            if (path.wait() != 0) return "the install path was not written\n" + daemon.logText();
        }
        for (const char* server : {JM_JMDASYNC, JM_JMDHAL})
            if (std::string failed = registerServer(server); !failed.empty()) return failed;
        managerStarted = std::chrono::steady_clock::now();
        manager = program(JMDCM_EXE);
        if (manager.pid <= 0) return "jmdcm did not start";
        return {};
    }

    // The in-process COM server `library` registered on the daemon, as the installer registers it:
    // empty, or what failed (with the daemon's log).
    std::string registerServer(const std::string& library) const
    {
        simhost::testing::Child r = daemon.client({"com-register", library});
        if (r.readLine() != "register 0" || r.wait() != 0) return "not registered: " + library + "\n" + daemon.logText();
        return {};
    }

    // A client program of the daemon (its standard error goes to the daemon's log).
    simhost::testing::Child program(const std::string& exe, const std::vector<std::string>& args = {},
                                    const std::vector<std::string>& extraEnvironment = {}) const
    {
        std::vector<std::string> env = daemon.clientEnvironment();
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        return simhost::testing::Child::spawn(exe, args, env, daemon.log);
    }

    // simctl with the arguments on the daemon: what it printed; its exit status in `exitStatus`.
    std::string simctl(const std::vector<std::string>& args, int* exitStatus = nullptr) const { return daemon.simctl(args, exitStatus); }

    std::string status() const { return simctl({"status"}); }

    // jmdcm has connected `units` units: the host controller receives that many running streams
    // and the bus driver's audio child has started (the driver lists the units by then).
    bool unitsConnected(unsigned units = 2) const
    {
        bool audio = false;
        unsigned receiving = 0;
        std::istringstream in(status());
        for (std::string line; std::getline(in, line);) {
            // The device tree's node, "JMDBUS\AUDIOSTREAM&ADAPTER_01\<instance> (driver jmdaudio, started)".
            if (line.find("AUDIOSTREAM&ADAPTER_01\\") != std::string::npos && line.find(", started)") != std::string::npos) audio = true;
            if (line.find("receive channel ") != std::string::npos && line.find(", running: ") != std::string::npos) ++receiving;
        }
        return audio && receiving == units;
    }

    // Polls until `done` holds (true) or the time is up (false); the machine may be loaded.
    static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(90),
                           const std::function<void()>& pause = {})
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (pause) pause();
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
};

}  // namespace jmdbus::testing
