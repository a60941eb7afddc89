// simctl status: what the daemon hosts (processes, drivers, bed), per 1394 bus the units plugged in
// and the bus driver's isochronous streams as the host controller carries them, the device tree and
// the windows; as text for a person and as JSON for scripts.
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "simbed/machine_buses.h"
#include "sim/text.h"
#include "simhost/server.h"
#include "sim1394/cip.h"

namespace simhost {
namespace {

// printf into a string of any length.
[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...)
{
    va_list a;
    va_start(a, f);
    va_list b;
    va_copy(b, a);
    const int n = std::vsnprintf(nullptr, 0, f, a);
    va_end(a);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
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

}  // namespace

// What the status shows of the buses: the units on each (powered: plugged in; a unit boots for its
// boot delay after power-up) with the streams each sends and listens to, and the host controller's
// isochronous contexts, which are the bus driver's streams; rate and slots come from the CIP header
// of the last data packet each carried.
std::vector<Server::BusFacts> Server::busFacts()
{
    std::vector<BusFacts> out;
    auto* buses = sim::bed::MachineBuses::of(*machine_);
    if (!buses) return out;
    for (std::size_t i = 0; i < buses->busCount(); ++i) {
        BusFacts b;
        b.index = static_cast<unsigned>(i);
        sim::ieee1394::Bus& bus = buses->bed().bus(i);
        b.generation = bus.generation();
        for (std::size_t j = 0; j < buses->busCount(); ++j) {
            for (const auto& u : buses->bed().units(j)) {
                if (u->bus() != &bus) continue;
                UnitFacts f;
                f.name = u->name();
                const auto m = unitModels_.find(f.name);
                f.model = m != unitModels_.end() ? m->second : std::string("?");
                f.phyId = u->phyId();
                f.uniqueId = u->uniqueId();
                f.powered = u->plugged();
                f.booted = u->booted();
                if (const auto tx = u->transmitter()) {
                    const auto st = tx->stats();
                    f.transmit = {true, tx->format().channel, tx->format().rate, st.packets, 0};
                }
                if (const auto rx = u->receiver()) {
                    const auto st = rx->stats();
                    f.receive = {true, rx->format().channel, rx->format().rate, st.packets,
                                 st.dbcErrors + st.sytErrors + st.cadenceErrors + st.formatErrors + st.labelErrors};
                }
                b.units.push_back(std::move(f));
            }
        }
        for (const sim::ieee1394::IsochStreamInfo& s : buses->host(i).isochStreams()) {
            StreamFacts f;
            f.transmit = s.transmit;
            f.channel = s.channel;
            f.running = s.running;
            f.packets = s.stats.packets;
            f.underruns = s.stats.underruns;
            f.overruns = s.stats.overruns;
            f.truncated = s.stats.truncated;
            if (s.haveHeader) {
                const auto h = sim::ieee1394::cip::Header::decode(s.header);
                if (h.formOk) {
                    f.slots = h.dbs;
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

std::string Server::statusReport()
{
    std::string s;
    s += format("simhost pid %d, protocol %u, up %lld s\nsocket: %s\nstate: %s\n", getpid(), sim::wire::kVersion,
                static_cast<long long>((sim::Clock::steadyNow() - startedSteady_) / sim::kNsPerSecond), options_.socketPath.c_str(),
                options_.stateDirectory.c_str());
    s += "bed (" + options_.bed.source + "): " + describeBed(options_.bed) + "\n";
    for (const auto& d : driverReport_) s += d + "\n";
    s += "processes:\n";
    const std::vector<ProcessFacts> processes = processFacts();
    if (processes.empty()) s += "  (none)\n";
    for (const ProcessFacts& p : processes)
        s += format("  %u %s (pid %d, %d-bit, %zu handles, %zu threads)\n", p.id, p.image.c_str(), p.hostPid, p.bitness, p.handles,
                    p.threads);
    for (const BusFacts& b : busFacts()) {
        s += format("1394 bus %u (\\\\.\\1394BUS%u, generation %u):\n  units:\n", b.index, b.index, b.generation);
        if (b.units.empty()) s += "    (none plugged in)\n";
        for (const UnitFacts& u : b.units) {
            s += format("    %s (%s): node 0x%04x, unique id 0x%016" PRIX64 ", %s, %s\n", u.name.c_str(), u.model.c_str(),
                        0xFFC0u | static_cast<unsigned>(u.phyId & 0x3F), u.uniqueId, u.powered ? "powered" : "not powered",
                        u.booted ? "booted" : "booting");
            if (u.transmit.present)
                s += format("      sends on channel %u, %u Hz: %" PRIu64 " packets sent\n", u.transmit.channel, u.transmit.rate,
                            u.transmit.packets);
            if (u.receive.present)
                s += format("      listens on channel %u, %u Hz: %" PRIu64 " packets received, %" PRIu64 " errors\n", u.receive.channel,
                            u.receive.rate, u.receive.packets, u.receive.errors);
        }
        s += "  streams of the bus driver (host controller):\n";
        if (b.streams.empty()) s += "    (none)\n";
        for (const StreamFacts& f : b.streams) {
            const std::string rate = f.rate ? std::to_string(f.rate) + " Hz" : std::string("rate unknown");
            const std::string slots = f.slots ? std::to_string(f.slots) + " slots" : std::string("slots unknown");
            const std::uint64_t errors = f.transmit ? f.underruns : f.overruns + f.truncated;
            s += format(
                "    %s channel %u, %s, %s, %s: %" PRIu64 " packets, %" PRIu64 " errors (%s)\n", f.transmit ? "transmit" : "receive",
                f.channel, rate.c_str(), slots.c_str(), f.running ? "running" : "stopped", f.packets, errors,
                f.transmit
                    ? (std::to_string(f.underruns) + " cycles without a packet").c_str()
                    : (std::to_string(f.overruns) + " dropped without a buffer, " + std::to_string(f.truncated) + " truncated").c_str());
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
    std::function<void(sim::DeviceNode&, int)> walk = [&](sim::DeviceNode& n, int depth) {
        for (const auto& child : n.children()) {
            const std::u16string service = child->service();
            s += format("%*s%s (driver %s, %s%s)\n", 2 + depth * 2, "", sim::utf16ToUtf8(child->instancePath()).c_str(),
                        service.empty() ? "none" : sim::utf16ToUtf8(service).c_str(), stateText(*child),
                        child->problem() ? (", problem " + std::to_string(child->problem())).c_str() : "");
            walk(*child, depth + 1);
        }
    };
    walk(machine_->devices().root(), 0);
    if (s.empty()) s = "  (no devices)\n";
    return s;
}

std::string Server::statusJson()
{
    std::string s = "{\n";
    s += format("  \"daemon\": {\"pid\": %d, \"protocol\": %u, \"uptime_s\": %lld, ", getpid(), sim::wire::kVersion,
                static_cast<long long>((sim::Clock::steadyNow() - startedSteady_) / sim::kNsPerSecond));
    s += "\"socket\": " + quoted(options_.socketPath) + ", \"state\": " + quoted(options_.stateDirectory) + "},\n";
    s += "  \"bed\": {\"source\": " + quoted(options_.bed.source) + ", \"description\": " + quoted(describeBed(options_.bed)) + "},\n";
    s += "  \"drivers\": [";
    for (std::size_t i = 0; i < driverReport_.size(); ++i) s += (i ? ", " : "") + quoted(driverReport_[i]);
    s += "],\n  \"processes\": [";
    const std::vector<ProcessFacts> processes = processFacts();
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const ProcessFacts& p = processes[i];
        s += format("%s\n    {\"id\": %u, \"image\": %s, \"pid\": %d, \"bitness\": %d, \"handles\": %zu, \"threads\": %zu}", i ? "," : "",
                    p.id, quoted(p.image).c_str(), p.hostPid, p.bitness, p.handles, p.threads);
    }
    if (!processes.empty()) s += "\n  ";
    s += "],\n  \"buses\": [";
    bool firstBus = true;
    for (const BusFacts& b : busFacts()) {
        s += format("%s\n    {\"index\": %u, \"device\": %s, \"generation\": %u,\n     \"units\": [", firstBus ? "" : ",", b.index,
                    quoted("\\\\.\\1394BUS" + std::to_string(b.index)).c_str(), b.generation);
        firstBus = false;
        for (std::size_t i = 0; i < b.units.size(); ++i) {
            const UnitFacts& u = b.units[i];
            // The unique id as text: a JSON number loses 64-bit values' low digits.
            s += format("%s\n       {\"name\": %s, \"model\": %s, \"node_id\": %u, \"phy_id\": %d, \"unique_id\": \"0x%016" PRIX64
                        "\", \"powered\": %s, \"booted\": %s",
                        i ? "," : "", quoted(u.name).c_str(), quoted(u.model).c_str(), 0xFFC0u | static_cast<unsigned>(u.phyId & 0x3F),
                        u.phyId, u.uniqueId, boolText(u.powered), boolText(u.booted));
            // The unit's own streams: null while it does not send or listen.
            auto stream = [&](const UnitStreamFacts& f, bool withErrors) {
                if (!f.present) return std::string("null");
                return format("{\"channel\": %u, \"rate\": %u, \"packets\": %" PRIu64 "%s}", f.channel, f.rate, f.packets,
                              withErrors ? format(", \"errors\": %" PRIu64, f.errors).c_str() : "");
            };
            s += ", \"sends\": " + stream(u.transmit, false) + ", \"listens\": " + stream(u.receive, true) + "}";
        }
        s += b.units.empty() ? "],\n     \"streams\": [" : "\n     ],\n     \"streams\": [";
        for (std::size_t i = 0; i < b.streams.size(); ++i) {
            const StreamFacts& f = b.streams[i];
            const std::uint64_t errors = f.transmit ? f.underruns : f.overruns + f.truncated;
            s += format(
                "%s\n       {\"direction\": \"%s\", \"channel\": %u, \"rate\": %u, \"slots\": %u, \"running\": %s, \"packets\": %" PRIu64
                ", \"errors\": %" PRIu64 ", \"underruns\": %" PRIu64 ", \"overruns\": %" PRIu64 ", \"truncated\": %" PRIu64 "}",
                i ? "," : "", f.transmit ? "transmit" : "receive", f.channel, f.rate, f.slots, boolText(f.running), f.packets, errors,
                f.underruns, f.overruns, f.truncated);
        }
        s += b.streams.empty() ? "]}" : "\n     ]}";
    }
    s += firstBus ? "],\n" : "\n  ],\n";
    // The device tree, nested as it is.
    std::function<std::string(sim::DeviceNode&, int)> walk = [&](sim::DeviceNode& n, int depth) {
        std::string list;
        bool first = true;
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
        s += format("%s\n    {\"handle\": %llu, \"class\": %s, \"title\": %s, \"process\": %u, \"thread\": %u}", i ? "," : "",
                    static_cast<unsigned long long>(w.handle), quoted(sim::utf16ToUtf8(w.className)).c_str(),
                    quoted(sim::utf16ToUtf8(w.title)).c_str(), w.processId, w.threadId);
    }
    s += windows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return s;
}

}  // namespace simhost
