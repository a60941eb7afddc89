// The generic transporter's streams: direction-0 plugs started with an isochronous channel and
// bandwidth of the bus, the direction-1 plug group started and stopped, and the plug and channel
// queries that the bandwidth and the connection manager need.
#include "haltransporter/generic_transporter.h"

#include <vector>

#include "plug_access.h"

namespace haltransporter {

using namespace lib1394;
using halmodel::CISP;
using halmodel::CPlugLayout;
using halmodel::MbpsToSpeedCode;
using halmodel::SpeedCodeToMbps;

namespace {

constexpr ULONG kStreamingStatus = 4620;  // a setter called while a direction streams

}  // namespace

// The pointer belongs to the model, and is null without a model or a current layout. Callers fetch
// it with the command lock held, since a reload works on the same model.
CPlugLayout* CGenericTransporter::layout() const
{
    return model_ ? model_->core().GetCurrentLayout() : nullptr;
}

ULONG CGenericTransporter::GetPlugCount(UCHAR kind, ULONG* count)
{
    if (!count) return FWERR_INVALID_PARAMETER;
    *count = 0;
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    // The directions count different things: for direction 1 the connection records, for direction
    // 0 the plugs of the current layout. A missing layout gives success with a count of 0, so a
    // loop over the plugs simply does nothing.
    if (kind) {
        *count = ULONG(model_->connections().size());
        return FWERR_SUCCESS;
    }
    CPlugLayout* l = layout();
    return l ? l->GetPlugCount(0, count) : FWERR_SUCCESS;
}

ULONG CGenericTransporter::IsStreaming(UCHAR kind, bool* streaming)
{
    if (!streaming) return FWERR_INVALID_PARAMETER;
    *streaming = false;
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    UCHAR running = 0;
    const ULONG status = l->IsStreaming(kind ? 1 : 0, &running, access_);
    *streaming = running != 0;
    return status;
}

// The direction asked for is ignored and both are checked, so a stream in either direction blocks
// a setter. A query that fails returns its own status, which also keeps the setter from going on.
ULONG CGenericTransporter::CheckStopped(UCHAR)
{
    for (UCHAR direction : {UCHAR(0), UCHAR(1)}) {
        bool streaming = false;
        const ULONG status = IsStreaming(direction, &streaming);
        if (status != FWERR_SUCCESS) return status;
        if (streaming) return kStreamingStatus;
    }
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::StartStreaming(UCHAR kind)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    if (kind) {
        // Receive plugs that neither a connection nor the clock source uses give up their channels.
        ULONG module = 0;
        // -1 stands for no followed plug and stays in place if either lookup fails.
        LONG followed = -1;
        if (l->GetSyncOutIndex(&module) == FWERR_SUCCESS) (void)model_->core().sync().GetFollowedPlug(module, &followed);
        (void)clearUnusedReceivePlugs(followed, false);  // the start's status is the one reported
        return l->StartPlugs(1, access_);
    }
    // One bus generation is read before the loop and passed to every allocation and release of
    // this start, so they all refer to the same state of the bus.
    ULONG n = 0, generation = 0;
    ULONG status = GetPlugCount(0, &n);
    if (status != FWERR_SUCCESS) return status;
    if ((status = GetParent()->GetBusGeneration(&generation)) != FWERR_SUCCESS) return status;
    // A plug that fails stops the start: the plugs this start set running give their channels and
    // bandwidth back, so that a failed start leaves the bus as it found it.
    std::vector<ULONG> started;
    for (ULONG i = 0; i < n; ++i) {
        // began is set only for a plug that was stopped and now runs. If plug 0 was already
        // running, plug 1 begins and plug 2 fails, only plug 1 is undone, and the stream that
        // existed before is left alone.
        bool began = false;
        if ((status = startPlug(i, generation, &began)) != FWERR_SUCCESS) {
            for (ULONG k : started) undoStart(k, generation);
            return status;
        }
        if (began) started.push_back(i);
    }
    return FWERR_SUCCESS;
}

// Takes back what startPlug claimed. The channel number stays in the plug's register, so a later
// start asks the bus for that same channel.
void CGenericTransporter::undoStart(ULONG i, ULONG generation)
{
    CPlugLayout* l = layout();
    CISP* plug = l && l->PlugGroup(0) ? l->PlugGroup(0)->GetMember(i) : nullptr;
    if (!plug) return;
    // Every step is tried: the start's failure is the status reported.
    ULONG units = 0;
    LONG channel = -1;
    (void)plug->GetBandwidth(&units);  // the plug's image
    (void)plug->GetChannel(&channel);
    (void)plug->Stop(access_);
    C1394Bus* bus = GetParent();
    // Zero units means there is no bandwidth to return, and -1 below means there is no channel.
    if (units) {
        (void)bus->FreeBandwidth(units, generation);
        (void)plug->SetBandwidth(0, access_);
    }
    if (channel != -1) (void)bus->FreeChannel(ULONG(channel), generation);
}

// A stopped plug gets a channel, then bandwidth, then is started. A running one is compared with
// the bandwidth it needs now and is kept, stopped, or restarted with the new amount. Expects the
// command lock held and a current layout.
ULONG CGenericTransporter::startPlug(ULONG i, ULONG generation, bool* began)
{
    CPlugLayout* l = layout();
    ULONG pcm = 0, midi = 0;
    (void)l->GetPlugChannelCount(0, i, 0, &pcm);  // a class the plug lacks counts 0
    (void)l->GetPlugChannelCount(0, i, 128, &midi);
    // An empty plug is passed over as a success with began still false, so it claims nothing on
    // the bus and is not undone later.
    if (pcm == 0 && midi == 0) return FWERR_SUCCESS;
    ULONG units = 0;
    ULONG status = GetPlugBandwidth(i, &units);
    if (status != FWERR_SUCCESS) return status;
    CISP* plug = l->PlugGroup(0) ? l->PlugGroup(0)->GetMember(i) : nullptr;
    if (!plug) return FWERR_NOT_FOUND;
    UCHAR running = 0;
    if ((status = plug->GetRunning(&running, access_)) != FWERR_SUCCESS) return status;
    C1394Bus* bus = GetParent();
    LONG held = -1;
    (void)plug->GetChannel(&held);  // the plug's image
    if (!running) {
        ULONG channel = ULONG(held);
        // A plug without a channel takes whichever one the bus offers; a plug that remembers one
        // must get exactly that one. Either refusal is reported as FWERR_NO_CHANNEL with nothing
        // claimed so far.
        if (held == -1 ? bus->AllocateChannel(&channel, generation) != FWERR_SUCCESS
                       : bus->AllocateSpecificChannel(channel, generation) != FWERR_SUCCESS)
            return FWERR_NO_CHANNEL;
        status = plug->SetChannel(LONG(channel), access_);
        // The bus grants the bandwidth before the register shows it. If the grant fails, the inner
        // block is skipped and just the channel is returned below.
        if (status == FWERR_SUCCESS && (status = bus->AllocateBandwidth(units, generation)) == FWERR_SUCCESS) {
            status = plug->SetBandwidth(units, access_);
            if (status == FWERR_SUCCESS) status = plug->Start(access_);
            // Reached with the bandwidth already granted, so it is returned here; the channel
            // follows after the block, giving a release in reverse order of the claims.
            if (status != FWERR_SUCCESS) {
                (void)bus->FreeBandwidth(units, generation);  // the plug's failure is the one reported
                (void)plug->SetBandwidth(0, access_);
            }
        }
        if (status != FWERR_SUCCESS) (void)bus->FreeChannel(channel, generation);
        *began = status == FWERR_SUCCESS;
        return status;
    }
    // Running: the register keeps the bandwidth the plug holds on the bus.
    ULONG current = 0;
    (void)plug->GetBandwidth(&current);  // the plug's image
    if (current == units) {
        // Bandwidth unchanged and a channel present: the stream runs on untouched. Without a
        // channel it is stopped, and its bandwidth goes back to the bus before the register is
        // cleared.
        if (held != -1) return FWERR_SUCCESS;
        if ((status = plug->Stop(access_)) != FWERR_SUCCESS) return status;
        if ((status = bus->FreeBandwidth(units, generation)) != FWERR_SUCCESS) return status;
        return plug->SetBandwidth(0, access_);
    }
    if ((status = plug->Stop(access_)) != FWERR_SUCCESS) return status;
    if (current == 0) return FWERR_SUCCESS;  // left stopped
    // The old amount is released before the new one is claimed. Going from 100 to 140 units then
    // needs 140 free on the bus, while claiming first would need 240 for a moment.
    if ((status = bus->FreeBandwidth(current, generation)) != FWERR_SUCCESS) return status;
    if ((status = plug->SetBandwidth(0, access_)) != FWERR_SUCCESS) return status;
    // Without a channel there is nothing to send on, so the plug stays stopped with its bandwidth
    // already returned.
    if (held == -1) return FWERR_SUCCESS;
    // If the bus refuses the new amount, the plug stays stopped and its register already reads 0,
    // matching what it holds.
    if ((status = bus->AllocateBandwidth(units, generation)) != FWERR_SUCCESS) return status;
    if ((status = plug->SetBandwidth(units, access_)) == FWERR_SUCCESS && (status = plug->Start(access_)) == FWERR_SUCCESS)
        return FWERR_SUCCESS;
    (void)bus->FreeBandwidth(units, generation);  // the plug's failure is the one reported
    (void)plug->SetBandwidth(0, access_);
    return status;
}

ULONG CGenericTransporter::StopStreaming(UCHAR kind)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    bool streaming = false;
    ULONG status = IsStreaming(kind, &streaming);
    // A direction that is not streaming is a success, and no register is written.
    if (status != FWERR_SUCCESS || !streaming) return status;
    CPlugLayout* l = layout();
    if (kind) return l->StopPlugs(1, access_);
    ULONG n = 0, generation = 0;
    if ((status = GetPlugCount(0, &n)) != FWERR_SUCCESS) return status;
    if ((status = GetParent()->GetBusGeneration(&generation)) != FWERR_SUCCESS) return status;
    for (ULONG i = 0; i < n; ++i) {
        bool skipped = false;
        // The first plug that fails ends the loop with its status; plugs stopped before it stay
        // stopped and later ones are not touched.
        status = stopPlug(i, generation, &skipped);
        if (status != FWERR_SUCCESS || skipped) {
            if (status != FWERR_SUCCESS) return status;
            continue;
        }
    }
    return status;
}

// Returns the plug's bus resources where its state calls for it, then stops it. Like startPlug, it
// expects the command lock held and a current layout.
ULONG CGenericTransporter::stopPlug(ULONG i, ULONG generation, bool* skipped)
{
    CPlugLayout* l = layout();
    ULONG pcm = 0, midi = 0;
    (void)l->GetPlugChannelCount(0, i, 0, &pcm);  // a class the plug lacks counts 0
    (void)l->GetPlugChannelCount(0, i, 128, &midi);
    if (pcm == 0 && midi == 0) {
        *skipped = true;
        return FWERR_SUCCESS;
    }
    ULONG state = 0;
    // Asks about the first channel of a class the plug really has: class 0 if it has any such
    // channel, otherwise class 128.
    ULONG status = l->GetChannelInfo(0, i, pcm ? 0 : 128, 0, 0, &state, access_);
    if (status != FWERR_SUCCESS) return status;
    CISP* plug = l->PlugGroup(0) ? l->PlugGroup(0)->GetMember(i) : nullptr;
    if (!plug) return FWERR_SUCCESS;
    // With bit 0 of the state clear, bandwidth and channel are given back before the stop; with it
    // set, the plug is just stopped and the bus allocation is left as it is.
    if (!(state & 1)) {
        ULONG units = 0;
        (void)plug->GetBandwidth(&units);  // the plug's image
        if (units == 0) {
            *skipped = true;
            return FWERR_SUCCESS;
        }
        C1394Bus* bus = GetParent();
        // The register is cleared after the bus has taken the units back, so a failed release
        // leaves the amount in place for another attempt.
        if ((status = bus->FreeBandwidth(units, generation)) != FWERR_SUCCESS) return status;
        if ((status = plug->SetBandwidth(0, access_)) != FWERR_SUCCESS) return status;
        LONG channel = -1;
        (void)plug->GetChannel(&channel);  // the plug's image
        if (channel != -1 && (status = bus->FreeChannel(ULONG(channel), generation)) != FWERR_SUCCESS) return status;
    }
    return plug->Stop(access_);
}

// --- Plug properties ----------------------------------------------------------------------------

ULONG CGenericTransporter::GetPlugSpeed(ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_PLUG_LAYOUT(plug);
    ULONG code = 0;
    const ULONG status = l->GetPlugSpeed(plug, &code);
    // The layout keeps the 1394 speed code and callers get Mbps: code 2 is reported as 400.
    if (status == FWERR_SUCCESS) *value = SpeedCodeToMbps(code);
    return status;
}

ULONG CGenericTransporter::SetPlugSpeed(ULONG plug, ULONG value)
{
    JM_PLUG_LAYOUT(plug);
    // The lock is already held and nests, so no stream can be started through this object between
    // the check and the write.
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if ((status = GetPlugSpeed(plug, &current)) != FWERR_SUCCESS) return status;
    // Compared before the limit is tested, so setting the present speed again succeeds without a
    // write or a new generation.
    if (current == value) return FWERR_SUCCESS;
    if (value > maxSpeed_) return FWERR_INVALID_PARAMETER;
    if ((status = l->SetPlugSpeed(plug, MbpsToSpeedCode(value), access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetSytInterval(ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    (void)plug;  // the same for every plug: the rate of the layout's sync output module
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    ULONG module = 0, rate = 0;
    ULONG status = l->GetSyncOutIndex(&module);
    if (status == FWERR_SUCCESS) status = model_->core().sync().GetModuleRate(module, &rate);
    // The interval follows from the rate: 44100 and 48000 give 8, 88200 and 96000 give 16, and
    // anything higher, such as 192000, gives 32.
    if (status != FWERR_SUCCESS) return status;
    *value = rate <= 48000 ? 8 : rate <= 96000 ? 16 : 32;
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::SetSytInterval(ULONG plug, ULONG value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if ((status = GetSytInterval(plug, &current)) != FWERR_SUCCESS) return status;
    // The interval is derived from the sample rate and cannot be set by itself, so only its
    // present value is accepted. The check for streams comes first, so even that value is refused
    // while one runs.
    return current == value ? FWERR_SUCCESS : FWERR_NOT_SUPPORTED;
}

ULONG CGenericTransporter::GetBandwidthOverhead(ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_PLUG_LAYOUT(plug);
    *value = ULONG(halmodel::kBandwidthOverhead);
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::SetBandwidthOverhead(ULONG plug, ULONG value)
{
    JM_PLUG_LAYOUT(plug);
    const ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    // The overhead is a constant, so setting it succeeds only for that same value.
    return value == ULONG(halmodel::kBandwidthOverhead) ? FWERR_SUCCESS : FWERR_NOT_SUPPORTED;
}

ULONG CGenericTransporter::GetPlugChannel(UCHAR kind, ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = ULONG(-1);
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    if (kind) {
        // The index selects the connection record itself, not the plug position stored in it. A
        // record or plug without a channel shows as ULONG(-1), or 0xFFFFFFFF.
        const auto& records = model_->connections();
        if (plug >= records.size()) return FWERR_INVALID_PARAMETER;
        *value = ULONG(records[plug].isochChannel);
        return FWERR_SUCCESS;
    }
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    LONG channel = -1;
    const ULONG status = l->GetPlugChannel(0, plug, &channel);
    *value = ULONG(channel);
    return status;
}

ULONG CGenericTransporter::SetPlugChannel(UCHAR kind, ULONG plug, ULONG value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    // Setting "no channel" is accepted but changes nothing. Real channels run from 0 to 63, the 64
    // isochronous channels of a 1394 bus.
    if (LONG(value) == -1) return FWERR_SUCCESS;
    if (value > 63) return FWERR_INVALID_PARAMETER;
    ULONG current = 0;
    // Besides fetching the old value, this proves that the index is valid and, for direction 0,
    // that a layout exists, so the record and the layout can be used below without further tests.
    if ((status = GetPlugChannel(kind, plug, &current)) != FWERR_SUCCESS) return status;
    if (current == value) return FWERR_SUCCESS;
    if (kind) return applyRecordField(record(plug), &ConnectionRecord::isochChannel, LONG(value));
    if ((status = layout()->SetPlugChannel(0, plug, LONG(value), access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetSupportedSampleRates(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    // A capacity of 0 may come with a null list, which lets a caller ask for the count alone.
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    *count = 0;
    JM_RECORD_PLUG(kind, plug);
    // For direction 1, position is the plug number taken from the connection record, which can
    // differ from the index the caller passed.
    return l->GetSupportedSampleRates(kind, position, capacity, list, count);
}

// --- Channels -----------------------------------------------------------------------------------

ULONG CGenericTransporter::GetChannelClasses(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    *count = 0;
    JM_RECORD_PLUG(kind, plug);
    // The layout fills LONG entries while the caller's list holds ULONG, so the values pass
    // through a local array and at most 64 are asked for.
    LONG classes[64] = {};
    const ULONG status = l->GetChannelClasses(kind, position, capacity < 64 ? capacity : 64, classes, count);
    // The count can exceed what fits: with a count of 3 and a capacity of 2, two entries are
    // copied and the caller still learns of the third.
    for (ULONG k = 0; k < *count && k < capacity && k < 64; ++k) list[k] = ULONG(classes[k]);
    return status;
}

ULONG CGenericTransporter::GetChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    // A connection record describes one channel of one class, so the answer is 1 for that class
    // and 0 for any other.
    if (r) {
        *value = r->channelClass == LONG(channelClass) ? 1 : 0;
        return FWERR_SUCCESS;
    }
    return l->GetChannelCount(0, plug, LONG(channelClass), value);
}

ULONG CGenericTransporter::GetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value)
{
    // The result is zeroed ahead of every later check. Attach, startPlug and stopPlug depend on
    // such zeros, since they ignore the status and read a failed query as no channels.
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_RECORD_PLUG(kind, plug);
    if (r) {
        *value = r->channelClass == LONG(channelClass) ? 1 : 0;
        return FWERR_SUCCESS;
    }
    return l->GetPlugChannelCount(0, plug, LONG(channelClass), value);
}

ULONG CGenericTransporter::SetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG value)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    // Only direction 0 has to be stopped first; a call for direction 1 goes straight to the
    // comparison.
    if (!kind) {
        const ULONG status = CheckStopped(0);
        if (status != FWERR_SUCCESS) return status;
    }
    ULONG current = 0;
    // Counts are fixed by the layout, so a request succeeds only when it names the present count.
    // A failed query counts as a mismatch, and the direction then decides which error is returned.
    if (GetPlugChannelCount(kind, plug, channelClass, &current) == FWERR_SUCCESS && current == value) return FWERR_SUCCESS;
    return kind ? FWERR_INVALID_PARAMETER : FWERR_NOT_SUPPORTED;
}

ULONG CGenericTransporter::GetMaxChannelIndex(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    ULONG n = 0;
    const ULONG status = GetChannelCount(kind, plug, channelClass, &n);
    // Direction 1 answers 255 when the record carries the class and 0 otherwise. Direction 0 gives
    // the last index, so 8 channels give 7; a failed query leaves n at 0 and gives the same
    // wrapped value as an empty class.
    if (kind) *value = status == FWERR_SUCCESS && n ? 255 : 0;
    else *value = n - 1;  // -1 for a plug without channels of the class
    return status;
}

ULONG CGenericTransporter::GetPlugBandwidth(ULONG plug, ULONG* units)
{
    if (!units) return FWERR_INVALID_PARAMETER;
    ULONG n = 0;
    const ULONG status = GetPlugCount(0, &n);
    // Only the status of the count matters here: a detached transporter is turned away before the
    // base class computes the bandwidth.
    return status == FWERR_SUCCESS ? CTransporter::GetPlugBandwidth(plug, units) : status;
}

}  // namespace haltransporter
