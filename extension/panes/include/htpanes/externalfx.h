// Quellmark::CExternalFX, the external effects of the IO module: a unit in the "External FX" digital
// I/O mode (SysDioPatchMode 4) lends its channel strips or its reverb to the host. Each external-
// effect plug-in (an IJemoraPlugin processor of pane kind 0) gets a place on such a unit: free
// effect slots of a unit whose external-effect type (SysExtFxMode) serves the plug-in's effect kind,
// the unit's parameter memory on the slot's strip (the reverb: channel 0), and the host's
// "External FX" ports of those slots as the insert's routing.
//
// One belongs to each WIX_RHO. The plug-ins reach it through the service (attach from the
// processor's initialize, connect from its controller, detach from the processor's terminate); the
// IO module rebuilds its unit records, rebinds, deactivates and shows or hides the ports.
//
// Threads: rebind holds the object's own lock (it is the one operation called from more than the
// host's thread); the others are called on the host's thread and take none.
//
// Names: host port names are compared in full and exactly. A name that does not fit the slot's
// 128-character field is never stored, so it matches nothing (no cut name can stand for another).
#pragma once

#include <cstdint>

#include "htext/fthread.h"
#include "quellmark/containers.h"
#include "quellmark/jemora.h"
#include "vst3host/hostintegration.h"

struct IZuParmBank;

namespace Quellmark {

class WIX_RHO;

// The size of a record's unit-name field and of a slot's port-name field (with the terminator).
inline constexpr int32 kExtFxNameSize = 128;
inline constexpr int32 kExtFxSlotCount = 8;
// The digital I/O mode in which a unit takes external effects.
inline constexpr int32 kExtFxIoMode = 4;
// The highest effect kind that binds (0 mono strip, 1 stereo strip, 2 to 4 the reverbs).
inline constexpr int32 kExtFxHighestKind = 4;
// The speaker arrangements of a mono and a stereo binding.
inline constexpr uint64 kExtFxMonoArrangement = 0x80000;
inline constexpr uint64 kExtFxStereoArrangement = 3;
// What marks a host port as one of a unit's external-effect ports.
inline constexpr const char8* kExtFxPortTag = "External FX";

// One effect slot of a unit: its host port, the plug-in bound to it and, in the first slot of a
// binding, the two channel configurations it is routed through (one reference each, held until the
// slot is released).
struct tagExtFxSlot {
    char8 portName[kExtFxNameSize] = {};
    IJemoraPlugin* plugin = nullptr;
    IHostChannelConfig* inputConfig = nullptr;   // the host inputs that return the unit's output
    IHostChannelConfig* outputConfig = nullptr;  // the host outputs that feed the unit

    // Undoes the routing and the parameter-memory connection (the unit flag is handed to the
    // plug-in's connectParmBank) and forgets both configurations; nothing unless the slot holds
    // both. The plug-in pointer stays.
    void release(bool unitFlag);
    // Forgets both configurations, giving their references back (no host call on the routing).
    void dropConfigs();
};

// A unit as the external effects see it, taken when the record was built.
struct tagExtFxUnit {
    tagExtFxUnit() = default;
    ~tagExtFxUnit();
    tagExtFxUnit(const tagExtFxUnit&) = delete;
    tagExtFxUnit& operator=(const tagExtFxUnit&) = delete;

    char8 unitName[kExtFxNameSize] = {};
    int32 ioMode = 0;     // SysDioPatchMode (200)
    int32 extFxType = 0;  // SysExtFxMode (202)
    uint8 model = 255;    // 0 HT470DS, 1 HT470R; 255 until set
    uint64 unitId = 0;
    tagExtFxSlot slots[kExtFxSlotCount];
};

class CExternalFX {
public:
    explicit CExternalFX(WIX_RHO* owner);
    virtual ~CExternalFX();
    CExternalFX(const CExternalFX&) = delete;
    CExternalFX& operator=(const CExternalFX&) = delete;

    // The service's operations (0, or E_FAIL).
    // Connects the plug-in to the parameter memory of the first unit with a free named slot for it
    // (claims nothing); the unit's missing memory is a failure.
    [[nodiscard]] tresult attach(IJemoraPlugin* plugin);
    // Registers and binds a plug-in not known yet; a registered one gets its routing again (E_FAIL).
    [[nodiscard]] tresult connect(IJemoraPlugin* plugin);
    // Unbinds and unregisters the plug-in, then retries every waiting one (the last attempt's
    // result).
    [[nodiscard]] tresult detach(IJemoraPlugin* plugin);

    // Claims slots on the first unit that takes the plug-in; otherwise takes it off any memory.
    [[nodiscard]] tresult bind(IJemoraPlugin* plugin);
    // Claims slots on one unit and routes the plug-in through their ports.
    [[nodiscard]] tresult bindSlots(tagExtFxUnit* record, IJemoraPlugin* plugin);
    // Throws every record away (the unit with this id, 0 for none, is told so) and binds every
    // registered plug-in anew while the family's driver is the host's master.
    void rebind(uint64 unitId);
    // Builds the records from the owner's units when there are none.
    void rebuildUnits();
    // Gives each of the host's "External FX" input ports to its unit's next slot without a name.
    void collectPortNames();
    // Releases every bound slot and deletes the records.
    void clearUnits(uint64 unitId);
    // Takes every registered plug-in off its unit (slots and records stay).
    void deactivateAll();
    // Hides or shows the host's "External FX" ports.
    void setPortsHidden(bool hidden);

    // Whether a unit of that model and external-effect type takes the kind.
    static bool isKindAllowed(int32 kind, uint8 model, int32 type);
    // The first count free slots serving the kind on the record's model and type, in slot order.
    [[nodiscard]] static tresult findFreeSlots(tagExtFxUnit* record, int32 kind, int32 count, tagExtFxSlot* out[2]);
    // Connects the plug-in to the memory (the slot's strip for a channel strip, else channel 0) and
    // activates it; E_FAIL without memory.
    [[nodiscard]] static tresult activatePlugin(IZuParmBank* bank, IJemoraPlugin* plugin, int32 slotIndex);

    // What the IO module and the tests read.
    int32 recordCount() const { return units_.count(); }
    tagExtFxUnit* record(int32 index) const { return units_.at(index); }
    int32 registeredCount() const { return plugins_.count(); }
    // Whether the plug-in is registered, and whether it is bound.
    bool isRegistered(IJemoraPlugin* plugin) const;
    bool isBound(IJemoraPlugin* plugin) const;

private:
    struct Entry {
        IJemoraPlugin* plugin;
        bool bound;
    };
    IHostAudioPorts* audioPorts();
    int32 entryIndex(IJemoraPlugin* plugin) const;
    void retryWaiting(tresult* result);

    TArray<tagExtFxUnit*> units_{3};  // owned, in the owner's unit order
    TArray<Entry*> plugins_{8};       // owned
    WIX_RHO* owner_;
    FLock rebindLock_{"ExternalFX-Lock"};
};

}  // namespace Quellmark
