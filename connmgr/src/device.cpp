// The four device objects: forwarders with guards and the result map.
#include "connmgr/device.h"

#include <algorithm>
#include <new>

#include <lib1394/pctransporter.h>
#include <lib1394/transporter.h>

namespace connmgr {

using namespace lib1394;

namespace {
// Every forwarder's result: 0 and 4601..4643 pass, the other codes are mapped as the access library
// maps a Win32 error.
ULONG N(ULONG s)
{
    return ToFwError(s);
}
}  // namespace

// ---- CZu ----

CZu::CZu()
{
    // The constructor has no return value, so failures leave it as a thrown ULONG code: out of
    // memory becomes FWERR_OUT_OF_MEMORY, and a code thrown by the library passes through N first.
    // The other wrapper constructors here follow the same pattern, so code that creates these
    // objects has to catch ULONG.
    try {
        root_ = new C1394();
    } catch (const std::bad_alloc&) {
        throw ULONG(FWERR_OUT_OF_MEMORY);
    } catch (ULONG e) {
        throw ULONG(N(e));
    }
}
CZu::~CZu()
{
    delete root_;
}
ULONG CZu::GetInterfaces(ULONG capacity, C1394InterfaceRecord** out, ULONG* count)
{
    // Only the library's answer goes through N; the code for a missing root_ is this wrapper's own
    // and is returned unchanged. The forwarders below repeat this pattern, with CZuDevice using
    // FWERR_WRONG_TRANSPORTER for a missing transporter.
    return root_ ? N(root_->GetInterfaces(capacity, out, count)) : FWERR_INVALID_PARAMETER;
}
ULONG CZu::Rescan()
{
    return root_ ? N(root_->UpdateInterfaces()) : FWERR_INVALID_PARAMETER;
}
ULONG CZu::AddReleaseHandler(C1394ReleaseCallback callback, void* context)
{
    return root_ ? N(root_->AddBusResetHandler(callback, context)) : FWERR_INVALID_PARAMETER;
}
ULONG CZu::RemoveReleaseHandler(C1394ReleaseCallback callback, void* context)
{
    return root_ ? N(root_->RemoveBusResetHandler(callback, context)) : FWERR_INVALID_PARAMETER;
}
C1394* CZu::GetRoot()
{
    return root_;
}

// ---- CZuInterface ----

CZuInterface::CZuInterface(CZu* root, C1394InterfaceRecord* record) : root_(root), id_(record ? record->index : 0)
{
    // The member initializers run before this check, which is why id_ tests record itself before
    // reading the index. The CZu is kept as a plain pointer and is not deleted here, so it has to
    // outlive the users of GetRoot.
    if (!root || !root->GetRoot() || !record) throw ULONG(FWERR_INVALID_PARAMETER);
    try {
        iface_ = new C1394Interface(root->GetRoot(), record);
    } catch (const std::bad_alloc&) {
        throw ULONG(FWERR_OUT_OF_MEMORY);
    } catch (ULONG e) {
        throw ULONG(N(e));
    }
}
CZuInterface::~CZuInterface()
{
    // Close comes before delete because iface_ is still needed for the call. The IsOpen test skips
    // the close for an interface that was not opened or was already closed by the caller.
    if (iface_ && iface_->IsOpen()) (void)iface_->Close();  // nothing to do about a failure here
    delete iface_;
}
CZu* CZuInterface::GetRoot()
{
    return root_;
}
C1394InterfaceRecord* CZuInterface::GetRecord()
{
    return iface_ ? iface_->GetRecord() : nullptr;
}
bool CZuInterface::IsPresent()
{
    return iface_ && iface_->IsPresent();
}
bool CZuInterface::IsOpen()
{
    return iface_ && iface_->IsOpen();
}
ULONG CZuInterface::Open()
{
    return iface_ ? N(iface_->Open()) : FWERR_INVALID_PARAMETER;
}
ULONG CZuInterface::Close()
{
    return iface_ ? N(iface_->Close()) : FWERR_INVALID_PARAMETER;
}
ULONG CZuInterface::GetBuses(ULONG capacity, C1394BusRecord** out, ULONG* count)
{
    return iface_ ? N(iface_->GetBuses(capacity, out, count)) : FWERR_INVALID_PARAMETER;
}
C1394Interface* CZuInterface::GetInterface()
{
    return iface_;
}

// ---- CZuBus ----

CZuBus::CZuBus(CZuInterface* iface, C1394BusRecord* record) : iface_(iface), id_(iface ? iface->id() : 0)
{
    // As in CZuInterface, the id_ initializer has already run and guards against a null iface by
    // itself. The bus takes over the id of its interface and does not own that interface.
    if (!iface || !iface->GetInterface() || !record) throw ULONG(FWERR_INVALID_PARAMETER);
    try {
        bus_ = new C1394Bus(iface->GetInterface(), record);
    } catch (const std::bad_alloc&) {
        throw ULONG(FWERR_OUT_OF_MEMORY);
    } catch (ULONG e) {
        throw ULONG(N(e));
    }
}
CZuBus::~CZuBus()
{
    if (bus_ && bus_->IsOpen()) (void)bus_->Close();  // nothing to do about a failure here
    delete bus_;
}
CZuInterface* CZuBus::GetInterface()
{
    return iface_;
}
C1394BusRecord* CZuBus::GetRecord()
{
    return bus_ ? bus_->GetRecord() : nullptr;
}
bool CZuBus::IsPresent()
{
    return bus_ && bus_->IsPresent();
}
bool CZuBus::IsOpen()
{
    return bus_ && bus_->IsOpen();
}
ULONG CZuBus::Open()
{
    return bus_ ? N(bus_->Open()) : FWERR_INVALID_PARAMETER;
}
ULONG CZuBus::Close()
{
    return bus_ ? N(bus_->Close()) : FWERR_INVALID_PARAMETER;
}
ULONG CZuBus::GetLocalNode(C1394NodeRecord** out)
{
    return bus_ ? N(bus_->GetLocalDeviceOID(out)) : FWERR_INVALID_PARAMETER;
}
// Lists the local node and the remote nodes that IsSupportedUnit accepts. The whole node list is
// read into a local array first, because filtering has to happen before the caller's capacity is
// applied. A capacity of 0 with a null out is allowed and just returns the number; on failure
// neither out nor count is written.
ULONG CZuBus::GetDevices(ULONG capacity, C1394NodeRecord** out, ULONG* count)
{
    if (!bus_ || !count || (capacity && !out)) return FWERR_INVALID_PARAMETER;
    C1394NodeRecord* all[kMaxNodes] = {};
    ULONG n = 0;
    const ULONG s = bus_->GetDevices(kMaxNodes, all, &n);
    if (s) return N(s);
    ULONG kept = 0;
    // The reported n is clamped to the array size, so a library count larger than the number of
    // records it could store does not lead to a read past all.
    for (ULONG i = 0; i < std::min<ULONG>(n, kMaxNodes); ++i) {
        C1394NodeRecord* r = all[i];
        if (!r) continue;
        // The local node skips the unit test, so it stays in the list even though it need not look
        // like a supported unit.
        if (!r->local && !IsSupportedUnit(r, bus_)) continue;
        // kept goes on counting after out is full, so the caller learns the size it needs. With
        // five records of which three qualify and a capacity of 2, out receives two pointers and
        // count becomes 3. A caller must therefore not read count entries without comparing it
        // with its capacity.
        if (kept < capacity) out[kept] = r;
        ++kept;
    }
    *count = kept;
    return 0;
}
ULONG CZuBus::GetBusGeneration(ULONG* generation)
{
    return bus_ ? N(bus_->GetBusGeneration(generation)) : FWERR_INVALID_PARAMETER;
}
ULONG CZuBus::AddBusResetHandler(C1394BusResetCallback callback, void* context)
{
    return bus_ ? N(bus_->AddBusResetHandler(callback, context)) : FWERR_INVALID_PARAMETER;
}
ULONG CZuBus::RemoveBusResetHandler(C1394BusResetCallback callback, void* context)
{
    return bus_ ? N(bus_->RemoveBusResetHandler(callback, context)) : FWERR_INVALID_PARAMETER;
}
ULONG CZuBus::GetChannelsAvailable(ULONG64* mask, ULONG* generation)
{
    return bus_ ? N(bus_->GetChannelsAvailable(mask, generation)) : FWERR_INVALID_PARAMETER;
}
ULONG CZuBus::GetBandwidthAvailable(ULONG* units, ULONG* generation)
{
    return bus_ ? N(bus_->GetBandwidthAvailable(units, generation)) : FWERR_INVALID_PARAMETER;
}
C1394Bus* CZuBus::GetBus()
{
    return bus_;
}

// ---- CZuDevice ----

CZuDevice::CZuDevice(C1394Bus* bus, CZuBus* owner, C1394NodeRecord* record) : owner_(owner), record_(record)
{
    // owner is not checked and may be null; IsLocalNode then relies on the local_ value worked out
    // below.
    if (!bus || !record) throw ULONG(FWERR_INVALID_PARAMETER);
    CMetaTransporter* t = nullptr;
    ULONG s;
    try {
        s = CreateNodeTransporter(bus, record, &t);
    } catch (const std::bad_alloc&) {
        s = FWERR_OUT_OF_MEMORY;
    }
    // Success without an object counts as a failure too, reported as FWERR_INVALID_PARAMETER. Once
    // the constructor has finished, transporter_ is therefore set.
    if (s || !t) throw ULONG(s ? N(s) : FWERR_INVALID_PARAMETER);
    transporter_ = t;
    C1394NodeRecord* local = nullptr;
    // A node is local if its record says so or if the bus returns this very record as its local
    // one. Records are compared by address, not by content. A failed query leaves the node as not
    // local.
    local_ = record->local != 0 || (bus->GetLocalDeviceOID(&local) == 0 && local == record);
}

CZuDevice::~CZuDevice()
{
    if (!transporter_) return;
    // The transporter is closed while it still exists and then handed to DisposeNodeTransporter,
    // the counterpart of CreateNodeTransporter, instead of being deleted directly.
    if (transporter_->IsOpen()) (void)transporter_->Close();  // nothing to do about a failure here
    (void)DisposeNodeTransporter(transporter_);
}

CTransporter* CZuDevice::unit()
{
    // The cast gives null when the transporter is of another kind or missing, and the guards below
    // turn that null into an error code.
    return dynamic_cast<CTransporter*>(transporter_);
}
CPCTransporter* CZuDevice::pc()
{
    return dynamic_cast<CPCTransporter*>(transporter_);
}
// Gate for the calls meant for a remote unit. Locality is tested before the type, so on the local
// node the caller gets FWERR_LOCAL_NODE whatever the transporter is. *out may be used only when
// the result is 0.
ULONG CZuDevice::unitGuard(CTransporter** out)
{
    if (IsLocalNode()) return FWERR_LOCAL_NODE;
    *out = unit();
    return *out ? 0 : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::pcGuard(CPCTransporter** out)
{
    // The mirror image of unitGuard: here a remote node is refused, with the same code
    // FWERR_LOCAL_NODE. That code therefore means a mismatch in either direction, depending on
    // which guard returned it.
    if (!IsLocalNode()) return FWERR_LOCAL_NODE;
    *out = pc();
    return *out ? 0 : FWERR_WRONG_TRANSPORTER;
}
// Returns 0 only if both directions, 0 and 1, report that they are not running. A failed query
// also blocks the caller, since the state is then unknown. IsStreaming has already mapped its
// code, so it is passed on without another N.
ULONG CZuDevice::checkStopped()
{
    for (UCHAR d = 0; d < 2; ++d) {
        bool running = false;
        const ULONG s = IsStreaming(d, &running);
        if (s) return s;
        if (running) return FWERR_STREAMING;
    }
    return 0;
}

CZuBus* CZuDevice::GetBus()
{
    return owner_;
}
C1394NodeRecord* CZuDevice::GetRecord()
{
    return transporter_ ? transporter_->GetRecord() : record_;
}
bool CZuDevice::IsPresent()
{
    return transporter_ && transporter_->IsPresent();
}
bool CZuDevice::IsOpen()
{
    return transporter_ && transporter_->IsOpen();
}
ULONG CZuDevice::Open()
{
    return transporter_ ? N(transporter_->Open()) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::Close()
{
    return transporter_ ? N(transporter_->Close()) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::IsStreaming(UCHAR direction, bool* running)
{
    if (!running) return FWERR_INVALID_PARAMETER;
    return transporter_ ? N(transporter_->IsStreaming(direction, running)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::StartStreaming(UCHAR direction)
{
    return transporter_ ? N(transporter_->StartStreaming(direction)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::StopStreaming(UCHAR direction)
{
    return transporter_ ? N(transporter_->StopStreaming(direction)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::GetDeviceOID(ULONG64* id)
{
    if (!id) return FWERR_INVALID_PARAMETER;
    if (!transporter_) return FWERR_WRONG_TRANSPORTER;
    // The library delivers the id as two 32-bit halves. The high half is widened before the shift,
    // because shifting a 32-bit value by 32 is undefined. For example, high 1 and low 2 give
    // 0x100000002. *id keeps its old value on failure.
    ULONG low = 0, high = 0;
    const ULONG s = N(transporter_->GetDeviceOID(&low, &high));
    if (s == 0) *id = (ULONG64(high) << 32) | low;
    return s;
}
ULONG CZuDevice::GetNodeID(USHORT* node, ULONG* generation)
{
    return transporter_ ? N(transporter_->GetNodeID(node, generation)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::GetIdentity(ULONG kind, ULONG* pair)
{
    if (!pair) return FWERR_INVALID_PARAMETER;
    return transporter_ ? N(transporter_->GetDeviceIds(kind, pair)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::GetSupportedRates(UCHAR asMaster, UCHAR zero, ULONG capacity, ULONG* rates, ULONG* count)
{
    if (!rates || !count) return FWERR_INVALID_PARAMETER;
    return transporter_ ? N(transporter_->GetSampleRatesByKind(asMaster, zero, 0, capacity, rates, count)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::GetGeneration(ULONG* generation)
{
    if (!generation) return FWERR_INVALID_PARAMETER;
    // The transporter returns the generation itself and not a status, so there is nothing to map
    // and a missing transporter has to be caught separately.
    if (!transporter_) return FWERR_WRONG_TRANSPORTER;
    *generation = transporter_->GetGeneration();
    return 0;
}
ULONG CZuDevice::GetDeviceString(ULONG kind, char* text)
{
    if (!text) return FWERR_INVALID_PARAMETER;
    return transporter_ ? N(transporter_->GetDeviceString(kind, text)) : FWERR_WRONG_TRANSPORTER;
}
ULONG CZuDevice::SetDeviceString(ULONG kind, const char* text)
{
    if (!text) return FWERR_INVALID_PARAMETER;
    return transporter_ ? N(transporter_->SetDeviceString(kind, text)) : FWERR_WRONG_TRANSPORTER;
}

// Declares the typed pointer in the calling method and returns from that method if the guard
// refuses. It expands to two statements, so it cannot be the body of an if without braces, and it
// fits only methods that return ULONG codes.
#define JM_UNIT(t)             \
    CTransporter* t = nullptr; \
    if (ULONG g = unitGuard(&t)) return g
// The same for the local node's transporter, through pcGuard.
#define JM_PC(t)                 \
    CPCTransporter* t = nullptr; \
    if (ULONG g = pcGuard(&t)) return g
// Leaves the calling method if a stream is running or its state cannot be read. It is placed after
// JM_UNIT or JM_PC, so a call on the wrong kind of node is reported as such before any streaming
// query is made.
#define JM_STOPPED() \
    if (ULONG g = checkStopped()) return g

ULONG CZuDevice::Reattach()
{
    JM_UNIT(t);
    return N(t->Attach());
}
ULONG CZuDevice::Detach()
{
    JM_UNIT(t);
    return N(t->Detach());
}
bool CZuDevice::IsAttached()
{
    // The tests are written out because JM_UNIT would return an error code, and any nonzero code
    // would turn into true in a bool method. A local node or a wrong transporter counts as not
    // attached.
    if (IsLocalNode()) return false;
    CTransporter* t = unit();
    return t && t->IsAttached();
}

namespace {
// A text field of a record from a 32-byte read (always cut at the field).
template <size_t N>
ULONG readName(CMetaTransporter* t, UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, CHAR (&out)[N])
{
    // The buffer is one byte longer than the read and starts zeroed, so the text ends in a zero
    // here. Exactly N bytes are then copied, so N must not exceed kTextLength + 1, and a text that
    // fills the whole field has no terminator in it. Inside this template N is the field size and
    // hides the mapping function, so the raw status is returned and the caller maps it. On failure
    // out is untouched.
    CHAR buffer[kTextLength + 1] = {};
    const ULONG s = t->GetChannelInfo(kind, plug, channelClass, channel, port, 1, buffer, kTextLength);
    if (s == 0) std::memcpy(out, buffer, N);
    return s;
}
constexpr ULONG kMaxReceivePlugs = kMaxChannels;  // a receive plug adds at most one channel entry
}  // namespace

// Fills the record step by step with separate queries and stops at the first failure. The fields
// written until then stay in the record, so its contents count only when the result is 0.
ULONG CZuDevice::GetDeviceInfo(ZuUnitRecord* r)
{
    if (!r) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    ULONG s;
    // 1. The device id.
    ULONG low = 0, high = 0;
    if ((s = t->GetDeviceOID(&low, &high))) return N(s);
    r->deviceId = (ULONG64(high) << 32) | low;
    // 2. Names and model.
    char text[kDeviceStringLength + 1] = {};
    if ((s = t->GetDeviceString(257, text))) return N(s);
    CopyText(r->displayName, text);
    // The buffer is shared by the three string reads; clearing it keeps the rest of a longer
    // earlier string from showing up in the next field.
    std::memset(text, 0, sizeof text);
    if ((s = t->GetDeviceString(2, text))) return N(s);
    CopyText(r->modelName, text);
    ULONG ids[2] = {};
    if ((s = t->GetDeviceIds(1, ids))) return N(s);
    // The query returns a pair, and the second value is the one kept as the model id.
    r->modelId = ids[1];
    std::memset(text, 0, sizeof text);
    if ((s = t->GetDeviceString(258, text))) return N(s);
    CopyText(r->deviceString258, text);
    // 3. Transmit side, at most two blocks of at most 64 channels and 32 ports.
    ULONG plugs = 0;
    if ((s = t->GetPlugCount(0, &plugs))) return N(s);
    // The counts reported by the device are cut to the fixed array sizes of the record before they
    // are used as loop limits, here and for the channels and ports below.
    r->transmitCount = std::min(plugs, kMaxTransmitBlocks);
    for (ULONG p = 0; p < r->transmitCount; ++p) {
        ZuStreamBlock& b = r->transmit[p];
        if ((s = t->GetPlugChannel(0, 0, &b.channel))) return N(s);
        ULONG channels = 0;
        if ((s = t->GetPlugChannelCount(0, 0, 0, &channels))) return N(s);
        b.channelCount = std::min(channels, kMaxChannels);
        for (ULONG j = 0; j < b.channelCount; ++j) {
            if ((s = t->GetChannelFormat(0, 0, 0, p, &b.channelWords[j]))) return N(s);
            if ((s = readName(t, 0, 0, 0, j, 0, b.channelNames[j]))) return N(s);
        }
        ULONG ports = 0;
        if ((s = t->GetPortCount(0, 0, 128, 0, &ports))) return N(s);
        b.portCount = std::min(ports, kMaxPorts);
        for (ULONG k = 0; k < b.portCount; ++k)
            if ((s = readName(t, 0, 0, 128, 0, k, b.portNames[k]))) return N(s);
        ULONG midi = 0;
        if ((s = t->GetPlugChannelCount(0, 0, 128, &midi))) return N(s);  // asked, not kept
    }
    // 4. Receive side: one channel entry and one port-count step per receive plug.
    ZuStreamBlock& rx = r->receive;
    if ((s = t->GetPlugChannel(1, 0, &rx.channel))) return N(s);
    rx.channelCount = 0;
    rx.portCount = 0;
    // Running index into rx.portNames, shared by all receive plugs. If the first plug names two
    // ports, they take entries 0 and 1 and the next plug continues at 2. It stops at kMaxPorts.
    ULONG names = 0;
    ULONG receivePlugs = 0;
    if ((s = t->GetPlugCount(1, &receivePlugs))) return N(s);
    receivePlugs = std::min(receivePlugs, kMaxReceivePlugs);
    for (ULONG i = 0; i < receivePlugs; ++i) {
        ULONG n = 0;
        if ((s = t->GetPlugChannelCount(1, i, 0, &n))) return N(s);
        // A plug without channels takes no entry, so the entry number j can fall behind the plug
        // number i. With channels on plugs 0 and 2 only, plug 2 lands in entry 1. The name is
        // therefore read with i but stored at j.
        if (n && rx.channelCount < kMaxChannels) {
            const ULONG j = rx.channelCount++;
            rx.channelWords[j] = r->transmit[0].channelWords[0];
            if ((s = readName(t, 1, i, 0, 0, 0, rx.channelNames[j]))) return N(s);
        }
        // n is reused for the count of channel class 128, which decides whether this plug has
        // ports to name.
        if ((s = t->GetPlugChannelCount(1, i, 128, &n))) return N(s);
        if (n) {
            if (rx.portCount < kMaxPorts) ++rx.portCount;
            ULONG ports = 0;
            if ((s = t->GetPortCount(1, i, 128, 0, &ports))) return N(s);
            for (ULONG k = 0; k < ports && names < kMaxPorts; ++k)
                if ((s = readName(t, 1, i, 128, 0, k, rx.portNames[names++]))) return N(s);
        }
    }
    return 0;
}

ULONG CZuDevice::SetHostStreamPosition(const ULONG* words)
{
    if (!words) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    // Connections are changed only while both directions are idle, as with the other setters that
    // use this check.
    JM_STOPPED();
    return N(t->RequestConnections(words));
}
ULONG CZuDevice::RegisterCommand30013()
{
    JM_UNIT(t);
    JM_STOPPED();
    return N(t->ResetConnections());
}
ULONG CZuDevice::AddNotificationHandler(TransporterCallback callback, void* context)
{
    JM_UNIT(t);
    return N(t->AddCallback(callback, context));
}
ULONG CZuDevice::RemoveNotificationHandler(TransporterCallback callback, void* context)
{
    JM_UNIT(t);
    return N(t->RemoveCallback(callback, context));
}
ULONG CZuDevice::SetSampleRate(ULONG rate)
{
    JM_UNIT(t);
    JM_STOPPED();
    // The two sides are set one after the other, and the second is tried only if the first
    // succeeded. s holds the raw library code until the single mapping at the end.
    ULONG s = t->SetSampleRate(0, 0, rate);
    if (s == 0) s = t->SetSampleRate(1, 0, rate);
    return N(s);
}
ULONG CZuDevice::GetSampleRate(ULONG* rate)
{
    if (!rate) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    // Reads the rate with the first argument 0 only, relying on SetSampleRate giving both sides
    // the same value.
    return N(t->GetSampleRate(0, 0, rate));
}
ULONG CZuDevice::SetSpeed(ULONG speed)
{
    JM_UNIT(t);
    JM_STOPPED();
    ULONG count = 0;
    ULONG s = t->GetPlugCount(0, &count);
    // The loop condition carries the status, so the first failing plug ends the loop and its code
    // is returned. With no plugs the call succeeds without setting anything.
    for (ULONG i = 0; s == 0 && i < count; ++i) s = t->SetPlugSpeed(i, speed);
    return N(s);
}
// Makes all transmit plugs follow plug 0 and returns that speed. Plugs that already match are not
// written: with speeds 2, 2 and 3, only the third plug is set, to 2. With no plugs the result is 0
// and *speed is 0. On failure *speed is not written.
ULONG CZuDevice::UnifySpeed(ULONG* speed)
{
    if (!speed) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    ULONG count = 0;
    ULONG s = t->GetPlugCount(0, &count);
    ULONG first = 0;
    if (s == 0 && count) s = t->GetPlugSpeed(0, &first);
    for (ULONG i = 1; s == 0 && i < count; ++i) {
        ULONG v = 0;
        s = t->GetPlugSpeed(i, &v);
        if (s == 0 && v != first) s = t->SetPlugSpeed(i, first);
    }
    if (s == 0) *speed = first;
    return N(s);
}
ULONG CZuDevice::GetChannel(ULONG* channel)
{
    if (!channel) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    return N(t->GetPlugChannel(0, 0, channel));
}
ULONG CZuDevice::SetChannel(ULONG channel)
{
    JM_UNIT(t);
    JM_STOPPED();
    return N(t->SetPlugChannel(0, 0, channel));
}
ULONG CZuDevice::RegisterCommand30015(ULONG* a, ULONG* b)
{
    JM_UNIT(t);
    return N(t->GetPlugLayout(a, b));
}
ULONG CZuDevice::RegisterCommand30016(ULONG a)
{
    JM_UNIT(t);
    JM_STOPPED();
    return N(t->SetPlugLayout(a));
}
ULONG CZuDevice::ReadClockStatus(ULONG* status)
{
    if (!status) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    return N(t->GetSyncInfo(status));
}
ULONG CZuDevice::GetClockSources(ZuClockSourceList* list)
{
    if (!list) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    // The list is copied as raw bytes between two separately declared types, so these checks stop
    // the build if the size or one of the compared field offsets drifts apart.
    static_assert(sizeof(ZuClockSourceList) == sizeof(TransporterClockSources));
    static_assert(offsetof(ZuClockSourceList, flags) == offsetof(TransporterClockSources, flags));
    static_assert(offsetof(ZuClockSourceList, names) == offsetof(TransporterClockSources, names));
    static_assert(offsetof(ZuClockSourceList, status) == offsetof(TransporterClockSources, values));
    TransporterClockSources table = {};
    const ULONG s = N(t->QueryClockSources(&table));
    if (s) return s;
    // clock_ keeps the last table that was read successfully; a failed query leaves both it and
    // the caller's list as they were.
    std::memcpy(&clock_, &table, sizeof clock_);
    *list = clock_;
    return 0;
}
ULONG CZuDevice::SetClockSource(ULONG index, ULONG arg, ULONG rate)
{
    JM_UNIT(t);
    JM_STOPPED();
    return N(t->SetClockSource(index, arg, rate));
}

ULONG CZuDevice::AdjustPhase(CZuDevice* reference, CZuDevice* other)
{
    if (!reference || !other) return FWERR_INVALID_PARAMETER;
    JM_UNIT(t);
    ZuClockSourceList list = {};
    // Called on this device, not on reference or other. It also refreshes clock_, and its code is
    // already mapped, so it is returned directly.
    ULONG s = GetClockSources(&list);
    if (s) return s;
    const bool same = reference == other;
    // A syncChannel of -1 is taken as having no reference. That is refused if both arguments are
    // the same device, since nothing would be left to align to.
    const bool noReference = list.syncChannel == -1;
    if (same && noReference) return FWERR_NO_CLOCK_REFERENCE;
    ZuPhaseRequest request = {};
    // Mode 2 arises from the same device with a reference (1 + 1) or from two devices without one
    // (2 + 0); two devices with a reference give 3 (2 + 1). The sum 1 would need the case already
    // refused above, so the following branch covers the modes that get here.
    const ULONG mode = (same ? 1 : 2) + (noReference ? 0 : 1);
    request.words[0] = mode;
    CMetaTransporter* otherT = other->GetTransporter();
    // The transporters of the two other objects are used directly, without their guards, so they
    // are tested for null here.
    CMetaTransporter* refT = reference->GetTransporter();
    if (!otherT || !refT) return FWERR_WRONG_TRANSPORTER;
    if ((s = otherT->GetClockPeriod(0, &request.words[1]))) return N(s);
    if (mode == 2 || mode == 3) {
        if ((s = refT->GetPlugDelay(0, &request.words[2]))) return N(s);
        if ((s = otherT->GetSytOffset(0, &request.words[3]))) return N(s);
        if (mode == 3 && (s = otherT->GetSytOffset(0, &request.words[4]))) return N(s);
    }
    return N(t->AdjustInputPhase(0, request.words));
}

ULONG CZuDevice::RegisterCommand30021(ULONG* a, ULONG* b)
{
    JM_UNIT(t);
    return N(t->GetMeasuredSampleRate(a, b));
}
ULONG CZuDevice::SetIdentify(ULONG value)
{
    JM_UNIT(t);
    return N(t->SelectNodeControllerValue(value));
}

ULONG CZuDevice::AddDevices(ULONG count, const ZuUnitRecord* records, const ZuSystemRecord* system)
{
    JM_PC(t);
    return N(t->AddDevices(count, AsDeviceEntries(records), AsStreamSettings(system)));
}
ULONG CZuDevice::RemoveDevices(ULONG count, const ULONG64* ids)
{
    JM_PC(t);
    // Removing devices needs stopped streams, whereas AddDevices above makes no such check.
    JM_STOPPED();
    return N(t->RemoveDevices(count, ids));
}
ULONG CZuDevice::PushDeviceState(ULONG mask, ULONG count, const ZuUnitRecord* records, const ZuSystemRecord* system)
{
    JM_PC(t);
    // These four changes may be sent while streams run. The mask is compared as a whole, so a mask
    // combining one of them with another change equals none of the four and requires stopped
    // streams.
    if (mask != PC_CHANGE_CLOCK_SOURCE_STATUS && mask != PC_CHANGE_DEVICE_NAME && mask != PC_CHANGE_RESET_DEVICE_NUMBERS &&
        mask != PC_CHANGE_IDENTIFY_DEVICE) {
        JM_STOPPED();
    }
    return N(t->PushDeviceState(mask, count, AsDeviceEntries(records), AsStreamSettings(system)));
}
ULONG CZuDevice::GetDeviceTable(ULONG* count, ZuUnitRecord* records, ZuSystemRecord* system)
{
    JM_PC(t);
    return N(t->GetDeviceTable(count, AsDeviceEntries(records), AsStreamSettings(system)));
}
ULONG CZuDevice::AddPcCallback(C1394CodeCallback callback, void* context)
{
    JM_PC(t);
    return N(t->AddNotificationHandler(callback, context));
}
ULONG CZuDevice::RemovePcCallback(C1394CodeCallback callback, void* context)
{
    JM_PC(t);
    return N(t->RemoveNotificationHandler(callback, context));
}
ULONG CZuDevice::AddDeviceRequestHandler(C1394CodeCallback callback, void* context)
{
    JM_PC(t);
    // This result skips N, so the caller sees the library's own code, unlike with the matching
    // remove call.
    return t->AddDeviceRequestHandler(callback, context);  // as it is
}
ULONG CZuDevice::RemoveDeviceRequestHandler(C1394CodeCallback callback, void* context)
{
    JM_PC(t);
    return N(t->RemoveDeviceRequestHandler(callback, context));
}
ULONG CZuDevice::CompleteDeviceRequest(ULONG code, ULONG failed)
{
    JM_PC(t);
    return N(t->CompleteDeviceRequest(code, failed));
}
ULONG CZuDevice::SetSampleRateList(ULONG count, const ULONG* rates)
{
    JM_PC(t);
    return N(t->SetSampleRateList(count, rates));
}
ULONG CZuDevice::GetPendingRequest(ULONG64* unitId)
{
    JM_PC(t);
    return N(t->GetDeviceRequestTarget(unitId));
}
ULONG CZuDevice::EnableDevice(ULONG idLow, ULONG idHigh)
{
    JM_PC(t);
    return N(t->EnableDevice(idLow, idHigh));
}
bool CZuDevice::IsLocalNode()
{
    // The bus is asked again on each call, so the guards follow the current local node and not the
    // one found at construction. local_ is the fallback when there is no owner, the query fails or
    // it yields no record. The match is by record address, so record_ must stay the pointer that
    // the bus hands out for this node.
    if (!owner_) return local_;
    C1394NodeRecord* local = nullptr;
    if (owner_->GetLocalNode(&local) == 0 && local) return local == record_;
    return local_;
}
CMetaTransporter* CZuDevice::GetTransporter()
{
    return transporter_;
}

}  // namespace connmgr
