// The unit command channel over the transfer library.
#include "connmgr/asyncctrl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "connmgr/device.h"
#include "connmgr/retry.h"

namespace connmgr {

// ---- The observer ----

HRESULT CZuAsyncPortObserver::QueryInterface(REFIID riid, void** ppv)
{
    // With an outer object set, this method, AddRef and Release all forward to it, so identity and
    // lifetime are the outer object's and refs_ is left untouched.
    if (outer_) return outer_->QueryInterface(riid, ppv);
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVekAsyncPortObserver)) {
        *ppv = static_cast<IVekAsyncPortObserver*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}
ULONG CZuAsyncPortObserver::AddRef()
{
    if (outer_) return outer_->AddRef();
    return ULONG(InterlockedIncrement(&refs_));
}
ULONG CZuAsyncPortObserver::Release()
{
    if (outer_) return outer_->Release();
    // The count goes into a local first, because the object may be gone by the time the result is
    // returned.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
}
HRESULT CZuAsyncPortObserver::Event(IVekAsyncPort* port, ULONG code, ULONG_PTR detail, ULONG_PTR)
{
    // An event from a port other than the one this observer was made for is refused before its
    // detail is interpreted.
    if (port != port_) return E_FAIL;
    if (code == VAE_PORT_DATA) {
        const auto* d = reinterpret_cast<const VekAsyncData*>(detail);
        if (d && d->data) owner_->OnReply(port, d->data, d->length);
    } else if (code == VAE_PORT_RECEIVEERROR || (code == VAE_PORT_SENDRESULT && detail == 0)) {
        // A receive error or a send result of 0 ends the wait at once. A send result other than 0
        // does nothing here, since the reply itself is still to come.
        owner_->OnNoReply(port);
    }
    return S_OK;
}

// ---- The channel ----

CZuAsyncCtrl::~CZuAsyncCtrl()
{
    ReleaseLibrary();
}

void CZuAsyncCtrl::ReleaseLibrary()
{
    // Ports and devices were opened through root_, so they are let go before it.
    ReleasePorts();
    if (root_) root_->Release();
    root_ = nullptr;
    created_ = false;
}

// An existing root_ is kept, so a repeated call only refreshes the ports. A root passed in gets
// its own reference; with null the library object is created through COM, which must be
// initialised on the calling thread. If the refresh fails, root_ stays and the next call starts
// from there.
ULONG CZuAsyncCtrl::Create(ZuUnitList& units, IVekAsync* root)
{
    if (!event_.valid()) return FWERR_ASYNC_UNAVAILABLE;
    if (!root_) {
        if (root) {
            root->AddRef();
            root_ = root;
        } else {
            IUnknown* unknown = nullptr;
            if (FAILED(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IUnknown,
                                        reinterpret_cast<void**>(&unknown))) ||
                !unknown)
                return FWERR_ASYNC_UNAVAILABLE;
            void* p = nullptr;
            const HRESULT hr = unknown->QueryInterface(IID_IVekAsync, &p);
            // The IUnknown reference is dropped whether or not the query succeeded; root_ holds
            // the one QueryInterface gave.
            unknown->Release();
            if (FAILED(hr) || !p) return FWERR_ASYNC_UNAVAILABLE;
            root_ = static_cast<IVekAsync*>(p);
        }
    }
    const ULONG s = RefreshPorts(units);
    if (s == 0) created_ = true;
    return s;
}

// Closes the port but keeps the entry and its device, so that a later refresh can open the port
// again. On an entry without port or observer it only resets the fields.
void CZuAsyncCtrl::releasePort(ZuPortEntry& e)
{
    if (e.port && e.observer) (void)e.port->Advise(0, e.observer);  // removal; the port is released next
    if (e.observer) e.observer->Release();
    if (e.port) e.port->Release();
    e.observer = nullptr;
    e.port = nullptr;
    e.portOpen = 0;
}

void CZuAsyncCtrl::freeDeviceList()
{
    if (devices_.entries) CoTaskMemFree(devices_.entries);
    devices_ = {0, nullptr};
}

void CZuAsyncCtrl::ReleasePorts()
{
    for (ZuPortEntry* e : entries_) {
        releasePort(*e);
        if (e->dev) e->dev->Release();
        delete e;
    }
    entries_.clear();
    seen_.clear();
    freeDeviceList();
    // The lock covers the message and reply state shared with the observer callbacks. With
    // sentPort_ null, OnReply and OnNoReply drop whatever still arrives.
    std::lock_guard g(replyLock_);
    sent_.clear();
    sentPort_ = nullptr;
    reply_.clear();
    hasReply_ = false;
}

ZuPortEntry* CZuAsyncCtrl::entryOf(ULONG64 unitId) const
{
    for (ZuPortEntry* e : entries_)
        if (e->unitId == unitId) return e;
    return nullptr;
}

// Finds a unit by id, passing over null places and host entries; null when the list has no such
// unit.
ZuUnitEntry* CZuAsyncCtrl::unitOf(ZuUnitList& units, ULONG64 id)
{
    for (ZuUnitEntry* u : units)
        if (u && !u->host && u->unitId == id) return u;
    return nullptr;
}

// Opens the unit's port of type 0x80000000 and attaches an observer; *found tells whether the
// unit offers that port.
ULONG CZuAsyncCtrl::openCommandPort(ZuPortEntry& e, ZuUnitList&, bool* found)
{
    *found = false;
    VekAsyncPortList ports = {0, nullptr};
    if (FAILED(e.dev->GetPorts(&ports))) return FWERR_ASYNC_UNAVAILABLE;
    ULONG index = 0;
    for (ULONG i = 0; ports.entries && i < ports.count; ++i) {
        if (ports.entries[i].type == VEK_PORT_CONNECTION_MANAGER) {
            *found = true;
            index = ports.entries[i].index;
            break;
        }
    }
    if (ports.entries) CoTaskMemFree(ports.entries);
    // Returning 0 with *found false means the unit was asked and has no such port, so callers must
    // look at both results.
    if (!*found) return 0;
    IVekAsyncPort* port = nullptr;
    if (FAILED(e.dev->OpenPort(index, &port)) || !port) return FWERR_ASYNC_UNAVAILABLE;
    auto* observer = new (std::nothrow) CZuAsyncPortObserver(this, port);
    if (!observer) {
        port->Release();
        return FWERR_OUT_OF_MEMORY;
    }
    if (FAILED(port->Advise(VAE_PORT_DATA | VAE_PORT_RECEIVEERROR | VAE_PORT_SENDRESULT | VAE_PORT_DISCONNECTED, observer))) {
        observer->Release();
        port->Release();
        return FWERR_ASYNC_UNAVAILABLE;
    }
    // The entry is filled in only after Advise has succeeded; each earlier failure releases what
    // it had opened and leaves the entry as it was.
    e.port = port;
    e.observer = observer;
    e.portOpen = 1;
    return 0;
}

// Brings entries_ in line with the library's device list and the unit list: it drops devices that
// are gone, closes ports of units no longer connected, adds new devices and reopens missing ports.
// It returns 0 even when a single unit's device or port could not be opened; such a unit is tried
// again at the next refresh.
ULONG CZuAsyncCtrl::RefreshPorts(ZuUnitList& units)
{
    if (!root_) return FWERR_ASYNC_UNAVAILABLE;
    // 1. The library's device list.
    freeDeviceList();
    // GetDevs is called at most kDeviceListTries times, with a pause after each failure, the last
    // one included. The old list is already freed, so giving up leaves devices_ empty.
    for (ULONG attempt = 1;; ++attempt) {
        VekAsyncDevList list = {0, nullptr};
        const HRESULT hr = root_->GetDevs(&list);
        if (SUCCEEDED(hr)) {
            devices_ = list;
            break;
        }
        if (list.entries) CoTaskMemFree(list.entries);
        Sleep(kDeviceListRetryMs);
        if (attempt >= kDeviceListTries) return FWERR_BUSY;
    }
    auto listed = [&](ULONG64 id) {
        // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
        // High 1 and low 2 give 0x0000000100000002.
        for (ULONG i = 0; devices_.entries && i < devices_.count; ++i)
            if ((ULONG64(devices_.entries[i].uniqueIdHigh) << 32 | devices_.entries[i].uniqueIdLow) == id) return true;
        return false;
    };
    auto markRegisterSpace = [&](ULONG64 id) {
        for (ZuUnitEntry* u : units)
            if (u && !u->host && u->unitId == id) u->registerSpace = 1;
    };
    // 2. Existing entries.
    for (auto it = entries_.begin(); it != entries_.end();) {
        ZuPortEntry* e = *it;
        ZuUnitEntry* u = unitOf(units, e->unitId);
        if (listed(e->unitId)) {
            // The device is still on the bus but its unit is not in use: only the port is closed,
            // and step 4 reopens it once the unit is connected again.
            if (!u || !u->connected) releasePort(*e);
            ++it;
            continue;
        }
        releasePort(*e);
        if (e->dev) e->dev->Release();
        seen_.erase(e->unitId);
        delete e;
        it = entries_.erase(it);
    }
    // 3. New devices of the unit list.
    for (ULONG i = 0; devices_.entries && i < devices_.count; ++i) {
        const ULONG64 id = ULONG64(devices_.entries[i].uniqueIdHigh) << 32 | devices_.entries[i].uniqueIdLow;
        if (entryOf(id)) continue;
        ZuUnitEntry* u = unitOf(units, id);
        if (!u) continue;
        seen_.insert(id);
        IVekAsyncDev* dev = nullptr;
        // No entry is made on failure, so the next refresh finds the id without an entry and tries
        // once more.
        if (FAILED(root_->OpenDev(devices_.entries[i].uniqueIdLow, devices_.entries[i].uniqueIdHigh, &dev)) || !dev) continue;
        auto* e = new (std::nothrow) ZuPortEntry;
        if (!e) {
            dev->Release();
            return FWERR_OUT_OF_MEMORY;
        }
        e->unitId = id;
        e->dev = dev;
        bool found = false;
        if (u->connected) {
            (void)openCommandPort(*e, units, &found);  // a port that cannot be opened leaves the entry without port
        } else {
            // A unit that is not connected gets no open port; its port list is read just to learn
            // whether it takes commands.
            VekAsyncPortList ports = {0, nullptr};
            if (SUCCEEDED(dev->GetPorts(&ports)))
                for (ULONG k = 0; ports.entries && k < ports.count; ++k) found |= ports.entries[k].type == VEK_PORT_CONNECTION_MANAGER;
            else found = true;  // unknown: not marked
            if (ports.entries) CoTaskMemFree(ports.entries);
        }
        if (!found) markRegisterSpace(id);
        entries_.push_back(e);
    }
    // 4. Connected command units whose port is not open.
    for (ZuPortEntry* e : entries_) {
        // This picks up ports closed in step 2 during an earlier refresh as well as ports whose
        // opening failed before.
        if (e->portOpen) continue;
        ZuUnitEntry* u = unitOf(units, e->unitId);
        if (!u || !u->connected || u->registerSpace || !u->device || !u->device->IsPresent()) continue;
        releasePort(*e);
        bool found = false;
        (void)openCommandPort(*e, units, &found);
        if (!found) markRegisterSpace(e->unitId);
    }
    return 0;
}

void CZuAsyncCtrl::OnReply(IVekAsyncPort* port, const BYTE* data, ULONG length)
{
    std::lock_guard g(replyLock_);
    // Only a message on the port the one in flight went out on, repeating its head, is its reply:
    // the units get the same messages in turn, and one that answers late must not answer for the
    // next.
    if (!port || port != sentPort_ || sent_.size() < kQueryLength || length < kQueryLength ||
        std::memcmp(data, sent_.data(), kQueryLength) != 0)
        return;
    // The bytes are copied, so nothing refers to the library's buffer after the callback. The
    // reply is stored before the event is set, under the same lock, so the woken thread finds it
    // complete.
    reply_.assign(data, data + length);
    hasReply_ = true;
    event_.Set();
}

// Wakes the waiting exchange with hasReply_ false, which tells a reported failure from a reply
// without waiting out the full time.
void CZuAsyncCtrl::OnNoReply(IVekAsyncPort* port)
{
    std::lock_guard g(replyLock_);
    if (!port || port != sentPort_) return;
    reply_.clear();
    hasReply_ = false;
    event_.Set();
}

// Sends one message and waits for its answer. A query is done with the first reply that repeats
// its head; a set is done only when the unit echoes the whole message, and is otherwise sent again
// after a pause. The entry's port must be open. There is one message, one reply and one event for
// the whole channel, so exchanges must not overlap.
ULONG CZuAsyncCtrl::exchange(ZuPortEntry& e, const ZuCommandMessage& m, ULONG length, bool query, std::vector<BYTE>* out)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(&m);
    {
        // Message and port are recorded before the first Output, because the reply may arrive
        // before that call returns and OnReply would drop it.
        std::lock_guard g(replyLock_);
        sent_.assign(bytes, bytes + length);
        sentPort_ = e.port;
    }
    DWORD waited = 0;
    for (;;) {
        bool signalled = false;
        // Silence leads to one resend. A reported failure also sets the event, so it ends this
        // loop without a second send.
        for (int send = 0; send < 2 && !signalled; ++send) {
            {
                // OnReply still accepts a late answer after an exchange has ended, so reply and
                // event are cleared before each send. The lock is released before the wait, as the
                // callbacks need it to store the reply.
                std::lock_guard g(replyLock_);
                reply_.clear();
                hasReply_ = false;
                event_.Reset();
            }
            if (FAILED(e.port->Output(VEK_OUTPUT_REPORTED, length, bytes, length))) return FWERR_ASYNC_UNAVAILABLE;
            signalled = event_.Wait(kReplyWaitMs);
        }
        if (!signalled) return FWERR_WAIT_TIMEOUT;
        {
            std::lock_guard g(replyLock_);
            if (query) {
                if (!hasReply_) return FWERR_WAIT_TIMEOUT;  // a receive error or a failed send
                if (out) *out = reply_;
                return 0;
            }
            // OnReply compares only the first six bytes, so the value byte is checked here.
            // Setting 48000 Hz sends "ZuSC", 0, 4, 2; an echo ending in 1 gets through OnReply but
            // fails here and the message is repeated.
            if (hasReply_ && reply_.size() == length && std::memcmp(reply_.data(), bytes, length) == 0) return 0;
        }
        if (waited >= kEchoLimitMs) return FWERR_BUSY;
        Sleep(kEchoRetryMs);
        // Only the pauses are added up, not the time spent waiting for replies, so the call can
        // last longer than kEchoLimitMs.
        waited += kEchoRetryMs;
        if (waited >= kEchoLimitMs) return FWERR_BUSY;
    }
}

ULONG CZuAsyncCtrl::SendCommand(ULONG64 unitId, UCHAR value, UCHAR klass, UCHAR command, bool query, std::vector<BYTE>* reply)
{
    ZuPortEntry* e = entryOf(unitId);
    if (!e || !e->portOpen || !e->port) return FWERR_NO_PORT;
    ULONG length = 0;
    const ZuCommandMessage m = BuildCommand(klass, command, value, query, &length);
    return exchange(*e, m, length, query, reply);
}

// Sends the begin message to the command units, connected or not. Only a failed refresh is
// reported.
ULONG CZuAsyncCtrl::BeginUnitSetup(ZuUnitList& units)
{
    const ULONG s = RefreshPorts(units);
    if (s) return s;
    for (ZuPortEntry* e : entries_) {
        ZuUnitEntry* u = unitOf(units, e->unitId);
        if (!u || u->registerSpace) continue;
        // A port opened just for this message is closed again below, so an unconnected unit does
        // not keep one.
        const bool opened = !e->portOpen;
        if (opened) {
            bool found = false;
            if (openCommandPort(*e, units, &found) || !found) continue;
        }
        (void)SendCommand(e->unitId, 1, kClassUnit, kCmdUnitSetup, false);  // a unit that does not answer is set up all the same
        if (opened) releasePort(*e);
    }
    return 0;
}

// Sends the end message only over ports that are open after the refresh, and not to units marked
// as failed. The refresh comes first so that units connected since BeginUnitSetup have their port
// by now.
ULONG CZuAsyncCtrl::EndUnitSetup(ZuUnitList& units)
{
    const ULONG s = RefreshPorts(units);
    if (s) return s;
    for (ZuPortEntry* e : entries_) {
        ZuUnitEntry* u = unitOf(units, e->unitId);
        if (!e->portOpen || !u || u->registerSpace || u->failed) continue;
        (void)SendCommand(e->unitId, 0, kClassUnit, kCmdUnitSetup, false);
    }
    return 0;
}

ULONG CZuAsyncCtrl::SetUnitValue(UCHAR value, ULONG64 unitId)
{
    return SendCommand(unitId, value, kClassUnit, kCmdUnitValue, false);
}

ULONG CZuAsyncCtrl::QueryUnit(ZuUnitEntry& entry, UCHAR command, std::vector<BYTE>* reply)
{
    if (entry.registerSpace) return FWERR_NO_PORT;
    return SendCommand(entry.unitId, 0, kClassMode, command, true, reply);
}


ULONG CZuAsyncCtrl::ReadClockStatus(ZuUnitEntry& entry)
{
    if (entry.registerSpace) {
        entry.clockStatus = DefaultClockStatus();
        return 0;
    }
    std::vector<BYTE> reply;
    const ULONG s = QueryUnit(entry, kCmdClockStatus, &reply);
    // A failed query leaves the entry's previous status block in place.
    if (s == 0) DecodeReply(reply.data(), reply.size(), entry.clockStatus);
    return s;
}

// A register-space unit or one without an open port counts as being in mode 0 and gives success. A
// failed query returns its error, with *mode at 0 as well.
ULONG CZuAsyncCtrl::QueryUnitMode(ZuUnitEntry& entry, ULONG* mode)
{
    *mode = 0;
    if (entry.registerSpace) return 0;
    ZuPortEntry* e = entryOf(entry.unitId);
    if (!e || !e->portOpen) return 0;
    std::vector<BYTE> reply;
    const ULONG s = QueryUnit(entry, kCmdModeIndex, &reply);
    // The mode is the first byte after the six-byte head; a reply that ends with the head leaves
    // mode 0.
    if (s == 0 && reply.size() > kQueryLength) *mode = reply[kQueryLength];
    return s;
}

// The unit is sent the rate's table index, not the rate: 96000 goes out as 4. A rate outside the
// table, such as 22050, is refused before anything is sent.
ULONG CZuAsyncCtrl::SetUnitRate(ULONG64 unitId, ULONG rate)
{
    const int index = RateIndex(rate);
    if (index < 0) return FWERR_INVALID_PARAMETER;
    return SendCommand(unitId, UCHAR(index), kClassMode, kCmdSetRate, false);
}

// One unit's failure does not stop the others; the first error is returned at the end, and the
// failing unit keeps the table it had.
ULONG CZuAsyncCtrl::ReadModeTables(ZuUnitList& units)
{
    ULONG first = 0;
    for (ZuUnitEntry* u : units) {
        if (!u || u->host || !u->connected) continue;
        ULONG s = 0;
        if (u->registerSpace) {
            ZuModeTable t = DefaultModeTable();
            // Asks for the rates as master first, then as follower; a failure in the first skips
            // the second.
            for (int asMaster = 1; asMaster >= 0 && s == 0; --asMaster) {
                ULONG rates[kRateCount] = {};
                ULONG count = 0;
                // The device answers busy while its register space reloads, so each of the two
                // questions may be repeated for up to 4.5 s.
                s = u->device ? RetryBusy([&] { return u->device->GetSupportedRates(UCHAR(asMaster), 0, kRateCount, rates, &count); })
                              : FWERR_INVALID_PARAMETER;
                UCHAR mask = 0;
                // The reported count is limited to the array's seven places. Rates 44100 and 48000
                // set bits 1 and 2, a mask of 0x06; a rate missing from the table sets none.
                for (ULONG i = 0; s == 0 && i < std::min(count, kRateCount); ++i)
                    if (int k = RateIndex(rates[i]); k >= 0) mask |= UCHAR(1u << k);
                (asMaster ? t.modes[0].masterMask : t.modes[0].followerMask) = mask;
            }
            // The table is stored only when both masks were read, so an entry never holds a
            // half-filled one.
            if (s == 0) u->modes = t;
        } else {
            std::vector<BYTE> reply;
            s = QueryUnit(*u, kCmdModeTable, &reply);
            if (s == 0) DecodeReply(reply.data(), reply.size(), u->modes);
        }
        if (s && !first) first = s;
    }
    return first;
}

}  // namespace connmgr
