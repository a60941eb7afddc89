// The extension on a simhost daemon with the whole system (the bus driver, the transfer library,
// jmdcm connecting the default bed's two units; simhost_system.h), ParmBank and the family's ASIO
// driver registered: the stand-in host, whose default audio set-up names the units' ports as the
// system layer names them, loads ht_extension_u, answers the first-run question with "Yes" and
// watches. The master driver becomes the family's, the hardware device is registered, every port of
// both units shows in the host, both units took the extension's identity as their host text, and
// start-up finished (its reset cleared a bus send level set before). Both units unplugged: the
// extension's status check releases them (the hardware device goes); one plugged in again: it
// rescans (the device comes back) and start-up finishes again (the idle stages behind it run
// again). The hardware pane: the host opens it from the registered device, a level set in it
// reaches the unit, a change on the unit reaches it, and the host's hardware command draws it.
// The strip pane of an input channel: opened from the channel's panel, a knob drag in its window
// reaches the unit. And a selected track: the unit's input LEDs that feed it wink, then stay lit;
// a choice of input on the unit routes the track to the bus of that input, whose LEDs then light.
// A project saved by one run of the host with the unit's setup ("HWST") and opened by the next:
// the unit's reverb back, its external-effect message (simctl status shows the last one) taken.
#include <jmbase/buildpaths.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "jmdbus/testing/simhost_system.h"
#include "zusystem/zusystemwin.h"

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::SimhostSystem;
using simhost::testing::Child;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct HostPort {
    bool input;
    std::string name;
};

// The units' audio ports as the system layer gives them, each named as the family's ASIO driver
// names its channels ("<unit name> <channel name>"), in the driver's unit order, inputs first.
// Empty when the system layer cannot be read.
std::vector<HostPort> systemPorts(const SimhostSystem& system, std::string& error)
{
    simhost::testing::ClientScope scope(system.daemon.socket);
    if (!scope) {
        error = scope.error;
        return {};
    }
    std::unique_ptr<zusystem::CZuSystemWin> zu(zusystem::CZuSystemWin::create());
    zusystem::ZuSystemStatus status{};
    if (!zu || zu->open() != zusystem::kZuOk || zu->getSystemStatus(&status) != zusystem::kZuOk) {
        error = "the system layer did not open";
        return {};
    }
    std::vector<HostPort> ports;
    for (std::uint32_t u = 0; u < status.unitCount && u < zusystem::kZuMaxUnits; ++u) {
        const zusystem::ZuSystemUnit& unit = status.units[u];
        for (const bool input : {true, false}) {
            std::uint32_t count = 0;
            if (zu->getPortCount(unit.deviceId, input, &count) != zusystem::kZuOk || count == 0) {
                error = std::string("no ports of ") + unit.unitName;
                return {};
            }
            std::vector<zusystem::ZuPortName> names(count);
            if (zu->getPortNames(unit.deviceId, input, names.data(), count) != zusystem::kZuOk) {
                error = std::string("no port names of ") + unit.unitName;
                return {};
            }
            for (const zusystem::ZuPortName& n : names) ports.push_back({input, std::string(unit.unitName) + " " + n});
        }
    }
    return ports;
}

// The ports the stand-in host's default audio set-up names (its "port" lines), in its order.
std::vector<HostPort> defaultSetupPorts()
{
    std::vector<HostPort> ports;
    std::ifstream in(VST3HOST_DEFAULT_SETUP);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("port\t", 0) != 0) continue;
        const std::size_t tab = line.find('\t', 5);
        if (tab == std::string::npos) continue;
        ports.push_back({line.compare(5, tab - 5, "in") == 0, line.substr(tab + 1)});
    }
    return ports;
}

// The name of the default set-up's input bus whose first port is port ("" when there is none).
std::string defaultSetupBusOf(const std::string& port)
{
    std::ifstream in(VST3HOST_DEFAULT_SETUP);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("bus\tin\t", 0) != 0) continue;
        const std::size_t name = 7, tab = line.find('\t', name);
        if (tab == std::string::npos) continue;
        const std::size_t end = line.find('\t', tab + 1);
        if (line.compare(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1, port) == 0)
            return line.substr(name, tab - name);
    }
    return "";
}

std::set<std::pair<bool, std::string>> asSet(const std::vector<HostPort>& ports)
{
    std::set<std::pair<bool, std::string>> set;
    for (const HostPort& p : ports) set.insert({p.input, p.name});
    return set;
}

// ParmBank and the family's ASIO driver registered on the daemon; "" or what failed.
std::string registerServers(const SimhostSystem& system)
{
    for (const char* server : {JM_PARMBANK, JM_JMDASIO64})
        if (std::string failed = system.registerServer(server); !failed.empty()) return failed;
    return {};
}

// What the host prints while it watches, a block a second ("--- N s", the mixer tree, the ports,
// the master driver, the hardware devices, the host calls since the last block). The blocks are
// read in order; a wait looks only at blocks that begin after it began, so that what it finds
// was printed after the step before it.
class Watch {
public:
    explicit Watch(Child& host) : host_(host) {}

    // The first block begun during this wait for which wanted holds; "" when none comes in time
    // (or the host ended). Every block read on the way is seen, its host calls kept.
    std::string next(const std::function<bool(const std::string&)>& wanted, std::chrono::seconds timeout = 90s)
    {
        drain();
        bool begunHere = false;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = host_.readLine(2s);
            if (line.empty()) {
                if (host_.pid <= 0) return "";
                if (const int status = host_.wait(0ms); status != -1) {
                    exitStatus_ = status;
                    return "";
                }
                continue;
            }
            if (!take(line)) continue;
            // A new block begun: the one before is whole.
            const std::string block = last_;
            if (begunHere && wanted(block)) return block;
            begunHere = true;
        }
        return "";
    }
    // The host calls of every block seen, in order, one a line.
    const std::string& calls() const { return calls_; }
    const std::string& last() const { return last_; }
    // The host's exit status once a wait saw it end (-1 before).
    int exitStatus() const { return exitStatus_; }

    // Reads what the host printed up to now (until it prints nothing for a moment): a test that
    // waits for something else reads on, or the host's prints would fill the pipe and stop it.
    void drain()
    {
        for (std::string line = host_.readLine(200ms); !line.empty(); line = host_.readLine(200ms)) (void)take(line);
    }

private:
    // One line into the current block; true when it began a new block (the one before is last()).
    bool take(const std::string& line)
    {
        if (line.rfind("--- ", 0) != 0) {
            current_ += line + "\n";
            return false;
        }
        const std::size_t at = current_.find("\nhost calls:");
        if (at != std::string::npos) {
            const std::size_t first = current_.find('\n', at + 1);
            if (first != std::string::npos) calls_ += current_.substr(first + 1);
        }
        last_ = current_;
        current_ = line + "\n";
        return true;
    }

    Child& host_;
    std::string current_;
    std::string calls_;
    std::string last_;
    int exitStatus_ = -1;
};

bool showsPort(const std::string& block, const HostPort& p)
{
    const std::string line = std::string(p.input ? "\n  in  \"" : "\n  out \"") + p.name + "\"";
    for (std::size_t at = block.find(line); at != std::string::npos; at = block.find(line, at + 1)) {
        const char after = at + line.size() < block.size() ? block[at + line.size()] : '\n';
        if (after == '\n' || after == ' ') return true;
    }
    return false;
}

// The input LEDs simctl status shows for a unit (" 0 0 12 12 0 0 0 0", or " none set"); "" when
// the unit is not listed.
std::string ledsOf(const std::string& status, const std::string& unit)
{
    const std::size_t at = status.find("\n    " + unit + " (");
    if (at == std::string::npos) return "";
    const std::size_t line = status.find('\n', at + 1);  // the unit's line, then its host text and LEDs
    const std::size_t end = line == std::string::npos ? std::string::npos : status.find('\n', line + 1);
    const std::size_t leds = line == std::string::npos ? std::string::npos : status.find("input LEDs:", line);
    if (leds == std::string::npos || leds > end) return "";
    return status.substr(leds + 11, end - leds - 11);
}

constexpr const char* kDeviceRegistered = "hardware devices: 41EF8D9969127C4FB3DE4E8A9CFB3A8C";

// The daemon with ParmBank and the family's driver registered and both units connected, and the
// host's audio set-up of every port of both units as the system layer names them.
struct ExtensionSimhost : ::testing::Test {
    SimhostSystem system;
    std::vector<HostPort> ports;

    void SetUp() override
    {
        ASSERT_EQ(system.start(), "");
        ASSERT_EQ(registerServers(system), "");
        ASSERT_TRUE(SimhostSystem::eventually([&] { return system.unitsConnected(2); }, 90s)) << system.status() << system.daemon.logText();
        std::string error;
        ports = systemPorts(system, error);
        ASSERT_FALSE(ports.empty()) << error;
    }
};

TEST_F(ExtensionSimhost, TheHostLoadsTheExtensionWhichOpensBothUnitsAndFinishesStartUp)
{
    for (const char* unit : {"HT470DS ", "HT470R "})
        EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const HostPort& p) { return p.name.rfind(unit, 0) == 0; })) << unit;
    // The host's default audio set-up names every port of both units as the system layer names
    // them, and nothing else.
    EXPECT_EQ(asSet(defaultSetupPorts()), asSet(ports)) << "the default set-up is not what the driver gives";

    // A bus send level on the unit before the host starts: the start-up reset takes it to 0.
    int exitStatus = -1;
    (void)system.simctl({"param", "HT470DS", "25", "3", "--set", "90"}, &exitStatus);
    ASSERT_EQ(exitStatus, 0);
    ASSERT_NE(system.simctl({"param", "HT470DS", "25", "3"}).find("90"), std::string::npos);

    Child host = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch"});
    ASSERT_GT(host.pid, 0);
    Watch watch(host);

    // The family's driver is the master, the hardware device registered, and the host shows every
    // port of both units.
    const std::string started = watch.next([](const std::string& b) { return b.find(kDeviceRegistered) != std::string::npos; }, 150s);
    ASSERT_FALSE(started.empty()) << watch.last() << system.daemon.logText();
    EXPECT_NE(started.find("master driver: \"Jemora Quellmark FW ASIO\""), std::string::npos) << started;
    for (const HostPort& p : ports) EXPECT_TRUE(showsPort(started, p)) << p.name << " in\n" << started;

    // Both units greeted on their host-extension ports; the reset's send level at 0.
    EXPECT_TRUE(SimhostSystem::eventually([&] { return occurrences(system.status(), "host text: \"WIX\" / \"V1.6.0\"") == 2; }, 10s))
        << system.status();
    EXPECT_TRUE(SimhostSystem::eventually(
        [&] {
            const std::string v = system.simctl({"param", "HT470DS", "25", "3"});
            return v.find("90") == std::string::npos && v.find('0') != std::string::npos;
        },
        60s))
        << system.simctl({"param", "HT470DS", "25", "3"});

    // Both units unplugged: the next status check releases every unit, and with the last one the
    // hardware device goes.
    for (const char* unit : {"HT470DS", "HT470R"}) {
        (void)system.simctl({"unplug", unit}, &exitStatus);
        EXPECT_EQ(exitStatus, 0) << unit;
    }
    const std::string released = watch.next([](const std::string& b) { return b.find("\nhardware devices: none\n") != std::string::npos; });
    ASSERT_FALSE(released.empty()) << watch.last();

    // The HT470DS plugged in again: jmdcm connects it, and the extension's status check rescans; the
    // hardware device comes back, registered in the idle call of that rescan.
    const std::size_t callsBeforePlug = watch.calls().size();
    (void)system.simctl({"plug", "HT470DS"}, &exitStatus);
    ASSERT_EQ(exitStatus, 0);
    const std::string back = watch.next([](const std::string& b) { return b.find(kDeviceRegistered) != std::string::npos; }, 150s);
    ASSERT_FALSE(back.empty()) << watch.last() << system.status();

    // Start-up finished again: the rescan cleared it, and until the new unit's memory reports ready
    // no idle stage behind start-up runs, the output check with its reads of the mixer tree among
    // them. A read of the mixer logged after the registration is that output check.
    const auto finishedAgain = [&] {
        const std::string since = watch.calls().substr(callsBeforePlug);
        const std::size_t registered = since.find("  registerDevice ");  // not "unregisterDevice"
        return registered != std::string::npos && since.find("getChildCount", registered) != std::string::npos;
    };
    const std::string after = watch.next([&](const std::string&) { return finishedAgain(); }, 120s);
    EXPECT_FALSE(after.empty()) << watch.calls().substr(callsBeforePlug);
    EXPECT_NE(after.find(kDeviceRegistered), std::string::npos) << after;

    // The watch ends at an interrupt, the extension terminated as the host ends.
    ::kill(host.pid, SIGINT);
    (void)watch.next([](const std::string&) { return false; }, 60s);
    EXPECT_EQ(watch.exitStatus(), 0) << system.daemon.logText();
}

// The stand-in host opens the hardware pane as the co-brand host's user does, once the hardware
// device is registered, and turns the HT470DS's headphone level: the unit's memory takes it
// (address 197). A change made on the unit itself, reported on its editor port to the extension's
// memory of it, moves the pane's value.
TEST_F(ExtensionSimhost, TheHardwarePaneSetsTheUnitsHeadphoneLevelAndFollowsTheUnit)
{
    // The pane's units in the driver's order (the ports' order): the HT470DS's controller.
    std::vector<std::string> units;
    for (const HostPort& p : ports) {
        const std::string unit = p.name.substr(0, p.name.find(' '));
        if (std::find(units.begin(), units.end(), unit) == units.end()) units.push_back(unit);
    }
    const auto desk = std::find(units.begin(), units.end(), "HT470DS");
    ASSERT_NE(desk, units.end());
    const std::string level = "hardware" + std::to_string(desk - units.begin()) + "/phonesLevel0";
    // "HT470DS SysHeadphone1Level (197) channel 0: N": N, or -1.
    const auto onUnit = [&] {
        const std::string text = system.simctl({"param", "HT470DS", "197"});
        const std::size_t at = text.rfind(": ");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 2);
    };
    ASSERT_NE(onUnit(), 40);

    Child host = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "--pane", level + "=40"});
    ASSERT_GT(host.pid, 0);
    Watch watch(host);
    const std::string set = watch.next([&](const std::string& b) { return b.find(level + " = 40 ") != std::string::npos; }, 150s);
    ASSERT_FALSE(set.empty()) << watch.last() << system.daemon.logText();
    EXPECT_TRUE(SimhostSystem::eventually([&] { return onUnit() == 40; }, 30s)) << onUnit();

    // The unit's own change reaches the pane.
    int exitStatus = -1;
    (void)system.simctl({"param", "HT470DS", "197", "0", "--set", "20"}, &exitStatus);
    ASSERT_EQ(exitStatus, 0);
    const std::string followed = watch.next([&](const std::string& b) { return b.find(level + " = 20 ") != std::string::npos; }, 60s);
    EXPECT_FALSE(followed.empty()) << watch.last();
    ::kill(host.pid, SIGINT);
    (void)watch.next([](const std::string&) { return false; }, 60s);
    EXPECT_EQ(watch.exitStatus(), 0) << system.daemon.logText();

    // A person's way to the same pane: the hardware command prints what the host made of the
    // window's template and the value, and writes the window's picture (a PNG at the template's
    // 400 x 229).
    const std::string picture = system.daemon.dir.path + "/pane.png";
    Child shot = system.program(VST3HOST_EXE,
                                {"--extension", HTEXT_MODULE, "--answer", "first", "hardware", "--show", level, "--screenshot", picture});
    ASSERT_GT(shot.pid, 0);
    std::string printed;
    for (std::string line = shot.readLine(150s); !line.empty(); line = shot.readLine(30s)) printed += line + "\n";
    EXPECT_EQ(shot.wait(60s), 0) << printed << system.daemon.logText();
    EXPECT_NE(printed.find("window \"HT470"), std::string::npos) << printed;
    EXPECT_NE(printed.find("unresolved: none\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(level + " = 20 \""), std::string::npos) << printed;
    std::ifstream in(picture, std::ios::binary);
    std::string head(24, '\0');
    in.read(head.data(), 24);
    ASSERT_EQ(head.compare(1, 3, "PNG"), 0) << picture;
    const auto word = [&](std::size_t at) {
        return static_cast<unsigned char>(head[at]) << 24 | static_cast<unsigned char>(head[at + 1]) << 16 |
               static_cast<unsigned char>(head[at + 2]) << 8 | static_cast<unsigned char>(head[at + 3]);
    };
    EXPECT_EQ(word(16), 400);
    EXPECT_EQ(word(20), 229);
}

// The value simctl param prints for a unit's parameter on a channel ("NAME (ID) channel C: V"), or
// -1 when it prints none.
int paramValue(SimhostSystem& system, const char* unit, const char* param, const char* channel)
{
    const std::string text = system.simctl({"param", unit, param, channel});
    const std::size_t colon = text.rfind(": ");
    if (colon == std::string::npos) return -1;
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + colon + 2, &end, 10);
    return end && end != text.c_str() + colon + 2 ? static_cast<int>(v) : -1;
}

// The strip pane of the HT470DS's first input pair: the host's user adds a track recording from the
// pair (the mixer's change after which the extension gives its input channels their panes), opens
// the strip window from the channel's panel ("editInsert") and drags the strip's drive knob; the
// edit reaches the unit's memory of that strip (FxCompDrive, 108, on channel 0).
TEST_F(ExtensionSimhost, TheStripPaneOfAnInputChannelOpensAndAKnobDragChangesTheUnitsMemory)
{
    const auto first =
        std::find_if(ports.begin(), ports.end(), [](const HostPort& p) { return p.input && p.name.rfind("HT470DS ", 0) == 0; });
    ASSERT_NE(first, ports.end());
    const std::string bus = defaultSetupBusOf(first->name);
    ASSERT_FALSE(bus.empty()) << first->name;
    const std::string script = system.daemon.dir.path + "/drag.txt";
    // The drive knob of the strip's editor, below the window's 25-pixel header: up by 60 pixels.
    std::ofstream(script) << "move 200 217\ntick 2\ndrag 200 217 200 157 6\ntick 5\n";
    const std::string picture = system.daemon.dir.path + "/strip.png";

    // No drive on the strip before the host runs.
    int exitStatus = -1;
    (void)system.simctl({"param", "HT470DS", "108", "0", "--set", "0"}, &exitStatus);
    ASSERT_EQ(exitStatus, 0);
    ASSERT_EQ(paramValue(system, "HT470DS", "108", "0"), 0) << system.simctl({"param", "HT470DS", "108", "0"});
    Child host = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "--at", "1:track Vocals=" + bus,
                                               "--at", "1:pane " + bus + " editInsert=1", "--at", "1:script JemoraVstEditor " + script,
                                               "--at", "1:screenshot JemoraVstEditor " + picture});
    ASSERT_GT(host.pid, 0);
    Watch watch(host);
    // The steps print as they are done, each in the print of its second: the blocks on the way are
    // looked at for the pane step and for refusals.
    const std::string paneStep = "step \"pane " + bus + " editInsert=1\"\n";
    bool paneSet = false;
    std::string refusals;
    const std::string dragged = watch.next(
        [&](const std::string& b) {
            paneSet = paneSet || b.find(paneStep) != std::string::npos;
            std::istringstream lines(b);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("step ", 0) == 0 && line.size() > 8 && line.compare(line.size() - 8, 8, " refused") == 0)
                    refusals += line + "\n";
            return b.find("step \"script JemoraVstEditor " + script + "\"\n") != std::string::npos;
        },
        240s);
    ASSERT_FALSE(dragged.empty()) << watch.last() << system.daemon.logText();
    EXPECT_EQ(refusals, "");
    EXPECT_TRUE(paneSet);
    EXPECT_TRUE(SimhostSystem::eventually([&] { return paramValue(system, "HT470DS", "108", "0") > 0; }, 30s))
        << system.simctl({"param", "HT470DS", "108", "0"});
    // The window's picture, taken right after the script in the same print.
    EXPECT_NE(dragged.find("step \"screenshot JemoraVstEditor " + picture + "\"\n"), std::string::npos) << dragged;
    EXPECT_TRUE(std::ifstream(picture).good());

    ::kill(host.pid, SIGINT);
    (void)watch.next([](const std::string&) { return false; }, 60s);
    EXPECT_EQ(watch.exitStatus(), 0) << system.daemon.logText();
}

TEST_F(ExtensionSimhost, ASelectedTracksInputLedsWinkThenStayLitAndTheUnitsInputChoiceRoutesIt)
{
    // The host with its default set-up: a stereo track fed from the HT470DS's analog inputs 3 and 4,
    // selected by the user at the first print.
    Child host = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "--at",
                                               "1:track Voice=HT470DS Analog 3/4", "--at", "1:select Voice"});
    ASSERT_GT(host.pid, 0);
    Watch watch(host);
    const std::string fed = watch.next(
        [](const std::string& b) {
            return b.find("AudioChannel \"Voice\":") != std::string::npos && b.find(kDeviceRegistered) != std::string::npos;
        },
        150s);
    ASSERT_FALSE(fed.empty()) << watch.last() << system.daemon.logText();
    EXPECT_NE(fed.find("fed from \"HT470DS Analog 3/4\""), std::string::npos) << fed;
    EXPECT_NE(fed.find("selected 1"), std::string::npos) << fed;

    // Once the extension's start-up finished, the LEDs of inputs 3 and 4 wink (12) and after two
    // seconds stay lit (15) while the track is selected; the HT470R feeds no watched track. The
    // lit state is required. A status poll takes about as long as the wink lasts on a loaded
    // machine, so the wink is recorded when a poll caught it (the manual-clock tests hold its
    // bytes and its two seconds); nothing but 0, the wink and the lit state may show meanwhile.
    const auto ds = [&] { return ledsOf(system.status(), "HT470DS"); };
    const auto lit = [&](const char* idle, const char* winking, const char* wanted, std::chrono::seconds limit, const char* property) {
        std::string last, unexpected;
        std::chrono::steady_clock::time_point winked{};
        const bool done = SimhostSystem::eventually(
            [&] {
                last = ds();
                if (last == winking && winked == std::chrono::steady_clock::time_point{}) winked = std::chrono::steady_clock::now();
                else if (last != idle && last != winking && last != wanted && last != " 0 0 0 0 0 0 0 0" && last != " none set")
                    unexpected = last;
                return last == wanted;
            },
            limit, [&] { watch.drain(); });
        EXPECT_EQ(unexpected, "") << "LEDs neither off, winking nor lit";
        RecordProperty(property,
                       winked == std::chrono::steady_clock::time_point{}
                           ? -1
                           : static_cast<int>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - winked).count()));
        return done ? std::string() : last;
    };
    ASSERT_EQ(lit(" 0 0 0 0 0 0 0 0", " 0 0 12 12 0 0 0 0", " 0 0 15 15 0 0 0 0", 150s, "lit_ms_after_wink_seen_3_4"), "") << watch.last();
    const std::string r = ledsOf(system.status(), "HT470R");
    EXPECT_TRUE(r.find("12") == std::string::npos && r.find("15") == std::string::npos) << r;

    // The fifth input chosen on the unit: the selected stereo track goes to the set-up's bus of
    // inputs 5 and 6, and those LEDs wink and then stay lit.
    int exitStatus = -1;
    const std::string chosen = system.simctl({"select", "HT470DS", "5"}, &exitStatus);
    ASSERT_EQ(exitStatus, 0) << chosen;
    const std::string routed =
        watch.next([](const std::string& b) { return b.find("fed from \"HT470DS Analog 5/6\"") != std::string::npos; }, 30s);
    EXPECT_FALSE(routed.empty()) << watch.last();
    EXPECT_EQ(lit(" 0 0 15 15 0 0 0 0", " 0 0 0 0 12 12 0 0", " 0 0 0 0 15 15 0 0", 30s, "lit_ms_after_wink_seen_5_6"), "");

    // A number that is no input and a unit the bed does not have are refused.
    (void)system.simctl({"select", "HT470DS", "21"}, &exitStatus);
    EXPECT_EQ(exitStatus, 2);
    (void)system.simctl({"select", "Nowhere", "5"}, &exitStatus);
    EXPECT_NE(exitStatus, 0);

    ::kill(host.pid, SIGINT);
    (void)watch.next([](const std::string&) { return false; }, 60s);
    EXPECT_EQ(watch.exitStatus(), 0) << system.daemon.logText();
}

// The value an integer key of the project file's "HWST" list holds ("  i KEY VALUE", the key in
// hex), or -1 when the file has no such key.
long long storedSetupValue(const std::string& file, const std::string& key)
{
    std::ifstream in(file);
    std::string hex;
    for (unsigned char c : key) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    bool inSetup = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "o 48575354") inSetup = true;  // "HWST"
        else if (line == "end") inSetup = false;
        else if (inSetup && line.rfind("  i " + hex + " ", 0) == 0) return std::atoll(line.c_str() + 5 + hex.size());
    }
    return -1;
}

// The whole road of a project's hardware setup in the stand-in host: one run saves a new project
// with the HT470DS's reverb and its external-effect state as simctl set them (the unit in the
// External FX I/O mode); the unit is then used otherwise; the next run opens the file, and the unit
// holds the stored reverb again and took the external-effect message on its host-extension port,
// the flag 0x40 added for the External FX mode.
TEST_F(ExtensionSimhost, AProjectSavedInOneHostRunBringsTheUnitsSetupBackInTheNext)
{
    struct Setting {
        const char* id;
        int stored, other;
    };
    // FxRevTime, FxRevDiff, FxRevIniDly.
    const Setting reverb[] = {{"130", 40, 1}, {"131", 5, 1}, {"132", 20, 1}};
    const auto set = [&](const char* id, int value) {
        int exitStatus = -1;
        (void)system.simctl({"param", "HT470DS", id, "0", "--set", std::to_string(value)}, &exitStatus);
        return exitStatus == 0;
    };
    ASSERT_TRUE(set("200", 4));  // SysDioPatchMode: External FX
    ASSERT_TRUE(set("202", 1));  // SysExtFxMode
    for (const Setting& s : reverb) ASSERT_TRUE(set(s.id, s.stored)) << s.id;
    const std::string file = system.daemon.dir.path + "/session.prj";
    Child saving = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "project", "new", "save", file});
    ASSERT_GT(saving.pid, 0);
    std::string printed;
    for (std::string line = saving.readLine(120s); !line.empty(); line = saving.readLine(30s)) printed += line + "\n";
    ASSERT_EQ(saving.wait(60s), 0) << printed << system.daemon.logText();
    // Both units' blocks; the HT470DS's is one of them (the driver's order).
    ASSERT_EQ(storedSetupValue(file, "NUMS"), 2) << printed;
    const int block = storedSetupValue(file, "RTIME0") == 40 ? 0 : 1;
    EXPECT_EQ(storedSetupValue(file, "RTIME" + std::to_string(block)), 40);
    EXPECT_EQ(storedSetupValue(file, "EXTFX" + std::to_string(block)), 1);

    // The unit used otherwise.
    ASSERT_TRUE(set("202", 0));
    for (const Setting& s : reverb) ASSERT_TRUE(set(s.id, s.other)) << s.id;
    const auto values = [&] {
        std::string text;
        for (const Setting& s : reverb) text += system.simctl({"param", "HT470DS", s.id, "0"});
        return text;
    };
    const auto holds = [&](bool stored) {
        for (const Setting& s : reverb)
            if (paramValue(system, "HT470DS", s.id, "0") != (stored ? s.stored : s.other)) return false;
        return true;
    };
    ASSERT_TRUE(holds(false)) << values();

    Child host = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "project", "open", file});
    ASSERT_GT(host.pid, 0);
    Watch watch(host);
    EXPECT_TRUE(SimhostSystem::eventually([&] { return holds(true); }, 60s, [&] { watch.drain(); })) << values();
    // The external-effect message as the unit took it: SysExtFxMode 1 with 0x40.
    const std::string status = system.status();
    const std::size_t unit = status.find("\n    HT470DS (");
    ASSERT_NE(unit, std::string::npos) << status;
    const std::string effect = "external effect from the host: ";
    const std::size_t at = status.find(effect, unit);
    ASSERT_NE(at, std::string::npos) << status;
    EXPECT_EQ(status.substr(at + effect.size(), 5), "0x41\n") << status;

    // The watch's first print: it runs, and ends at an interrupt.
    EXPECT_FALSE(watch.next([](const std::string&) { return true; }, 60s).empty()) << watch.last();
    ::kill(host.pid, SIGINT);
    (void)watch.next([](const std::string&) { return false; }, 60s);
    EXPECT_EQ(watch.exitStatus(), 0) << system.daemon.logText();
}

// A track's input strip on the road: one run adds a track fed from the HT470DS's analog inputs 1
// and 2 and saves the project once the IO module has given the track's input its pane; the unit's
// strip is then used otherwise; the next run opens the file and adds the same track, and the unit
// holds the stored strip values again.
TEST_F(ExtensionSimhost, AProjectSavedWithATrackBringsItsInputStripBack)
{
    struct Setting {
        const char* id;
        int stored, other;
    };
    // FxCompDrive and the strip value after it, on the strip channel of inputs 1 and 2.
    const Setting strip[] = {{"108", 50, 100}, {"109", 60, 184}};
    const auto set = [&](const char* id, int value) {
        int exitStatus = -1;
        (void)system.simctl({"param", "HT470DS", id, "0", "--set", std::to_string(value)}, &exitStatus);
        return exitStatus == 0;
    };
    const auto holds = [&](bool stored) {
        for (const Setting& s : strip)
            if (paramValue(system, "HT470DS", s.id, "0") != (stored ? s.stored : s.other)) return false;
        return true;
    };
    const std::string file = system.daemon.dir.path + "/tracks.prj";
    const std::string bus = "HT470DS Analog 1/2";
    Child saving = system.program(VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "--watch-for", "12", "--at",
                                                 "1:track Vox=" + bus, "--at", "10:project save " + file, "project", "new"});
    ASSERT_GT(saving.pid, 0);
    // The strip set on the unit once the IO module has started (its start resets the units) and
    // the track is there, before the save.
    std::string printed;
    bool stripSet = false;
    for (std::string line = saving.readLine(120s); !line.empty(); line = saving.readLine(30s)) {
        printed += line + "\n";
        if (!stripSet && line == "step \"track Vox=" + bus + "\"") {
            for (const Setting& s : strip) ASSERT_TRUE(set(s.id, s.stored)) << s.id;
            stripSet = true;
        }
        if (line.rfind("step \"project save ", 0) == 0) {
            EXPECT_TRUE(stripSet && holds(true)) << "saved before the strip was set";
        }
    }
    ASSERT_EQ(saving.wait(60s), 0) << printed << system.daemon.logText();
    ASSERT_NE(printed.find("step \"project save " + file + "\"\n"), std::string::npos) << printed;
    // One input record: the track's, in the HT470DS's block.
    EXPECT_EQ(storedSetupValue(file, "PNNUMS0") + storedSetupValue(file, "PNNUMS1"), 1) << printed;

    for (const Setting& s : strip) ASSERT_TRUE(set(s.id, s.other)) << s.id;
    ASSERT_TRUE(holds(false));
    Child host = system.program(
        VST3HOST_EXE, {"--extension", HTEXT_MODULE, "--answer", "first", "--watch", "--at", "1:track Vox=" + bus, "project", "open", file});
    ASSERT_GT(host.pid, 0);
    Watch watch(host);
    EXPECT_TRUE(SimhostSystem::eventually([&] { return holds(true); }, 60s, [&] { watch.drain(); }))
        << system.simctl({"param", "HT470DS", "108", "0"}) << system.simctl({"param", "HT470DS", "109", "0"}) << watch.last();
    ::kill(host.pid, SIGINT);
    (void)watch.next([](const std::string&) { return false; }, 60s);
    EXPECT_EQ(watch.exitStatus(), 0) << system.daemon.logText();
}

}  // namespace
