// The simhost daemon: one machine (kernel, buses and units, object namespace, registry store) served
// to the system's programs over a Unix-domain socket (sim/protocol.h).
#pragma once

#include <array>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/protocol.h"
#include "sim1394/host.h"
#include "simhost/bed.h"

namespace simhost {

// One line per significant event, on standard error.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Server {
public:
    struct Options {
        std::string socketPath;              // empty: the per-user default
        std::string stateDirectory;          // holds registry.dat
        Bed bed;                             // the configuration to build
        std::string driverDirectory;         // where the built drivers are looked for
        std::int64_t saveIntervalMs = 2000;  // registry saved this often when changed
        // Root-enumerated devices made at start, each with its driver (development and tests:
        // --device HARDWAREID=LIBRARY).
        struct RootDevice {
            std::u16string hardwareId;
            std::string library;
        };
        std::vector<RootDevice> rootDevices;
        // The drivers of the build bound at start (--builtin-drivers, the daemon tests); otherwise
        // only the driver store's packages are (jmdinstall puts them there).
        bool builtinDrivers = false;
        // The install medium, drive D: (--media DIR, read-only); empty: none.
        std::string mediaDirectory;
    };

    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Prepares the socket folder and state, builds the machine and starts serving. False with a
    // message (logged) when it cannot.
    bool start();
    // Blocks until stop() is called (a control command, a signal handler through requestStop).
    void waitUntilStopRequested();
    // Async-signal-safe.
    void requestStop() noexcept;
    // Ends every connection, saves the registry and releases the socket.
    void stop();

    const std::string& socketPath() const noexcept { return options_.socketPath; }
    sim::Machine& machine() noexcept { return *machine_; }

    struct Connection;
    struct Client;

private:
    void acceptLoop();
    void watchLoop();
    void saveLoop();
    void serve(std::shared_ptr<Connection> c);
    void serveProcess(Connection& c, const sim::wire::FrameHeader& h, sim::wire::Reader& r, std::vector<int>& fds);
    void processChannel(Connection& c, Client& client);
    void serveThread(Connection& c, const sim::wire::FrameHeader& h, sim::wire::Reader& r);
    void serveControl(Connection& c);
    void requestLoop(Connection& c);
    // Replied: a reply frame went out; Answered: the answer went through the wake word; Failed: the
    // connection ends.
    enum class Handled { Replied, Answered, Failed };
    Handled handleRequest(Connection& c, const sim::wire::FrameHeader& h, std::vector<std::uint8_t>& payload, std::vector<int>& fds);
    bool createProcess(Connection& c, sim::wire::Reader& r, std::vector<int>& fds, sim::wire::Writer& reply);
    // Starts a program for parent (CreateProcess, ShellExecute, a logon): the process made for it and
    // its main thread, or the error. request carries the folder, environment and streams; who names
    // the starter in the log.
    DWORD startProgram(sim::Process& parent, std::u16string_view application, std::u16string_view commandLine, sim::StartKind kind,
                       sim::LaunchRequest& request, sim::Ref<sim::Process>& child, sim::Ref<sim::ThreadObject>& mainThread,
                       const std::string& who);
    // The programs of HKLM's ...\CurrentVersion\Run key, started unelevated at each start as a user's
    // logon starts them; one that cannot start is logged.
    void startLogonPrograms();
    void refuse(Connection& c, const std::string& why);
    void endClient(const std::shared_ptr<Client>& client);
    // simctl status (status.cpp).
    // One of a unit's own isochronous streams: what it sends (packets sent) or what it listens to
    // (packets received and the errors its checks found).
    struct UnitStreamFacts {
        bool present = false;
        std::uint32_t channel = 0;
        std::uint32_t rate = 0;
        std::uint64_t packets = 0;
        std::uint64_t errors = 0;  // listens: the sum of the five below
        std::uint64_t dbcErrors = 0, sytErrors = 0, cadenceErrors = 0, formatErrors = 0, labelErrors = 0;
        std::uint64_t sytRetimings = 0;  // lone SYT steps the receiver followed (no error)
    };
    struct UnitFacts {
        std::string name;
        std::string model;
        int phyId = -1;
        std::uint64_t uniqueId = 0;  // the unit's 64-bit unique id (the transfer library's uniqueIdLow/High)
        bool powered = false;
        bool booted = false;
        UnitStreamFacts transmit, receive;
        // An HT470's side of the host extension: the text the extension gave it (lines; none
        // given: not hasHostText) and its input LEDs as the extension's last LED message set them.
        bool hasMemory = false;
        bool hasHostText = false;
        std::vector<std::string> hostText;
        bool hasLeds = false;
        std::array<std::uint8_t, 8> leds{};
        // The value byte of the last external-effect message (F0 43 10 3E 14 03 05 v F7) the
        // host-extension port took; -1 before the first.
        int externalEffect = -1;
    };
    struct StreamFacts {
        bool transmit = false;
        std::uint32_t channel = 0;
        std::uint32_t rate = 0;   // 0: no data packet seen yet
        std::uint32_t slots = 0;  // quadlets per data block; 0: none seen
        bool running = false;
        sim::ieee1394::ContextStats stats;  // packets, the driver's ring under- and overruns, DBC discontinuities
    };
    struct ProcessFacts {
        DWORD id = 0;
        std::string image;
        int hostPid = 0;
        int bitness = 64;
        std::size_t handles = 0;
        std::size_t threads = 0;
        bool elevated = false;
        std::string imagePath;  // the program's file (/proc/<pid>/exe), empty when unknown
    };
    std::vector<ProcessFacts> processFacts();
    // simctl tray: a click on the notification-area icon of the process named (image, ".exe" optional).
    DWORD trayClick(const std::u16string& process, UINT mouseMessage, std::string& text);
    // simctl menu: the open popup menu's items, or its answer (sim/menus.h).
    DWORD menuControl(bool choose, const std::u16string& choice, std::string& text);
    // The desktop's state: the notification area's icons, the tasks registered and not deleted
    // (name, program), the restart or shutdown a program asked for (empty: none).
    struct DesktopFacts {
        std::vector<std::string> icons;
        std::vector<std::pair<std::string, std::string>> tasks;
        std::string shutdown;
    };
    DesktopFacts desktopFacts();
    struct BusFacts {
        unsigned index = 0;
        std::uint32_t generation = 0;
        std::vector<UnitFacts> units;
        std::vector<StreamFacts> streams;
    };
    static std::uint64_t streamErrors(const StreamFacts& f);
    std::vector<BusFacts> busFacts();
    std::string statusReport();
    static std::string realTimeLine();
    std::string statusJson();
    std::string deviceTree();
    void loadDrivers();
    void makeRootDevices();
    void buildBuses();
    DWORD busControl(sim::wire::Op op, const std::string& name, unsigned busIndex, std::string& text);
    DWORD cardControl(bool add, unsigned& bus, std::string& text);
    DWORD unitFault(const std::string& name, const std::string& fault, std::string& text);
    DWORD unitWrite(const std::string& name, std::uint64_t address, const std::vector<std::uint8_t>& data, std::string& text);
    // simctl screenshot: every Qt main window (class "QWidget") and every other shown top-level
    // window (pixels GDI painted, pictured in its own process) of the process named (every process
    // when empty) writes its pictures into folder.
    DWORD writePictures(const std::string& process, const std::string& folder, std::string& text);

    Options options_;
    std::unique_ptr<sim::Machine> machine_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    int epollFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    // Set once the session has ended: from then on no connection is taken. Until then, while the
    // programs answer WM_ENDSESSION, the threads they start still join (new programs and simctl do not).
    std::atomic<bool> acceptClosed_{false};
    std::int64_t startedSteady_ = 0;

    std::mutex mutex_;
    std::condition_variable connectionsDone_;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
    std::map<DWORD, std::shared_ptr<Client>> clients_;
    std::map<DWORD, sim::Ref<sim::Process>> launched_;  // started by CreateProcess, not yet joined
    std::uint64_t nextConnection_ = 1;
    std::vector<std::string> driverReport_;
    // The driver lines of the status: the built-in drivers' report, or the store's bindings.
    std::vector<std::string> driverLines() const;
    std::map<std::string, std::string> unitModels_;  // the bed's units by name: their model as the bed names it

    std::thread acceptThread_;
    std::thread watchThread_;
    std::thread saveThread_;
    std::mutex saveMutex_;
    std::condition_variable saveWake_;
};

}  // namespace simhost
