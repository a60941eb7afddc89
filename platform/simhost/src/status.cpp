// simctl status: what the daemon hosts (processes, drivers, bed), per 1394 bus the units plugged in
// and the bus driver's isochronous streams as the host controller carries them, the device tree and
// the windows; as text for a person and as JSON for scripts.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "simbed/machine_buses.h"
#include "sim/desktop.h"
#include "sim/driverstore.h"
#include "sim/realtime.h"
#include "sim/shell.h"
#include "sim/text.h"
#include "simhost/server.h"
#include "sim1394/cip.h"
#include "simunits/sysex.h"
#include "simunits/transfer.h"

namespace simhost {
namespace {

// printf into a string of any length.
[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...)
{
    // Formats twice, first only to measure and then to write. A va_list is used up by the first
    // pass, so the second needs its own copy, taken before either runs.
    va_list a;
    va_start(a, f);
    va_list b;
    va_copy(b, a);
    const int n = std::vsnprintf(nullptr, 0, f, a);
    va_end(a);
    // A negative result (a format error) and a zero length both give an empty string.
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is for the terminator vsnprintf writes, which lands on the string's own
    // closing zero. Passing size() alone would cut off the last character.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, f, b);
    va_end(b);
    return out;
}

// JSON text: a string with its quotes and escapes.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                out += b;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

const char* boolText(bool b)
{
    return b ? "true" : "false";
}

// The value byte of the last external-effect message (F0 43 10 3E 14 03 05 v F7) the unit's
// host-extension port took, in any of its messages; -1 when none came.
int lastExternalEffect(const sim::units::TransferUnit& unit)
{
    // A match needs nine bytes: these seven, the value and the closing F7. With F0 43 10 3E 14 03
    // 05 7F F7 the value is 0x7F, or 127.
    static constexpr std::uint8_t head[] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05};
    // Each match overwrites the one before, so the result is the last in scan order: port by port,
    // message by message, and by offset within a message. Trying every offset finds a match that
    // does not begin the block.
    int value = -1;
    const auto ports = unit.ports();
    for (std::uint32_t p = 0; p < ports.size(); ++p) {
        if (ports[p].type != sim::units::kPortHostExtension) continue;
        for (const auto& m : unit.received(p))
            for (std::size_t at = 0; at + sizeof head + 2 <= m.size(); ++at)
                if (std::equal(head, head + sizeof head, m.begin() + static_cast<std::ptrdiff_t>(at)) && m[at + sizeof head + 1] == 0xF7)
                    value = m[at + sizeof head];
    }
    return value;
}

}  // namespace

// What the status shows of the buses: the units on each (powered: plugged in; a unit boots for its
// boot delay after power-up) with the streams each sends and listens to, and the host controller's
// isochronous contexts, which are the bus driver's streams; rate and slots come from the CIP header
// of the last data packet each carried.
std::vector<Server::BusFacts> Server::busFacts()
{
    // Gathers plain copies of the facts, which both the text and the JSON report then print. A
    // machine without 1394 buses gives an empty list.
    std::vector<BusFacts> out;
    auto* buses = sim::bed::MachineBuses::of(*machine_);
    if (!buses) return out;
    for (std::size_t i = 0; i < buses->busCount(); ++i) {
        if (!buses->bed().present(i)) continue;  // its card was taken out
        BusFacts b;
        // The index is the bus's own number and not its place in the result: with bus 0 absent,
        // the first entry carries index 1.
        b.index = static_cast<unsigned>(i);
        sim::ieee1394::Bus& bus = buses->bed().bus(i);
        b.generation = bus.generation();
        for (const auto& u : buses->bed().allUnits()) {  // a unit may have moved to another card's bus
            // The list holds the units of all buses, so each bus picks out its own by comparing
            // addresses.
            if (u->bus() != &bus) continue;
            UnitFacts f;
            f.name = u->name();
            const auto m = unitModels_.find(f.name);
            // A unit whose name has no entry in the model table is still listed, with "?" for its
            // model.
            f.model = m != unitModels_.end() ? m->second : std::string("?");
            f.phyId = u->phyId();
            f.uniqueId = u->uniqueId();
            f.powered = u->plugged();
            f.booted = u->booted();
            // The memory facts belong to units with a SysEx endpoint. hasMemory records that there
            // is one, and the reports leave out the host text and LED fields without it.
            if (const auto ep = sim::units::sysExEndpoint(*u)) {
                f.hasMemory = true;
                std::string text;
                // The text is copied inside the callback, so the memory is not touched while the
                // lines are split below.
                ep->withMemory([&](sim::units::SysExEndpoint::Memory& memory) { text = memory.HostText(); });
                f.hasHostText = !text.empty();
                // The unit's display lines (the extension separates them with zero bytes).
                for (std::size_t at = 0; at < text.size();) {
                    // find gives npos when no newline is left, and min turns that into the end of
                    // the text. "A\nB" gives the lines A and B, "A\n" gives just A, and an empty
                    // line between two newlines is kept.
                    const std::size_t end = std::min(text.find('\n', at), text.size());
                    f.hostText.push_back(text.substr(at, end - at));
                    at = end + 1;
                }
            }
            if (const auto t = sim::units::transferUnit(*u)) {
                // Without LED values hasLeds stays unset, which lets the reports tell "none set"
                // from LEDs that are set to zero.
                if (const auto leds = t->inputLeds()) {
                    f.hasLeds = true;
                    std::copy(leds->begin(), leds->end(), f.leds.begin());
                }
                f.externalEffect = lastExternalEffect(*t);
            }
            if (const auto tx = u->transmitter()) {
                const auto st = tx->stats();
                // The values fill the struct by position: present, channel, rate, packets, errors.
                // No errors are counted for a sending unit, hence the fixed 0.
                f.transmit = {true, tx->format().channel, tx->format().rate, st.packets, 0};
            }
            if (const auto rx = u->receiver()) {
                const auto st = rx->stats();
                // The error total is the sum of the five kinds listed after it. The SYT re-timings
                // are passed on separately and do not count as errors. The order must follow the
                // struct's fields, since nearly all of them are plain counters and a swap could go
                // unnoticed.
                f.receive = {true,
                             rx->format().channel,
                             rx->format().rate,
                             st.packets,
                             st.dbcErrors + st.sytErrors + st.cadenceErrors + st.formatErrors + st.labelErrors,
                             st.dbcErrors,
                             st.sytErrors,
                             st.cadenceErrors,
                             st.formatErrors,
                             st.labelErrors,
                             st.sytRetimings};
            }
            b.units.push_back(std::move(f));
        }
        // These are the host controller's side of the traffic, independent of the units' own
        // streams above: a stream is listed here even if no unit sends or listens on its channel.
        for (const sim::ieee1394::IsochStreamInfo& s : buses->host(i).isochStreams()) {
            StreamFacts f;
            f.transmit = s.transmit;
            f.channel = s.channel;
            f.running = s.running;
            f.stats = s.stats;
            // Before the first header there is nothing to decode, so slots and rate keep their
            // defaults. The text report prints a zero in either as unknown.
            if (s.haveHeader) {
                const auto h = sim::ieee1394::cip::Header::decode(s.header);
                if (h.formOk) {
                    f.slots = h.dbs;
                    // The low three bits of the FDF hold the rate code only in an AM824 data
                    // packet; 0x02 gives code 2, which is 48000 Hz. A no-data FDF has to be left
                    // out first, since masking it would yield a code that means nothing.
                    if (h.fmt == sim::ieee1394::cip::kFmtAm824 && h.fdf != sim::ieee1394::cip::kFdfNoData)
                        f.rate = sim::ieee1394::cip::rateOfSfc(h.fdf & 7);
                }
            }
            b.streams.push_back(f);
        }
        out.push_back(std::move(b));
    }
    return out;
}

// A stream's dropouts in one figure: transmit, the cycles its ring ran dry and its DBC breaks;
// receive, the packets its ring had no room for, those cut short and the DBC breaks on the wire.
std::uint64_t Server::streamErrors(const StreamFacts& f)
{
    // The counters of the other direction are ignored. A receive stream with 3 overruns, 1
    // truncated packet and 2 DBC breaks gives 6, whatever its underrun count says.
    const sim::ieee1394::ContextStats& st = f.stats;
    return (f.transmit ? st.underruns : st.overruns + st.truncated) + st.dbcDiscontinuities;
}

// Whether the daemon's time-critical threads run in the host's real-time class, and why not.
std::string Server::realTimeLine()
{
    const sim::RealTimeStatus r = sim::realTimeStatus();
    // Two cases end here: real time was never turned on, or it was turned on but refused, and only
    // the second has a reason to show.
    if (!r.allowed)
        return "real time: off (" + (r.enabled ? r.reason : std::string("not turned on")) + "); every thread runs at normal priority";
    return format("real time: on, SCHED_FIFO %d for the time-critical threads (%" PRIu64 " now, %" PRIu64
                  " held at normal scheduling by the guard now; %" PRIu64 " returned and %" PRIu64
                  " moved back so far: out after %u ms busy at %u%%, back after %u ms sleeping under it)",
                  r.priority, r.threads, r.returned, r.demoted, r.restored, r.windowMs, r.busyPercent, r.restoreMs);
}

// With built-in drivers the lines come from the report already held. Otherwise the driver store in
// the registry is read anew on each call, one line per binding of each package.
std::vector<std::string> Server::driverLines() const
{
    if (options_.builtinDrivers) return driverReport_;
    // The store's packages: "driver jmdbus: C:\Windows\System32\drivers\jmdbus.sys (oem0.inf) for V1394\JMDBUS".
    std::vector<std::string> lines;
    sim::RegistryStore& r = machine_->registry();
    sim::RegistryStore::Key packages;
    if (r.openKey(nullptr, sim::kDriverPackagesKey, packages) == ERROR_SUCCESS) {
        // Keys are listed by index until the call fails, which is how the end of the list shows
        // itself.
        for (DWORD i = 0;; ++i) {
            std::u16string name;
            if (r.enumKey(packages, i, name) != ERROR_SUCCESS) break;
            sim::RegistryStore::Key bindings;
            // A package without a Bindings key is passed over, and the search goes on with the
            // next one.
            if (r.openKey(packages, name + u"\\Bindings", bindings) != ERROR_SUCCESS) continue;
            for (DWORD j = 0;; ++j) {
                std::u16string n;
                if (r.enumKey(bindings, j, n) != ERROR_SUCCESS) break;
                // getString takes a path and not an open key, so the binding's full path is built
                // once and used for both values and for opening the key.
                const std::u16string path = r.pathOf(bindings) + u"\\" + n;
                std::u16string service, image, ids;
                (void)r.getString(path, u"Service", service);  // a missing value reads as empty
                (void)r.getString(path, u"Image", image);
                sim::RegistryStore::Key b = r.open(path);
                DWORD type = 0, size = 0;
                // The first query passes no buffer and asks only for the size in bytes. Below 2
                // there is not even one UTF-16 unit, and the ids stay empty.
                if (b && r.queryValue(b, u"HardwareIds", &type, nullptr, 0, &size) == ERROR_SUCCESS && size >= 2) {
                    // size counts bytes and the string counts 16-bit units, hence the halving: 20
                    // bytes make room for 10 units.
                    ids.resize(size / 2);
                    if (r.queryValue(b, u"HardwareIds", &type, reinterpret_cast<BYTE*>(ids.data()), size, &size) != ERROR_SUCCESS)
                        ids.clear();
                    while (!ids.empty() && ids.back() == 0) ids.pop_back();
                    // The ids are separated by zeros. The closing ones must be trimmed before this
                    // step, or they would turn into trailing commas: "A", 0, "B", 0, 0 is first
                    // cut to "A", 0, "B" and then becomes "A,B".
                    for (auto& c : ids)
                        if (c == 0) c = u',';
                }
                lines.push_back("driver " + sim::utf16ToUtf8(service) + ": " + sim::utf16ToUtf8(image) + " (" + sim::utf16ToUtf8(name) +
                                ") for " + sim::utf16ToUtf8(ids));
            }
        }
    }
    // An empty store still gives one line, so the report says outright that nothing is installed.
    if (lines.empty()) lines.push_back("drivers: none installed (the driver store is empty)");
    return lines;
}

// Icons are read as they stand now, while tasks and the shutdown request are worked out by
// replaying the recorded desktop events from the first to the last.
Server::DesktopFacts Server::desktopFacts()
{
    DesktopFacts out;
    for (const sim::NotifyIcon& icon : sim::ShellState::of(*machine_).icons()) {
        // The process id stands in for the owner's name when the process can no longer be found.
        std::string owner = std::to_string(icon.processId);
        if (auto p = machine_->findProcess(icon.processId)) owner = sim::utf16ToUtf8(p->imageName());
        out.icons.push_back(format("%s: window %#llx id %u, callback %#x, tip \"%s\"", owner.c_str(),
                                   static_cast<unsigned long long>(icon.window), icon.id, icon.callbackMessage,
                                   sim::utf16ToUtf8(icon.tip).c_str()));
    }
    // The order of events matters: registering A and B and then deleting A leaves B, and
    // registering A again afterwards puts it back at the end.
    for (const sim::DesktopEvent& e : sim::desktopEvents(*machine_)) {
        const std::string name = sim::utf16ToUtf8(e.title);
        if (e.call == "TaskRegistered") {
            out.tasks.emplace_back(name, sim::utf16ToUtf8(e.text));
        } else if (e.call == "TaskDeleted") {
            for (auto it = out.tasks.begin(); it != out.tasks.end(); ++it) {
                if (it->first == name) {
                    // Erasing invalidates the iterator, so the loop must end here. One deletion
                    // takes away one entry, the earliest with that name.
                    out.tasks.erase(it);
                    break;
                }
            }
        } else if (e.call == "ExitWindowsEx") {
            std::string by = std::to_string(e.processId);
            if (auto p = machine_->findProcess(e.processId)) by = sim::utf16ToUtf8(p->imageName());
            // A later request replaces an earlier one, so the report shows the last.
            out.shutdown = format("%s asked for flags %#llx, reason %#llx (recorded, not carried out)", by.c_str(),
                                  static_cast<unsigned long long>(e.value), static_cast<unsigned long long>(e.other));
        }
    }
    return out;
}

// Builds the whole report as one string. Each section that can be empty says so in words, so a
// reader can tell "nothing there" from a section left out. It shares its fact-gathering helpers
// with statusJson, so a new fact is best added there and then printed in both.
std::string Server::statusReport()
{
    std::string s;
    // The uptime comes from the steady clock, so setting the wall clock does not disturb it. The
    // integer division drops the fraction: 1.9 s shows as 1.
    s += format("simhost pid %d, protocol %u, up %lld s\nsocket: %s\nstate: %s\n", getpid(), sim::wire::kVersion,
                static_cast<long long>((sim::Clock::steadyNow() - startedSteady_) / sim::kNsPerSecond), options_.socketPath.c_str(),
                options_.stateDirectory.c_str());
    s += "bed (" + options_.bed.source + "): " + describeBed(options_.bed) + "\n";
    for (const auto& d : driverLines()) s += d + "\n";
    s += realTimeLine() + "\n";
    s += "processes:\n";
    const std::vector<ProcessFacts> processes = processFacts();
    if (processes.empty()) s += "  (none)\n";
    for (const ProcessFacts& p : processes)
        s += format("  %u %s (pid %d, %d-bit, %zu handles, %zu threads, %s)%s%s\n", p.id, p.image.c_str(), p.hostPid, p.bitness, p.handles,
                    p.threads, p.elevated ? "elevated" : "not elevated", p.imagePath.empty() ? "" : ": ", p.imagePath.c_str());
    const DesktopFacts desktop = desktopFacts();
    s += "notification area:\n";
    if (desktop.icons.empty()) s += "  (no icons)\n";
    for (const std::string& icon : desktop.icons) s += "  " + icon + "\n";
    s += "tasks:\n";
    if (desktop.tasks.empty()) s += "  (none)\n";
    for (const auto& [name, program] : desktop.tasks) s += "  \"" + name + "\": " + program + "\n";
    s += "shutdown: " + (desktop.shutdown.empty() ? std::string("none asked for") : desktop.shutdown) + "\n";
    for (const BusFacts& b : busFacts()) {
        s += format("1394 bus %u (\\\\.\\1394BUS%u, generation %u):\n  units:\n", b.index, b.index, b.generation);
        if (b.units.empty()) s += "    (none plugged in)\n";
        for (const UnitFacts& u : b.units) {
            // A node id is ten bits of bus number, all ones for the local bus, over six bits of
            // physical id. So 0xFFC0 with phy id 2 gives 0xffc2, and the mask keeps the id from
            // spilling into the bus bits.
            s += format("    %s (%s): node 0x%04x, unique id 0x%016" PRIX64 ", %s, %s\n", u.name.c_str(), u.model.c_str(),
                        0xFFC0u | static_cast<unsigned>(u.phyId & 0x3F), u.uniqueId, u.powered ? "powered" : "not powered",
                        u.booted ? "booted" : "booting");
            if (u.hasMemory) {
                std::string text;
                // Each line gets its own quotes and a slash goes between them, so the lines A and
                // B print as "A" / "B".
                for (const std::string& line : u.hostText) text += (text.empty() ? "\"" : " / \"") + line + "\"";
                std::string leds;
                for (std::uint8_t led : u.leds) leds += " " + std::to_string(led);
                s += "      host text: " + (u.hasHostText ? text : std::string("none")) +
                     ", input LEDs:" + (u.hasLeds ? leds : std::string(" none set")) + "\n";
                // A negative value means no such message came. Zero is a real value and prints as
                // 0x00.
                s += "      external effect from the host: " +
                     (u.externalEffect < 0 ? std::string("none") : format("0x%02x", static_cast<unsigned>(u.externalEffect))) + "\n";
            }
            if (u.transmit.present)
                s += format("      sends on channel %u, %u Hz: %" PRIu64 " packets sent\n", u.transmit.channel, u.transmit.rate,
                            u.transmit.packets);
            if (u.receive.present) {
                const UnitStreamFacts& r = u.receive;
                s += format("      listens on channel %u, %u Hz: %" PRIu64 " packets received, %" PRIu64 " errors", r.channel, r.rate,
                            r.packets, r.errors);
                // The breakdown appears only when there is something to break down, and its five
                // figures add up to the total before it.
                if (r.errors)
                    s += format(" (%" PRIu64 " DBC, %" PRIu64 " SYT, %" PRIu64 " cadence, %" PRIu64 " format, %" PRIu64 " label)",
                                r.dbcErrors, r.sytErrors, r.cadenceErrors, r.formatErrors, r.labelErrors);
                if (r.sytRetimings) s += format(", %" PRIu64 " SYT re-timings followed", r.sytRetimings);
                s += "\n";
            }
        }
        s += "  streams of the bus driver (host controller):\n";
        if (b.streams.empty()) s += "    (none)\n";
        for (const StreamFacts& f : b.streams) {
            const std::string rate = f.rate ? std::to_string(f.rate) + " Hz" : std::string("rate unknown");
            const std::string slots = f.slots ? std::to_string(f.slots) + " slots" : std::string("slots unknown");
            const sim::ieee1394::ContextStats& st = f.stats;
            // Each kind of dropout with the bus time of its last.
            const auto count = [](std::uint64_t n, const char* what, std::uint64_t lastCycle) {
                std::string t = std::to_string(n) + " " + what;
                if (n) t += format(" (last at %.3f s)", double(lastCycle) / double(sim::ieee1394::kCyclesPerSecond));
                return t;
            };
            // Lists the same counters that streamErrors adds up for this direction, so the figures
            // in brackets explain the total. A counter added in one place has to be added in the
            // other.
            const std::string detail =
                f.transmit ? count(st.underruns, "cycles without a packet (ring ran dry)", st.lastUnderrunCycle) + ", " +
                                 count(st.dbcDiscontinuities, "DBC discontinuities", st.lastDbcDiscontinuityCycle)
                           : count(st.overruns, "dropped without a buffer (ring full)", st.lastOverrunCycle) + ", " +
                                 count(st.truncated, "truncated", st.lastTruncatedCycle) + ", " +
                                 count(st.dbcDiscontinuities, "DBC discontinuities (packets skipped)", st.lastDbcDiscontinuityCycle);
            s += format("    %s channel %u, %s, %s, %s: %" PRIu64 " packets, %" PRIu64 " errors (%s)\n",
                        f.transmit ? "transmit" : "receive", f.channel, rate.c_str(), slots.c_str(), f.running ? "running" : "stopped",
                        st.packets, streamErrors(f), detail.c_str());
        }
    }
    s += "device tree:\n";
    s += deviceTree();
    s += "windows:\n";
    const auto windows = machine_->windows().list();
    if (windows.empty()) s += "  (none)\n";
    for (const auto& w : windows) {
        s += format("  %#llx class \"%s\" title \"%s\" (process %u, thread %u)\n", static_cast<unsigned long long>(w.handle),
                    sim::utf16ToUtf8(w.className).c_str(), sim::utf16ToUtf8(w.title).c_str(), w.processId, w.threadId);
    }
    return s;
}

namespace {

// Gives one word for a node's state, used by both reports. A node neither started nor removed
// counts as "problem" if it has a problem code and as "not started" if it has none.
const char* stateText(const sim::DeviceNode& n)
{
    switch (n.state()) {
    case sim::DeviceState::Started:
        return "started";
    case sim::DeviceState::Removed:
        return "removed";
    default:
        return n.problem() ? "problem" : "not started";
    }
}

}  // namespace

// One line per device node, indented by depth: instance path, driver, state.
std::string Server::deviceTree()
{
    std::string s;
    // The lambda calls itself and so needs a named std::function captured by reference. The root
    // node is only the starting point and gets no line of its own.
    std::function<void(sim::DeviceNode&, int)> walk = [&](sim::DeviceNode& n, int depth) {
        for (const auto& child : n.children()) {
            const std::u16string service = child->service();
            // The width argument pads an empty string to make the indent: 2 spaces at the top
            // level, 4 for its children, 6 below those. The temporary strings behind c_str() live
            // until the whole statement ends, which is long enough for format.
            s += format("%*s%s (driver %s, %s%s)\n", 2 + depth * 2, "", sim::utf16ToUtf8(child->instancePath()).c_str(),
                        service.empty() ? "none" : sim::utf16ToUtf8(service).c_str(), stateText(*child),
                        child->problem() ? (", problem " + std::to_string(child->problem())).c_str() : "");
            // Descending right after the parent's line puts each subtree directly under its
            // parent.
            walk(*child, depth + 1);
        }
    };
    walk(machine_->devices().root(), 0);
    if (s.empty()) s = "  (no devices)\n";
    return s;
}

// Prints the same facts as statusReport, but marks what is missing with null or an empty list
// instead of words. The JSON is put together by hand, so text from outside must go through quoted,
// and each list must place its own commas.
std::string Server::statusJson()
{
    std::string s = "{\n";
    s += format("  \"daemon\": {\"pid\": %d, \"protocol\": %u, \"uptime_s\": %lld, ", getpid(), sim::wire::kVersion,
                static_cast<long long>((sim::Clock::steadyNow() - startedSteady_) / sim::kNsPerSecond));
    s += "\"socket\": " + quoted(options_.socketPath) + ", \"state\": " + quoted(options_.stateDirectory) + "},\n";
    s += "  \"bed\": {\"source\": " + quoted(options_.bed.source) + ", \"description\": " + quoted(describeBed(options_.bed)) + "},\n";
    {
        const sim::RealTimeStatus r = sim::realTimeStatus();
        // The reason is null while real time is on. Otherwise it is a quoted string, so the %s
        // must receive finished JSON and not bare text.
        s += format("  \"real_time\": {\"on\": %s, \"reason\": %s, \"priority\": %d, \"threads\": %" PRIu64 ", \"returned\": %" PRIu64
                    ", \"demoted\": %" PRIu64 ", \"restored\": %" PRIu64 "},\n",
                    boolText(r.allowed), r.allowed ? "null" : quoted(r.enabled ? r.reason : "not turned on").c_str(), r.priority, r.threads,
                    r.returned, r.demoted, r.restored);
    }
    s += "  \"drivers\": [";
    const std::vector<std::string> drivers = driverLines();
    // The comma goes before each item but the first, so none is left hanging after the last. The
    // lists below follow the same pattern.
    for (std::size_t i = 0; i < drivers.size(); ++i) s += (i ? ", " : "") + quoted(drivers[i]);
    s += "],\n  \"processes\": [";
    const std::vector<ProcessFacts> processes = processFacts();
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const ProcessFacts& p = processes[i];
        s += format(
            "%s\n    {\"id\": %u, \"image\": %s, \"pid\": %d, \"bitness\": %d, \"handles\": %zu, \"threads\": %zu, "
            "\"elevated\": %s, \"image_path\": %s}",
            i ? "," : "", p.id, quoted(p.image).c_str(), p.hostPid, p.bitness, p.handles, p.threads, boolText(p.elevated),
            quoted(p.imagePath).c_str());
    }
    // The line break before the closing bracket is added only after entries, so an empty list
    // prints as [].
    if (!processes.empty()) s += "\n  ";
    s += "],\n";
    {
        const DesktopFacts desktop = desktopFacts();
        s += "  \"notification_icons\": [";
        for (std::size_t i = 0; i < desktop.icons.size(); ++i) s += (i ? ", " : "") + quoted(desktop.icons[i]);
        s += "],\n  \"tasks\": [";
        for (std::size_t i = 0; i < desktop.tasks.size(); ++i)
            s += (i ? ", " : "") + std::string("{\"name\": ") + quoted(desktop.tasks[i].first) +
                 ", \"program\": " + quoted(desktop.tasks[i].second) + "}";
        // The text report says "none asked for" here; a script gets null and need not know that
        // phrase.
        s += "],\n  \"shutdown\": " + (desktop.shutdown.empty() ? std::string("null") : quoted(desktop.shutdown)) + ",\n";
    }
    s += "  \"buses\": [";
    // Serves twice: it decides the comma before each bus, and after the loop it tells whether any
    // bus was printed at all.
    bool firstBus = true;
    for (const BusFacts& b : busFacts()) {
        s += format("%s\n    {\"index\": %u, \"device\": %s, \"generation\": %u,\n     \"units\": [", firstBus ? "" : ",", b.index,
                    quoted("\\\\.\\1394BUS" + std::to_string(b.index)).c_str(), b.generation);
        firstBus = false;
        for (std::size_t i = 0; i < b.units.size(); ++i) {
            const UnitFacts& u = b.units[i];
            // The unique id as text: a JSON number loses 64-bit values' low digits.
            s += format("%s\n       {\"name\": %s, \"model\": %s, \"node_id\": %u, \"phy_id\": %d, \"unique_id\": \"0x%016" PRIX64 "\", ",
                        i ? "," : "", quoted(u.name).c_str(), quoted(u.model).c_str(), 0xFFC0u | static_cast<unsigned>(u.phyId & 0x3F),
                        u.phyId, u.uniqueId);
            // The host extension's side of an HT470: its text's lines (null: none given) and the
            // input LEDs (null: none set); absent for a unit without parameter memory.
            if (u.hasMemory) {
                // The lines are joined already quoted and escaped, and the brackets are added
                // below only when there is text, so null and a list stay distinct.
                std::string lines;
                for (const std::string& line : u.hostText) lines += (lines.empty() ? "" : ", ") + quoted(line);
                std::string leds;
                for (std::uint8_t led : u.leds) leds += (leds.empty() ? "" : ", ") + std::to_string(led);
                s += "\"host_text\": " + (u.hasHostText ? "[" + lines + "]" : std::string("null")) +
                     ", \"input_leds\": " + (u.hasLeds ? "[" + leds + "]" : std::string("null")) + ", ";
            }
            s += format("\"powered\": %s, \"booted\": %s", boolText(u.powered), boolText(u.booted));
            // The unit's own streams: null while it does not send or listen.
            auto stream = [&](const UnitStreamFacts& f, bool withErrors) {
                if (!f.present) return std::string("null");
                // Only the listening side has error counters, so the sending side leaves these
                // keys out and does not report zeros that were never measured.
                const std::string errors =
                    withErrors ? format(", \"errors\": %" PRIu64 ", \"dbc_errors\": %" PRIu64 ", \"syt_errors\": %" PRIu64
                                        ", \"cadence_errors\": %" PRIu64 ", \"format_errors\": %" PRIu64 ", \"label_errors\": %" PRIu64
                                        ", \"syt_retimings\": %" PRIu64,
                                        f.errors, f.dbcErrors, f.sytErrors, f.cadenceErrors, f.formatErrors, f.labelErrors, f.sytRetimings)
                               : std::string();
                return format("{\"channel\": %u, \"rate\": %u, \"packets\": %" PRIu64 "%s}", f.channel, f.rate, f.packets, errors.c_str());
            };
            s += ", \"sends\": " + stream(u.transmit, false) + ", \"listens\": " + stream(u.receive, true) + "}";
        }
        // Closes the unit list and opens the stream list in one go; the two forms differ only in
        // the line break that follows entries.
        s += b.units.empty() ? "],\n     \"streams\": [" : "\n     ],\n     \"streams\": [";
        for (std::size_t i = 0; i < b.streams.size(); ++i) {
            const StreamFacts& f = b.streams[i];
            const sim::ieee1394::ContextStats& st = f.stats;
            // The time of the last of each, in seconds of bus time; null: none yet.
            const auto last = [](std::uint64_t n, std::uint64_t cycle) {
                return n ? format("%.3f", double(cycle) / double(sim::ieee1394::kCyclesPerSecond)) : std::string("null");
            };
            // Rate and slots are given as 0 while unknown, where the text report uses words. The
            // counters of both directions are printed, but the errors figure sums only those that
            // fit the stream's own.
            s += format(
                "%s\n       {\"direction\": \"%s\", \"channel\": %u, \"rate\": %u, \"slots\": %u, \"running\": %s, \"packets\": %" PRIu64
                ", \"errors\": %" PRIu64 ", \"underruns\": %" PRIu64 ", \"overruns\": %" PRIu64 ", \"truncated\": %" PRIu64
                ", \"dbc_discontinuities\": %" PRIu64
                ", \"last_underrun_s\": %s, \"last_overrun_s\": %s, \"last_truncated_s\": %s, \"last_dbc_discontinuity_s\": %s}",
                i ? "," : "", f.transmit ? "transmit" : "receive", f.channel, f.rate, f.slots, boolText(f.running), st.packets,
                streamErrors(f), st.underruns, st.overruns, st.truncated, st.dbcDiscontinuities,
                last(st.underruns, st.lastUnderrunCycle).c_str(), last(st.overruns, st.lastOverrunCycle).c_str(),
                last(st.truncated, st.lastTruncatedCycle).c_str(), last(st.dbcDiscontinuities, st.lastDbcDiscontinuityCycle).c_str());
        }
        s += b.streams.empty() ? "]}" : "\n     ]}";
    }
    s += firstBus ? "],\n" : "\n  ],\n";
    // The device tree, nested as it is.
    std::function<std::string(sim::DeviceNode&, int)> walk = [&](sim::DeviceNode& n, int depth) {
        std::string list;
        bool first = true;
        // Entries at depth 0 are indented by 4 and the bracket that closes their list by 2; each
        // level adds 2 to both.
        const std::string indent(static_cast<std::size_t>(4 + depth * 2), ' ');
        for (const auto& child : n.children()) {
            const std::u16string service = child->service();
            list += (first ? "\n" : ",\n") + indent + "{\"instance\": " + quoted(sim::utf16ToUtf8(child->instancePath())) +
                    ", \"driver\": " + (service.empty() ? std::string("null") : quoted(sim::utf16ToUtf8(service))) +
                    ", \"state\": " + quoted(stateText(*child)) + ", \"problem\": " + std::to_string(child->problem()) +
                    ", \"children\": [" + walk(*child, depth + 1) + "]}";
            first = false;
        }
        if (!first) list += "\n" + std::string(static_cast<std::size_t>(2 + depth * 2), ' ');
        return list;
    };
    s += "  \"devices\": [" + walk(machine_->devices().root(), 0) + "],\n";
    s += "  \"windows\": [";
    const auto windows = machine_->windows().list();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& w = windows[i];
        // The handle is a decimal number here because JSON has no hexadecimal form; the text
        // report shows the same handle in hex.
        s += format("%s\n    {\"handle\": %llu, \"class\": %s, \"title\": %s, \"process\": %u, \"thread\": %u}", i ? "," : "",
                    static_cast<unsigned long long>(w.handle), quoted(sim::utf16ToUtf8(w.className)).c_str(),
                    quoted(sim::utf16ToUtf8(w.title)).c_str(), w.processId, w.threadId);
    }
    // Also closes the outermost object, so the windows must remain the last section, or the
    // closing brace has to move with it.
    s += windows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return s;
}

}  // namespace simhost
