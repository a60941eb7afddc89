// Plug groups and channel groups of a plug layout: a run of consecutive plugs (channels) with a
// direction and common properties, which translates (direction, position) and (plug, class,
// channel, port) addresses into plug and channel objects and writes its descriptor table.
#pragma once

#include <cstdint>
#include <vector>

#include "halmodel/channels.h"
#include "halmodel/plugs.h"

namespace halmodel {

// Sample rate of each bit of a rate mask (bits 0 to 6).
inline constexpr ULONG kRateOfBit[7] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Base of the plug and channel groups: a record supplies the run (first_, count_) and its
// properties, then binding resolves that run into object pointers. Parsing and binding are
// separate steps, so a parsed group can answer its count, direction and rate mask before it has
// any member. The pointers are borrowed: CNCPSpace, for one, owns its channels through unique_ptr,
// so after that space is cleared or loaded again the group must be bound anew before a member is
// used.
template <class Member>
class CGroup {
public:
    virtual ~CGroup() = default;
    // The index is a position inside the group, not an index in the space: in a bound group with
    // first_ 4, index 2 gives object 6. Null past the bound members, and so for every index before
    // binding.
    Member* GetMember(ULONG index) const { return index < members_.size() ? members_[index] : nullptr; }
    // Number of members bound so far, while GetCount gives the number the record named; the two
    // can differ until a bind succeeds.
    ULONG MemberCount() const { return ULONG(members_.size()); }
    void SetTableAddress(std::uint64_t address) { table_ = address; }
    std::uint64_t GetTableAddress() const { return table_; }
    std::uint8_t GetDirection() const { return direction_; }
    bool GetFlag() const { return flag_; }
    // Bit i stands for kRateOfBit[i]: a mask of 0x06 has bits 1 and 2 set, so it means 44100 and
    // 48000. Bit 7 has no entry in that table, so a walk over the mask must stop at bit 6.
    std::uint8_t GetRateMask() const { return rateMask_; }
    ULONG GetCount() const { return count_; }
    ULONG GetFirst() const { return first_; }
    [[nodiscard]] ULONG GetSupportedRates(ULONG index, ULONG capacity, ULONG* array, ULONG* count) const;
    [[nodiscard]] ULONG WriteTable(IRegisterAccess& t, ULONG* length);

protected:
    // The fields every group record carries (plug and channel group records alike).
    template <class Record>
    void ParseCommon(const Record& record, ULONG count, ULONG first)
    {
        rateMask_ = record.rateMask;
        // The run comes in as arguments, so a record type only has to offer rateMask, direction()
        // and flag() to be parsed here.
        count_ = count;
        first_ = first;
        direction_ = record.direction();
        flag_ = record.flag();
    }
    // The members are the space's objects first .. first + count - 1 (`lookup` gives one or null),
    // each handed to `bound`; 4603 when one is missing.
    template <class Lookup, class Bound>
    ULONG BindMembers(Lookup&& lookup, Bound&& bound)
    {
        // Starting from an empty list lets a group be bound again after a reload without keeping
        // pointers from the earlier objects.
        members_.clear();
        for (ULONG i = 0; i < count_; ++i) {
            Member* m = lookup(first_ + i);
            // Stops at the first gap and keeps the members already added: with first_ 4, count_ 3
            // and object 6 missing, members_ holds objects 4 and 5 when the error is returned. A
            // count of 0 succeeds with no members.
            if (!m) return FWERR_INVALID_PARAMETER;
            bound(*m);
            members_.push_back(m);
        }
        return FWERR_SUCCESS;
    }

    std::vector<Member*> members_;
    // Bus address of the descriptor table, 0 until SetTableAddress is called; neither parsing nor
    // binding changes it.
    std::uint64_t table_ = 0;
    std::uint8_t rateMask_ = 0;
    ULONG count_ = 0;
    ULONG first_ = 0;
    std::uint8_t direction_ = 0;
    bool flag_ = false;
};

class CISPGroup : public CGroup<CISP> {
public:
    // From a plug group record and its 16-bit entries.
    CISPGroup(const PlugGroupRecord& record, std::vector<std::uint16_t> entries);

    std::uint8_t GetModeMask() const { return modeMask_; }
    const std::vector<std::uint16_t>& GetEntries() const { return entries_; }

    [[nodiscard]] ULONG Bind(const CISPSpace& space);
    [[nodiscard]] ULONG GetPlugIndex(ULONG i, LONG* out) const;
    [[nodiscard]] ULONG GetPlugSpeed(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG SetPlugSpeed(ULONG i, ULONG code, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugBandwidthOverhead(ULONG i, LONG* out) const;
    [[nodiscard]] ULONG GetPlugSytOffset(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG SetPlugSytOffset(ULONG i, ULONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugDelay(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG GetPlugChannel(ULONG i, LONG* out) const;
    [[nodiscard]] ULONG SetPlugChannel(ULONG i, LONG channel, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugMode(ULONG i, LONG* out) const;
    [[nodiscard]] ULONG SetPlugMode(ULONG i, LONG code, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugAllocatedBandwidth(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG SetPlugAllocatedBandwidth(ULONG i, ULONG units, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugState(ULONG i, ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugStateForClass128(ULONG i, ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG GetSupportedModes(ULONG i, ULONG capacity, LONG* array, ULONG* count) const;
    [[nodiscard]] ULONG GetFirstSyncOutIndex(ULONG* out) const;
    [[nodiscard]] ULONG AnyRunning(UCHAR* out, IRegisterAccess& t);
    [[nodiscard]] ULONG StartAll(IRegisterAccess& t);
    [[nodiscard]] ULONG StopAll(IRegisterAccess& t);
    [[nodiscard]] ULONG FindByChannel(LONG channel, bool* found, CISP** plug) const;
    [[nodiscard]] ULONG FindPosition(ULONG plugIndex, LONG* position) const;

private:
    std::uint16_t kept_ = 0;
    std::uint8_t modeMask_ = 0;
    std::vector<std::uint16_t> entries_;
};

class CNCPGroup : public CGroup<CNCP> {
public:
    explicit CNCPGroup(const ChannelGroupRecord& record);

    std::uint16_t GetClassMask() const { return classMask_; }
    // The space is const, yet its GetChannel hands out mutable CNCP pointers, so a bound group can
    // still change its channels.
    [[nodiscard]] ULONG Bind(const CNCPSpace& space);
    LONG GetPrimaryClass() const;
    bool SupportsClass(LONG c) const;
    [[nodiscard]] ULONG GetSupportedFormats(LONG c, ULONG capacity, LONG* array, ULONG* count) const;
    [[nodiscard]] ULONG CountChannels(LONG c, ULONG* out) const;
    [[nodiscard]] ULONG GetPortCount(LONG c, ULONG* out) const;
    [[nodiscard]] ULONG CountPlugChannels(ULONG p, LONG c, ULONG* out) const;
    // Resolves a (plug, class, channel, port) address to the mirrored channel. The object belongs
    // to the channel space, so the pointer must not outlive a reload of that space.
    CNCP* FindChannel(ULONG p, LONG c, ULONG d, ULONG e) const;
    [[nodiscard]] ULONG AnyEnabled(ULONG p, bool* out) const;
    [[nodiscard]] ULONG GetChannelClass(ULONG p, LONG c, ULONG d, LONG* out) const;
    [[nodiscard]] ULONG SetChannelClass(ULONG p, LONG c, ULONG d, LONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetChannelOffset(ULONG p, LONG c, ULONG d, ULONG* out) const;
    // Takes no register access, and neither the group nor CNCP keeps one, so this can change only
    // the mirrored image; a call that is given an access has to carry the offset to the unit.
    [[nodiscard]] ULONG SetChannelOffset(ULONG p, LONG c, ULONG d, ULONG offset);
    [[nodiscard]] ULONG GetChannelMapping(ULONG p, LONG c, ULONG d, ULONG e, LONG* out) const;
    [[nodiscard]] ULONG SetChannelMapping(ULONG p, LONG c, ULONG d, ULONG e, ULONG mapping, IRegisterAccess& t);
    [[nodiscard]] ULONG GetChannelName(ULONG p, LONG c, ULONG d, ULONG e, char* buffer, ULONG capacity) const;
    [[nodiscard]] ULONG GetChannelState(ULONG p, LONG c, ULONG d, ULONG e, ULONG* out, IRegisterAccess& t);

private:
    ULONG membersOfPlug(ULONG p) const;
    std::uint16_t classMask_ = 0;
};

}  // namespace halmodel
