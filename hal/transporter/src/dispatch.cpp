/*
 * Turns a numeric command code and an untyped record into a call on a generic transporter.
 * DispatchCommand checks the transporter's type, enters the command section, runs the command
 * table and leaves the section again. The table first refuses codes outside its listed runs, then
 * a missing record, and only then reads the record through the type that belongs to the code.
 * Records carry data both ways: arguments are read from them and results written back into the
 * same memory, while the return value is a status, except for the generation query, which returns
 * the generation itself.
 */
#include "haltransporter/dispatch.h"

#include <cstring>

namespace haltransporter {

using namespace hal;
using namespace lib1394;

namespace {

// Reduces a byte to 0 or 1, so that a direction of 0x80 reaches the transporter as 1.
UCHAR flag(UCHAR byte)
{
    return byte ? 1 : 0;
}

// The runs of codes the table lists (the switch below has a case for each).
bool listed(ULONG code)
{
    // Both ends of a run are included, so a single code is written as a run with equal ends. A
    // command added to the switch must also fall inside a run here, or dispatch refuses it before
    // reaching its case. The runs depend on the order of the code values.
    static constexpr ULONG kRuns[][2] = {{cmd::kGetDeviceOID, cmd::kLock64},
                                         {cmd::kGetDeviceIds, cmd::kGetGeneration},
                                         {cmd::kReserved29, cmd::kGetPlugDelay},
                                         {cmd::kGetPlugChannel, cmd::kGetMaxChannelIndex},
                                         {cmd::kGetSupportedChannelFormats, cmd::kSetPortCount},
                                         {cmd::kGetChannelMapping, cmd::kGetChannelInfoEx},
                                         {cmd::kGetOpenCount, cmd::kSetClockSource},
                                         {cmd::kGetMeasuredSampleRate, cmd::kGetMeasuredSampleRate}};
    for (const auto& run : kRuns)
        if (code >= run[0] && code <= run[1]) return true;
    return false;
}

// The command table: one case per code, the record's fields passed as the operation takes them.
ULONG dispatch(CGenericTransporter& t, ULONG code, void* record)
{
    // Comes before the record test, so an unknown code gives FWERR_NOT_SUPPORTED even when the
    // record is null.
    if (!listed(code)) return FWERR_NOT_SUPPORTED;
    // Every listed code but those without arguments needs its record.
    switch (code) {
    // These codes must not touch the record in their case below, because it may be null. A new
    // command without arguments has to be added here, or callers would be forced to pass a record.
    case cmd::kOpen:
    case cmd::kClose:
    case cmd::kGetGeneration:
    case cmd::kReserved3000A:
    case cmd::kAttach:
    case cmd::kDetach:
    case cmd::kResetConnections:
        break;
    default:
        if (!record) return FWERR_INVALID_PARAMETER;
    }
    // These are views of one and the same memory, not separate records. Just the view that matches
    // the code may be read; the casts check nothing, so the caller must pass the record type that
    // belongs to the code.
    auto* flags = static_cast<HALFlags*>(record);
    auto* word = static_cast<HALWord*>(record);
    auto* plugValue = static_cast<HALPlugValue*>(record);
    auto* indexValue = static_cast<HALPlugIndexValue*>(record);
    auto* list = static_cast<HALPlugList*>(record);
    auto* classValue = static_cast<HALClassValue*>(record);
    auto* channelValue = static_cast<HALChannelValue*>(record);
    auto* mapping = static_cast<HALMappingValue*>(record);
    auto* three = static_cast<HALThreeWords*>(record);
    auto* two = static_cast<HALTwoWords*>(record);
    auto* callback = static_cast<HALCallback*>(record);
    auto* kindPointer = static_cast<HALKindPointer*>(record);
    switch (code) {
    // --- Node access.
    case cmd::kGetDeviceOID: {
        auto& r = *static_cast<HALDeviceOID*>(record);
        return t.GetDeviceOID(&r.low, &r.high);
    }
    case cmd::kIsPresent:
        flags->first = t.IsPresent() ? 1 : 0;
        return FWERR_SUCCESS;
    case cmd::kOpen:
        return t.Open();
    case cmd::kClose:
        return t.Close();
    case cmd::kGetNodeID: {
        auto& r = *static_cast<HALNodeID*>(record);
        return t.GetNodeID(&r.nodeId, &r.generation);
    }
    case cmd::kReadQuadlet: {
        auto& r = *static_cast<HALQuadlet*>(record);
        return t.ReadQuadlet(r.offsetLow, r.offsetHigh, &r.value);
    }
    case cmd::kReadBlock: {
        auto& r = *static_cast<HALBlock*>(record);
        // The length goes in by address, so the operation can change it in the caller's record;
        // the offsets are passed by value.
        return t.ReadBlock(r.offsetLow, r.offsetHigh, &r.length, r.buffer);
    }
    case cmd::kWriteQuadlet: {
        auto& r = *static_cast<HALQuadlet*>(record);
        return t.WriteQuadlet(r.offsetLow, r.offsetHigh, r.value);
    }
    case cmd::kWriteBlock: {
        auto& r = *static_cast<HALBlock*>(record);
        return t.WriteBlock(r.offsetLow, r.offsetHigh, &r.length, r.buffer);
    }
    case cmd::kLock32: {
        auto& r = *static_cast<HALLock32*>(record);
        return t.Lock32(r.offsetLow, r.offsetHigh, r.argument, r.data, &r.old);
    }
    case cmd::kLock64: {
        auto& r = *static_cast<HALLock64*>(record);
        // The record holds the old value as two words, so it is collected in a 64-bit local and
        // split: 0x0000000100000002 gives oldLow = 2 and oldHigh = 1. Both words are written
        // whatever the status is.
        ULONG64 old = 0;
        const ULONG status = t.Lock64(r.offsetLow, r.offsetHigh, r.argumentLow, r.argumentHigh, r.dataLow, r.dataHigh, &old);
        r.oldLow = ULONG(old);
        r.oldHigh = ULONG(old >> 32);
        return status;
    }

    // --- Register space.
    case cmd::kGetDeviceIds:
        // The record gives a kind and a bare pointer but no size, so the caller's buffer must be
        // large enough for the kind it asks for.
        return t.GetDeviceIds(kindPointer->kind, static_cast<ULONG*>(kindPointer->pointer));
    case cmd::kGetDeviceString:
        return t.GetDeviceString(kindPointer->kind, static_cast<char*>(kindPointer->pointer));
    case cmd::kSetDeviceString:
        return t.SetDeviceString(kindPointer->kind, static_cast<const char*>(kindPointer->pointer));
    case cmd::kGetMaxSpeed:
        return t.GetMaxSpeed(&word->value);
    case cmd::kGetPlugCount: {
        auto& r = *static_cast<HALDirValue*>(record);
        return t.GetPlugCount(flag(r.dir), &r.value);
    }
    case cmd::kIsStreaming: {
        // The operation reports through a bool while the record holds a byte, hence the local. The
        // byte is written only on success; after a failure it keeps what the caller had there.
        bool streaming = false;
        const ULONG status = t.IsStreaming(flag(flags->first), &streaming);
        if (status == FWERR_SUCCESS) flags->second = streaming ? 1 : 0;
        return status;
    }
    case cmd::kStartStreaming:
        // Here and for kStopStreaming the byte is passed on as it is, not reduced to 0 or 1 as for
        // kIsStreaming.
        return t.StartStreaming(flags->first);
    case cmd::kStopStreaming:
        return t.StopStreaming(flags->first);
    case cmd::kGetGeneration:
        // The generation is the return value itself, so a caller must not read it as a status. The
        // same number can also come from the refusals in DispatchCommand.
        return t.GetGeneration();
    case cmd::kReserved29:
        return t.Reserved29(&word->value);
    case cmd::kReserved30:
        return t.Reserved30(word->value);
    case cmd::kGetPlugSpeed:
        // A get and its set share one record type: the get is handed the address of the value, the
        // set its contents.
        return t.GetPlugSpeed(plugValue->plug, &plugValue->value);
    case cmd::kSetPlugSpeed:
        return t.SetPlugSpeed(plugValue->plug, plugValue->value);
    case cmd::kGetSytInterval:
        return t.GetSytInterval(plugValue->plug, &plugValue->value);
    case cmd::kSetSytInterval:
        return t.SetSytInterval(plugValue->plug, plugValue->value);
    case cmd::kGetBandwidthOverhead:
        return t.GetBandwidthOverhead(plugValue->plug, &plugValue->value);
    case cmd::kSetBandwidthOverhead:
        return t.SetBandwidthOverhead(plugValue->plug, plugValue->value);
    case cmd::kReserved31: {
        bool value = false;
        const ULONG status = t.Reserved31(&value);
        if (status == FWERR_SUCCESS) flags->first = value ? 1 : 0;
        return status;
    }
    case cmd::kGetSytOffset:
        return t.GetSytOffset(plugValue->plug, &plugValue->value);
    case cmd::kSetSytOffset:
        return t.SetSytOffset(plugValue->plug, plugValue->value);
    case cmd::kGetClockPeriod:
        return t.GetClockPeriod(plugValue->plug, &plugValue->value);
    case cmd::kAdjustInputPhase: {
        auto& r = *static_cast<HALInputPhase*>(record);
        // Eight words are copied out of the record, and adjustPhase later copies a PhaseRequest
        // from this array. PhaseRequest must therefore not grow beyond eight words without a
        // change here.
        ULONG phase[8];
        std::memcpy(phase, r.phase, sizeof phase);
        return t.AdjustInputPhase(r.plug, phase);
    }
    case cmd::kGetPlugDelay:
        return t.GetPlugDelay(plugValue->plug, &plugValue->value);
    case cmd::kGetPlugChannel:
        return t.GetPlugChannel(flag(indexValue->dir), indexValue->index, &indexValue->value);
    case cmd::kSetPlugChannel:
        return t.SetPlugChannel(flag(indexValue->dir), indexValue->index, indexValue->value);
    case cmd::kGetSupportedPlugModes:
        // capacity is the caller's input and tells how many entries the list can take; count is
        // the output. The other commands that use this record work the same way.
        return t.GetSupportedPlugModes(flag(list->dir), list->index, list->capacity, list->list, &list->count);
    case cmd::kGetSupportedSampleRates:
        return t.GetSupportedSampleRates(flag(list->dir), list->index, list->capacity, list->list, &list->count);
    case cmd::kGetPlugMode:
        return t.GetPlugMode(flag(indexValue->dir), indexValue->index, &indexValue->value);
    case cmd::kSetPlugMode:
        return t.SetPlugMode(flag(indexValue->dir), indexValue->index, indexValue->value);
    case cmd::kGetSampleRate:
        return t.GetSampleRate(flag(indexValue->dir), indexValue->index, &indexValue->value);
    case cmd::kSetSampleRate:
        return t.SetSampleRate(flag(indexValue->dir), indexValue->index, indexValue->value);
    case cmd::kGetChannelClasses:
        return t.GetChannelClasses(flag(list->dir), list->index, list->capacity, list->list, &list->count);
    case cmd::kGetChannelCount:
        return t.GetChannelCount(flag(classValue->dir), classValue->index, classValue->channelClass, &classValue->value);
    case cmd::kGetPlugChannelCount:
        return t.GetPlugChannelCount(flag(classValue->dir), classValue->index, classValue->channelClass, &classValue->value);
    case cmd::kSetPlugChannelCount:
        return t.SetPlugChannelCount(flag(classValue->dir), classValue->index, classValue->channelClass, classValue->value);
    case cmd::kGetMaxChannelIndex:
        return t.GetMaxChannelIndex(flag(classValue->dir), classValue->index, classValue->channelClass, &classValue->value);
    case cmd::kGetSupportedChannelFormats: {
        auto& r = *static_cast<HALChannelList*>(record);
        return t.GetSupportedChannelFormats(flag(r.dir), r.index, r.channelClass, r.channel, r.capacity, r.list, &r.count);
    }
    case cmd::kGetChannelFormat:
        return t.GetChannelFormat(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                                  &channelValue->value);
    case cmd::kSetChannelFormat:
        return t.SetChannelFormat(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                                  channelValue->value);
    case cmd::kGetChannelOffset:
        return t.GetChannelOffset(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                                  &channelValue->value);
    case cmd::kSetChannelOffset:
        return t.SetChannelOffset(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                                  channelValue->value);
    case cmd::kGetMaxPortCount:
        return t.GetMaxPortCount(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                                 &channelValue->value);
    case cmd::kGetPortCount:
        return t.GetPortCount(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                              &channelValue->value);
    case cmd::kSetPortCount:
        return t.SetPortCount(flag(channelValue->dir), channelValue->index, channelValue->channelClass, channelValue->channel,
                              channelValue->value);
    case cmd::kGetChannelMapping:
        return t.GetChannelMapping(flag(mapping->dir), mapping->index, mapping->channelClass, mapping->channel, mapping->port,
                                   &mapping->value);
    case cmd::kSetChannelMapping:
        return t.SetChannelMapping(flag(mapping->dir), mapping->index, mapping->channelClass, mapping->channel, mapping->port,
                                   mapping->value);
    case cmd::kGetChannelInfo:
    case cmd::kGetChannelInfoEx: {
        auto& r = *static_cast<HALChannelInfo*>(record);
        // Both codes share the record and its arguments, and differ only in the method that is
        // called.
        if (code == cmd::kGetChannelInfo)
            return t.GetChannelInfo(flag(r.dir), r.index, r.channelClass, r.channel, r.port, r.kind, r.output, r.length);
        return t.GetChannelInfoEx(flag(r.dir), r.index, r.channelClass, r.channel, r.port, r.kind, r.output, r.length);
    }

    // --- Transport and model.
    case cmd::kGetOpenCount:
        word->value = t.GetOpenCount();
        return FWERR_SUCCESS;
    case cmd::kAddCallback:
        // The record carries the function as a plain value, and the cast cannot check it. It must
        // really have the TransporterCallback signature, or calling it later is undefined.
        return t.AddCallback(reinterpret_cast<TransporterCallback>(callback->function), callback->context);
    case cmd::kRemoveCallback:
        return t.RemoveCallback(reinterpret_cast<TransporterCallback>(callback->function), callback->context);
    case cmd::kAddDataHandler:
        // Data handlers are registered under a key as well, so this command reads one more field
        // of the record than kAddCallback does.
        return t.AddDataHandler(callback->key, reinterpret_cast<TransporterDataHandler>(callback->function), callback->context);
    case cmd::kRemoveDataHandler:
        return t.RemoveDataHandler(callback->key, reinterpret_cast<TransporterDataHandler>(callback->function), callback->context);
    case cmd::kWriteData: {
        auto& r = *static_cast<HALWriteData*>(record);
        return t.WriteData(r.flag, &r.length, r.data);
    }
    case cmd::kGetNodeControllerValue:
        return t.GetNodeControllerValue(&word->value);
    case cmd::kSetNodeControllerValue:
        return t.SetNodeControllerValue(word->value);
    case cmd::kSelectNodeControllerValue:
        return t.SelectNodeControllerValue(word->value);
    case cmd::kReserved3000A:
        // The code and the method have different numbers in their names; this is the pairing in
        // use.
        return t.Reserved82();
    case cmd::kReinitialize:
        return t.Reinitialize(three->first, three->second, three->third);
    case cmd::kGetNodeControllerInfo:
        return t.GetNodeControllerInfo(&word->value);
    case cmd::kQueryResetState:
        // Reads the second word and returns its result in the third; the first word is ignored, as
        // it is for kRequestUnitReset.
        return t.QueryResetState(three->second, &three->third);
    case cmd::kRequestUnitReset:
        return t.RequestUnitReset(three->second, three->third);
    case cmd::kIsAttached:
        flags->first = t.IsAttached() ? 1 : 0;
        return FWERR_SUCCESS;
    case cmd::kAttach:
        return t.Attach();
    case cmd::kDetach:
        return t.Detach();
    case cmd::kConfigureConnections: {
        // ConfigureConnections copies as many bytes as HALConnectionPlan::words holds, so this
        // array has to keep the same length as that member.
        ULONG plan[7];
        std::memcpy(plan, static_cast<HALConnectionPlan*>(record)->words, sizeof plan);
        return t.ConfigureConnections(plan);
    }
    case cmd::kResetConnections:
        return t.ResetConnections();
    case cmd::kGetSampleRatesByKind: {
        auto& r = *static_cast<HALRatesByKind*>(record);
        return t.GetSampleRatesByKind(flag(r.kind), flag(r.dir), r.index, r.capacity, r.rates, &r.count);
    }
    case cmd::kGetPlugLayout:
        return t.GetPlugLayout(&two->first, &two->second);
    case cmd::kSetPlugLayout:
        return t.SetPlugLayout(word->value);
    case cmd::kGetSyncInfo:
        return t.GetSyncInfo(&word->value);
    case cmd::kGetClockSourceTable:
        return t.GetClockSourceTable(static_cast<HALClockSourceTable*>(record));
    case cmd::kSetClockSource:
        // The words are source position, bus channel and rate. A second word with all bits set
        // selects a source that follows no receive plug.
        return t.SetClockSource(three->first, three->second, three->third);
    case cmd::kGetMeasuredSampleRate:
        // The nominal rate comes back in the first word and the measured one in the second.
        return t.GetMeasuredSampleRate(&two->first, &two->second);
    default:
        // Reached by a code that lies within a listed run but has no case of its own.
        return FWERR_NOT_SUPPORTED;
    }
}

}  // namespace

CGenericTransporter* GenericTransporterOf(void* transporter)
{
    // The pointer must have been a CTransporter pointer when it became void, because the
    // static_cast restores exactly that type. The dynamic_cast then gives null for another kind of
    // transporter, and callers treat that like a null pointer.
    return transporter ? dynamic_cast<CGenericTransporter*>(static_cast<CTransporter*>(transporter)) : nullptr;
}

ULONG DispatchCommand(void* transporter, ULONG code, void* record)
{
    CGenericTransporter* t = GenericTransporterOf(transporter);
    if (!t) return FWERR_WRONG_TRANSPORTER;
    // The busy test comes first, so a busy transporter is refused without entering the command
    // section. Once tryEnterCommand has succeeded, leaveCommand must follow exactly once.
    if (t->IsBusy() || !t->tryEnterCommand()) return FWERR_BUSY;
    // A load that started meanwhile waits for the lock: refused as well.
    const ULONG status = t->IsBusy() ? FWERR_BUSY : dispatch(*t, code, record);
    // Both outcomes of the second busy test come through here. A return placed between the entry
    // and this line would leave the command section entered.
    t->leaveCommand();
    return status;
}

}  // namespace haltransporter
