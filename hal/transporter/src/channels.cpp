// The generic transporter's plug modes, sample rates and channel properties. Direction 0 goes to
// the current layout's transmit plugs and their channels; direction 1 to a connection record,
// whose fields answer the getters and whose changes are applied to the unit.
#include <cstring>

#include "haltransporter/generic_transporter.h"
#include "plug_access.h"

namespace haltransporter {

using namespace lib1394;
using halmodel::CPlugLayout;

namespace {

// The two values GetChannelInfo accepts as its type. Any other type is answered with
// FWERR_NOT_SUPPORTED before the lock is taken or the output is touched.
constexpr ULONG kInfoName = 1;
constexpr ULONG kInfoState = 2;
// The state bit of a channel whose clock follows a received stream that arrives.
constexpr ULONG kStateFollowing = 2;
// The rates a plug's group names, as many as the setter considers.
constexpr ULONG kRatesConsidered = 8;
constexpr ULONG kFormatsKept = 16;

}  // namespace

// JM_RECORD_PLUG supplies the names the plug methods here share: l, the layout asked; position,
// the plug index handed to it; and r, the connection record, which the code treats as null for
// direction 0. The layout works in signed values, so the modes pass through a local array of four
// on their way to the caller's unsigned list.
ULONG CGenericTransporter::GetSupportedPlugModes(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    *count = 0;
    JM_RECORD_PLUG(kind, plug);
    LONG modes[4] = {};
    const ULONG status = l->GetSupportedPlugModes(kind, position, capacity < 4 ? capacity : 4, modes, count);
    for (ULONG k = 0; k < *count && k < 4; ++k) list[k] = ULONG(modes[k]);
    return status;
}

ULONG CGenericTransporter::GetPlugMode(UCHAR kind, ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = ULONG(-1);
    JM_RECORD_PLUG(kind, plug);
    // Starts at -1 so that a layout call that fails without writing still leaves the caller with
    // ULONG(-1), not with a mode that looks real.
    LONG mode = -1;
    const ULONG status = l->GetPlugMode(kind, position, &mode);
    *value = ULONG(mode);
    return status;
}

ULONG CGenericTransporter::SetPlugMode(UCHAR kind, ULONG plug, ULONG value)
{
    JM_RECORD_PLUG(kind, plug);
    // Asks about direction 0 whatever kind is, as the other setters here do, so a change to a
    // receiving plug also depends on the transmit side. A failing status goes back before anything
    // is written.
    const ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    return l->SetPlugMode(kind, position, LONG(value), access_);
}

ULONG CGenericTransporter::GetSampleRate(UCHAR kind, ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    ULONG plugs = 0;
    // Only direction 0 needs this range check. The rate read below belongs to the sync module and
    // not to the plug, so without the check an index past the last plug would be answered with a
    // valid rate.
    if (!kind && (l->GetPlugCount(0, &plugs) != FWERR_SUCCESS || plug >= plugs)) return FWERR_INVALID_PARAMETER;
    ULONG module = 0;
    const ULONG status = syncModule(&module);
    return status == FWERR_SUCCESS ? model_->core().sync().GetModuleRate(module, value) : status;
}

// Works on the layout's one sync module, so a change made through one plug changes the rate
// GetSampleRate reports for the others too. The steps run from cheap to lasting: stop check,
// current rate, supported rates, and only then the write.
ULONG CGenericTransporter::SetSampleRate(UCHAR kind, ULONG plug, ULONG value)
{
    JM_RECORD_PLUG(kind, plug);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    // Setting the rate already in force succeeds here, without a write, a new generation or a look
    // at the supported list.
    if (GetSampleRate(kind, plug, &current) == FWERR_SUCCESS && current == value) return FWERR_SUCCESS;
    ULONG rates[kRatesConsidered] = {}, n = 0;
    if ((status = GetSupportedSampleRates(kind, plug, kRatesConsidered, rates, &n)) != FWERR_SUCCESS) return status;
    bool supported = false;
    // n is bounded by the array size as well, because the reported count may be larger than the
    // number of entries kept.
    for (ULONG k = 0; k < n && k < kRatesConsidered; ++k) supported = supported || rates[k] == value;
    if (!supported) return FWERR_INVALID_PARAMETER;
    ULONG module = 0;
    if ((status = syncModule(&module)) != FWERR_SUCCESS) return status;
    // The generation moves only after a successful write, so a refused change does not look like a
    // new state.
    if ((status = model_->core().sync().SetModuleRate(module, value, access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

// For a nonzero kind the answer is the plug's own supported rates and role is ignored. For kind 0
// the plug is ignored, and the rates are gathered from the clock sources whose flag matches role.
ULONG CGenericTransporter::GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    *count = 0;
    if (kind) return GetSupportedSampleRates(kind, plug, capacity, list, count);
    Hold hold(*this);
    hal::HALClockSourceTable table{};
    const ULONG status = GetClockSourceTable(&table);
    if (status != FWERR_SUCCESS) return status;
    // The word at kClockSourceCount is used as the number of sources; the limit of 8 bounds the
    // walk whatever that word holds.
    for (ULONG s = 0; s < table.words[hal::kClockSourceCount] && s < 8; ++s) {
        // Any nonzero role counts as 1, so a source whose flag is neither 0 nor 1 matches no role.
        if (table.flags[s] != (role ? 1 : 0)) continue;
        // Each set bit from 0 to 6 names one rate through kRateOfBit, and a rate shared by several
        // sources is listed once. With matching sources of 0x06 and 0x0C, the first gives the
        // rates of bits 1 and 2, and the second can add only that of bit 3.
        for (ULONG bit = 0; bit < 7; ++bit) {
            if (!(table.values[s] & (1u << bit))) continue;
            const ULONG rate = halmodel::kRateOfBit[bit];
            bool listed = false;
            for (ULONG k = 0; k < *count; ++k) listed = listed || list[k] == rate;
            if (listed) continue;
            // A full list ends the search with success, so count never exceeds capacity here and a
            // shortened list is not reported as such. A caller with capacity 0 gets count 0.
            if (*count >= capacity) return FWERR_SUCCESS;
            list[(*count)++] = rate;
        }
    }
    return FWERR_SUCCESS;
}

// --- Channel properties -------------------------------------------------------------------------

ULONG CGenericTransporter::GetSupportedChannelFormats(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG capacity,
                                                      ULONG* list, ULONG* count)
{
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    *count = 0;
    JM_RECORD_PLUG(kind, plug);
    // A group names at most three formats; the count reports them all whatever the capacity.
    LONG formats[kFormatsKept] = {};
    const ULONG kept = capacity < kFormatsKept ? capacity : kFormatsKept;
    // In direction 1 the channel comes from the record and the caller's channel argument is
    // ignored, while the class is still the caller's.
    const ULONG status =
        l->GetSupportedChannelFormats(kind, position, LONG(channelClass), r ? ULONG(r->channelId) : channel, kept, formats, count);
    // Copies no more than the caller has room for, though count may be larger: with capacity 2 and
    // three formats, two are stored and count is 3. Capacity 0 with a null list therefore asks for
    // the count alone.
    for (ULONG k = 0; k < *count && k < kept; ++k) list[k] = ULONG(formats[k]);
    return status;
}

ULONG CGenericTransporter::GetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = ULONG(-1);
    JM_RECORD_PLUG(kind, plug);
    // A record describes a single channel, so its stored format answers whatever class and channel
    // the caller names.
    if (r) {
        *value = ULONG(r->format);
        return FWERR_SUCCESS;
    }
    LONG format = -1;
    const ULONG status = l->GetChannelFormat(0, plug, LONG(channelClass), channel, &format);
    *value = ULONG(format);
    return status;
}

ULONG CGenericTransporter::SetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value)
{
    JM_RECORD_PLUG(kind, plug);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if (GetChannelFormat(kind, plug, channelClass, channel, &current) == FWERR_SUCCESS && current == value) return FWERR_SUCCESS;
    // Changing a record goes through applyRecordField, which keeps record and unit in step by
    // restoring the old format if applying fails. Direction 0 has no record and writes through the
    // layout instead.
    if (r) return applyRecordField(r, &ConnectionRecord::format, LONG(value));
    if ((status = l->SetChannelFormat(0, plug, LONG(channelClass), channel, LONG(value), access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    if (r) {
        *value = ULONG(r->offset);
        return FWERR_SUCCESS;
    }
    return l->GetChannelOffset(0, plug, LONG(channelClass), channel, value);
}

// Follows the same order as SetChannelFormat: the stop check comes first, so even an unchanged
// offset is refused while that check fails.
ULONG CGenericTransporter::SetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value)
{
    JM_RECORD_PLUG(kind, plug);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if (GetChannelOffset(kind, plug, channelClass, channel, &current) == FWERR_SUCCESS && current == value) return FWERR_SUCCESS;
    if (r) return applyRecordField(r, &ConnectionRecord::offset, LONG(value));
    if ((status = l->SetChannelOffset(0, plug, LONG(channelClass), channel, value, access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetMaxPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    // A record has exactly one port, in its own class. Asking about another class is not an error
    // and gives 0.
    if (r) {
        *value = r->channelClass == LONG(channelClass) ? 1 : 0;
        return FWERR_SUCCESS;
    }
    return l->GetMaxPortCount(0, plug, LONG(channelClass), channel, value);
}

ULONG CGenericTransporter::GetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    if (r) return GetMaxPortCount(kind, plug, channelClass, channel, value);
    return l->GetPortCount(0, plug, LONG(channelClass), channel, value);
}

// The port count cannot be changed; only a request for the present value succeeds. For a record of
// the asked class, 1 is accepted and 2 gives FWERR_INVALID_PARAMETER, while in direction 0 a
// differing value gives FWERR_NOT_SUPPORTED.
ULONG CGenericTransporter::SetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value)
{
    JM_RECORD_PLUG(kind, plug);
    const ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if (GetPortCount(kind, plug, channelClass, channel, &current) == FWERR_SUCCESS && current == value) return FWERR_SUCCESS;
    return r ? FWERR_INVALID_PARAMETER : FWERR_NOT_SUPPORTED;
}

ULONG CGenericTransporter::GetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = ULONG(-1);
    JM_RECORD_PLUG(kind, plug);
    if (r) {
        *value = ULONG(r->port);
        return FWERR_SUCCESS;
    }
    LONG mapping = -1;
    const ULONG status = l->GetChannelMapping(0, plug, LONG(channelClass), channel, port, &mapping);
    *value = ULONG(mapping);
    return status;
}

// A value of ULONG(-1) means no port. A record already at -1 returns early as unchanged, so the
// disconnect below runs only for a record that still has a port.
ULONG CGenericTransporter::SetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG value)
{
    JM_RECORD_PLUG(kind, plug);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if (GetChannelMapping(kind, plug, channelClass, channel, port, &current) == FWERR_SUCCESS && current == value) return FWERR_SUCCESS;
    if (r) {
        halmodel::CNCP* ncp = r->channelId >= 0 ? model_->core().GetNCP(ULONG(r->channelId)) : nullptr;
        // Everything but the disconnect of an enabled channel is an ordinary record change. This
        // includes -1 when the record has no channel yet or its channel object is missing or not
        // enabled.
        if (LONG(value) != -1 || !ncp || !ncp->IsEnabled()) return applyRecordField(r, &ConnectionRecord::port, LONG(value));
        // Disconnecting an enabled channel goes straight to the unit: the record has nothing to apply.
        status = l->SetChannelMapping(1, position, r->channelClass, ULONG(r->channelId), port, value, access_);
        if (status != FWERR_SUCCESS) return status;
        // Cleared only after the unit took the write, so a failed disconnect leaves the record
        // naming the port still in use.
        r->port = -1;
        IncrementGeneration();
        return FWERR_SUCCESS;
    }
    if ((status = l->SetChannelMapping(0, plug, LONG(channelClass), channel, port, value, access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetChannelInfo(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                          ULONG length)
{
    if (!output) return FWERR_INVALID_PARAMETER;
    if (type != kInfoName && type != kInfoState) return FWERR_NOT_SUPPORTED;
    Hold hold(*this);
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    ULONG position = plug, id = channel;
    if (kind) {
        const ConnectionRecord* r = record(plug);
        // A record not yet placed on a plug or without a channel holds a negative index, which
        // would turn into a huge unsigned one in the casts below.
        if (!r || r->plug < 0 || r->channelId < 0) return FWERR_INVALID_PARAMETER;
        position = ULONG(r->plug);
        id = ULONG(r->channelId);
    }
    if (type == kInfoName) {
        // The name and its zero within the caller's `length` bytes.
        if (length == 0) return FWERR_INVALID_PARAMETER;
        // Set before the lookup, so the caller has an empty string if no name is written. The
        // length passed on is one less to leave room for the zero: 32 bytes allow 31 characters.
        static_cast<char*>(output)[0] = 0;
        return l->GetChannelName(kind, position, LONG(channelClass), id, port, static_cast<char*>(output), length - 1);
    }
    if (length < sizeof(ULONG)) return FWERR_INVALID_PARAMETER;
    ULONG module = 0, following = 0, state = 0;
    ULONG status = syncModule(&module);
    if (status == FWERR_SUCCESS) status = model_->core().sync().IsFollowing(module, &following, access_);
    // The channel's state is read only once the clock question is answered. The first failure
    // skips the remaining steps and returns with the output untouched.
    if (status == FWERR_SUCCESS) status = l->GetChannelInfo(kind, position, LONG(channelClass), id, port, &state, access_);
    if (status != FWERR_SUCCESS) return status;
    // Merges the clock bit into the layout's own state bits: a state of 1 gives 3 when following
    // is 1, and stays 1 when it is 0.
    const ULONG word = (following == 1 ? kStateFollowing : 0) | state;
    std::memcpy(output, &word, sizeof word);
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::GetChannelInfoEx(UCHAR, ULONG, ULONG, ULONG, ULONG, ULONG, void*, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}

ULONG CGenericTransporter::GetChannelCountAtRate(UCHAR kind, ULONG plug, ULONG channelClass, ULONG rate, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    // Looks up the layout that takes the rate and asks that one, so the count can differ from what
    // GetPlugChannelCount reports for the current layout. The plug position, however, is the one
    // found by the usual plug lookup above.
    ULONG index = 0;
    ULONG status = model_->core().table().FindLayoutForRate(&index, rate);
    if (status == FWERR_INVALID_PARAMETER) return FWERR_NOT_FOUND;  // no layout takes the rate
    if (status != FWERR_SUCCESS) return status;
    CPlugLayout* at = model_->core().table().GetLayout(index);
    if (!at) return FWERR_NOT_FOUND;
    return at->GetPlugChannelCount(kind, position, LONG(channelClass), value);
}

}  // namespace haltransporter
