// The system record and the unit records: the three system-wide values, every other unit's
// channel and clock, and the records the driver receives.
#include <algorithm>
#include <cstring>
#include <memory>

#include "connmgr/enabler.h"

namespace connmgr {

using namespace lib1394;

namespace {
// Membership in the driver's table decides a unit's path below: a unit found here is updated with
// PushDeviceState, one not found is added with AddDevices. An empty table gives false for any id.
bool inTable(const ZuConnectionData& c, ULONG64 id)
{
    for (ULONG i = 0; i < c.tableCount; ++i)
        if (c.table[i].deviceId == id) return true;
    return false;
}
}  // namespace

// Takes the master's own channel if it can stay, otherwise searches for another, then reads the
// rate from the device. Without a master it returns 0 and leaves the record zeroed;
// PushSystemRecord then stops at checkMasterRate with FWERR_NOT_FOUND.
ULONG CZuEnablerCtrl::buildMasterRecord(ZuSystemRecord& s, bool* changed)
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* m = MasterEntry();
    if (!m) return 0;
    ULONG channel = 0;
    if (const ULONG e = Retry(m->device, false, [&] { return m->device->GetChannel(&channel); })) return e;
    // Keeps the channel as the device reported it, so that the collision branch writes to the
    // device only when the final choice differs.
    const ULONG read = channel;
    bool free = true;
    // A channel that already stands in the system record skips the availability query, and free
    // stays true.
    if (channel != c.system.masterChannel)
        if (const ULONG e = IsChannelFree(*m, channel, &free)) return e;
    if (channel < 1 || channel > 17 || !free)
        if (const ULONG e = FindFreeChannel(*m, &channel)) return e;
    // Limited to a master outside the table: once it is in there, its own record may carry this
    // very channel and would count as a collision with itself.
    if (!inTable(c, m->unitId)) {
        bool collides = channel == c.systemChannel;
        for (ULONG i = 0; i < c.tableCount; ++i) collides |= c.table[i].transmit[0].channel == channel;
        if (collides) {
            ULONG64 mask = 0;
            ULONG generation = 0;
            CZuBus* bus = m->device->GetBus();
            if (!bus) return FWERR_INVALID_PARAMETER;
            if (const ULONG e = RetryBusy([&] { return bus->GetChannelsAvailable(&mask, &generation); })) return e;
            // Searches from 17 downwards while chooseSystemChannel searches upwards from 1, which
            // keeps the two apart. With system channel 17 and a table unit on 16, the result is 15
            // if the bus mask has it available.
            for (ULONG ch = 17; ch >= 1; --ch) {
                bool used = ch == c.systemChannel;
                for (ULONG i = 0; i < c.tableCount; ++i) used |= c.table[i].transmit[0].channel == ch;
                if (used || !ChannelAvailable(mask, ch)) continue;
                channel = ch;
                break;
            }
            if (channel != read)
                if (const ULONG e = Retry(m->device, false, [&] { return m->device->SetChannel(channel); })) return e;
        }
    }
    s.masterChannel = channel;
    ULONG rate = 0;
    if (const ULONG e = Retry(m->device, true, [&] { return m->device->GetSampleRate(&rate); })) return e;
    s.rate = rate;
    // A recorded rate of 0 means there is nothing to compare with, so a first pass does not count
    // as a change here.
    if (c.system.rate && c.system.rate != rate) *changed = true;
    s.speed = kSystemSpeed;
    return 0;
}

// Keeps the record's rate if the master's modes offer it, otherwise takes the first rate of the
// master's list and reports the change. A missing master, or a host entry as master, ends the pass
// with FWERR_NOT_FOUND.
ULONG CZuEnablerCtrl::checkMasterRate(ZuSystemRecord& s, bool* changed)
{
    ZuUnitEntry* m = MasterEntry();
    if (!m || m->host) return FWERR_NOT_FOUND;
    ULONG rates[kRateCount] = {};
    const ULONG n = CollectRates(m->modes, true, rates);
    if (n == 0) return FWERR_NO_RATE;
    if (std::find(rates, rates + n, s.rate) == rates + n) {
        s.rate = rates[0];
        *changed = true;
    }
    return 0;
}

// Sets the master to a source flagged 1 and the other units to a source not flagged 1, together
// with the master's channel. An error on the master aborts, whereas an error on a follower only
// marks that unit as failed and the loop goes on.
ULONG CZuEnablerCtrl::applyMasterClock(ZuSystemRecord& s)
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* m = MasterEntry();
    if (!m) return FWERR_NOT_FOUND;
    ZuClockSourceList list = {};
    if (const ULONG e = Retry(m->device, false, [&] { return m->device->GetClockSources(&list); })) return e;
    ULONG rate = 0;
    if (const ULONG e = Retry(m->device, true, [&] { return m->device->GetSampleRate(&rate); })) return e;
    ULONG index = list.current;
    // The current source is kept if its index is valid and its flag is 1; otherwise the first
    // source with flag 1 is taken. With flags 0, 1, 0 and current 2, the search stops at index 1.
    if (index >= SourceCount(list) || list.flags[index] != 1) {
        index = 0;
        while (index < SourceCount(list) && list.flags[index] != 1) ++index;
    }
    // This flag is dropped on return. PushSystemRecord runs the same check just before with its
    // own flag, so a replaced rate has been reported there.
    bool changed = false;
    if (const ULONG e = checkMasterRate(s, &changed)) return e;
    const ULONG masterRate = s.rate;
    if (const ULONG e = Retry(m->device, true, [&] { return m->device->SetClockSource(index, 0xFFFFFFFFu, masterRate); })) return e;
    if (m->registerSpace) (void)readStableStatus(*m, &c.masterClockStatus);  // a failed read leaves the status as it was
    for (ZuUnitEntry* u : c.units) {
        if (u == m || u->host || !u->connected || u->failed || !u->device) continue;
        ZuClockSourceList l = {};
        // Followers are handed back their own present rate with the new source; bringing them to a
        // common rate is left to agreeSampleRate, which runs afterwards.
        ULONG own = 0;
        // The first error is kept in e and skips the remaining calls for this unit, so one test at
        // the end marks it.
        ULONG e = Retry(u->device, false, [&] { return u->device->GetClockSources(&l); });
        if (e == 0) e = Retry(u->device, true, [&] { return u->device->GetSampleRate(&own); });
        // Skips leading sources flagged 1: flags 1, 1, 0 give index 2.
        ULONG follow = 0;
        while (follow < SourceCount(l) && l.flags[follow] == 1) ++follow;
        const ULONG channel = s.masterChannel;
        if (e == 0) e = Retry(u->device, true, [&] { return u->device->SetClockSource(follow, channel, own); });
        if (e) u->failed = 1;
    }
    return 0;
}

// Keeps the rate if the followers support it, otherwise picks another from the master's list, then
// sets the units that run at a different rate. It must follow applyMasterClock, because units
// marked as failed there no longer restrict the choice.
ULONG CZuEnablerCtrl::agreeSampleRate(ZuSystemRecord& s, bool* changed)
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* m = MasterEntry();
    if (!m) return FWERR_NOT_FOUND;
    ULONG masterRates[kRateCount] = {};
    const ULONG mn = CollectRates(m->modes, true, masterRates);
    std::vector<ZuUnitEntry*> followers;
    for (ZuUnitEntry* u : c.units)
        if (u != m && !u->host && u->connected && !u->failed) followers.push_back(u);
    // With no followers this is true for any rate, so a lone master keeps the rate it has.
    auto supportedByAll = [&](ULONG rate) {
        for (ZuUnitEntry* f : followers) {
            ULONG rates[kRateCount] = {};
            const ULONG n = CollectRates(f->modes, false, rates);
            if (std::find(rates, rates + n, rate) == rates + n) return false;
        }
        return true;
    };
    if (!supportedByAll(s.rate)) {
        bool found = false;
        // Walks the list from its last entry to its first; the test comes before the decrement, so
        // mn of 0 runs no turn. If the master lists 44100, 48000, 96000 and a follower lacks only
        // 96000, index 2 is rejected and index 1 gives 48000.
        for (ULONG i = mn; i-- > 0 && !found;)
            if (supportedByAll(masterRates[i])) {
                s.rate = masterRates[i];
                found = true;
            }
        if (!found) return FWERR_ASYNC_UNAVAILABLE;
        *changed = true;
    }
    // Every unit (the master included, also without followers) is brought to the rate.
    std::vector<ZuUnitEntry*> all{m};
    all.insert(all.end(), followers.begin(), followers.end());
    for (ZuUnitEntry* u : all) {
        ULONG own = 0;
        // An unreadable rate marks the unit, the master included, but does not stop the others
        // from being set.
        if (Retry(u->device, true, [&] { return u->device->GetSampleRate(&own); })) {
            u->failed = 1;
            continue;
        }
        if (own == s.rate) continue;
        (void)SetUnitRateAcknowledged(s.rate, *u);  // a failure marks the unit
    }
    return 0;
}

// Picks the lowest available channel from 1 to 17 other than the master's; 0 stands for not chosen
// yet. With the master on 1, the result is 2 if the bus has it available.
ULONG CZuEnablerCtrl::chooseSystemChannel(const ZuSystemRecord& s)
{
    ZuConnectionData& c = *connection;
    // Units in the table were recorded with this channel as their receive channel, so a new one is
    // chosen only when the table is empty or no channel is set.
    if (c.tableCount == 0) c.systemChannel = 0;
    if (c.systemChannel) return 0;
    if (c.units.empty() || !c.units[0]->device || !c.units[0]->device->GetBus()) return FWERR_ASYNC_UNAVAILABLE;
    CZuBus* bus = c.units[0]->device->GetBus();
    ULONG64 mask = 0;
    ULONG generation = 0;
    if (const ULONG e = RetryBusy([&] { return bus->GetChannelsAvailable(&mask, &generation); })) return e;
    for (ULONG ch = 1; ch <= 17; ++ch)
        if (ChannelAvailable(mask, ch) && ch != s.masterChannel) {
            c.systemChannel = ch;
            return 0;
        }
    return FWERR_ASYNC_UNAVAILABLE;
}

// Sends the new rate for units already in the table. The unit records carry only the id, the rate
// itself travels in s, and the table is reread even if no unit qualified.
ULONG CZuEnablerCtrl::updateDriverRate(const ZuSystemRecord& s)
{
    ZuConnectionData& c = *connection;
    CZuDevice* host = FindLocalEntry();
    if (!host) return FWERR_INVALID_PARAMETER;
    auto w = std::unique_ptr<ZuUnitRecord[]>(new (std::nothrow) ZuUnitRecord[kMaxUnits]);
    if (!w) return FWERR_OUT_OF_MEMORY;
    std::memset(w.get(), 0, sizeof(ZuUnitRecord) * kMaxUnits);
    ULONG n = 0;
    for (ZuUnitEntry* u : c.units)
        if (!u->host && u->connected && !u->failed && inTable(c, u->unitId) && n < kMaxUnits) w[n++].deviceId = u->unitId;
    if (n)
        if (const ULONG e = RetryBusy([&] { return host->PushDeviceState(PC_CHANGE_SAMPLE_RATE, n, w.get(), &s); })) return e;
    return ReadDeviceTable();
}

// Splits the units in two: those outside the table get a full record and go to the driver through
// AddDevices, those inside are compared afterwards and only their changes are pushed. It needs the
// master channel, the agreed rate and the system channel settled beforehand.
ULONG CZuEnablerCtrl::buildUnitRecords(ZuSystemRecord& s)
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* h = HostEntry();
    if (!h || !h->device) return FWERR_INVALID_PARAMETER;
    auto w = std::unique_ptr<ZuUnitRecord[]>(new (std::nothrow) ZuUnitRecord[kMaxUnits]);
    if (!w) return FWERR_OUT_OF_MEMORY;
    std::memset(w.get(), 0, sizeof(ZuUnitRecord) * kMaxUnits);
    ULONG built = 0;
    bool someInTable = false;
    for (ZuUnitEntry* u : c.units) {
        if (u->host || !u->connected || u->failed || !u->device) continue;
        if (inTable(c, u->unitId)) {
            someInTable = true;
            continue;
        }
        if (built >= kMaxUnits) break;
        ZuUnitRecord& r = w[built];
        // A unit that fails part way does not advance built, so the next unit reuses its slot and
        // must not inherit the old contents.
        std::memset(&r, 0, sizeof r);
        if (const ULONG e = Retry(u->device, true, [&] { return u->device->GetDeviceInfo(&r); })) return e;
        if (u->master) {
            r.transmit[0].channel = s.masterChannel;
            const ULONG ch = s.masterChannel;
            if (const ULONG e = Retry(u->device, false, [&] { return u->device->SetChannel(ch); })) return e;
        } else {
            const ULONG own = r.transmit[0].channel;
            ULONG start = own;
            // A usable own channel becomes the starting point of the search below; otherwise
            // FindFreeChannel supplies one.
            if (!(own >= 1 && own <= 17 && own != s.masterChannel && own != c.systemChannel))
                if (FindFreeChannel(*u, &start)) {
                    u->failed = 1;
                    continue;
                }
            ULONG64 mask = 0;
            ULONG generation = 0;
            CZuBus* bus = u->device->GetBus();
            if (!bus || RetryBusy([&] { return bus->GetChannelsAvailable(&mask, &generation); })) {
                u->failed = 1;
                continue;
            }
            bool found = false;
            // ch is signed so that the countdown can pass 0 and end, and the cap of 63 matches the
            // 64 bits of the mask. With start 9, an earlier record on 9 and a table unit on 8, the
            // result is 7 if available.
            for (LONG ch = LONG(std::min<ULONG>(start, 63)); ch >= 0 && !found; --ch) {
                bool used = ULONG(ch) == s.masterChannel || ULONG(ch) == c.systemChannel;
                // Units recorded earlier in this loop are not in the driver's table yet, so both
                // lists have to be checked.
                for (ULONG i = 0; i < built; ++i) used |= w[i].transmit[0].channel == ULONG(ch);
                for (ULONG i = 0; i < c.tableCount; ++i) used |= c.table[i].transmit[0].channel == ULONG(ch);
                if (used || !ChannelAvailable(mask, ULONG(ch))) continue;
                r.transmit[0].channel = ULONG(ch);
                found = true;
            }
            if (found) {
                const ULONG ch = r.transmit[0].channel;
                if (Retry(u->device, false, [&] { return u->device->SetChannel(ch); })) {
                    u->failed = 1;
                    continue;
                }
            }
        }
        r.deviceNumber = u->deviceNumber;
        CopyText(r.displayName, u->name);
        ZuClockSourceList list = {};
        if (Retry(u->device, false, [&] { return u->device->GetClockSources(&list); })) {
            u->failed = 1;
            continue;
        }
        // A unit without register space has its clock status read over the command channel, before
        // the clock block is filled; with no channel object the unit is marked as failed.
        if (!u->registerSpace && (!async || async->ReadClockStatus(*u))) {
            u->failed = 1;
            continue;
        }
        bool statusFailed = false;
        fillClockBlock(*u, list, r.clock, u->master != 0, false, &statusFailed);
        if (statusFailed) u->failed = 1;  // the record is completed all the same
        if (fillDigitalIo(*u, s.rate, r.digitalIo)) {
            u->failed = 1;
            continue;
        }
        r.receive.channel = c.systemChannel;
        ++built;
    }
    if (built) {
        const ULONG e = RetryBusy([&] { return h->device->AddDevices(built, w.get(), &s); });
        if (e) {
            (void)ReadDeviceTable();
            h->connected = 0;
            return e;  // the driver refused the units: reported, not hidden behind the table's read
        }
        c.devicesNeedEnabling = 1;
    }
    // The units just added enter c.table through this read, and the comparison below works on that
    // fresh table.
    if (const ULONG e = ReadDeviceTable()) return e;
    if (someInTable) {
        // The comparison works on copies of the table and the system record; only the master
        // channel is taken from s.
        std::memcpy(w.get(), c.table, sizeof(ZuUnitRecord) * kMaxUnits);
        ZuSystemRecord copy = c.system;
        const ULONG before = copy.masterChannel;
        copy.masterChannel = s.masterChannel;
        ULONG mask = 0;
        if (const ULONG e = CollectUnitState(w.get(), c.tableCount, &copy, false, &mask)) return e;
        // The channel was replaced in the copy by hand, so its change bit is added here. A mask of
        // 0 means no difference and saves the push.
        if (copy.masterChannel != before) mask |= PC_CHANGE_WORD_CLOCK_MASTER;
        if (mask) {
            const ULONG n = c.tableCount;
            if (const ULONG e = RetryBusy([&] { return h->device->PushDeviceState(mask, n, w.get(), &copy); })) return e;
        }
    }
    return ReadDeviceTable();
}

// Runs the steps in a fixed order, since each builds on values settled earlier, and returns at the
// first error. With startStop the streams are stopped first and started again only after the last
// step has succeeded.
ULONG CZuEnablerCtrl::PushSystemRecord(bool startStop)
{
    ZuConnectionData& c = *connection;
    if (startStop)
        if (const ULONG e = StopStreams()) return e;
    ZuSystemRecord s = {};
    bool changed = false;
    if (const ULONG e = buildMasterRecord(s, &changed)) return e;
    // Without a master s.speed is still 0, hence the fallback to kSystemSpeed.
    for (ZuUnitEntry* u : c.units)
        if (!u->host && u->connected && !u->failed)
            if (const ULONG e = SetUnitSpeed(*u, s.speed ? s.speed : kSystemSpeed)) return e;
    if (const ULONG e = checkMasterRate(s, &changed)) return e;
    if (const ULONG e = applyMasterClock(s)) return e;
    if (const ULONG e = agreeSampleRate(s, &changed)) return e;
    std::memcpy(s.fixed, kSystemFixedWords, sizeof s.fixed);
    c.system.fixed[4] = s.fixed[4];
    c.system.fixed[5] = s.fixed[5];
    if (const ULONG e = chooseSystemChannel(s)) return e;
    {
        ZuUnitEntry* m = MasterEntry();
        if (!m) return FWERR_ASYNC_UNAVAILABLE;
        ULONG rates[kRateCount] = {};
        const ULONG n = CollectRates(m->modes, true, rates);
        if (const ULONG e = SetDriverRateList(n, rates)) return e;
    }
    // changed is set if the rate differs from the recorded one, was missing from the master's
    // list, or was not supported by a follower.
    if (!startStop && changed)
        if (const ULONG e = updateDriverRate(s)) return e;
    if (const ULONG e = buildUnitRecords(s)) return e;
    // These steps take c.table as buildUnitRecords last reread it, so they have to come after it.
    if (const ULONG e = AssignChannelOffsets(c.table, c.tableCount)) return e;
    if (const ULONG e = AlignUnitPhases()) return e;
    if (const ULONG e = ApplyClockSelection(c.table, c.tableCount, c.system)) return e;
    if (startStop)
        if (const ULONG e = StartStreams()) return e;
    return 0;
}

}  // namespace connmgr
