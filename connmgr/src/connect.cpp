// The enabler engine: connecting units to the driver, the device table, the host stream positions,
// phases, and starting and stopping the streams in master order.
#include <algorithm>
#include <cstring>
#include <memory>

#include "connmgr/enabler.h"

namespace connmgr {

using namespace lib1394;

namespace {
// The speeds SetUnitSpeed accepts are the bus steps from 100 doubling up to 3200, so a number
// between two steps, such as 300, is refused before the unit is asked.
bool validSpeed(ULONG s)
{
    return s == 100 || s == 200 || s == 400 || s == 800 || s == 1600 || s == 3200;
}
// Gives a cleared record, or null when memory runs out; the allocation does not throw, so the
// caller has to test the pointer, as ConnectUnit does.
std::unique_ptr<ZuUnitRecord> zeroRecord()
{
    std::unique_ptr<ZuUnitRecord> r(new (std::nothrow) ZuUnitRecord);
    if (r) std::memset(r.get(), 0, sizeof *r);
    return r;
}
}  // namespace

// Polls the flag that the unit notification sets, sleeping kRetryMs between looks. The flag is not
// cleared here, so one left set by an earlier command would end the wait at once.
bool CZuEnablerCtrl::WaitUnitAck()
{
    for (DWORD waited = 0; waited < kAckWaitMs; waited += kRetryMs) {
        if (connection->unitAcknowledged) return true;
        Sleep(kRetryMs);
    }
    // One last look, for an acknowledgement that arrived during the final sleep.
    return connection->unitAcknowledged != 0;
}

// Replaces the cached table and system record with the driver's. Both are cleared before the call,
// so a failed read leaves them empty and does not keep old rows.
ULONG CZuEnablerCtrl::ReadDeviceTable()
{
    ZuConnectionData& c = *connection;
    CZuDevice* host = FindLocalEntry();
    if (!host) return FWERR_INVALID_PARAMETER;
    // These two words of the system record do not come from the driver. They are saved before the
    // clearing and put back after the read, whether or not it succeeded.
    ULONG kept[2] = {c.system.fixed[4], c.system.fixed[5]};  // the engine's own words
    std::memset(&c.system, 0, sizeof c.system);
    std::memset(c.table, 0, sizeof c.table);
    ULONG count = 0;
    const ULONG s = RetryBusy([&] { return host->GetDeviceTable(&count, c.table, &c.system); });
    // The driver's count is capped because the loops over c.table run up to tableCount and the id
    // arrays hold kMaxUnits entries.
    c.tableCount = std::min(count, kMaxUnits);
    c.system.fixed[4] = kept[0];
    c.system.fixed[5] = kept[1];
    return s;
}

// Reads the table afresh before removing, so the ids sent are the ones the driver holds now and
// not those of an older cached copy.
ULONG CZuEnablerCtrl::RemoveAllFromDriver()
{
    ZuConnectionData& c = *connection;
    CZuDevice* host = FindLocalEntry();
    if (!host) return FWERR_INVALID_PARAMETER;
    if (const ULONG s = ReadDeviceTable()) return s;
    if (c.tableCount == 0) return 0;
    ULONG64 ids[kMaxUnits] = {};
    for (ULONG i = 0; i < c.tableCount; ++i) ids[i] = c.table[i].deviceId;
    const ULONG count = c.tableCount;
    return RetryBusy([&] { return host->RemoveDevices(count, ids); });
}

// With no local entry there is nothing to enable, and that counts as success.
ULONG CZuEnablerCtrl::EnableAllDevices()
{
    CZuDevice* host = FindLocalEntry();
    return host ? host->EnableDevice(0, 0) : 0;
}

ULONG CZuEnablerCtrl::FindFreeChannel(ZuUnitEntry& unit, ULONG* channel)
{
    if (!unit.device || !unit.device->GetBus()) return FWERR_INVALID_PARAMETER;
    CZuBus* bus = unit.device->GetBus();
    ULONG64 mask = 0;
    ULONG generation = 0;
    if (const ULONG s = RetryBusy([&] { return bus->GetChannelsAvailable(&mask, &generation); })) return s;
    for (int ch = 16; ch >= 0; --ch)
        if (ChannelAvailable(mask, ULONG(ch))) {
            *channel = ULONG(ch);
            return 0;
        }
    return 0;
}

// Writes *free only on success. On an error the caller's value stays, which is why ConnectUnit
// starts it as false.
ULONG CZuEnablerCtrl::IsChannelFree(ZuUnitEntry& unit, ULONG channel, bool* free)
{
    if (!unit.device || !unit.device->GetBus()) return FWERR_INVALID_PARAMETER;
    CZuBus* bus = unit.device->GetBus();
    ULONG64 mask = 0;
    ULONG generation = 0;
    if (const ULONG s = RetryBusy([&] { return bus->GetChannelsAvailable(&mask, &generation); })) return s;
    *free = ChannelAvailable(mask, channel);
    return 0;
}

// The speed is checked before the device pointer is used; the caller must pass an entry that has a
// device.
ULONG CZuEnablerCtrl::SetUnitSpeed(ZuUnitEntry& unit, ULONG speed)
{
    if (!validSpeed(speed)) return FWERR_INVALID_PARAMETER;
    return Retry(unit.device, false, [&] { return unit.device->SetSpeed(speed); });
}

// Works in two rounds: first the listed units are marked, get their notification handlers and are
// set to the rate, then the driver table is read and each id goes through ConnectUnit. The first
// error ends the work, and units already done stay as they are.
ULONG CZuEnablerCtrl::ConnectUnits(const std::vector<ULONG64>& ids, ULONG rate)
{
    ZuConnectionData& c = *connection;
    if (ids.empty()) return 0;
    for (ZuUnitEntry* e : c.units) {
        if (e->host || std::find(ids.begin(), ids.end(), e->unitId) == ids.end()) continue;
        // The marks are set before the port refresh and the mode read below, which are handed the
        // whole unit list.
        e->connected = 1;
        e->failed = 0;
        if (async) {
            if (const ULONG s = async->RefreshPorts(c.units)) return s;
            if (const ULONG s = async->ReadModeTables(c.units)) return s;
        }
        // The handler goes in before the rate is set, because the acknowledgement of a command
        // arrives as a unit notification.
        if (const ULONG s = AddUnitHandler(*e)) return s;
        (void)SetUnitRateAcknowledged(rate, *e);  // a failure marks the unit
    }
    if (!FindLocalEntry()) return FWERR_INVALID_PARAMETER;
    // ConnectUnit compares channels with the rows of this table, so it must be current before the
    // first id is handled.
    if (const ULONG s = ReadDeviceTable()) return s;
    for (ULONG64 id : ids)
        if (const ULONG s = ConnectUnit(id)) return s;
    return 0;
}

// Packs the sources whose flag is 1 into consecutive slots. With flags 1, 0, 1 and current source
// 2, sources 0 and 2 land in slots 0 and 1, and block.current becomes 1. If the current source is
// not listed, block.current stays 0.
void CZuEnablerCtrl::fillClockBlock(ZuUnitEntry& u, const ZuClockSourceList& list, ZuClockSourceBlock& block, bool master, bool raw,
                                    bool* failed)
{
    std::memset(&block, 0, sizeof block);
    ULONG listed = 0;
    for (ULONG i = 0; i < SourceCount(list); ++i) {
        if (list.flags[i] != 1) continue;
        NormaliseSourceName(list.names[i], block.names[listed]);
        ULONG status = 0;
        // A unit with register space is asked for its status directly; for the others the status
        // is taken from the cached clockStatus by source index i, not by slot.
        if (u.registerSpace) {
            if (readStableStatus(u, &status)) *failed = true;
        } else {
            status = ClockStatusOf(u.clockStatus, i);
        }
        // Unless raw is asked for, only status 1 survives: a status of 2 is stored as 0.
        if (!raw && status != 1) status = 0;
        block.status[listed] = status;
        if (i == list.current) {
            block.current = listed;
            if (master) connection->masterClockStatus = status;
        }
        ++listed;
    }
    block.count = listed;
}

// Leaves an empty block for a unit with register space. For other units the mode is queried first,
// and stays 0 when there is no async controller.
ULONG CZuEnablerCtrl::fillDigitalIo(ZuUnitEntry& u, ULONG rate, ZuDigitalIoBlock& block)
{
    std::memset(&block, 0, sizeof block);
    if (u.registerSpace) return 0;
    ULONG mode = 0;
    if (async)
        if (const ULONG s = async->QueryUnitMode(u, &mode)) return s;
    ListDigitalIoModes(u.modes, mode, rate, block);
    return 0;
}

// Accepts a status once two readings in a row agree: readings 1, 0, 0 give 0 at the third. If
// kStableReads pass without such a pair, the last reading is used and the call still succeeds.
ULONG CZuEnablerCtrl::readStableStatus(ZuUnitEntry& u, ULONG* status)
{
    ULONG last = 0;
    for (ULONG i = 0; i < kStableReads; ++i) {
        ULONG v = 0;
        if (const ULONG s = Retry(u.device, false, [&] { return u.device->ReadClockStatus(&v); })) return s;
        if (i > 0 && v == last) {
            *status = v;
            return 0;
        }
        last = v;
    }
    *status = last;
    return 0;
}

// Settles the unit's channel, adds its record to the driver, sets its host stream position, then
// ties its phase and clock to the master. The steps sit in a lambda so that each early return
// still reaches the table read at the end.
ULONG CZuEnablerCtrl::ConnectUnit(ULONG64 unitId)
{
    ZuConnectionData& c = *connection;
    ULONG result = 0;
    ZuUnitEntry* u = UnitEntry(unitId);
    CZuDevice* host = FindLocalEntry();
    auto r = zeroRecord();
    if (!r) return FWERR_OUT_OF_MEMORY;
    auto body = [&]() -> ULONG {
        // An unknown id, a missing host or an entry without a device counts as success with
        // nothing done.
        if (!u || !host || !u->device) return 0;
        if (const ULONG s = Retry(u->device, true, [&] { return u->device->GetDeviceInfo(r.get()); })) return s;
        // The channel: kept only when it lies in 1 to 17, is free on the bus and no other stream has it.
        ULONG n = r->transmit[0].channel;
        bool free = false;
        // The bus is asked only when the number is in range; otherwise free stays false and a new
        // channel is chosen below.
        if (n >= 1 && n <= 17)
            if (const ULONG s = IsChannelFree(*u, n, &free)) return s;
        // The unit's own table row is left out of the comparison, so a unit that is already listed
        // does not clash with itself. The master may keep the master channel, other units may not.
        bool used = n == c.systemChannel || (!u->master && n == c.system.masterChannel);
        for (ULONG i = 0; i < c.tableCount; ++i) used |= c.table[i].deviceId != unitId && c.table[i].transmit[0].channel == n;
        if (!(n >= 1 && n <= 17 && free && !used)) {
            // Picks where the downward search begins. With the master on 17 the start is 16; rows
            // sending on 16 and then 15 lower it to 14, and a system channel of 14 lowers it to
            // 13.
            ULONG start = c.system.masterChannel == 17 ? 16 : 17;
            for (ULONG i = 0; i < c.tableCount; ++i)
                if (c.table[i].transmit[0].channel == start) --start;
            if (start == c.systemChannel) --start;
            CZuBus* bus = u->device->GetBus();
            ULONG64 mask = 0;
            ULONG generation = 0;
            if (!bus) return FWERR_INVALID_PARAMETER;
            if (const ULONG s = RetryBusy([&] { return bus->GetChannelsAvailable(&mask, &generation); })) return s;
            bool found = false;
            // Takes the highest channel the bus reports available, from start down to 2. The
            // signed counter lets the loop end normally even when start is below 2.
            for (LONG ch = LONG(start); ch >= 2 && !found; --ch)
                if (ChannelAvailable(mask, ULONG(ch))) {
                    n = ULONG(ch);
                    found = true;
                }
            if (!found) return 0;  // left unconnected
            if (const ULONG s = Retry(u->device, false, [&] { return u->device->SetChannel(n); })) return s;
        }
        // The record read from the unit still holds its old channel, so the settled one is written
        // in before the driver sees the record.
        r->transmit[0].channel = n;
        r->deviceNumber = u->deviceNumber;
        CopyText(r->displayName, u->name);
        ZuClockSourceList list = {};
        if (const ULONG s = Retry(u->device, false, [&] { return u->device->GetClockSources(&list); })) return s;
        // Refreshes the cached clock status that fillClockBlock reads for units without register
        // space, so it has to come first.
        if (!u->registerSpace && async)
            if (const ULONG s = async->ReadClockStatus(*u)) return s;
        bool statusFailed = false;
        // Called with master false, so the connection's master clock status is not touched, and
        // with raw true, so statuses other than 1 are kept.
        fillClockBlock(*u, list, r->clock, false, true, &statusFailed);
        // Every source is listed as current 0, its status as read.
        r->clock.current = 0;
        if (const ULONG s = fillDigitalIo(*u, c.system.rate, r->digitalIo)) return s;
        r->receive.channel = c.systemChannel;
        // A refusal by the driver does not end the connection here; only a successful add marks
        // that devices need enabling, which Connect and reconnect act on at their end.
        if (host->AddDevices(1, r.get(), &c.system) == 0) c.devicesNeedEnabling = 1;
        ULONG count = 0;
        ULONG kept[2] = {c.system.fixed[4], c.system.fixed[5]};
        // The table is read again after the add because the position below is computed from the
        // unit's row among all the rows.
        std::memset(c.table, 0, sizeof c.table);
        (void)host->GetDeviceTable(&count, c.table, &c.system);
        c.system.fixed[4] = kept[0];
        c.system.fixed[5] = kept[1];
        c.tableCount = std::min(count, kMaxUnits);
        for (ULONG i = 0; i < c.tableCount; ++i) {
            if (c.table[i].deviceId != unitId) continue;
            const ZuHostStreamPosition p = ComputeHostStreamPosition(c.table, c.tableCount, i, c.systemChannel);
            if (const ULONG s = Retry(u->device, true, [&] { return u->device->SetHostStreamPosition(&p.hostChannel); })) return s;
        }
        // Without a master entry the unit keeps its own phase and clock source, and the connection
        // still counts as done.
        if (ZuUnitEntry* m = MasterEntry()) {
            if (const ULONG s = Retry(u->device, true, [&] { return u->device->AdjustPhase(host, m->device); })) return s;
            if (const ULONG s = Retry(u->device, false, [&] { return u->device->GetClockSources(&list); })) return s;
            ULONG index = 0;
            while (index < SourceCount(list) && list.flags[index] == 1) ++index;
            const ULONG channel = c.system.masterChannel, rate = c.system.rate;
            if (const ULONG s = Retry(u->device, true, [&] { return u->device->SetClockSource(index, channel, rate); })) return s;
        }
        return 0;
    };
    result = body();
    // The table is read again on success and on failure, so the cache matches the driver either
    // way; an error from the steps above takes precedence over one from this read.
    const ULONG s = ReadDeviceTable();
    return result ? result : s;
}

// Marks the listed units as gone and drops their handlers before the driver is told to remove
// them. An empty list is a success and needs no host.
ULONG CZuEnablerCtrl::DisconnectUnits(const std::vector<ULONG64>& ids)
{
    ZuConnectionData& c = *connection;
    if (ids.empty()) return 0;
    for (ZuUnitEntry* e : c.units) {
        if (e->host || std::find(ids.begin(), ids.end(), e->unitId) == ids.end()) continue;
        // With connected at 0 and failed at 1, AssignChannelOffsets, AlignUnitPhases and
        // StartStreams pass over the unit from here on.
        e->connected = 0;
        e->failed = 1;
        if (async)
            if (const ULONG s = async->RefreshPorts(c.units)) return s;
        if (const ULONG s = RemoveUnitHandler(*e)) return s;
    }
    CZuDevice* host = FindLocalEntry();
    if (!host) return FWERR_INVALID_PARAMETER;
    return host->RemoveDevices(ULONG(std::min<size_t>(ids.size(), kMaxUnits)), ids.data());
}

// Pairs each connected, unfailed unit with its row by id and sends it the position computed from
// the whole table. A unit without a row is passed over without an error.
ULONG CZuEnablerCtrl::AssignChannelOffsets(const ZuUnitRecord* table, ULONG count)
{
    ZuConnectionData& c = *connection;
    count = std::min(count, kMaxUnits);
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->connected || e->failed) continue;
        for (ULONG i = 0; i < count; ++i) {
            if (table[i].deviceId != e->unitId) continue;
            const ZuHostStreamPosition p = ComputeHostStreamPosition(table, count, i, c.systemChannel);
            if (const ULONG s = Retry(e->device, true, [&] { return e->device->SetHostStreamPosition(&p.hostChannel); })) return s;
            break;
        }
    }
    return 0;
}

// Needs both a host and a master with devices, since each unit is adjusted with those two as
// references. The first failure ends the loop, leaving later units unadjusted.
ULONG CZuEnablerCtrl::AlignUnitPhases()
{
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* m = MasterEntry();
    if (!h || !m || !h->device || !m->device) return FWERR_ASYNC_UNAVAILABLE;
    for (ZuUnitEntry* e : connection->units) {
        if (e->host || !e->connected || e->failed) continue;
        if (const ULONG s = Retry(e->device, true, [&] { return e->device->AdjustPhase(h->device, m->device); })) return s;
    }
    return 0;
}

// Sends one value to the units that are commanded through the async controller, which excludes
// those with register space. StartStreams sends 0 once the streams run, StopStreams sends 1 before
// they stop.
ULONG CZuEnablerCtrl::NotifyCommandUnits(UCHAR value)
{
    ULONG result = 0;
    if (!async) return 0;
    for (ZuUnitEntry* e : connection->units) {
        if (e->host || !e->connected || e->failed || e->registerSpace || !e->device || !e->device->IsPresent()) continue;
        result = async->SetUnitValue(value, e->unitId);
        // The mark takes the unit out of later loops that skip failed entries, while the remaining
        // units are still told.
        if (result) e->failed = 1;
    }
    return result;
}

// Starts (or stops) one direction of an entry's streams when they do (do not) run.
ULONG CZuEnablerCtrl::streamDirection(ZuUnitEntry& e, UCHAR direction, bool start)
{
    if (!e.device) return FWERR_INVALID_PARAMETER;
    bool running = false;
    // A device that is not present counts as not running. A stop then succeeds with nothing sent,
    // while a start is still tried and can report the error.
    if (e.device->IsPresent())
        if (const ULONG s = Retry(e.device, false, [&] { return e.device->IsStreaming(direction, &running); })) return s;
    if (running == start) return 0;
    const ULONG s = Retry(e.device, true, [&] { return start ? e.device->StartStreaming(direction) : e.device->StopStreaming(direction); });
    if (s) e.failed = 1;
    return s;
}

// Starts direction 0 on the master, on the other units and on the host, then direction 1 on the
// master and the others, and only then notifies the command units. The first failure ends the
// sequence, so callers must be ready for streams that are partly started.
ULONG CZuEnablerCtrl::StartStreams()
{
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* m = MasterEntry();
    if (!h || !m) return FWERR_INVALID_PARAMETER;
    auto others = [&](UCHAR direction) -> ULONG {
        for (ZuUnitEntry* e : connection->units)
            if (e != m && !e->host && e->connected && !e->failed)
                if (const ULONG s = streamDirection(*e, direction, true)) return s;
        return 0;
    };
    if (const ULONG s = streamDirection(*m, 0, true)) return s;
    if (const ULONG s = others(0)) return s;
    if (!h->device) return FWERR_INVALID_PARAMETER;
    // The host is told to start without asking whether it already runs, unlike the units.
    if (const ULONG s = Retry(h->device, true, [&] { return h->device->StartStreaming(0); })) {
        h->failed = 1;
        return s;
    }
    if (const ULONG s = streamDirection(*m, 1, true)) return s;
    if (const ULONG s = others(1)) return s;
    return NotifyCommandUnits(0);
}

// Goes roughly backwards through StartStreams: the command units are told first, direction 1 stops
// before the host, direction 0 after it, and the master comes last in each direction.
ULONG CZuEnablerCtrl::StopStreams()
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* h = HostEntry();
    const bool alone = c.units.size() <= 1;
    ZuUnitEntry* m = MasterEntry();
    if (!h || (!alone && !m)) return FWERR_INVALID_PARAMETER;
    auto stopHost = [&]() -> ULONG {
        if (!h->device) return FWERR_INVALID_PARAMETER;
        const ULONG s = Retry(h->device, true, [&] { return h->device->StopStreaming(1); });
        if (s) h->failed = 1;
        return s;
    };
    // With only one entry in the list, or while the connection closes, the host is the only stream
    // to stop, and a missing master is no error in the first case.
    if (alone || c.closing) return stopHost();
    if (const ULONG s = NotifyCommandUnits(1)) return s;
    // Unlike the start, this covers units that are marked failed or disconnected, so a stream left
    // running on them is stopped too.
    auto others = [&](UCHAR direction) -> ULONG {
        for (ZuUnitEntry* e : c.units)
            if (e != m && !e->host)
                if (const ULONG s = streamDirection(*e, direction, false)) return s;
        return 0;
    };
    if (const ULONG s = others(1)) return s;
    if (const ULONG s = streamDirection(*m, 1, false)) return s;
    if (const ULONG s = stopHost()) return s;
    if (const ULONG s = others(0)) return s;
    return streamDirection(*m, 0, false);
}

// The stop for error paths: it carries on after each failure, so one unit that does not answer
// cannot keep the others running.
void CZuEnablerCtrl::ForceStopStreams()
{
    ZuConnectionData& c = *connection;
    (void)NotifyCommandUnits(1);  // every result is ignored on this path
    ZuUnitEntry* h = HostEntry();
    if (h && h->device) (void)Retry(h->device, false, [&] { return h->device->StopStreaming(1); });
    if (c.units.size() <= 1 || c.closing) return;
    ZuUnitEntry* m = MasterEntry();
    // Also takes a null entry, because the master looked up above may not exist.
    auto stop = [&](ZuUnitEntry* e, UCHAR direction) {
        if (!e || !e->device || !e->device->IsPresent()) return;
        bool running = false;
        if (Retry(e->device, false, [&] { return e->device->IsStreaming(direction, &running); }) == 0 && running)
            (void)Retry(e->device, false, [&] { return e->device->StopStreaming(direction); });
    };
    // Direction 1 goes before direction 0, and the master last within each, as in StopStreams.
    for (UCHAR direction : {UCHAR(1), UCHAR(0)}) {
        for (ZuUnitEntry* e : c.units)
            if (e != m && !e->host && e->connected) stop(e, direction);
        stop(m, direction);
    }
}

}  // namespace connmgr
