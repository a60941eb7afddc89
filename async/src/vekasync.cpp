// The root object: buses, bus resets, the device lists and unit recognition.
#include "vekasync.h"

#include <jmdasync1394/retry.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace jmdasync {

using jmdasync1394::ReadDeviceBlockRetry;
using jmdasync1394::ReadDeviceQuadletRetry;

namespace {
constexpr ULONG kMaxInterfaceObjects = 8;
constexpr ULONG kMaxBuses = 1023;
constexpr ULONG kSettleMs = 512;
constexpr ULONG kRecognitionAttempts = 5;
constexpr DWORD kRecognitionRetryMs = 200;
constexpr ULONG kRomUnits = 8;

// Reduces the codes that the 1394 classes throw or return to two results; only lack of memory
// stays recognisable to the client.
HRESULT StatusToHresult(ULONG e)
{
    return e == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : E_FAIL;
}
}  // namespace

ULONG64 Tick()
{
    return ULONG64(GetTickCount());
}
sim::com::ServerCounts& ServerCounts()
{
    static sim::com::ServerCounts counts;
    return counts;
}

// A reset queued by CallbackBusReset is handled by BusResetProc on the worker, which keeps slow
// device reads and observer calls off the thread that delivers the reset.
CVekAsync::CVekAsync() : worker_([](const BusResetContext& c) { c.root->BusResetProc(c.bus); }) {}

CVekAsync::~CVekAsync()
{
    // An object whose Initialize failed was never counted, so its deletion must not lower the
    // server's count.
    if (counted_) ServerCounts().objectDestroyed();
}

HRESULT CVekAsync::Initialize()
{
    // Starts out signalled, so that the wait in Destroy_CVekAsync returns at once when no update
    // has ever run.
    updateIdle_.Set();
    HRESULT hr = CoCreateFreeThreadedMarshaler(this, &marshaler_);
    if (FAILED(hr)) return hr;
    hr = worker_.StartThread();
    if (FAILED(hr)) {
        marshaler_->Release();
        marshaler_ = nullptr;
        return hr;
    }
    ServerCounts().objectCreated();
    counted_ = true;
    return S_OK;
}

HRESULT CVekAsync::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVekAsync)) {
        *ppv = static_cast<IVekAsync*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CVekAsync::AddRef()
{
    return ULONG(InterlockedIncrement(&ref_));
}

ULONG CVekAsync::Release()
{
    const LONG n = InterlockedDecrement(&ref_);
    if (n == 0) Destroy_CVekAsync();
    // Returns the local copy, because the object may be gone by now.
    return ULONG(n);
}

void CVekAsync::Destroy_CVekAsync()
{
    // The order matters. The flag comes first so that callbacks, updates and notifications turn
    // back early; then the worker is stopped and a running update gets up to 1000 ms to finish,
    // and only then are the lists freed. lib_ goes after ReleaseAll because the interfaces were
    // built on it.
    destroying_ = true;
    (void)worker_.StopThread();  // waits for the thread; drops what is queued
    updateIdle_.Wait(1000);
    if (marshaler_) marshaler_->Release();
    marshaler_ = nullptr;
    ReleaseAll();
    delete lib_;
    lib_ = nullptr;
    delete this;
}

void CVekAsync::ReleaseAll()
{
    std::map<IVekAsyncObserver*, ULONG> observers;
    {
        CLock g(lock_);
        // Records point to devices, and devices were made on a bus, so the teardown goes in that
        // direction: records, then devices, then the buses in UninitializeBuses.
        for (CVekAsyncDev* d : devs_) d->OwnRelease();
        devs_.clear();
        for (auto* r : presentRecords_) delete r;
        for (auto* r : absentRecords_) delete r;
        presentRecords_.clear();
        absentRecords_.clear();
        for (auto& [bus, l] : lists_) {
            for (auto* list : {&l.present, &l.absent})
                for (C1394Device* d : *list) {
                    if (d->IsOpen()) (void)d->Close();  // nothing to do about a failed close at teardown
                    delete d;
                }
        }
        UninitializeBuses();
    }
    {
        CLock g(observerLock_);
        // The observers are taken out under the lock but released after it, since their Release is
        // client code and might call back into this object.
        observers.swap(observers_);
    }
    for (auto& [o, mask] : observers) o->Release();
}

ULONG64 CVekAsync::GetLastBusResetTime(C1394Bus* bus)
{
    CLock g(resetLock_);
    auto it = lastReset_.find(bus);
    // A bus without an entry reads the same as one with no reset seen yet, and the settling wait
    // skips both.
    return it == lastReset_.end() ? kUnknown64 : it->second;
}

void CVekAsync::SetLastBusResetTime(C1394Bus* bus, ULONG64 tick)
{
    CLock g(resetLock_);
    lastReset_[bus] = tick;
}

// ---- Buses ----

HRESULT CVekAsync::InitializeC1394IFAndBusObjects()
{
    if (destroying_) return S_OK;
    bool created = false;
    if (!lib_) {
        try {
            lib_ = new C1394;
            created = true;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (ULONG) {
            return E_FAIL;
        }
    }
    lib1394::C1394InterfaceRecord* records[kMaxInterfaceObjects] = {};
    ULONG count = 0;
    HRESULT hr = S_OK;
    // From here a failure undoes the whole start: the interfaces opened so far are closed and
    // deleted, and lib_ goes too if this call created it.
    if (lib_->GetInterfaces(kMaxInterfaceObjects, records, &count) != 0) hr = E_FAIL;
    for (ULONG i = 0; SUCCEEDED(hr) && i < count && i < kMaxInterfaceObjects; ++i) {
        C1394Interface* iface = nullptr;
        try {
            iface = new C1394Interface(lib_, records[i]);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
            break;
        } catch (ULONG e) {
            hr = StatusToHresult(e);
            break;
        }
        if (const ULONG e = iface->Open()) {
            delete iface;
            hr = StatusToHresult(e);
            break;
        }
        interfaces_.push_back(iface);
    }
    if (FAILED(hr)) {
        for (auto* iface : interfaces_) {
            (void)iface->Close();  // undoing a failed start
            delete iface;
        }
        interfaces_.clear();
        if (created) {
            delete lib_;
            lib_ = nullptr;
        }
        return hr;
    }
    for (C1394Interface* iface : interfaces_) {
        lib1394::C1394BusRecord* busRecords[kMaxBuses] = {};
        ULONG n = 0;
        if (iface->GetBuses(kMaxBuses, busRecords, &n) != 0) hr = E_FAIL;
        for (ULONG b = 0; SUCCEEDED(hr) && b < n; ++b) {
            C1394Bus* bus = nullptr;
            try {
                bus = new C1394Bus(iface, busRecords[b]);
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
                break;
            } catch (ULONG e) {
                hr = StatusToHresult(e);
                break;
            }
            if (const ULONG e = bus->Open()) {
                delete bus;
                hr = StatusToHresult(e);
                break;
            }
            buses_.push_back(bus);
        }
        if (FAILED(hr)) break;
    }
    for (C1394Bus* bus : buses_) {
        if (FAILED(hr)) break;
        // Done before the handler is registered; the other way round, this could wipe out the tick
        // of a reset that arrived in between.
        SetLastBusResetTime(bus, kUnknown64);
        auto* c = new (std::nothrow) BusResetContext{this, bus};
        if (!c) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // Listed before the registration, so that UninitializeBuses frees the context also when
        // AddBusResetHandler fails.
        contexts_.push_back(c);
        if (bus->AddBusResetHandler(&CVekAsync::CallbackBusReset, c) != 0) hr = E_FAIL;
    }
    if (FAILED(hr)) {
        // Also the undo for a start that got only part of the way. lib_ is kept, and the next
        // attempt uses it again.
        UninitializeBuses();
        return hr;
    }
    // Settling wait: 512 ms after the last reset of every bus.
    for (std::size_t i = 0; i < buses_.size();) {
        const ULONG64 t = GetLastBusResetTime(buses_[i]);
        const ULONG64 now = Tick();
        // With a reset at tick 10000 and now at 10200, this sleeps 312 ms. It then starts again
        // from the first bus, because any bus may have been reset during the sleep.
        if (t != kUnknown64 && now - t < kSettleMs) {
            Sleep(DWORD(t + kSettleMs - now));
            i = 0;
            continue;
        }
        ++i;
    }
    // Creates an empty entry for each bus; UpdateDeviceList returns E_FAIL for a bus that has
    // none.
    for (C1394Bus* bus : buses_) lists_[bus];
    busesInitialised_ = true;
    return S_OK;
}

// Entered with lock_ held by GetDevs or OpenDev, and UpdateDeviceList takes the same lock again,
// so lock_ has to allow a second entry by its owner.
HRESULT CVekAsync::InitializeBuses()
{
    HRESULT hr = InitializeC1394IFAndBusObjects();
    if (FAILED(hr)) return hr;
    for (C1394Bus* bus : buses_) {
        bool changed = false;
        hr = UpdateDeviceList(bus, &changed);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CVekAsync::UninitializeBuses()
{
    // Drops pointers only. The devices must be deleted before this call, as ReleaseAll does; after
    // a failed start there are none yet.
    lists_.clear();
    for (BusResetContext* c : contexts_) {
        (void)c->bus->RemoveBusResetHandler(&CVekAsync::CallbackBusReset, c);  // a bus that is gone has no handler left
    }
    // The message thread may still be in a walk that reaches a context: buses are closed (which
    // frees their handler entries after any walk) before the contexts are freed.
    for (C1394Bus* bus : buses_) {
        if (bus->IsOpen()) (void)bus->Close();  // teardown
        delete bus;
    }
    for (BusResetContext* c : contexts_) delete c;
    contexts_.clear();
    buses_.clear();
    {
        CLock g(resetLock_);
        lastReset_.clear();
    }
    for (C1394Interface* iface : interfaces_) {
        if (iface->IsOpen()) (void)iface->Close();  // teardown
        delete iface;
    }
    interfaces_.clear();
    busesInitialised_ = false;
}

void CVekAsync::CallbackBusReset(void* context)
{
    auto* c = static_cast<BusResetContext*>(context);
    if (!c || !c->root || c->root->destroying_) return;
    // Stored before the worker is woken, under the tick's own lock: the object lock is held for a
    // second and more (GetDevs's name retry, recognition), and waiting for it here held the message
    // thread, so that every port's reset handler behind this one ran that late, and stored a tick
    // later than the reset, so that the settling waits after it waited again.
    c->root->SetLastBusResetTime(c->bus, Tick());
    (void)c->root->worker_.Enqueue(*c);
}

void CVekAsync::NotifyObservers(ULONG code)
{
    // Calls the observers from a snapshot, each held by a reference, without observerLock_, so
    // that an Event may call Advise without deadlock or a broken iterator. walkLock_ is held for
    // the whole walk, which lets Advise on another thread wait until the walk is over.
    std::vector<IVekAsyncObserver*> snapshot;
    CLock walk(walkLock_);
    // Lets Advise recognise a call from inside an Event of this walk, which must not wait for the
    // walk it is part of.
    walkingThread_ = GetCurrentThreadId();
    {
        CLock g(observerLock_);
        for (auto& [o, mask] : observers_)
            if (mask & code) {
                o->AddRef();
                snapshot.push_back(o);
            }
    }
    for (IVekAsyncObserver* o : snapshot) {
        bool still;
        {
            // Looked up again just before the call: if the first observer's Event removes the
            // second or clears its bit, the second is in the snapshot but is no longer called.
            CLock g(observerLock_);
            auto it = observers_.find(o);
            still = it != observers_.end() && (it->second & code);
        }
        if (still && !destroying_) (void)o->Event(code);  // observer results are ignored
        o->Release();
    }
    walkingThread_ = 0;
}

void CVekAsync::BusResetProc(C1394Bus* bus)
{
    // The reset is reported before the lists are updated, because recognition may take seconds.
    // The device change is reported after it, so an observer that calls GetDevs from that Event
    // finds the new lists.
    if (bus->IsPresent()) NotifyObservers(VAE_BUSRESET);
    if (destroying_) return;
    bool changed = false;
    if (FAILED(UpdateDeviceList(bus, &changed))) return;
    if (changed && !destroying_) NotifyObservers(VAE_DEVICECHANGE);
}

// ---- IVekAsync ----

HRESULT CVekAsync::GetDevs(VekAsyncDevList* list)
{
    if (!list) return E_POINTER;
    CLock g(lock_);
    if (!busesInitialised_) {
        const HRESULT hr = InitializeBuses();
        if (FAILED(hr)) return hr;
    }
    // One entry per unique ID: if two records carry the same ID, the first one stands for both.
    std::vector<VekAsyncDeviceRecord*> kept;
    for (auto* r : presentRecords_) {
        bool seen = false;
        for (auto* k : kept) seen = seen || (k->uniqueIdLow == r->uniqueIdLow && k->uniqueIdHigh == r->uniqueIdHigh);
        if (!seen) kept.push_back(r);
    }
    list->count = ULONG(kept.size());
    list->entries = nullptr;
    if (kept.empty()) return S_OK;
    auto* entries = static_cast<VekAsyncDevInfo*>(CoTaskMemAlloc(kept.size() * sizeof(VekAsyncDevInfo)));
    if (!entries) {
        list->count = 0;
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        VekAsyncDeviceRecord* r = kept[i];
        // Names are read from the unit on every call, not kept from recognition. A failure is
        // tried once more after a second, with lock_ held; a second failure gives up the whole
        // list, so the client never gets a partly filled one.
        HRESULT hr = GetDeviceNickname(r);
        if (FAILED(hr)) {
            Sleep(1000);
            hr = GetDeviceNickname(r);
        }
        if (FAILED(hr)) {
            CoTaskMemFree(entries);
            list->count = 0;
            list->entries = nullptr;
            return hr;
        }
        VekAsyncDevInfo& e = entries[i];
        e.uniqueIdLow = r->uniqueIdLow;
        e.uniqueIdHigh = r->uniqueIdHigh;
        e.vendorId = r->vendorId;
        e.modelId = r->modelId;
        // The name block is copied in one piece over the fields that start at nameHeaderTop, so
        // those fields must keep the layout that GetDeviceNickname writes: four 16-bit values,
        // then the text.
        std::memcpy(&e.nameHeaderTop, r->name, kNameBlockBytes);
    }
    // The array now belongs to the client, who frees it with CoTaskMemFree.
    list->entries = entries;
    return S_OK;
}

HRESULT CVekAsync::OpenDev(ULONG low, ULONG high, IVekAsyncDev** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    CLock g(lock_);
    if (!busesInitialised_) {
        const HRESULT hr = InitializeBuses();
        if (FAILED(hr)) return hr;
    }
    VekAsyncDeviceRecord* record = nullptr;
    for (auto* r : presentRecords_)
        if (!record && r->uniqueIdLow == low && r->uniqueIdHigh == high) record = r;
    if (!record) return E_FAIL;
    // A second open of the same unit shares the existing object. One whose device has left the bus
    // is passed over, so a unit that came back as another device gets a new object.
    for (CVekAsyncDev* d : devs_)
        if (d->uniqueIdLow() == low && d->uniqueIdHigh() == high && d->device() && d->device()->IsPresent()) {
            d->AddRef();
            *out = d;
            return S_OK;
        }
    auto* dev = new (std::nothrow) CVekAsyncDev(this, *record);
    if (!dev) return E_OUTOFMEMORY;
    // The list keeps the object until ReleaseAll calls OwnRelease; the AddRef below is the
    // client's own reference.
    devs_.push_back(dev);
    dev->AddRef();  // counted on the root object
    *out = dev;
    return S_OK;
}

HRESULT CVekAsync::Advise(ULONG mask, IVekAsyncObserver* observer)
{
    if (!observer || mask > (VAE_DEVICECHANGE | VAE_BUSRESET)) return E_INVALIDARG;
    IVekAsyncObserver* released = nullptr;
    {
        CLock g(observerLock_);
        // An observer has one entry and one reference however often it is advised: a new mask
        // replaces the old one, and mask 0 removes the entry. Removing an unknown observer
        // succeeds and does nothing.
        auto it = observers_.find(observer);
        if (it == observers_.end()) {
            if (mask == 0) return S_OK;
            observers_.emplace(observer, mask);
            observer->AddRef();
            return S_OK;
        }
        if (mask != 0) {
            it->second = mask;
            return S_OK;
        }
        // Released only after both locks are free, since this may be the observer's last reference
        // and run its destructor.
        released = it->first;
        observers_.erase(it);
    }
    // A removal from another thread returns only when no walk can still call the observer; one
    // from inside its own Event does not wait.
    if (walkingThread_ != GetCurrentThreadId()) CLock wait(walkLock_);
    released->Release();
    return S_OK;
}

// ---- Device lists and recognition ----

HRESULT CVekAsync::GetIEEE1394DeviceOIDs(C1394Bus* bus, std::vector<lib1394::C1394NodeRecord*>& nodes)
{
    if (!bus) return E_FAIL;
    lib1394::C1394NodeRecord* local = nullptr;
    if (bus->GetLocalDeviceOID(&local) != 0) return E_FAIL;
    lib1394::C1394NodeRecord* found[lib1394::kMaxNodes] = {};
    ULONG count = 0;
    if (bus->GetDevices(lib1394::kMaxNodes, found, &count) != 0) return E_FAIL;
    nodes.clear();
    // Leaves out the computer's own node, which is never a unit to recognise.
    for (ULONG i = 0; i < count && i < lib1394::kMaxNodes; ++i)
        if (found[i] != local) nodes.push_back(found[i]);
    return S_OK;
}

bool CVekAsync::IsSameDevice(C1394Device* a, C1394Device* b)
{
    ULONG al = 0, ah = 0, bl = 0, bh = 0;
    // The unique ID decides when both devices give one; otherwise two devices are the same only if
    // they share a node record.
    if (a->GetDeviceOID(&al, &ah) == 0 && b->GetDeviceOID(&bl, &bh) == 0) return al == bl && ah == bh;
    return a->GetRecord() == b->GetRecord();
}

HRESULT CVekAsync::MoveDeviceInfo(C1394Device* device, bool present)
{
    ULONG l = 0, h = 0;
    if (device->GetDeviceOID(&l, &h) != 0) return E_FAIL;
    auto& from = present ? absentRecords_ : presentRecords_;
    auto& to = present ? presentRecords_ : absentRecords_;
    // Matches by node record rather than by device pointer. Without a match nothing moves and
    // E_FAIL tells the caller that the device has no record.
    for (auto it = from.begin(); it != from.end(); ++it)
        if ((*it)->device->GetRecord() == device->GetRecord()) {
            to.push_back(*it);
            from.erase(it);
            return S_OK;
        }
    return E_FAIL;
}

// Brings one bus's lists up to date in three stages: known devices move between present and
// absent, nodes that already have a present device are struck out, and what remains is opened and
// recognised. It runs on the worker after a reset and on a client's thread from InitializeBuses.
HRESULT CVekAsync::UpdateDeviceList(C1394Bus* bus, bool* changed)
{
    // Reset before the lock is taken, so that the wait in Destroy_CVekAsync also covers an update
    // that is still queued for the lock.
    updateIdle_.Reset();
    CLock g(lock_);
    *changed = false;
    // Sets the event on every way out. Being declared after g, it runs before the lock is
    // released.
    struct Idle {
        CComSingleEvent& e;
        ~Idle() { e.Set(); }
    } idle{updateIdle_};
    if (destroying_) return S_OK;
    if (!bus) return E_INVALIDARG;
    auto it = lists_.find(bus);
    if (it == lists_.end()) return E_FAIL;
    BusLists& lists = it->second;
    // Copies of the pointers, taken before anything moves. undo can restore the lists from them as
    // long as no device or record has been deleted.
    const BusLists before = lists;
    const auto recordsBefore = std::make_pair(presentRecords_, absentRecords_);
    auto undo = [&] {
        lists = before;
        presentRecords_ = recordsBefore.first;
        absentRecords_ = recordsBefore.second;
        *changed = false;
    };
    std::vector<lib1394::C1394NodeRecord*> nodes;
    HRESULT hr = GetIEEE1394DeviceOIDs(bus, nodes);
    if (FAILED(hr)) return hr;
    bool moved = false;
    for (auto d = lists.absent.begin(); d != lists.absent.end();) {
        if ((*d)->IsPresent()) {
            (void)MoveDeviceInfo(*d, true);  // a device known without a record has none to move
            lists.present.push_back(*d);
            d = lists.absent.erase(d);
            moved = true;
        } else {
            ++d;
        }
    }
    for (auto d = lists.present.begin(); d != lists.present.end();) {
        if (!(*d)->IsPresent()) {
            (void)MoveDeviceInfo(*d, false);  // as above
            lists.absent.push_back(*d);
            d = lists.present.erase(d);
            moved = true;
        } else {
            ++d;
        }
    }
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&](lib1394::C1394NodeRecord* n) {
                                   for (C1394Device* d : lists.present)
                                       if (d->GetRecord() == n) return true;
                                   return false;
                               }),
                nodes.end());
    // All new devices are constructed before the first one enters a list, so that an exception
    // needs only these deleted and the moves undone.
    std::vector<C1394Device*> created;
    for (auto* n : nodes) {
        try {
            created.push_back(new C1394Device(bus, n));
        } catch (...) {
            for (C1394Device* d : created) delete d;
            undo();
            return E_FAIL;
        }
    }
    bool added = false;
    for (std::size_t i = 0; i < created.size(); ++i) {
        C1394Device* d = created[i];
        bool same = false;
        // Catches a unit that shows up under a new node record but with a known ID, which the
        // comparison of records above cannot see. Devices added earlier in this loop count too.
        for (C1394Device* p : lists.present) same = same || IsSameDevice(d, p);
        if (same) {
            delete d;
            continue;
        }
        lists.present.push_back(d);
        added = true;
        if (d->Open() != 0) {
            for (std::size_t k = i + 1; k < created.size(); ++k) delete created[k];  // offered again by the next update
            break;
        }
        auto drop = [&] {
            lists.present.erase(std::find(lists.present.begin(), lists.present.end(), d));
            (void)d->Close();  // the device is forgotten
            delete d;
        };
        ULONG l = 0, h = 0;
        if (d->GetDeviceOID(&l, &h) != 0) {
            drop();
            continue;
        }
        VekAsyncDeviceRecord* record = nullptr;
        hr = GetVekAsyncDeviceInfo(d, &record);
        // The result decides whether the node is examined again. S_FALSE drops the device, so its
        // node is new to the next update; a failure such as E_FAIL keeps it listed, and the next
        // update strikes its node out without reading the ROM again.
        if (hr == S_OK) {
            // The record may be one already listed, which GetVekAsyncDeviceInfo returns as it is;
            // listing it twice would delete it twice in ReleaseAll.
            if (std::find(presentRecords_.begin(), presentRecords_.end(), record) == presentRecords_.end())
                presentRecords_.push_back(record);
        } else if (hr == S_FALSE) {
            drop();  // examined again after the next reset
        }
        // Any other result leaves the device known without a record.
    }
    *changed = moved || added;
    return S_OK;
}

// Returns a listed record for the same ID and node, or builds a new one that the caller has to
// list, and so own. S_FALSE means not recognised this time; E_FAIL means no readable ID, or a unit
// that offers no transfer function.
HRESULT CVekAsync::GetVekAsyncDeviceInfo(C1394Device* device, VekAsyncDeviceRecord** out)
{
    ULONG low = 0, high = 0;
    if (device->GetDeviceOID(&low, &high) != 0) return E_FAIL;
    for (auto* r : presentRecords_)
        if (r->uniqueIdLow == low && r->uniqueIdHigh == high && r->device->GetRecord() == device->GetRecord()) {
            *out = r;
            return S_OK;
        }
    auto* record = new (std::nothrow) VekAsyncDeviceRecord;
    if (!record) return E_OUTOFMEMORY;
    record->device = device;
    record->uniqueIdLow = low;
    record->uniqueIdHigh = high;
    HRESULT result = S_FALSE;
    // A ROM that cannot be read, lacks the transfer unit or gives it base 0 is read again 200 ms
    // later, up to five times; the result then stays S_FALSE, after a second of sleep.
    for (ULONG attempt = 0; attempt < kRecognitionAttempts; ++attempt) {
        lib1394::C1394UnitInfo units[kRomUnits];
        lib1394::C1394ConfigROMInfo rom;
        // Set anew for each attempt, as ReadConfigROM gets the record to fill in. The loop below
        // is bounded by the array as well as by the count that comes back.
        rom.unitCount = kRomUnits;
        rom.units = units;
        const ULONG e = lib1394::ReadConfigROM(device, &rom);
        const lib1394::C1394UnitInfo* transfer = nullptr;
        bool deviceUnit = false;
        for (ULONG u = 0; e == 0 && u < std::min(rom.unitCount, kRomUnits); ++u) {
            if (!transfer && units[u].specifierId == kTransferSpecId && units[u].softwareVersion == kTransferVersion) transfer = &units[u];
            if (units[u].specifierId == kTransferVendor && units[u].softwareVersion == kDeviceSpecVersion) deviceUnit = true;
        }
        if (!transfer) {
            // The device's own unit entry without a transfer unit is a final answer, so there is
            // no further attempt.
            if (deviceUnit) {
                result = E_FAIL;
                break;
            }
            Sleep(kRecognitionRetryMs);
            continue;
        }
        const ULONG64 b = transfer->locationBase;
        if (b == 0) {
            Sleep(kRecognitionRetryMs);
            continue;
        }
        // Used as the chunk size when the name is read; 4 falls back to single quadlets.
        record->maxBlock = rom.maxPayload ? rom.maxPayload : 4;
        // Vendor and model: the module directory's, else the root directory's.
        if (rom.module.vendorId != lib1394::kNoValue) {
            record->vendorId = rom.module.vendorId;
            record->modelId = rom.module.modelId;
        }
        if (record->vendorId == kUnknown32) record->vendorId = rom.vendorId;
        if (record->modelId == kUnknown32) record->modelId = rom.modelId;
        ULONG s = 0, d = 0;
        const ULONG64 ns = b + kInfoNameOffset, ds = b + kInfoDescriptorOffset;
        if (FAILED(ReadDeviceQuadletRetry(device, ULONG(ns), ULONG(ns >> 32), &s)) ||
            FAILED(ReadDeviceQuadletRetry(device, ULONG(ds), ULONG(ds >> 32), &d))) {
            result = S_FALSE;
            break;
        }
        // Both quadlets are offsets from the start of the information block: with s = 64 the name
        // block is at b + 64.
        record->nameBlock = b + s;
        record->descriptorTable = b + d;
        result = FAILED(FindTransferDescriptor(record)) ? S_FALSE : S_OK;
        break;
    }
    if (result != S_OK) {
        delete record;
        return result;
    }
    *out = record;
    return S_OK;
}

HRESULT CVekAsync::FindTransferDescriptor(VekAsyncDeviceRecord* record)
{
    if (record->descriptorTable == kUnknown64) return E_INVALIDARG;
    C1394Device* dev = record->device;
    const ULONG64 t = record->descriptorTable;
    ULONG m = 0;
    HRESULT hr = ReadDeviceQuadletRetry(dev, ULONG(t), ULONG(t >> 32), &m);
    if (FAILED(hr)) return hr;
    // A unit's count is bounded: the walk stops after 256 descriptors.
    for (ULONG i = 0; i < m && i < kMaxDescriptors; ++i) {
        // The table is a count quadlet followed by 20-byte descriptors, so descriptor 2 starts at
        // t + 4 + 40 = t + 44.
        const ULONG64 at = t + 4 + ULONG64(kDescriptorBytes) * i;
        ULONG vendor = 0, protocol = 0;
        // A descriptor whose vendor or protocol cannot be read is passed over, for a later one may
        // still match. Once one has matched, a failed read ends the search with its error.
        if (FAILED(ReadDeviceQuadletRetry(dev, ULONG(at), ULONG(at >> 32), &vendor)) ||
            FAILED(ReadDeviceQuadletRetry(dev, ULONG(at + 4), ULONG((at + 4) >> 32), &protocol)))
            continue;
        if (vendor != kTransferVendor || protocol != kTransferProtocol) continue;
        ULONG offset = 0, size = 0, spare = 0;
        if (FAILED(hr = ReadDeviceQuadletRetry(dev, ULONG(at + 8), ULONG((at + 8) >> 32), &offset))) return hr;
        if (FAILED(hr = ReadDeviceQuadletRetry(dev, ULONG(at + 12), ULONG((at + 12) >> 32), &size))) return hr;
        if (FAILED(hr = ReadDeviceQuadletRetry(dev, ULONG(at + 16), ULONG((at + 16) >> 32), &spare))) return hr;
        record->portTableOffset = offset;
        record->portTableSize = size;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CVekAsync::GetDeviceNickname(VekAsyncDeviceRecord* record)
{
    // Cleared first, and again by fail, so that a failed read never leaves part of a name or the
    // previous one.
    std::memset(record->name, 0, kNameBlockBytes);
    if (record->nameBlock == kUnknown64) return E_INVALIDARG;
    C1394Device* dev = record->device;
    auto fail = [&](HRESULT hr) {
        std::memset(record->name, 0, kNameBlockBytes);
        return hr;
    };
    const ULONG64 n = record->nameBlock + kNameTextOffsetWord;
    ULONG v = 0;
    HRESULT hr = ReadDeviceQuadletRetry(dev, ULONG(n), ULONG(n >> 32), &v);
    if (FAILED(hr)) return fail(hr);
    // No name text is a success with an empty name.
    if (v == 0) return S_OK;
    // Only the low 15 bits are the offset: v = 0x8018 puts the text header at nameBlock + 0x18.
    const ULONG64 l = record->nameBlock + (v & 0x7FFF);
    ULONG header = 0, lengthWord = 0;
    if (FAILED(hr = ReadDeviceQuadletRetry(dev, ULONG(l), ULONG(l >> 32), &header))) return fail(hr);
    if (FAILED(hr = ReadDeviceQuadletRetry(dev, ULONG(l + 4), ULONG((l + 4) >> 32), &lengthWord))) return fail(hr);
    // The length is the top byte of the quadlet, so the text has at most 255 bytes.
    const ULONG textLength = lengthWord >> 24;
    const USHORT parts[4] = {USHORT(header >> 28), USHORT(header >> 16), USHORT(header), USHORT(textLength)};
    std::memcpy(record->name, parts, sizeof parts);
    BYTE block[260] = {};
    // The read starts at the length byte itself, so it covers textLength + 1 bytes rounded up to
    // quadlets: 10 gives 12, and 255 gives 256, within the 260 of block.
    ULONG got = (textLength + 4) / 4 * 4;
    if (FAILED(hr = ReadDeviceBlockRetry(dev, record->maxBlock, ULONG(l + 4), ULONG((l + 4) >> 32), &got, block))) return fail(hr);
    // Skips the length byte. After a short read only what arrived is copied: 8 bytes read give at
    // most 7 of text, and none read give 0 rather than an underflow.
    std::memcpy(record->name + 8, block + 1, std::min<ULONG>(textLength, got ? got - 1 : 0));
    return S_OK;
}

}  // namespace jmdasync
