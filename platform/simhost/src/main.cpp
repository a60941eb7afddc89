// simhost: the daemon that hosts the simulated machine for the system's programs.
//   simhost [--socket PATH] [--state DIR] [--bed FILE] [--save-interval MS] [--device HARDWAREID=LIBRARY]...
//           [--media DIR] [--builtin-drivers]
// Runs until stopped (simctl stop, SIGINT, SIGTERM). Logs to standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim/realtime.h"
#include "sim/simhost.h"
#include "sim/syscalls.h"
#include "sim/text.h"
#include "simhost/server.h"

namespace {

simhost::Server* gServer = nullptr;

void onSignal(int)
{
    if (gServer) gServer->requestStop();
}

std::string executableFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n))).parent_path().string();
}

std::string defaultStateFolder()
{
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') return std::string(s) + "/jemora-simhost";
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.local/state/jemora-simhost";
    return "/tmp/jemora-simhost-state-" + std::to_string(getuid());
}

int usage()
{
    std::fprintf(stderr,
                 "usage: simhost [--socket PATH] [--state DIR] [--bed FILE] [--save-interval MS]\n"
                 "  --socket PATH  the socket to serve (default %s)\n"
                 "  --state DIR    the folder of the registry file (default %s)\n"
                 "  --bed FILE     the buses and units to build (default: one bus, one HT470DS, one HT470R)\n"
                 "  --device HARDWAREID=LIBRARY  a root-enumerated device with its driver (development, tests)\n"
                 "  --media DIR    the install medium, drive D: (read-only; the build's package folder)\n"
                 "  --builtin-drivers  bind the build's drivers at start (tests); otherwise only installed packages\n"
                 "  control it with simctl\n",
                 sim::defaultSimhostSocketPath().c_str(), defaultStateFolder().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The daemon is the machine: it never becomes a client of another.
    sim::useInProcessMachine();
    simhost::Server::Options options;
    options.stateDirectory = defaultStateFolder();
    options.driverDirectory = executableFolder();
    std::string bedFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--socket" && (v = value())) options.socketPath = v;
        else if (a == "--state" && (v = value())) {
            // Absolute: the programs resolve the folders below it (the application-data folder the
            // daemon hands them) in their own working folders.
            std::error_code ec;
            const std::filesystem::path state = std::filesystem::absolute(v, ec);
            options.stateDirectory = ec ? std::string(v) : state.lexically_normal().string();
        } else if (a == "--bed" && (v = value())) bedFile = v;
        else if (a == "--save-interval" && (v = value())) options.saveIntervalMs = std::max(10L, std::strtol(v, nullptr, 10));
        else if (a == "--builtin-drivers") options.builtinDrivers = true;
        else if (a == "--media" && (v = value())) {
            std::error_code ec;
            const std::filesystem::path media = std::filesystem::absolute(v, ec);
            options.mediaDirectory = ec ? std::string(v) : media.lexically_normal().string();
        } else if (a == "--device" && (v = value()) && std::strchr(v, '=') && *v != '=')
            options.rootDevices.push_back({sim::utf8ToUtf16(std::string(v, std::strchr(v, '='))), std::strchr(v, '=') + 1});
        else return usage();
    }
    std::string error;
    if (bedFile.empty()) {
        simhost::parseBed(simhost::kDefaultBedText, options.bed, error);
        options.bed.source = "embedded default";
    } else if (!simhost::loadBedFile(bedFile, options.bed, error)) {
        simhost::logLine("bed: %s", error.c_str());
        return 1;
    }

    simhost::Server server(std::move(options));
    // Signals only ask the main thread to stop; every other thread leaves them blocked.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    gServer = &server;
    // The machine's time-critical threads in the host's real-time class where it allows it, with the
    // guard against runaways (simctl status says which).
    sim::RealTimeOptions realTime;
    realTime.onDemoted = [](int osThread, const std::string& what) { simhost::logLine("real time: thread %d %s", osThread, what.c_str()); };
    realTime.onRestored = realTime.onDemoted;
    if (sim::enableRealTime(realTime)) simhost::logLine("real time: time-critical threads run at SCHED_FIFO %d", realTime.priority);
    else simhost::logLine("real time: off: %s", sim::realTimeStatus().reason.c_str());
    if (!server.start()) return 1;
    server.waitUntilStopRequested();
    simhost::logLine("stopping");
    server.stop();
    gServer = nullptr;
    return 0;
}
