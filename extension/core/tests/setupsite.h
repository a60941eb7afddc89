// Test support: a test IO module for the hardware setup (the units, their host devices and buses,
// the input tracks, the unit messages sent, the machine's time as the test sets it).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "htext/projectfile.h"

namespace htexttest {

using namespace Quellmark;

// A host device: an object of its own identity.
struct Device final : FUnknown {
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
};

struct Site final : HWSetupSite {
    std::vector<CVekDevInfo*> units;
    CZuDriverLib* lib = nullptr;
    bool pane = true;
    std::map<FUnknown*, DeviceBus> devices;
    std::vector<Track> tracks;
    std::vector<std::vector<uint8>> messages;
    int64 now = 0;
    int32 unitCount() override { return static_cast<int32>(units.size()); }
    CVekDevInfo* unit(int32 i) override { return i >= 0 && i < unitCount() ? units[static_cast<std::size_t>(i)] : nullptr; }
    CZuDriverLib* driverLib() override { return lib; }
    bool hasHardwarePane() override { return pane; }
    int32 hardwarePanePage() override { return 2; }
    const char8* hardwarePaneName() override { return "Studio setup"; }
    void collectHostDevices() override {}
    bool knowsDevice(FUnknown* d) override { return devices.count(d) != 0; }
    bool deviceBus(FUnknown* d, DeviceBus* out) override
    {
        auto it = devices.find(d);
        if (it == devices.end()) return false;
        *out = it->second;
        return true;
    }
    bool hasControlRoom() override { return true; }
    bool isHardwareInstance(int32) override { return false; }
    int32 inputTrackCount() override { return static_cast<int32>(tracks.size()); }
    Track* inputTrack(int32 i) override { return &tracks[static_cast<std::size_t>(i)]; }
    int32 inputChannelValue(const Track&, int32 tag) override { return tag - 2000; }
    bool tracksFound = true;  // whether the host has a track for every stored input bus
    bool findHostTrack(const HWInputBus&) override { return tracksFound; }
    void sendUnitMessage(CVekDevInfo*, const uint8* data, uint32 size) override { messages.emplace_back(data, data + size); }
    // The host's buses by direction and name (none unless the test gives them).
    std::function<FUnknown*(bool, const char8*)> buses;
    FUnknown* hostBus(bool input, const char8* name) override { return buses ? buses(input, name) : nullptr; }
    int64 nowMs() override { return now; }
};

inline HWBusNames names(const char* bus, const char* a, const char* b)
{
    HWBusNames n{};
    std::snprintf(n.bus, sizeof n.bus, "%s", bus);
    std::snprintf(n.ports[0], sizeof n.ports[0], "%s", a);
    std::snprintf(n.ports[1], sizeof n.ports[1], "%s", b);
    return n;
}

}  // namespace htexttest
