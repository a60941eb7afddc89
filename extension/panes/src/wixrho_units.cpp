// WIX_RHO's units: the scan, the ports and their threads, the identity and the state request, the
// unit replies, the status check, reconnection, start-up and the reset (htpanes/wixrho.h).
#include <objbase.h>
#include <parmbank/param_table.h>
#include <parmbank/sysex.h>

#include <cstring>
#include <new>

#include "htpanes/jemorazucomponent.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

namespace {

constexpr uint32 kMaxPieceBlocks = 255;
constexpr uint32 kBlockHeader = 16;
constexpr uint32 kLargestPacket = 512;
constexpr uint32 kReplyValueIndex = 7;
constexpr uint32 kReplyGroupIndex = 5;
constexpr uint8 kReplyGroupSettings = 0x03;
constexpr int32 kMaxUnits = 3;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. Low
// 2 and high 1 give 0x100000002; findUnit(uint64) splits an id the same way.
uint64 idOf(uint32 low, uint32 high)
{
    return (static_cast<uint64>(high) << 32) | low;
}

uint64 idOf(const CVekDevInfo& unit)
{
    return idOf(unit.idLow(), unit.idHigh());
}

}  // namespace

// The array size is fixed by kHostIdentitySize: more bytes than that do not compile, and fewer
// would leave zeros after the closing 0xF7.
const uint8 kHostIdentity[kHostIdentitySize] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x01, 'W',  'I', 'X',
                                                0x00, 'V',  '1',  '.',  '6',  '.',  '0',  0x00, 0xF7};
const uint8 kFxStateRequest[kFxStateRequestSize] = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7};

// Packets above 512 bytes count as 512, and each block loses its 16-byte header. A 512-byte packet
// gives 255 * 496 = 126480 bytes a piece, a 64-byte one 255 * 48 = 12240. A packet of 16 bytes or
// less gives 0, which also keeps the unsigned subtraction from wrapping.
uint32 sysExPieceLimit(uint32 packetSize)
{
    const uint32 packet = packetSize < kLargestPacket ? packetSize : kLargestPacket;
    return packet > kBlockHeader ? kMaxPieceBlocks * (packet - kBlockHeader) : 0;
}

// A message longer than the piece limit goes out in several Output calls. With a limit of 126480,
// 130000 bytes become pieces of 126480 and 3520. S_FALSE means that nothing was sent, yet it
// passes SUCCEEDED, so a caller that must know has to compare with S_OK.
HRESULT sendSysEx(CVekDevInfo& unit, const uint8* data, uint32 length)
{
    if (!data || !unit.port || !unit.chosenPort) return S_FALSE;
    const uint32 limit = sysExPieceLimit(unit.chosenPort->maxPacketSize);
    if (limit == 0) return S_FALSE;  // a packet without room for data carries nothing
    HRESULT result = S_OK;
    for (uint32 offset = 0; offset < length;) {
        const uint32 piece = length - offset < limit ? length - offset : limit;
        result = unit.port->Output(1, piece, data + offset, piece);
        offset += piece;
    }
    return result;
}

bool isKeptUnitReply(const uint8* data, uint32 length)
{
    // The length is checked before any byte is read: a length of 0 would make data[length - 1]
    // wrap, and the fixed indexes below count on at least kMinPortData bytes.
    if (!data || length < kMinPortData || length > kMaxPortData) return false;
    if (data[0] != 0xF0 || data[length - 1] != 0xF7) return false;
    if (data[kReplyGroupIndex] != kReplyGroupSettings) return false;
    const uint8 kind = data[kPortDataKindIndex];
    return kind == kReplyKindSetting || kind == kReplyKindInputSelection || kind == kReplyKindExternalEffect;
}

CZuDriverLib* WIX_RHO::createDriverLib()
{
    return new (std::nothrow) CZuDriverLib;
}

IVekAsync* WIX_RHO::createTransferLibrary()
{
    // COM must be initialized on the calling thread, or the creation fails and null comes back.
    // The caller owns the reference it gets.
    IVekAsync* root = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IVekAsync, reinterpret_cast<void**>(&root))))
        return nullptr;
    return root;
}

void WIX_RHO::freeDeviceList(VekAsyncDevList& list)
{
    // The entries are COM task memory and need CoTaskMemFree. Clearing the pointer and the count
    // makes a second call on the same list harmless.
    if (list.entries) CoTaskMemFree(list.entries);
    list.entries = nullptr;
    list.count = 0;
}

// --- the unit list ---------------------------------------------------------------------------------

CVekDevInfo* WIX_RHO::findUnit(uint32 idLow, uint32 idHigh)
{
    // The lock covers the search only. The unit returned stays valid until the scan drops it or
    // releaseUnits deletes it.
    FGuard guard(unitsLock_);
    for (int32 i = 0; i < units_.count(); ++i)
        if (CVekDevInfo* u = units_.at(i); u->idLow() == idLow && u->idHigh() == idHigh) return u;
    // A unit still being opened is not in the list yet but can already be looked up here, so calls
    // that know only its id reach it during the scan.
    if (opening_ && opening_->idLow() == idLow && opening_->idHigh() == idHigh) return opening_;
    return nullptr;
}

CVekDevInfo* WIX_RHO::findUnit(uint64 id)
{
    return findUnit(static_cast<uint32>(id), static_cast<uint32>(id >> 32));
}

int32 WIX_RHO::unitCount()
{
    FGuard guard(unitsLock_);
    return units_.count();
}

CVekDevInfo* WIX_RHO::unit(int32 index)
{
    FGuard guard(unitsLock_);
    return units_.at(index);
}

bool WIX_RHO::portThreadRunning(int32 portIndex) const
{
    return portIndex >= 0 && portIndex < kMaxUnits && portThreads_[portIndex] && portThreads_[portIndex]->isStarted();
}

// --- scan and open ---------------------------------------------------------------------------------

bool WIX_RHO::setupUnitAccess()
{
    for (int32 i = 0; i < kMaxUnits; ++i) {
        // Events and threads are made per port slot and kept; openUnitPort starts a thread when a
        // unit needs it. A slot whose event or thread could not be made stays null, and a unit on
        // it is opened without an observer.
        if (!portEvents_[i]) portEvents_[i] = new (std::nothrow) CPortEvent(i);
        if (portEvents_[i] && !portThreads_[i]) portThreads_[i] = new (std::nothrow) FPortThread(portEvents_[i], i);
    }
    // COM has to be up before createTransferLibrary. Success includes S_FALSE, the answer when
    // this thread had initialized it already, which also needs its own CoUninitialize.
    if (!comInitialized_) comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
    transfer_ = createTransferLibrary();
    if (!transfer_) return false;
    driverLib_ = createDriverLib();
    if (!driverLib_) return false;
    // The lock must exist before the first scan, because rescanUnits dereferences it without a
    // check.
    trackListLock_ = new (std::nothrow) FLock("CTrackParamList-Lock");
    if (!trackListLock_) return false;
    rescanUnits();
    return true;
}

void WIX_RHO::rescanUnits()
{
    if (!driverLib_) return;
    // While this is set finishStartup returns false, so start-up does not run over a list that is
    // being replaced.
    rescanning_ = true;
    if (!driverLib_->refresh()) {
        (void)openUnits();  // no unit (or no status): the list stays empty
    } else {
        // openUnits calls releaseUnits, which enters this same lock again, so the code relies on
        // FLock letting its own thread in a second time.
        FGuard guard(*trackListLock_);
        (void)openUnits();  // a unit that fails to open is dropped
        refreshTrackInputs();
    }
    rescanning_ = false;
}

bool WIX_RHO::openUnits()
{
    if (!transfer_ || !driverLib_) return false;
    // Scenes and inputs are saved while the old units still exist; releaseUnits deletes them a few
    // lines below. Each scan thus starts from an empty unit list.
    cacheScenes();
    snapshotInputs();
    refreshHardwarePane();
    releaseUnits();

    VekAsyncDevList fresh{};
    if (FAILED(transfer_->GetDevs(&fresh))) return false;
    VekAsyncDevList previous = devices_;  // freed at the end of the scan
    devices_ = fresh;

    const zusystem::ZuSystemStatus& status = driverLib_->status();
    const uint32 entries = status.unitCount < static_cast<uint32>(kMaxUnits) ? status.unitCount : static_cast<uint32>(kMaxUnits);
    bool any = false;
    for (uint32 e = 0; e < entries; ++e) {
        const ZuUnitEntry& entry = status.units[e];
        if (!CZuDriverLib::isHt470(entry)) continue;
        // The driver's entry and the transfer library's device are matched by the full 64-bit id.
        // An entry without a matching device is skipped and the scan goes on.
        const VekAsyncDevInfo* device = nullptr;
        for (ULONG d = 0; d < devices_.count; ++d)
            if (idOf(devices_.entries[d].uniqueIdLow, devices_.entries[d].uniqueIdHigh) == entry.deviceId) device = &devices_.entries[d];
        if (!device) continue;

        // The index is the number of units opened so far, not the entry's place. If the second of
        // three entries is dropped, the third gets index 1, and with it the port slot the dropped
        // one had.
        const int32 index = unitCount();
        auto* unit = new (std::nothrow) CVekDevInfo(index, device->uniqueIdLow, device->uniqueIdHigh);
        if (!unit) break;
        {
            FGuard guard(unitsLock_);
            // The unit is published before its mode is restored and its dumps are requested, so
            // that a lookup by id finds it from here on.
            opening_ = unit;
        }
        restoreIoMode(unit);
        if (IModelService* model = unit->modelService()) {
            (void)model->SendCommand(parmbank::ModelCommandKind::AllDumpRequest, nullptr,
                                     0);  // a unit not linked yet asks again on its link
            (void)model->SendCommand(parmbank::ModelCommandKind::VersionRequest, nullptr, 0);  // as above
        }
        // kFailed stays when the device or its port list cannot be opened, and it ends the scan.
        // kNoPort drops just this unit and goes on with the next entry.
        enum { kOpened, kNoPort, kFailed } outcome = kFailed;
        {
            FGuard io(unit->lock());
            if (SUCCEEDED(transfer_->OpenDev(device->uniqueIdLow, device->uniqueIdHigh, &unit->device)) && unit->device) {
                VekAsyncPortList ports{};
                if (SUCCEEDED(unit->device->GetPorts(&ports))) {
                    unit->portCount = ports.count;
                    unit->portList = ports.entries;
                    outcome = openUnitPort(index, unit) ? kOpened : kNoPort;
                    if (outcome == kOpened) {
                        unit->setModel(entry.modelName);
                        // Adding the unit and clearing opening_ happen under one hold of the lock,
                        // so findUnit never meets a moment when an opened unit is in neither
                        // place. If the add fails, the unit takes the drop path below.
                        FGuard guard(unitsLock_);
                        if (!units_.add(unit)) outcome = kNoPort;
                        opening_ = nullptr;
                    }
                }
            }
        }
        if (outcome == kOpened) {
            std::memcpy(unit->unitName, entry.unitName, sizeof unit->unitName);
            // The copied name may fill the whole field, so its last byte is forced to zero.
            unit->unitName[sizeof unit->unitName - 1] = 0;
            sendHostIdentity(unit);
            // The pane is drawn again for the first opened unit only.
            if (!any) redrawHardwarePane();
            any = true;
            continue;
        }
        // Dropped: its port, list and device go with it (the unit's lock was left above).
        {
            FGuard guard(unitsLock_);
            opening_ = nullptr;
        }
        if (unit->port) {
            (void)unit->port->Advise(0, nullptr);  // off the port before it goes
            unit->port->Release();
            unit->port = nullptr;
        }
        if (unit->portObserver) unit->portObserver->Release();
        unit->portObserver = nullptr;
        if (unit->portList) CoTaskMemFree(unit->portList);
        unit->portList = nullptr;
        if (unit->device) unit->device->Release();
        unit->device = nullptr;
        // The slot's thread is stopped before the unit is deleted, and the next unit may take the
        // same index; openUnitPort then starts the thread again.
        stopPortThread(index);
        delete unit;
        if (outcome == kFailed) {
            // A failing device open or port-list read ends the scan with the units opened so far.
            freeDeviceList(previous);
            if (any) panePageRefresh_ = true;
            return false;
        }
    }
    if (any) panePageRefresh_ = true;
    cacheIoModes();
    freeDeviceList(previous);
    requestUnitFxState();
    return true;
}

// Opens the first port of type VEK_PORT_HOST_EXTENSION and connects it to the slot's event and
// thread. On false no port is left on the unit; the device and the port list remain for the caller
// to free.
bool WIX_RHO::openUnitPort(int32 portIndex, CVekDevInfo* unit)
{
    if (!unit || !unit->device || !unit->portList) return false;
    VekAsyncPortInfo* chosen = nullptr;
    for (uint32 i = 0; i < unit->portCount && !chosen; ++i)
        if (unit->portList[i].type == VEK_PORT_HOST_EXTENSION) chosen = &unit->portList[i];
    if (!chosen) return false;
    IVekAsyncPort* port = nullptr;
    if (FAILED(unit->device->OpenPort(chosen->index, &port)) || !port) return false;
    unit->port = port;
    // This points into unit->portList, so it must not be used once that list is freed.
    unit->chosenPort = chosen;
    // Without an event or a thread for the slot the unit still counts as opened: it can be sent
    // messages, but no observer is attached.
    if (portIndex < 0 || portIndex >= kMaxUnits || !portEvents_[portIndex] || !portThreads_[portIndex]) return true;
    auto* observer = new (std::nothrow) CVekAsyncPortObserver(portEvents_[portIndex], portIndex);
    if (!observer) {
        port->Release();
        unit->port = nullptr;
        unit->chosenPort = nullptr;
        return false;
    }
    unit->portObserver = observer;
    (void)port->Advise(kPortObserverMask, observer);  // a port that refuses tells nothing; the unit still takes messages
    // An earlier stop may have left the flag set, so it is cleared before the thread starts;
    // otherwise the new run could end at once.
    portEvents_[portIndex]->setStop(false);
    if (!portThreads_[portIndex]->isStarted()) (void)portThreads_[portIndex]->start();  // without its thread the replies wait in the queue
    return true;
}

void WIX_RHO::stopPortThread(int32 portIndex)
{
    if (portIndex < 0 || portIndex >= kMaxUnits || !portThreads_[portIndex]) return;
    // The stop flag, one signal, and the join: a port thread is never terminated.
    if (portThreads_[portIndex]->isStarted()) (void)portThreads_[portIndex]->stop(INFINITE);
}

void WIX_RHO::releaseUnits()
{
    // The lock is null until setupUnitAccess has made it, hence the check here and in the other
    // methods that use it this way.
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    // The panes' plug-ins leave the units' memories before the memories go.
    if (pane_) {
        pane_->disconnectReverbPanes();
        pane_->disconnectChannelPanes();
    }
    releaseInputPanes();
    rebuildInputPanes();
    // Units are taken from the front one at a time, and unitsLock_ is held only for the removal.
    // stopPortThread waits without limit, so holding the lock across it would hang if the port
    // thread wanted the same lock.
    for (;;) {
        CVekDevInfo* unit = nullptr;
        {
            FGuard guard(unitsLock_);
            if (units_.count() == 0) break;
            unit = units_.at(0);
            (void)units_.removeAt(0);  // there while the count is above 0
        }
        // The index is read now because the unit is already deleted when its thread is stopped.
        const int32 index = unit->portIndex();
        forgetPaneUnit(unit);
        if (unit->port) (void)unit->port->Advise(0, nullptr);  // off the port before it goes
        if (unit->portList) CoTaskMemFree(unit->portList);
        unit->portList = nullptr;
        unit->chosenPort = nullptr;
        if (unit->port) unit->port->Release();
        unit->port = nullptr;
        if (unit->device) unit->device->Release();
        unit->device = nullptr;
        if (unit->portObserver) unit->portObserver->Release();
        unit->portObserver = nullptr;
        delete unit;
        stopPortThread(index);
    }
    if (lock) lock->unlock();
}

void WIX_RHO::sendHostIdentity(CVekDevInfo* unit)
{
    if (!unit) return;
    (void)sendSysEx(*unit, kHostIdentity, kHostIdentitySize);  // a unit that misses it keeps its old host text
}

void WIX_RHO::sendUnitMessage(CVekDevInfo* unit, const uint8* data, uint32 size)
{
    if (!unit) return;
    FGuard io(unit->lock());
    (void)sendSysEx(*unit, data, size);  // as the setup's other writes: a failed one has no further effect
}

void WIX_RHO::requestUnitFxState()
{
    // Nothing is asked unless the driver reports at least one unit and the master driver is
    // selected.
    if (!driverLib_ || driverLib_->status().unitCount < 1 || !isMasterDriverSelected()) return;
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    const int32 n = unitCount() < kMaxUnits ? unitCount() : kMaxUnits;
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        // Where both are needed, the track list lock is entered before the unit's lock, here as in
        // resetUnits and the scan. Taking them the other way round could deadlock.
        FGuard io(u->lock());
        (void)sendSysEx(*u, kFxStateRequest, kFxStateRequestSize);  // the unit reports its state later anyway
    }
    if (lock) lock->unlock();
}

// --- unit replies ----------------------------------------------------------------------------------

void WIX_RHO::queueUnitReply(CReqParam* reply)
{
    // The reply belongs to this method from the call on: it is either queued or deleted, so the
    // caller must not touch it afterwards.
    if (!reply) return;
    if (!isKeptUnitReply(reply->data, reply->length)) {
        delete reply;
        return;
    }
    FGuard guard(repliesLock_);
    // terminated_ is tested under the lock that guards the list, so the test and the add cannot be
    // split by another holder of it.
    if (terminated_ || !replies_.add(reply)) delete reply;
}

void WIX_RHO::clearPendingMessages()
{
    FGuard guard(repliesLock_);
    // The list holds plain pointers, so the replies are deleted before it is emptied.
    for (int32 i = 0; i < replies_.count(); ++i) delete replies_.at(i);
    replies_.removeAll();
}

int32 WIX_RHO::pendingReplyCount()
{
    FGuard guard(repliesLock_);
    return replies_.count();
}

// Takes the oldest reply and returns true only if it changed something. False therefore does not
// mean that the queue is empty: a reply without effect gives it too.
bool WIX_RHO::actOnUnitReply()
{
    CReqParam* reply = nullptr;
    {
        // The lock is left before the reply is handled, so new replies can be queued during the
        // pane work, and the later guard on the same lock is a fresh entry.
        FGuard guard(repliesLock_);
        if (replies_.count() == 0) return false;
        reply = replies_.at(0);
        (void)replies_.removeAt(0);  // there while the count is above 0
    }
    bool acted = false;
    // The fixed index needs no length check here, since queueUnitReply lets in only replies that
    // passed isKeptUnitReply.
    const uint8 kind = reply->data[kPortDataKindIndex];
    if (kind == kReplyKindExternalEffect && reply->portIndex >= 0 && reply->portIndex < unitCount()) {
        CVekDevInfo* u = unit(reply->portIndex);
        const uint8 before = u->externalEffectState;
        const uint8 after = reply->data[kReplyValueIndex];
        // With the mode bit set before, any difference counts as a change. With it clear, only a
        // reply that sets the bit counts: if other bits differ but the mode bit stays clear, the
        // reply is ignored and the old state is kept.
        const bool unchanged = (before & kExternalFxModeBit) ? after == before : (after & kExternalFxModeBit) == 0;
        if (!unchanged) {
            u->externalEffectState = after;
            if (hardwarePaneExists()) {
                // A snapshot that is already there is kept, so a second change does not replace
                // the inputs saved for the first.
                if (inputBusSnapshots_.count() == 0) snapshotInputs();
                refreshHardwarePane();
                panePageRefresh_ = true;
                redrawHardwarePane();
            }
            // The unit's id is stored rather than its pointer, so the entry does not dangle if the
            // unit is deleted before the panes are released.
            FGuard guard(repliesLock_);
            (void)releaseAllPanes_.add(idOf(*u));  // without the memory the panes stay until the next release
            acted = true;
        }
    } else if (kind == kReplyKindInputSelection && driverLib_) {
        acted = handInputSelection(*reply);
    }
    delete reply;
    return acted;
}

// --- the driver's unit list ------------------------------------------------------------------------

bool WIX_RHO::checkUnitStatus()
{
    if (!driverLib_) return false;
    // The status is read into a local copy, which leaves the kept one as it was for the
    // comparison. A change from two units to one, or a different digitalIoModeCount on a unit,
    // leads to the reconnect; other differences are not looked at here.
    zusystem::ZuSystemStatus current{};
    if (!driverLib_->readStatus(&current)) return false;
    const zusystem::ZuSystemStatus& kept = driverLib_->status();
    bool same = current.unitCount == kept.unitCount;
    for (uint32 i = 0; same && i < current.unitCount && i < zusystem::kZuMaxUnits; ++i)
        same = current.units[i].digitalIoModeCount == kept.units[i].digitalIoModeCount;
    if (same) return false;
    reconnectUnits(false);
    registerHardwareDevice(true);
    return true;
}

// A fresh driver object looks at the units while the kept copy stays untouched for comparison. If
// it sees none, the units are released; if it sees some, keep leaves all as it is, the same units
// only renew the copy, and changed ones bring a full rescan.
void WIX_RHO::reconnectUnits(bool keep)
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    CZuDriverLib* fresh = createDriverLib();
    const bool seen = fresh && fresh->refresh();
    if (!seen) {
        removeExternalEffects();
        refreshHardwarePane();
        // The units' scenes stay cached for their return (the next scan finds no unit to cache).
        cacheScenes();
        releaseUnits();
        // Freeing the list also nulls devices_.entries. When the same units return, the sameUnits
        // case is therefore not taken and they are opened again by a rescan, although the kept
        // driver copy still matches.
        freeDeviceList(devices_);
        delete fresh;
        refreshHardwarePane();
        redrawHardwarePane();
        if (driverLib_) (void)driverLib_->refresh();  // without units it keeps the old copy
    } else if (keep) {
        delete fresh;
    } else if (driverLib_ && devices_.entries && sameUnits(*driverLib_, *fresh)) {
        delete fresh;
        (void)driverLib_->refresh();  // the same units: the copy is renewed
        requestUnitFxState();
    } else {
        removeExternalEffects();
        delete fresh;
        rescanning_ = true;
        // The rescan makes new unit objects, so finishStartup has to subscribe to them and bind
        // the effects again.
        startupFinished_ = false;
        rescanUnits();
        rescanning_ = false;
    }
    if (lock) lock->unlock();
}

bool WIX_RHO::sameUnits(const CZuDriverLib& kept, const CZuDriverLib& fresh)
{
    const zusystem::ZuSystemStatus& a = kept.status();
    const zusystem::ZuSystemStatus& b = fresh.status();
    if (a.unitCount != b.unitCount) return false;
    if (kept.totalInputChannels() + kept.totalOutputChannels() != fresh.totalInputChannels() + fresh.totalOutputChannels()) return false;
    // Units are compared place by place, so the same two units in swapped order count as different
    // and cause a rescan.
    for (uint32 i = 0; i < a.unitCount && i < zusystem::kZuMaxUnits; ++i)
        if (a.units[i].deviceId != b.units[i].deviceId || a.units[i].digitalIoModeCount != b.units[i].digitalIoModeCount) return false;
    return true;
}

void WIX_RHO::onAudioPortsChanged()
{
    const bool selected = isMasterDriverSelected();
    // The device is registered and the panes refreshed only when the selection really changed. The
    // check below it runs on each call and may complete a start-up that was waiting for its units.
    if (selected != masterDriverSelected_) {
        registerHardwareDevice(true);
        masterDriverSelected_ = selected;
        if (!selected) {
            refreshHardwarePane();
            redrawHardwarePane();
        } else {
            requestUnitFxState();
            refreshHardwarePane();
        }
    }
    if (unitCount() > 0 && finishStartup()) rebindExternalEffects();
}

// Returns false while a scan runs or any unit is not ready, so it has to be called again until it
// returns true.
bool WIX_RHO::finishStartup()
{
    if (rescanning_) return false;
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i)
        if (!unit(i)->ready()) return false;
    // In the first pass the flag is still false, so the units are reset instead of getting scenes.
    // It stays set afterwards: later calls that find the units ready restore the cached scenes and
    // skip the wait and the reset.
    if (firstReadyPass_) restoreScenes();
    if (startupFinished_) return true;
    if (!firstReadyPass_) {
        firstReadyPass_ = true;
        // This blocks the calling thread for one second before the units are reset.
        sleepMs(1000);
        resetUnits();
    }
    refreshHardwarePane();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        IZuParmBank* bank = u->parmBank();
        if (!bank) continue;
        // Each parameter is subscribed to before it is read, so a change that falls between the
        // two steps is still reported. Read first, it could be missed and the cached mode would
        // stay old.
        if (u->memObserver()) {
            (void)bank->Advise(SysCompEqPatchMode, 0, u->memObserver());  // a refused one leaves the cached value
            u->compEqPatchMode = u->getParameter(SysCompEqPatchMode, 0);
            (void)bank->Advise(SysDioPatchMode, 0, u->memObserver());  // as above
            u->dioPatchMode = u->getParameter(SysDioPatchMode, 0);
            (void)bank->Advise(SysExtFxMode, 0, u->memObserver());  // as above
            u->extFxMode = u->getParameter(SysExtFxMode, 0);
        }
        // The reverb type is handed over even for a unit without an observer; only one without a
        // parameter bank is passed over.
        giveHardwareController(u, FxRevType, u->getParameter(FxRevType, 0));
    }
    rebindExternalEffects();
    startupFinished_ = true;
    return true;
}

void WIX_RHO::resetUnits()
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        FGuard io(u->lock());
        // The reset comes first, so the controller is given the reverb type that the unit holds
        // after it.
        u->resetUnitParameters();
        giveHardwareController(u, FxRevType, u->getParameter(FxRevType, 0));
    }
    if (lock) lock->unlock();
    // Left only when this thread entered it (the constructor's or a project activation's entry).
    leaveAadmLock();
}

}  // namespace Quellmark
