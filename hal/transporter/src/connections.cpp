// The generic transporter's connections and clock sources: connection records applied to the unit
// (a receive channel bound to the plug that listens to its bus channel), the connection plan of the
// connection manager, the clock-source table and the switch of the unit's clock source, and the
// class-128 channels moved between the two transmit plugs.
#include <cstring>
#include <vector>

#include "haltransporter/generic_transporter.h"

namespace haltransporter {

using namespace lib1394;
using halmodel::CISP;
using halmodel::CISPGroup;
using halmodel::CNCP;
using halmodel::CPlugLayout;
using halmodel::kClassIec60958;
using halmodel::kClassMidi;

namespace {

constexpr ULONG kStreamingStatus = 4620;
// Limits the entries that GetClockSourceTable copies and, through the count it reports, the source
// numbers that SetClockSource accepts.
constexpr ULONG kMaxListedSources = 8;
// The bus channel that the clock switch refuses (the connection manager's broadcast channel).
constexpr ULONG kRefusedSyncChannel = 31;

LONG channelOf(const CISP& plug)
{
    // -1 stands for a plug without a bus channel throughout these functions.
    LONG channel = -1;
    (void)plug.GetChannel(&channel);  // the plug's image
    return channel;
}

}  // namespace

ULONG CGenericTransporter::syncModule(ULONG* module)
{
    *module = 0;
    CPlugLayout* l = layout();
    return l ? l->GetSyncOutIndex(module) : FWERR_NOT_FOUND;
}

ConnectionRecord* CGenericTransporter::record(ULONG index)
{
    // Callers have to test for null, which means no model or an index past the end. The pointer
    // leads into the model's own container, so it must not be kept across a change of that
    // container.
    if (!model_ || index >= model_->connections().size()) return nullptr;
    return &model_->connections()[index];
}

// --- Receive plugs ------------------------------------------------------------------------------

LONG CGenericTransporter::FindFreePlug()
{
    // Marks the receive plugs that are taken and returns the first of the rest, or -1. The result
    // is the plug's own index, not its position in the group; placeConnection turns it back into a
    // position.
    Hold hold(*this);
    CPlugLayout* l = layout();
    CISPGroup* g = l ? l->PlugGroup(1) : nullptr;
    if (!g) return -1;
    // Keyed by position in the group. The followed plug arrives as an index and must be converted
    // first, while a record's plug is already a position.
    std::vector<bool> used(g->MemberCount(), false);
    ULONG module = 0;
    LONG followed = -1;
    // If the clock's plug cannot be determined, no plug is offered, as the one handed out might be
    // the one the clock follows.
    if (syncModule(&module) != FWERR_SUCCESS || model_->core().sync().GetFollowedPlug(module, &followed) != FWERR_SUCCESS) return -1;
    // The plug that carries a received clock source, while it runs on its channel.
    if (followed >= 0) {
        LONG position = -1;
        (void)g->FindPosition(ULONG(followed), &position);  // always 0
        CISP* plug = position >= 0 ? g->GetMember(ULONG(position)) : nullptr;
        // A followed plug that has no channel or is not running is not reserved here, and may be
        // given out unless a connection holds it.
        if (plug && channelOf(*plug) != -1 && plug->IsRunning(access_)) used[ULONG(position)] = true;
    }
    // Every plug that an enabled receive channel is bound to, when it has a channel.
    for (const ConnectionRecord& r : model_->connections()) {
        CNCP* channel = r.channelId >= 0 ? model_->core().GetNCP(ULONG(r.channelId)) : nullptr;
        // A disabled channel does not reserve its plug, so disconnecting a stream frees the plug
        // for reuse even though the record still names it. The size test keeps an outdated
        // position from indexing past the vector.
        if (!channel || !channel->IsEnabled() || r.plug < 0 || ULONG(r.plug) >= used.size()) continue;
        CISP* plug = g->GetMember(ULONG(r.plug));
        if (plug && channelOf(*plug) != -1) used[ULONG(r.plug)] = true;
    }
    // The lowest free position wins: with positions 0 and 2 in use, the plug at position 1 is
    // chosen and its index returned.
    for (ULONG i = 0; i < used.size(); ++i)
        if (!used[i] && g->GetMember(i)) return LONG(g->GetMember(i)->GetIndex());
    return -1;
}

ULONG CGenericTransporter::clearUnusedReceivePlugs(LONG keep, bool stopAtFailure)
{
    // Takes the bus channel from receive plugs that no enabled channel needs. keep is a plug
    // index, not a position, and -1 spares no plug. With stopAtFailure the first failing write
    // ends the loop; otherwise the loop runs on and the status of the last write is returned.
    CPlugLayout* l = layout();
    CISPGroup* g = l ? l->PlugGroup(1) : nullptr;
    if (!g) return FWERR_SUCCESS;
    ULONG status = FWERR_SUCCESS;
    for (ULONG i = 0; i < g->MemberCount(); ++i) {
        CISP* plug = g->GetMember(i);
        if (!plug || LONG(plug->GetIndex()) == keep || channelOf(*plug) == -1) continue;
        bool inUse = false;
        (void)l->IsPlugChannelEnabled(plug->GetIndex(), &inUse);  // always 0
        if (inUse) continue;
        status = plug->SetChannel(-1, access_);
        if (status != FWERR_SUCCESS && stopAtFailure) return status;
    }
    return status;
}

// --- Connection records -------------------------------------------------------------------------

ULONG CGenericTransporter::placeConnection(ConnectionRecord* r, CNCP** channel, LONG* plugId)
{
    // Gives the record a receive plug in one of two ways: a plug already set to the record's bus
    // channel is shared, so several records can use one plug; otherwise a free plug is taken and
    // set to that channel. The caller gets the channel object and the plug's index.
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    CISPGroup* g = l->PlugGroup(1);
    if (!g) return FWERR_INVALID_PARAMETER;
    bool found = false;
    CISP* plug = nullptr;
    (void)l->FindPlugByChannel(r->isochChannel, &found, &plug);  // always 0
    LONG position = -1;
    // The plug found already listens to the right bus channel, so this path writes nothing to it
    // and needs just its position.
    if (found && plug) {
        (void)g->FindPosition(plug->GetIndex(), &position);  // always 0
    } else {
        const LONG id = FindFreePlug();
        if (id < 0) return FWERR_INVALID_PARAMETER;
        (void)g->FindPosition(ULONG(id), &position);  // always 0
        plug = position >= 0 ? g->GetMember(ULONG(position)) : nullptr;
        if (!plug) return FWERR_INVALID_PARAMETER;
        const ULONG status = plug->SetChannel(r->isochChannel, access_);
        if (status != FWERR_SUCCESS) return status;
    }
    if (position < 0) return FWERR_INVALID_PARAMETER;
    // The record keeps the position while plugId receives the index: layout calls and GetMember
    // take the first, channel calls the second. The position stays in the record even if a step
    // below fails.
    r->plug = position;
    *channel = r->channelId >= 0 ? model_->core().GetNCP(ULONG(r->channelId)) : nullptr;
    if (!*channel) return FWERR_NOT_FOUND;
    *plugId = -1;
    (void)l->GetPlugIndex(1, ULONG(position), plugId);  // always 0
    return *plugId < 0 ? FWERR_INVALID_PARAMETER : FWERR_SUCCESS;
}

ULONG CGenericTransporter::ApplyConnection(ConnectionRecord* r)
{
    if (!r) return FWERR_INVALID_PARAMETER;
    // An incomplete record is no error. This lets applyRecordField fill in a record one field at a
    // time, with the unit written once the record is complete.
    if (!r->complete()) return FWERR_SUCCESS;
    Hold hold(*this);
    CNCP* channel = nullptr;
    LONG plugId = -1;
    ULONG status = placeConnection(r, &channel, &plugId);
    if (status != FWERR_SUCCESS) return status;
    // The channel is bound to its plug first, because the format, offset and mapping calls that
    // follow address it through that plug's position. They run in this order, and the first
    // failure ends the sequence with the earlier writes still in place.
    channel->SetPlug(ULONG(plugId));
    CPlugLayout* l = layout();
    const ULONG p = ULONG(r->plug), id = ULONG(r->channelId);
    if ((status = l->SetChannelFormat(1, p, r->channelClass, id, r->format, access_)) != FWERR_SUCCESS) return status;
    if ((status = l->SetChannelOffset(1, p, r->channelClass, id, ULONG(r->offset), access_)) != FWERR_SUCCESS) return status;
    return l->SetChannelMapping(1, p, r->channelClass, id, 0, ULONG(r->port), access_);
}

ULONG CGenericTransporter::ConnectStream(ConnectionRecord* r)
{
    if (!r) return FWERR_INVALID_PARAMETER;
    if (!r->complete()) return FWERR_SUCCESS;
    // Does the work of ApplyConnection with a single Configure call on the channel instead of
    // separate layout calls, after the same placement step.
    Hold hold(*this);
    CNCP* channel = nullptr;
    LONG plugId = -1;
    const ULONG status = placeConnection(r, &channel, &plugId);
    if (status != FWERR_SUCCESS) return status;
    // A class-128 channel carries eight ports, 0 to 7; for other classes port 0 is the only valid
    // one.
    const LONG ports = r->channelClass == kClassMidi ? 8 : 1;
    if (r->port < 0 || r->port >= ports) return FWERR_INVALID_PARAMETER;
    return channel->Configure(ULONG(plugId), ULONG(r->offset), ULONG(r->port), r->format, access_);
}

ULONG CGenericTransporter::DisconnectStream(ConnectionRecord* r)
{
    if (!r) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    // Needs nothing but the channel id, so it also works on a record whose port has been set to
    // -1. The bus channel of the receive plug is not changed here; clearUnusedReceivePlugs does
    // that.
    CNCP* channel = model_ && r->channelId >= 0 ? model_->core().GetNCP(ULONG(r->channelId)) : nullptr;
    if (!channel) return FWERR_NOT_FOUND;
    // A failing write is the caller's to know: the channel may still be enabled on the unit.
    return channel->Disable(access_);
}

ULONG CGenericTransporter::applyRecordField(ConnectionRecord* r, LONG ConnectionRecord::*field, LONG value)
{
    // The field is named by a member pointer, so one routine serves the LONG fields of a record.
    // The new value must be stored before ApplyConnection, which reads the record, and the old one
    // is kept so that a failure can put it back. Only this field is restored.
    const LONG old = r->*field;
    r->*field = value;
    const ULONG status = ApplyConnection(r);
    if (status != FWERR_SUCCESS) {
        r->*field = old;
        return status;
    }
    // Reached also when the record is still incomplete and nothing was written, since the stored
    // value has changed.
    IncrementGeneration();
    return FWERR_SUCCESS;
}

// Deals the plan out over the receive plugs in order of position. Each plug's record must stand
// for exactly one channel class; records beyond the planned count of their class are disconnected,
// the others connected to the plan's bus channel.
ULONG CGenericTransporter::ConfigureConnections(const ULONG* plan)
{
    if (!plan) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG n = 0;
    // With no receive plugs there is nothing to plan, and the successful status is returned.
    if ((status = GetPlugCount(1, &n)) != FWERR_SUCCESS || n == 0) return status;
    hal::HALConnectionPlan p{};
    std::memcpy(p.words, plan, sizeof p.words);
    const LONG channel = LONG(p.words[hal::kPlanChannel]);
    const LONG count0 = LONG(p.words[hal::kPlanClass0Count]), first0 = LONG(p.words[hal::kPlanClass0FirstOffset]);
    const LONG format0 = LONG(p.words[hal::kPlanClass0Format]), count128 = LONG(p.words[hal::kPlanClass128Count]);
    // k counts the records of the first class. For class 128, o is the current offset, s the first
    // port on it and j the step from that port.
    LONG k = 0, j = 0, o = LONG(p.words[hal::kPlanClass128FirstOffset]), s = LONG(p.words[hal::kPlanClass128FirstPort]);
    for (ULONG i = 0; i < n; ++i) {
        ULONG c0 = 0, c128 = 0;
        (void)GetPlugChannelCount(1, i, ULONG(kClassIec60958), &c0);  // a record's class: never fails
        (void)GetPlugChannelCount(1, i, ULONG(kClassMidi), &c128);
        ConnectionRecord* r = record(i);
        if (!r) return FWERR_NOT_FOUND;
        if (c0 && !c128) {
            // Offsets run on from the first one: with a count of 3 and a first offset of 2, the
            // records get 2, 3 and 4, and the next is marked with port -1 for disconnection.
            if (k < count0) {
                r->format = format0;
                r->offset = first0 + k;
                r->port = 0;
                r->isochChannel = channel;
            } else {
                r->port = -1;
            }
            ++k;
        } else if (!c0 && c128) {
            if (j < count128) {
                r->format = LONG(kClassMidi);
                r->offset = o;
                r->port = j + s;
                // A class-128 offset is full after port 7, so the next record moves to port 0 of
                // the following offset. With a count of 8, first offset 4 and first port 6, the
                // records get offset 4 port 6, offset 4 port 7, offset 5 port 0 and offset 5 port
                // 1.
                if (r->port >= 8) {
                    ++o;
                    s = j = 0;
                    r->offset = o;
                    r->port = 0;
                }
                r->isochChannel = channel;
            } else {
                r->port = -1;
            }
            ++j;
        } else {
            // A plug with channels of both classes, or of neither, cannot be matched to one record
            // and ends the run; records handled before it keep their new settings.
            return FWERR_INVALID_CHANNEL;
        }
        status = r->port == -1 ? DisconnectStream(r) : ConnectStream(r);
        // Counts as a change whatever the status is, because the record itself has already been
        // rewritten.
        IncrementGeneration();
    }
    return status;
}

ULONG CGenericTransporter::ResetConnections()
{
    Hold hold(*this);
    if (!model_) return FWERR_NOT_INITIALIZED;
    ULONG status = FWERR_SUCCESS;
    for (ConnectionRecord& r : model_->connections()) {
        // The same mark that ConfigureConnections uses for a record to be disconnected; the
        // record's other fields stay as they are.
        r.port = -1;
        status = DisconnectStream(&r);
        IncrementGeneration();
    }
    return status;
}

// --- Clock sources ------------------------------------------------------------------------------

ULONG CGenericTransporter::GetClockSourceTable(hal::HALClockSourceTable* table)
{
    if (!table) return FWERR_INVALID_PARAMETER;
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    ULONG module = 0;
    ULONG status = syncModule(&module);
    if (status != FWERR_SUCCESS) return status;
    halmodel::CSyncSpace& sync = model_->core().sync();
    std::vector<halmodel::SourceDescription> sources;
    if ((status = sync.ListSources(module, sources)) != FWERR_SUCCESS) return status;
    // Sources past the limit are left out of both the arrays and the count, so the loop stays
    // within the table.
    const ULONG count = ULONG(sources.size() < kMaxListedSources ? sources.size() : kMaxListedSources);
    for (ULONG i = 0; i < count; ++i) {
        table->flags[i] = sources[i].type == 0 ? 1 : 0;
        table->values[i] = sources[i].capabilities;
        // Copies the full size of the table's name field, so the name in SourceDescription must be
        // at least as large.
        std::memcpy(table->names[i], sources[i].name, sizeof table->names[i]);
    }
    table->words[hal::kClockSourceCount] = count;
    // The current source's position among the layout's sources.
    ULONG selected = 0;
    LONG ordinal = -1;
    if ((status = sync.GetSourceSelection(module, &selected)) != FWERR_SUCCESS) return status;
    // The selection is not yet a position in the table; this lookup translates it, so that callers
    // can compare it with the entries listed above.
    if ((status = sync.GetSourceByOrdinal(0, selected, &ordinal)) != FWERR_SUCCESS) return status;
    table->words[hal::kClockSourceCurrent] = ULONG(ordinal);
    // The bus channel of the receive plug that a received clock source follows.
    LONG followed = -1, channel = -1;
    if ((status = sync.GetFollowedPlug(module, &followed)) != FWERR_SUCCESS) return status;
    if (followed >= 0 && (status = model_->core().isp().GetPlugChannel(ULONG(followed), &channel)) != FWERR_SUCCESS) return status;
    // Without a followed plug the channel is still -1 and is stored with all bits set;
    // SetClockSource casts the word back to LONG for its comparison.
    table->words[hal::kClockSourceSyncChannel] = ULONG(channel);
    ULONG current = 0, layouts = 0;
    if ((status = GetPlugLayout(&current, &layouts)) != FWERR_SUCCESS) return status;
    table->words[hal::kClockSourceLayout] = current;
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::SetClockSource(ULONG source, ULONG channel, ULONG rate)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    // Refused before the unit or the model is consulted. A channel with all bits set reads as -1
    // further down and asks for a source that follows no receive plug.
    if (channel == kRefusedSyncChannel) return FWERR_INVALID_PARAMETER;
    Hold hold(*this);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    hal::HALClockSourceTable table{};
    if ((status = GetClockSourceTable(&table)) != FWERR_SUCCESS) return status;
    // source is a position in the table just read, so a source cut off by the table's limit cannot
    // be selected.
    if (source >= table.words[hal::kClockSourceCount]) return FWERR_INVALID_PARAMETER;
    ULONG module = 0;
    if ((status = syncModule(&module)) != FWERR_SUCCESS) return status;
    halmodel::CSyncSpace& sync = model_->core().sync();
    LONG d = -1;
    ULONG currentId = 0, currentRate = 0;
    (void)sync.GetSourceByOrdinal(1, source, &d);  // flag 1: the position itself, -1 when missing
    if (d < 0) return FWERR_NOT_FOUND;
    if ((status = sync.GetSourceSelection(module, &currentId)) != FWERR_SUCCESS) return status;
    if ((status = sync.GetModuleRate(module, &currentRate)) != FWERR_SUCCESS) return status;
    const LONG wanted = LONG(channel);
    // With source and bus channel both unchanged, at most the rate is written, and the plug
    // search, the clean-up and the offset reset are skipped.
    if (ULONG(d) == currentId && wanted == LONG(table.words[hal::kClockSourceSyncChannel])) {
        if (rate == currentRate) return FWERR_SUCCESS;
        return sync.SetSourceRate(ULONG(d), rate, access_);  // the clock stays: no new generation
    }
    CPlugLayout* l = layout();
    CISP* chosen = nullptr;
    if (wanted != -1) {
        bool found = false;
        (void)l->FindPlugByChannel(wanted, &found, &chosen);  // always 0
        if (!found) {
            // A plug already set to the wanted channel is preferred, because a stream may be
            // arriving there. FindFreePlug returns an index, which is what GetISP is given here.
            const LONG id = FindFreePlug();
            chosen = id >= 0 ? model_->core().GetISP(ULONG(id)) : nullptr;
        }
        if (!chosen) return FWERR_INVALID_PARAMETER;
        // The plug gets its channel before the clock is told to follow it, so the sync module is
        // never pointed at a plug that still has another channel. A plug that already has it is
        // not written again.
        if (channelOf(*chosen) != wanted && (status = chosen->SetChannel(wanted, access_)) != FWERR_SUCCESS) return status;
        status = sync.SelectFollowingSource(module, ULONG(d), rate, chosen->GetIndex(), access_);
    } else {
        status = sync.SelectFreeSource(module, ULONG(d), rate, access_);
    }
    // A failed selection returns before the clean-up, so the other receive plugs keep their
    // channels.
    if (status != FWERR_SUCCESS) return status;
    // Receive plugs that neither a connection nor the new clock uses give up their channels.
    if ((status = clearUnusedReceivePlugs(chosen ? LONG(chosen->GetIndex()) : -1, true)) != FWERR_SUCCESS) return status;
    // Starts a followed plug with an offset of 0, discarding an earlier phase adjustment. The
    // generation advances even if this write fails, since the clock source has already been
    // switched.
    if (chosen) status = chosen->SetSytOffset(0, access_);
    IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetSyncInfo(ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    Hold hold(*this);
    ULONG module = 0;
    const ULONG status = syncModule(&module);
    // model_ is touched only once syncModule has succeeded; otherwise its status goes back and the
    // value stays 0.
    return status == FWERR_SUCCESS ? model_->core().sync().GetModuleStatus(module, value, access_) : status;
}

// --- Class-128 channels between the transmit plugs ----------------------------------------------

ULONG CGenericTransporter::MoveChannelsBetweenPlugs(bool unusual)
{
    // Moves the class-128 channels from the second transmit plug to the first, or from the first
    // to the second when unusual is set. The streaming state is remembered at the start so that
    // the last step restarts only a stream that was running.
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    bool streaming = false;
    ULONG status = IsStreaming(0, &streaming);
    if (status != FWERR_SUCCESS) return status;
    if (streaming && (status = StopStreaming(0)) != FWERR_SUCCESS) return status;
    ULONG n = 0;
    if ((status = GetPlugCount(0, &n)) != FWERR_SUCCESS) return status;
    // The move needs exactly one source and one target, so a unit with another number of transmit
    // plugs is refused.
    if (n != 2) return FWERR_INVALID_CHANNEL;
    ULONG first = 0;
    if ((status = GetChannelCount(0, 0, ULONG(kClassIec60958), &first)) != FWERR_SUCCESS) return status;
    CPlugLayout* l = layout();
    // Positions 0 and 1 are translated into plug indexes, the form that the channels' GetPlug and
    // SetPlug work with.
    LONG plug0 = -1, plug1 = -1;
    if ((status = l->GetPlugIndex(0, 0, &plug0)) != FWERR_SUCCESS || (status = l->GetPlugIndex(0, 1, &plug1)) != FWERR_SUCCESS)
        return status;
    // The layout's own groups stand for the unit's table: the same groups and channels.
    const ULONG from = ULONG(unusual ? plug0 : plug1), to = ULONG(unusual ? plug1 : plug0);
    // On the first plug the moved channels come after its IEC 60958 channels: with 8 of those the
    // offset is 8. On the second plug they start at 0.
    const ULONG offset = unusual ? 0 : first;
    bool moved = false;
    for (const auto& g : l->channelGroups()) {
        if (!g || g->GetDirection() != 0 || !g->SupportsClass(kClassMidi)) continue;
        for (ULONG i = 0; i < g->MemberCount(); ++i) {
            CNCP* channel = g->GetMember(i);
            ULONG plug = 0;
            // Channels already on the target plug are passed over, so a repeated call moves
            // nothing and leaves the generation alone.
            if (!channel || channel->GetPlug(&plug) != FWERR_SUCCESS || plug != from) continue;
            // The channel is disabled before its plug and offset change, so it is not active with
            // half-changed settings. If that fails, its settings are still the old ones. Commit
            // comes last because it applies the plug and offset set just before.
            if ((status = channel->Disable(access_)) != FWERR_SUCCESS) return status;
            channel->SetPlug(to);
            (void)channel->SetOffset(offset);      // the image, always 0
            (void)channel->Commit(true, access_);  // reports only the resulting enable state
            moved = true;
        }
    }
    if (moved) IncrementGeneration();
    if (streaming) return StartStreaming(0);
    return FWERR_SUCCESS;
}

}  // namespace haltransporter
