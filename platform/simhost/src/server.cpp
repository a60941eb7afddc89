/*
 * Runs a simulated Windows machine as a daemon and serves it to programs over a Unix socket.
 * Starting takes a lock for the socket, builds the machine with its drives, drivers, 1394 buses
 * and devices, and then begins the accept, watch and save threads. A connection that is taken gets
 * a detached thread of its own, and its first frame, a hello, makes it a process, a thread of a
 * process or a control session. The process hello must come before those of its threads, which
 * look their client up in clients_. The server's mutex_ guards connections_, clients_ and
 * launched_, a connection's own mutex guards what the watcher cuts when the peer hangs up, and
 * where both are held mutex_ is taken first. Stopping ends the windows, the accepting, the
 * connections and the helper threads in that order, and only then destroys the machine.
 */
#include "sim/menus.h"
#include "sim/shell.h"
#include "simhost/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

#include "jmnt/testing.h"
#include "simbed/machine_buses.h"
#include "sim/arena.h"
#include "sim/driverstore.h"
#include "sim/registry.h"
#include "sim/simhost.h"
#include "sim/syncobjects.h"
#include "sim/syscalls.h"
#include "sim/text.h"
#include "sim/thread.h"
#include "sim/windows.h"
#include "simhost/audio.h"
#include "simhost/input.h"
#include "simhost/param.h"
#include "simhost/regctl.h"
#include "simhost/dispatch.h"
#include "wdmfunc/client.h"

// The environment of this daemon, as POSIX provides it; startProgram() copies it for a child whose
// request leaves no variables of its own.
extern char** environ;

namespace simhost {

using sim::wire::FrameHeader;
using sim::wire::Op;
using sim::wire::Reader;
using sim::wire::ReadStatus;
using sim::wire::Writer;

// Callable from any of the daemon's threads: the text is formatted into a local buffer first and
// goes out in a single fprintf, so lines of different threads do not mix.
void logLine(const char* format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    // Cuts a message longer than 1023 bytes and still ends it with a zero.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::fprintf(stderr, "simhost: %s\n", buf);
    std::fflush(stderr);
}

// What the hello made of a connection. serve() runs endClient() only for Process, so a process
// hello that is refused must leave the connection Unknown.
enum class Kind { Unknown, Process, Thread, Control };

// One joined process. The process connection and its thread connections share it, while it points
// back to the threads weakly, so neither side keeps the other alive in a circle.
struct Server::Client {
    sim::Ref<sim::Process> process;
    std::shared_ptr<sim::ArenaMapping> arena;
    // Frames queued here by the work of the thread connections are sent by processChannel() on the
    // process connection; its wake descriptor is what gets that loop out of poll.
    std::shared_ptr<ClientIo> io = std::make_shared<ClientIo>();
    // Comes from the socket's peer credentials, which the kernel fills in, and not from the hello.
    // serveThread() compares it with the pid behind a thread connection.
    int hostPid = 0;
    // True when startProgram() made the process before its program connected. endClient() then
    // leaves out the exit(0) it gives to a process that came by itself.
    bool launched = false;
    std::string image;
    // Guarded by the server's mutex_. Entries whose connection has ended stay in the list until
    // the client leaves, so readers must lock or test each one.
    std::vector<std::weak_ptr<Connection>> threads;
};

// One accepted socket. It is shared by connections_, by its serving thread and, for a moment, by
// the watcher, so it outlives its removal from the map as long as one of them still uses it.
struct Server::Connection {
    // Key in connections_ and the tag of the epoll registration. Because it is a number and not a
    // pointer, a late event for an ended connection simply finds no entry.
    std::uint64_t id = 0;
    int fd = -1;
    ucred peer{};
    Kind kind = Kind::Unknown;
    std::shared_ptr<Client> client;
    // The daemon thread standing for the client thread, and a thread waiting to be resumed.
    std::mutex mutex;
    // Set by serveThread() and cleared by serve(). The reference keeps the context alive while the
    // watcher or stop() cuts its waits under the mutex.
    sim::Ref<sim::ThreadContext> thread;
    sim::Ref<sim::ThreadObject> attaching;
    // Set under the mutex by the watcher and by stop(), and not reset. Whoever fills in thread or
    // attaching must test it under the same lock, because a hang-up that came earlier found
    // nothing to cut.
    bool hungUp = false;
    // The thread's wake slot, in the daemon's mapping of the client's arena (null: none), and the
    // client's wait through it.
    sim::wire::WakeSlot* slot = nullptr;
    // Used by the connection's own serving thread between requests, so it is not covered by the
    // mutex above.
    PendingWait pendingWait;

    // The slot lies in memory that the client changes at the same time, so its plain integer is
    // handed on as an atomic. Null tells the dispatcher that this thread has no slot.
    std::atomic<std::int32_t>* wakeWord() const { return slot ? reinterpret_cast<std::atomic<std::int32_t>*>(&slot->wake) : nullptr; }

    // Names the peer for the log, for example "client 7 (app.exe, pid 4242)", or by its pid alone
    // until a hello has given the connection a client.
    std::string who() const
    {
        if (!client) return "peer pid " + std::to_string(peer.pid);
        return "client " + std::to_string(client->process->id()) + " (" + client->image + ", pid " + std::to_string(client->hostPid) + ")";
    }
};

namespace {

// Access masks of the two handles that createProcess() puts into the creator's handle table for
// the new process and its main thread.
constexpr DWORD kProcessAllAccess = 0x001FFFFF;
constexpr DWORD kThreadAllAccess = 0x001FFFFF;
// Status given to waits that are cut because the peer hung up, the daemon stops, or the client
// went on to another request.
constexpr NTSTATUS kConnectionEnded = static_cast<NTSTATUS>(0xC000020C);  // STATUS_CONNECTION_DISCONNECTED

// The user memory of a client without an arena: the kernel reaches none of it.
struct NoUserMemory final : sim::UserMemory {
    bool reaches(std::uint64_t, std::size_t) const noexcept override { return false; }
};

// Reads errno at the moment of the call, so it must come before any other call that could change
// it.
std::string errnoText()
{
    return std::strerror(errno);
}

// The socket folder is this user's alone: made 0700 when missing, refused when anyone else can reach it.
bool prepareSocketFolder(const std::string& dir, bool mayCreate, std::string& error)
{
    // lstat looks at the name itself: a symbolic link is not followed and then fails the folder
    // test below, even when it points to a proper folder.
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        // Only a missing folder may be made. Any other failure, such as no permission on a parent,
        // is reported as it is.
        if (errno != ENOENT || !mayCreate) {
            error = "socket folder " + dir + ": " + errnoText();
            return false;
        }
        // EEXIST means that someone else made the folder since the first look. That is no error
        // yet, because the second lstat lets the owner and mode tests judge whatever is there now.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make socket folder " + dir + ": " + errnoText();
            return false;
        }
        if (lstat(dir.c_str(), &st) != 0) {
            error = "socket folder " + dir + ": " + errnoText();
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "socket folder " + dir + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "socket folder " + dir + " belongs to another user";
        return false;
    }
    // Any right for group or others refuses the folder: mode 0755 leaves 055 after the mask, while
    // 0700 leaves 0. The message prints the three octal digits one by one, so 0755 reads as 755.
    if ((st.st_mode & 077) != 0) {
        error = "socket folder " + dir + " can be reached by other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
                std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + "); it must be 700";
        return false;
    }
    return true;
}

// The result of the write is not looked at, because the callers give the connection up afterwards
// whether or not the peer could still read the text.
void sendError(int fd, const std::string& text)
{
    Writer w(Op::Error);
    w.text(sim::utf8ToUtf16(text));
    w.finish();
    sim::wire::writeFrame(fd, w.frame());
}

// Also empties the list, so a second call on the same vector does nothing and no descriptor number
// is closed twice.
void closeAll(std::vector<int>& fds)
{
    for (int f : fds) ::close(f);
    fds.clear();
}

}  // namespace

Server::Server(Options options) : options_(std::move(options))
{
    // Filled in once here, so the rest of the class can use the path without asking whether one
    // was given.
    if (options_.socketPath.empty()) options_.socketPath = sim::defaultSimhostSocketPath();
}

Server::~Server()
{
    // Does nothing more when stop() has already run, since that leaves machine_ null. It also
    // releases what a start() that failed after making the machine had opened.
    stop();
}

// Builds everything in dependency order and returns false at the first step that cannot be done. A
// failure before the machine exists has released its lock descriptor itself; after that point the
// cleanup is left to stop().
bool Server::start()
{
    startedSteady_ = sim::Clock::steadyNow();
    std::string error;
    const std::string dir = std::filesystem::path(options_.socketPath).parent_path().string();
    const bool isDefault = options_.socketPath == sim::defaultSimhostSocketPath();
    // error stays empty when the path has no folder part, because the check is then not called;
    // the log line picks its text by that.
    if (dir.empty() || !prepareSocketFolder(dir, true, error)) {
        logLine("%s", error.empty() ? "the socket needs a folder" : error.c_str());
        return false;
    }
    (void)isDefault;
    // One daemon per socket.
    const std::string lockPath = options_.socketPath + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock belongs to the open file and goes away when the daemon ends in any way, so a
    // leftover lock file does not block the next start. LOCK_NB makes a second daemon fail at once
    // and not wait for the first.
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        logLine("another simhost serves %s", options_.socketPath.c_str());
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }

    // Made before the machine, because its registry file, its two shared folders and drive C: are
    // all paths below this one.
    std::filesystem::create_directories(options_.stateDirectory);
    sim::Machine::Options mo;
    mo.registryFile = (std::filesystem::path(options_.stateDirectory) / "registry.dat").string();
    mo.defaultImageName = u"simhost.exe";
    mo.appDataFolder = (std::filesystem::path(options_.stateDirectory) / "appdata").string();
    mo.commonDocumentsFolder = (std::filesystem::path(options_.stateDirectory) / "commondocs").string();
    machine_ = std::make_unique<sim::Machine>(mo);
    jmnt::attachKernel(*machine_);
    const auto& load = machine_->registryLoadResult();
    logLine("registry %s (%s)", mo.registryFile.c_str(),
            load.outcome == sim::RegistryStore::LoadOutcome::Loaded    ? "loaded"
            : load.outcome == sim::RegistryStore::LoadOutcome::Missing ? "new"
            : load.outcome == sim::RegistryStore::LoadOutcome::Damaged ? "damaged: kept aside, starting empty"
                                                                       : "unreadable: left alone, not saved");
    logLine("bed (%s): %s", options_.bed.source.c_str(), describeBed(options_.bed).c_str());
    // Drive C: in the state folder, D: the install medium.
    machine_->setDriveFolder(u'C', (std::filesystem::path(options_.stateDirectory) / "drive-c").string(), false);
    {
        // The system drive has its Windows folders from the start, as an installed system has.
        std::u16string root;
        bool readOnly = false;
        // The call is made for its effect, to have the folder there before programs ask for it. A
        // failure is logged and the start goes on.
        if (machine_->driveFolder(u'C', root, readOnly) != ERROR_SUCCESS) logLine("drive C: cannot be made in the state folder");
    }
    if (!options_.mediaDirectory.empty()) {
        machine_->setDriveFolder(u'D', options_.mediaDirectory, true);
        logLine("medium D: %s", options_.mediaDirectory.c_str());
    }
    // Either way the drivers are known before the buses and devices are made, so a device that
    // appears finds its driver already installed.
    if (options_.builtinDrivers) {
        loadDrivers();
    } else {
        sim::loadDriverStore(*machine_);
        logLine("drivers: the driver store's packages only");
    }
    buildBuses();
    makeRootDevices();

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The stored path needs its closing zero: with the 108 bytes that Linux gives sun_path, 107
    // characters fit and 108 are refused.
    if (options_.socketPath.size() >= sizeof addr.sun_path) {
        logLine("socket path too long: %s", options_.socketPath.c_str());
        return false;
    }
    std::memcpy(addr.sun_path, options_.socketPath.c_str(), options_.socketPath.size() + 1);
    ::unlink(options_.socketPath.c_str());  // a socket left by a daemon that ended without cleaning up (we hold the lock)
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file with the rights the umask leaves, so group and others get none
    // from its first moment on. The umask belongs to the whole process and is put back right after
    // the call.
    const mode_t old = umask(077);
    const bool bound = listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || ::listen(listenFd_, 64) != 0) {
        logLine("cannot listen on %s: %s", options_.socketPath.c_str(), errnoText().c_str());
        return false;
    }
    // Both must exist before the threads start, since the accept loop registers each connection
    // with epoll. The pipe does not block, so requestStop() cannot hang on a full one.
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0 || (epollFd_ = epoll_create1(EPOLL_CLOEXEC)) < 0) {
        logLine("cannot start: %s", errnoText().c_str());
        return false;
    }
    // The socket already listens and the threads must be running before the logon programs start,
    // because those programs connect back to this daemon to join.
    acceptThread_ = std::thread([this] { acceptLoop(); });
    watchThread_ = std::thread([this] { watchLoop(); });
    saveThread_ = std::thread([this] { saveLoop(); });
    logLine("serving on %s (protocol %u, pid %d)", options_.socketPath.c_str(), sim::wire::kVersion, getpid());
    // A user logs on: the machine's Run key starts its programs.
    startLogonPrograms();
    return true;
}

void Server::loadDrivers()
{
    // The drivers of the build, as their deliverables are named. The bus driver binds to the virtual
    // device that a 1394 bus adds for it and loads when one appears; the function drivers bind to the
    // ids of the bus driver's audio and MIDI children and load when units are enabled.
    static const char* const kDrivers[] = {"jmdbus", "jmdaudio", "jmdmidi"};
    std::string found[3];
    for (int i = 0; i < 3; ++i) {
        const char* name = kDrivers[i];
        // Both file names are tried without leaving the loop, so when both exist the one with the
        // "lib" prefix is taken.
        for (const std::string& file : {std::string(name) + ".so", "lib" + std::string(name) + ".so"}) {
            const auto p = std::filesystem::path(options_.driverDirectory) / file;
            // A name with no file leaves its entry empty, which the installs and the report below
            // read as not built.
            if (std::filesystem::exists(p)) found[i] = p.string();
        }
    }
    // The bus device as the driver package installs it: media class, "Jemora Quellmark FW Bus".
    static constexpr GUID kMediaClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    // Driver 0 is installed by itself, whether or not the two function drivers were found.
    if (!found[0].empty())
        machine_->devices().installDriver(
            sim::DriverInstall{u"jmdbus", found[0], {u"V1394\\JMDBUS"}, kMediaClass, u"Jemora Quellmark FW Bus"});
    // Both stand-ins or neither: a child whose driver is missing would stay without one.
    const bool functionDrivers = !found[1].empty() && !found[2].empty();
    // Installs the pair in one call, so jmdaudio without jmdmidi, or the other way round, is only
    // reported and not installed.
    if (functionDrivers) wdmfunc::install(machine_->devices(), found[1], found[2]);
    for (int i = 0; i < 3; ++i) {
        std::string line;
        if (found[i].empty()) line = std::string("driver ") + kDrivers[i] + ": not built (skipped)";
        else if (i == 0) line = std::string("driver jmdbus: ") + found[i] + " installed for V1394\\JMDBUS";
        else if (functionDrivers)
            line = std::string("driver ") + kDrivers[i] + ": " + found[i] + " installed for " +
                   (i == 1 ? "JMDBUS\\AUDIOSTREAM&ADAPTER_01..08, JMDBUS\\COMPATIBLEAUDIOOUTSTREAM"
                           : "JMDBUS\\MIDISTREAM, JMDBUS\\COMPATIBLEMIDISTREAM");
        else line = std::string("driver ") + kDrivers[i] + ": " + found[i] + " (its partner is not built; not installed)";
        logLine("%s", line.c_str());
        // Keeps the same text that was logged, so it can still be looked up after the start.
        driverReport_.push_back(line);
    }
}

// The bed's buses, hosts and units, with the built-in 1394 bus driver and one host-controller device
// per bus ("\\.\1394BUS<i>", i counting the bed's buses in order).
void Server::buildBuses()
{
    sim::units::BedDescription d;
    // Counts the units of a model over all buses, not for each bus, so unit names stay unique in
    // the bed: the second HT470R is HT470R-2 even when it sits on another bus than the first.
    std::map<std::string, int> seen;
    // Numbers from the bed name the hosts, but devices are numbered by position: buses 2 and 5
    // become host2 and host5, reached as 1394BUS0 and 1394BUS1.
    for (unsigned number : options_.bed.buses) {
        sim::units::BedBus bus;
        bus.hostName = "host" + std::to_string(number);
        for (const BedUnit& u : options_.bed.units) {
            if (u.bus != number) continue;
            sim::units::BedUnit unit;
            const int n = ++seen[u.model];
            unit.name = n == 1 ? u.model : u.model + "-" + std::to_string(n);
            // Remembers the model under the final name, since a name such as HT470R-2 is no longer
            // the model's own.
            unitModels_[unit.name] = u.model;
            // Nothing in the daemon reads a unit's decoded samples (simctl audio --record takes them
            // as they come): it keeps none.
            unit.receiveChecks.captureLimit = 0;
            if (u.model == "HT470DS") {
                unit.model = sim::units::Model::HT470DS;
            } else if (u.model == "HT470R") {
                unit.model = sim::units::Model::HT470R;
            } else {
                // Every model other than the two above is built as this one and is told apart by
                // the model id from the bed.
                unit.model = sim::units::Model::TARVO;
                unit.modelId = u.modelId;
            }
            bus.units.push_back(std::move(unit));
        }
        d.buses.push_back(std::move(bus));
    }
    std::string error;
    // A bed that cannot be built does not stop the daemon. The machine then runs on, and the
    // control methods test for missing buses themselves.
    if (!sim::bed::MachineBuses::build(*machine_, d, &error)) {
        logLine("1394 buses not built: %s", error.c_str());
        return;
    }
    for (std::size_t i = 0; i < d.buses.size(); ++i) {
        std::string units;
        for (const auto& u : d.buses[i].units) units += (units.empty() ? "" : ", ") + u.name;
        logLine("1394 bus %zu (\\\\.\\1394BUS%zu): %s", i, i, units.empty() ? "no units" : units.c_str());
    }
}

// simctl's plug, unplug and reset on the machine's buses. Win32 status; what happened in text.
DWORD Server::busControl(Op op, const std::string& name, unsigned busIndex, std::string& text)
{
    // Null when the buses could not be built. The bus index is tested next, because a card that
    // was taken out leaves its number without a bus.
    auto* buses = sim::bed::MachineBuses::of(*machine_);
    if (!buses) {
        text = "the machine has no 1394 buses";
        return ERROR_NOT_SUPPORTED;
    }
    if (!buses->bed().present(busIndex)) {
        text = "no bus " + std::to_string(busIndex);
        return ERROR_INVALID_PARAMETER;
    }
    sim::ieee1394::Bus& bus = buses->bed().bus(busIndex);
    // Handled before the unit lookup, since a reset concerns the whole bus and comes with an empty
    // name.
    if (op == Op::ControlBusReset) {
        bus.resetBus();
        text = "bus " + std::to_string(busIndex) + " reset (generation " + std::to_string(bus.generation()) + ")";
        logLine("%s by simctl", text.c_str());
        return ERROR_SUCCESS;
    }
    // A unit of the bed, by its name ("HT470DS", "HT470R-2") or, for plug, its model's first unplugged one.
    std::shared_ptr<sim::units::Unit> unit = buses->bed().unit(name);
    if (!unit && op == Op::ControlPlug) {
        for (const auto& u : buses->bed().units(busIndex)) {
            // A starts-with test on the name plus a dash, so "HT470R" matches "HT470R-2" while
            // "HT470" does not match "HT470R-2". Only units that are on no bus are candidates.
            if (!u->bus() && u->name().rfind(name + "-", 0) == 0) {
                unit = u;
                break;
            }
        }
    }
    if (!unit) {
        text = "no unit \"" + name + "\" in the bed (new units come from the bed file)";
        return ERROR_NOT_FOUND;
    }
    // Through the unit, so that it powers off when unplugged and boots again when plugged in.
    if (op == Op::ControlUnplug) {
        // The unit must be on the bus that was named, not just on some bus, so giving the wrong
        // number unplugs nothing. unplug() can still refuse, and both cases give the same answer.
        if (unit->bus() != &bus || !unit->unplug()) {
            text = unit->name() + " is not plugged in";
            return ERROR_NOT_FOUND;
        }
        text = unit->name() + " unplugged from bus " + std::to_string(busIndex);
    } else {
        // A unit sits on one bus at a time: one that is on any bus, even a different one, has to
        // be unplugged before it can be plugged in here.
        if (unit->bus() || !unit->plug(bus)) {
            text = unit->name() + " is plugged in already";
            return ERROR_ALREADY_EXISTS;
        }
        text = unit->name() + " plugged into bus " + std::to_string(busIndex);
    }
    logLine("%s by simctl", text.c_str());
    return ERROR_SUCCESS;
}

// simctl's card add and remove: a host controller card put in (a bus of its own under the lowest
// free number, which `bus` returns) or taken out of bus `bus`. Win32 status; what happened in text.
DWORD Server::cardControl(bool add, unsigned& bus, std::string& text)
{
    auto* buses = sim::bed::MachineBuses::of(*machine_);
    if (!buses) {
        text = "the machine has no 1394 buses";
        return ERROR_NOT_SUPPORTED;
    }
    if (add) {
        // The number is handed back through the reference parameter and is also what names the new
        // device in the text.
        bus = static_cast<unsigned>(buses->addCard());
        text = "a host controller card put in: bus " + std::to_string(bus) + " (\\\\.\\1394BUS" + std::to_string(bus) + ")";
        logLine("%s by simctl", text.c_str());
        return ERROR_SUCCESS;
    }
    // Read before the removal is tried, so a failure can be told apart afterwards: a bus that was
    // there gives ERROR_BUSY, a number without a bus gives ERROR_NOT_FOUND.
    const bool present = buses->bed().present(bus);
    std::string error;
    if (!buses->removeCard(bus, &error)) {
        text = error;
        return present ? ERROR_BUSY : ERROR_NOT_FOUND;
    }
    text = "the card of bus " + std::to_string(bus) + " taken out";
    logLine("%s by simctl", text.c_str());
    return ERROR_SUCCESS;
}

// simctl's fault on a plugged-in unit of the bed, through the unit's own fault knobs.
DWORD Server::unitFault(const std::string& name, const std::string& faultText, std::string& text)
{
    Fault fault;
    // parseFault() leaves its own explanation in text, so nothing needs to be added here.
    if (!parseFault(faultText, fault, text)) return ERROR_INVALID_PARAMETER;
    auto* buses = sim::bed::MachineBuses::of(*machine_);
    // Missing buses and an unknown name both end as a null unit and share one answer.
    std::shared_ptr<sim::units::Unit> unit = buses ? buses->bed().unit(name) : nullptr;
    if (!unit) {
        text = "no unit \"" + name + "\" in the bed";
        return ERROR_NOT_FOUND;
    }
    if (!unit->bus()) {
        text = unit->name() + " is not plugged in";
        return ERROR_NOT_FOUND;
    }
    using Async = sim::units::AsyncFault::Kind;
    // Shared by the faults that differ only in their kind and wording. A count of 0 lasts until
    // the clear fault; 1 reads "its next 1 request" and 3 reads "its next 3 requests".
    const auto requests = [&](Async kind, const char* what) {
        sim::units::AsyncFault f;
        f.kind = kind;
        f.count = fault.count;
        unit->injectFault(f);
        text = unit->name() + " " + what + " " +
               (fault.count ? "its next " + std::to_string(fault.count) + " request" + (fault.count == 1 ? "" : "s")
                            : std::string("every request until cleared"));
    };
    switch (fault.kind) {
    case Fault::Kind::Clear:
        unit->clearFaults();
        text = unit->name() + " answers normally again";
        break;
    case Fault::Kind::Busy:
        requests(Async::Busy, "acknowledges busy");
        break;
    case Fault::Kind::Drop:
        requests(Async::Drop, "leaves unanswered");
        break;
    case Fault::Kind::Conflict:
        requests(Async::Conflict, "answers with a conflict error");
        break;
    case Fault::Kind::DataError:
        requests(Async::DataError, "answers with a data error");
        break;
    case Fault::Kind::ResetAfter:
        requests(Async::ResetAfter, "resets the bus after");
        break;
    case Fault::Kind::Vanish: {
        // Takes no count from the request, since the unit is gone from the bus after the one
        // request that triggers it.
        sim::units::AsyncFault f;
        f.kind = Async::Vanish;
        unit->injectFault(f);
        text = unit->name() + " leaves the bus on its next request";
        break;
    }
    case Fault::Kind::SkipPackets: {
        // Stream faults go to the transmitter and not to the unit. There is none while the unit
        // sends no stream, so the fault is refused and not kept for later.
        const std::shared_ptr<sim::units::UnitTransmitter> tx = unit->transmitter();
        if (!tx) {
            text = unit->name() + " is not transmitting";
            return ERROR_NOT_READY;
        }
        tx->injectFault(sim::units::StreamFault{sim::units::StreamFault::Kind::SkipPacket, fault.count});
        text = unit->name() + " skips its next " + std::to_string(fault.count) + " data packet" + (fault.count == 1 ? "" : "s");
        break;
    }
    }
    logLine("fault: %s (by simctl)", text.c_str());
    return ERROR_SUCCESS;
}

// Works in two steps: it names the folder in the registry, then sends each chosen window a message
// that makes it write its picture there. The registry value must be set first, because the message
// itself carries no folder.
DWORD Server::writePictures(const std::string& process, const std::string& folder, std::string& text)
{
    if (folder.empty()) {
        text = "no folder";
        return ERROR_INVALID_PARAMETER;
    }
    // The windows' programs read the folder from the machine's registry (HKCU).
    sim::RegistryStore& registry = machine_->registry();
    sim::RegistryStore::Key key;
    const std::u16string path = std::u16string(u"\\Registry\\User\\S-1-5-21-1000\\") + sim::kPictureFolderKey;
    // The size stored with the value counts the closing zero and is in bytes: a folder of 4
    // characters takes (4 + 1) * 2 = 10.
    const std::u16string wide = sim::utf8ToUtf16(folder);
    if (registry.createKey(nullptr, path, key) != ERROR_SUCCESS ||
        registry.setValue(key, sim::kPictureFolderValue, sim::kRegSz, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS) {
        text = "cannot name the folder in the registry";
        return ERROR_CANTWRITE;
    }
    // The Qt main windows (class "QWidget", shown or not: each writes its window and its tab pages)
    // and every other shown top-level window, whose pixels GDI painted on its surface in its own
    // process: the Win32 layer there answers with the picture (DefWindowProc).
    std::vector<std::uint64_t> windows;
    for (const sim::WindowInfo& w : machine_->windows().list()) {
        const bool qt = simhost::sameImage(w.className, "QWidget");
        // Qt main windows pass whatever their state. Any other window must have no parent, be
        // visible and not be minimized.
        if (!qt && (w.parent != 0 || !w.visible || w.minimized)) continue;
        // An empty process name selects the windows of all programs. With a name, a window whose
        // process can no longer be found is left out.
        if (!process.empty()) {
            sim::Ref<sim::Process> p = machine_->findProcess(w.processId);
            if (!p || !simhost::sameImage(p->imageName(), process)) continue;
        }
        windows.push_back(w.handle);
    }
    if (windows.empty()) {
        text = process.empty() ? "no window" : "no window of " + process;
        return ERROR_NOT_FOUND;
    }
    // A window answers 1 once its pictures are written, 0 when it wrote none (no GDI in its process,
    // an unwritable folder).
    std::vector<LONG_PTR> answers;
    // Waits for the windows with a limit of 20000 and returns how many answered, whatever they
    // answered; the count of non-zero answers below is the number that wrote something.
    const unsigned answered = machine_->windows().sendToEach(windows, sim::kWmWritePictures, 0, 20000, &answers);
    const auto wrote = static_cast<std::size_t>(std::count_if(answers.begin(), answers.end(), [](LONG_PTR a) { return a != 0; }));
    text = std::to_string(wrote) + " of " + std::to_string(windows.size()) + " windows wrote their pictures into " + folder;
    // Silence comes before refusal: with 3 windows, 2 answers give ERROR_TIMEOUT, while 3 answers
    // of which one is 0 give ERROR_CANTWRITE.
    if (answered < windows.size()) return ERROR_TIMEOUT;
    return wrote == windows.size() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// simctl's write: a plugged-in unit of the bed writes bytes to an address of the host on its bus, as a
// unit answering the computer does (answers busy or conflict are sent again by the unit).
DWORD Server::unitWrite(const std::string& name, std::uint64_t address, const std::vector<std::uint8_t>& data, std::string& text)
{
    auto* buses = sim::bed::MachineBuses::of(*machine_);
    std::shared_ptr<sim::units::Unit> unit = buses ? buses->bed().unit(name) : nullptr;
    if (!unit || !unit->bus()) {
        text = unit ? unit->name() + " is not plugged in" : "no unit \"" + name + "\" in the bed";
        return ERROR_NOT_FOUND;
    }
    // The first address past the space is 0x1000000000000. Four bytes at 0xFFFFFFFFFFFC end
    // exactly there and pass; five bytes at the same address are refused. The address is tested by
    // itself first, so the sum cannot wrap around.
    if (data.empty() || data.size() > 512 || address > 0xFFFFFFFFFFFFull || address + data.size() > 0x1000000000000ull) {
        text = "write 1 to 512 bytes at a 48-bit address";
        return ERROR_INVALID_PARAMETER;
    }
    int hostPhy = -1;
    // Finds the unit's bus by comparing addresses and asks that bus for the physical id of its
    // host. The id is looked up for each write and not stored, because a bus reset may give out
    // new ones.
    for (std::size_t i = 0; i < buses->busCount(); ++i)
        if (&buses->bed().bus(i) == unit->bus()) hostPhy = unit->bus()->phyIdOf(buses->host(i));
    if (hostPhy < 0) {
        text = "the host of " + unit->name() + "'s bus is not on it";
        return ERROR_NOT_FOUND;
    }
    sim::ieee1394::AsyncRequest request;
    // Exactly 4 bytes at a multiple of 4 go as a quadlet write. 4 bytes at an odd address, or 8
    // bytes anywhere, go as a block write.
    request.tcode = data.size() == 4 && address % 4 == 0 ? sim::ieee1394::TCode::WriteQuadlet : sim::ieee1394::TCode::WriteBlock;
    // A node id on the local bus is ten one bits followed by the 6-bit physical id, so a host with
    // id 2 is addressed as 0xFFC2.
    request.destination = static_cast<std::uint16_t>(0xFFC0 | hostPhy);
    request.offset = address;
    request.data = data;
    // Shared with the callback, so an answer that comes after the 5 seconds below still finds a
    // promise to fill and not a dead stack object.
    auto done = std::make_shared<std::promise<sim::ieee1394::AsyncResponse>>();
    std::future<sim::ieee1394::AsyncResponse> answer = done->get_future();
    unit->sendRequest(std::move(request), [done](const sim::ieee1394::AsyncResponse& r) { done->set_value(r); });
    char where[32];
    std::snprintf(where, sizeof where, "0x%012llX", static_cast<unsigned long long>(address));
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        text = unit->name() + ": no answer to its write at " + where;
        return ERROR_TIMEOUT;
    }
    const sim::ieee1394::AsyncResponse r = answer.get();
    if (!r.ok()) {
        text = unit->name() + ": its write of " + std::to_string(data.size()) + " bytes at " + where + " failed (" +
               (r.outcome == sim::ieee1394::Outcome::Response ? "response code " + std::to_string(static_cast<int>(r.rcode))
                                                              : "outcome " + std::to_string(static_cast<int>(r.outcome))) +
               ")";
        return ERROR_GEN_FAILURE;
    }
    text = unit->name() + " wrote " + std::to_string(data.size()) + " byte" + (data.size() == 1 ? "" : "s") + " at " + where;
    logLine("%s (by simctl)", text.c_str());
    return ERROR_SUCCESS;
}

void Server::makeRootDevices()
{
    // Names the services and the instances: the first device gets simroot0 and instance 0, the
    // second simroot1 and instance 1. It is advanced where the instance id is made, after the
    // service name has used it.
    unsigned n = 0;
    for (const auto& d : options_.rootDevices) {
        const std::u16string service = u"simroot" + sim::utf8ToUtf16(std::to_string(n));
        machine_->devices().installDriver(sim::DriverInstall{service, d.library, {d.hardwareId}, GUID{}, u""});
        sim::DeviceIdentity id;
        id.deviceId = d.hardwareId;
        id.instanceId = sim::utf8ToUtf16(std::to_string(n++));
        id.hardwareIds = {d.hardwareId};
        sim::Ref<sim::DeviceNode> node = machine_->devices().createDevice(nullptr, id);
        // Starting a device goes on in the background, so the state is read only once the device
        // manager has nothing left to do.
        machine_->devices().waitIdle();
        const bool started = node && node->state() == sim::DeviceState::Started;
        logLine("device %s: %s%s", sim::utf16ToUtf8(d.hardwareId).c_str(), d.library.c_str(), started ? " (started)" : " (not started)");
    }
}

void Server::requestStop() noexcept
{
    // The flag goes up before the byte is written, so a waiter woken by the pipe finds it set. The
    // result of the write does not matter, since waitUntilStopRequested() also looks at the flag
    // twice a second.
    stopping_.store(true);
    if (stopPipe_[1] >= 0) {
        const char c = 's';
        (void)!::write(stopPipe_[1], &c, 1);
    }
}

void Server::waitUntilStopRequested()
{
    pollfd p{stopPipe_[0], POLLIN, 0};
    while (!stopping_.load()) {
        // An interrupted poll just looks at the flag again; any other error ends the waiting so
        // the caller can go on to stop.
        if (::poll(&p, 1, 500) < 0 && errno != EINTR) break;
    }
}

// The order below matters: windows are told while their programs can still be served, then no more
// connections are taken, then the existing ones are cut, then the helper threads end, and the
// machine goes last because all of these use it.
void Server::stop()
{
    // Makes a second call harmless, and likewise a call after a start() that never got as far as
    // the machine.
    if (!machine_) return;
    stopping_.store(true);
    requestStop();
    // The session ends: the programs' windows hear it first (5 s at most for all of them, the time
    // Windows gives a program before it counts as not responding; closing the units' ports takes a
    // program more than 2 s on a loaded machine). A program may start a thread while it answers
    // (and wait for it), so connections are still taken; only thread connections are served. A
    // window its program destroyed before its turn (a program ending once its first window
    // answered) has ended too: it is counted as answered, and said so.
    std::size_t windows = 0;
    unsigned gone = 0;
    const unsigned answered = machine_->windows().endSession(5000, &gone, &windows);
    if (gone) logLine("session end: WM_ENDSESSION to %zu windows, %u answered (%u of them gone first)", windows, answered, gone);
    else if (windows) logLine("session end: WM_ENDSESSION to %zu windows, %u answered", windows, answered);
    {
        std::lock_guard<std::mutex> g(mutex_);  // a connection being taken is listed before the cut below
        // Set under mutex_, the lock under which acceptLoop() lists a connection: a new one is
        // either listed in time to be cut below, or sees this flag and is closed.
        acceptClosed_.store(true);
    }
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    // The shutdown before it makes a blocked accept4 return, so this join does not wait for
    // another client to connect.
    if (acceptThread_.joinable()) acceptThread_.join();
    // Every connection ends: reads return, waits and suspended thread starts are cut short.
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& [id, c] : connections_) {
            ::shutdown(c->fd, SHUT_RDWR);
            std::lock_guard<std::mutex> cg(c->mutex);
            // Also covers a thread connection that has not set its thread yet: serveThread() sees
            // the flag when it does and cuts its own waits.
            c->hungUp = true;
            if (c->thread) sim::terminateWaits(*c->thread, kConnectionEnded);
            if (c->attaching) c->attaching->terminateBeforeStart(0);
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // serve() signals when it erases the last entry. The wait is bounded, so a thread that is
        // stuck is logged and cannot hold up the shutdown for good.
        connectionsDone_.wait_for(lock, std::chrono::seconds(5), [&] { return connections_.empty(); });
        if (!connections_.empty()) logLine("%zu connections did not end in time", connections_.size());
    }
    {
        std::lock_guard<std::mutex> g(saveMutex_);  // the saver sees stopping_ before it waits again
        saveWake_.notify_all();
    }
    // Joined only after the connections were given time to end, since watchLoop() keeps running
    // until the map is empty.
    if (watchThread_.joinable()) watchThread_.join();
    if (saveThread_.joinable()) saveThread_.join();
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Lets go of the processes held by clients and by programs that never joined, before the
        // machine they belong to is destroyed.
        clients_.clear();
        launched_.clear();
    }
    std::string error;
    // The last save, made after saveLoop() has ended, so it also catches what the leaving clients
    // wrote since the last interval.
    const bool saved = machine_->registry().flush(&error);
    if (!saved) logLine("registry not saved: %s", error.c_str());
    machine_.reset();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(options_.socketPath.c_str());
        listenFd_ = -1;
    }
    if (epollFd_ >= 0) ::close(epollFd_);
    epollFd_ = -1;
    for (int& f : stopPipe_) {
        if (f >= 0) ::close(f);
        f = -1;
    }
    if (lockFd_ >= 0) {
        ::unlink((options_.socketPath + ".lock").c_str());
        ::close(lockFd_);
        lockFd_ = -1;
    }
    logLine("stopped");
}

// Takes connections until stop() shuts the listening socket down. Each one is checked for its
// user, listed, registered with the watcher and then served on a thread of its own.
void Server::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Tested after the harmless errors, so that the accept failure caused by stop() ends
            // the loop without a log line.
            if (acceptClosed_.load()) return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                logLine("accept: %s; waiting", errnoText().c_str());
                ::poll(nullptr, 0, 100);
                continue;
            }
            return;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        socklen_t len = sizeof c->peer;
        // Only the user that runs the daemon may connect. This is tested on every connection, in
        // addition to the rights on the socket and its folder.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c->peer, &len) != 0 || c->peer.uid != geteuid()) {
            logLine("refused a connection from uid %u (pid %d): not this daemon's user", c->peer.uid, c->peer.pid);
            ::close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (acceptClosed_.load()) {
                ::close(fd);
                return;
            }
            // Listed before it is registered with epoll, because watchLoop() finds a connection by
            // its id and drops an event for an id that is not in the map.
            c->id = nextConnection_++;
            connections_.emplace(c->id, c);
        }
        // The watcher notices a peer that hangs up while its request is still being served.
        epoll_event ev{};
        // Only the peer's hang-up is watched here; the data is read by the serving thread.
        // One-shot, because the condition stays true once it is reached and would otherwise wake
        // the watcher without end.
        ev.events = EPOLLRDHUP | EPOLLONESHOT;
        ev.data.u64 = c->id;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
        try {
            std::thread([this, c] { serve(c); }).detach();
        } catch (const std::system_error&) {
            logLine("no thread for a new connection; refused");
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
            std::lock_guard<std::mutex> g(mutex_);
            connections_.erase(c->id);
            ::close(fd);
        }
    }
}

// Needed because a serving thread that is blocked in a wait for its client does not read its
// socket and so would not notice that the client is gone.
void Server::watchLoop()
{
    epoll_event events[32];
    for (;;) {
        // Wakes at least every 200 ms, so the test for the end of the daemon below runs even when
        // no peer hangs up. After an interrupted wait n is -1 and the event loop is skipped.
        const int n = epoll_wait(epollFd_, events, 32, 200);
        if (n < 0 && errno != EINTR) return;
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Connection> c;
            {
                std::lock_guard<std::mutex> g(mutex_);
                auto it = connections_.find(events[i].data.u64);
                // The map is locked only for the lookup. The copied pointer keeps the connection
                // alive while its own mutex is held, so the two locks are not nested here.
                if (it != connections_.end()) c = it->second;
            }
            if (!c) continue;
            std::lock_guard<std::mutex> g(c->mutex);
            c->hungUp = true;
            if (c->thread) sim::terminateWaits(*c->thread, kConnectionEnded);
            if (c->attaching) c->attaching->terminateBeforeStart(0);
        }
        std::lock_guard<std::mutex> g(mutex_);
        // Keeps watching while connections remain during the stop, since their threads may still
        // have waits to be cut.
        if (stopping_.load() && connections_.empty()) return;
    }
}

void Server::saveLoop()
{
    // Held except while waiting, also during a flush. stop() takes the same mutex to notify, so
    // its signal cannot fall between the test of stopping_ and the wait.
    std::unique_lock<std::mutex> lock(saveMutex_);
    while (!stopping_.load()) {
        if (saveWake_.wait_for(lock, std::chrono::milliseconds(options_.saveIntervalMs), [&] { return stopping_.load(); })) break;
        // An interval without changes writes nothing. A failed flush is logged, and the loop tries
        // again after the next interval for as long as the registry reports itself dirty.
        if (!machine_->registry().dirty()) continue;
        std::string error;
        if (!machine_->registry().flush(&error)) logLine("registry not saved: %s", error.c_str());
    }
}

// Logs and tells the peer the reason but does not close anything: the caller must return, and the
// closing is done at the end of serve().
void Server::refuse(Connection& c, const std::string& why)
{
    logLine("%s: %s; connection closed", c.who().c_str(), why.c_str());
    sendError(c.fd, why);
}

// The whole life of one connection on its own thread: read the hello, hand over to the method for
// its kind, which returns when the peer is done, and then take the connection apart.
void Server::serve(std::shared_ptr<Connection> c)
{
    FrameHeader h{};
    std::vector<std::uint8_t> payload;
    std::vector<int> fds;
    const ReadStatus s = sim::wire::readFrame(c->fd, h, payload, &fds);
    if (s == ReadStatus::Ok && !sim::wire::isReply(h)) {
        Reader r(payload.data(), payload.size());
        // Cast before the value is known to be valid; the default branch of the switch below
        // catches opcodes that are no hello.
        const Op op = static_cast<Op>(h.opcode);
        // While the daemon stops, only the threads of the programs that are still answering join.
        if (stopping_.load() && op != Op::HelloThread) {
            refuse(*c, "the daemon is stopping");
        } else {
            switch (op) {
            case Op::HelloProcess:
                serveProcess(*c, h, r, fds);
                break;
            case Op::HelloThread:
                serveThread(*c, h, r);
                break;
            case Op::HelloControl:
                if (r.done()) serveControl(*c);
                else refuse(*c, "malformed control hello");
                break;
            default:
                refuse(*c, "the first message must be a hello");
                break;
            }
        }
    } else if (s != ReadStatus::Closed) {
        refuse(*c, std::string(s == ReadStatus::Ok ? "a reply where a hello belongs" : sim::wire::describe(s)));
    }
    // Closes the descriptors that came with the hello and were not taken over; serveProcess()
    // empties the list when it uses the arena's.
    closeAll(fds);

    epoll_ctl(epollFd_, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    {
        std::lock_guard<std::mutex> g(c->mutex);
        // Dropped under the mutex, so the watcher and stop() see either a live reference or none.
        c->thread.reset();
        c->attaching.reset();
    }
    // Only the process connection ends the client. When a thread connection ends, the process and
    // its other threads go on.
    const std::shared_ptr<Client> client = c->kind == Kind::Process ? c->client : nullptr;
    if (client) endClient(client);
    c->client.reset();
    bool last = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        connections_.erase(c->id);
        // Decided under the lock, in the same step as the removal, so the thread that takes out
        // the last entry is the one that wakes stop().
        last = connections_.empty();
    }
    c.reset();
    if (last) connectionsDone_.notify_all();
    // This thread ends now; when it stood for a client thread, the mutexes it still owns are abandoned.
    sim::setCurrentProcess(nullptr);
}

void Server::serveProcess(Connection& c, const FrameHeader& h, Reader& r, std::vector<int>& fds)
{
    (void)h;
    sim::wire::HelloProcess hello{};
    r.raw(&hello, sizeof hello);
    const std::u16string image = r.text();
    // The arena and its descriptor come together: a size other than 0 needs exactly one
    // descriptor, and size 0 needs none.
    if (!r.done() || (hello.bitness != 32 && hello.bitness != 64) || image.empty() || image.size() > 260 ||
        fds.size() != (hello.arenaSize ? 1u : 0u)) {
        refuse(c, "malformed process hello");
        return;
    }
    auto client = std::make_shared<Client>();
    client->hostPid = c.peer.pid;
    client->image = sim::utf16ToUtf8(image);
    if (hello.attachProcessId) {
        // A program this daemon started joins the process made for it.
        std::lock_guard<std::mutex> g(mutex_);
        auto it = launched_.find(hello.attachProcessId);
        // The pid must be that of the program started for this entry, so another program cannot
        // take the process over by naming its id.
        if (it == launched_.end() || it->second->hostPid() != c.peer.pid) {
            refuse(c, "no process " + std::to_string(hello.attachProcessId) + " was started for this program");
            return;
        }
        client->process = it->second;
        client->launched = true;
        // An entry can be claimed once; a second hello with the same id is refused.
        launched_.erase(it);
    } else {
        client->process = machine_->createProcess(image, static_cast<int>(hello.bitness));
        client->process->setHostPid(c.peer.pid);
    }
    if (hello.arenaSize) {
        auto arena = std::make_shared<sim::ArenaMapping>();
        const int fd = fds.front();
        // Keeps closeAll() in serve() from closing this descriptor once the mapping has been given
        // it.
        fds.clear();
        // Sizes up to 2^36 bytes (64 GiB) are accepted. On failure the process is ended here by
        // hand, since the connection is not yet of kind Process and endClient() will not run for
        // it.
        if (hello.arenaSize > (std::uint64_t(1) << 36) || !arena->map(fd, static_cast<std::size_t>(hello.arenaSize), hello.arenaBase)) {
            client->process->exit(1);
            refuse(c, "the shared-memory arena cannot be mapped");
            return;
        }
        client->arena = arena;
    }
    // The kernel reaches a client's memory only through its arena (none: nothing at all).
    client->process->setUserMemory(client->arena ? std::shared_ptr<sim::UserMemory>(client->arena) : std::make_shared<NoUserMemory>());
    // From here on serve() ends the client when this method returns, also when the reply below
    // cannot be written.
    c.kind = Kind::Process;
    c.client = client;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Must be in the map before the reply goes out, because the client may open its thread
        // connections as soon as it has its process id.
        clients_[client->process->id()] = client;
    }
    sim::Clock& clock = machine_->clock();
    // What to take from a steady reading to get machine time: a steady value of 5000 while the
    // machine reads 1200 gives 3800, so a steady 5100 stands for 1300.
    const std::int64_t base = sim::Clock::steadyNow() - clock.now();
    sim::wire::HelloProcessReply reply{
        ERROR_SUCCESS, client->process->id(), machine_->systemCodePage(), 0, base, client->arena ? client->arena->systemBase() : 0};
    Writer w(Op::HelloProcess, h.tag, true);
    w.raw(&reply, sizeof reply);
    w.finish();
    if (!sim::wire::writeFrame(c.fd, w.frame())) return;
    logLine("client %u joined: %s, pid %d, %u-bit%s", client->process->id(), client->image.c_str(), client->hostPid, hello.bitness,
            client->launched ? ", started by CreateProcess" : "");
    processChannel(c, *client);
}

// The channel lives as long as the process: the ends of its overlapped requests go out on it
// (Completion), and the client's Delivered come back.
void Server::processChannel(Connection& c, Client& client)
{
    std::vector<std::uint8_t> out;  // bytes not yet taken by the socket
    // How much of out the socket has taken so far. Both go back to the start only when everything
    // is sent, so a partial send needs no moving of bytes.
    std::size_t sent = 0;
    for (;;) {
        // Asks for POLLOUT only while bytes are left, because a socket with room is writable all
        // the time and poll would return at once.
        pollfd p[2] = {{c.fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0}, {client.io->wakeFd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents & POLLIN) {
            // Whole frames are appended behind what is still unsent, so the byte stream keeps its
            // order even when an earlier frame went out only in part.
            for (auto& f : client.io->takeFrames()) out.insert(out.end(), f.begin(), f.end());
        }
        // Never blocks on a client that does not read: what the socket does not take waits here.
        while (sent < out.size()) {
            // MSG_NOSIGNAL turns a peer that is gone into an error return; without it SIGPIPE
            // could end the whole daemon.
            const ssize_t n = ::send(c.fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // A full socket is no failure: the rest stays in out and the next poll waits for room.
            // Other errors end the channel and with it the client.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            return;
        }
        if (sent == out.size()) {
            out.clear();
            sent = 0;
        }
        if (p[0].revents & (POLLHUP | POLLERR)) return;
        if (!(p[0].revents & POLLIN)) continue;
        FrameHeader h{};
        std::vector<std::uint8_t> payload;
        std::vector<int> fds;
        const ReadStatus s = sim::wire::readFrame(c.fd, h, payload, &fds);
        closeAll(fds);
        if (s == ReadStatus::Closed) return;
        if (s != ReadStatus::Ok) {
            refuse(c, sim::wire::describe(s));
            return;
        }
        Reader r(payload.data(), payload.size());
        const std::uint64_t cookie = r.u64();
        // The one message a client may send here names a completion by its cookie. Another opcode,
        // extra bytes or a cookie that io does not accept ends the connection.
        if (h.opcode != static_cast<std::uint16_t>(Op::Delivered) || !r.done() || !client.io->delivered(cookie)) {
            refuse(c, "unexpected request on the process channel");
            return;
        }
    }
}

void Server::endClient(const std::shared_ptr<Client>& client)
{
    std::vector<std::shared_ptr<Connection>> threads;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = clients_.find(client->process->id());
        // Removes the entry only if it still holds this very client and not another one under the
        // same id.
        if (it != clients_.end() && it->second == client) clients_.erase(it);
        for (auto& w : client->threads) {
            // Collected under the lock and shut down after it, as strong references, so the
            // connections cannot vanish in between.
            if (auto t = w.lock()) threads.push_back(std::move(t));
        }
        client->threads.clear();
    }
    // The process is gone: its threads' connections end too (their mutexes are abandoned as those
    // daemon threads end), and its handles close, so drivers see CLEANUP and CLOSE.
    for (auto& t : threads) ::shutdown(t->fd, SHUT_RDWR);
    // Closed before the handles, whose closing runs driver code.
    client->io->close();
    // Counted before closeAll() empties the table, for the log line at the end.
    const std::size_t handles = client->process->handles().count();
    client->process->handles().closeAll();
    if (!client->launched) client->process->exit(0);
    logLine("client %u left: %s, pid %d (%zu handles closed)", client->process->id(), client->image.c_str(), client->hostPid, handles);
}

void Server::serveThread(Connection& c, const FrameHeader& h, Reader& r)
{
    sim::wire::HelloThread hello{};
    r.raw(&hello, sizeof hello);
    if (!r.done()) {
        refuse(c, "malformed thread hello");
        return;
    }
    std::shared_ptr<Client> client;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = clients_.find(hello.processId);
        // A thread joins only a process that its own Linux process runs.
        if (it != clients_.end() && it->second->hostPid == c.peer.pid) client = it->second;
        // Listed in the same locked step as the lookup, so endClient() cannot run between the two
        // and miss this connection.
        if (client) client->threads.push_back(std::weak_ptr<Connection>(connections_[c.id]));
    }
    sim::wire::HelloThreadReply reply{};
    // Sends the reply as it stands at the time of the call; the fields are filled in along the way
    // and each way out answers once.
    auto answer = [&] {
        Writer w(Op::HelloThread, h.tag, true);
        w.raw(&reply, sizeof reply);
        w.finish();
        return sim::wire::writeFrame(c.fd, w.frame());
    };
    if (!client) {
        reply.status = ERROR_INVALID_PARAMETER;
        logLine("peer pid %d: a thread for process %u, which it does not run; connection closed", c.peer.pid, hello.processId);
        answer();
        return;
    }
    // The wake slot must lie in the client's arena (and nowhere else in this daemon).
    if (hello.wakeSlot) {
        // The slot must start on a multiple of 8 and lie in the arena with its full size: an
        // address ending in 0x4 is refused. The result is the daemon's own address of that place,
        // not the client's.
        void* slot =
            client->arena && hello.wakeSlot % 8 == 0 ? client->arena->systemAddress(hello.wakeSlot, sizeof(sim::wire::WakeSlot)) : nullptr;
        if (!slot) {
            reply.status = ERROR_INVALID_PARAMETER;
            logLine("%s: a wake slot outside its arena; connection closed", c.who().c_str());
            answer();
            return;
        }
        c.slot = static_cast<sim::wire::WakeSlot*>(slot);
    }
    c.kind = Kind::Thread;
    c.client = client;
    // From here until the method returns this daemon thread acts for the client's process, which
    // covers the whole request loop.
    sim::ProcessScope scope(client->process);
    sim::ThreadContext& self = sim::currentThread();
    {
        std::lock_guard<std::mutex> g(c.mutex);
        c.thread = sim::Ref<sim::ThreadContext>(&self);
        // A hang-up seen before the thread was set had nothing to cut, so the cut is made up for
        // here. Without it the next wait could block although the client is gone.
        if (c.hungUp) sim::terminateWaits(self, kConnectionEnded);
    }
    reply.status = ERROR_SUCCESS;
    reply.attached = 1;
    if (hello.attachThreadId) {
        // Claims the thread object made when this daemon or another client created the thread. It
        // must belong to the process of this connection, or the attach is refused.
        sim::Ref<sim::ThreadObject> object = sim::claimCreatedThread(hello.attachThreadId);
        if (!object || object->process() != client->process.get()) {
            reply.status = ERROR_INVALID_PARAMETER;
            logLine("%s: attach to unknown thread %u; connection closed", c.who().c_str(), hello.attachThreadId);
            answer();
            return;
        }
        {
            std::lock_guard<std::mutex> g(c.mutex);
            c.attaching = object;
            // The same late check as for the thread: a client that hung up before this point must
            // not leave the daemon blocked in the attach below.
            if (c.hungUp) object->terminateBeforeStart(0);
        }
        // Blocks while the thread is suspended.
        reply.attached = sim::attachCurrentThread(object) ? 1 : 0;
        std::lock_guard<std::mutex> g(c.mutex);
        c.attaching.reset();
    }
    reply.threadId = self.id;
    // A thread that was ended before it ran gets its reply with attached 0 and no request loop.
    if (!answer() || !reply.attached) return;
    requestLoop(c);
}

void Server::requestLoop(Connection& c)
{
    // A wait the client still has running when its connection ends is cut (its objects let go).
    struct EndWait {
        // A reference to the connection's wait, so the destructor ends whatever is running at that
        // moment, on every way out of the loop.
        PendingWait& p;
        ~EndWait() { endPendingWait(p, kConnectionEnded); }
    } endWait{c.pendingWait};
    // Compared with the client's own count in the wake slot: while both are equal nothing new was
    // sent, and the spin ends as soon as the client's count moves on.
    std::uint32_t requests = 0;  // request frames read
    bool spin = false;
    sim::wire::FrameReader reader(c.fd);
    for (;;) {
        FrameHeader h{};
        std::vector<std::uint8_t> payload;
        std::vector<int> fds;
        // Right after an answer the next request often follows within microseconds: a short spin on
        // the client's count saves this thread a wake-up. Not while the client waits.
        if (spin && c.slot) (void)sim::wire::spinWhileEqual(c.slot->requests, requests, sim::wire::kRequestSpinNs);
        const ReadStatus s = reader.read(h, payload, &fds);
        if (s == ReadStatus::Closed) return;
        if (s != ReadStatus::Ok) {
            refuse(c, sim::wire::describe(s));
            return;
        }
        ++requests;
        const Handled handled = handleRequest(c, h, payload, fds);
        // Descriptors sent with a request live only as long as its handling, so a handler that
        // needs one longer must duplicate it.
        closeAll(fds);
        if (handled == Handled::Failed) return;
        // False only after a request that was answered without a reply frame and left a wait
        // running, since the client will then not send soon.
        spin = handled == Handled::Replied || !c.pendingWait.wait.active;
    }
}

Server::Handled Server::handleRequest(Connection& c, const FrameHeader& h, std::vector<std::uint8_t>& payload, std::vector<int>& fds)
{
    // The client asks again only once its last wait is over.
    if (c.pendingWait.wait.active) endPendingWait(c.pendingWait, kConnectionEnded);
    Reader r(payload.data(), payload.size());
    Writer reply(static_cast<Op>(h.opcode & ~sim::wire::kReplyFlag), h.tag, true);
    const Op op = static_cast<Op>(h.opcode);
    DispatchResult result = DispatchResult::Malformed;
    if (sim::wire::isReply(h)) {
        result = DispatchResult::Malformed;
    } else if (op == Op::CreateProcess) {
        // False means that the request could not be parsed. A program that fails to start is still
        // Done and carries its error in the reply.
        result = createProcess(c, r, fds, reply) ? DispatchResult::Done : DispatchResult::Malformed;
    } else {
        result = dispatchSystemCall(c.client->process->systemCalls(), op, r, reply,
                                    DispatchContext{c.client->process.get(), c.wakeWord(), &c.pendingWait, c.client->io});
    }
    if (result == DispatchResult::Malformed) {
        char what[96];
        std::snprintf(what, sizeof what, "malformed or unknown request (opcode 0x%04x, %u bytes)", h.opcode, h.length);
        refuse(c, what);
        return Handled::Failed;
    }
    // The answer reaches the client by another way than a reply frame, so nothing is written and
    // the reply count stays as it is.
    if (result == DispatchResult::NoReply) return Handled::Answered;
    if (!reply.finish()) {
        refuse(c, "reply too large");
        return Handled::Failed;
    }
    if (!sim::wire::writeFrame(c.fd, reply.frame())) return Handled::Failed;
    // Counted after the frame is in the socket, so a client that spins on this number and sees it
    // change finds the reply ready to be read.
    if (c.slot) std::atomic_ref<std::uint32_t>(c.slot->replies).fetch_add(1, std::memory_order_release);
    return Handled::Replied;
}

bool Server::createProcess(Connection& c, Reader& r, std::vector<int>& fds, Writer& reply)
{
    const std::u16string application = r.text();
    const std::u16string commandLine = r.text();
    const std::vector<std::uint8_t> directory = r.bytes();
    const std::uint32_t envCount = r.u32();
    // The count is bounded before the loop that fills the list, and the loop also stops at the
    // first failed read, so a short frame with a large count ends early.
    if (!r.ok() || envCount > 65536) return false;
    std::vector<std::string> environment;
    for (std::uint32_t i = 0; i < envCount && r.ok(); ++i) {
        const std::vector<std::uint8_t> e = r.bytes();
        environment.emplace_back(e.begin(), e.end());
    }
    const std::uint32_t mask = r.u32();
    const std::uint32_t kind = r.u32();
    // One descriptor for each set bit: mask 5 has two bits and needs exactly two, mask 7 three.
    // The start kind is limited to 0 to 3 before it is cast to its enum further down.
    if (!r.done() || mask > 7 || static_cast<std::size_t>(__builtin_popcount(mask)) != fds.size() || kind > 3) return false;

    sim::LaunchRequest request;
    request.directory.assign(directory.begin(), directory.end());
    request.environment = std::move(environment);
    std::size_t next = 0;
    for (int i = 0; i < 3; ++i) {
        // Descriptors come in the order of the bits without gaps: with mask 5 the first goes to
        // stdio 0, the second to stdio 2, and entry 1 stays unset. The caller closes them after
        // the request.
        if (mask & (1u << i)) request.stdio[i] = fds[next++];
    }
    sim::Ref<sim::Process> child;
    sim::Ref<sim::ThreadObject> mainThread;
    sim::HandleValue processHandle = 0, threadHandle = 0;
    const DWORD error =
        startProgram(*c.client->process, application, commandLine, static_cast<sim::StartKind>(kind), request, child, mainThread, c.who());
    if (error == ERROR_SUCCESS) {
        sim::HandleTable& table = c.client->process->handles();
        // Only a program that did start gets handles in the caller's table; after an error both
        // values stay 0.
        processHandle = table.insert(child, kProcessAllAccess);
        threadHandle = table.insert(mainThread, kThreadAllAccess);
    }
    // All five fields are written in either case, so the reply has one fixed form. The ids are
    // read only on success, because startProgram() has reset both references otherwise.
    reply.u32(error);
    reply.u64(processHandle);
    reply.u64(threadHandle);
    reply.u32(error == ERROR_SUCCESS ? child->id() : 0);
    reply.u32(error == ERROR_SUCCESS ? mainThread->id() : 0);
    return true;
}

DWORD Server::startProgram(sim::Process& parent, std::u16string_view application, std::u16string_view commandLine, sim::StartKind kind,
                           sim::LaunchRequest& request, sim::Ref<sim::Process>& child, sim::Ref<sim::ThreadObject>& mainThread,
                           const std::string& who)
{
    std::u16string imageName;
    // Fills in the executable, its arguments and the image name from the application and the
    // command line. Until the process is made below, an error leaves nothing to undo.
    DWORD error = machine_->resolveProgram(application, commandLine, request.executable, request.arguments, imageName);
    bool elevated = false;
    if (error == ERROR_SUCCESS) error = machine_->startElevation(parent, request.executable, kind, elevated);
    if (error != ERROR_SUCCESS) return error;
    // The program joins this machine as the process made for it.
    child = machine_->createProcess(imageName, 64);
    child->setElevated(elevated);
    // Made here and claimed by its id in serveThread() when the program's main thread connects.
    mainThread = sim::makeRef<sim::ThreadObject>(sim::allocateThreadId(), child.get(), false);
    std::vector<std::string> environment;
    // Drops the two variables that tie a program to a daemon and a process, so a child does not
    // join with its creator's values; this daemon's own are added at the end. A list that held
    // nothing else then counts as empty.
    for (std::string& e : request.environment) {
        if (e.rfind(std::string(sim::kSimhostSocketVariable) + "=", 0) == 0) continue;
        if (e.rfind(std::string(sim::kSimhostProcessVariable) + "=", 0) == 0) continue;
        environment.push_back(std::move(e));
    }
    if (environment.empty())  // none given: this daemon's own
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind(std::string(sim::kSimhostSocketVariable) + "=", 0) != 0 &&
                std::string_view(*e).rfind(std::string(sim::kSimhostProcessVariable) + "=", 0) != 0)
                environment.emplace_back(*e);
    request.environment = std::move(environment);
    request.environment.push_back(std::string(sim::kSimhostSocketVariable) + "=" + options_.socketPath);
    request.environment.push_back(std::string(sim::kSimhostProcessVariable) + "=" + std::to_string(child->id()));
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Programs that ended without ever joining are forgotten.
        for (auto it = launched_.begin(); it != launched_.end();) it = it->second->hasExited() ? launched_.erase(it) : std::next(it);
        // Entered before the launch, because the new program may connect and look for its entry
        // before launch() has returned here.
        launched_.emplace(child->id(), child);
    }
    error = machine_->launch(*child, mainThread, request);
    if (error == ERROR_SUCCESS) {
        logLine("%s started %s (client %u, pid %d)", who.c_str(), request.executable.c_str(), child->id(), child->hostPid());
        return ERROR_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Undoes the steps above: no program will come to claim the entry, so the process is ended
        // with the error as its exit code and the references are dropped.
        launched_.erase(child->id());
    }
    child->exit(error);
    child.reset();
    mainThread.reset();
    return error;
}

void Server::startLogonPrograms()
{
    static constexpr std::u16string_view kRunKey = u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    sim::RegistryStore& registry = machine_->registry();
    sim::RegistryStore::Key key;
    if (registry.openKey(nullptr, kRunKey, key) != ERROR_SUCCESS) return;
    // All entries are collected before any program starts, because a started program may change
    // this key while it is still being counted through by index.
    std::vector<std::pair<std::u16string, std::u16string>> programs;
    for (DWORD i = 0;; ++i) {
        std::u16string name;
        DWORD type = 0, size = 0;
        // Asks for name, type and size only and passes no buffer; the text itself is read by name
        // below.
        if (registry.enumValue(key, i, name, &type, nullptr, 0, &size) != ERROR_SUCCESS) break;
        std::u16string command;
        if ((type != sim::kRegSz && type != sim::kRegExpandSz) || !registry.getString(kRunKey, name, command) || command.empty()) {
            logLine("logon: Run entry \"%s\" is no command line; passed over", sim::utf16ToUtf8(name).c_str());
            continue;
        }
        programs.emplace_back(std::move(name), std::move(command));
    }
    for (const auto& [name, command] : programs) {
        sim::LaunchRequest request;
        sim::Ref<sim::Process> child;
        sim::Ref<sim::ThreadObject> mainThread;
        // Started for the machine's default process, with an empty application name, so the
        // program is found from the command line. One that fails is logged and the others still
        // start.
        const DWORD e = startProgram(machine_->defaultProcess(), u"", command, sim::StartKind::AsUser, request, child, mainThread, "logon");
        if (e != ERROR_SUCCESS)
            logLine("logon: Run entry \"%s\" (%s) did not start: error %u", sim::utf16ToUtf8(name).c_str(),
                    sim::utf16ToUtf8(command).c_str(), e);
    }
}

void Server::serveControl(Connection& c)
{
    c.kind = Kind::Control;
    {
        Writer w(Op::HelloControl, 0, true);
        w.u32(ERROR_SUCCESS);
        w.finish();
        // The hello is answered before the first request is read; a peer that is already gone ends
        // the session here.
        if (!sim::wire::writeFrame(c.fd, w.frame())) return;
    }
    for (;;) {
        FrameHeader h{};
        std::vector<std::uint8_t> payload;
        const ReadStatus s = sim::wire::readFrame(c.fd, h, payload);
        if (s == ReadStatus::Closed) return;
        if (s != ReadStatus::Ok) {
            refuse(c, sim::wire::describe(s));
            return;
        }
        Reader r(payload.data(), payload.size());
        Writer w(static_cast<Op>(h.opcode & ~sim::wire::kReplyFlag), h.tag, true);
        // The stop is requested only after the reply has been written, so the control client still
        // hears that it was accepted.
        bool stopAfter = false;
        // A frame marked as a reply is sent to the default branch by way of Op::Error. Each case
        // reads and checks its whole request before it writes anything, and that must stay so: an
        // empty payload after the switch is the sign of a bad request.
        switch (sim::wire::isReply(h) ? Op::Error : static_cast<Op>(h.opcode)) {
        case Op::ControlStatus:
            if (!r.done()) break;
            w.u32(ERROR_SUCCESS);
            w.text(sim::utf8ToUtf16(statusReport()));
            break;
        case Op::ControlStatusJson:
            if (!r.done()) break;
            w.u32(ERROR_SUCCESS);
            w.text(sim::utf8ToUtf16(statusJson()));
            break;
        case Op::ControlStop:
            if (!r.done()) break;
            w.u32(ERROR_SUCCESS);
            stopAfter = true;
            break;
        case Op::ControlPlug:
        case Op::ControlUnplug: {
            const std::string name = sim::utf16ToUtf8(r.text());
            const unsigned bus = r.u32();
            if (!r.done()) break;
            std::string text;
            w.u32(busControl(static_cast<Op>(h.opcode), name, bus, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlFault: {
            const std::string name = sim::utf16ToUtf8(r.text());
            const std::string fault = sim::utf16ToUtf8(r.text());
            if (!r.done()) break;
            std::string text;
            w.u32(unitFault(name, fault, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlAudio: {
            simhost::AudioRequest a;
            a.unit = sim::utf16ToUtf8(r.text());
            a.action = static_cast<simhost::AudioAction>(r.u32());
            a.channel = r.u32();
            a.rate = r.u32();
            a.pcm = r.u32();
            a.midi = r.u32();
            a.channels = r.u32();
            const std::vector<std::uint8_t> bytes = r.bytes();
            // Samples take 4 bytes each: 12 bytes are 3 samples, while 10 bytes are refused as
            // malformed.
            if (!r.done() || bytes.size() % 4) break;
            a.samples.resize(bytes.size() / 4);
            // Skipped for an empty list, whose data pointer may be null and must not be given to
            // memcpy.
            if (!bytes.empty()) std::memcpy(a.samples.data(), bytes.data(), bytes.size());
            std::string text;
            simhost::AudioResult result;
            w.u32(simhost::audioControl(*machine_, a, text, result));
            w.text(sim::utf8ToUtf16(text));
            w.u32(result.channels);
            w.u32(result.rate);
            w.bytes(result.samples.data(), result.samples.size() * 4);
            break;
        }
        case Op::ControlWrite: {
            const std::string name = sim::utf16ToUtf8(r.text());
            const std::uint64_t address = r.u64();
            const std::vector<std::uint8_t> data = r.bytes();
            if (!r.done()) break;
            std::string text;
            w.u32(unitWrite(name, address, data, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlScreenshot: {
            const std::string process = sim::utf16ToUtf8(r.text());
            const std::string folder = sim::utf16ToUtf8(r.text());
            if (!r.done()) break;
            std::string text;
            w.u32(writePictures(process, folder, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlParam: {
            simhost::ParamRequest p;
            p.unit = sim::utf16ToUtf8(r.text());
            p.action = static_cast<simhost::ParamAction>(r.u32());
            p.address = r.u32();
            p.channel = r.u32();
            p.element = r.u32();
            p.value = static_cast<std::int32_t>(r.u32());
            p.json = r.u32() != 0;
            if (!r.done()) break;
            std::string text;
            w.u32(simhost::paramControl(*machine_, p, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlSelect: {
            const std::string unit = sim::utf16ToUtf8(r.text());
            const std::uint32_t input = r.u32();
            if (!r.done()) break;
            std::string text;
            w.u32(simhost::selectControl(*machine_, unit, input, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlInput: {
            simhost::InputRequest in;
            in.process = sim::utf16ToUtf8(r.text());
            in.window = sim::utf16ToUtf8(r.text());
            in.gesture = static_cast<simhost::InputGesture>(r.u32());
            in.x = static_cast<std::int32_t>(r.u32());
            in.y = static_cast<std::int32_t>(r.u32());
            in.x2 = static_cast<std::int32_t>(r.u32());
            in.y2 = static_cast<std::int32_t>(r.u32());
            in.value = static_cast<std::int32_t>(r.u32());
            const std::uint32_t button = r.u32();
            const std::uint32_t modifiers = r.u32();
            // Both numbers are checked before they are cast, button to its enum and the modifiers
            // to a byte of three flags.
            if (!r.done() || button > 2 || modifiers > 7) break;
            in.button = static_cast<sim::InputButton>(button);
            in.modifiers = static_cast<std::uint8_t>(modifiers);
            std::string text;
            w.u32(simhost::inputControl(*machine_, in, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlRegistry: {
            const std::string action = sim::utf16ToUtf8(r.text());
            const std::string key = sim::utf16ToUtf8(r.text());
            const std::string name = sim::utf16ToUtf8(r.text());
            const std::string data = sim::utf16ToUtf8(r.text());
            if (!r.done()) break;
            std::string text;
            w.u32(simhost::registryControl(machine_->registry(), action, key, name, data, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlTray: {
            const std::u16string process = r.text();
            const UINT mouse = r.u32();
            // Only these three mouse messages are passed on to programs; any other value counts as
            // a malformed request and ends the session.
            if (!r.done() || (mouse != 0x0202 && mouse != 0x0203 && mouse != 0x0205)) break;
            std::string text;
            w.u32(trayClick(process, mouse, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlShellRestart: {
            if (!r.done()) break;
            const unsigned told = sim::ShellState::of(*machine_).restart(*machine_);
            w.u32(ERROR_SUCCESS);
            w.text(sim::utf8ToUtf16("shell restarted: icons forgotten, " + std::to_string(told) + " windows told"));
            break;
        }
        case Op::ControlMenu: {
            const std::uint32_t choose = r.u32();
            const std::u16string choice = r.text();
            if (!r.done() || choose > 1) break;
            std::string text;
            w.u32(menuControl(choose != 0, choice, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlBusReset: {
            const unsigned bus = r.u32();
            if (!r.done()) break;
            std::string text;
            w.u32(busControl(Op::ControlBusReset, "", bus, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        case Op::ControlCard: {
            const std::uint32_t action = r.u32();
            // Not const, because for an add cardControl() replaces the number that was sent with
            // that of the new bus.
            unsigned bus = r.u32();
            if (!r.done() || action > 1) break;
            std::string text;
            w.u32(cardControl(action == 0, bus, text));
            w.text(sim::utf8ToUtf16(text));
            break;
        }
        default:
            break;
        }
        // Every handled request has written at least its status by now, so nothing written means
        // that its fields did not parse or that the opcode is unknown.
        if (w.payloadSize() == 0) {
            refuse(c, "malformed or unknown control request");
            return;
        }
        w.finish();
        if (!sim::wire::writeFrame(c.fd, w.frame())) return;
        if (stopAfter) {
            logLine("stop requested by simctl (pid %d)", c.peer.pid);
            requestStop();
        }
    }
}

DWORD Server::trayClick(const std::u16string& process, UINT mouseMessage, std::string& text)
{
    sim::ShellState& shell = sim::ShellState::of(*machine_);
    // The first icon whose process still exists and whose image matches is clicked; further icons
    // of the same program are not reached.
    for (const sim::NotifyIcon& icon : shell.icons()) {
        auto p = machine_->findProcess(icon.processId);
        if (!p) continue;
        std::u16string image = p->imageName();
        const std::u16string wanted = process;
        // Folds the letters A to Z only, so other characters must match exactly.
        auto lower = [](std::u16string t) {
            for (auto& ch : t) ch = ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch;
            return t;
        };
        const std::u16string a = lower(image), b = lower(wanted);
        // The name may be given without its ending: "player" finds PLAYER.EXE, as "player" plus
        // ".exe" equals the lowered image name.
        if (a != b && a != b + u".exe") continue;
        const DWORD e = shell.click(*machine_, icon.window, icon.id, mouseMessage);
        text = e == ERROR_SUCCESS ? "clicked the icon of " + sim::utf16ToUtf8(image) : "the icon's window is gone";
        return e;
    }
    text = "no notification-area icon of " + sim::utf16ToUtf8(process);
    return ERROR_NOT_FOUND;
}

DWORD Server::menuControl(bool choose, const std::u16string& choice, std::string& text)
{
    sim::OpenMenus& menus = sim::OpenMenus::of(*machine_);
    // A process that has ended in the meantime is shown as "?" and does not make the request fail.
    auto imageOf = [&](DWORD processId) {
        auto p = machine_->findProcess(processId);
        return p ? sim::utf16ToUtf8(p->imageName()) : std::string("?");
    };
    if (choose) {
        sim::OpenMenu chosen;
        UINT command = 0;
        const DWORD e = menus.answer(choice, chosen, command, text);
        // On an error text is left as answer() wrote it; the name of the program is added only
        // when a choice was made.
        if (e == ERROR_SUCCESS) text += " in the menu of " + imageOf(chosen.processId);
        return e;
    }
    const std::vector<sim::OpenMenu> open = menus.menus();
    if (open.empty()) {
        text = "no popup menu is open";
        return ERROR_NOT_FOUND;
    }
    // With several menus open only the last one of the list is described.
    const sim::OpenMenu& menu = open.back();
    text = "menu of " + imageOf(menu.processId) + ":";
    for (const sim::OpenMenuItem& item : menu.items) {
        text += "\n";
        if (item.state & sim::kMenuItemSeparator) {
            text += "  -";
            continue;
        }
        // Each state is added with a space before it and the first space is cut off at the end: a
        // checked, greyed item 5 named Mute gives its id, its text and "checked greyed", with tabs
        // between them.
        std::string state;
        if (item.state & sim::kMenuItemChecked) state += " checked";
        if (item.state & sim::kMenuItemGrayed) state += " greyed";
        if (item.state & sim::kMenuItemSubmenu) state += " submenu";
        text += "  " + std::to_string(item.id) + "\t" + sim::utf16ToUtf8(item.text) + "\t" + (state.empty() ? "enabled" : state.substr(1));
    }
    return ERROR_SUCCESS;
}

// Takes a copy of what is known about each joined client, so the caller can format it without
// holding the lock.
std::vector<Server::ProcessFacts> Server::processFacts()
{
    std::vector<ProcessFacts> out;
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& [id, client] : clients_) {
        ProcessFacts f;
        f.id = id;
        f.image = client->image;
        f.hostPid = client->hostPid;
        f.bitness = client->process->bitness();
        f.handles = client->process->handles().count();
        // Counts the thread connections that still exist; ended ones stay in the list as expired
        // entries.
        for (auto& w : client->threads) f.threads += w.expired() ? 0 : 1;
        f.elevated = client->process->elevated();
        if (f.hostPid > 0) {
            char path[4096];
            const std::string link = "/proc/" + std::to_string(f.hostPid) + "/exe";
            // readlink adds no closing zero, so the text is taken by its returned length. When the
            // link cannot be read, because the program has ended for example, the path stays
            // empty.
            const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
            if (n > 0) f.imagePath.assign(path, static_cast<std::size_t>(n));
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace simhost
