// The installed system's two start-up figures, on one simhost daemon with the build's package folder
// as D: and the default bed, set up once by `simsetup install`:
//  - the launcher: jmdlaunchapp started unelevated (as the Run key starts it at a logon), from its
//    start until the windows of jmdcm and jmdtray both exist (the launcher's own test of a running
//    program); both programs are closed between rounds, so that each round starts them afresh;
//  - the tray's menu: with jmdcm running, a right-click on jmdtray's icon (simctl tray jmdtray
//    rclick) until the open menu lists its items (simctl menu). The menu has no item that only
//    closes it (each starts a program), so the tray is closed with its menu open (its window's end
//    cancels the menu) and the launcher starts it again between rounds.
// Each beside the floor of a client program that joins the daemon and ends, taken in turns with it.
// Prints one line of figures for each. Usage: simsetup_bench [ROUNDS] (default 200, for a p99 below
// the maximum).
#include <jmbase/buildpaths.h>

#include <psapi.h>
#include <unistd.h>
#include <windows.h>

#include <jmbase/bench.h>
#include <simhost/testing/daemon.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/protocol.h"
#include "sim/simhost.h"
#include "sim/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using simhost::testing::Child;
using simhost::testing::Daemon;

constexpr const char16_t* kManagerClass = u"JMDCM_CLASSNAME";
constexpr const char16_t* kManagerTitle = u"JMDCM";
constexpr const char16_t* kTrayClass = u"Jemora FW Notify Icon CLASSNAME";
constexpr const char16_t* kTrayTitle = u"Jemora FW Notify Icon";
// The labels of the tray's menu as the package registers them.
constexpr const char* kMenuLabels[] = {"Control Panel", "HTEditor", "Driver Utility"};
constexpr DWORD kNoAnswer = 0xFFFFFFFF;

// One request on a control connection of the daemon, as simctl makes it: the reply's status
// (kNoAnswer when the daemon did not answer) and its text.
DWORD control(const std::string& socket, sim::wire::Writer& w, sim::wire::Op op, std::string& text)
{
    text.clear();
    w.finish();
    std::string error;
    const int fd = sim::connectSimhostSocket(socket, error);
    if (fd < 0) return kNoAnswer;
    sim::wire::Writer hello(sim::wire::Op::HelloControl);
    hello.finish();
    sim::wire::FrameHeader h{};
    std::vector<std::uint8_t> reply;
    const bool ok = sim::wire::writeFrame(fd, hello.frame()) && sim::wire::readFrame(fd, h, reply) == sim::wire::ReadStatus::Ok &&
                    sim::wire::writeFrame(fd, w.frame()) && sim::wire::readFrame(fd, h, reply) == sim::wire::ReadStatus::Ok &&
                    h.opcode == (static_cast<std::uint16_t>(op) | sim::wire::kReplyFlag);
    close(fd);
    if (!ok) return kNoAnswer;
    sim::wire::Reader r(reply.data(), reply.size());
    const DWORD status = r.u32();
    if (r.remaining()) text = sim::utf16ToUtf8(r.text());
    return r.ok() ? status : kNoAnswer;
}

// simctl tray jmdtray rclick.
DWORD rightClickTray(const std::string& socket, std::string& text)
{
    sim::wire::Writer w(sim::wire::Op::ControlTray, 1);
    w.text(u"jmdtray");
    w.u32(WM_RBUTTONUP);
    return control(socket, w, sim::wire::Op::ControlTray, text);
}

// simctl menu: the open menu's items.
DWORD openMenu(const std::string& socket, std::string& text)
{
    sim::wire::Writer w(sim::wire::Op::ControlMenu, 1);
    w.u32(0);
    w.text(u"");
    return control(socket, w, sim::wire::Op::ControlMenu, text);
}

bool listsTheTrayMenu(const std::string& menu)
{
    if (menu.rfind("menu of jmdtray.exe:", 0) != 0) return false;
    for (const char* label : kMenuLabels)
        if (menu.find(std::string("\t") + label + "\t") == std::string::npos) return false;
    return true;
}

// Whether a process of the machine runs the image (its base name, as "jmdcm.exe").
bool runs(const std::u16string& image)
{
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof ids, &bytes)) return true;  // cannot tell: not gone
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        if (!process) continue;  // ended meanwhile
        WCHAR name[MAX_PATH] = {};
        const DWORD n = GetModuleBaseNameW(process, nullptr, name, MAX_PATH);
        CloseHandle(process);
        if (std::u16string(reinterpret_cast<const char16_t*>(name), n) == image) return true;
    }
    return false;
}

bool bothWindows()
{
    return FindWindowW(kManagerClass, kManagerTitle) && FindWindowW(kTrayClass, kTrayTitle);
}

// Polls done every `every` until it holds; false after timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::microseconds every = std::chrono::milliseconds(1))
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(every);
    }
}

// Closes a program's window as a setup does and waits until its process has left the machine (so
// that the next start finds neither its window nor its mutex).
bool closeProgram(const char16_t* windowClass, const char16_t* title, const std::u16string& image)
{
    if (HWND window = FindWindowW(windowClass, title)) (void)PostMessageW(window, WM_CLOSE, 0, 0);  // gone meanwhile: nothing to close
    return waitUntil([&] { return !runs(image); }, std::chrono::seconds(30), std::chrono::milliseconds(5));
}

// A whole number of rounds from 1 to 10000.
bool parseRounds(const char* text, long& rounds)
{
    char* end = nullptr;
    errno = 0;
    rounds = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == 0 && rounds >= 1 && rounds <= 10000;
}

int fail(const Daemon& daemon, const std::string& what)
{
    std::fprintf(stderr, "simsetup_bench: %s\n--- the daemon's log ---\n%s", what.c_str(), daemon.logText().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    long rounds = 200;
    if (argc > 2 || (argc == 2 && !parseRounds(argv[1], rounds)))
        return std::fprintf(stderr, "usage: simsetup_bench [ROUNDS] (1 to 10000, default 200)\n"), 2;
    Daemon daemon;
    daemon.builtinDrivers = false;
    if (!daemon.start({"--media", JM_PACKAGE_DIR})) return fail(daemon, "no daemon");
    simhost::testing::ClientScope client(daemon.socket);
    if (!client) return fail(daemon, "this process joins no daemon: " + client.error);

    // The machine set up as a person installs the system; the launcher it starts brings both up.
    const int installed = Child::spawn(SIMSETUP_EXE, {"install"}, daemon.clientEnvironment(), daemon.log).wait(std::chrono::seconds(300));
    if (installed != 0) return fail(daemon, "simsetup install ended with " + std::to_string(installed));
    if (!waitUntil(bothWindows, std::chrono::seconds(60))) return fail(daemon, "jmdcm and jmdtray did not come up after the install");
    const std::string launcher = daemon.state + "/drive-c/Program Files (x86)/Jemora/DOVodizu/jmdlaunchapp.exe";
    const auto launch = [&](double* us) {
        const auto start = Clock::now();
        Child p = Child::spawn(launcher, {}, daemon.clientEnvironment(), daemon.log);
        const bool up = p.pid > 0 && waitUntil(bothWindows, std::chrono::seconds(60));
        if (us) *us = jmbase::testing::microseconds(Clock::now() - start);
        return p.wait(std::chrono::seconds(60)) == 0 && up;
    };
    const auto floorRound = [&](std::vector<double>& floor) {
        int status = -2;
        floor.push_back(jmbase::testing::timeMicroseconds([&] { status = daemon.client({"exit", "0"}).wait(std::chrono::seconds(60)); }));
        return status == 0;
    };

    // The launcher: both programs closed before each start.
    std::vector<double> starts, floor;
    for (long i = 0; i < rounds; ++i) {
        if (!closeProgram(kManagerClass, kManagerTitle, u"jmdcm.exe") || !closeProgram(kTrayClass, kTrayTitle, u"jmdtray.exe"))
            return fail(daemon, "jmdcm or jmdtray did not end after WM_CLOSE");
        if (!floorRound(floor)) return fail(daemon, "the client program did not end with 0");
        double us = 0;
        if (!launch(&us)) return fail(daemon, "jmdlaunchapp did not bring up jmdcm and jmdtray (round " + std::to_string(i) + ")");
        starts.push_back(us);
    }
    jmbase::testing::printLatency("jmdlaunchapp start to jmdcm's and jmdtray's windows", jmbase::testing::latencyFigures(starts),
                                  jmbase::testing::latencyFigures(floor));

    // The tray's menu: jmdcm stays; a fresh tray each round, its icon there before the click.
    std::vector<double> menus, menuFloor;
    std::string text;
    for (long i = 0; i < rounds; ++i) {
        if (!closeProgram(kTrayClass, kTrayTitle, u"jmdtray.exe")) return fail(daemon, "jmdtray did not end after WM_CLOSE");
        if (openMenu(daemon.socket, text) != ERROR_NOT_FOUND) return fail(daemon, "a menu is still open: " + text);
        if (!floorRound(menuFloor)) return fail(daemon, "the client program did not end with 0");
        if (!launch(nullptr)) return fail(daemon, "jmdlaunchapp did not bring jmdtray back (round " + std::to_string(i) + ")");
        Clock::time_point start;
        DWORD clicked = kNoAnswer;
        // The icon is added as the tray's window is made; until then the click finds none.
        if (!waitUntil(
                [&] {
                    start = Clock::now();
                    clicked = rightClickTray(daemon.socket, text);
                    return clicked != ERROR_NOT_FOUND;
                },
                std::chrono::seconds(30)) ||
            clicked != ERROR_SUCCESS)
            return fail(daemon, "the right-click on jmdtray's icon failed: " + text);
        if (!waitUntil([&] { return openMenu(daemon.socket, text) == ERROR_SUCCESS && listsTheTrayMenu(text); }, std::chrono::seconds(30),
                       std::chrono::microseconds(200)))
            return fail(daemon, "the tray's menu did not open with its items: " + text);
        menus.push_back(jmbase::testing::microseconds(Clock::now() - start));
    }
    jmbase::testing::printLatency("simctl tray jmdtray rclick to the menu listed", jmbase::testing::latencyFigures(menus),
                                  jmbase::testing::latencyFigures(menuFloor));
    std::printf("the tray's %s\n", text.c_str());
    if (!closeProgram(kTrayClass, kTrayTitle, u"jmdtray.exe") || !closeProgram(kManagerClass, kManagerTitle, u"jmdcm.exe"))
        return fail(daemon, "jmdcm or jmdtray did not end after WM_CLOSE");
    return 0;
}
