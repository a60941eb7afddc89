// The enabler engine: reconciliation of the unit list with the bus, naming, numbering and selection
// of the units, and the callback registrations.
#include "connmgr/enabler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace connmgr {

using namespace lib1394;

namespace {

// Makes a deep copy of the list. Each entry owns its name through a raw pointer, so a plain vector
// copy would leave two lists freeing the same buffers. On a failed allocation the copies made so
// far are freed, *ok is false and the result is empty; the source is not changed.
std::vector<ZuRememberedUnit> copyRemembered(const std::vector<ZuRememberedUnit>& from, bool* ok)
{
    std::vector<ZuRememberedUnit> out;
    *ok = true;
    for (const auto& r : from) {
        // The struct copy still points at the source's name until the next line replaces it, so c
        // must not be freed or stored before then.
        ZuRememberedUnit c = r;
        c.name = NewUnitName(r.name);
        if (!c.name) {
            *ok = false;
            FreeRemembered(out);
            return {};
        }
        out.push_back(c);
    }
    return out;
}

// Returns a value-initialised object, or null instead of throwing, so that callers can free what
// they already hold and return a status.
template <class T>
T* make()
{
    return new (std::nothrow) T();
}

}  // namespace

// The contexts are handed to buses and units as callback arguments, so they are kept until the
// controller itself goes, even when their bus or unit has been dropped earlier.
CZuEnablerCtrl::~CZuEnablerCtrl()
{
    for (auto& [id, c] : busContexts_) delete c;
    for (auto& [id, c] : unitContexts_) delete c;
}

// ---- Lookups ----

ZuUnitEntry* CZuEnablerCtrl::HostEntry()
{
    for (ZuUnitEntry* e : connection->units)
        if (e && e->host) return e;
    return nullptr;
}
// A unit can be marked master and still not be returned here: it must also be connected and not
// failed. Null means that no such unit exists at the moment.
ZuUnitEntry* CZuEnablerCtrl::MasterEntry()
{
    for (ZuUnitEntry* e : connection->units)
        if (e && !e->host && e->master && e->connected && !e->failed) return e;
    return nullptr;
}
// The host is left out because its entry also has its unitId filled in, and a lookup for a unit
// must not return it.
ZuUnitEntry* CZuEnablerCtrl::UnitEntry(ULONG64 id)
{
    for (ZuUnitEntry* e : connection->units)
        if (e && !e->host && e->unitId == id) return e;
    return nullptr;
}
CZuDevice* CZuEnablerCtrl::FindLocalEntry()
{
    ZuUnitEntry* h = HostEntry();
    return h ? h->device : nullptr;
}
// Looks the bus up by its stored id on each call, so a chosen bus that has been deleted gives null
// and not a stale pointer.
CZuBus* CZuEnablerCtrl::chosenBus()
{
    for (CZuBus* b : connection->buses)
        if (b->id() == connection->chosenBus) return b;
    return nullptr;
}

// Frees the entry with its name and device but does not take it out of connection->units; the
// caller must erase the pointer or clear the list.
void CZuEnablerCtrl::deleteEntry(ZuUnitEntry* e)
{
    // The context outlives the entry. Clearing its flag lets AddUnitHandler register again when a
    // unit with the same id comes back with a new device object.
    if (auto it = unitContexts_.find(e->unitId); it != unitContexts_.end() && !e->host) it->second->registered = false;
    delete[] e->name;
    delete e->device;
    delete e;
}

// ---- Callback registrations ----

ULONG CZuEnablerCtrl::AddBusResetHandlers()
{
    if (!connection->onBusReset) return 0;
    for (CZuBus* b : connection->buses) {
        // operator[] inserts a null slot for an unknown id; the slot is erased again if the
        // allocation fails, so the map holds no null contexts for other methods to dereference.
        ZuBusContext*& c = busContexts_[b->id()];
        if (!c) {
            c = new (std::nothrow) ZuBusContext{b->id(), connection->owner};
            if (!c) {
                busContexts_.erase(b->id());
                return FWERR_OUT_OF_MEMORY;
            }
        }
        if (const ULONG s = b->AddBusResetHandler(connection->onBusReset, c)) return s;
    }
    return 0;
}

// Removal passes the same callback and context pair that was used for adding. A bus without a
// context was not given a handler by AddBusResetHandlers and is skipped.
ULONG CZuEnablerCtrl::RemoveBusResetHandlers()
{
    if (!connection->onBusReset) return 0;
    for (CZuBus* b : connection->buses) {
        auto it = busContexts_.find(b->id());
        if (it == busContexts_.end()) continue;
        if (const ULONG s = b->RemoveBusResetHandler(connection->onBusReset, it->second)) return s;
    }
    return 0;
}

ULONG CZuEnablerCtrl::RemoveBusResetHandler(CZuBus* bus)
{
    if (!connection->onBusReset || !bus) return 0;
    auto it = busContexts_.find(bus->id());
    if (it == busContexts_.end()) return 0;
    return bus->RemoveBusResetHandler(connection->onBusReset, it->second);
}

// Can be called repeatedly for the same unit: the context's registered flag turns a second call
// into a success without touching the device. Without a notification callback there is nothing to
// register, which also counts as success.
ULONG CZuEnablerCtrl::AddUnitHandler(ZuUnitEntry& e)
{
    if (!e.device) return FWERR_INVALID_PARAMETER;
    if (!connection->onUnitNotification) return 0;
    ZuUnitContext*& c = unitContexts_[e.unitId];
    if (!c) {
        c = new (std::nothrow) ZuUnitContext{e.unitId, connection->owner};
        if (!c) {
            unitContexts_.erase(e.unitId);
            return FWERR_OUT_OF_MEMORY;
        }
    }
    if (c->registered) return 0;
    const ULONG s = Retry(e.device, false, [&] { return e.device->AddNotificationHandler(connection->onUnitNotification, c); });
    // The flag is set only after the device accepted the handler, so a failed attempt is made
    // again on the next call.
    if (s == 0) c->registered = true;
    return s;
}

// A unit that was not registered is a success. If the device refuses the removal, the flag stays
// set and a later call tries again.
ULONG CZuEnablerCtrl::RemoveUnitHandler(ZuUnitEntry& e)
{
    if (!e.device) return FWERR_INVALID_PARAMETER;
    if (!connection->onUnitNotification) return 0;
    auto it = unitContexts_.find(e.unitId);
    if (it == unitContexts_.end() || !it->second->registered) return 0;
    const ULONG s = Retry(e.device, false, [&] { return e.device->RemoveNotificationHandler(connection->onUnitNotification, it->second); });
    if (s == 0) it->second->registered = false;
    return s;
}

// ---- Topology ----

ULONG CZuEnablerCtrl::reconcileInterfaces()
{
    ZuConnectionData& c = *connection;
    if (!c.root) return FWERR_INVALID_PARAMETER;
    C1394InterfaceRecord* records[kMaxInterfaces] = {};
    ULONG count = 0;
    if (const ULONG s = c.root->GetInterfaces(kMaxInterfaces, records, &count)) return s;
    // The count is limited to the array's size before it is used as a loop bound.
    count = std::min(count, kMaxInterfaces);
    if (count == 0) return FWERR_NOT_FOUND;
    for (ULONG i = 0; i < count; ++i) {
        if (!records[i]) continue;
        const ULONG id = records[i]->index;
        if (std::any_of(c.interfaces.begin(), c.interfaces.end(), [&](CZuInterface* f) { return f->id() == id; })) continue;
        CZuInterface* f = nullptr;
        // The constructor reports failure by throwing a ULONG status, which is turned into a
        // return value here.
        try {
            f = c.makeInterface ? c.makeInterface(c.root, records[i]) : new CZuInterface(c.root, records[i]);
        } catch (ULONG e) {
            return e;
        } catch (const std::bad_alloc&) {
            return FWERR_OUT_OF_MEMORY;
        }
        if (!f) return FWERR_OUT_OF_MEMORY;
        // The interface joins the list only once it is open, so on failure this is the one place
        // that can free it.
        if (const ULONG s = f->Open()) {
            delete f;
            return s;
        }
        c.interfaces.push_back(f);
    }
    // A failed close does not stop the cleanup: the object is deleted anyway, and the first
    // failure is returned after the loop.
    ULONG closeFailure = 0;
    for (auto it = c.interfaces.begin(); it != c.interfaces.end();) {
        CZuInterface* f = *it;
        bool reported = false;
        for (ULONG i = 0; i < count; ++i) reported |= records[i] && records[i]->index == f->id();
        if (reported) {
            ++it;
            continue;
        }
        // Its buses go first: they belong to the interface's object.
        for (auto b = c.buses.begin(); b != c.buses.end();) {
            if ((*b)->GetInterface() != f) {
                ++b;
                continue;
            }
            // The reset handler is removed while the bus object is still there to be called; after
            // the delete below this would no longer be possible.
            if (auto ctx = busContexts_.find((*b)->id()); ctx != busContexts_.end() && c.onBusReset)
                (void)(*b)->RemoveBusResetHandler(c.onBusReset, ctx->second);  // the bus is gone
            (void)(*b)->Close();
            const ULONG id = (*b)->id();
            // The bus's record goes with it, so that findResetBus does not compare a later bus of
            // the same id with an old generation and node count.
            c.busRecords.erase(
                std::remove_if(c.busRecords.begin(), c.busRecords.end(), [&](const ZuBusRecord& r) { return r.busId == id; }),
                c.busRecords.end());
            delete *b;
            b = c.buses.erase(b);
        }
        if (f->IsOpen()) {
            const ULONG s = f->Close();
            if (s && !closeFailure) closeFailure = s;
        }
        delete f;
        it = c.interfaces.erase(it);
    }
    if (closeFailure) return closeFailure;
    return c.interfaces.empty() ? FWERR_NOT_FOUND : 0;
}

// Does for buses what reconcileInterfaces does for interfaces, and must run after it because it
// walks c.interfaces. At most one bus is requested from each interface.
ULONG CZuEnablerCtrl::reconcileBuses()
{
    ZuConnectionData& c = *connection;
    std::vector<ULONG> reported;
    for (CZuInterface* f : c.interfaces) {
        C1394BusRecord* record = nullptr;
        ULONG n = 0;
        if (const ULONG s = f->GetBuses(1, &record, &n)) return s;
        if (n == 0 || !record) continue;
        // The interface's id is stored here and compared with bus ids in the second loop, so the
        // pass relies on a bus having the same id as its interface.
        reported.push_back(f->id());
        if (std::any_of(c.buses.begin(), c.buses.end(), [&](CZuBus* b) { return b->GetInterface() == f; })) continue;
        CZuBus* b = nullptr;
        try {
            b = c.makeBus ? c.makeBus(f, record) : new CZuBus(f, record);
        } catch (ULONG e) {
            return e;
        } catch (const std::bad_alloc&) {
            return FWERR_OUT_OF_MEMORY;
        }
        if (!b) return FWERR_OUT_OF_MEMORY;
        ULONG generation = 0;
        ULONG s = b->Open();
        if (s == 0) s = b->GetBusGeneration(&generation);
        if (s) {
            delete b;
            return s;
        }
        c.buses.push_back(b);
        // The node count starts at 0 and is filled in by chooseBus while the connection is not yet
        // made. The generation is the baseline that findResetBus compares with.
        c.busRecords.push_back({b->id(), 0, generation});
    }
    for (auto it = c.buses.begin(); it != c.buses.end();) {
        CZuBus* b = *it;
        if (std::find(reported.begin(), reported.end(), b->id()) != reported.end()) {
            ++it;
            continue;
        }
        if (auto ctx = busContexts_.find(b->id()); ctx != busContexts_.end() && c.onBusReset)
            (void)b->RemoveBusResetHandler(c.onBusReset, ctx->second);  // the bus is gone
        (void)b->Close();
        const ULONG id = b->id();
        c.busRecords.erase(std::remove_if(c.busRecords.begin(), c.busRecords.end(), [&](const ZuBusRecord& r) { return r.busId == id; }),
                           c.busRecords.end());
        delete b;
        it = c.buses.erase(it);
    }
    return c.buses.empty() ? FWERR_NOT_FOUND : 0;
}

// True when the chosen bus can stay: it still exists on the chosen interface, its nodes can be
// read, and there is more than one. The node list is then refreshed. On false nothing has been
// changed, and RefreshTopology goes on to chooseBus.
bool CZuEnablerCtrl::checkChosenBus()
{
    ZuConnectionData& c = *connection;
    CZuBus* b = chosenBus();
    if (!b || !b->GetInterface() || b->GetInterface()->id() != c.chosenInterface) return false;
    C1394NodeRecord* nodes[kMaxNodes] = {};
    ULONG n = 0;
    if (RetryBusy([&] { return b->GetDevices(kMaxNodes, nodes, &n); })) return false;
    n = std::min(n, kMaxNodes);
    if (n <= 1) return false;
    const ULONG before = c.nodeCount;
    // The whole array is copied, including the null tail, so pointers from a longer earlier list
    // do not remain behind the new count.
    std::memcpy(c.nodes, nodes, sizeof nodes);
    c.nodeCount = n;
    // chooseBus sets noBusChosen when its best bus has a single node. If that bus has grown since,
    // say from 1 node to 3, the flag is cleared here.
    if (before == 1) c.setFlag(c.noBusChosen, 0);
    return true;
}

// Picks a bus by node count and takes over its node list. *busChanged is set when the id differs
// from the current one and is otherwise left alone, so the caller must initialise it.
ULONG CZuEnablerCtrl::chooseBus(bool* busChanged)
{
    ZuConnectionData& c = *connection;
    CZuBus* candidate = nullptr;
    C1394NodeRecord* candidateNodes[kMaxNodes] = {};
    ULONG candidateCount = 0;
    for (CZuBus* b : c.buses) {
        C1394NodeRecord* nodes[kMaxNodes] = {};
        ULONG n = 0;
        if (const ULONG s = RetryBusy([&] { return b->GetDevices(kMaxNodes, nodes, &n); })) return s;
        n = std::min(n, kMaxNodes);
        if (c.notYetConnected)
            for (auto& r : c.busRecords)
                if (r.busId == b->id()) r.nodeCount = n;
        // The first bus with a node becomes the candidate, and a later one replaces it only if it
        // has more than one node. Node counts 1, 3, 2 therefore give the third bus, and 1, 1 the
        // first.
        if (n >= 1 && (!candidate || n > 1)) {
            candidate = b;
            std::memcpy(candidateNodes, nodes, sizeof nodes);
            candidateCount = n;
        }
    }
    if (!candidate) return 0;  // the chosen bus stays what it was
    if (candidate->id() != c.chosenBus) {
        c.chosenBus = candidate->id();
        c.chosenInterface = candidate->GetInterface() ? candidate->GetInterface()->id() : kNoId;
        *busChanged = true;
    }
    c.setFlag(c.noBusChosen, candidateCount == 1 ? 1 : 0);
    std::memcpy(c.nodes, candidateNodes, sizeof candidateNodes);
    c.nodeCount = candidateCount;
    return 0;
}

// The order matters: buses are looked up on the interfaces just reconciled, and the choice is made
// among the buses just reconciled. A new bus is chosen only if the current one fails
// checkChosenBus. busChanged may be null.
ULONG CZuEnablerCtrl::RefreshTopology(bool* busChanged)
{
    bool changed = false;
    ULONG s = reconcileInterfaces();
    if (s == 0) s = reconcileBuses();
    if (s == 0 && !checkChosenBus()) s = chooseBus(&changed);
    if (busChanged) *busChanged = changed;
    return s;
}

ULONG CZuEnablerCtrl::RefreshAndWatch()
{
    bool changed = false;
    const ULONG s = RefreshTopology(&changed);
    return s ? s : AddBusResetHandlers();
}

// Looks for a bus whose generation and node count both differ from its record. With generation 4
// and 3 nodes recorded, a reading of 5 and 3 is passed over, while 5 and 4 is a match. If several
// match, the last one is taken. A bus that cannot be read is skipped, so the status is 0 in each
// case.
ULONG CZuEnablerCtrl::findResetBus(CZuBus** chosen)
{
    ZuConnectionData& c = *connection;
    *chosen = nullptr;
    for (const ZuBusRecord& r : c.busRecords) {
        CZuBus* b = nullptr;
        for (CZuBus* x : c.buses)
            if (x->id() == r.busId) b = x;
        if (!b) continue;
        ULONG generation = 0;
        if (b->GetBusGeneration(&generation) || generation == r.generation) continue;
        C1394NodeRecord* nodes[kMaxNodes] = {};
        ULONG n = 0;
        if (RetryBusy([&] { return b->GetDevices(kMaxNodes, nodes, &n); })) continue;
        if (std::min(n, kMaxNodes) != r.nodeCount) *chosen = b;
    }
    // Only the choice is moved to the new bus; c.nodes still belongs to the previous one, and Scan
    // reloads it.
    if (*chosen) {
        c.chosenBus = (*chosen)->id();
        c.chosenInterface = (*chosen)->GetInterface() ? (*chosen)->GetInterface()->id() : kNoId;
    }
    return 0;
}

// ---- Units ----

ULONG CZuEnablerCtrl::GetInstanceNumber(ULONG modelId, ULONG64 unitId) const
{
    ULONG n = 1;
    for (const auto& r : connection->remembered) {
        if (r.unitId == unitId) break;
        if (ULONG(r.modelId) == modelId) n = n >= 255 ? 1 : n + 1;
    }
    return n;
}

// Builds the name from the device's model string and the instance number. The first unit of a
// model gets the plain string, the second the same with "(2)" added. The caller owns the buffer;
// null means that the string could not be read or memory ran out.
char* CZuEnablerCtrl::makeName(CZuDevice* device, ULONG modelId, ULONG64 unitId)
{
    char model[kDeviceStringLength + 1] = {};
    if (Retry(device, false, [&] { return device->GetDeviceString(2, model); })) return nullptr;
    std::string name(model, strnlen(model, kDeviceStringLength));
    const ULONG n = GetInstanceNumber(modelId, unitId);
    if (n > 1) name += "(" + std::to_string(n) + ")";
    return NewUnitName(name.c_str());
}

// A remembered name replaces the one in the entry. A unit without a remembered entry gets a
// freshly made name and is added to the list, so it keeps that name in later passes.
void CZuEnablerCtrl::applyRememberedNames()
{
    ZuConnectionData& c = *connection;
    for (ZuUnitEntry* e : c.units) {
        if (!e || e->host) continue;
        const ZuRememberedUnit* r = nullptr;
        for (const auto& x : c.remembered)
            if (x.unitId == e->unitId) r = &x;
        if (r) {
            // The text is overwritten in place, so the entry keeps its own buffer and does not
            // share the remembered one. Copying stops at 255 characters, which leaves the zero at
            // the end of the buffer intact.
            if (e->name && r->name) std::strncpy(e->name, r->name, 255);
            continue;
        }
        char* name = e->device ? makeName(e->device, e->modelId, e->unitId) : nullptr;
        if (!name) continue;
        if (e->name) std::strncpy(e->name, name, 255);
        ZuRememberedUnit nr;
        nr.master = e->master;
        nr.unitId = e->unitId;
        // The new remembered entry takes over the buffer from makeName, so it is not freed here.
        nr.name = name;
        nr.modelId = LONG(e->modelId);
        c.remembered.push_back(nr);
    }
}

// Matches c.units with c.nodes, which the caller must have filled for this bus. Known units are
// reattached, new nodes get an entry, and entries whose node has gone are removed. Errors on the
// local node end the pass, while another node that cannot be opened or identified is skipped.
ULONG CZuEnablerCtrl::ReconcileUnits(CZuBus* bus, C1394NodeRecord* localNode)
{
    ZuConnectionData& c = *connection;
    applyRememberedNames();
    auto makeDevice = [&](C1394NodeRecord* node, ULONG* status) -> CZuDevice* {
        try {
            CZuDevice* d = c.makeDevice ? c.makeDevice(bus, node) : new CZuDevice(bus->GetBus(), bus, node);
            if (!d) *status = FWERR_OUT_OF_MEMORY;
            return d;
        } catch (ULONG e) {
            *status = e;
        } catch (const std::bad_alloc&) {
            *status = FWERR_OUT_OF_MEMORY;
        }
        return nullptr;
    };
    for (ULONG i = 0; i < std::min(c.nodeCount, kMaxNodes); ++i) {
        C1394NodeRecord* node = c.nodes[i];
        if (!node) continue;
        ZuUnitEntry* existing = nullptr;
        for (ZuUnitEntry* e : c.units)
            if (e && e->device && e->device->GetRecord() == node) existing = e;
        // Nodes are matched by record pointer, not by unit id. A known unit is attached again; the
        // host needs no such step.
        if (existing) {
            if (!existing->host)
                if (const ULONG s = Retry(existing->device, false, [&] { return existing->device->Reattach(); })) return s;
            continue;
        }
        ULONG status = 0;
        // The local node becomes the host entry. It gets an empty name and no remembered entry, so
        // it takes no part in naming, numbering or selection.
        if (node == localNode) {
            CZuDevice* d = makeDevice(node, &status);
            if (!d) return status;
            if (!d->IsOpen())
                if (const ULONG s = d->Open()) {
                    delete d;
                    return s;
                }
            auto* e = make<ZuUnitEntry>();
            char* name = NewUnitName("");
            if (!e || !name) {
                delete e;
                delete[] name;
                delete d;
                return FWERR_OUT_OF_MEMORY;
            }
            e->device = d;
            e->host = 1;
            e->name = name;
            (void)d->GetDeviceOID(&e->unitId);  // the host's id serves the poll's cache only
            c.units.push_back(e);
            continue;
        }
        CZuDevice* d = makeDevice(node, &status);
        if (!d) {
            if (status == FWERR_OUT_OF_MEMORY) return status;
            continue;  // a node that is not a served unit
        }
        bool opened = false;
        // Undoes a node that is not taken on. The device is closed only if this pass opened it,
        // and is then deleted.
        auto skip = [&] {
            if (opened) (void)d->Close();
            delete d;
        };
        if (!d->IsOpen()) {
            if (d->Open()) {
                skip();
                continue;
            }
            opened = true;
        }
        ULONG64 id = 0;
        ULONG ids[2] = {};
        // The calls run from left to right and stop at the first failure, so the identity is read
        // only from a unit that gave its id and could be attached.
        if (d->GetDeviceOID(&id) || d->Reattach() || d->GetIdentity(1, ids)) {
            skip();
            continue;
        }
        // The name is made before the unit is added to the remembered list, so its instance number
        // counts the earlier units of that model only.
        char* name = makeName(d, ids[1], id);
        auto* e = make<ZuUnitEntry>();
        if (!name || !e) {
            delete[] name;
            delete e;
            skip();
            return FWERR_OUT_OF_MEMORY;
        }
        e->device = d;
        e->unitId = id;
        e->modelId = ids[1];
        e->name = name;
        // From here the list owns the entry, its name and the device; a return further down must
        // not free them.
        c.units.push_back(e);
        bool remembered = false;
        for (const auto& r : c.remembered)
            if (r.unitId == id) {
                if (r.name) std::strncpy(e->name, r.name, 255);
                remembered = true;
            }
        if (!remembered) {
            ZuRememberedUnit r;
            r.unitId = id;
            r.modelId = LONG(ids[1]);
            // The remembered entry gets its own copy, since FreeRemembered and deleteEntry each
            // free the name they hold.
            r.name = NewUnitName(e->name);
            if (!r.name) return FWERR_OUT_OF_MEMORY;
            c.remembered.push_back(r);
        }
    }
    // Entries whose node is gone.
    for (auto it = c.units.begin(); it != c.units.end();) {
        ZuUnitEntry* e = *it;
        C1394NodeRecord* node = e->device ? e->device->GetRecord() : nullptr;
        const bool listed =
            std::find(c.nodes, c.nodes + std::min(c.nodeCount, kMaxNodes), node) != c.nodes + std::min(c.nodeCount, kMaxNodes);
        // The test for null is needed because unused slots of c.nodes are null, so an entry
        // without a device could otherwise be found as listed.
        if (listed && node) {
            ++it;
            continue;
        }
        if (!e->host && e->device) {
            // The handler is removed before Detach and before deleteEntry destroys the device it
            // is registered with.
            if (e->connected) (void)RemoveUnitHandler(*e);  // the unit's transporter goes with it
            const ULONG s = Retry(e->device, false, [&] { return e->device->Detach(); });
            // A unit that has left the bus cannot answer its release; it is dropped all the same.
            if (s && e->device->IsPresent()) return s;
        }
        deleteEntry(e);
        it = c.units.erase(it);
    }
    return 0;
}

// The number is the unit's position in the remembered list, and it advances for absent units too,
// so a unit keeps its number whoever else is connected. Positions 0 to 255 get their own value;
// position 256 gets 1, not 0.
void CZuEnablerCtrl::NumberUnits()
{
    ULONG counter = 0;
    for (const auto& r : connection->remembered) {
        for (ZuUnitEntry* e : connection->units)
            if (e && !e->host && e->unitId == r.unitId) e->deviceNumber = counter;
        counter = counter >= 255 ? 1 : counter + 1;
    }
}

// A unit is large when at least one of its transmit blocks has more than two ports. The answer is
// read from the device on each call and is not stored; the host and an entry without a device
// count as small.
bool CZuEnablerCtrl::IsLargeUnit(ZuUnitEntry& e)
{
    if (e.host || !e.device) return false;
    // The record is allocated on the heap, to keep it off the stack, and zeroed before the device
    // fills it.
    auto r = std::make_unique<ZuUnitRecord>();
    std::memset(r.get(), 0, sizeof *r);
    if (e.device->GetDeviceInfo(r.get())) return false;  // a unit whose description cannot be read counts as small
    for (ULONG b = 0; b < std::min(r->transmitCount, kMaxTransmitBlocks); ++b)
        if (r->transmit[b].portCount > 2) return true;
    return false;
}

// Marks one present unit as master and works out how many units may be connected. The outputs feed
// SelectUnits: the position is an index into c.units and holds only while that list is unchanged.
// With fewer than two entries the result is success with a limit of 0.
ULONG CZuEnablerCtrl::ChooseWordClockMaster(ULONG64* masterId, ULONG* position, ULONG* limit)
{
    ZuConnectionData& c = *connection;
    *masterId = 0;
    *position = 0;
    *limit = 0;
    if (c.units.size() < 2) return 0;
    // Old marks are cleared first, so at most one entry is marked master afterwards.
    for (ZuUnitEntry* e : c.units) e->master = 0;
    auto present = [&](ULONG64 id) -> ZuUnitEntry* {
        ZuUnitEntry* e = UnitEntry(id);
        return e && e->device && e->device->IsPresent() ? e : nullptr;
    };
    // The order of preference is the configured master, then a unit remembered as master, then the
    // first remembered unit. Each must be present on the bus; if none is, the call fails.
    ZuUnitEntry* master = c.masterId ? present(c.masterId) : nullptr;
    for (const auto& r : c.remembered)
        if (!master && r.master) master = present(r.unitId);
    for (const auto& r : c.remembered)
        if (!master) master = present(r.unitId);
    if (!master) return FWERR_REGISTRY;
    master->master = 1;
    *masterId = master->unitId;
    *position = ULONG(std::find(c.units.begin(), c.units.end(), master) - c.units.begin());
    ULONG rate = 0;
    if (const ULONG s = Retry(master->device, true, [&] { return master->device->GetSampleRate(&rate); })) return s;
    ULONG large = 0, small = 0;
    bool masterLarge = false;
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->device || !e->device->IsPresent()) continue;
        const bool l = IsLargeUnit(*e);
        (l ? large : small)++;
        if (e == master) masterLarge = l;
    }
    // The counts include the master. With up to two large units the limit is 3. With three large
    // units it is 2, or 3 if there is also a small one, because SelectUnits keeps to two large
    // units when the master is large.
    const ULONG lowLimit = large <= 2 ? 3 : 2 + (small > 0 ? 1 : 0);
    // A large master that supports exactly one rate gets the low-rate limit whatever its current
    // rate is. If the supported rates cannot be read, the decision falls to the current rate
    // below.
    if (masterLarge) {
        ULONG rates[kRateCount] = {};
        ULONG count = 0;
        if (Retry(master->device, true, [&] { return master->device->GetSupportedRates(1, 0, kRateCount, rates, &count); }) == 0 &&
            count == 1) {
            *limit = lowLimit;
            return 0;
        }
    }
    // At double rates two units are allowed. Another rate gives 0, and SelectUnits then returns an
    // empty list.
    if (rate == 44100 || rate == 48000) *limit = lowLimit;
    else if (rate == 88200 || rate == 96000) *limit = 2;
    else *limit = 0;
    return 0;
}

// Chooses up to limit unit ids, first in remembered order and then in the order of c.units.
// Presence is not checked here; MarkSelectedUnits does that before it connects a unit.
std::vector<ULONG64> CZuEnablerCtrl::SelectUnits(ULONG position, ULONG limit)
{
    ZuConnectionData& c = *connection;
    std::vector<ULONG64> chosen;
    ZuUnitEntry* master = position < c.units.size() ? c.units[position] : nullptr;
    // Position 0 is also what an early return of ChooseWordClockMaster leaves behind, so the entry
    // counts as master only if it is not the host and carries the mark.
    if (master && (master->host || !master->master)) master = nullptr;
    const bool b = master && IsLargeUnit(*master);
    ULONG large = 0;
    bool masterTaken = false;
    auto taken = [&](ULONG64 id) { return std::find(chosen.begin(), chosen.end(), id) != chosen.end(); };
    for (const auto& r : c.remembered) {
        if (chosen.size() >= limit) break;
        if (master && r.unitId == master->unitId) {
            if (taken(r.unitId)) continue;
            chosen.push_back(r.unitId);
            masterTaken = true;
            if (b) ++large;
            continue;
        }
        // The last place is kept for the master until it has been taken. With limit 3 and the
        // order A, B, C, M, where M is the master and all are small, A and B are chosen, C is
        // passed over with one place left, and M gets it. The subtraction cannot wrap, since the
        // loop ends once the list is full.
        if (!masterTaken && limit - chosen.size() < 2) continue;
        ZuUnitEntry* e = UnitEntry(r.unitId);
        if (!e || taken(r.unitId)) continue;
        const bool l = IsLargeUnit(*e);
        // With a large master at most two large units are chosen here. Before the master has been
        // reached only one other may be taken, so that the master still fits as the second.
        if (l && b && ((masterTaken && large >= 2) || (!masterTaken && large >= 1))) continue;
        chosen.push_back(r.unitId);
        if (l) ++large;
    }
    // Places still free are offered to the entries themselves, which gives units passed over above
    // a second chance.
    for (ZuUnitEntry* e : c.units) {
        if (chosen.size() >= limit) break;
        if (e->host || taken(e->unitId)) continue;
        if (IsLargeUnit(*e) && large >= 2) continue;
        chosen.push_back(e->unitId);
    }
    return chosen;
}

// Turns the selection into connected flags and handler registrations. A failure does not stop the
// loop: the other units are still handled, and the first status is returned at the end. A unit
// whose handler failed stays marked as connected.
ULONG CZuEnablerCtrl::MarkSelectedUnits(const std::vector<ULONG64>& chosen, bool requestHandler)
{
    ZuConnectionData& c = *connection;
    ULONG first = 0;
    for (ZuUnitEntry* e : c.units) e->connected = 0;
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->device || !e->device->IsPresent()) continue;
        if (std::find(chosen.begin(), chosen.end(), e->unitId) == chosen.end()) continue;
        e->connected = 1;
        const ULONG s = AddUnitHandler(*e);
        if (s && !first) first = s;
    }
    if (requestHandler)
        if (ZuUnitEntry* h = HostEntry(); h && h->device && c.onDeviceRequest) {
            const ULONG s = h->device->AddDeviceRequestHandler(c.onDeviceRequest, c.owner);
            // ReleaseAllUnits reads this mark to know that the host's handler has to be removed.
            if (s == 0) h->requestHandler = 1;
            else if (!first) first = s;
        }
    // Copies the master mark into the remembered list, where ChooseWordClockMaster looks for it
    // next time. A remembered unit without an entry loses its mark.
    for (auto& r : c.remembered) {
        ZuUnitEntry* e = UnitEntry(r.unitId);
        r.master = e ? e->master : 0;
    }
    return first;
}

// Callbacks are removed first, then the streams are stopped and the driver's units removed, and
// only then are the devices detached and freed. A failure before the last loop returns with the
// entries still in place. A list of at most one entry is left as it is.
ULONG CZuEnablerCtrl::ReleaseAllUnits()
{
    ZuConnectionData& c = *connection;
    if (c.units.size() <= 1) return 0;
    for (ZuUnitEntry* e : c.units) {
        if (e->host && e->requestHandler && e->device) {
            if (const ULONG s = e->device->RemoveDeviceRequestHandler(c.onDeviceRequest, c.owner)) return s;
            e->requestHandler = 0;
        } else if (!e->host && e->connected) {
            if (const ULONG s = RemoveUnitHandler(*e)) return s;
        }
    }
    if (const ULONG s = StopStreams()) return s;
    if (const ULONG s = RemoveAllFromDriver()) return s;
    if (const ULONG s = ReadDeviceTable()) return s;
    for (ZuUnitEntry* e : c.units) {
        if (!e->host && e->device)
            (void)Retry(e->device, false, [&] { return e->device->Detach(); });  // the entry goes whatever the unit answers
        deleteEntry(e);
    }
    // deleteEntry has freed the objects, so the pointers must leave the list before anything walks
    // it again.
    c.units.clear();
    return 0;
}

// Runs a full pass: topology, reset handlers, unit list, master, selection, numbering and marking.
// Mode 1 also starts the worker thread, looks for a reset bus and reports failures as
// FWERR_INIT_FAILED. Mode 0 releases the current units when the bus has changed.
ULONG CZuEnablerCtrl::Scan(ULONG mode, bool* busChanged)
{
    ZuConnectionData& c = *connection;
    bool ok = false;
    std::vector<ZuRememberedUnit> saved = copyRemembered(c.remembered, &ok);
    if (!ok) return mode == 1 ? FWERR_INIT_FAILED : FWERR_REGISTRY;
    bool changed = false;
    bool touched = false;
    // Each return after the copy must go through finish exactly once, because it either puts the
    // saved list back or frees it. The list is put back only on a failure after touched was set;
    // before that the remembered list has not been altered.
    auto finish = [&](ULONG s) {
        if (s && touched) {
            FreeRemembered(c.remembered);
            c.remembered = saved;
        } else {
            FreeRemembered(saved);
        }
        if (busChanged) *busChanged = changed;
        return s && mode == 1 ? FWERR_INIT_FAILED : s;
    };
    if (const ULONG s = RefreshTopology(&changed)) return finish(s);
    // The entries belong to the previous bus, so they are released before the new bus's nodes are
    // turned into units.
    if (mode == 0 && changed)
        if (const ULONG s = ReleaseAllUnits()) return finish(s);
    if (const ULONG s = AddBusResetHandlers()) return finish(s);
    // The thread is started once; a later pass in mode 1 finds the handle set and leaves it alone.
    if (mode == 1 && c.workerProcedure && !c.workerThread) {
        c.workerThread = CreateThread(nullptr, 0, c.workerProcedure, c.owner, 0, nullptr);
        if (!c.workerThread) return finish(FWERR_INIT_FAILED);
    }
    CZuBus* bus = chosenBus();
    if (!bus) return finish(FWERR_ASYNC_UNAVAILABLE);
    if (mode == 1) {
        CZuBus* reset = nullptr;
        (void)findResetBus(&reset);
        if (reset) {
            bus = reset;
            ULONG n = 0;
            // findResetBus has moved the choice but not the node list, so the nodes are read again
            // for the bus that ReconcileUnits is about to use.
            if (const ULONG s = RetryBusy([&] { return bus->GetDevices(kMaxNodes, c.nodes, &n); })) return finish(s);
            c.nodeCount = std::min(n, kMaxNodes);
        }
    }
    C1394NodeRecord* local = nullptr;
    if (const ULONG s = RetryBusy([&] { return bus->GetLocalNode(&local); })) return finish(s);
    // Set before the call, because ReconcileUnits can add remembered entries and still fail
    // afterwards.
    touched = true;
    if (const ULONG s = ReconcileUnits(bus, local)) return finish(s);
    ULONG64 masterId = 0;
    ULONG position = 0, limit = 0;
    // Needs the entries and remembered units that ReconcileUnits has just completed. The position
    // stays valid for SelectUnits because nothing changes c.units in between.
    if (const ULONG s = ChooseWordClockMaster(&masterId, &position, &limit)) return finish(s);
    const std::vector<ULONG64> chosen = SelectUnits(position, limit);
    NumberUnits();
    // The host's request handler is added only after a bus change in mode 0, when the units have
    // been released and the host entry may be new.
    return finish(MarkSelectedUnits(chosen, mode == 0 && changed));
}

}  // namespace connmgr
