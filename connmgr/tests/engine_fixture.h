// The engine over the device doubles (connmgr::testing): a connection's data on a FakeWorld, scans
// and the steps after them, with the machine's clock moved on while the engine waits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connmgr/enabler.h"
#include "connmgr_testing.h"
#include "fake_devices.h"

namespace connmgr::testing {

inline void NoBusReset(void*) {}
inline void NoUnitNotification(ULONG, void*) {}
inline void NoDeviceRequest(ULONG, void*) {}

// A mode table with one record (as-master and follower masks as rate lists).
inline ZuModeTable ModesFor(const std::vector<ULONG>& master, const std::vector<ULONG>& follower)
{
    ZuModeTable t = {};
    t.count = 1;
    for (ULONG r : master) t.modes[0].masterMask |= UCHAR(1u << RateIndex(r));
    for (ULONG r : follower) t.modes[0].followerMask |= UCHAR(1u << RateIndex(r));
    return t;
}

class EngineTest : public MachineTest {
public:
    FakeWorld w;
    std::unique_ptr<ZuConnectionData> c = std::make_unique<ZuConnectionData>();
    CZuEnablerCtrl engine;
    CZuCMPreference prefs;

    void SetUp() override
    {
        c->root = new FakeRoot(w);
        UseWorld(*c, w);
        c->onBusReset = NoBusReset;
        c->onUnitNotification = NoUnitNotification;
        c->onDeviceRequest = NoDeviceRequest;
        engine.connection = c.get();
        engine.preferences = &prefs;
    }
    void TearDown() override
    {
        for (ZuUnitEntry* e : c->units) {
            delete[] e->name;
            delete e->device;
            delete e;
        }
        for (CZuBus* b : c->buses) delete b;
        for (CZuInterface* f : c->interfaces) delete f;
        delete c->root;
        FreeRemembered(c->remembered);
    }

    // The default bed: the host, an HT470DS and an HT470R on bus 0.
    void defaultBed()
    {
        w.add(0, "host", 0x0001F20000000001ull, true);
        FakeNode* ds = w.add(0, "ds", 0x0001F20000000100ull);
        ds->channel = 3;
        FakeNode* r = w.add(0, "r", 0x0001F20000000200ull);
        r->modelId = 0x100011;
        r->modelName = "HT470R";
        r->channel = 4;
    }
    ULONG scan(ULONG mode, bool* changed = nullptr)
    {
        bool ignored = false;
        return advancing([&] { return engine.Scan(mode, changed ? changed : &ignored); });
    }
    ZuUnitEntry* entry(const std::string& name)
    {
        for (ZuUnitEntry* e : c->units)
            if (e->device && static_cast<FakeDevice*>(e->device)->node().name == name) return e;
        return nullptr;
    }
    std::vector<std::string> connectedNames()
    {
        std::vector<std::string> out;
        for (ZuUnitEntry* e : c->units)
            if (e->connected) out.push_back(static_cast<FakeDevice*>(e->device)->node().name);
        return out;
    }
    // Register-space units with mode tables, as the command channel would leave them.
    void prepareUnits(const std::vector<ULONG>& masterRates = {44100, 48000, 88200, 96000},
                      const std::vector<ULONG>& followerRates = {44100, 48000, 88200, 96000})
    {
        for (ZuUnitEntry* e : c->units) {
            if (e->host) continue;
            e->registerSpace = 1;
            e->modes = ModesFor(masterRates, followerRates);
        }
    }
};

}  // namespace connmgr::testing
