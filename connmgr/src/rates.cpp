// The enabler engine: sample rates, the word-clock master, clock sources and the state the driver
// is told of.
#include <algorithm>
#include <cstring>
#include <memory>

#include "connmgr/enabler.h"

namespace connmgr {

using namespace lib1394;

// Register-space units are set directly on the device with Retry, the others by a command through
// async. The rate must be in SampleRateTable, and a device pointer is required even on the async
// path, which does not use it.
ULONG CZuEnablerCtrl::SetUnitRate(ULONG rate, ZuUnitEntry& e)
{
    if (!e.device || RateIndex(rate) < 0) return FWERR_INVALID_PARAMETER;
    if (!e.registerSpace) return async ? async->SetUnitRate(e.unitId, rate) : FWERR_ASYNC_UNAVAILABLE;
    return Retry(e.device, true, [&] { return e.device->SetSampleRate(rate); });
}

// Sets the rate and, for a command unit, also waits for its acknowledgement. Register-space units
// answer by the return value alone.
ULONG CZuEnablerCtrl::SetUnitRateAcknowledged(ULONG rate, ZuUnitEntry& e)
{
    // Cleared before the command goes out, because clearing it afterwards could wipe an
    // acknowledgement that had already arrived.
    connection->setAcknowledged(0);
    ULONG s = SetUnitRate(rate, e);
    if (s == 0 && !e.registerSpace && !WaitUnitAck()) s = FWERR_WAIT_TIMEOUT;
    // A refused rate and a missing acknowledgement both mark the unit, and later passes that skip
    // failed units then leave it out.
    if (s) e.failed = 1;
    return s;
}

// Changes the set of connected units by at most one per call. At 44100 or 48000 a unit may join
// while fewer than three are connected; at other rates one leaves when three or more are
// connected. Only the marks and the unit handlers change here, so the caller must still tell the
// driver, as addOrRemove does.
ULONG CZuEnablerCtrl::AdjustUnitsForRate(ULONG rate, ULONG64* unitId, bool* add, bool* remove)
{
    ZuConnectionData& c = *connection;
    *add = *remove = false;
    *unitId = 0;
    const bool low = rate == 44100 || rate == 48000;
    ULONG n = 0, connected = 0, connectedLarge = 0, unconnectedSmall = 0;
    std::vector<std::pair<ZuUnitEntry*, bool>> units;  // present, non-failed units and whether large
    for (ZuUnitEntry* e : c.units) {
        if (e->host || e->failed || !e->device || !e->device->IsPresent()) continue;
        const bool large = IsLargeUnit(*e);
        units.emplace_back(e, large);
        ++n;
        if (e->connected) {
            ++connected;
            if (large) ++connectedLarge;
        } else if (!large) {
            ++unconnectedSmall;
        }
    }
    if (low) {
        if (connected >= 3) return 0;
        // With two large units connected, only a small one may still join. For example, two
        // connected large units and one unconnected small one give connected 2, n 3 and
        // unconnectedSmall 1, so the small one is added; were the third large, nothing would
        // change.
        if (!(connected < n && (connectedLarge < 2 || (connectedLarge == 2 && unconnectedSmall > 0)))) return 0;
        *add = true;
        ZuUnitEntry* pick = nullptr;
        for (auto& [e, large] : units) {
            if (e->connected || (large && connectedLarge >= 2)) continue;
            // The lowest device number wins, and on a tie the later entry, because of the <=.
            if (!pick || e->deviceNumber <= pick->deviceNumber) pick = e;
        }
        // add is already true here while unitId is still 0. addOrRemove takes a zero id as nothing
        // to do.
        if (!pick) return 0;
        // Marked before the unit list is handed on, so the calls below get the list with the new
        // unit in it. setRatesOfUnits, run next by the callers, relies on the mark too.
        pick->connected = 1;
        if (async) {
            if (const ULONG s = async->RefreshPorts(c.units)) return s;
            if (const ULONG s = async->ReadModeTables(c.units)) return s;
        }
        if (const ULONG s = AddUnitHandler(*pick)) return s;
        *unitId = pick->unitId;
        return 0;
    }
    if (connected < 3) return 0;
    ZuUnitEntry* pick = nullptr;
    // The master is passed over whatever its number. Among the other connected units the highest
    // device number goes, the later entry on a tie.
    for (auto& [e, large] : units)
        if (e->connected && !e->master && (!pick || e->deviceNumber >= pick->deviceNumber)) pick = e;
    if (!pick) return 0;
    pick->connected = 0;
    if (async)
        if (const ULONG s = async->RefreshPorts(c.units)) return s;
    // unitId and remove are filled in only after this succeeds, so an error leaves the caller with
    // nothing to remove.
    if (const ULONG s = RemoveUnitHandler(*pick)) return s;
    *unitId = pick->unitId;
    *remove = true;
    return 0;
}

// Asks the unit itself which channel it transmits on and pushes that as the system's master
// channel. OnWordClockMasterRequest later finds the unit again by comparing this channel.
ULONG CZuEnablerCtrl::SetDriverWordClockMaster(ULONG64 unitId)
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* u = UnitEntry(unitId);
    if (!h || !u || !h->device || !u->device) return FWERR_INVALID_PARAMETER;
    // A connected unit that has not failed is accepted without asking for its presence; any other
    // must be present.
    if (!(u->connected && !u->failed) && !u->device->IsPresent()) return FWERR_INVALID_PARAMETER;
    ULONG channel = 0;
    if (const ULONG s = Retry(u->device, false, [&] { return u->device->GetChannel(&channel); })) return s;
    // A copy is changed, so the connection's own system record keeps the old master channel until
    // it is read again.
    ZuSystemRecord s = c.system;
    s.masterChannel = channel;
    // The first record stands in when no entry carries the id, as one record goes along with the
    // push.
    const ZuUnitRecord* record = c.table;
    for (ULONG i = 0; i < c.tableCount; ++i)
        if (c.table[i].deviceId == unitId) record = &c.table[i];
    return h->device->PushDeviceState(PC_CHANGE_WORD_CLOCK_MASTER, 1, record, &s);
}

// Gives the master the source named in its record, and the followers a source that locks to the
// master's channel. The first error ends the pass, leaving the units after it on their former
// source.
ULONG CZuEnablerCtrl::ApplyClockSelection(const ZuUnitRecord* table, ULONG count, const ZuSystemRecord& system)
{
    ZuConnectionData& c = *connection;
    if (!table) return FWERR_INVALID_PARAMETER;
    count = std::min(count, kMaxUnits);
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->connected || e->failed || !e->device) continue;
        ZuClockSourceList list = {};
        if (const ULONG s = Retry(e->device, false, [&] { return e->device->GetClockSources(&list); })) return s;
        const ULONG sources = SourceCount(list);
        ULONG index = 0;
        ULONG channel = 0;
        const ULONG rate = system.rate;
        if (e->master) {
            const ZuUnitRecord* record = nullptr;
            for (ULONG i = 0; i < count; ++i)
                if (table[i].deviceId == e->unitId) record = &table[i];
            // An empty table still has its first slot read, so the buffer must hold at least one
            // record. After readCopy that slot is zeroed, its name is empty, and the choice falls
            // through to the first selectable source.
            if (!record && count == 0) record = &table[0];
            bool found = false;
            if (record && record->clock.current < kMaxListed) {
                const CHAR* wanted = record->clock.names[record->clock.current];
                // Names are compared over the full kTextLength, so bytes after the terminator
                // count as well. The source must also be selectable (flag 1), and an empty wanted
                // name matches nothing.
                for (ULONG i = 0; i < sources && !found; ++i)
                    if (list.flags[i] == 1 && std::memcmp(list.names[i], wanted, kTextLength) == 0 && wanted[0]) {
                        index = i;
                        found = true;
                    }
            }
            if (!found) {
                index = 0;
                while (index < sources && list.flags[index] != 1) ++index;
            }
            channel = 0xFFFFFFFFu;  // free running
        } else {
            while (index < sources && list.flags[index] == 1) ++index;
            // A follower uses the first source whose flag is not 1, so flags 1, 1, 0 give index 2,
            // together with the channel the master transmits on.
            channel = system.masterChannel;
        }
        if (const ULONG s = Retry(e->device, true, [&] { return e->device->SetClockSource(index, channel, rate); })) return s;
    }
    return 0;
}

// Compares the units with the driver's records, writes each difference into the record and sets
// the matching bit in mask, so that pushCollected can report just what changed. An error returns
// at once, with the records before it already updated. rateOnly leaves the clock list, choice and
// status alone but still refreshes channels, digital I/O and streams.
ULONG CZuEnablerCtrl::CollectUnitState(ZuUnitRecord* table, ULONG count, ZuSystemRecord* system, bool rateOnly, ULONG* mask)
{
    ZuConnectionData& c = *connection;
    if (!table || !system || !mask) return FWERR_INVALID_PARAMETER;
    *mask = 0;
    count = std::min(count, kMaxUnits);
    // 1. The master's rate.
    if (ZuUnitEntry* m = MasterEntry()) {
        ULONG rate = 0;
        if (const ULONG s = Retry(m->device, true, [&] { return m->device->GetSampleRate(&rate); })) return s;
        // The unit's own rate overrides the record's. The digital-I/O lists below are filtered by
        // this value, which is why it is settled first.
        if (rate != system->rate) {
            system->rate = rate;
            *mask |= PC_CHANGE_SAMPLE_RATE;
        }
    }
    auto recordOf = [&](ZuUnitEntry* e) -> ZuUnitRecord* {
        for (ULONG i = 0; i < count; ++i)
            if (table[i].deviceId == e->unitId) return &table[i];
        // With an empty table the first slot is lent out, so the steps below still have a record
        // to write to.
        return count == 0 ? &table[0] : nullptr;
    };
    // 2. Transmit channels.
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->connected || e->failed) continue;
        ZuUnitRecord* r = recordOf(e);
        // The master transmits on the system's channel, any other unit on the one in its record; a
        // follower without a record is left as it is.
        const ULONG channel = e->master ? system->masterChannel : (r ? r->transmit[0].channel : 0);
        if (!e->master && !r) continue;
        if (const ULONG s = Retry(e->device, false, [&] { return e->device->SetChannel(channel); })) return s;
    }
    // 3. Per unit.
    auto fresh = std::unique_ptr<ZuUnitRecord>(new (std::nothrow) ZuUnitRecord);
    if (!fresh) return FWERR_OUT_OF_MEMORY;
    for (ZuUnitEntry* e : c.units) {
        if (e->host || !e->connected || e->failed) continue;
        ZuUnitRecord* r = recordOf(e);
        if (!r) continue;
        ZuClockSourceList list = {};
        if (!rateOnly) {
            // a. The wanted name.
            if (const ULONG s = Retry(e->device, false, [&] { return e->device->GetClockSources(&list); })) return s;
            const ULONG n = SourceCount(list);
            ULONG current = list.current;
            // The unit's own choice counts only if it is in range and selectable. With flags 0, 1,
            // 1 and current 0 the search moves on to source 1.
            if (current >= n || list.flags[current] != 1) {
                current = 0;
                while (current < n && list.flags[current] != 1) ++current;
            }
            CHAR wanted[kTextLength] = {};
            if (current < n) NormaliseSourceName(list.names[current], wanted);
            // b. The record's current name.
            const ULONG rc = std::min(r->clock.count, kMaxListed);
            // Returns 0 both for a match in the first place and for no match, so current stays a
            // usable index.
            auto positionOf = [&](const CHAR* name) -> ULONG {
                for (ULONG i = 0; i < std::min(r->clock.count, kMaxListed); ++i)
                    if (std::memcmp(r->clock.names[i], name, kTextLength) == 0) return i;
                return 0;
            };
            // Compared by name because the indexes differ: the unit counts all its sources, the
            // record only the selectable ones.
            if (r->clock.current >= kMaxListed || std::memcmp(r->clock.names[r->clock.current], wanted, kTextLength) != 0) {
                r->clock.current = positionOf(wanted);
                *mask |= PC_CHANGE_CLOCK_SOURCE_LIST;
            }
            (void)rc;
            // c. The list itself.
            CHAR designated[kTextLength] = {};
            // The chosen name is kept aside because rewriting the list can shift it. With names A,
            // B, C and current 2, losing A makes the list B, C, and the lookup after the loop sets
            // current to 1.
            if (r->clock.current < kMaxListed) std::memcpy(designated, r->clock.names[r->clock.current], kTextLength);
            ULONG selectable = 0;
            for (ULONG i = 0; i < n; ++i) selectable += list.flags[i] == 1;
            if (selectable != r->clock.count) {
                r->clock.count = selectable;
                // Cleared so that a shorter list leaves no old names behind its new end.
                std::memset(r->clock.names, 0, sizeof r->clock.names);
                *mask |= PC_CHANGE_CLOCK_SOURCE_LIST;
            }
            ULONG at = 0;
            // i runs over the unit's sources and at over the record's slots. Flags 1, 0, 1 put
            // sources 0 and 2 into slots 0 and 1.
            for (ULONG i = 0; i < n; ++i) {
                if (list.flags[i] != 1) continue;
                CHAR name[kTextLength];
                NormaliseSourceName(list.names[i], name);
                if (std::memcmp(r->clock.names[at], name, kTextLength) != 0) {
                    std::memcpy(r->clock.names[at], name, kTextLength);
                    *mask |= PC_CHANGE_CLOCK_SOURCE_LIST;
                }
                ++at;
            }
            r->clock.current = positionOf(designated);
        }
        // d. A command unit's clock status.
        std::vector<BYTE> reply;
        // Read even when rateOnly is set, and before step e, which takes the per-source status
        // from this block.
        if (!e->registerSpace) {
            if (!async) return FWERR_ASYNC_UNAVAILABLE;
            if (const ULONG s = async->QueryUnit(*e, kCmdClockStatus, &reply)) return s;
            DecodeReply(reply.data(), reply.size(), e->clockStatus);
        }
        if (!rateOnly) {
            // e. The status of each selectable source.
            ULONG at = 0;
            // Walks the sources in the same order as step c, so status[at] belongs to names[at].
            // The status block is indexed by i, the unit's own numbering.
            for (ULONG i = 0; i < SourceCount(list); ++i) {
                if (list.flags[i] != 1) continue;
                ULONG status = 0;
                if (e->registerSpace) {
                    if (const ULONG s = readStableStatus(*e, &status)) return s;
                } else {
                    status = ClockStatusOf(e->clockStatus, i);
                }
                // ClockStatusOf can return a raw byte, so anything but 1 is folded to 0; a status
                // of 2 is stored as 0.
                if (status != 1) status = 0;
                if (r->clock.status[at] != status) {
                    r->clock.status[at] = status;
                    *mask |= PC_CHANGE_CLOCK_SOURCE_STATUS;
                }
                ++at;
            }
        }
        // f. A command unit's digital-I/O mode and list.
        if (!e->registerSpace) {
            ULONG mode = 0;
            if (async)
                if (const ULONG s = async->QueryUnitMode(*e, &mode)) return s;
            bool modeChanged = false, nameCopied = false;
            const ULONG modes = ModeCount(e->modes);
            // mode indexes the unit's full table, while the record's current indexes the list
            // filtered by rate, so the two are compared through their names.
            if (mode < modes && r->digitalIo.current < kMaxListed &&
                std::memcmp(r->digitalIo.names[r->digitalIo.current], e->modes.modes[mode].name, kTextLength) != 0) {
                // Provisional: this is still the unit's numbering and is converted once the
                // filtered list is known.
                r->digitalIo.current = mode;
                modeChanged = true;
            }
            const int rateIndex = RateIndex(system->rate);
            ULONG listed = 0, leftOutBefore = 0;
            for (ULONG i = 0; i < modes; ++i) {
                // The rate's place in SampleRateTable is its bit in masterMask. A rate outside the
                // table gives -1 and lists no mode.
                const bool in = rateIndex >= 0 && (e->modes.modes[i].masterMask & (1u << rateIndex));
                if (!in) {
                    if (i < mode) ++leftOutBefore;
                    continue;
                }
                if (std::memcmp(r->digitalIo.names[listed], e->modes.modes[i].name, kTextLength) != 0) {
                    std::memcpy(r->digitalIo.names[listed], e->modes.modes[i].name, kTextLength);
                    nameCopied = true;
                }
                ++listed;
            }
            // Turns the unit's index into a place in the filtered list: mode 3 with one earlier
            // mode left out becomes 2.
            if (modeChanged) r->digitalIo.current = mode >= leftOutBefore ? mode - leftOutBefore : 0;
            // The lower limit of 1 lets current stay 0 when the list is empty; an index past the
            // end falls back to 0.
            if (r->digitalIo.current >= std::max<ULONG>(listed, 1)) r->digitalIo.current = 0;
            // One bit at most is set here. A changed list takes precedence, and a mode change is
            // reported by itself only when count and names stayed the same.
            if (listed != r->digitalIo.count) {
                r->digitalIo.count = listed;
                *mask |= PC_CHANGE_DIGITAL_IO_MODE_LIST;
            } else if (nameCopied) {
                *mask |= PC_CHANGE_DIGITAL_IO_MODE_LIST;
            } else if (modeChanged) {
                *mask |= PC_CHANGE_DIGITAL_IO_MODE;
            }
        }
        // g. The description afresh.
        std::memset(fresh.get(), 0, sizeof *fresh);
        // fresh is shared by all units, so it is cleared before each call to keep one unit's names
        // out of the comparison for the next.
        if (const ULONG s = Retry(e->device, true, [&] { return e->device->GetDeviceInfo(fresh.get()); })) return s;
        auto compare = [&](ZuStreamBlock& have, const ZuStreamBlock& now) {
            // A new channel count replaces all channel names at once and is reported as a channel
            // change; names are not compared one by one in that case, and port names wait for a
            // later pass.
            if (have.channelCount != now.channelCount) {
                have.channelCount = std::min(now.channelCount, kMaxChannels);
                std::memcpy(have.channelNames, now.channelNames, sizeof have.channelNames);
                *mask |= PC_CHANGE_STREAM_CHANNELS;
                return;
            }
            for (ULONG j = 0; j < std::min(have.channelCount, kMaxChannels); ++j)
                if (std::memcmp(have.channelNames[j], now.channelNames[j], kTextLength) != 0) {
                    std::memcpy(have.channelNames[j], now.channelNames[j], kTextLength);
                    *mask |= PC_CHANGE_STREAM_NAMES;
                }
            // Only ports that both sides have are compared, capped at kMaxPorts, and the port
            // count itself stays as it was.
            for (ULONG k = 0; k < std::min(std::min(have.portCount, now.portCount), kMaxPorts); ++k)
                if (std::memcmp(have.portNames[k], now.portNames[k], kTextLength) != 0) {
                    std::memcpy(have.portNames[k], now.portNames[k], kTextLength);
                    *mask |= PC_CHANGE_STREAM_NAMES;
                }
        };
        compare(r->transmit[0], fresh->transmit[0]);
        compare(r->receive, fresh->receive);
    }
    return 0;
}

// Reads the driver's table afresh, changes the status of the master's current source and pushes
// the table back. A missing record, or a status already equal, ends with 0 and no push.
ULONG CZuEnablerCtrl::SetMasterClockStatus(ULONG status)
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* m = MasterEntry();
    // Failing a MasterEntry, the last present unit that carries the master mark is taken, whether
    // or not it is connected or marked failed.
    if (!m)
        for (ZuUnitEntry* e : c.units)
            if (!e->host && e->master && e->device && e->device->IsPresent()) m = e;
    if (!h || !m || !h->device) return FWERR_INVALID_PARAMETER;
    auto table = std::unique_ptr<ZuUnitRecord[]>(new (std::nothrow) ZuUnitRecord[kMaxUnits]);
    if (!table) return FWERR_OUT_OF_MEMORY;
    std::memset(table.get(), 0, sizeof(ZuUnitRecord) * kMaxUnits);
    ZuSystemRecord system = {};
    ULONG count = 0;
    if (const ULONG s = RetryBusy([&] { return h->device->GetDeviceTable(&count, table.get(), &system); })) return s;
    count = std::min(count, kMaxUnits);
    for (ULONG i = 0; i < count; ++i) {
        ZuUnitRecord& r = table[i];
        if (r.deviceId != m->unitId) continue;
        if (r.clock.current >= kMaxListed || r.clock.status[r.clock.current] == status) return 0;
        r.clock.status[r.clock.current] = status;
        return RetryBusy([&] { return h->device->PushDeviceState(PC_CHANGE_CLOCK_SOURCE_STATUS, count, table.get(), &system); });
    }
    return 0;
}

// Compares a command unit's clock status with a cached copy of the driver's table and pushes each
// difference. The generation is asked for on each poll, the table itself only when that or the
// host has changed.
ULONG CZuEnablerCtrl::PollMasterClockStatus()
{
    ZuConnectionData& c = *connection;
    ZuUnitEntry* h = HostEntry();
    ZuUnitEntry* m = MasterEntry();
    if (!m)
        for (ZuUnitEntry* e : c.units)
            if (!e->host && e->master && e->device && e->device->IsPresent()) m = e;
    if (!h || !m || !h->device) return FWERR_INVALID_PARAMETER;
    if (m->registerSpace) return 0;
    ULONG generation = 0;
    if (const ULONG s = h->device->GetGeneration(&generation)) return s;
    if (generation != cacheGeneration_ || h->unitId != cacheHost_) {
        std::memset(cache_, 0, sizeof cache_);
        std::memset(&cacheSystem_, 0, sizeof cacheSystem_);
        ULONG count = 0;
        if (const ULONG s = RetryBusy([&] { return h->device->GetDeviceTable(&count, cache_, &cacheSystem_); })) return s;
        cacheCount_ = std::min(count, kMaxUnits);
        // Stored only after the table was read, so a failed read is tried again on the next poll.
        cacheGeneration_ = generation;
        cacheHost_ = h->unitId;
    }
    if (cacheCount_ == 0) return 0;
    if (!async) return FWERR_ASYNC_UNAVAILABLE;
    // Comes before the loop, which takes the status of the sources not in use from the master's
    // clockStatus.
    if (const ULONG s = async->ReadClockStatus(*m)) return s;
    ZuUnitRecord* r = nullptr;
    for (ULONG i = 0; i < cacheCount_; ++i)
        if (cache_[i].deviceId == m->unitId) r = &cache_[i];
    if (!r) return FWERR_REGISTRY;
    for (ULONG i = 0; i < std::min(r->clock.count, kMaxListed); ++i) {
        ULONG status;
        if (i == r->clock.current) {
            const DWORD last = c.lastClockNotification;
            // The source in use is checked only when a notification is noted and more than 2000 ms
            // old. The unsigned difference holds across the tick counter's wrap: last 0xFFFFFF00
            // and now 0x00000700 give 2048.
            if (!last || GetTickCount() - last <= 2000) continue;
            if (const ULONG s = readStableStatus(*m, &status)) return s;
            // Zero means no notification is waiting. It is reset only after a successful read, so
            // an error leaves the check due.
            c.lastClockNotification = 0;
        } else {
            status = ClockStatusOf(m->clockStatus, i);
        }
        if (status == r->clock.status[i]) continue;
        r->clock.status[i] = status;
        if (const ULONG s = h->device->PushDeviceState(PC_CHANGE_CLOCK_SOURCE_STATUS, cacheCount_, cache_, &cacheSystem_)) return s;
    }
    return 0;
}

// Without a host there is no driver to tell, which counts as success.
ULONG CZuEnablerCtrl::SetDriverRateList(ULONG count, const ULONG* rates)
{
    CZuDevice* host = FindLocalEntry();
    return host ? host->SetSampleRateList(count, rates) : 0;
}

}  // namespace connmgr
