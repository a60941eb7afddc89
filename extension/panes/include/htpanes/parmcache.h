// The IO module's parameter-memory caches and the queue of the units' own changes (htpanes/wixrho.h
// holds them):
//   tagParmBankCash        a unit's SysDioPatchMode, kept across a unit scan
//   tagCustomParmBankCash  a unit's scene (the master bus levels left out) and its headphones'
//                          host sources, kept from the start of a scan until the units are ready
//   tagINBus               an input channel whose strip-editor switch (pane value 2006) was on
//   tagOrbZBtnInfo         a unit's reverb values while its hardware controller's flag was set
//   UnitChangeQueue        the parameter changes the units' memory observers report on the
//                          service's threads, copied for the host's thread (onIdle routes them)
//   DeferredCall           a hardware controller's call put off to the next idle call
// and the comparison of two hardware setups that tells whether a project changed.
#pragma once

#include <cstdint>
#include <vector>

#include "htext/fthread.h"
#include "htext/projectfile.h"
#include "htext/unitaccess.h"

namespace Quellmark {

class JemoraZuHardwareInstanceController;

inline constexpr int32 kCacheTextLength = 260;
inline constexpr int32 kIoModeNameLength = 32;
// SysDioPatchMode 4: the digital I/O carries the external effects.
inline constexpr int32 kExternalFxIoMode = 4;
// The name of a SysDioPatchMode value (kDioModeNames); null outside 0 to 4.
const char8* ioModeNameOf(int32 mode);

struct tagParmBankCash {
    uint64 unitId;
    int32 ioMode;
};

struct tagCustomParmBankCash {
    tagCustomParmBankCash() = default;
    ~tagCustomParmBankCash();  // frees the scene data (CoTaskMemFree)
    tagCustomParmBankCash(const tagCustomParmBankCash&) = delete;
    tagCustomParmBankCash& operator=(const tagCustomParmBankCash&) = delete;
    uint64 unitId = 0;
    void* sceneData = nullptr;
    int32 sceneSize = 0;
    // Per headphone: the host channel's display name, its first and its second port name.
    char8 headphone[2][3][kCacheTextLength] = {};
};

struct tagINBus {
    char8 name[kCacheTextLength];
    char8 ports[2][kCacheTextLength];
    int32 paneSwitch;  // always 1: the channel's pane value 2006 was on
};

struct tagOrbZBtnInfo {
    uint64 unitId;
    int32 flag;
    int32 revTime;    // FxRevTime as the unit caches it
    int32 reverb[9];  // FxRevDiff to FxRevBal as read when the snapshot was taken
};

// A unit's 64-bit id from its two halves (low first), and a unit record's.
inline uint64 unitIdOf(uint32 low, uint32 high)
{
    return (static_cast<uint64>(high) << 32) | low;
}
inline uint64 unitIdOf(const CVekDevInfo& unit)
{
    return unitIdOf(unit.idLow(), unit.idHigh());
}

// One reported parameter change: the observer's copy (unit id, address, channel, value).
struct UnitChange {
    uint64 unitId;
    int32 paramId;
    int32 channel;
    int32 value;
};

// The memory observers add, the host's thread takes everything at once; one lock of its own, held
// only for the copy (an observer never waits for the host's work).
class UnitChangeQueue {
public:
    UnitChangeQueue() = default;
    UnitChangeQueue(const UnitChangeQueue&) = delete;
    UnitChangeQueue& operator=(const UnitChangeQueue&) = delete;
    // False (the change dropped) without the memory for it.
    bool push(const UnitChange& change);
    // Every queued change in arrival order into out (emptied first); the queue is empty after.
    void takeAll(std::vector<UnitChange>& out);
    int32 count();
    void clear();

private:
    FLock lock_{"UnitChange-Lock"};
    std::vector<UnitChange> changes_;
};

// A hardware controller's call and its two words.
struct DeferredCall {
    JemoraZuHardwareInstanceController* controller;
    int32 first;
    int32 second;
};

// The one lock of the process over the deferred-call queue and the scene cache (the hardware
// controllers' matrix redraw takes it too).
FLock& cacheLock();

// Whether two hardware setups differ in a unit block: unit name, I/O mode, the unit-level values,
// the eight output slots, the headphones, the destination bus and the input-bus records with all
// their values, texts and KADE blocks (texts compared up to their end).
bool unitBlocksDiffer(const HWUnitBlock& a, const HWUnitBlock& b);
bool setupsDiffer(const HWSetupCash& a, const HWSetupCash& b);

}  // namespace Quellmark
