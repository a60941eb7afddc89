// CTransporterWrap.
#include "lib1394/transporterwrap.h"

#if !LIB1394_SERVER_TRANSPORTERS

#include <cstring>

#include "lib1394/fwerr.h"

namespace lib1394 {
// Forwards transporter calls to a register-space server through one command entry point. Most
// methods pack their arguments into a record, hand it with a command code to send(), and on
// success copy the answer into whichever output pointers the caller supplied. Families of getters
// and setters share small helpers that differ in how precisely they address a value: plug, channel
// class, channel or port. The shared state is the binding, which supplies the server entry and the
// handle for each command. It must stay valid from the remote open in the constructor to the
// remote close and disposal in the destructor.
inline namespace LIB1394_TRANSPORTERS {

using namespace hal;

// Takes ownership of the binding only if construction succeeds. When the body throws, the
// destructor does not run, so neither the delete nor the DisposeTransporter call there happens.
// Failures are thrown as plain ULONG codes, so a handler has to catch ULONG.
CTransporterWrap::CTransporterWrap(C1394Bus* bus, C1394NodeRecord* record, TransporterBinding* binding)
    : CTransporter(bus, record, binding ? binding->entry : nullptr), binding_(binding)
{
    // The base is constructed before this check, which is why the initializer list tests the
    // binding for null before reading its entry.
    if (!binding_ || !binding_->entry || !binding_->entry->server) throw ULONG(FWERR_HAL_MISMATCH);
    // This opens the server's side for the lifetime of the wrap, independently of Open() and
    // Close(). The destructor balances it with kClose, and GetOpenCount() subtracts it.
    if (const ULONG e = send(cmd::kOpen)) throw e;
}

// Tears down in reverse order: the local device first, then the server's open, then the server's
// transporter, and the binding last because the steps before it still read the handle and entry.
CTransporterWrap::~CTransporterWrap()
{
    // The qualified calls go straight to the base classes, as Close() here does too. A close error
    // is dropped because a destructor has no way to report it.
    if (C1394Device::IsOpen()) (void)CTransporter::Close();
    RegisterSpaceServerEntry* entry = binding_->entry;
    if (entry && entry->server) {
        (void)send(cmd::kClose);
        // The entry's reference is given back only when the server confirms the disposal. The zero
        // test keeps the count from wrapping below zero.
        if (entry->server->DisposeTransporter(binding_->handle) == S_OK && entry->references != 0) --entry->references;
    }
    delete binding_;
}

// Returns a copy of the binding, not ownership. The handle inside it is disposed with this wrap,
// so a copy must not be used for commands after that.
TransporterBinding CTransporterWrap::GetBinding()
{
    return *binding_;
}

// Single path to the server for the commands of this class. The result is the status the server
// writes, not the HRESULT of Command, which is ignored. The record is passed by pointer, so
// answers come back in the same memory the arguments went out in.
ULONG CTransporterWrap::send(ULONG code, void* record, ULONG size)
{
    // Looked up again on every call, so a server pointer cleared after construction gives
    // FWERR_HAL_MISMATCH instead of a call through null.
    IHAL_WEX_Zu* server = binding_->entry ? binding_->entry->server : nullptr;
    if (!server) return FWERR_HAL_MISMATCH;
    // Preset so that a Command call that returns without writing a status reads as not supported
    // rather than as success.
    ULONG status = FWERR_NOT_SUPPORTED;
    (void)server->Command(binding_->handle, code, record, size, &status);
    return status;
}

// Opens the local device only and is idempotent: a second call returns 0 without reaching the
// base. Since opens are not counted here, one Close() undoes any number of them.
ULONG CTransporterWrap::Open()
{
    if (C1394Device::IsOpen()) return 0;
    return CTransporter::Open();
}

ULONG CTransporterWrap::Close()
{
    return C1394Device::IsOpen() ? CTransporter::Close() : 0;
}

// ---- Node access ----

ULONG CTransporterWrap::GetNodeID(USHORT* nodeId, ULONG* generation)
{
    // Zeroed before sending, so fields the server leaves alone read as 0. Both outputs are
    // optional and stay untouched on failure.
    HALNodeID r{};
    const ULONG e = send(cmd::kGetNodeID, r);
    if (e == 0) {
        if (nodeId) *nodeId = r.nodeId;
        if (generation) *generation = r.generation;
    }
    return e;
}

ULONG CTransporterWrap::ReadQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG* value)
{
    HALQuadlet r{offsetLow, offsetHigh, 0, 0};
    const ULONG e = send(cmd::kReadQuadlet, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

// length is both input and output: it carries the requested size in and the size the server
// reports out. A null length sends 0. On failure the caller's value is unchanged, so it does not
// tell how much was transferred.
ULONG CTransporterWrap::ReadBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    HALBlock r{offsetLow, offsetHigh, length ? *length : 0, 0, buffer};
    const ULONG e = send(cmd::kReadBlock, r);
    if (e == 0 && length) *length = r.length;
    return e;
}

ULONG CTransporterWrap::WriteQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG value)
{
    HALQuadlet r{offsetLow, offsetHigh, value, 0};
    return send(cmd::kWriteQuadlet, r);
}

ULONG CTransporterWrap::WriteBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data)
{
    // HALBlock has one non-const buffer pointer for both directions, hence the cast. As with
    // ReadBlock, length is replaced only on success.
    HALBlock r{offsetLow, offsetHigh, length ? *length : 0, 0, const_cast<void*>(data)};
    const ULONG e = send(cmd::kWriteBlock, r);
    if (e == 0 && length) *length = r.length;
    return e;
}

ULONG CTransporterWrap::Lock64(ULONG offsetLow, ULONG offsetHigh, ULONG argumentLow, ULONG argumentHigh, ULONG dataLow, ULONG dataHigh,
                               ULONG64* old)
{
    HALLock64 r{offsetLow, offsetHigh, argumentLow, argumentHigh, dataLow, dataHigh, 0, 0};
    const ULONG e = send(cmd::kLock64, r);
    // The high half is widened before the shift, because shifting a 32-bit ULONG by 32 is
    // undefined. With oldHigh 1 and oldLow 2 the result is 0x100000002.
    if (e == 0 && old) *old = (ULONG64(r.oldHigh) << 32) | r.oldLow;
    return e;
}

ULONG CTransporterWrap::Lock32(ULONG offsetLow, ULONG offsetHigh, ULONG argument, ULONG data, ULONG* old)
{
    HALLock32 r{offsetLow, offsetHigh, argument, data, 0, 0};
    const ULONG e = send(cmd::kLock32, r);
    if (e == 0 && old) *old = r.old;
    return e;
}

// ---- Register space ----

ULONG CTransporterWrap::GetGeneration()
{
    // No record is sent: the status itself is the return value, so whatever send() yields,
    // including its own error codes, reaches the caller through the same number.
    return send(cmd::kGetGeneration);
}

ULONG CTransporterWrap::GetDeviceIds(ULONG type, ULONG* ids)
{
    // Only the type and the pointer travel, with no buffer size, so the caller must supply room
    // for everything that type returns. The same holds for GetDeviceString.
    HALKindPointer r{type, 0, ids};
    return send(cmd::kGetDeviceIds, r);
}

ULONG CTransporterWrap::GetDeviceString(ULONG type, char* text)
{
    HALKindPointer r{type, 0, text};
    return send(cmd::kGetDeviceString, r);
}

ULONG CTransporterWrap::SetDeviceString(ULONG type, const char* text)
{
    HALKindPointer r{type, 0, const_cast<char*>(text)};
    return send(cmd::kSetDeviceString, r);
}

// Shared by one-word getters and setters; a null value pointer selects the setter form. word(code,
// nullptr, 5) sends 5, while word(code, &v, 5) sends 0 and stores the answer in v. Getters pass 0
// as in, so a caller's null output still sends 0.
ULONG CTransporterWrap::word(ULONG code, ULONG* value, ULONG in)
{
    HALWord r{value ? 0 : in};
    const ULONG e = send(code, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

ULONG CTransporterWrap::GetMaxSpeed(ULONG* mbits)
{
    return word(cmd::kGetMaxSpeed, mbits, 0);
}

// Reports the server's count, reduced for kind 0 by the plugs that have no channels. A null count
// returns after the first command, and a count of 1 is reported without looking at its channels.
ULONG CTransporterWrap::GetPlugCount(UCHAR kind, ULONG* count)
{
    HALDirValue r{kind, {}, 0};
    const ULONG e = send(cmd::kGetPlugCount, r);
    if (e != 0 || !count) return e;
    *count = r.value;
    if (r.value >= 2 && kind == 0) {
        // Plugs without channels in either class are not counted.
        ULONG n = r.value;
        // The loop runs to r.value, not n, because n shrinks while plugs are still being examined.
        // With three plugs of which plug 1 has no channels, all three are queried and the count
        // becomes 2.
        for (ULONG plug = 0; plug < r.value; ++plug) {
            // A plug is dropped only when both queries succeed and both answer 0. If either fails,
            // the plug stays counted and the error is not passed on.
            ULONG audio = 1, other = 1;
            if (GetPlugChannelCount(0, plug, 0, &audio) == 0 && GetPlugChannelCount(0, plug, 0x80, &other) == 0 && audio == 0 && other == 0)
                --n;
        }
        *count = n;
    }
    return 0;
}

ULONG CTransporterWrap::IsStreaming(UCHAR kind, bool* streaming)
{
    HALFlags r{kind, 0};
    const ULONG e = send(cmd::kIsStreaming, r);
    // Any non-zero second field counts as streaming, so the caller gets a proper bool.
    if (e == 0 && streaming) *streaming = r.second != 0;
    return e;
}

ULONG CTransporterWrap::StartStreaming(UCHAR kind)
{
    UCHAR r = kind;
    // The record is a single byte, so its address and size are given explicitly, as in
    // StopStreaming, Reserved31 and IsAttached.
    return send(cmd::kStartStreaming, &r, 1);
}

ULONG CTransporterWrap::StopStreaming(UCHAR kind)
{
    UCHAR r = kind;
    return send(cmd::kStopStreaming, &r, 1);
}

ULONG CTransporterWrap::Reserved29(ULONG* value)
{
    return word(cmd::kReserved29, value, 0);
}

ULONG CTransporterWrap::Reserved30(ULONG value)
{
    return word(cmd::kReserved30, nullptr, value);
}

ULONG CTransporterWrap::Reserved31(bool* value)
{
    UCHAR r = 0;
    const ULONG e = send(cmd::kReserved31, &r, 1);
    if (e == 0 && value) *value = r != 0;
    return e;
}

// Getter half of the per-plug values. It always sends 0 in the value field, so the matching
// setters build their own HALPlugValue instead of calling it.
ULONG CTransporterWrap::plugValue(ULONG code, ULONG plug, ULONG* value)
{
    HALPlugValue r{plug, 0};
    const ULONG e = send(code, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

ULONG CTransporterWrap::GetPlugSpeed(ULONG plug, ULONG* value)
{
    return plugValue(cmd::kGetPlugSpeed, plug, value);
}
ULONG CTransporterWrap::SetPlugSpeed(ULONG plug, ULONG value)
{
    HALPlugValue r{plug, value};
    return send(cmd::kSetPlugSpeed, r);
}
ULONG CTransporterWrap::GetSytInterval(ULONG plug, ULONG* value)
{
    return plugValue(cmd::kGetSytInterval, plug, value);
}
ULONG CTransporterWrap::SetSytInterval(ULONG plug, ULONG value)
{
    HALPlugValue r{plug, value};
    return send(cmd::kSetSytInterval, r);
}
ULONG CTransporterWrap::GetBandwidthOverhead(ULONG plug, ULONG* value)
{
    return plugValue(cmd::kGetBandwidthOverhead, plug, value);
}
ULONG CTransporterWrap::SetBandwidthOverhead(ULONG plug, ULONG value)
{
    HALPlugValue r{plug, value};
    return send(cmd::kSetBandwidthOverhead, r);
}
ULONG CTransporterWrap::GetSytOffset(ULONG plug, ULONG* value)
{
    return plugValue(cmd::kGetSytOffset, plug, value);
}
ULONG CTransporterWrap::SetSytOffset(ULONG plug, ULONG value)
{
    HALPlugValue r{plug, value};
    return send(cmd::kSetSytOffset, r);
}
ULONG CTransporterWrap::GetClockPeriod(ULONG plug, ULONG* value)
{
    return plugValue(cmd::kGetClockPeriod, plug, value);
}
ULONG CTransporterWrap::GetPlugDelay(ULONG plug, ULONG* value)
{
    return plugValue(cmd::kGetPlugDelay, plug, value);
}

ULONG CTransporterWrap::AdjustInputPhase(ULONG plug, const ULONG* phase)
{
    HALInputPhase r{plug, {}};
    // Copies the full size of r.phase, so a non-null phase must point to at least that many bytes.
    // A null phase sends zeros.
    if (phase) std::memcpy(r.phase, phase, sizeof r.phase);
    return send(cmd::kAdjustInputPhase, r);
}

// Works like word(), with kind and plug as the address: a null value pointer means set and sends
// in, otherwise 0 is sent and the answer stored.
ULONG CTransporterWrap::plugIndexValue(ULONG code, UCHAR kind, ULONG plug, ULONG* value, ULONG in)
{
    HALPlugIndexValue r{kind, {}, plug, value ? 0 : in};
    const ULONG e = send(code, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

ULONG CTransporterWrap::GetPlugChannel(UCHAR kind, ULONG plug, ULONG* value)
{
    return plugIndexValue(cmd::kGetPlugChannel, kind, plug, value, 0);
}
ULONG CTransporterWrap::SetPlugChannel(UCHAR kind, ULONG plug, ULONG value)
{
    return plugIndexValue(cmd::kSetPlugChannel, kind, plug, nullptr, value);
}
ULONG CTransporterWrap::GetPlugMode(UCHAR kind, ULONG plug, ULONG* value)
{
    return plugIndexValue(cmd::kGetPlugMode, kind, plug, value, 0);
}
ULONG CTransporterWrap::SetPlugMode(UCHAR kind, ULONG plug, ULONG value)
{
    return plugIndexValue(cmd::kSetPlugMode, kind, plug, nullptr, value);
}
ULONG CTransporterWrap::GetSampleRate(UCHAR kind, ULONG plug, ULONG* value)
{
    return plugIndexValue(cmd::kGetSampleRate, kind, plug, value, 0);
}
ULONG CTransporterWrap::SetSampleRate(UCHAR kind, ULONG plug, ULONG value)
{
    return plugIndexValue(cmd::kSetSampleRate, kind, plug, nullptr, value);
}

// The caller's list pointer travels inside the record, and only the count is copied back here. The
// list must therefore have room for the stated capacity. On failure count keeps its old value, so
// check the status before using it.
ULONG CTransporterWrap::plugList(ULONG code, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    HALPlugList r{kind, {}, plug, capacity, 0, list, 0, 0};
    const ULONG e = send(code, r);
    if (e == 0 && count) *count = r.count;
    return e;
}

ULONG CTransporterWrap::GetSupportedPlugModes(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    return plugList(cmd::kGetSupportedPlugModes, kind, plug, capacity, list, count);
}
ULONG CTransporterWrap::GetSupportedSampleRates(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    return plugList(cmd::kGetSupportedSampleRates, kind, plug, capacity, list, count);
}
ULONG CTransporterWrap::GetChannelClasses(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    return plugList(cmd::kGetChannelClasses, kind, plug, capacity, list, count);
}

// The same get-or-set rule as plugIndexValue, narrowed by channel class. GetPlugCount reaches this
// helper through GetPlugChannelCount.
ULONG CTransporterWrap::classValue(ULONG code, UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value, ULONG in)
{
    HALClassValue r{kind, {}, plug, channelClass, value ? 0 : in};
    const ULONG e = send(code, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

ULONG CTransporterWrap::GetChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value)
{
    return classValue(cmd::kGetChannelCount, kind, plug, channelClass, value, 0);
}
ULONG CTransporterWrap::GetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value)
{
    return classValue(cmd::kGetPlugChannelCount, kind, plug, channelClass, value, 0);
}
ULONG CTransporterWrap::SetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG value)
{
    return classValue(cmd::kSetPlugChannelCount, kind, plug, channelClass, nullptr, value);
}
ULONG CTransporterWrap::GetMaxChannelIndex(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value)
{
    return classValue(cmd::kGetMaxChannelIndex, kind, plug, channelClass, value, 0);
}

// Follows plugList but needs a larger record, since the channel class and channel are part of the
// address.
ULONG CTransporterWrap::GetSupportedChannelFormats(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG capacity, ULONG* list,
                                                   ULONG* count)
{
    HALChannelList r{kind, {}, plug, channelClass, channel, capacity, 0, list, 0, 0};
    const ULONG e = send(cmd::kGetSupportedChannelFormats, r);
    if (e == 0 && count) *count = r.count;
    return e;
}

// Adds the channel to the address used by classValue. Setters must pass a null value pointer; with
// any other pointer the in argument is silently replaced by 0.
ULONG CTransporterWrap::channelValue(ULONG code, UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value, ULONG in)
{
    HALChannelValue r{kind, {}, plug, channelClass, channel, value ? 0 : in};
    const ULONG e = send(code, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

ULONG CTransporterWrap::GetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    return channelValue(cmd::kGetChannelFormat, kind, plug, channelClass, channel, value, 0);
}
ULONG CTransporterWrap::SetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value)
{
    return channelValue(cmd::kSetChannelFormat, kind, plug, channelClass, channel, nullptr, value);
}
ULONG CTransporterWrap::GetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    return channelValue(cmd::kGetChannelOffset, kind, plug, channelClass, channel, value, 0);
}
ULONG CTransporterWrap::SetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value)
{
    return channelValue(cmd::kSetChannelOffset, kind, plug, channelClass, channel, nullptr, value);
}
ULONG CTransporterWrap::GetMaxPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    return channelValue(cmd::kGetMaxPortCount, kind, plug, channelClass, channel, value, 0);
}
ULONG CTransporterWrap::GetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value)
{
    return channelValue(cmd::kGetPortCount, kind, plug, channelClass, channel, value, 0);
}
ULONG CTransporterWrap::SetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value)
{
    return channelValue(cmd::kSetPortCount, kind, plug, channelClass, channel, nullptr, value);
}

// The most specific address of these helpers, down to a port within a channel, under the same
// null-means-set rule.
ULONG CTransporterWrap::mappingValue(ULONG code, UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG* value,
                                     ULONG in)
{
    HALMappingValue r{kind, {}, plug, channelClass, channel, port, value ? 0 : in};
    const ULONG e = send(code, r);
    if (e == 0 && value) *value = r.value;
    return e;
}

ULONG CTransporterWrap::GetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG* value)
{
    return mappingValue(cmd::kGetChannelMapping, kind, plug, channelClass, channel, port, value, 0);
}
ULONG CTransporterWrap::SetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG value)
{
    return mappingValue(cmd::kSetChannelMapping, kind, plug, channelClass, channel, port, nullptr, value);
}

ULONG CTransporterWrap::GetChannelInfo(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                       ULONG length)
{
    // The output pointer and its length go to the server as given, and nothing is copied back
    // here. GetChannelInfoEx sends the same record and differs only in the command code.
    HALChannelInfo r{kind, {}, plug, channelClass, channel, port, type, output, length, 0};
    return send(cmd::kGetChannelInfo, r);
}
ULONG CTransporterWrap::GetChannelInfoEx(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                         ULONG length)
{
    HALChannelInfo r{kind, {}, plug, channelClass, channel, port, type, output, length, 0};
    return send(cmd::kGetChannelInfoEx, r);
}

ULONG CTransporterWrap::GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    HALRatesByKind r{role, kind, {}, plug, capacity, 0, list};
    const ULONG e = send(cmd::kGetSampleRatesByKind, r);
    if (count) *count = r.count;  // also on failure; 0 without a server
    return e;
}

// ---- Transport and model ----

ULONG CTransporterWrap::GetOpenCount()
{
    HALWord r{0};
    // A failed query is reported as 0 opens, so callers cannot tell it from a transporter that
    // nobody else has open.
    if (send(cmd::kGetOpenCount, r) != 0) return 0;
    // A reported 3 becomes 2, and a reported 0 stays 0 rather than wrapping to the largest ULONG.
    return r.value ? r.value - 1 : 0;  // the wrap's own remote Open is not counted
}

ULONG CTransporterWrap::Attach()
{
    return send(cmd::kAttach);
}
ULONG CTransporterWrap::Detach()
{
    return send(cmd::kDetach);
}

// A failed command also reads as not attached; the error code itself is lost.
bool CTransporterWrap::IsAttached()
{
    UCHAR r = 0;
    return send(cmd::kIsAttached, &r, 1) == 0 && r != 0;
}

ULONG CTransporterWrap::AddCallback(TransporterCallback fn, void* user)
{
    // The function and user pointer are all that identifies a registration in the record, so
    // RemoveCallback sends the same pair. The user pointer is handed over as is, and its target
    // must outlive the registration.
    HALCallback r{0, 0, reinterpret_cast<void*>(fn), user};
    return send(cmd::kAddCallback, r);
}
ULONG CTransporterWrap::RemoveCallback(TransporterCallback fn, void* user)
{
    HALCallback r{0, 0, reinterpret_cast<void*>(fn), user};
    return send(cmd::kRemoveCallback, r);
}

// Data handlers and WriteData are refused locally without contacting the server. WriteData leaves
// the caller's length as it was.
ULONG CTransporterWrap::AddDataHandler(ULONG, TransporterDataHandler, void*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporterWrap::RemoveDataHandler(ULONG, TransporterDataHandler, void*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporterWrap::WriteData(ULONG, ULONG*, const void*)
{
    return FWERR_NOT_SUPPORTED;
}

ULONG CTransporterWrap::GetNodeControllerValue(ULONG* value)
{
    return word(cmd::kGetNodeControllerValue, value, 0);
}
ULONG CTransporterWrap::SetNodeControllerValue(ULONG value)
{
    return word(cmd::kSetNodeControllerValue, nullptr, value);
}
ULONG CTransporterWrap::SelectNodeControllerValue(ULONG value)
{
    return word(cmd::kSelectNodeControllerValue, nullptr, value);
}
ULONG CTransporterWrap::GetNodeControllerInfo(ULONG* value)
{
    return word(cmd::kGetNodeControllerInfo, value, 0);
}

ULONG CTransporterWrap::Reinitialize(ULONG code, ULONG a, ULONG b)
{
    HALThreeWords r{code, a, b};
    return send(cmd::kReinitialize, r);
}

ULONG CTransporterWrap::QueryResetState(ULONG in, ULONG* out)
{
    // out is read as well as written: its current value goes out as the third word, so the caller
    // must initialize it. With *out at 5 the record is {0, in, 5}, and the third word is stored
    // back on success.
    HALThreeWords r{0, in, out ? *out : 0};
    const ULONG e = send(cmd::kQueryResetState, r);
    if (e == 0 && out) *out = r.third;
    return e;
}

ULONG CTransporterWrap::RequestUnitReset(ULONG flag1, ULONG flag2)
{
    HALThreeWords r{0, flag1, flag2};
    return send(cmd::kRequestUnitReset, r);
}

ULONG CTransporterWrap::RequestConnections(const ULONG* plan)
{
    HALConnectionPlan r{};
    // Reads as many bytes as r.words holds, so a non-null plan must be that long. A null plan
    // sends a record of zeros.
    if (plan) std::memcpy(r.words, plan, sizeof r.words);
    return send(cmd::kConfigureConnections, r);
}

ULONG CTransporterWrap::ResetConnections()
{
    return send(cmd::kResetConnections);
}

ULONG CTransporterWrap::GetSyncInfo(ULONG* value)
{
    return word(cmd::kGetSyncInfo, value, 0);
}

// Fetches the whole table into a local record and then rearranges it field by field. On failure
// the caller's table is untouched.
ULONG CTransporterWrap::QueryClockSources(TransporterClockSources* table)
{
    HALClockSourceTable r{};
    const ULONG e = send(cmd::kGetClockSourceTable, r);
    if (e != 0 || !table) return e;
    // The server keeps the words per source before the names; the caller's table the other way round.
    std::memcpy(table->words, r.words, sizeof r.words);
    // The fourth word is the number of sources, limited to the 8 rows copied at most: 3 copies
    // three rows, 12 copies eight. Rows beyond that keep what the caller had in them, and
    // table->words keeps the count as reported.
    const ULONG n = r.words[3] < 8 ? r.words[3] : 8;
    for (ULONG i = 0; i < n; ++i) {
        table->flags[i] = r.flags[i];
        std::memcpy(table->names[i], r.names[i], sizeof r.names[i]);
        table->values[i] = r.values[i];
    }
    return 0;
}

ULONG CTransporterWrap::SetClockSource(ULONG source, ULONG plug, ULONG rate)
{
    HALThreeWords r{source, plug, rate};
    return send(cmd::kSetClockSource, r);
}

// Unlike most getters here, this one writes its outputs on failure too, setting them to 0, so
// stale values never survive. GetMeasuredSampleRate does the same.
ULONG CTransporterWrap::GetPlugLayout(ULONG* current, ULONG* count)
{
    HALTwoWords r{0, 0};
    const ULONG e = send(cmd::kGetPlugLayout, r);
    if (current) *current = e == 0 ? r.first : 0;
    if (count) *count = e == 0 ? r.second : 0;
    return e;
}

ULONG CTransporterWrap::SetPlugLayout(ULONG index)
{
    return word(cmd::kSetPlugLayout, nullptr, index);
}

// Both rates come from one command, so they belong to the same answer. Zeros may mean failure,
// which only the returned status shows.
ULONG CTransporterWrap::GetMeasuredSampleRate(ULONG* nominal, ULONG* measured)
{
    HALTwoWords r{0, 0};
    const ULONG e = send(cmd::kGetMeasuredSampleRate, r);
    if (nominal) *nominal = e == 0 ? r.first : 0;
    if (measured) *measured = e == 0 ? r.second : 0;
    return e;
}

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394

#endif  // !LIB1394_SERVER_TRANSPORTERS
