// The transporter factory and the register-space server client.
#include "lib1394/factory.h"

#if !LIB1394_SERVER_TRANSPORTERS

#include <new>

#include "lib1394/fwerr.h"

namespace lib1394 {
// Chooses the transporter object for a node and manages the COM servers behind the remote kind.
// CreateNodeTransporter gives the local node a CPCTransporter. Another node is probed for its
// unit's two ids, these select or load an entry of gServers, and that entry's server makes the
// transporter that a CTransporterWrap carries. The entry's references count goes up with each
// transporter a server makes. Both release paths drop an entry only when its count is zero, and
// disposal looks at the count after the wrap is deleted.
inline namespace LIB1394_TRANSPORTERS {

using namespace hal;

namespace {

// The process-wide table of server objects (not locked: one thread calls the factory).
struct ServerTable {
    RegisterSpaceServerEntry* entries[kMaxServerEntries] = {};
    ULONG count = 0;
} gServers;

// Also false when the bus cannot name its local node. CreateNodeTransporter then goes on to
// IsSupportedUnit, which refuses in that case.
bool isLocalNode(C1394Bus* bus, C1394NodeRecord* record)
{
    C1394NodeRecord* local = nullptr;
    return bus->GetLocalDeviceOID(&local) == 0 && local == record;
}

void removeEntry(RegisterSpaceServerEntry* entry)
{
    for (ULONG i = 0; i < gServers.count; ++i) {
        if (gServers.entries[i] != entry) continue;
        // Later entries move down one place so slots 0 to count - 1 stay filled: removing index 1
        // of 3 moves index 2 to 1 and clears slot 2.
        for (ULONG k = i + 1; k < gServers.count; ++k) gServers.entries[k - 1] = gServers.entries[k];
        gServers.entries[--gServers.count] = nullptr;
        return;
    }
}

// The served unit of a node, read through a device opened for the purpose: 0, the ROM's status,
// or 4602 when the node cannot be probed.
ULONG probe(C1394Bus* bus, C1394NodeRecord* record, C1394UnitInfo* unit)
{
    try {
        C1394Device device(bus, record);
        if (device.Open() != 0) return FWERR_NOT_FOUND;
        // The status is held before the device closes, so the result of the close cannot replace
        // it.
        const ULONG e = FindServedUnit(&device, unit, 1);
        (void)device.Close();
        return e;
    } catch (...) {
        return FWERR_NOT_FOUND;
    }
}

// Ownership of the binding passes to the wrap at the very end. Until then each failure goes
// through fail, and *out is not written.
ULONG createServedTransporter(C1394Bus* bus, C1394NodeRecord* record, CMetaTransporter** out)
{
    auto* binding = new (std::nothrow) TransporterBinding;
    if (!binding) return FWERR_OUT_OF_MEMORY;
    // Every failure frees the binding.
    auto fail = [&](ULONG e) {
        delete binding;
        return e;
    };
    C1394UnitInfo unit;
    if (const ULONG e = probe(bus, record, &unit)) return fail(e);
    // The pair of ids is the key of the table, so both are needed here, while OpenHAL refuses only
    // when both are missing.
    if (unit.key38 == kNoValue || unit.key39 == kNoValue) return fail(FWERR_HAL_MISMATCH);

    RegisterSpaceServerEntry* entry = nullptr;
    for (ULONG i = 0; i < gServers.count && !entry; ++i)
        if (gServers.entries[i]->vendorId == unit.key38 && gServers.entries[i]->modelId == unit.key39) entry = gServers.entries[i];
    if (!entry) {
        // Checked before the server is loaded, so none is opened that the table could not hold.
        if (gServers.count >= kMaxServerEntries) return fail(FWERR_HAL_MISMATCH);
        auto* fresh = new (std::nothrow) RegisterSpaceServerEntry;
        if (!fresh) return fail(FWERR_OUT_OF_MEMORY);
        try {
            // OpenHAL reports failure by throwing a ULONG. The new entry is not in the table yet,
            // so it is deleted here.
            entry = OpenHAL(fresh, unit.key38, unit.key39);
        } catch (ULONG e) {
            delete fresh;
            return fail(e);
        }
        // If a later step fails the entry stays, with no references. A later request for the same
        // ids reuses it, or ReleaseIdleRegisterSpaceServers removes it.
        gServers.entries[gServers.count++] = entry;
    }
    if (const ULONG e = CreateHALTransporter(entry, bus, record, &binding->handle)) return fail(e);
    binding->entry = entry;
    CTransporterWrap* wrap = nullptr;
    try {
        wrap = new (std::nothrow) CTransporterWrap(bus, record, binding);
    } catch (ULONG) {
        wrap = nullptr;
    }
    if (!wrap) {
        // The remote transporter made for this wrap goes again, with its count.
        if (entry->server && entry->server->DisposeTransporter(binding->handle) == S_OK && entry->references != 0) --entry->references;
        return fail(FWERR_OUT_OF_MEMORY);
    }
    *out = wrap;
    return 0;
}

}  // namespace

// Opens the device and reads from it, so the answer is not free. CreateNodeTransporter probes
// twice: here for the yes or no, and again in createServedTransporter for the ids.
bool IsSupportedUnit(C1394NodeRecord* record, C1394Bus* bus)
{
    if (!record || !bus || record->noId) return false;
    C1394NodeRecord* local = nullptr;
    if (bus->GetLocalDeviceOID(&local) != 0 || local == record) return false;
    C1394UnitInfo unit;
    return probe(bus, record, &unit) == 0;
}

// Fills the caller's entry and returns that same pointer. The entry then owns one reference on the
// server; on a throw the caller still owns the entry.
RegisterSpaceServerEntry* OpenHAL(RegisterSpaceServerEntry* entry, ULONG vendorId, ULONG modelId)
{
    if (vendorId == kNoValue && modelId == kNoValue) throw ULONG(FWERR_INVALID_PARAMETER);
    IUnknown* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_HAL_WEX_Zu, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IUnknown,
                                reinterpret_cast<void**>(&object))))
        object = nullptr;
    // The check on the created object is the interface query.
    IHAL_WEX_Zu* server = nullptr;
    if (object) {
        if (FAILED(object->QueryInterface(IID_IHAL_WEX_Zu, reinterpret_cast<void**>(&server)))) server = nullptr;
        // The queried interface holds its own COM reference, so the first one can go whether or
        // not the query succeeded.
        object->Release();
    }
    if (!server) throw ULONG(FWERR_WRONG_TRANSPORTER);
    auto fail = [&](ULONG e) {
        server->Release();
        entry->server = nullptr;
        throw e;
    };
    HALInfo info{};
    if (server->GetHALInfo(&info) != S_OK) fail(FWERR_HAL_MISMATCH);
    if (info.vendorId != vendorId || info.modelId != modelId) fail(FWERR_HAL_MISMATCH);
    // With a window of 3 to 5, version 7 passes if its compatibleVersion is 4 but not if it is 6,
    // and version 2 fails.
    const bool inWindow = info.version >= kOldestServerVersion && info.version <= kNewestServerVersion;
    const bool newerCompatible = info.version > kNewestServerVersion && info.compatibleVersion <= kNewestServerVersion;
    if (!inWindow && !newerCompatible) fail(FWERR_HAL_VERSION);
    entry->vendorId = vendorId;
    entry->modelId = modelId;
    entry->references = 0;
    entry->server = server;
    return entry;
}

ULONG CreateHALTransporter(RegisterSpaceServerEntry* entry, C1394Bus* bus, C1394NodeRecord* record, HALTransporter* handle)
{
    *handle = nullptr;
    if (!entry || !entry->server) return FWERR_HAL_MISMATCH;
    // Preset to an error, so a server that leaves the status unwritten does not count as a
    // success.
    ULONG status = FWERR_OUT_OF_MEMORY;
    const HRESULT hr = entry->server->CreateTransporter(bus, record, entry, handle, &status);
    // Counted only when both the call and its status succeed, since that is when a transporter
    // exists to be disposed of.
    if (hr == S_OK && status == 0) ++entry->references;
    return hr == S_OK ? status : (status ? status : FWERR_OUT_OF_MEMORY);
}

ULONG CreateNodeTransporter(C1394Bus* bus, C1394NodeRecord* record, CMetaTransporter** out)
{
    if (!bus || !record || !out) return FWERR_INVALID_PARAMETER;
    *out = nullptr;
    if (isLocalNode(bus, record)) {
        try {
            auto* pc = new (std::nothrow) CPCTransporter(bus, record);
            if (!pc) return FWERR_OUT_OF_MEMORY;
            *out = pc;
            return 0;
        } catch (ULONG e) {
            return e;
        }
    }
    if (!IsSupportedUnit(record, bus)) return FWERR_INVALID_PARAMETER;
    CMetaTransporter* t = nullptr;
    const ULONG e = createServedTransporter(bus, record, &t);
    if (e) return e;
    if (!t) return FWERR_NOT_FOUND;
    *out = t;
    return 0;
}

ULONG DisposeNodeTransporter(CMetaTransporter* transporter)
{
    if (!transporter) return FWERR_WRONG_TRANSPORTER;
    // The transporter's own kind decides, not the bus's view of its node now: a bus that is closed,
    // gone or refreshing names no local node, and the computer's transporter would be left behind.
    if (auto* pc = dynamic_cast<CPCTransporter*>(transporter)) {
        delete pc;
        return 0;
    }
    auto* wrap = dynamic_cast<CTransporterWrap*>(transporter);
    if (!wrap) {
        if (auto* plain = dynamic_cast<CTransporter*>(transporter)) {
            delete plain;
            return 0;
        }
        return FWERR_WRONG_TRANSPORTER;
    }
    // A copy, because the wrap and what it holds cannot be read after the delete.
    const TransporterBinding binding = wrap->GetBinding();
    delete wrap;
    RegisterSpaceServerEntry* entry = binding.entry;
    if (entry && entry->references == 0) {
        if (entry->server) entry->server->Release();
        removeEntry(entry);
        delete entry;
    }
    return 0;
}

void ReleaseIdleRegisterSpaceServers()
{
    // Runs downwards because removeEntry shifts the entries above the removed one, and those have
    // been visited already.
    for (ULONG i = gServers.count; i-- > 0;) {
        RegisterSpaceServerEntry* entry = gServers.entries[i];
        if (entry->references != 0) continue;
        if (entry->server) entry->server->Release();
        removeEntry(entry);
        delete entry;
    }
}

ULONG RegisterSpaceServerCount()
{
    return gServers.count;
}

RegisterSpaceServerEntry* RegisterSpaceServerAt(ULONG index)
{
    // An index holds only until an entry is removed, since later entries then move down.
    return index < gServers.count ? gServers.entries[index] : nullptr;
}

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394

#endif  // !LIB1394_SERVER_TRANSPORTERS
