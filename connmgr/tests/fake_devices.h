// Recording doubles of the four device objects (connmgr::testing): a world of buses with nodes
// whose state a test sets, every operation of interest written to one trace, and the host's
// driver side (device table, pushes, rate list, streams) kept in memory.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connmgr/connectiondata.h"
#include "connmgr/device.h"

namespace connmgr::testing {

// State of one simulated node. The FakeDevice objects made for it hold only a reference, so what
// one device changes outlasts that device and is seen by the next. The node is recognised by the
// address of its record and must therefore stay where it was created.
struct FakeNode {
    lib1394::C1394NodeRecord record;
    ULONG64 id = 0;
    bool local = false;
    // When false, GetDevices leaves the node out and IsPresent answers false, but the node stays
    // in the world's lists and can be brought back.
    bool present = true;
    ULONG modelId = 0x100012;
    std::string modelName = "HT470DS";
    std::string name;  // trace name
    ULONG rate = 48000;
    ULONG channel = 1;
    ULONG transmitPorts = 1;  // a large unit has more than two
    ULONG transmitChannels = 8;
    ULONG receiveChannels = 8;
    ULONG receivePorts = 1;
    std::vector<ULONG> masterRates{44100, 48000, 88200, 96000};
    ZuClockSourceList clock = {};
    ULONG clockStatus = 1;
    // Indexed by the lowest bit of the stream direction. The local node does not use it; its state
    // is FakeWorld::hostStreaming.
    bool streaming[2] = {};
    ULONG speed = 0;
    // The key is the method name that the FakeDevice method passes to status(); methods that do
    // not call status() ignore an entry here.
    std::map<std::string, ULONG> fail;   // operation -> status it answers
    // A negative count is not used up, so the operation stays busy until the test changes the
    // entry.
    std::map<std::string, int> busyFor;  // operation -> how many tries answer 4607 first

    FakeNode()
    {
        clock.current = 0;
        clock.syncChannel = -1;
        clock.count = 3;
        clock.flags[0] = 1;
        clock.flags[1] = 1;
        clock.flags[2] = 0;
        CopyText(clock.names[0], "Internal 48kHz");
        CopyText(clock.names[1], "ADAT");
        CopyText(clock.names[2], "1394 Bus");
    }
};

// Shared state behind the doubles, which keep references to it and so must not be used after it is
// gone. The mutex covers the trace alone; the other fields are read and written without it.
struct FakeWorld {
    std::mutex m;
    std::vector<std::string> trace;
    // Host side.
    std::vector<ZuUnitRecord> table;
    ZuSystemRecord system = {};
    std::vector<std::pair<ULONG, ULONG>> pushes;  // (mask, count)
    std::vector<ZuSystemRecord> pushedSystems;
    std::vector<std::vector<ULONG>> rateLists;
    std::vector<ZuSystemRecord> added;  // the system record of each AddDevices
    int enabled = 0;
    // Raised by each successful AddDevices, RemoveDevices and PushDeviceState, and read through
    // GetGeneration. It is separate from the bus generations below.
    ULONG generation = 1;
    bool hostStreaming = false;
    // When nonzero, AddDevices returns it at once, before checking its arguments or touching the
    // table.
    ULONG addFailure = 0;
    // Buses: id -> nodes (the local node first).
    std::map<ULONG, std::vector<FakeNode*>> buses;
    std::map<ULONG, ULONG64> available;               // bus -> CHANNELS_AVAILABLE (all free by default)
    std::map<ULONG, std::vector<ULONG>> generations;  // bus -> generations answered in turn (the last repeats)
    std::map<ULONG, std::vector<ULONG>> nodeCounts;   // bus -> node counts answered in turn (the last repeats)
    // Held by pointer so that a node's address survives growth of the vector: buses keeps raw
    // pointers, and callers are given pointers to the records inside.
    std::vector<std::unique_ptr<FakeNode>> nodes;
    // Both arrays are indexed by bus id, so a test can use only the ids 0 to 3.
    lib1394::C1394InterfaceRecord interfaceRecords[4];
    lib1394::C1394BusRecord busRecords[4];

    void log(const std::string& s)
    {
        std::lock_guard g(m);
        trace.push_back(s);
    }
    // Nodes are listed in the order they are added, so a test that wants the local node first adds
    // it first. The returned pointer stays valid until nodes is cleared and lets the test change
    // the defaults before a scan.
    FakeNode* add(ULONG bus, const std::string& name, ULONG64 id, bool local = false)
    {
        nodes.push_back(std::make_unique<FakeNode>());
        FakeNode* n = nodes.back().get();
        n->id = id;
        n->local = local;
        n->name = name;
        n->record.uniqueIdLow = ULONG(id);
        n->record.uniqueIdHigh = ULONG(id >> 32);
        n->record.local = local ? 1 : 0;
        n->record.present = 1;
        buses[bus].push_back(n);
        return n;
    }
    // Matches by address, not by unique id, so a copy of a record is not found and gives null.
    FakeNode* nodeOf(lib1394::C1394NodeRecord* r)
    {
        for (auto& n : nodes)
            if (&n->record == r) return n.get();
        return nullptr;
    }
    std::vector<std::string> traceOf(const std::string& prefix)
    {
        std::lock_guard g(m);
        std::vector<std::string> out;
        for (auto& t : trace)
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }
    void clearTrace()
    {
        std::lock_guard g(m);
        trace.clear();
    }
};

class FakeRoot : public CZu {
public:
    explicit FakeRoot(FakeWorld& w) : CZu(NoLibrary{}), w_(w) {}
    ULONG GetInterfaces(ULONG capacity, lib1394::C1394InterfaceRecord** out, ULONG* count) override
    {
        ULONG n = 0;
        // One interface is reported for each bus, in ascending id. The count is the full number
        // even when capacity is smaller: two buses with a capacity of 1 write one pointer and
        // report 2.
        for (auto& [id, nodes] : w_.buses) {
            // The index has to be set before the record is handed out, because the factory in
            // UseWorld takes the id of the new FakeInterface from it.
            w_.interfaceRecords[id].index = id;
            if (n < capacity) out[n] = &w_.interfaceRecords[id];
            ++n;
        }
        *count = n;
        return 0;
    }
    ULONG Rescan() override { return 0; }

private:
    FakeWorld& w_;
};

// An interface carries at most one bus, and that bus has the interface's own id.
class FakeInterface : public CZuInterface {
public:
    FakeInterface(FakeWorld& w, CZu* root, ULONG id) : CZuInterface(root, id), w_(w) {}
    bool IsOpen() override { return open_; }
    bool IsPresent() override { return true; }
    ULONG Open() override
    {
        open_ = true;
        return 0;
    }
    ULONG Close() override
    {
        open_ = false;
        return 0;
    }
    ULONG GetBuses(ULONG capacity, lib1394::C1394BusRecord** out, ULONG* count) override
    {
        *count = w_.buses.count(id()) ? 1 : 0;
        // A capacity of 0 asks for the count alone, and out is then not touched.
        if (*count && capacity) out[0] = &w_.busRecords[id()];
        return 0;
    }

private:
    FakeWorld& w_;
    bool open_ = false;
};

class FakeBus : public CZuBus {
public:
    FakeBus(FakeWorld& w, CZuInterface* f, ULONG id) : CZuBus(f, id), w_(w) {}
    bool IsOpen() override { return open_; }
    bool IsPresent() override { return true; }
    ULONG Open() override
    {
        open_ = true;
        return 0;
    }
    ULONG Close() override
    {
        open_ = false;
        return 0;
    }
    ULONG GetLocalNode(lib1394::C1394NodeRecord** out) override
    {
        // The first local node wins, and its present flag is not looked at. A bus without a local
        // node answers FWERR_NOT_FOUND.
        for (FakeNode* n : w_.buses[id()])
            if (n->local) {
                *out = &n->record;
                return 0;
            }
        return FWERR_NOT_FOUND;
    }
    ULONG GetDevices(ULONG capacity, lib1394::C1394NodeRecord** out, ULONG* count) override
    {
        std::vector<FakeNode*> present;
        for (FakeNode* n : w_.buses[id()])
            if (n->present) present.push_back(n);
        ULONG n = ULONG(present.size());
        auto& counts = w_.nodeCounts[id()];
        if (!counts.empty()) {
            // A scripted count can hide nodes but not invent them. With three nodes present and
            // the script {1, 3}, the first call reports 1 and later calls 3. Each call moves the
            // script on, even one that only asks for the count.
            n = std::min<ULONG>(counts.front(), ULONG(present.size()));
            if (counts.size() > 1) counts.erase(counts.begin());
        }
        // Capacity limits only what is written; the reported count may be larger, which tells the
        // caller that its array was too short.
        for (ULONG i = 0; i < n && i < capacity; ++i) out[i] = &present[i]->record;
        *count = n;
        return 0;
    }
    ULONG GetBusGeneration(ULONG* g) override
    {
        auto& gs = w_.generations[id()];
        *g = gs.empty() ? 1 : gs.front();
        // The last value is kept so that it repeats: {5, 6} answers 5 once and then 6 from there
        // on. A bus without a script answers 1.
        if (gs.size() > 1) gs.erase(gs.begin());
        return 0;
    }
    ULONG AddBusResetHandler(lib1394::C1394BusResetCallback, void*) override
    {
        // Only the registration is traced. The callback is not stored, so this double raises no
        // bus reset; tests imitate one through the scripted generations and node counts.
        w_.log("bus-reset-handler " + std::to_string(id()));
        return 0;
    }
    ULONG RemoveBusResetHandler(lib1394::C1394BusResetCallback, void*) override { return 0; }
    ULONG GetChannelsAvailable(ULONG64* mask, ULONG* generation) override
    {
        *mask = w_.available.count(id()) ? w_.available[id()] : ~0ull;
        // The generation is optional and fixed at 1; it does not follow the scripted values of
        // GetBusGeneration.
        if (generation) *generation = 1;
        return 0;
    }

private:
    FakeWorld& w_;
    bool open_ = false;
};

// A device over one node. Only the open flag belongs to the device itself; the rest is kept in the
// node or the world. A test steers results through status(), which methods with side effects
// mostly ask first, so that a scripted failure changes nothing.
class FakeDevice : public CZuDevice {
public:
    FakeDevice(FakeWorld& w, CZuBus* bus, FakeNode* n) : CZuDevice(bus, &n->record, n->local), w_(w), n_(*n) {}

    bool IsLocalNode() override { return n_.local; }
    bool IsPresent() override { return n_.present; }
    bool IsOpen() override { return open_; }
    ULONG Open() override
    {
        open_ = true;
        return status("Open");
    }
    ULONG Close() override
    {
        open_ = false;
        return 0;
    }
    // For the local node the direction is ignored. The output is written even when a scripted
    // status is returned.
    ULONG IsStreaming(UCHAR d, bool* running) override
    {
        *running = n_.local ? w_.hostStreaming : n_.streaming[d & 1];
        return status("IsStreaming");
    }
    ULONG StartStreaming(UCHAR d) override
    {
        // Asked before anything changes, so a failed start leaves no trace entry and the trace
        // shows only streams that did start.
        if (const ULONG s = status("StartStreaming")) return s;
        if (n_.local) w_.hostStreaming = true;
        else n_.streaming[d & 1] = true;
        // A unit's entry ends with the direction, as in "start ds 0"; the host has one stream
        // state, so its entry is just "start host".
        w_.log("start " + n_.name + (n_.local ? "" : " " + std::to_string(d)));
        return 0;
    }
    ULONG StopStreaming(UCHAR d) override
    {
        if (const ULONG s = status("StopStreaming")) return s;
        if (n_.local) w_.hostStreaming = false;
        else n_.streaming[d & 1] = false;
        w_.log("stop " + n_.name + (n_.local ? "" : " " + std::to_string(d)));
        return 0;
    }
    ULONG GetDeviceOID(ULONG64* id) override
    {
        *id = n_.id;
        return status("GetDeviceOID");
    }
    ULONG GetIdentity(ULONG, ULONG* pair) override
    {
        pair[0] = 0xA0DE;
        pair[1] = n_.modelId;
        return status("GetIdentity");
    }
    ULONG GetSupportedRates(UCHAR asMaster, UCHAR, ULONG capacity, ULONG* rates, ULONG* count) override
    {
        ULONG k = 0;
        // Rates above 48000 are offered only as master: the default node gives four rates as
        // master and two, 44100 and 48000, otherwise. Unlike GetDevices, the count here is what
        // was written, cut to capacity.
        for (ULONG r : n_.masterRates)
            if (k < capacity && (asMaster || r <= 48000)) rates[k++] = r;
        *count = k;
        return status("GetSupportedRates");
    }
    ULONG GetGeneration(ULONG* g) override
    {
        *g = w_.generation;
        return 0;
    }
    ULONG GetDeviceString(ULONG kind, char* text) override
    {
        // The caller's buffer must hold 256 bytes. Clearing it first and copying at most 255 keeps
        // the text terminated, and a kind not handled below yields an empty string.
        std::memset(text, 0, 256);
        if (kind == 2) std::strncpy(text, n_.modelName.c_str(), 255);
        if (kind == 257) std::strncpy(text, n_.name.c_str(), 255);
        return status("GetDeviceString");
    }
    ULONG Reattach() override { return status("Reattach"); }
    ULONG Detach() override
    {
        // Traced before the status is asked, so an attempt on a unit that no longer answers is
        // still counted.
        w_.log("detach " + n_.name);
        return status("Detach");
    }
    ULONG GetDeviceInfo(ZuUnitRecord* r) override
    {
        // On a scripted failure the caller's record is left as it was, not cleared.
        if (const ULONG s = status("GetDeviceInfo")) return s;
        std::memset(r, 0, sizeof *r);
        r->deviceId = n_.id;
        r->modelId = n_.modelId;
        CopyText(r->modelName, n_.modelName.c_str());
        r->transmitCount = 1;
        r->transmit[0].channel = n_.channel;
        r->transmit[0].channelCount = n_.transmitChannels;
        r->transmit[0].portCount = n_.transmitPorts;
        r->receive.channelCount = n_.receiveChannels;
        r->receive.portCount = n_.receivePorts;
        return 0;
    }
    ULONG SetHostStreamPosition(const ULONG* words) override
    {
        // Reads up to index 6, so the caller has to pass at least seven words.
        w_.log("position " + n_.name + " " + std::to_string(words[0]) + " " + std::to_string(words[2]) + " " + std::to_string(words[5]) +
               " " + std::to_string(words[6]));
        return status("SetHostStreamPosition");
    }
    ULONG AddNotificationHandler(lib1394::TransporterCallback, void*) override
    {
        // The attempt is traced even if it then fails. The callback is not kept, so no
        // notification comes from this double.
        w_.log("handler add " + n_.name);
        return status("AddNotificationHandler");
    }
    ULONG RemoveNotificationHandler(lib1394::TransporterCallback, void*) override
    {
        w_.log("handler remove " + n_.name);
        return 0;
    }
    ULONG SetSampleRate(ULONG rate) override
    {
        if (const ULONG s = status("SetSampleRate")) return s;
        n_.rate = rate;
        w_.log("rate " + n_.name + " " + std::to_string(rate));
        return 0;
    }
    ULONG GetSampleRate(ULONG* rate) override
    {
        *rate = n_.rate;
        return status("GetSampleRate");
    }
    ULONG SetSpeed(ULONG speed) override
    {
        n_.speed = speed;
        return status("SetSpeed");
    }
    ULONG GetChannel(ULONG* channel) override
    {
        *channel = n_.channel;
        return status("GetChannel");
    }
    ULONG SetChannel(ULONG channel) override
    {
        // A unit that streams in either direction refuses a new channel, so its streams have to be
        // stopped first. This comes before status(), so such a refusal does not use up a busyFor
        // try.
        if (n_.streaming[0] || n_.streaming[1]) return FWERR_STREAMING;
        if (const ULONG s = status("SetChannel")) return s;
        n_.channel = channel;
        w_.log("channel " + n_.name + " " + std::to_string(channel));
        return 0;
    }
    ULONG ReadClockStatus(ULONG* s) override
    {
        *s = n_.clockStatus;
        return status("ReadClockStatus");
    }
    ULONG GetClockSources(ZuClockSourceList* list) override
    {
        *list = n_.clock;
        return status("GetClockSources");
    }
    ULONG SetClockSource(ULONG index, ULONG arg, ULONG rate) override
    {
        if (const ULONG s = status("SetClockSource")) return s;
        n_.clock.current = index;
        // Only the index is stored; the other two arguments can be checked in the trace alone. The
        // second is printed as signed, so 0xFFFFFFFF appears as -1.
        w_.log("clock " + n_.name + " " + std::to_string(index) + " " + std::to_string(LONG(arg)) + " " + std::to_string(rate));
        return 0;
    }
    ULONG AdjustPhase(CZuDevice* reference, CZuDevice* other) override
    {
        // Both devices are required, and a call with a null one is refused before it reaches the
        // trace.
        if (!reference || !other) return FWERR_INVALID_PARAMETER;
        w_.log("phase " + n_.name);
        return status("AdjustPhase");
    }
    // The host's driver side.
    ULONG AddDevices(ULONG count, const ZuUnitRecord* records, const ZuSystemRecord* system) override
    {
        if (w_.addFailure) return w_.addFailure;
        // The table holds at most three units in total, so adding two to a table of two is
        // refused. The rate must also pass IsDriverRate.
        if (count < 1 || count > 3 || w_.table.size() + count > 3 || !IsDriverRate(system->rate)) return FWERR_INVALID_PARAMETER;
        for (ULONG i = 0; i < count; ++i) {
            if (records[i].deviceId == 0 || records[i].modelId == 0) return FWERR_INVALID_PARAMETER;
            w_.table.push_back(records[i]);
            w_.log("add " + std::to_string(records[i].deviceId) + " ch " + std::to_string(records[i].transmit[0].channel));
        }
        // Just these three fields become the driver's state; the whole record is kept in added for
        // a test to inspect.
        w_.system.speed = system->speed;
        w_.system.rate = system->rate;
        w_.system.masterChannel = system->masterChannel;
        w_.added.push_back(*system);
        ++w_.generation;
        return 0;
    }
    ULONG RemoveDevices(ULONG count, const ULONG64* ids) override
    {
        // The host's stream has to be stopped before units are removed. An id that is not in the
        // table is no error: it is traced and the generation still rises.
        if (w_.hostStreaming) return FWERR_STREAMING;
        for (ULONG i = 0; i < count; ++i) {
            w_.table.erase(std::remove_if(w_.table.begin(), w_.table.end(), [&](const ZuUnitRecord& r) { return r.deviceId == ids[i]; }),
                           w_.table.end());
            w_.log("remove " + std::to_string(ids[i]));
        }
        ++w_.generation;
        return 0;
    }
    ULONG PushDeviceState(ULONG mask, ULONG count, const ZuUnitRecord* records, const ZuSystemRecord* system) override
    {
        w_.pushes.emplace_back(mask, count);
        w_.pushedSystems.push_back(*system);
        w_.log("push " + std::to_string(mask));
        // Bit 0x1 takes over the rate and bit 0x400 the master channel, so 0x401 updates both. A
        // mask of exactly 0x1 leaves the table alone; with other masks each record replaces the
        // table entry of the same id whole, and unknown ids are passed over.
        if (mask & 0x1) w_.system.rate = system->rate;
        if (mask & 0x400) w_.system.masterChannel = system->masterChannel;
        for (ULONG i = 0; i < count; ++i)
            for (auto& r : w_.table)
                if (r.deviceId == records[i].deviceId && mask != 0x1) r = records[i];
        ++w_.generation;
        return 0;
    }
    ULONG GetDeviceTable(ULONG* count, ZuUnitRecord* records, ZuSystemRecord* system) override
    {
        // Room for three records is cleared whatever the table holds, so the caller's array must
        // have three entries.
        std::memset(records, 0, sizeof(ZuUnitRecord) * 3);
        std::memset(system, 0, 28);
        *count = ULONG(w_.table.size());
        for (size_t i = 0; i < w_.table.size(); ++i) records[i] = w_.table[i];
        // The stored system values survive the removal of the last unit, but are reported only
        // while the table has an entry.
        if (!w_.table.empty()) {
            system->speed = w_.system.speed;
            system->rate = w_.system.rate;
            system->masterChannel = w_.system.masterChannel;
        }
        return status("GetDeviceTable");
    }
    ULONG AddDeviceRequestHandler(lib1394::C1394CodeCallback, void*) override { return 0; }
    ULONG RemoveDeviceRequestHandler(lib1394::C1394CodeCallback, void*) override { return 0; }
    ULONG SetSampleRateList(ULONG count, const ULONG* rates) override
    {
        w_.rateLists.emplace_back(rates, rates + count);
        return 0;
    }
    ULONG EnableDevice(ULONG, ULONG) override
    {
        // Only counted, not traced, so a test checks the number of calls and not their place among
        // other operations.
        ++w_.enabled;
        return 0;
    }

    // Lets a test get from a unit entry's device back to its node, for instance to find the entry
    // by trace name.
    FakeNode& node() { return n_; }

private:
    ULONG status(const std::string& op)
    {
        // Busy answers come before the scripted failure. With busyFor at 2 and a fail entry for
        // the same operation, two calls give FWERR_BUSY and later ones the failure; without a fail
        // entry they give 0, success.
        if (auto it = n_.busyFor.find(op); it != n_.busyFor.end() && it->second != 0) {
            if (it->second > 0) --it->second;
            return FWERR_BUSY;
        }
        auto it = n_.fail.find(op);
        return it == n_.fail.end() ? 0 : it->second;
    }

    FakeWorld& w_;
    FakeNode& n_;
    bool open_ = false;
};

// Points a connection's factories at the world's doubles.
inline void UseWorld(ZuConnectionData& c, FakeWorld& w)
{
    // The world is captured by reference and must outlive the connection. Each factory returns a
    // new object that the receiver owns; the fixture deletes them in TearDown.
    c.makeInterface = [&w](CZu* root, lib1394::C1394InterfaceRecord* r) -> CZuInterface* { return new FakeInterface(w, root, r->index); };
    // The bus record is not needed, since a bus shares the id of its interface.
    c.makeBus = [&w](CZuInterface* f, lib1394::C1394BusRecord*) -> CZuBus* { return new FakeBus(w, f, f->id()); };
    c.makeDevice = [&w](CZuBus* bus, lib1394::C1394NodeRecord* r) -> CZuDevice* {
        FakeNode* n = w.nodeOf(r);
        // A record that belongs to no node of this world is reported by throwing the status as a
        // ULONG, so the factory does not return null.
        if (!n) throw ULONG(FWERR_INVALID_PARAMETER);
        return new FakeDevice(w, bus, n);
    };
}

}  // namespace connmgr::testing
