// CZuConnection, the connection controller: it owns the enabler engine, the unit command channel,
// the preferences, the device-object tree and the copy of the driver's device table, and decides
// when the units are (re)connected. Work reaches it on the program's user-interface thread (Connect,
// Refresh, OnTimer, the destructor), on its own worker thread (bus-reset passes) and on the access
// library's threads (device requests, bus resets and release requests on the message thread, unit
// notifications on the unit's address-space thread).
//
// Locks, always taken in the order A, B, C, D, E: A serialises Connect, bus resets and device
// requests; B and C the connection passes (C also unit notifications); D Refresh against release
// requests; E the engine's work on the unit list. The flag lock (the data's) guards single flag
// writes. The callbacks test the in-progress flags and refuse, or answer a request as failed,
// rather than wait for a pass; they only try their locks, since a pass may have begun after the
// test (and may wait for the very thread a callback runs on).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "connmgr/asyncctrl.h"
#include "connmgr/connectiondata.h"
#include "connmgr/enabler.h"
#include "connmgr/preference.h"

namespace connmgr {

inline constexpr DWORD kSettleMs = 2020;     // a bus quiet this long after its last reset
inline constexpr DWORD kSettleStepMs = 500;  // the worker's sleep while it waits for that
inline constexpr DWORD kTimerPeriodMs = 2000;
inline constexpr ULONG kCloseWaitTries = 10;  // the destructor's bounded waits (x 500 ms)
inline constexpr ULONG kClockLocked = 0x10010001;
inline constexpr ULONG kClockUnlocked = 0x10010000;

class CZuConnection {
public:
    // Creates the wake-up event, the command channel, the preferences and the engine; throws 4647
    // (unsigned) when one of them cannot be made.
    CZuConnection();
    virtual ~CZuConnection();
    CZuConnection(const CZuConnection&) = delete;
    CZuConnection& operator=(const CZuConnection&) = delete;

    // The constructor without the throw: 0 and the new controller, or 4647.
    [[nodiscard]] static ULONG Create(std::unique_ptr<CZuConnection>* out);

    // The first connection (once per controller): 0, 4647, 4658 or a step's result.
    [[nodiscard]] ULONG Connect();
    // After a bus device arrived or was removed: the root rescans, the units follow.
    [[nodiscard]] ULONG Refresh();
    // Every 2000 ms from the frame's timer: the master's clock status is polled.
    [[nodiscard]] ULONG OnTimer();
    // The command channel released and created again for the current unit list (a bus device came
    // or went).
    [[nodiscard]] ULONG ReopenTransferLibrary();

    // The entries the library calls (through the adapters below).
    void OnBusReset(ULONG busId);
    void OnDeviceRequest(ULONG type);
    void OnUnitNotification(ULONG code, ULONG64 unitId);
    bool OnReleaseRequest(ULONG interfaceId);

    // What the frame tests before it runs OnTimer.
    bool busResetPending() const { return busResetPending_ != 0; }
    bool requestInProgress() const { return requestInProgress_ != 0; }
    bool connected() const { return connected_; }

    // The connection's parts (the program and tests look at them).
    ZuConnectionData& data() { return *data_; }
    CZuEnablerCtrl& engine() { return *engine_; }
    CZuAsyncCtrl& async() { return *async_; }

    // Test support: the reconnection passes run so far and how many ran without the locks held; a
    // hook the worker calls after a pass, just before it tests for another reset and clears the
    // pending reset.
    ULONG passes() const { return passes_; }
    ULONG unlockedPasses() const { return unlockedPasses_; }
    std::function<void()> beforeWorkerClear;
    // Test support: a hook Refresh calls with its locks held, just before the root rescans; one the
    // device-request and unit-notification callbacks call after their flag tests, before their locks.
    std::function<void()> insideRefresh;
    std::function<void()> afterCallbackTest;

private:
    static void BusResetAdapter(void* context);
    static void DeviceRequestAdapter(ULONG code, void* context);
    static void UnitNotificationAdapter(ULONG code, void* context);
    static bool ReleaseAdapter(lib1394::C1394InterfaceRecord* record, void* context);
    static DWORD WINAPI WorkerThread(LPVOID self);
    void workerLoop();

    ULONG reconnect();
    ULONG runDeviceRequest(ULONG type, ULONG64 unitId);
    void undo();
    void ClearFailed();
    void MarkAllFailed();
    bool IsMasterUnit(ULONG64 unitId);
    ULONG DisconnectAll();
    ULONG RemoveStaleDriverUnits();
    void ReleaseTransferLibrary();
    bool HasDriverUnits();
    ULONG ResetDeviceNumbers();
    ULONG IdentifyUnit();
    ULONG RemoveInterface(ULONG interfaceId);
    void deleteUnitEntry(ZuUnitEntry* e, bool detach);
    // A request refused while a pass holds E is answered (failed) by the holder of E: before it lets
    // go of E (answerDeferred, E held), or just after (flushDeferred).
    void answerDeferred();
    void flushDeferred();

    // Counts a callback running in the object (the destructor waits until none does).
    struct Active {
        explicit Active(CZuConnection* c) : c_(c) { ++c_->active_; }
        ~Active() { --c_->active_; }
        CZuConnection* c_;
    };

    std::unique_ptr<ZuConnectionData> data_;
    std::unique_ptr<CZuAsyncCtrl> async_;
    std::unique_ptr<CZuCMPreference> preferences_;
    std::unique_ptr<CZuEnablerCtrl> engine_;
    HANDLE wake_ = nullptr;  // the worker's manual-reset wake-up event

    std::mutex lockA_, lockB_, lockC_, lockD_, lockE_;

    // Flags (single bytes; the ones the flag lock guards are written under it).
    std::atomic<UCHAR> busResetPending_{0};
    std::atomic<UCHAR> resetAgain_{0};
    std::atomic<UCHAR> workerRunning_{0};
    UCHAR preferencesCleared_ = 0;
    std::atomic<UCHAR> connecting_{0};
    std::atomic<UCHAR> workerBusy_{0};
    std::atomic<UCHAR> requestInProgress_{0};
    std::atomic<UCHAR> notificationInProgress_{0};
    std::atomic<UCHAR> timerTickInProgress_{0};
    std::atomic<UCHAR> releaseInProgress_{0};
    std::atomic<UCHAR> refreshInProgress_{0};
    std::atomic<UCHAR> closing_{0};
    std::atomic<int> active_{0};
    std::atomic<ULONG> deferred_{0};  // the type of a refused request not answered yet
    bool connectCalled_ = false;
    bool connected_ = false;

    ULONG64 pendingUnit_ = ~0ull;
    std::atomic<DWORD> lastBusReset_{0};
    std::atomic<ULONG> passes_{0};
    std::atomic<ULONG> unlockedPasses_{0};
    bool workerHolds_ = false;  // the worker holds B, C and E
};

}  // namespace connmgr
