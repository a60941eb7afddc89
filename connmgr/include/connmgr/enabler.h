// CZuEnablerCtrl, the engine behind the connection controller: it keeps the connection's picture of
// the bus in step with what is present (interfaces, buses, the chosen bus and its nodes, the unit
// list with stable names and numbers, the word-clock master and the connected set), connects the
// chosen units to the bus driver, starts and stops the streams in master order, keeps one rate and
// one word-clock master, and builds the system record and the unit records the driver receives.
//
// Every device operation goes through a retry wrapper: repeated every 500 ms while it answers 4607,
// at most 10 tries, then 4652; unit wrappers that check presence answer 4653 for a vanished unit.
// All operations run on the caller's thread under the connection's locks.
#pragma once

#include <map>
#include <vector>

#include "connmgr/asyncctrl.h"
#include "connmgr/connectiondata.h"
#include "connmgr/preference.h"
#include "connmgr/retry.h"

namespace connmgr {

inline constexpr DWORD kAckWaitMs = 5000;
inline constexpr ULONG kStableReads = 6;

struct ZuBusContext {
    ULONG busId;
    void* connection;
};
struct ZuUnitContext {
    ULONG64 unitId;
    void* connection;
    bool registered = false;  // the callback is on the unit now (a later scan does not add it twice)
};


class CZuEnablerCtrl {
public:
    CZuEnablerCtrl() = default;
    virtual ~CZuEnablerCtrl();
    CZuEnablerCtrl(const CZuEnablerCtrl&) = delete;
    CZuEnablerCtrl& operator=(const CZuEnablerCtrl&) = delete;

    ZuConnectionData* connection = nullptr;
    CZuAsyncCtrl* async = nullptr;
    CZuCMPreference* preferences = nullptr;

    // ---- Reconciliation (the scan) ----
    // Mode 1: the initial connect (every failure 4647); mode 0: every later scan.
    [[nodiscard]] ULONG Scan(ULONG mode, bool* busChanged);
    [[nodiscard]] ULONG RefreshTopology(bool* busChanged);
    [[nodiscard]] ULONG RefreshAndWatch();
    [[nodiscard]] ULONG AddBusResetHandlers();
    [[nodiscard]] ULONG RemoveBusResetHandlers();
    // The handler of one bus (a bus whose interface goes away).
    [[nodiscard]] ULONG RemoveBusResetHandler(CZuBus* bus);
    [[nodiscard]] ULONG AddUnitHandler(ZuUnitEntry& entry);
    [[nodiscard]] ULONG RemoveUnitHandler(ZuUnitEntry& entry);
    [[nodiscard]] ULONG ReleaseAllUnits();
    [[nodiscard]] ULONG ReconcileUnits(CZuBus* bus, lib1394::C1394NodeRecord* localNode);
    ULONG GetInstanceNumber(ULONG modelId, ULONG64 unitId) const;
    void NumberUnits();
    [[nodiscard]] ULONG ChooseWordClockMaster(ULONG64* masterId, ULONG* position, ULONG* limit);
    std::vector<ULONG64> SelectUnits(ULONG position, ULONG limit);
    [[nodiscard]] ULONG MarkSelectedUnits(const std::vector<ULONG64>& chosen, bool requestHandler);
    bool IsLargeUnit(ZuUnitEntry& entry);

    // ---- Connection and streams ----
    [[nodiscard]] ULONG ConnectUnits(const std::vector<ULONG64>& ids, ULONG rate);
    [[nodiscard]] ULONG ConnectUnit(ULONG64 unitId);
    [[nodiscard]] ULONG DisconnectUnits(const std::vector<ULONG64>& ids);
    [[nodiscard]] ULONG StartStreams();
    [[nodiscard]] ULONG StopStreams();
    void ForceStopStreams();
    [[nodiscard]] ULONG NotifyCommandUnits(UCHAR value);
    // Sets every connected unit's place in the host stream from the given device table: the
    // table the positions are pushed with, which after a rate change holds the new channel counts.
    [[nodiscard]] ULONG AssignChannelOffsets(const ZuUnitRecord* table, ULONG count);
    [[nodiscard]] ULONG AlignUnitPhases();
    [[nodiscard]] ULONG ReadDeviceTable();
    [[nodiscard]] ULONG RemoveAllFromDriver();
    [[nodiscard]] ULONG EnableAllDevices();
    CZuDevice* FindLocalEntry();
    [[nodiscard]] ULONG FindFreeChannel(ZuUnitEntry& unit, ULONG* channel);
    [[nodiscard]] ULONG IsChannelFree(ZuUnitEntry& unit, ULONG channel, bool* free);
    [[nodiscard]] ULONG SetUnitSpeed(ZuUnitEntry& unit, ULONG speed);
    // Waits for the unit's acknowledgement (the flag the notification callback sets), polled every
    // 500 ms for at most 5000 ms.
    bool WaitUnitAck();

    // ---- Rate, master and clock sources ----
    [[nodiscard]] ULONG SetUnitRate(ULONG rate, ZuUnitEntry& entry);
    // Sets the rate (clearing the acknowledgement first and waiting for it on a command unit); a
    // failure or a missing acknowledgement marks the unit failed.
    ULONG SetUnitRateAcknowledged(ULONG rate, ZuUnitEntry& entry);
    [[nodiscard]] ULONG AdjustUnitsForRate(ULONG rate, ULONG64* unitId, bool* add, bool* remove);
    [[nodiscard]] ULONG SetDriverWordClockMaster(ULONG64 unitId);
    // Sets every connected unit's clock for the table and system record given: the master free
    // running on its record's source, the others following the master channel, all at the record's
    // rate (a request's copy carries the new rate before the connection's record is read again).
    [[nodiscard]] ULONG ApplyClockSelection(const ZuUnitRecord* table, ULONG count, const ZuSystemRecord& system);
    [[nodiscard]] ULONG CollectUnitState(ZuUnitRecord* table, ULONG count, ZuSystemRecord* system, bool rateOnly, ULONG* mask);
    [[nodiscard]] ULONG SetMasterClockStatus(ULONG status);
    [[nodiscard]] ULONG PollMasterClockStatus();
    [[nodiscard]] ULONG SetDriverRateList(ULONG count, const ULONG* rates);

    // ---- The system record ----
    [[nodiscard]] ULONG PushSystemRecord(bool startStop);

    // ---- Driver device requests (the value asked for is read from the driver's table) ----
    [[nodiscard]] ULONG OnSampleRateRequest();
    [[nodiscard]] ULONG OnWordClockMasterRequest(bool rateOnly);
    [[nodiscard]] ULONG OnClockSourceRequest(ULONG64 unitId, bool moveMaster);
    [[nodiscard]] ULONG OnDigitalIoModeRequest();
    // Answers the pending request (code 1 to 7; else 4603); a connected unit marked failed turns a
    // success into a failure except for code 6. Without host entry nothing is sent (0).
    [[nodiscard]] ULONG CompleteRequest(ULONG code, bool failed);
    // The unit id the pending request carries (the host's answer: 4640 none for this kind, 4602 no
    // request pending).
    [[nodiscard]] ULONG GetRequestPayload(ULONG64* unitId);
    // The rate the new master runs the system at: the rate itself when it supports it as master, else
    // the lowest it does (4616 none; 4602 no connected, non-failed master).
    [[nodiscard]] ULONG CheckMasterRate(ULONG rate, ULONG* newRate);
    // The unit's clock status read until two reads agree (at most six reads).
    [[nodiscard]] ULONG ReadStableStatus(ZuUnitEntry& unit, ULONG* status) { return readStableStatus(unit, status); }

    // ---- Retry wrappers ----
    template <class F>
    ULONG Retry(CZuDevice* device, bool presence, F op);

    ZuUnitEntry* HostEntry();
    ZuUnitEntry* MasterEntry();  // connected, non-failed, the master flag
    ZuUnitEntry* UnitEntry(ULONG64 unitId);

    // The caches of the clock-status poll.
    ULONG cachedCount() const { return cacheCount_; }

private:
    ULONG reconcileInterfaces();
    ULONG reconcileBuses();
    bool checkChosenBus();
    ULONG chooseBus(bool* busChanged);
    ULONG findResetBus(CZuBus** chosen);
    CZuBus* chosenBus();
    void applyRememberedNames();
    char* makeName(CZuDevice* device, ULONG modelId, ULONG64 unitId);
    void deleteEntry(ZuUnitEntry* e);
    ULONG readStableStatus(ZuUnitEntry& unit, ULONG* status);
    ULONG streamDirection(ZuUnitEntry& e, UCHAR direction, bool start);
    ULONG buildMasterRecord(ZuSystemRecord& s, bool* changed);
    ULONG checkMasterRate(ZuSystemRecord& s, bool* changed);
    ULONG applyMasterClock(ZuSystemRecord& s);
    ULONG agreeSampleRate(ZuSystemRecord& s, bool* changed);
    ULONG chooseSystemChannel(const ZuSystemRecord& s);
    ULONG updateDriverRate(const ZuSystemRecord& s);
    ULONG buildUnitRecords(ZuSystemRecord& s);
    void fillClockBlock(ZuUnitEntry& u, const ZuClockSourceList& list, ZuClockSourceBlock& block, bool master, bool raw, bool* failed);
    ULONG fillDigitalIo(ZuUnitEntry& u, ULONG rate, ZuDigitalIoBlock& block);
    struct TableCopy;
    ULONG readCopy(TableCopy& copy);
    ULONG setRatesOfUnits(ULONG rate, bool failOnRead);
    ULONG addOrRemove(TableCopy& copy, ULONG64 unitId, bool add, bool remove, bool markFailed);
    ULONG pushCollected(TableCopy& copy, bool rateOnly);

    std::map<ULONG, ZuBusContext*> busContexts_;
    std::map<ULONG64, ZuUnitContext*> unitContexts_;
    ZuUnitRecord cache_[kMaxUnits] = {};
    ZuSystemRecord cacheSystem_ = {};
    ULONG cacheCount_ = 0;
    ULONG cacheGeneration_ = 0xFFFFFFFFu;
    ULONG64 cacheHost_ = ~0ull;
};

template <class F>
ULONG CZuEnablerCtrl::Retry(CZuDevice* device, bool presence, F op)
{
    if (!device) return FWERR_INVALID_PARAMETER;
    return RetryBusy([&]() -> ULONG {
        if (presence && !device->IsPresent()) return FWERR_DEVICE_NOT_READY;
        return op();
    });
}


}  // namespace connmgr
