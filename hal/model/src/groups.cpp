/*
 * Implements the groups that gather plugs or channels under shared masks, with the common part in
 * the template CGroup. Bind turns the index range of a record into member pointers taken from a
 * space, and later calls address members by position in the group. Plug calls check the position
 * and forward to the plug; channel calls first let FindChannel pick a channel from plug number,
 * class and position. The channels belong to CNCPSpace, so groups must be bound again after that
 * space is reloaded. Member entries can be null, and the loops skip them.
 */
#include "halmodel/groups.h"

#include <type_traits>

namespace halmodel {

// The mask belongs to the group, so index is only checked. Bits are taken in rising order: mask
// 0x06 gives kRateOfBit[1] and kRateOfBit[2], and with capacity 1 just the first, with *count 1.
template <class Member>
ULONG CGroup<Member>::GetSupportedRates(ULONG index, ULONG capacity, ULONG* array, ULONG* count) const
{
    *count = 0;
    if (!GetMember(index)) return FWERR_INVALID_PARAMETER;
    for (int bit = 0; bit < 7; ++bit)
        if ((rateMask_ >> bit) & 1 && *count < capacity) array[(*count)++] = kRateOfBit[bit];
    return FWERR_SUCCESS;
}

// Lays out a header followed by one descriptor per non-null member, packed without gaps, and hands
// the members their descriptor addresses on the way. SetTableAddress must have been called with a
// nonzero address.
template <class Member>
ULONG CGroup<Member>::WriteTable(IRegisterAccess& t, ULONG* length)
{
    constexpr ULONG kSize = std::is_same_v<Member, CISP> ? ULONG(sizeof(PlugDescriptor)) : ULONG(sizeof(ChannelDescriptor));
    *length = sizeof(DescriptorHeader);
    if (!table_) return FWERR_NOT_FOUND;
    // Nothing is written here, but *length already counts the header, so a caller that adds up
    // lengths still leaves room for it. The header's target also needs the first member.
    if (members_.empty() || !members_[0]) return FWERR_SUCCESS;
    std::uint64_t position = table_ + sizeof(DescriptorHeader);
    bool wrote = false;
    for (Member* m : members_) {
        if (!m) continue;
        // Must precede WriteDescriptor, which writes to the address stored in the member.
        m->SetDescriptorAddress(position);
        const ULONG status = m->WriteDescriptor(t, nullptr);
        if (status != FWERR_SUCCESS) return status;
        position += kSize;
        *length += kSize;
        wrote = true;
    }
    if (!wrote) return FWERR_SUCCESS;
    // The header goes out after the entries, so a failed entry leaves it unwritten. Its data
    // length leaves out the header itself: two entries give 2 * kSize.
    DescriptorHeader header{};
    header.type = kDescriptorGroupTable;
    header.setDataLength(*length - sizeof(DescriptorHeader));
    header.target.set(windowOffset(members_[0]->GetBlockAddress()));
    return t.writeBytes(table_, &header, sizeof header);
}

// The member bodies above are in this source file, so other sources can link only against the
// types instantiated here; a new member type needs its own line.
template class CGroup<CISP>;
template class CGroup<CNCP>;

// --- Plug groups ---------------------------------------------------------------------------------

CISPGroup::CISPGroup(const PlugGroupRecord& record, std::vector<std::uint16_t> entries) : entries_(std::move(entries))
{
    ParseCommon(record, record.plugCount.get(), record.firstPlug.get());
    kept_ = record.kept.get();
    modeMask_ = record.modeMask();
}

ULONG CISPGroup::Bind(const CISPSpace& space)
{
    // The first callable looks up a plug by its index in the space; the second, for work on a
    // bound member, has nothing to do for plugs.
    return BindMembers([&](ULONG index) { return space.GetPlug(index); }, [](CISP&) {});
}

// Declares plug in the calling method and returns from that method on a bad position. It expands
// to several statements, so use it once per scope and not as the body of an if without braces.
#define JM_PLUG_OR_FAIL(i)     \
    CISP* plug = GetMember(i); \
    if (!plug) return FWERR_INVALID_PARAMETER

// Turns a position in the group into the plug's index; FindPosition goes the other way. *out is -1
// for a bad position.
ULONG CISPGroup::GetPlugIndex(ULONG i, LONG* out) const
{
    *out = -1;
    JM_PLUG_OR_FAIL(i);
    *out = LONG(plug->GetIndex());
    return FWERR_SUCCESS;
}

// Leaves *out untouched for a bad position, unlike the getters that preset it, so the status has
// to be checked before the value is used.
ULONG CISPGroup::GetPlugSpeed(ULONG i, ULONG* out) const
{
    JM_PLUG_OR_FAIL(i);
    return plug->GetSpeed(out);
}

ULONG CISPGroup::SetPlugSpeed(ULONG i, ULONG code, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->SetSpeed(code, t);
}

ULONG CISPGroup::GetPlugBandwidthOverhead(ULONG i, LONG* out) const
{
    JM_PLUG_OR_FAIL(i);
    return plug->GetBandwidthOverhead(out);
}

ULONG CISPGroup::GetPlugSytOffset(ULONG i, ULONG* out) const
{
    *out = 0;
    JM_PLUG_OR_FAIL(i);
    return plug->GetSytOffset(out);
}

ULONG CISPGroup::SetPlugSytOffset(ULONG i, ULONG value, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->SetSytOffset(value, t);
}

ULONG CISPGroup::GetPlugDelay(ULONG i, ULONG* out) const
{
    *out = 0;
    JM_PLUG_OR_FAIL(i);
    return plug->GetDelay(out);
}

ULONG CISPGroup::GetPlugChannel(ULONG i, LONG* out) const
{
    *out = -1;
    JM_PLUG_OR_FAIL(i);
    return plug->GetChannel(out);
}

ULONG CISPGroup::SetPlugChannel(ULONG i, LONG channel, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->SetChannel(channel, t);
}

ULONG CISPGroup::GetPlugMode(ULONG i, LONG* out) const
{
    JM_PLUG_OR_FAIL(i);
    return plug->GetMode(out);
}

ULONG CISPGroup::SetPlugMode(ULONG i, LONG code, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->SetMode(code, t);
}

ULONG CISPGroup::GetPlugAllocatedBandwidth(ULONG i, ULONG* out) const
{
    JM_PLUG_OR_FAIL(i);
    return plug->GetBandwidth(out);
}

ULONG CISPGroup::SetPlugAllocatedBandwidth(ULONG i, ULONG units, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->SetBandwidth(units, t);
}

ULONG CISPGroup::GetPlugState(ULONG i, ULONG* out, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->GetState(out, t);
}

ULONG CISPGroup::GetPlugStateForClass128(ULONG i, ULONG* out, IRegisterAccess& t)
{
    JM_PLUG_OR_FAIL(i);
    return plug->GetStateForClass128(out, t);
}

#undef JM_PLUG_OR_FAIL

// Bits 0 to 2 stand for modes 0 to 2, and bit 3 is reported as -1. Mask 0x9 gives 0 and -1 with
// *count 2. Entries beyond capacity are neither stored nor counted.
ULONG CISPGroup::GetSupportedModes(ULONG i, ULONG capacity, LONG* array, ULONG* count) const
{
    *count = 0;
    if (!GetMember(i)) return FWERR_INVALID_PARAMETER;
    for (int k = 0; k < 4; ++k)
        if ((modeMask_ >> k) & 1 && *count < capacity) array[(*count)++] = k == 3 ? -1 : k;
    return FWERR_SUCCESS;
}

// Asks the member at position 0 only. A missing first member gives FWERR_NOT_FOUND here, not the
// invalid-parameter code of the calls that take a position.
ULONG CISPGroup::GetFirstSyncOutIndex(ULONG* out) const
{
    CISP* plug = GetMember(0);
    if (!plug) return FWERR_NOT_FOUND;
    return plug->GetSyncOutIndex(out);
}

// Combines the answers with OR and asks the remaining plugs even after a running one was found, so
// the cost grows with the group.
ULONG CISPGroup::AnyRunning(UCHAR* out, IRegisterAccess& t)
{
    *out = 0;
    for (CISP* plug : members_) {
        UCHAR running = 0;
        if (plug) (void)plug->GetRunning(&running, t);  // always 0: a failed read is "not running"
        *out |= running;
    }
    return FWERR_SUCCESS;
}

// Ends at the first failure and leaves the plugs started before it running; a caller that wants
// all or none has to stop them itself.
ULONG CISPGroup::StartAll(IRegisterAccess& t)
{
    for (CISP* plug : members_) {
        if (!plug) continue;
        const ULONG status = plug->Start(t);
        if (status != FWERR_SUCCESS) return status;
    }
    return FWERR_SUCCESS;
}

// Plugs behind the first failing one are not asked to stop, so an error means that part of the
// group may still run.
ULONG CISPGroup::StopAll(IRegisterAccess& t)
{
    for (CISP* plug : members_) {
        if (!plug) continue;
        const ULONG status = plug->Stop(t);
        if (status != FWERR_SUCCESS) return status;
    }
    return FWERR_SUCCESS;
}

// The first match wins, and a plug whose channel can't be read is passed over. No match is still a
// success, so look at *found rather than the status.
ULONG CISPGroup::FindByChannel(LONG channel, bool* found, CISP** plug) const
{
    *found = false;
    *plug = nullptr;
    for (CISP* p : members_) {
        LONG c = -1;
        if (p && p->GetChannel(&c) == FWERR_SUCCESS && c == channel) {
            *found = true;
            *plug = p;
            break;
        }
    }
    return FWERR_SUCCESS;
}

// For a group holding plugs 4, 5 and 6, index 5 gives position 1, while index 9 leaves -1 with a
// success status.
ULONG CISPGroup::FindPosition(ULONG plugIndex, LONG* position) const
{
    *position = -1;
    for (ULONG i = 0; i < members_.size(); ++i)
        if (members_[i] && members_[i]->GetIndex() == plugIndex) {
            *position = LONG(i);
            break;
        }
    return FWERR_SUCCESS;
}

// --- Channel groups ------------------------------------------------------------------------------

CNCPGroup::CNCPGroup(const ChannelGroupRecord& record)
{
    ParseCommon(record, record.channelCount.get(), record.firstChannel.get());
    classMask_ = record.classMask();
}

ULONG CNCPGroup::Bind(const CNCPSpace& space)
{
    return BindMembers([&](ULONG index) { return space.GetChannel(index); }, [this](CNCP& channel) { channel.SetOwner(this); });
}

namespace {
constexpr std::uint16_t kClass0Bits = 0x301F;  // bits 0..4, 12, 13
constexpr std::uint16_t kClass128Bits = 0x0020;
}  // namespace

// The lowest usable bit decides. Mask 0x0021 meets bit 0 first and gives kClassIec60958; mask
// 0x1020 meets bit 5 before bit 12 and gives kClassMidi. Bits 6 to 11 are passed over, and -1
// means no usable bit.
LONG CNCPGroup::GetPrimaryClass() const
{
    for (int bit = 0; bit < 14; ++bit) {
        if (!((classMask_ >> bit) & 1)) continue;
        if (bit == 5) return kClassMidi;
        if ((kClass0Bits >> bit) & 1) return kClassIec60958;
    }
    return -1;
}

// Acts as the gate for the calls below that take a class: only 0 and 128 can pass, and one
// matching mask bit is enough.
bool CNCPGroup::SupportsClass(LONG c) const
{
    if (c == 0) return classMask_ & kClass0Bits;
    if (c == 128) return classMask_ & kClass128Bits;
    return false;
}

// The class is only checked; the list itself follows the mask. *count goes on past capacity, so a
// caller can learn the size it needs: mask 0x0003 with capacity 1 stores format 0 and sets *count
// to 2.
ULONG CNCPGroup::GetSupportedFormats(LONG c, ULONG capacity, LONG* array, ULONG* count) const
{
    *count = 0;
    if (!SupportsClass(c)) return FWERR_INVALID_PARAMETER;
    if (c != 0 && c != 128) return FWERR_SUCCESS;
    static constexpr struct {
        int bit;
        LONG format;
    } kFormats[] = {{0, 0}, {1, 64}, {5, 128}};
    for (const auto& f : kFormats) {
        if (!((classMask_ >> f.bit) & 1)) continue;
        if (*count < capacity) array[*count] = f.format;
        ++*count;
    }
    return FWERR_SUCCESS;
}

// Class-128 channels carry eight MIDI ports each: k ports need (k + 7) / 8 channels.
ULONG CNCPGroup::CountChannels(LONG c, ULONG* out) const
{
    *out = 0;
    if (!SupportsClass(c)) return FWERR_INVALID_PARAMETER;
    *out = c == 0 ? count_ : (count_ + 7) / 8;
    return FWERR_SUCCESS;
}

// Uses the count of the whole group, not of one plug: for class 128 a count of 3 gives 3 and a
// count of 12 gives 8. Class 0 has one port per channel.
ULONG CNCPGroup::GetPortCount(LONG c, ULONG* out) const
{
    if (!SupportsClass(c)) return FWERR_INVALID_PARAMETER;
    *out = c == 128 ? (count_ < 8 ? count_ : 8) : 1;
    return FWERR_SUCCESS;
}

// Compares with the plug number in each channel's image, so a SetPlug counts here at once, before
// it reaches the device.
ULONG CNCPGroup::membersOfPlug(ULONG p) const
{
    ULONG k = 0;
    for (CNCP* m : members_) {
        ULONG plug = 0;
        if (m && m->GetPlug(&plug) == FWERR_SUCCESS && plug == p) ++k;
    }
    return k;
}

// With 10 channels on the plug, class 0 gives 10 and class 128 gives 17 / 8 = 2, the second one
// partly filled.
ULONG CNCPGroup::CountPlugChannels(ULONG p, LONG c, ULONG* out) const
{
    *out = 0;
    if (!SupportsClass(c)) return FWERR_INVALID_PARAMETER;
    const ULONG k = membersOfPlug(p);
    *out = c == 0 ? k : (k + 7) / 8;
    return FWERR_SUCCESS;
}

// Picks a channel in one of three ways. With a nonzero direction, d is compared with the channel's
// own index, and p and e play no part. With direction 0, d counts the channels on plug p: single
// ones for class 0, blocks of eight for class 128 with e as the place inside the block. Null means
// no such channel.
CNCP* CNCPGroup::FindChannel(ULONG p, LONG c, ULONG d, ULONG e) const
{
    if (!SupportsClass(c)) return nullptr;
    if (direction_) {
        for (CNCP* m : members_)
            if (m && m->GetIndex() == d) return m;
        return nullptr;
    }
    if (c == 0) {
        ULONG n = 0;
        for (CNCP* m : members_) {
            ULONG plug = 0;
            // The counter must stay last in the condition, so that it advances only for channels
            // on plug p.
            if (m && m->GetPlug(&plug) == FWERR_SUCCESS && plug == p && n++ == d) return m;
        }
        return nullptr;
    }
    if (c == 128) {
        const ULONG k = membersOfPlug(p);
        // Rejects blocks beyond the last early. With k = 10, d = 2 fails here, while d = 1 goes
        // on: e = 1 looks for the tenth channel and finds it, e = 2 looks for the eleventh and
        // ends in null.
        if (k / 8 < d) return nullptr;
        // Computed in 64 bits so that large values of d or e can't wrap round to a low position.
        const std::uint64_t wanted = 8ull * d + e + 1;
        std::uint64_t n = 0;
        for (CNCP* m : members_) {
            ULONG plug = 0;
            if (m && m->GetPlug(&plug) == FWERR_SUCCESS && plug == p && ++n == wanted) return m;
        }
    }
    return nullptr;
}

// Looks at the register images only, so no bus traffic arises and a state changed by the device
// itself goes unnoticed.
ULONG CNCPGroup::AnyEnabled(ULONG p, bool* out) const
{
    *out = false;
    for (CNCP* m : members_) {
        ULONG plug = 0;
        if (m && m->GetPlug(&plug) == FWERR_SUCCESS && plug == p && m->IsEnabled()) {
            *out = true;
            break;
        }
    }
    return FWERR_SUCCESS;
}

// Passes 0 for e, as do the class setter and the offset calls below. For class 128 in direction 0,
// the first channel of block d thus answers for the block.
ULONG CNCPGroup::GetChannelClass(ULONG p, LONG c, ULONG d, LONG* out) const
{
    CNCP* ch = FindChannel(p, c, d, 0);
    if (!ch) return FWERR_NOT_FOUND;
    return ch->GetClass(out);
}

ULONG CNCPGroup::SetChannelClass(ULONG p, LONG c, ULONG d, LONG value, IRegisterAccess& t)
{
    CNCP* ch = FindChannel(p, c, d, 0);
    if (!ch) return FWERR_NOT_FOUND;
    return ch->SetClass(value, t);
}

ULONG CNCPGroup::GetChannelOffset(ULONG p, LONG c, ULONG d, ULONG* out) const
{
    CNCP* ch = FindChannel(p, c, d, 0);
    if (!ch) return FWERR_NOT_FOUND;
    return ch->GetOffset(out);
}

// Takes no register access because SetOffset changes just the image; the value waits there for a
// Commit.
ULONG CNCPGroup::SetChannelOffset(ULONG p, LONG c, ULONG d, ULONG offset)
{
    CNCP* ch = FindChannel(p, c, d, 0);
    if (!ch) return FWERR_NOT_FOUND;
    return ch->SetOffset(offset);
}

// With a nonzero direction, a disabled channel reads as -1. In direction 0 the stored mapping of 0
// to 7 comes back whether the channel is enabled or not.
ULONG CNCPGroup::GetChannelMapping(ULONG p, LONG c, ULONG d, ULONG e, LONG* out) const
{
    CNCP* ch = FindChannel(p, c, d, e);
    if (!ch) return FWERR_NOT_FOUND;
    if (direction_ && !ch->IsEnabled()) {
        *out = -1;
        return FWERR_SUCCESS;
    }
    ULONG mapping = 0;
    const ULONG status = ch->GetMapping(&mapping);
    *out = LONG(mapping);
    return status;
}

// The limit sets which values mean "on": 0 to 7 for class 128, only 0 otherwise. A larger value
// switches an enabled channel off. Success says that the channel was found, not that the device
// took the change.
ULONG CNCPGroup::SetChannelMapping(ULONG p, LONG c, ULONG d, ULONG e, ULONG mapping, IRegisterAccess& t)
{
    CNCP* ch = FindChannel(p, c, d, e);
    if (!ch) return FWERR_NOT_FOUND;
    return ch->SetMapping(mapping, t, c == 128 ? 8 : 1);
}

// The buffer stays untouched when no channel is found.
ULONG CNCPGroup::GetChannelName(ULONG p, LONG c, ULONG d, ULONG e, char* buffer, ULONG capacity) const
{
    CNCP* ch = FindChannel(p, c, d, e);
    if (!ch) return FWERR_NOT_FOUND;
    ch->GetName(buffer, capacity);
    return FWERR_SUCCESS;
}

ULONG CNCPGroup::GetChannelState(ULONG p, LONG c, ULONG d, ULONG e, ULONG* out, IRegisterAccess& t)
{
    CNCP* ch = FindChannel(p, c, d, e);
    if (!ch) return FWERR_NOT_FOUND;
    return ch->GetState(out, t);
}

}  // namespace halmodel
