// The connection controller: first connection, reconnection after bus resets and refreshes, the
// driver's device requests, unit notifications, release requests, the timer and the shut-down.
#include "connmgr/connection.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace connmgr {

using namespace lib1394;

namespace {

// Locks held for a scope, taken in the order given (A before B before ... E), or adopted from
// TryTake.
template <size_t N>
class Held {
public:
    // Copies the lock pointers, so the caller's array need not outlive the guard. Scopes that hold
    // several of these locks have to list them in the same order, or two threads could each wait
    // for the other.
    explicit Held(std::mutex* const (&locks)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            locks_[i] = locks[i];
            locks_[i]->lock();
        }
    }
    // For locks that are already held: it only records them, so that the destructor releases them.
    Held(std::mutex* const (&locks)[N], std::adopt_lock_t)
    {
        for (size_t i = 0; i < N; ++i) locks_[i] = locks[i];
    }
    // Unlocks in reverse order; the test before the decrement lets the unsigned index stop
    // correctly at 0.
    ~Held()
    {
        for (size_t i = N; i-- > 0;) locks_[i]->unlock();
    }
    // A copy would unlock the same mutexes a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::mutex* locks_[N];
};

// The locks tried in the order given: true with all of them held, false with none. The library's
// callbacks take their locks this way: a lock held means a pass (or Connect, a refresh, a release)
// runs, and a callback never waits for one; it may itself be what that pass waits for.
template <size_t N>
bool TryTake(std::mutex* const (&locks)[N])
{
    for (size_t i = 0; i < N; ++i) {
        // On a failure only the locks before this one are held. If the third of three fails, i is
        // 2 and the loop below unlocks 1 and then 0.
        if (locks[i]->try_lock()) continue;
        while (i-- > 0) locks[i]->unlock();
        return false;
    }
    return true;
}

}  // namespace

// Builds the parts and wires the engine to them with plain pointers, and the data to the callback
// adapters. Any part that cannot be had ends the construction with a thrown error code, which
// Create turns into a return value.
CZuConnection::CZuConnection()
{
    data_.reset(new (std::nothrow) ZuConnectionData);
    async_.reset(new (std::nothrow) CZuAsyncCtrl);
    preferences_.reset(new (std::nothrow) CZuCMPreference);
    engine_.reset(new (std::nothrow) CZuEnablerCtrl);
    // A manual-reset event stays signalled until ResetEvent, so a wake-up sent while the worker is
    // busy is still there when it next waits.
    wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!data_ || !async_ || !preferences_ || !engine_ || !wake_) {
        // The destructor does not run when a constructor throws, so the event handle has to be
        // closed here by hand.
        if (wake_) CloseHandle(wake_);
        throw ULONG(FWERR_INIT_FAILED);
    }
    data_->owner = this;
    data_->onBusReset = &BusResetAdapter;
    data_->onUnitNotification = &UnitNotificationAdapter;
    data_->onDeviceRequest = &DeviceRequestAdapter;
    data_->workerProcedure = &WorkerThread;
    engine_->connection = data_.get();
    engine_->async = async_.get();
    engine_->preferences = preferences_.get();
}

// Keeps exceptions from reaching the caller. If construction throws, *out keeps what it held
// before.
ULONG CZuConnection::Create(std::unique_ptr<CZuConnection>* out)
{
    try {
        out->reset(new CZuConnection);
        return 0;
    } catch (ULONG e) {
        return e;
    } catch (const std::bad_alloc&) {
        return FWERR_INIT_FAILED;
    }
}

// ---- Small steps ----

void CZuConnection::ClearFailed()
{
    for (ZuUnitEntry* e : data_->units) e->failed = 0;
}

void CZuConnection::MarkAllFailed()
{
    for (ZuUnitEntry* e : data_->units) e->failed = 1;
}

bool CZuConnection::IsMasterUnit(ULONG64 unitId)
{
    for (ZuUnitEntry* e : data_->units)
        if (!e->host && e->unitId == unitId && e->master) return true;
    return false;
}

void CZuConnection::ReleaseTransferLibrary()
{
    async_->ReleaseLibrary();
}

// Reads into a table of its own, leaving the cached one alone. A failed read counts as no units,
// which sends Refresh straight to reconnect.
bool CZuConnection::HasDriverUnits()
{
    CZuDevice* host = engine_->FindLocalEntry();
    if (!host) return false;
    std::unique_ptr<ZuUnitRecord[]> table(new (std::nothrow) ZuUnitRecord[kMaxUnits]);
    if (!table) return false;
    ZuSystemRecord system = {};
    ULONG count = 0;
    if (RetryBusy([&] { return host->GetDeviceTable(&count, table.get(), &system); })) return false;
    return count > 0;
}

// Stops the host's stream first, then removes every row of the cached table from the driver and
// reads the table back. It relies on tableCount, so units the cache does not show are not removed.
ULONG CZuConnection::DisconnectAll()
{
    ZuConnectionData& c = *data_;
    if (c.units.empty() || c.tableCount == 0) return 0;
    CZuDevice* host = engine_->FindLocalEntry();
    if (!host) return FWERR_NOT_FOUND;
    if (const ULONG s = RetryBusy([&] { return host->StopStreaming(1); })) return s;
    ULONG64 ids[kMaxUnits] = {};
    const ULONG count = std::min(c.tableCount, kMaxUnits);
    for (ULONG i = 0; i < count; ++i) ids[i] = c.table[i].deviceId;
    if (const ULONG s = RetryBusy([&] { return host->RemoveDevices(count, ids); })) return s;
    return engine_->ReadDeviceTable();
}

// Removes the driver rows that no connected unit stands behind. With rows A, B and C and only B
// connected, A and C go. The host entry does not count as a match.
ULONG CZuConnection::RemoveStaleDriverUnits()
{
    ZuConnectionData& c = *data_;
    ULONG64 ids[kMaxUnits] = {};
    ULONG count = 0;
    for (ULONG i = 0; i < std::min(c.tableCount, kMaxUnits); ++i) {
        bool connected = false;
        for (ZuUnitEntry* e : c.units) connected |= !e->host && e->connected && e->unitId == c.table[i].deviceId;
        if (!connected) ids[count++] = c.table[i].deviceId;
    }
    if (count == 0) return 0;
    CZuDevice* host = engine_->FindLocalEntry();
    if (!host) return FWERR_NOT_FOUND;
    if (const ULONG s = RetryBusy([&] { return host->RemoveDevices(count, ids); })) return s;
    return engine_->ReadDeviceTable();
}

// The flag makes the destructor skip its save, which would otherwise write the deleted preferences
// back. Connect sets it to 0 again after loading.
ULONG CZuConnection::ResetDeviceNumbers()
{
    if (preferences_->Delete()) return FWERR_ASYNC_UNAVAILABLE;
    FreeRemembered(data_->remembered);
    data_->setFlag(preferencesCleared_, 1);
    return 0;
}

// Turns the identification off on all units and then on for the one in pendingUnit_. A failure in
// the first round does not stop it; it is reported only if the target itself succeeds.
ULONG CZuConnection::IdentifyUnit()
{
    ULONG remembered = 0;
    ZuUnitEntry* target = nullptr;
    for (ZuUnitEntry* e : data_->units) {
        if (e->host) continue;
        const ULONG s = e->device ? RetryBusy([&] { return e->device->SetIdentify(0); }) : FWERR_INVALID_PARAMETER;
        if (s && !remembered) remembered = s;
        if (e->unitId == pendingUnit_) target = e;
    }
    if (!target) return FWERR_INVALID_PARAMETER;
    const ULONG s = target->device ? RetryBusy([&] { return target->device->SetIdentify(5); }) : FWERR_INVALID_PARAMETER;
    return s ? s : remembered;
}

// Takes handlers off before the device is closed and deleted, so no callback is left pointing at
// freed memory. The entry itself is freed too, so the caller must clear the list that holds it.
void CZuConnection::deleteUnitEntry(ZuUnitEntry* e, bool detach)
{
    ZuConnectionData& c = *data_;
    if (e->device) {
        if (e->host) {
            if (e->requestHandler) (void)e->device->RemoveDeviceRequestHandler(&DeviceRequestAdapter, this);
            e->requestHandler = 0;
        } else {
            if (e->connected) (void)engine_->RemoveUnitHandler(*e);
            if (detach) (void)RetryBusy([&] { return e->device->Detach(); });  // the entry goes whatever the unit answers
        }
        if (e->device->IsOpen()) (void)e->device->Close();
    }
    (void)c;
    delete e->device;
    delete[] e->name;
    delete e;
}

// Checks everything before it changes anything: the interface must be known, must have a bus, and
// each of its buses must have a record. A refused call therefore leaves all lists as they were.
ULONG CZuConnection::RemoveInterface(ULONG interfaceId)
{
    ZuConnectionData& c = *data_;
    auto f = std::find_if(c.interfaces.begin(), c.interfaces.end(), [&](CZuInterface* i) { return i->id() == interfaceId; });
    if (f == c.interfaces.end()) return FWERR_INVALID_PARAMETER;
    CZuInterface* iface = *f;
    // The buses are gathered in a list of their own because c.buses is erased from while they are
    // being removed.
    std::vector<CZuBus*> buses;
    for (CZuBus* b : c.buses)
        if (b->GetInterface() == iface) buses.push_back(b);
    if (buses.empty()) return FWERR_INVALID_PARAMETER;
    for (CZuBus* b : buses)
        if (std::none_of(c.busRecords.begin(), c.busRecords.end(), [&](const ZuBusRecord& r) { return r.busId == b->id(); }))
            return FWERR_INVALID_PARAMETER;
    // Only the interface in use has units and a driver table behind it; for another one just its
    // buses and the interface object go.
    if (interfaceId == c.chosenInterface) {
        c.tableCount = 0;
        std::memset(c.table, 0, sizeof c.table);
        std::memset(&c.system, 0, sizeof c.system);
        c.systemChannel = 0;
        FreeRemembered(c.remembered);
        for (ZuUnitEntry* e : c.units) deleteUnitEntry(e, true);
        c.units.clear();
        c.chosenInterface = kNoId;
        c.chosenBus = kNoId;
        c.nodeCount = 0;
        std::memset(c.nodes, 0, sizeof c.nodes);
        // With no bus chosen, OnBusReset accepts a reset from whichever bus reports one, so a
        // newly usable bus can start a pass.
        c.setFlag(c.noBusChosen, 1);
    }
    for (CZuBus* b : buses) {
        (void)engine_->RemoveBusResetHandler(b);  // the interface is going away
        const ULONG id = b->id();
        c.busRecords.erase(std::remove_if(c.busRecords.begin(), c.busRecords.end(), [&](const ZuBusRecord& r) { return r.busId == id; }),
                           c.busRecords.end());
        c.buses.erase(std::find(c.buses.begin(), c.buses.end(), b));
        if (b->IsOpen()) (void)b->Close();
        delete b;
    }
    c.interfaces.erase(std::find(c.interfaces.begin(), c.interfaces.end(), iface));
    if (iface->IsOpen()) (void)iface->Close();
    delete iface;
    return 0;
}

// Answers a refused request as failed. The exchange takes the type and clears it in one step, so
// two threads cannot both answer it; 0 means none is waiting. The caller must hold lock E.
void CZuConnection::answerDeferred()
{
    if (const ULONG type = deferred_.exchange(0)) (void)engine_->CompleteRequest(type, true);
}

// Closes a gap: a request can be deferred after the holder of E has called answerDeferred but
// before it unlocks, when this call's try_lock still fails. Holders therefore call it again after
// unlocking.
void CZuConnection::flushDeferred()
{
    if (deferred_ && lockE_.try_lock()) {
        answerDeferred();
        lockE_.unlock();
    }
}

// Brings a half-made connection back to rest: the streams stop before the units leave the driver,
// and every entry is marked failed. The callers hold their locks throughout.
void CZuConnection::undo()
{
    engine_->ForceStopStreams();
    (void)DisconnectAll();
    MarkAllFailed();
}

// ---- Connect and the reconnection ----

ULONG CZuConnection::Connect()
{
    ZuConnectionData& c = *data_;
    // One attempt per object: a second call fails at once, even when the first one failed.
    if (connectCalled_) return FWERR_INIT_FAILED;
    connectCalled_ = true;
    // While this is set, OnUnitNotification takes only acknowledgements and OnReleaseRequest
    // refuses.
    connecting_ = 1;
    c.notYetConnected = 1;
    ULONG result = 0;
    {
        std::mutex* const locks[] = {&lockA_, &lockB_, &lockC_};
        Held held(locks);
        // The steps are a lambda so that each early return passes through undo while the locks are
        // still held.
        auto body = [&]() -> ULONG {
            c.tableCount = 0;
            std::memset(c.table, 0, sizeof c.table);
            std::memset(&c.system, 0, sizeof c.system);
            try {
                c.root = new CZu();
            } catch (...) {
                return FWERR_INIT_FAILED;
            }
            if (c.root->AddReleaseHandler(&ReleaseAdapter, this)) return FWERR_INIT_FAILED;
            // The remembered preferences are loaded before the scan and saved after it, so what
            // the scan settles is kept for the next start.
            if (preferences_->Load(&c.masterId, c.remembered)) return FWERR_INIT_FAILED;
            preferencesCleared_ = 0;
            c.devicesNeedEnabling = 0;
            bool changed = false;
            if (const ULONG s = engine_->Scan(1, &changed)) return s;
            if (preferences_->Save(c.masterId, c.remembered)) return FWERR_INIT_FAILED;
            if (async_->Create(c.units)) {
                ReleaseTransferLibrary();
                return FWERR_INIT_FAILED;
            }
            if (async_->BeginUnitSetup(c.units)) return FWERR_INIT_FAILED;
            bool host = false;
            for (ZuUnitEntry* e : c.units) {
                if (!e->device) continue;
                if (e->host) {
                    host = true;
                    requestInProgress_ = 0;
                    if (!e->requestHandler) {
                        if (e->device->AddDeviceRequestHandler(&DeviceRequestAdapter, this)) return FWERR_INIT_FAILED;
                        // Records that the handler is installed, so it is not added twice and the
                        // clean-up code knows it has one to remove.
                        e->requestHandler = 1;
                    }
                } else if (e->connected && e->device->IsPresent()) {
                    notificationInProgress_ = 0;
                    if (engine_->AddUnitHandler(*e)) return FWERR_UNIT_HANDLER;
                }
            }
            if (!host) return FWERR_INIT_FAILED;
            if (async_->ReadModeTables(c.units)) return FWERR_UNIT_HANDLER;
            // The list includes the host, so two entries means at least one unit besides it; with
            // the host alone there is no system to set up.
            if (c.units.size() >= 2)
                if (const ULONG s = engine_->PushSystemRecord(true)) return s;
            if (const ULONG s = async_->EndUnitSetup(c.units)) return s;
            if (c.devicesNeedEnabling)
                if (const ULONG s = engine_->EnableAllDevices()) return s;
            return 0;
        };
        result = body();
        if (result) undo();
    }
    connected_ = result == 0;
    c.notYetConnected = 0;
    connecting_ = 0;
    return result;
}

// One full pass over the bus: scan, ports and modes, stop, drop stale rows, push the system
// record, start. The caller must already hold the locks: B, C and E from the worker, and D as well
// from Refresh. A failure is undone before it is returned.
ULONG CZuConnection::reconnect()
{
    ZuConnectionData& c = *data_;
    ++passes_;
    ClearFailed();
    c.devicesNeedEnabling = 0;
    auto body = [&]() -> ULONG {
        bool reopen = false;
        if (const ULONG s = engine_->Scan(0, &reopen)) return s;
        // The transfer library may have been released since the last pass and is then created
        // anew; otherwise only its ports are released, and only when the scan asks for a
        // reopening.
        if (!async_->created()) {
            if (const ULONG s = async_->Create(c.units)) return s;
        } else if (reopen) {
            async_->ReleasePorts();
        }
        if (const ULONG s = preferences_->Save(c.masterId, c.remembered)) return s;
        if (const ULONG s = async_->BeginUnitSetup(c.units)) return s;
        if (const ULONG s = async_->ReadModeTables(c.units)) return s;
        // The streams must stand still before rows are removed from the driver and the system
        // record is pushed; StartStreams runs only after both.
        if (const ULONG s = engine_->StopStreams()) return s;
        if (const ULONG s = RemoveStaleDriverUnits()) return s;
        if (c.units.size() >= 2) {
            if (const ULONG s = engine_->PushSystemRecord(false)) return s;
            if (const ULONG s = engine_->StartStreams()) return s;
        }
        if (const ULONG s = async_->EndUnitSetup(c.units)) return s;
        if (c.devicesNeedEnabling)
            if (const ULONG s = engine_->EnableAllDevices()) return s;
        return 0;
    };
    const ULONG s = body();
    if (s) undo();
    return s;
}

// Rescans for hardware. Returns the rescan's status only: a failure in the reconnection that
// follows is handled by undo and not reported here.
ULONG CZuConnection::Refresh()
{
    Active active(this);
    if (closing_ || !data_->root) return 0;
    // Set before the locks are taken, so that callbacks arriving in the meantime step aside
    // instead of waiting.
    refreshInProgress_ = 1;
    ULONG s = 0;
    {
        std::mutex* const locks[] = {&lockB_, &lockC_, &lockD_, &lockE_};
        Held held(locks);
        if (insideRefresh) insideRefresh();
        s = data_->root->Rescan();
        if (s == 0) {
            if (HasDriverUnits()) (void)engine_->RefreshAndWatch();  // the bus reset that follows does the rest
            else (void)reconnect();
        }
        answerDeferred();
    }
    // Cleared only after the locks are free. The flush that follows catches a request refused
    // between answerDeferred and the unlocking.
    refreshInProgress_ = 0;
    flushDeferred();
    return s;
}

// Holds only E, the lock that also keeps the worker's pass and the timer's poll away from the
// transfer library while it is replaced.
ULONG CZuConnection::ReopenTransferLibrary()
{
    Active active(this);
    if (closing_) return 0;
    ULONG s = 0;
    {
        std::lock_guard g(lockE_);
        if (async_->created()) ReleaseTransferLibrary();
        s = async_->Create(data_->units);
        answerDeferred();
    }
    flushDeferred();
    return s;
}

// Polls the master's clock status only when nothing else is going on; a skipped tick returns 0 and
// the next one tries again. With fewer than two entries there is no unit to poll.
ULONG CZuConnection::OnTimer()
{
    Active active(this);
    if (data_->units.size() < 2 || workerBusy_ || requestInProgress_ || notificationInProgress_ || closing_ || releaseInProgress_ ||
        refreshInProgress_)
        return 0;
    timerTickInProgress_ = 1;
    ULONG s = 0;
    {
        std::lock_guard g(lockE_);
        s = engine_->PollMasterClockStatus();
        answerDeferred();
    }
    timerTickInProgress_ = 0;
    flushDeferred();
    return s;
}

// ---- The worker ----

DWORD WINAPI CZuConnection::WorkerThread(LPVOID self)
{
    static_cast<CZuConnection*>(self)->workerLoop();
    return 0;
}

// Sleeps until a bus reset, waits for the bus to settle and runs one pass. The locks are kept from
// before the settling until a pass ends with no new reset, so callbacks never see the state
// between two linked passes.
void CZuConnection::workerLoop()
{
    ZuConnectionData& c = *data_;
    {
        std::lock_guard g(c.flagLock);
        // Tested and set under the lock the destructor uses, so a thread that starts late cannot
        // overwrite the order to stop.
        if (!closing_) workerRunning_ = 1;
    }
    ResetEvent(wake_);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Does nothing when the locks are already held, which lets the loop start over without letting
    // go. workerBusy_ is raised before the first lock, so the timer and release requests stay out
    // while this thread still waits.
    auto take = [&] {
        if (workerHolds_) return;
        workerBusy_ = 1;
        lockB_.lock();
        lockC_.lock();
        lockE_.lock();
        workerHolds_ = true;
    };
    auto release = [&] {
        if (!workerHolds_) return;
        // Done while E is still held, as answerDeferred requires.
        answerDeferred();
        lockE_.unlock();
        lockC_.unlock();
        lockB_.unlock();
        workerHolds_ = false;
        workerBusy_ = 0;
        flushDeferred();
    };
    while (workerRunning_) {
        // 1. Another reset came during the pass: the settle time starts again (the locks stay held).
        bool again = false;
        {
            std::lock_guard g(c.flagLock);
            // Read and cleared under flagLock, because OnBusReset sets it under the same lock; a
            // reset arriving just afterwards raises it again and is not lost.
            again = resetAgain_ != 0;
            if (again) resetAgain_ = 0;
        }
        if (again) {
            take();  // a pass never runs without the locks
        } else {
            // 2. Wait for a reset.
            WaitForSingleObject(wake_, INFINITE);
            // Reset before workerRunning_ is tested. The destructor clears that flag first and
            // signals afterwards, so either the test sees the stop or the signal is still there
            // for the next wait.
            ResetEvent(wake_);
            if (!workerRunning_) break;
            if (closing_) continue;
            take();
            if (resetAgain_) continue;
        }
        // 3. Settle: the bus quiet for 2020 ms.
        bool restart = false;
        // A reset at tick 1000 lets the pass begin at 3020. If another comes at 2500, the flag
        // restarts the loop and the wait then runs to 4520, since OnBusReset also moved
        // lastBusReset_.
        while (GetTickCount() - lastBusReset_ < kSettleMs) {
            if (resetAgain_) {
                restart = true;
                break;
            }
            Sleep(kSettleStepMs);
        }
        // Goes back to the top with the locks still held, where the flag is cleared and the
        // settling begins again.
        if (restart || resetAgain_) continue;
        // 4. The pass.
        if (!workerHolds_) ++unlockedPasses_;
        (void)reconnect();
        // 5. Another reset, or the end of the pending reset: tested and cleared together.
        if (beforeWorkerClear) beforeWorkerClear();
        {
            std::lock_guard g(c.flagLock);
            // If the test and the clearing were separate, a reset between them would find the
            // pending flag set, raise only resetAgain_ and send no signal, and the worker would go
            // to sleep on it.
            if (resetAgain_) continue;
            busResetPending_ = 0;
        }
        release();
    }
    // Needed when the loop ends while a pass still holds the locks, as when the destructor clears
    // workerRunning_ during the settling.
    release();
    // Balances only a CoInitializeEx that succeeded, which includes the answer that COM was
    // already initialised on this thread.
    if (SUCCEEDED(com)) CoUninitialize();
}

// ---- Library callbacks ----

void CZuConnection::BusResetAdapter(void* context)
{
    auto* bus = static_cast<ZuBusContext*>(context);
    if (bus && bus->connection) static_cast<CZuConnection*>(bus->connection)->OnBusReset(bus->busId);
}

void CZuConnection::DeviceRequestAdapter(ULONG code, void* context)
{
    if (context) static_cast<CZuConnection*>(context)->OnDeviceRequest(code);
}

void CZuConnection::UnitNotificationAdapter(ULONG code, void* context)
{
    auto* unit = static_cast<ZuUnitContext*>(context);
    if (unit && unit->connection) static_cast<CZuConnection*>(unit->connection)->OnUnitNotification(code, unit->unitId);
}

// The answer decides whether the library may let go of the interface: true permits it, false
// refuses. With no record or no connection there is nothing to protect.
bool CZuConnection::ReleaseAdapter(lib1394::C1394InterfaceRecord* record, void* context)
{
    if (!record) return true;
    return context ? static_cast<CZuConnection*>(context)->OnReleaseRequest(record->index) : true;
}

// Notes the reset and leaves the work to the worker. The worker does not take lock A, so resets
// can be recorded while a pass runs.
void CZuConnection::OnBusReset(ULONG busId)
{
    Active active(this);
    if (closing_) return;
    std::lock_guard a(lockA_);
    ZuConnectionData& c = *data_;
    // Stored before the bus is compared, so a reset on another bus also lengthens a settling time
    // that is under way.
    lastBusReset_ = GetTickCount();
    bool noBus = false;
    {
        std::lock_guard g(c.flagLock);
        noBus = c.noBusChosen != 0;
    }
    if (busId != c.chosenBus && !noBus) return;
    std::lock_guard g(c.flagLock);
    // The first reset raises the pending flag and wakes the worker. Later ones, until the pass has
    // ended, only set resetAgain_, which makes the worker go round once more.
    if (!busResetPending_) {
        busResetPending_ = 1;
        SetEvent(wake_);
    } else {
        resetAgain_ = 1;
    }
}

// Runs a request from the driver, or refuses it when other work is in progress. A refused request
// still gets its answer through deferred_, so the driver is not left without one.
void CZuConnection::OnDeviceRequest(ULONG type)
{
    Active active(this);
    if (busResetPending_ || closing_ || releaseInProgress_ || notificationInProgress_ || refreshInProgress_) {
        // Answered failed at once; while a pass holds the unit list, by the pass as it lets go of it.
        deferred_ = type;
        flushDeferred();
        return;
    }
    // Raised before the locks are tried, so the timer and release requests see it at once; it has
    // to be lowered on each way out.
    requestInProgress_ = 1;
    if (afterCallbackTest) afterCallbackTest();
    std::mutex* const locks[] = {&lockA_, &lockB_, &lockE_};
    if (!TryTake(locks)) {
        // A pass began after the flag test: refused as above.
        requestInProgress_ = 0;
        deferred_ = type;
        flushDeferred();
        return;
    }
    {
        Held held(locks, std::adopt_lock);
        ClearFailed();
        bool answered = false;
        // Stands for no unit, so types without a payload do not act on the unit of an earlier
        // request.
        pendingUnit_ = ~0ull;
        if (type == 3 || type == 7) {
            ULONG64 id = 0;
            // Types 3 and 7 name a unit. If its id cannot be fetched, the request is answered as
            // failed and not run.
            if (engine_->GetRequestPayload(&id)) {
                (void)engine_->CompleteRequest(type, true);
                answered = true;
            } else {
                pendingUnit_ = id;
            }
        }
        if (!answered) (void)runDeviceRequest(type, pendingUnit_);
        (void)engine_->SetMasterClockStatus(data_->masterClockStatus);
    }
    requestInProgress_ = 0;
}

// Runs one request between a stop and a start of the streams, and answers the driver in between.
// Failures mark all units and set the flag passed with the answer; they do not cut the sequence
// short, so the driver is answered and the streams are tried again in each case.
ULONG CZuConnection::runDeviceRequest(ULONG type, ULONG64 unitId)
{
    ZuConnectionData& c = *data_;
    bool failed = false;
    auto markAll = [&] {
        MarkAllFailed();
        failed = true;
    };
    // Types 6 and 7 change only the stored numbers or the identification, so the streams keep
    // running. An unknown type counts as common and is answered as failed.
    const bool common = type != 6 && type != 7;
    bool skip = false;
    if (common) {
        ClearFailed();
        c.devicesNeedEnabling = 0;
        if (async_->BeginUnitSetup(c.units) || engine_->StopStreams()) {
            markAll();
            skip = true;
        }
    }
    bool moved = false;
    if (!skip) {
        ULONG s = 0;
        switch (type) {
        case 1:
            s = engine_->OnSampleRateRequest();
            break;
        case 2:
            s = engine_->OnWordClockMasterRequest(false);
            break;
        case 3:
            // Worked out before the request runs, because the master may be a different unit
            // afterwards.
            moved = !IsMasterUnit(unitId);
            s = engine_->OnClockSourceRequest(unitId, moved);
            break;
        case 4:
            s = engine_->OnDigitalIoModeRequest();
            break;
        case 5:
            break;
        case 6:
            s = ResetDeviceNumbers();
            break;
        case 7:
            s = IdentifyUnit();
            break;
        default:
            s = FWERR_INVALID_PARAMETER;
            break;
        }
        if (s) markAll();
        if (common && engine_->AlignUnitPhases()) markAll();
    }
    const ULONG answer = engine_->CompleteRequest(type, failed);
    if (common) {
        if (answer) markAll();
        // After markAll the other units are passed over by StartStreams, while the master and the
        // host are still started.
        if (engine_->StartStreams()) markAll();
    }
    // After a change of master the status is read anew from a master with register space, because
    // OnDeviceRequest sends the stored value on once this returns.
    if (type == 2 || (type == 3 && moved)) {
        ZuUnitEntry* m = nullptr;
        for (ZuUnitEntry* e : c.units)
            if (!e->host && e->master) m = e;
        if (m && m->registerSpace && m->connected && !m->failed) {
            if (!m->device || engine_->ReadStableStatus(*m, &c.masterClockStatus)) markAll();
        }
    }
    if (!common) return answer;
    (void)async_->EndUnitSetup(c.units);
    if (c.devicesNeedEnabling) (void)engine_->EnableAllDevices();
    // Also reports failures that came after the answer was sent, such as a failed start.
    return failed ? FWERR_INVALID_PARAMETER : answer;
}

// Handles clock changes of the master and acknowledgements. Acknowledgements are noted on every
// path, even while closing, because a command sent during a pass may be waiting for one.
void CZuConnection::OnUnitNotification(ULONG code, ULONG64 unitId)
{
    Active active(this);
    ZuConnectionData& c = *data_;
    const bool clock = code == kClockLocked || code == kClockUnlocked;
    // Only the top byte counts: 0x20000005 is an acknowledgement, 0x21000005 is not.
    const bool ack = (code & 0xFF000000u) == 0x20000000u;
    if (closing_) {
        if (ack) c.setAcknowledged(1);
        return;
    }
    // While a pass holds the unit list only the master's clock status and the acknowledgement are
    // noted.
    auto duringPass = [&] {
        if (clock && IsMasterUnit(unitId)) {
            // A lock raises the status only from 0, so another nonzero value is kept; an unlock
            // sets it to 0 whatever it was.
            if (code == kClockLocked && c.masterClockStatus == 0) c.masterClockStatus = 1;
            if (code == kClockUnlocked) c.masterClockStatus = 0;
        }
        if (ack) c.setAcknowledged(1);
    };
    if (busResetPending_ || refreshInProgress_ || releaseInProgress_) {
        duringPass();
        return;
    }
    if (connecting_) {
        if (ack) c.setAcknowledged(1);
        return;
    }
    notificationInProgress_ = 1;
    if (afterCallbackTest) afterCallbackTest();
    // This runs on the unit's owner address-space thread, which a pass that drops the unit waits
    // for (RemoveCallback): C held means a pass began after the flag test.
    if (!lockC_.try_lock()) {
        duringPass();
        notificationInProgress_ = 0;
        return;
    }
    {
        std::lock_guard g(lockC_, std::adopt_lock);
        if (clock && IsMasterUnit(unitId)) {
            c.lastClockNotification = GetTickCount();
            if ((code == kClockLocked && c.masterClockStatus == 0) || code == kClockUnlocked) {
                c.masterClockStatus = code == kClockLocked ? 1 : 0;
                // While a request runs, storing the status is enough, since OnDeviceRequest sends
                // the stored status at its end.
                if (!requestInProgress_) {
                    ClearFailed();
                    (void)engine_->SetMasterClockStatus(c.masterClockStatus);
                }
            }
        }
        if (ack) c.setAcknowledged(1);
    }
    notificationInProgress_ = 0;
}

bool CZuConnection::OnReleaseRequest(ULONG interfaceId)
{
    Active active(this);
    // Refused during a refresh: its rescan waits for the library's release list, which the message
    // thread holds while it calls this. D and E are only tried for the same reason (a refresh or a
    // pass that took them after the flag test).
    if (workerBusy_ || requestInProgress_ || notificationInProgress_ || connecting_ || closing_ || refreshInProgress_) return false;
    // Raised before the locks are tried, so that new requests and notifications step aside;
    // lowered again when the locks cannot be had.
    releaseInProgress_ = 1;
    std::mutex* const locks[] = {&lockD_, &lockE_};
    if (!TryTake(locks)) {
        releaseInProgress_ = 0;
        return false;
    }
    {
        Held held(locks, std::adopt_lock);
        // The transfer library is let go only if the interface was really removed. An unknown
        // interface changes nothing, and the release is still permitted.
        if (RemoveInterface(interfaceId) == 0) ReleaseTransferLibrary();
        answerDeferred();
    }
    releaseInProgress_ = 0;
    flushDeferred();
    return true;
}

// ---- Shut-down ----

CZuConnection::~CZuConnection()
{
    ZuConnectionData& c = *data_;
    {
        // Set together under the lock the worker starts under, so a worker either sees the closing
        // or has its running flag cleared here.
        std::lock_guard g(c.flagLock);
        closing_ = 1;
        c.closing = 1;
        workerRunning_ = 0;
    }
    // Wakes a worker that sleeps without a time limit; without this the wait below would not end.
    SetEvent(wake_);
    if (c.workerThread) {
        WaitForSingleObject(c.workerThread, INFINITE);
        CloseHandle(c.workerThread);
        c.workerThread = nullptr;
    }
    (void)engine_->RemoveBusResetHandlers();
    // The handlers come off before the waits below, so that no new callbacks arrive while the
    // running ones finish.
    for (ZuUnitEntry* e : c.units) {
        if (!e->device) continue;
        if (e->host && e->requestHandler) {
            (void)e->device->RemoveDeviceRequestHandler(&DeviceRequestAdapter, this);
            e->requestHandler = 0;
        } else if (!e->host && e->connected) {
            (void)engine_->RemoveUnitHandler(*e);
        }
    }
    if (!c.units.empty()) {
        // These waits are bounded by kCloseWaitTries and let a request or notification finish in
        // the ordinary case.
        for (ULONG i = 0; i < kCloseWaitTries && requestInProgress_; ++i) Sleep(kSettleStepMs);
        for (ULONG i = 0; i < kCloseWaitTries && notificationInProgress_; ++i) Sleep(kSettleStepMs);
    }
    // Nothing is freed while a callback still runs in the object (a request may wait far longer for
    // a unit that never acknowledges than the bounded waits above).
    while (active_ > 0) Sleep(10);
    {
        std::mutex* const locks[] = {&lockA_, &lockB_, &lockC_, &lockE_};
        Held held(locks);
        // Because c.closing is set, StopStreams stops only the host here; then the driver's table
        // is emptied.
        if (c.units.size() > 1) {
            (void)engine_->StopStreams();
            (void)engine_->RemoveAllFromDriver();
        }
        // Skipped after ResetDeviceNumbers, so the deletion of the preferences outlasts this
        // object.
        if (!preferencesCleared_) (void)preferences_->Save(c.masterId, c.remembered);
        ReleaseTransferLibrary();
        FreeRemembered(c.remembered);
        // The objects go in the order units, buses, interfaces and last the root, the same order
        // RemoveInterface keeps.
        for (ZuUnitEntry* e : c.units) deleteUnitEntry(e, true);
        c.units.clear();
        for (CZuBus* b : c.buses) {
            if (b->IsOpen()) (void)b->Close();
            delete b;
        }
        c.buses.clear();
        for (CZuInterface* f : c.interfaces) {
            if (f->IsOpen()) (void)f->Close();
            delete f;
        }
        c.interfaces.clear();
        c.busRecords.clear();
        if (c.root) {
            (void)c.root->RemoveReleaseHandler(&ReleaseAdapter, this);
            delete c.root;
            c.root = nullptr;
        }
    }
    // The engine holds plain pointers to the other two, so it is destroyed before them.
    engine_.reset();
    preferences_.reset();
    async_.reset();
    CloseHandle(wake_);
}

}  // namespace connmgr
