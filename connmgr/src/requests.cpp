// The driver's device requests: a rate, a word-clock master, a clock source or a digital-I/O mode
// that a client asked the driver for is read from the driver's device table, carried out on the
// units, and the resulting state pushed back; the pending request is answered afterwards.
#include <algorithm>
#include <cstring>
#include <memory>

#include "connmgr/enabler.h"

namespace connmgr {

using namespace lib1394;

// A local copy of the driver's device table and system record.
struct CZuEnablerCtrl::TableCopy {
    // The allocation yields null instead of throwing, so readCopy checks the pointer before using
    // it.
    std::unique_ptr<ZuUnitRecord[]> table{new (std::nothrow) ZuUnitRecord[kMaxUnits]};
    ZuSystemRecord system = {};
    ULONG count = 0;

    ZuUnitRecord* recordOf(ULONG64 id)
    {
        for (ULONG i = 0; i < count; ++i)
            if (table[i].deviceId == id) return &table[i];
        return nullptr;
    }
};

// Replaces the whole copy, so changes made in it must be pushed to the driver first or they are
// lost.
ULONG CZuEnablerCtrl::readCopy(TableCopy& copy)
{
    CZuDevice* host = FindLocalEntry();
    if (!host) return FWERR_INVALID_PARAMETER;
    if (!copy.table) return FWERR_OUT_OF_MEMORY;
    std::memset(copy.table.get(), 0, sizeof(ZuUnitRecord) * kMaxUnits);
    std::memset(&copy.system, 0, sizeof copy.system);
    ULONG count = 0;
    const ULONG s = RetryBusy([&] { return host->GetDeviceTable(&count, copy.table.get(), &copy.system); });
    // The count is capped at kMaxUnits, the size of the allocation, so loops over the copy stay
    // inside it.
    copy.count = std::min(count, kMaxUnits);
    return s;
}

// Every connected unit whose rate differs gets the rate (a command unit acknowledges it). A unit
// whose rate cannot be read ends the pass (failOnRead) or is marked failed.
ULONG CZuEnablerCtrl::setRatesOfUnits(ULONG rate, bool failOnRead)
{
    for (ZuUnitEntry* e : connection->units) {
        // With failOnRead set, units already marked failed are tried as well.
        if (e->host || !e->connected || (!failOnRead && e->failed) || !e->device) continue;
        ULONG current = 0;
        if (const ULONG s = Retry(e->device, true, [&] { return e->device->GetSampleRate(&current); })) {
            if (failOnRead) return s;
            e->failed = 1;
            continue;
        }
        if (current != rate) (void)SetUnitRateAcknowledged(rate, *e);  // a failure marks the unit
    }
    // A refused rate does not show in the result, only in the unit's failed mark, which
    // CompleteRequest looks at.
    return 0;
}

// The unit AdjustUnitsForRate chose is connected to the driver, or removed from it (retried while
// the driver is busy); the copy is read again after either.
ULONG CZuEnablerCtrl::addOrRemove(TableCopy& copy, ULONG64 unitId, bool add, bool remove, bool markFailed)
{
    if (!add && !remove) return 0;
    // AdjustUnitsForRate can set add without finding a unit; the zero id then means there is
    // nothing to do.
    if (!unitId) return 0;
    ULONG s = 0;
    if (add) {
        s = ConnectUnit(unitId);
    } else {
        CZuDevice* host = FindLocalEntry();
        if (!host) return FWERR_INVALID_PARAMETER;
        s = RetryBusy([&] { return host->RemoveDevices(1, &unitId); });
    }
    if (s) {
        if (markFailed)
            if (ZuUnitEntry* e = UnitEntry(unitId)) e->failed = 1;
        return s;
    }
    return readCopy(copy);
}

// The units' state collected into the copy, the host stream positions and clocks set, the
// collected changes pushed, the connection's table read again.
ULONG CZuEnablerCtrl::pushCollected(TableCopy& copy, bool rateOnly)
{
    ULONG mask = 0;
    // Collecting comes first because it may change the rate and the clock choice in the copy, and
    // ApplyClockSelection reads both.
    if (const ULONG s = CollectUnitState(copy.table.get(), copy.count, &copy.system, rateOnly, &mask)) return s;
    if (const ULONG s = AssignChannelOffsets(copy.table.get(), copy.count)) return s;
    if (const ULONG s = ApplyClockSelection(copy.table.get(), copy.count, copy.system)) return s;
    CZuDevice* host = FindLocalEntry();
    if (!host) return FWERR_INVALID_PARAMETER;
    if (copy.count > 0)
        if (const ULONG s = RetryBusy([&] { return host->PushDeviceState(mask, copy.count, copy.table.get(), &copy.system); })) return s;
    return ReadDeviceTable();
}

// Moves the units to the rate the client put into the driver's system record. It needs a unit
// marked as master, connected or not.
ULONG CZuEnablerCtrl::OnSampleRateRequest()
{
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* m = nullptr;
    for (ZuUnitEntry* e : connection->units)
        if (!e->host && e->master) m = e;
    if (!h || !m) return FWERR_ASYNC_UNAVAILABLE;
    TableCopy copy;
    if (const ULONG s = readCopy(copy)) return s;
    const ULONG rate = copy.system.rate;
    ULONG64 unitId = 0;
    bool add = false, remove = false;
    // Runs before the rates are set. A unit picked to join is already marked connected and gets
    // the rate before the driver is told of it, while one picked to leave has lost its mark and is
    // skipped.
    if (const ULONG s = AdjustUnitsForRate(rate, &unitId, &add, &remove)) return s;
    if (const ULONG s = setRatesOfUnits(rate, true)) return s;
    if (const ULONG s = addOrRemove(copy, unitId, add, remove, false)) return s;
    return pushCollected(copy, false);
}

// Keeps the rate if the master can run at it, otherwise takes the first it offers in table order.
// With 48000 and 96000 on offer, a request for 44100 gives 48000.
ULONG CZuEnablerCtrl::CheckMasterRate(ULONG rate, ULONG* newRate)
{
    ZuUnitEntry* m = MasterEntry();
    if (!m) return FWERR_NOT_FOUND;
    ULONG rates[kRateCount] = {};
    const ULONG n = CollectRates(m->modes, true, rates);
    if (n == 0) return FWERR_NO_RATE;
    *newRate = std::find(rates, rates + n, rate) != rates + n ? rate : rates[0];
    return 0;
}

// Finds the new master by its channel, saves it, and then either reselects the connected units at
// the same rate or moves the system to a rate the master can run at. Both ways end in sending the
// master's rate list and pushing the collected state.
ULONG CZuEnablerCtrl::OnWordClockMasterRequest(bool rateOnly)
{
    ZuConnectionData& c = *connection;
    TableCopy copy;
    if (!copy.table) return FWERR_OUT_OF_MEMORY;
    if (const ULONG s = readCopy(copy)) return s;
    // The unit transmitting on the channel the client chose becomes the master.
    ZuUnitEntry* chosen = nullptr;
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->connected || e->failed || !e->device) continue;
        // The old marks are cleared while searching, so just one connected, working unit ends up
        // as master. If two transmit on the channel, the earlier entry wins.
        e->master = 0;
        ULONG channel = 0;
        if (Retry(e->device, false, [&] { return e->device->GetChannel(&channel); })) {
            e->failed = 1;
            continue;
        }
        if (channel == copy.system.masterChannel && !chosen) chosen = e;
    }
    if (!chosen) return FWERR_ASYNC_UNAVAILABLE;
    chosen->master = 1;
    // The remembered units and masterId are brought into line before Save, so that what is stored
    // agrees with the marks.
    for (auto& r : c.remembered) r.master = r.unitId == chosen->unitId ? 1 : 0;
    c.masterId = chosen->unitId;
    if (preferences)
        if (const ULONG s = preferences->Save(c.masterId, c.remembered)) return s;
    ULONG rate = 0;
    if (const ULONG s = CheckMasterRate(copy.system.rate, &rate)) return s;
    if (rate == copy.system.rate) {
        // The same rate: the set of connected units may change with the master.
        std::vector<ULONG64> connected;
        // Taken before MarkSelectedUnits runs, since the comparison below needs the units as they
        // were connected until now.
        for (ZuUnitEntry* e : c.units)
            if (!e->host && e->connected) connected.push_back(e->unitId);
        ULONG64 masterId = 0;
        ULONG position = 0, limit = 0;
        if (const ULONG s = ChooseWordClockMaster(&masterId, &position, &limit)) return s;
        const std::vector<ULONG64> selected = SelectUnits(position, limit);
        std::vector<ULONG64> removed, added;
        // With A, B, C connected and A, D selected, B and C are removed and D is added.
        for (ULONG64 id : connected)
            if (std::find(selected.begin(), selected.end(), id) == selected.end()) removed.push_back(id);
        for (ULONG64 id : selected)
            if (std::find(connected.begin(), connected.end(), id) == connected.end()) added.push_back(id);
        if (!removed.empty() || !added.empty()) {
            NumberUnits();
            if (const ULONG s = MarkSelectedUnits(selected, false)) return s;
            // Units leave before others join, so the old and the new set are not connected side by
            // side.
            if (const ULONG s = DisconnectUnits(removed)) return s;
            if (const ULONG s = ConnectUnits(added, copy.system.rate)) return s;
            if (const ULONG s = readCopy(copy)) return s;
        }
    } else {
        // The new master cannot run at the rate: the system moves to the lowest it can.
        ULONG64 unitId = 0;
        bool add = false, remove = false;
        if (const ULONG s = AdjustUnitsForRate(rate, &unitId, &add, &remove)) return s;
        (void)setRatesOfUnits(rate, false);  // failures mark the units
        CZuDevice* host = FindLocalEntry();
        if (!host) return FWERR_INVALID_PARAMETER;
        // The new rate must be pushed before readCopy runs, because that call overwrites the copy
        // with what the driver holds.
        copy.system.rate = rate;
        if (copy.count > 0)
            if (const ULONG s =
                    RetryBusy([&] { return host->PushDeviceState(PC_CHANGE_SAMPLE_RATE, copy.count, copy.table.get(), &copy.system); }))
                return s;
        if (const ULONG s = readCopy(copy)) return s;
        // Here a failure to add or remove also marks the unit, unlike in OnSampleRateRequest.
        if (const ULONG s = addOrRemove(copy, unitId, add, remove, true)) return s;
    }
    {
        ZuUnitEntry* m = MasterEntry();
        if (!m) return FWERR_NOT_FOUND;
        ULONG rates[kRateCount] = {};
        // The rates on offer depend on the master's modes, so the driver's list is renewed after
        // each change of master.
        const ULONG n = CollectRates(m->modes, true, rates);
        if (const ULONG s = SetDriverRateList(n, rates)) return s;
    }
    return pushCollected(copy, rateOnly);
}

// Puts the master on the source named in its driver record. unitId matters only with moveMaster,
// which first makes that unit the master.
ULONG CZuEnablerCtrl::OnClockSourceRequest(ULONG64 unitId, bool moveMaster)
{
    ZuConnectionData& c = *connection;
    if (moveMaster) {
        if (const ULONG s = SetDriverWordClockMaster(unitId)) return s;
        // Passing true keeps CollectUnitState from replacing the client's clock choice in the
        // record with the unit's present source before it is read below.
        if (const ULONG s = OnWordClockMasterRequest(true)) return s;
    }
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* m = MasterEntry();
    if (!m)
        for (ZuUnitEntry* e : c.units)
            if (!e->host && e->master && e->device && e->device->IsPresent()) m = e;
    if (!h || !m || !h->device || !m->device) return FWERR_ASYNC_UNAVAILABLE;
    TableCopy copy;
    // Read only after the master has moved, so the copy holds the new master's state.
    if (const ULONG s = readCopy(copy)) return s;
    // A driver table without the master's record leaves nothing to choose from.
    ZuUnitRecord* record = copy.recordOf(m->unitId);
    if (!record) return FWERR_NOT_FOUND;
    CHAR wanted[kTextLength] = {};
    if (record->clock.current < kMaxListed) std::memcpy(wanted, record->clock.names[record->clock.current], kTextLength);
    ZuClockSourceList list = {};
    if (const ULONG s = Retry(m->device, false, [&] { return m->device->GetClockSources(&list); })) return s;
    const ULONG n = SourceCount(list);
    // n stands for not found. The search takes the first name equal over the full field; failing
    // that, the first selectable source is used.
    ULONG index = n;
    for (ULONG i = 0; i < n && index == n; ++i)
        if (std::memcmp(list.names[i], wanted, kTextLength) == 0) index = i;
    if (index == n) {
        index = 0;
        while (index < n && list.flags[index] != 1) ++index;
    }
    const ULONG sync = ULONG(list.syncChannel), rate = copy.system.rate;
    if (const ULONG s = Retry(m->device, true, [&] { return m->device->SetClockSource(index, sync, rate); })) return s;
    if (copy.count > 0)
        if (const ULONG s =
                RetryBusy([&] { return h->device->PushDeviceState(PC_CHANGE_CLOCK_SOURCE, copy.count, copy.table.get(), &copy.system); }))
            return s;
    return ReadDeviceTable();
}

// Finds the records whose digital-I/O choice differs from the connection's earlier table, and
// sends the units the new mode.
ULONG CZuEnablerCtrl::OnDigitalIoModeRequest()
{
    ZuConnectionData& c = *connection;
    if (!HostEntry()) return FWERR_INVALID_PARAMETER;
    TableCopy copy;
    if (const ULONG s = readCopy(copy)) return s;
    for (ULONG i = 0; i < copy.count; ++i) {
        const ZuUnitRecord& wanted = copy.table[i];
        const ZuUnitRecord* before = nullptr;
        for (ULONG k = 0; k < c.tableCount; ++k)
            if (c.table[k].deviceId == wanted.deviceId) before = &c.table[k];
        // The connection's table must still show the state before the request. A record with no
        // earlier counterpart counts as changed.
        if (before && before->digitalIo.current == wanted.digitalIo.current) continue;
        if (wanted.digitalIo.current >= kMaxListed) continue;
        const CHAR* name = wanted.digitalIo.names[wanted.digitalIo.current];
        for (ZuUnitEntry* e : c.units) {
            if (e->host || !e->connected || e->failed) continue;
            ULONG64 id = 0;
            // The id is asked of the device itself, and a unit that cannot give it is marked
            // failed.
            if (!e->device || e->device->GetDeviceOID(&id)) {
                e->failed = 1;
                continue;
            }
            if (id != wanted.deviceId) continue;
            ULONG j = 0;
            // The record's index counts only the modes listed at the current rate, so the mode is
            // looked up by name in the unit's own table. An unknown name is passed over.
            const ULONG modes = ModeCount(e->modes);
            while (j < modes && std::memcmp(e->modes.modes[j].name, name, kTextLength) != 0) ++j;
            if (j == modes) continue;
            c.setAcknowledged(0);
            ULONG mode = 0;
            if (!async || async->QueryUnitMode(*e, &mode)) {
                e->failed = 1;
                continue;
            }
            // A unit already in the wanted mode is sent nothing, so there is no acknowledgement to
            // wait for.
            if (mode == j) continue;
            if (!e->registerSpace && async->SendCommand(e->unitId, UCHAR(j), kClassMode, kCmdSetMode, false)) {
                e->failed = 1;
                continue;
            }
            if (!WaitUnitAck()) e->failed = 1;
        }
    }
    // Collecting reads the modes back from the units, so the driver ends up with what they report,
    // not just what was asked for.
    return pushCollected(copy, false);
}

// Answers the pending request with 0 for success or 1 for failure. Codes outside 1 to 7 are
// refused, and without a host there is nobody to answer, which counts as done.
ULONG CZuEnablerCtrl::CompleteRequest(ULONG code, bool failed)
{
    if (code < 1 || code > 7) return FWERR_INVALID_PARAMETER;
    ZuUnitEntry* h = HostEntry();
    if (!h || !h->device) return 0;
    // Unit failures do not appear in the handlers' results, so a connected unit marked failed
    // turns a success into a failure here, except for code 6.
    if (!failed && code != 6)
        for (ZuUnitEntry* e : connection->units)
            if (!e->host && e->connected && e->failed) failed = true;
    return RetryBusy([&] { return h->device->CompleteDeviceRequest(code, failed ? 1 : 0); });
}

// The host is asked once, with no retry while it is busy, and its result is passed straight on.
ULONG CZuEnablerCtrl::GetRequestPayload(ULONG64* unitId)
{
    ZuUnitEntry* h = HostEntry();
    if (!h || !h->device) return FWERR_INVALID_PARAMETER;
    return h->device->GetPendingRequest(unitId);
}

}  // namespace connmgr
