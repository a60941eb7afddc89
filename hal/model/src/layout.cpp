/*
 * Reads the table of plug layouts from the core image and answers calls about a layout's plugs and
 * channels. CPlugLayoutTable::Load comes first and builds the layouts with their groups and sync
 * lists; BindPlugs and BindChannels then connect the groups to the two spaces, and SelectLayout
 * picks the layout whose descriptors are written. Inside a layout, plug calls go through
 * PlugGroup, and channel calls mostly through forChannels, which chooses a group by direction and
 * class. Many calls treat a missing group as success and leave the output alone, so callers should
 * preset it.
 */
#include "halmodel/layout.h"

#include <algorithm>
#include <new>

namespace halmodel {

// The first group of a direction wins, so the forwarding methods below do not reach a second one.
// The layout keeps ownership of the returned group; null means the direction is absent.
CISPGroup* CPlugLayout::PlugGroup(std::uint8_t direction) const
{
    for (const auto& g : plugGroups_)
        if (g->GetDirection() == direction) return g.get();
    return nullptr;
}

// Writes nothing without a group, which is why the callers in this file set their variable to 0
// first.
ULONG CPlugLayout::GetPlugCount(std::uint8_t direction, ULONG* out) const
{
    if (CISPGroup* g = PlugGroup(direction)) *out = g->MemberCount();
    return FWERR_SUCCESS;
}

// A layout without this direction has nothing to start and counts as success.
ULONG CPlugLayout::StartPlugs(std::uint8_t direction, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->StartAll(t) : FWERR_SUCCESS;
}

ULONG CPlugLayout::StopPlugs(std::uint8_t direction, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->StopAll(t) : FWERR_SUCCESS;
}

// Preset *out before the call: without a group the status is success and the flag is not written.
ULONG CPlugLayout::IsStreaming(std::uint8_t direction, UCHAR* out, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->AnyRunning(out, t) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetPlugChannel(std::uint8_t direction, ULONG i, LONG* out) const
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->GetPlugChannel(i, out) : FWERR_SUCCESS;
}

ULONG CPlugLayout::SetPlugChannel(std::uint8_t direction, ULONG i, LONG channel, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->SetPlugChannel(i, channel, t) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetSupportedPlugModes(std::uint8_t direction, ULONG i, ULONG capacity, LONG* array, ULONG* count) const
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->GetSupportedModes(i, capacity, array, count) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetSupportedSampleRates(std::uint8_t direction, ULONG i, ULONG capacity, ULONG* array, ULONG* count) const
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->GetSupportedRates(i, capacity, array, count) : FWERR_SUCCESS;
}

// The rates come from the channel group, while i only has to be a valid plug position. Asking for
// member 0 is enough because the mask is shared by the group, but that member must be bound.
ULONG CPlugLayout::GetChannelSampleRates(std::uint8_t direction, ULONG i, ULONG capacity, ULONG* array, ULONG* count) const
{
    ULONG plugs = 0;
    (void)GetPlugCount(direction, &plugs);  // always 0
    if (i >= plugs) return FWERR_INVALID_PARAMETER;
    for (const auto& g : channelGroups_)
        if (g->GetDirection() == direction) return g->GetSupportedRates(0, capacity, array, count);
    return FWERR_SUCCESS;
}

ULONG CPlugLayout::GetPlugMode(std::uint8_t direction, ULONG i, LONG* out) const
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->GetPlugMode(i, out) : FWERR_SUCCESS;
}

ULONG CPlugLayout::SetPlugMode(std::uint8_t direction, ULONG i, LONG code, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->SetPlugMode(i, code, t) : FWERR_SUCCESS;
}

// This and the following plug calls without a direction parameter work on direction 0.
ULONG CPlugLayout::GetSytOffset(ULONG i, ULONG* out) const
{
    CISPGroup* g = PlugGroup(0);
    return g ? g->GetPlugSytOffset(i, out) : FWERR_SUCCESS;
}

ULONG CPlugLayout::SetSytOffset(ULONG i, ULONG value, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(0);
    return g ? g->SetPlugSytOffset(i, value, t) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetPlugDelay(ULONG i, ULONG* out) const
{
    CISPGroup* g = PlugGroup(0);
    return g ? g->GetPlugDelay(i, out) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetPlugSpeed(ULONG i, ULONG* out) const
{
    CISPGroup* g = PlugGroup(0);
    return g ? g->GetPlugSpeed(i, out) : FWERR_SUCCESS;
}

ULONG CPlugLayout::SetPlugSpeed(ULONG i, ULONG code, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(0);
    return g ? g->SetPlugSpeed(i, code, t) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetBandwidthOverhead(ULONG i, LONG* out) const
{
    CISPGroup* g = PlugGroup(0);
    return g ? g->GetPlugBandwidthOverhead(i, out) : FWERR_SUCCESS;
}

// A position past the group is refused here; a null member inside the group is refused by the
// group's own check.
ULONG CPlugLayout::GetPlugAllocatedBandwidth(ULONG i, ULONG* out) const
{
    CISPGroup* g = PlugGroup(0);
    if (!g) return FWERR_SUCCESS;
    if (i >= g->MemberCount()) return FWERR_INVALID_PARAMETER;
    return g->GetPlugAllocatedBandwidth(i, out);
}

ULONG CPlugLayout::SetPlugAllocatedBandwidth(ULONG i, ULONG units, IRegisterAccess& t)
{
    CISPGroup* g = PlugGroup(0);
    if (!g) return FWERR_SUCCESS;
    if (i >= g->MemberCount()) return FWERR_INVALID_PARAMETER;
    return g->SetPlugAllocatedBandwidth(i, units, t);
}

// Goes through the plug groups of both directions rather than stopping at the first answer, so a
// group without a first member makes the call fail with FWERR_NOT_FOUND.
ULONG CPlugLayout::GetSyncOutIndex(ULONG* out) const
{
    for (const auto& g : plugGroups_) {
        const ULONG status = g->GetFirstSyncOutIndex(out);
        if (status != FWERR_SUCCESS) return status;
    }
    return FWERR_SUCCESS;
}

// Translates a plug's index into its position in the direction's group. The result is -1 if the
// group lacks the plug, but *out is not written if the group itself is missing.
ULONG CPlugLayout::FindPlugPosition(std::uint8_t direction, ULONG plugIndex, LONG* out) const
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->FindPosition(plugIndex, out) : FWERR_SUCCESS;
}

ULONG CPlugLayout::GetPlugIndex(std::uint8_t direction, ULONG position, LONG* out) const
{
    CISPGroup* g = PlugGroup(direction);
    return g ? g->GetPlugIndex(position, out) : FWERR_SUCCESS;
}

// Searches each direction 1 group until a hit, whereas PlugGroup would give only the first.
ULONG CPlugLayout::FindPlugByChannel(LONG channel, bool* found, CISP** plug) const
{
    *found = false;
    *plug = nullptr;
    for (const auto& g : plugGroups_) {
        if (g->GetDirection() != 1) continue;
        (void)g->FindByChannel(channel, found, plug);  // always 0
        // FindByChannel resets both outputs on entry, so going on after a hit would lose it.
        if (*found) break;
    }
    return FWERR_SUCCESS;
}

// Here plug is the number stored in the channels' plug registers, not a position in a plug group.
ULONG CPlugLayout::IsPlugChannelEnabled(ULONG plug, bool* out) const
{
    *out = false;
    for (const auto& g : channelGroups_) {
        if (g->GetDirection() != 1) continue;
        (void)g->AnyEnabled(plug, out);  // always 0
        // AnyEnabled clears *out first, so the loop has to end on the first true answer.
        if (*out) break;
    }
    return FWERR_SUCCESS;
}

// Yields one entry per channel group of the direction, so a class can appear twice and a group
// without a usable class adds -1. *count goes on past capacity and then tells the needed size.
ULONG CPlugLayout::GetChannelClasses(std::uint8_t direction, ULONG i, ULONG capacity, LONG* array, ULONG* count) const
{
    *count = 0;
    ULONG plugs = 0;
    (void)GetPlugCount(direction, &plugs);  // always 0
    if (i >= plugs) return FWERR_INVALID_PARAMETER;
    for (const auto& g : channelGroups_) {
        if (g->GetDirection() != direction) continue;
        if (*count < capacity) array[*count] = g->GetPrimaryClass();
        ++*count;
    }
    return FWERR_SUCCESS;
}

// Checks i against the direction's plug group, then runs op once on the first channel group that
// has the direction and supports class c. The second argument of op is the plug position, or the
// plug's index if usePlugIndex is set and the direction is 0.
template <class Op>
ULONG CPlugLayout::forChannels(std::uint8_t direction, ULONG i, LONG c, bool usePlugIndex, Op&& op) const
{
    CISPGroup* pg = PlugGroup(direction);
    if (!pg || i >= pg->MemberCount()) return FWERR_INVALID_PARAMETER;
    ULONG p = i;
    // Channels store the plug's index, so a position has to be translated before it is compared
    // with them. In a group with plugs 4 and 5, i = 1 becomes p = 5; for other directions p stays
    // 1.
    if (usePlugIndex && direction == 0) {
        LONG index = -1;
        const ULONG status = pg->GetPlugIndex(i, &index);
        if (status != FWERR_SUCCESS) return status;
        p = ULONG(index);
    }
    for (const auto& g : channelGroups_)
        if (g->GetDirection() == direction && g->SupportsClass(c)) return op(*g, p);
    // No channel group fits: op has not run, so outputs keep what the caller put there.
    return FWERR_SUCCESS;
}

// The count is that of the whole group, so the plug index is not needed.
ULONG CPlugLayout::GetChannelCount(std::uint8_t direction, ULONG i, LONG c, ULONG* out) const
{
    *out = 0;
    return forChannels(direction, i, c, false, [&](CNCPGroup& g, ULONG) { return g.CountChannels(c, out); });
}

// Counts only channels assigned to this plug, and so asks for the plug's index, against which the
// stored plug numbers are compared.
ULONG CPlugLayout::GetPlugChannelCount(std::uint8_t direction, ULONG i, LONG c, ULONG* out) const
{
    *out = 0;
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.CountPlugChannels(p, c, out); });
}

ULONG CPlugLayout::GetSupportedChannelFormats(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG capacity, LONG* array,
                                              ULONG* count) const
{
    (void)d;
    *count = 0;
    return forChannels(direction, i, c, false, [&](CNCPGroup& g, ULONG) { return g.GetSupportedFormats(c, capacity, array, count); });
}

// Success with *out still at -1 means that no channel group of this direction supports class c.
ULONG CPlugLayout::GetChannelFormat(std::uint8_t direction, ULONG i, LONG c, ULONG d, LONG* out) const
{
    *out = -1;
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.GetChannelClass(p, c, d, out); });
}

ULONG CPlugLayout::SetChannelFormat(std::uint8_t direction, ULONG i, LONG c, ULONG d, LONG value, IRegisterAccess& t)
{
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.SetChannelClass(p, c, d, value, t); });
}

ULONG CPlugLayout::GetChannelOffset(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG* out) const
{
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.GetChannelOffset(p, c, d, out); });
}

// The register access goes unused because the offset is only stored in the channel's image at this
// point.
ULONG CPlugLayout::SetChannelOffset(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG value, IRegisterAccess& t)
{
    (void)t;
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.SetChannelOffset(p, c, d, value); });
}

ULONG CPlugLayout::GetMaxPortCount(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG* out) const
{
    (void)d;
    return forChannels(direction, i, c, false, [&](CNCPGroup& g, ULONG) { return g.GetPortCount(c, out); });
}

// Gives the same number as the maximum, since the count is derived from the group and not from the
// ports in use.
ULONG CPlugLayout::GetPortCount(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG* out) const
{
    return GetMaxPortCount(direction, i, c, d, out);
}

ULONG CPlugLayout::GetChannelMapping(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, LONG* out) const
{
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.GetChannelMapping(p, c, d, e, out); });
}

ULONG CPlugLayout::SetChannelMapping(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, ULONG value, IRegisterAccess& t)
{
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.SetChannelMapping(p, c, d, e, value, t); });
}

ULONG CPlugLayout::GetChannelName(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, char* buffer, ULONG capacity) const
{
    return forChannels(direction, i, c, true, [&](CNCPGroup& g, ULONG p) { return g.GetChannelName(p, c, d, e, buffer, capacity); });
}

// Combines channel and plug state with OR for a nonzero direction: a channel state of 2 and a plug
// state of 1 give 3. In direction 0 only the plug state counts. *state is 0 if a read fails, even
// when the other one succeeded.
ULONG CPlugLayout::GetChannelInfo(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, ULONG* state, IRegisterAccess& t)
{
    CISPGroup* pg = PlugGroup(direction);
    if (!pg || i >= pg->MemberCount()) return FWERR_INVALID_PARAMETER;
    *state = 0;
    ULONG channelState = 0;
    if (direction) {
        for (const auto& g : channelGroups_) {
            if (g->GetDirection() != direction || !g->SupportsClass(c)) continue;
            // The plain position i will do here, because FindChannel ignores the plug number when
            // the direction is nonzero.
            const ULONG status = g->GetChannelState(i, c, d, e, &channelState, t);
            if (status != FWERR_SUCCESS) return status;
            break;
        }
    }
    ULONG plugState = 0;
    const ULONG status =
        (direction && c == kClassMidi) ? pg->GetPlugStateForClass128(i, &plugState, t) : pg->GetPlugState(i, &plugState, t);
    if (status != FWERR_SUCCESS) return status;
    *state = channelState | plugState;
    return FWERR_SUCCESS;
}

// Gives the bound for the positions that the next two methods accept.
ULONG CPlugLayout::GetDirection1ChannelTotal() const
{
    ULONG total = 0;
    for (const auto& g : channelGroups_)
        if (g->GetDirection() == 1) total += g->MemberCount();
    return total;
}

// Treats the direction 1 groups as one long list. With groups of 4 and 6 members, position 5 skips
// the first group, becomes 1 and names the second member of the next. Null comes back past the end
// and for a null member.
CNCP* CPlugLayout::GetDirection1Channel(ULONG position) const
{
    for (const auto& g : channelGroups_) {
        if (g->GetDirection() != 1) continue;
        if (position < g->MemberCount()) return g->GetMember(position);
        position -= g->MemberCount();
    }
    return nullptr;
}

// Must walk the groups exactly as GetDirection1Channel does, so that a position means the same
// channel in both. The class is that of the group, not the one set in the channel.
LONG CPlugLayout::GetDirection1ChannelClass(ULONG position) const
{
    for (const auto& g : channelGroups_) {
        if (g->GetDirection() != 1) continue;
        if (position < g->MemberCount()) return g->GetPrimaryClass();
        position -= g->MemberCount();
    }
    return -1;
}

namespace {

// The largest first + count over a layout's plug or channel groups.
template <class Groups>
ULONG extentOf(const Groups& groups)
{
    // Groups covering 0 to 7 and 8 to 9 give 10, one past the highest index in use. Without groups
    // the result is 0.
    ULONG extent = 0;
    for (const auto& g : groups) extent = std::max(extent, g->GetFirst() + g->GetCount());
    return extent;
}

// Binds every group (of a layout) or every layout (of the table) to the space; the first failure.
template <class Items, class Space, class Bind>
ULONG bindEach(const Items& items, const Space& space, Bind bind)
{
    // Items bound before a failure stay bound; nothing is rolled back.
    for (const auto& item : items) {
        const ULONG status = bind(*item, space);
        if (status != FWERR_SUCCESS) return status;
    }
    return FWERR_SUCCESS;
}

}  // namespace

// The plug indices this layout refers to lie below this value, so the plug space needs at least
// that many entries.
ULONG CPlugLayout::GetPlugExtent() const
{
    return extentOf(plugGroups_);
}

ULONG CPlugLayout::GetChannelExtent() const
{
    return extentOf(channelGroups_);
}

ULONG CPlugLayout::BindPlugs(const CISPSpace& space)
{
    return bindEach(plugGroups_, space, [](CISPGroup& g, const CISPSpace& s) { return g.Bind(s); });
}

ULONG CPlugLayout::BindChannels(const CNCPSpace& space)
{
    return bindEach(channelGroups_, space, [](CNCPGroup& g, const CNCPSpace& s) { return g.Bind(s); });
}

// Places the group tables back to back from descriptorBase_ on, channel groups first and plug
// groups after them. On failure *length covers only the tables completed so far.
ULONG CPlugLayout::WriteDescriptors(IRegisterAccess& t, ULONG* length)
{
    *length = 0;
    if (!descriptorBase_) return FWERR_NOT_FOUND;
    std::uint64_t position = descriptorBase_;
    auto write = [&](auto& group) {
        // The address must be set first, because WriteTable refuses to work without one and
        // derives the member addresses from it.
        group->SetTableAddress(position);
        ULONG n = 0;
        const ULONG status = group->WriteTable(t, &n);
        if (status != FWERR_SUCCESS) return status;
        // The next table begins where this one ends. A group that wrote nothing still reports the
        // size of its header, which leaves a gap of that size.
        position += n;
        *length += n;
        return FWERR_SUCCESS;
    };
    for (auto& g : channelGroups_)
        if (const ULONG status = write(g); status != FWERR_SUCCESS) return status;
    for (auto& g : plugGroups_)
        if (const ULONG status = write(g); status != FWERR_SUCCESS) return status;
    return FWERR_SUCCESS;
}

// --- The table -----------------------------------------------------------------------------------

namespace {

// Reads the table with every position checked against the image.
struct Cursor {
    const std::uint8_t* image;
    std::size_t size;
    // Leaves out unchanged if the four bytes do not fit in the image.
    bool quad(std::uint64_t at, std::uint32_t& out) const
    {
        if (!inside(size, at, 4)) return false;
        out = loadBe32(image + at);
        return true;
    }
    // The range check comes before reserve, so a huge count in the table is refused instead of
    // leading to a huge allocation. The 64-bit product keeps n * 4 from wrapping.
    bool list(std::uint64_t at, std::uint32_t n, std::vector<ULONG>& out) const
    {
        if (!inside(size, at, std::uint64_t(n) * 4)) return false;
        out.reserve(n);
        for (std::uint32_t k = 0; k < n; ++k) out.push_back(loadBe32(image + at + 4ull * k));
        return true;
    }
};

// Reads one of sections 3 to 5 at `at`: the next section's offset, the count and the list.
bool readList(const Cursor& c, std::uint64_t at, std::uint64_t& next, std::vector<ULONG>& out)
{
    std::uint32_t offset = 0, count = 0;
    if (!c.quad(at, offset) || !c.quad(at + 4, count)) return false;
    if (!c.list(at + 8, count, out)) return false;
    // The offset counts from the quadlet behind itself. With at = 100, offset 12 and count 2, the
    // list fills bytes 108 to 115 and the next section starts at 116. The caller checks that the
    // two do not overlap.
    next = at + 4 + offset;
    return true;
}

// Parses one layout: a head with id, offset and count, the plug group records, the channel group
// records and three lists. The caller gets the layout only on success, and next, the start of the
// following layout, is meaningful only then.
ULONG parseLayout(const Cursor& c, std::uint64_t start, ULONG index, std::unique_ptr<CPlugLayout>& out, std::uint64_t& next)
{
    std::uint32_t id = 0, s2offset = 0, n1 = 0;
    if (!c.quad(start, id) || !c.quad(start + 4, s2offset) || !c.quad(start + 8, n1)) return FWERR_BAD_CONFIG_ROM;
    auto layout = std::unique_ptr<CPlugLayout>(new (std::nothrow) CPlugLayout(index, id));
    if (!layout) return FWERR_OUT_OF_MEMORY;
    std::uint64_t at = start + 12;
    for (std::uint32_t k = 0; k < n1; ++k) {
        PlugGroupRecord record;
        if (!readRecord(c.image, c.size, at, record)) return FWERR_BAD_CONFIG_ROM;
        const std::uint64_t length = std::uint64_t(record.lengthQuadlets) * 4;
        const std::uint32_t n = record.entryCount.get();
        // Entries take 16 bits each and are padded to a full quadlet: 3 entries need (3 + 1) / 2 *
        // 4 = 8 bytes, as many as 4 entries.
        const std::uint64_t needed = sizeof(PlugGroupRecord) + (std::uint64_t(n) + 1) / 2 * 4;
        // The first test keeps the entries inside the record, the second keeps the record inside
        // the image. Together they cover the unchecked reads below and bound n before the vector
        // is sized.
        if (length < needed || !inside(c.size, at, length)) return FWERR_BAD_CONFIG_ROM;
        std::vector<std::uint16_t> entries(n);
        for (std::uint32_t e = 0; e < n; ++e) {
            const std::uint8_t* p = c.image + at + sizeof(PlugGroupRecord) + 2ull * e;
            entries[e] = std::uint16_t((p[0] << 8) | p[1]);
        }
        auto group = std::unique_ptr<CISPGroup>(new (std::nothrow) CISPGroup(record, std::move(entries)));
        if (!group) return FWERR_OUT_OF_MEMORY;
        layout->plugGroups().push_back(std::move(group));
        // Steps by the stated length, so extra bytes at the end of a record are skipped. The
        // length was checked to cover at least the record header, so the position moves forward
        // each time.
        at += length;
    }
    // The sections follow each other: a section that reaches into the next one is refused, so
    // that no byte of the table is read as two layouts' records.
    const std::uint64_t s2 = start + 8 + s2offset;
    if (at > s2) return FWERR_BAD_CONFIG_ROM;
    std::uint32_t s3offset = 0, n2 = 0;
    if (!c.quad(s2, s3offset) || !c.quad(s2 + 4, n2)) return FWERR_BAD_CONFIG_ROM;
    // One check serves the whole loop. The loop steps by 8 bytes, so ChannelGroupRecord has to
    // stay 8 bytes long for the two to agree.
    if (!inside(c.size, s2 + 8, std::uint64_t(n2) * sizeof(ChannelGroupRecord))) return FWERR_BAD_CONFIG_ROM;
    for (std::uint32_t k = 0; k < n2; ++k) {
        ChannelGroupRecord record;
        (void)readRecord(c.image, c.size, s2 + 8 + 8ull * k, record);  // inside: checked above
        auto group = std::unique_ptr<CNCPGroup>(new (std::nothrow) CNCPGroup(record));
        if (!group) return FWERR_OUT_OF_MEMORY;
        layout->channelGroups().push_back(std::move(group));
    }
    const std::uint64_t s3 = s2 + 4 + s3offset;
    // Same rule as above: the channel records must end at or before the start of section 3.
    if (s2 + 8 + 8ull * n2 > s3) return FWERR_BAD_CONFIG_ROM;
    std::uint64_t s4 = 0, s5 = 0;
    // The order of the two tests matters, as the list's size is known only after readList has
    // filled it.
    if (!readList(c, s3, s4, layout->syncSources()) || s3 + 8 + 4ull * layout->syncSources().size() > s4) return FWERR_BAD_CONFIG_ROM;
    if (!readList(c, s4, s5, layout->syncGroups()) || s4 + 8 + 4ull * layout->syncGroups().size() > s5) return FWERR_BAD_CONFIG_ROM;
    if (!readList(c, s5, next, layout->syncOutputs()) || s5 + 8 + 4ull * layout->syncOutputs().size() > next) return FWERR_BAD_CONFIG_ROM;
    // Handed over last; on the earlier returns the local pointer frees the unfinished layout with
    // its groups.
    out = std::move(layout);
    return FWERR_SUCCESS;
}

}  // namespace

// Reads the layouts one behind the other, each starting where the one before it ended. A returned
// error leaves the table empty, and a reload invalidates layout pointers obtained earlier.
ULONG CPlugLayoutTable::Load(const std::uint8_t* coreImage, std::size_t coreSize, std::uint32_t tableOffset)
{
    Clear();
    const Cursor c{coreImage, coreSize};
    std::uint32_t n = 0;
    if (!c.quad(tableOffset, n)) return FWERR_BAD_CONFIG_ROM;
    std::uint64_t at = std::uint64_t(tableOffset) + 4;
    std::uint64_t members = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::unique_ptr<CPlugLayout> layout;
        std::uint64_t next = 0;
        ULONG status = parseLayout(c, at, k, layout, next);
        if (status == FWERR_SUCCESS) {
            // Group counts come straight from the records and are not bounded by the image size.
            // Their sum over the layouts read so far is therefore held against kMaxGroupMembers
            // before binding relies on them, in 64 bits so that it can't wrap.
            for (const auto& g : layout->plugGroups()) members += g->GetCount();
            for (const auto& g : layout->channelGroups()) members += g->GetCount();
            if (members > kMaxGroupMembers) status = FWERR_BAD_CONFIG_ROM;
        }
        if (status != FWERR_SUCCESS) {
            Clear();
            return status;
        }
        layouts_.push_back(std::move(layout));
        at = next;
    }
    count_ = n;
    return FWERR_SUCCESS;
}

// An index out of range also drops the current selection, so WriteDescriptors fails until a valid
// layout is chosen.
ULONG CPlugLayoutTable::SelectLayout(ULONG index)
{
    if (index >= layouts_.size()) {
        current_ = nullptr;
        return FWERR_NOT_FOUND;
    }
    current_ = layouts_[index].get();
    currentIndex_ = index;
    return FWERR_SUCCESS;
}

// Covers the loaded layouts, not just the selected one, so a space of this size suits whichever is
// selected later.
ULONG CPlugLayoutTable::GetPlugExtent() const
{
    ULONG extent = 0;
    for (const auto& l : layouts_) extent = std::max(extent, l->GetPlugExtent());
    return extent;
}

ULONG CPlugLayoutTable::GetChannelExtent() const
{
    ULONG extent = 0;
    for (const auto& l : layouts_) extent = std::max(extent, l->GetChannelExtent());
    return extent;
}

// The member pointer chooses which of the sync lists is examined. An empty list counts as 0: lists
// 5, 7 and an empty one give *min 0 and *max 7. Without layouts both are 0.
void CPlugLayoutTable::range(std::vector<ULONG>& (CPlugLayout::*list)(), ULONG* min, ULONG* max) const
{
    *min = 0;
    *max = 0;
    bool first = true;
    for (const auto& l : layouts_) {
        const std::vector<ULONG>& v = ((*l).*list)();
        const ULONG lo = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
        const ULONG hi = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
        *min = first ? lo : std::min(*min, lo);
        *max = first ? hi : std::max(*max, hi);
        first = false;
    }
}

void CPlugLayoutTable::GetSyncSourceRange(ULONG* min, ULONG* max) const
{
    range(&CPlugLayout::syncSources, min, max);
}
void CPlugLayoutTable::GetSyncGroupRange(ULONG* min, ULONG* max) const
{
    range(&CPlugLayout::syncGroups, min, max);
}
void CPlugLayoutTable::GetSyncOutputRange(ULONG* min, ULONG* max) const
{
    range(&CPlugLayout::syncOutputs, min, max);
}

// Appends to out without clearing it and keeps duplicates, in layout order.
void CPlugLayoutTable::CollectSyncGroupOffsets(std::vector<ULONG>& out) const
{
    for (const auto& l : layouts_) out.insert(out.end(), l->syncGroups().begin(), l->syncGroups().end());
}

// Returns the position of the first layout whose list holds the offset, or -1; an offset shared by
// several layouts leads to the earliest.
LONG CPlugLayoutTable::find(std::vector<ULONG>& (CPlugLayout::*list)(), ULONG offset) const
{
    for (ULONG k = 0; k < layouts_.size(); ++k) {
        const std::vector<ULONG>& v = ((*layouts_[k]).*list)();
        if (std::find(v.begin(), v.end(), offset) != v.end()) return LONG(k);
    }
    return -1;
}

LONG CPlugLayoutTable::FindLayoutOfSyncSource(ULONG offset) const
{
    return find(&CPlugLayout::syncSources, offset);
}
LONG CPlugLayoutTable::FindLayoutOfSyncGroup(ULONG offset) const
{
    return find(&CPlugLayout::syncGroups, offset);
}
LONG CPlugLayoutTable::FindLayoutOfSyncOutput(ULONG offset) const
{
    return find(&CPlugLayout::syncOutputs, offset);
}

// Tests the rates of plug position 0 in direction 1 and counts *index along with the layouts, so a
// match in the third gives 2. Both a match in the first layout and a failure leave 0, and only the
// status tells them apart.
ULONG CPlugLayoutTable::FindLayoutForRate(ULONG* index, ULONG rate) const
{
    *index = 0;
    for (const auto& l : layouts_) {
        ULONG rates[8] = {};
        ULONG count = 0;
        // A layout without a plug in direction 1 returns an error here, which ends the search even
        // if a later layout has the rate.
        const ULONG status = l->GetChannelSampleRates(1, 0, 8, rates, &count);
        if (status != FWERR_SUCCESS) {
            *index = 0;
            return status;
        }
        for (ULONG k = 0; k < std::min<ULONG>(count, 8); ++k)
            if (rates[k] == rate) return FWERR_SUCCESS;
        ++*index;
    }
    *index = 0;
    return FWERR_INVALID_PARAMETER;
}

// Binds the loaded layouts in one pass, so a later SelectLayout needs no new binding. The plug
// space must be filled first.
ULONG CPlugLayoutTable::BindPlugs(const CISPSpace& space)
{
    return bindEach(layouts_, space, [](CPlugLayout& l, const CISPSpace& s) { return l.BindPlugs(s); });
}

ULONG CPlugLayoutTable::BindChannels(const CNCPSpace& space)
{
    return bindEach(layouts_, space, [](CPlugLayout& l, const CNCPSpace& s) { return l.BindChannels(s); });
}

// Writes the selected layout only. The layouts share one base address, so call this again after a
// new selection to replace the descriptors of the previous one.
ULONG CPlugLayoutTable::WriteDescriptors(IRegisterAccess& t, ULONG* length)
{
    *length = 0;
    if (!descriptorBase_ || !current_) return FWERR_NOT_FOUND;
    current_->SetDescriptorBase(descriptorBase_);
    return current_->WriteDescriptors(t, length);
}

}  // namespace halmodel
