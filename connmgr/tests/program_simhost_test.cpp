// Acceptance on simhost with the default bed, set up as run.sh does (simhost_system.h), jmdcm one of
// the daemon's client programs. The units that appear are connected and stream;
// a rate and a clock-source request of another driver client are carried out on the units and
// answered to the driver; the end of the session ends the program.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jmdbus/testing/simhost_system.h"
#include "jmwav/wav.h"

namespace {

using simhost::testing::Child;
using simhost::testing::Daemon;
using Clock = std::chrono::steady_clock;

// Every line a program prints until it ends.
std::string allOutput(Child& c, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    std::string all, line;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        line = c.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (line.empty()) break;
        all += line + "\n";
    }
    (void)c.wait();
    return all;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The driver's view of one unit, from the client's "unit ..." line.
struct UnitView {
    std::string id, name;
    unsigned number = 0, clock = 0, count = 0;
    std::vector<unsigned> status;
};

struct SystemView {
    unsigned rate = 0, units = 0;
    std::string master;
    std::vector<UnitView> list;
    bool valid = false;
};

SystemView parseStatus(const std::string& text)
{
    SystemView v;
    for (const std::string& l : linesOf(text)) {
        std::istringstream in(l);
        std::string word;
        in >> word;
        if (word == "rate") {
            std::string m, u;
            in >> v.rate >> m >> v.master >> u >> v.units;
            v.valid = !in.fail();
        } else if (word == "unit") {
            UnitView u;
            std::string n, c, of, st;
            in >> u.id >> n >> u.number >> c >> u.clock >> of >> u.count >> st;
            for (unsigned s; in >> s;) u.status.push_back(s);
            v.list.push_back(u);
        } else if (word == "name") {
            std::string id, name;
            in >> id;
            std::getline(in >> std::ws, name);
            for (UnitView& u : v.list)
                if (u.id == id) u.name = name;
        }
    }
    return v;
}

// One host stream of simctl's status: "receive channel 16, 48000 Hz, ..., running: N packets, ...".
struct StreamView {
    bool transmit = false, running = false;
    unsigned channel = 0, rate = 0;
    unsigned long long packets = 0;
};

std::vector<StreamView> parseStreams(const std::string& status)
{
    std::vector<StreamView> out;
    for (const std::string& l : linesOf(status)) {
        StreamView s;
        const auto at = l.find("receive channel ") != std::string::npos ? l.find("receive channel ") : l.find("transmit channel ");
        if (at == std::string::npos) continue;
        s.transmit = l.compare(at, 8, "transmit") == 0;
        const std::string rest = l.substr(l.find("channel ", at) + 8);
        s.channel = unsigned(std::strtoul(rest.c_str(), nullptr, 10));
        if (const auto hz = rest.find(" Hz"); hz != std::string::npos) {
            const auto comma = rest.rfind(", ", hz);
            s.rate = unsigned(std::strtoul(rest.c_str() + comma + 2, nullptr, 10));
        }
        s.running = rest.find(", running: ") != std::string::npos;
        if (const auto r = rest.find("running: "); r != std::string::npos) s.packets = std::strtoull(rest.c_str() + r + 9, nullptr, 10);
        out.push_back(s);
    }
    return out;
}

// A unit's own stream, listed under the unit in simctl's status: "sends on channel 16, 96000 Hz: N
// packets sent" or "listens on channel 1, 96000 Hz: N packets received, E errors".
struct UnitStreamView {
    std::string unit;
    bool sends = false;
    unsigned channel = 0, rate = 0;
    unsigned long long packets = 0, errors = 0;  // errors: of a receive stream, as the unit counts them
};

std::vector<UnitStreamView> parseUnitStreams(const std::string& status)
{
    std::vector<UnitStreamView> out;
    std::string unit;
    for (const std::string& l : linesOf(status)) {
        if (l.rfind("    ", 0) == 0 && l[4] != ' ' && l.find("): node ") != std::string::npos) {
            unit = l.substr(4, l.find(' ', 4) - 4);
            continue;
        }
        UnitStreamView v;
        v.unit = unit;
        char verb[16] = {};
        if (std::sscanf(l.c_str(), " %15s on channel %u, %u Hz: %llu", verb, &v.channel, &v.rate, &v.packets) != 4) continue;
        v.sends = std::string(verb) == "sends";
        if (!v.sends && std::string(verb) != "listens") continue;
        if (!v.sends) {
            const std::size_t at = l.find(" packets received, ");
            if (at == std::string::npos || std::sscanf(l.c_str() + at, " packets received, %llu errors", &v.errors) != 1) continue;
        }
        out.push_back(v);
    }
    return out;
}

// Reads a program's lines into `out` until `done` holds for them (true), or its output ends or the
// time is up (false).
bool readUntil(Child& c, std::vector<std::string>& out, const std::function<bool()>& done,
               std::chrono::seconds timeout = std::chrono::seconds(120))
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return false;
        const std::string l = c.readLine(std::chrono::seconds(1));
        if (!l.empty()) out.push_back(l);
        else if (c.wait(std::chrono::milliseconds(0)) != -1) return done();
    }
    return true;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// asiohost play's lines from `from` on: the host plays on, two of its seconds after its last
// re-initialisation (if any; `afterReset`: there must be one) counting more switches than the one
// before. A re-initialisation that found no unit is tried again each second until one comes back.
bool playsOn(const std::vector<std::string>& lines, std::size_t from = 0, bool afterReset = false)
{
    std::size_t start = from;
    bool reset = false, ok = true;
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("reset request at ", 0) == 0) {
            ok = lines[i].find("(ok)") != std::string::npos;
            start = i + 1;
            reset = true;
        }
    if (!ok || (afterReset && !reset)) return false;
    unsigned long long last = 0;
    bool first = true;
    for (std::size_t i = start; i < lines.size(); ++i) {
        int second = 0;
        unsigned long long switches = 0;
        if (std::sscanf(lines[i].c_str(), " %d s: %llu switches", &second, &switches) != 2) continue;
        if (!first && switches > last) return true;
        first = false;
        last = switches;
    }
    return false;
}

// The notification that ends a client's command: its bits of interest (the driver may add others to
// the same notification, a new rate also changes the buffer size) and its value.
struct Answer {
    unsigned bits = 0, value = 0;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os)
{
    *os << "bits 0x" << std::hex << a.bits << " value " << std::dec << a.value;
}

Answer notification(Child& c)
{
    const std::string l = c.readLine(std::chrono::seconds(70));
    unsigned flags = 0, value = 0;
    if (std::sscanf(l.c_str(), "flags %x value %u", &flags, &value) != 2) return {0xFFFFFFFFu, 0};
    return {flags & (0x2 | 0x10 | 0xF0000000u), value};
}

class ProgramSimhost : public ::testing::Test {
protected:
    jmdbus::testing::SimhostSystem system;
    Daemon& daemon = system.daemon;

    void SetUp() override { ASSERT_EQ(system.start(), ""); }

    void TearDown() override
    {
        if (HasFailure()) ADD_FAILURE() << status() << daemon.logText();
    }

    std::string status() { return system.status(); }

    // simctl with the arguments; its exit status.
    int control(const std::vector<std::string>& args)
    {
        int rc = -1;
        (void)system.simctl(args, &rc);
        return rc;
    }

    // A registry key of the daemon as simctl shows it (its subkeys, then its values).
    std::string registry(const std::string& key) { return system.simctl({"reg", "get", key}); }

    Child client(const std::vector<std::string>& args) { return system.program(CLIENT_EXE, args); }

    // The ASIO driver registered through its own entry point, as run.sh registers it.
    void registerAsioDriver()
    {
        Child reg = daemon.client({"asio-register", JM_JMDASIO64});
        ASSERT_EQ(reg.readLine(), "register 0");
        ASSERT_EQ(reg.wait(), 0);
    }

    // A request's answer. A request that reaches the connection manager while it runs a pass (the
    // bus resets that connecting the units causes start one) is answered failed at once; the
    // client asks again, a few times at most.
    Answer answered(const std::vector<std::string>& request)
    {
        Answer a;
        for (int attempt = 0; attempt < 3; ++attempt) {
            Child c = client(request);
            EXPECT_EQ(c.readLine(), "result 0");
            a = notification(c);
            EXPECT_EQ(c.wait(), 0);
            if (!(a.bits & 0xF0000000u)) break;
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        return a;
    }

    SystemView driverView()
    {
        Child c = client({"status"});
        return parseStatus(allOutput(c));
    }

    template <typename Done>
    bool eventually(Done done)
    {
        return jmdbus::testing::SimhostSystem::eventually(done);
    }

    // Both units in the driver's table; the host's running streams, one from each unit at `rate`
    // and one to them, carrying packets (streams that were stopped may still be listed); and each
    // unit's own streams at `rate`, sending and listening, carrying packets.
    bool streamingAt(unsigned rate)
    {
        const SystemView v = driverView();
        if (!v.valid || v.units != 2 || v.rate != rate) return false;
        const std::string first = status();
        const std::vector<StreamView> before = parseStreams(first);
        const std::vector<UnitStreamView> unitsBefore = parseUnitStreams(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string second = status();
        unsigned receive = 0, transmit = 0;
        for (const StreamView& s : parseStreams(second)) {
            if (!s.running) continue;
            bool grew = false;
            for (const StreamView& b : before)
                if (b.transmit == s.transmit && b.channel == s.channel && b.running && s.packets > b.packets) grew = true;
            if (!grew) continue;
            if (s.transmit) ++transmit;
            else if (s.rate == rate) ++receive;  // the units' own streams say their rate
        }
        // A unit listens when it takes the host's packets: some of those it received meanwhile are
        // not errors (a unit that reads the wrong slots counts every packet as one).
        unsigned sends = 0, listens = 0;
        for (const UnitStreamView& u : parseUnitStreams(second)) {
            if (u.rate != rate) continue;
            for (const UnitStreamView& b : unitsBefore)
                if (b.unit == u.unit && b.sends == u.sends && b.channel == u.channel && u.packets > b.packets &&
                    (u.sends || u.errors - b.errors < u.packets - b.packets))
                    ++(u.sends ? sends : listens);
        }
        return receive == 2 && transmit >= 1 && sends == 2 && listens == 2;
    }
};

// jmdcm connects the units it finds, both stream both ways, and the end of the session ends it.
TEST_F(ProgramSimhost, UnitsThatAppearAreConnectedAndStream)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    const std::string s = status();
    EXPECT_NE(s.find("jmdcm.exe"), std::string::npos);
    EXPECT_NE(s.find("class \"JMDCM_CLASSNAME\" title \"JMDCM\""), std::string::npos);
    EXPECT_NE(s.find("JMDBUS\\AUDIOSTREAM&ADAPTER_01"), std::string::npos);
    EXPECT_EQ(daemon.logText().find("MessageBox"), std::string::npos);
    const SystemView v = driverView();
    ASSERT_EQ(v.list.size(), 2u);
    EXPECT_NE(v.list[0].number, v.list[1].number);
    EXPECT_TRUE(v.master == v.list[0].id || v.master == v.list[1].id) << v.master;

    // The daemon's WM_ENDSESSION reaches the frame and the view (the frame answers once the
    // connection is gone, which may take longer than the daemon waits); the program ends with the
    // machine (its exit code then is the lost connection's).
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_NE(system.manager.wait(std::chrono::seconds(30)), -1);
    EXPECT_NE(daemon.logText().find("session end: WM_ENDSESSION to 2 windows"), std::string::npos);
}

// A clock-source request for the unit that is not the master makes it the master on that source,
// answered with 0x10 and no failure bit.
TEST_F(ProgramSimhost, AClockSourceRequestOfAClientIsCarriedOut)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";

    SystemView v = driverView();
    ASSERT_EQ(v.list.size(), 2u);
    const std::string other = v.list[0].id == v.master ? v.list[1].id : v.list[0].id;
    EXPECT_EQ(answered({"clock", other, "0"}), (Answer{0x10, 0}));
    v = driverView();
    EXPECT_EQ(v.master, other);
    for (const UnitView& u : v.list) {
        if (u.id == other) {
            EXPECT_EQ(u.clock, 0u);
        }
    }
    // The streams follow the new master: both units stream both ways again.
    EXPECT_TRUE(eventually([&] { return streamingAt(48000); })) << "the units do not stream after the master moved\n" << status();
}

// A rate request of one driver client completes, every client hears 0x2 with the rate, and the
// driver and its stream to the units run at it.
TEST_F(ProgramSimhost, ARateRequestOfAClientIsCarriedOut)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    Child watcher = client({"watch", "2"});
    ASSERT_EQ(watcher.readLine(), "ready");
    EXPECT_EQ(answered({"rate", "96000"}), (Answer{0x2, 96000}));
    EXPECT_EQ(notification(watcher), (Answer{0x2, 96000}));
    EXPECT_EQ(watcher.wait(), 0);
    EXPECT_EQ(driverView().rate, 96000u);
    EXPECT_TRUE(eventually([&] {
        for (const StreamView& s : parseStreams(status()))
            if (s.transmit && s.running && s.rate == 96000) return true;
        return false;
    })) << "the driver's stream to the units does not run at 96 kHz";
}

// A reset of the device numbers (the driver passes it on only while no unit is connected) empties
// the stored units; the units plugged in again are remembered anew, each under its name.
TEST_F(ProgramSimhost, AResetOfTheDeviceNumbersForgetsTheUnits)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    const std::string key = "HKCU\\SOFTWARE\\JEMORA\\DOVodizu\\CONNECTION MANAGER";
    EXPECT_NE(registry(key).find("DEVICE ENTRIES = dword:2"), std::string::npos) << registry(key);
    for (const char* unit : {"HT470DS", "HT470R"}) EXPECT_EQ(control({"unplug", unit}), 0) << unit;
    ASSERT_TRUE(eventually([&] { return driverView().units == 0; })) << "the units did not leave the driver";
    {
        Child reset = client({"reset-numbers"});
        EXPECT_EQ(reset.readLine(std::chrono::seconds(70)), "result 0");
        EXPECT_EQ(reset.wait(), 0);
    }
    const std::string emptied = registry(key);
    EXPECT_NE(emptied.find("DEVICE ENTRIES = dword:0"), std::string::npos) << emptied;
    EXPECT_EQ(emptied.find("0\\"), std::string::npos) << emptied;
    for (const char* unit : {"HT470R", "HT470DS"}) EXPECT_EQ(control({"plug", unit}), 0) << unit;
    EXPECT_TRUE(eventually([&] { return registry(key).find("DEVICE ENTRIES = dword:2") != std::string::npos; })) << registry(key);
    EXPECT_NE(registry(key + "\\0").find("NAME = sz:HT470"), std::string::npos);
    EXPECT_NE(registry(key + "\\1").find("NAME = sz:HT470"), std::string::npos);
}

// The units' own streams, and the host's from them, at the new rate.
TEST_F(ProgramSimhost, ARateRequestReachesTheUnitsStreams)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    EXPECT_EQ(answered({"rate", "96000"}), (Answer{0x2, 96000}));
    ASSERT_TRUE(eventually([&] { return streamingAt(96000); })) << "the units do not stream at 96 kHz";
    // What the unit hears, recorded at the rate its stream runs at (not simctl's --rate, which is
    // for a stream simctl starts itself): one second is 96 000 frames of its 14 channels at 96 kHz.
    const std::string heard = daemon.dir.path + "/heard.wav";
    int rc = -1;
    const std::string out = system.simctl({"audio", "HT470DS", "--record", heard, "--seconds", "1"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    jmwav::Audio got;
    ASSERT_TRUE(jmwav::readFile(heard, got)) << out;
    EXPECT_EQ(got.rate, 96000u);
    EXPECT_EQ(got.channels, 14u);
    EXPECT_EQ(got.frames(), 96000u);
}

// The stand-in ASIO host asks for 48 kHz through the ASIO driver: the driver's command is carried
// out before setSampleRate answers, every client hears 0x2 with the rate, the streams run at it, and
// the host plays on at it (the driver's rate event, come while no buffers existed, is its reset
// request at the end of createBuffers: the host initialises the driver again).
TEST_F(ProgramSimhost, AnAsioHostsRateRequestIsCarriedOut)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    registerAsioDriver();
    ASSERT_EQ(answered({"rate", "96000"}), (Answer{0x2, 96000}));
    Child watcher = client({"watch", "2"});
    ASSERT_EQ(watcher.readLine(), "ready");
    Child play = system.program(ASIOHOST_EXE, {"play", "--seconds", "3600", "--rate", "48000"});
    std::vector<std::string> out;
    EXPECT_TRUE(readUntil(play, out, [&] { return playsOn(out); })) << joined(out);
    EXPECT_TRUE(contains(out, "channels: 36 in, 36 out at 48000 Hz")) << joined(out);
    EXPECT_EQ(notification(watcher), (Answer{0x2, 48000}));
    EXPECT_EQ(watcher.wait(), 0);
    EXPECT_EQ(driverView().rate, 48000u);
    EXPECT_TRUE(eventually([&] { return streamingAt(48000); })) << "the units do not stream at 48 kHz";
    play.kill();
}

// A rate change while the ASIO host plays: the driver tells the host the new rate and that the
// latencies changed, this host answers that it does not take the change as it is, the driver asks
// for a reset, and the host, initialised again, plays on at the new rate.
TEST_F(ProgramSimhost, AnAsioHostPlaysOnAcrossARateChange)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    registerAsioDriver();
    Child play = system.program(ASIOHOST_EXE, {"play", "--seconds", "3600"});
    std::vector<std::string> out;
    ASSERT_TRUE(readUntil(play, out, [&] { return playsOn(out); })) << joined(out);
    EXPECT_TRUE(contains(out, "channels: 36 in, 36 out at 48000 Hz")) << joined(out);
    const std::size_t before = out.size();
    EXPECT_EQ(answered({"rate", "96000"}), (Answer{0x2, 96000}));
    EXPECT_TRUE(readUntil(play, out, [&] { return playsOn(out, before, true); })) << joined(out);
    EXPECT_TRUE(eventually([&] { return streamingAt(96000); })) << "the units do not stream at 96 kHz";
    play.kill();
}

// A unit unplugged and plugged in again keeps its device number and its name, also when both come
// back in the other order.
TEST_F(ProgramSimhost, AUnitPluggedInAgainKeepsItsNumberAndName)
{
    ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "jmdcm did not connect both units";
    const SystemView first = driverView();
    ASSERT_EQ(first.list.size(), 2u);
    struct Case {
        std::vector<const char*> unplug, plug;
    } cases[] = {{{"HT470DS"}, {"HT470DS"}}, {{"HT470DS", "HT470R"}, {"HT470R", "HT470DS"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unplug.size());
        for (const char* unit : c.unplug) EXPECT_EQ(control({"unplug", unit}), 0) << unit;
        const unsigned left = unsigned(first.list.size() - c.unplug.size());
        ASSERT_TRUE(eventually([&] { return driverView().units == left; })) << "the units did not leave the driver";
        for (const char* unit : c.plug) EXPECT_EQ(control({"plug", unit}), 0) << unit;
        ASSERT_TRUE(eventually([&] { return streamingAt(48000); })) << "the units did not come back";
        const SystemView again = driverView();
        ASSERT_EQ(again.list.size(), 2u);
        for (const UnitView& u : first.list) {
            SCOPED_TRACE(u.id);
            EXPECT_FALSE(u.name.empty());
            bool found = false;
            for (const UnitView& a : again.list) {
                if (a.id != u.id) continue;
                found = true;
                EXPECT_EQ(a.number, u.number);
                EXPECT_EQ(a.name, u.name);
            }
            EXPECT_TRUE(found);
        }
    }
}

}  // namespace
