// Quellmark::CProjectFile: the units' hardware setup in a host project. One cached setup
// (HWSetupCash) per open project; stored in the project as the attribute "HWST" (an attribute list
// held as the attribute's object) when the host saves, read back when the project becomes active,
// and restored to the units and the host's routing once the units are connected.
//
// What it needs of the IO module (the units, their host devices, the input tracks, the hardware
// pane, the driver facade, the host's buses) comes through HWSetupSite, which the IO module
// implements; a test implements it too.
//
// The "HWST" list: keys carry the unit block i (0 to 2), the output slot j (0 to 7), the headphone
// k, the input-bus record b and the port p as decimal numbers: "%s%d" ("ORBZ0"), "%s%d-%d"
// ("RTNLVL0-3"), "%s%d%d" ("OBSNAME03"), "%s%d%d %d" ("PNAME01 1"). Integers are written
// sign-extended to 64 bits and read as their low 32 bits; texts are 8-bit. Reading bounds every
// count and text by its field: a list of any content is read without overrun.
#pragma once

#include "htext/unitaccess.h"
#include "quellmark/containers.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

class CZuDriverLib;

inline constexpr int32 kSetupTextLength = 260;
inline constexpr int32 kSetupBlocks = 3;
inline constexpr int32 kSetupSlots = 8;
inline constexpr int32 kKadeBlockSize = 512;
// A unit's input channels: the most input-bus records a block keeps.
inline constexpr int32 kUnitInputs = 20;
// The first setup page (the hardware pane's page 0).
inline constexpr int32 kFirstSetupPage = 2001;
// How long a busy digital I/O mode change is tried again, in ms of the machine's clock.
inline constexpr int64 kModeRetryMs = 10000;

// The digital I/O mode names of the SysDioPatchMode values 0 to 4, as the driver lists a unit's
// modes.
inline constexpr const char8* kDioModeNames[5] = {"ADAT", "ADAT (1-6) + S/PDIF (coax)", "ADAT (1-4) + S/PDIF (coax)",
                                                  "S/PDIF (opt) + S/PDIF (coax)", "External FX"};

// A host bus and the two hardware ports behind it.
struct HWBusNames {
    char8 bus[kSetupTextLength];
    char8 ports[2][kSetupTextLength];
};

// The 22 channel-strip values of an input, in this order of parameter ids.
inline constexpr uint16 kStripParameters[22] = {108, 118, 106, 107, 109, 110, 111, 112, 113, 114, 115,
                                                116, 117, 119, 120, 121, 122, 123, 124, 125, 126, 127};

struct HWInputBus {
    HWBusNames names;
    int32 portCount;
    // The input-channel controller's values: pad (tag 2010), phantom power (2011), strip editor
    // (2006), phase (2001), high-pass filter (2002), insert point (2000), reverb send (2005).
    int32 pad, phantomPower, editInsert, phaseInvert, highPassFilter, insertMode, reverbSend;
    int32 strip[22];  // by kStripParameters
    char8 morphName[256];
    uint8 kade[kKadeBlockSize];
};

struct HWUnitBlock {
    struct Level {
        int32 reverbLevel;
        uint8 destinationMark;
    };
    Level levels[kSetupSlots];
    char8 unitName[kSetupTextLength];
    char8 ioModeName[kSetupTextLength];
    int32 headphoneSources[2];
    HWBusNames slots[kSetupSlots];
    HWBusNames headphones[2];
    HWBusNames destination;
    int32 controlRoom;
    int32 hardwareInstance;
    int16 reverbType;
    int32 reverb[10];  // parameters 130 to 139
    int32 patchMode;   // SysCompEqPatchMode
    int32 extFxMode;   // SysExtFxMode
    int32 masterLevels[kSetupSlots];
    TArray<HWInputBus*> inputs{10};
};

struct HWSetupCash {
    FUnknown* project = nullptr;  // by identity; not owned
    uint8 applied = 0;
    char8 setupName[263] = {};
    int32 setupPage = 0;
    HWUnitBlock units[kSetupBlocks];
    // When the first busy answer of each unit's mode change came (machine ms; -1 none).
    int64 busySince[kSetupBlocks] = {-1, -1, -1};
    HWSetupCash() = default;
    ~HWSetupCash();
    HWSetupCash(const HWSetupCash&) = delete;
    HWSetupCash& operator=(const HWSetupCash&) = delete;
    // Zero-filled, the input-bus records deleted.
    void clear();
};

// What the IO module gives the hardware setup.
class HWSetupSite {
public:
    // A host input track of the hardware setup.
    struct Track {
        int32 unit = -1;  // the unit's index in the IO module's list
        bool boundAsInput = false;
        HWBusNames names{};
        int32 portCount = 0;
        int32 unitInput = 0;             // the unit input the track is mapped to
        FUnknown* hostObject = nullptr;  // the track's host object (IHostChannelPane maybe)
        bool restore = true;
        bool hasController = false;  // the bus has an input-channel controller
    };
    // A host device's bus.
    struct DeviceBus {
        HWBusNames names{};
        int32 index = 0;  // the bus's index (master level 171 + index)
    };

    virtual int32 unitCount() = 0;
    virtual CVekDevInfo* unit(int32 index) = 0;
    virtual CZuDriverLib* driverLib() = 0;
    virtual bool hasHardwarePane() = 0;
    virtual int32 hardwarePanePage() = 0;
    virtual const char8* hardwarePaneName() = 0;
    virtual void collectHostDevices() = 0;
    // Whether the IO module still knows the host device, and its bus.
    virtual bool knowsDevice(FUnknown* device) = 0;
    virtual bool deviceBus(FUnknown* device, DeviceBus* out) = 0;
    virtual bool hasControlRoom() = 0;
    virtual bool isHardwareInstance(int32 unit) = 0;
    virtual int32 inputTrackCount() = 0;
    virtual Track* inputTrack(int32 index) = 0;
    // The input-channel controller's value of tag for the track.
    virtual int32 inputChannelValue(const Track& track, int32 tag) = 0;
    // Whether a host track matches the stored input bus (then its routing is the host's).
    virtual bool findHostTrack(const HWInputBus& bus) = 0;
    // Sends a unit message through the unit's port.
    virtual void sendUnitMessage(CVekDevInfo* unit, const uint8* data, uint32 size) = 0;
    // The host's bus of that name among its input (or output) buses, null when none (no reference).
    virtual FUnknown* hostBus(bool input, const char8* name) = 0;
    // The machine's clock in ms.
    virtual int64 nowMs() = 0;

protected:
    ~HWSetupSite() = default;
};

class CProjectFile {
public:
    CProjectFile(HWSetupSite* site, IHostObjectProvider* provider);
    ~CProjectFile();
    CProjectFile(const CProjectFile&) = delete;
    CProjectFile& operator=(const CProjectFile&) = delete;

    // The project's entry, or a zero-filled new one filled from the current state.
    void captureSetup(FUnknown* project);
    void refreshEntry(HWSetupCash& entry);
    // Captures, then writes "HWST".
    void writeToProject(FUnknown* project);
    // Writes the entry as an "HWST" list (the key order of the stored format).
    void writeList(const HWSetupCash& entry, IAttributes* list) const;
    // Reads "HWST" into the project's entry; true when a setup with a unit was found.
    bool readFromProject(FUnknown* project);
    // Reads a list into entry (zero-filled first); false when "NUMS" is absent or not above 0.
    static bool readList(IAttributes* list, HWSetupCash& entry);
    bool applyCachedSetup(FUnknown* project, int32 force);
    bool matchesConnectedUnits(FUnknown* project);
    void removeProject(FUnknown* project);

    // 1: the routing was restored; 0: the bus or a port is not there (yet); -1: no configuration.
    int32 restoreBusRouting(bool input, const HWBusNames& names);
    // Whether the bus name carries the name of a connected unit.
    bool namesConnectedUnit(const char8* busName);
    // The unit's settings: the external-effect message and the digital I/O mode by name.
    int32 applyUnitSettings(CVekDevInfo* unit);
    int32 applyUnitBlock(const HWUnitBlock& block, CVekDevInfo* unit, int32 force);
    void captureStripValues(HWInputBus& record, CVekDevInfo* unit, uint16 channel);

    HWSetupCash* entryOf(FUnknown* project);
    int32 entryCount() const { return entries_.count(); }

private:
    HWSetupSite* site_;
    IHostObjectProvider* provider_;
    TArray<HWSetupCash*> entries_{10};
};

// The key forms.
void writeIntKey(int32 j, int32 i, IAttributes* list, const char8* word, int64 value);
bool readIntKey(const char8* word, int32 j, IAttributes* list, int32& out, int32 i);

}  // namespace Quellmark
