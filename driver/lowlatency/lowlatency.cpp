// The low-latency client's control codes. Every code but reload runs under the device mutex, so
// the client's state and the streams' low-latency slots change only here and in the configuration
// family; the packet paths read them under the engine lock.
#include "lowlatency/lowlatency.h"

#include <jmdbus/jmdbus_ioctl.h>

#include "children/child.h"
#include "config/config.h"
#include "stream/streamengine.h"

namespace jmdbus {
namespace {

// Each free names the tag its block was allocated with. The separate tags also let pool tracking
// tell the staging rings from the short-lived records.
constexpr ULONG kStagingTag = PoolTag("Jasi");
constexpr ULONG kRecordTag = PoolTag("Jasr");
// Counted in samples per channel: at 4 bytes a sample the longest buffer is 16384 bytes, and its
// two-part staging ring 32768.
constexpr ULONG kMaxBufferLength = 4096;
// Marks an absent index, unit or channel. Zero cannot serve, because 0 is a valid channel index.
constexpr ULONG kNone = 0xFFFFFFFFu;
constexpr ULONG kSampleBytes = 4;  // the driver locks 4 bytes per sample of every buffer

// Scratch memory from pool for the records and channel tables (several kilobytes each).
template <class T>
class Scratch {
public:
    // The pool must be nonpaged: describe writes its record, and remapOutputs reads its table,
    // while holding a spin lock, where a page fault is not allowed. A failed allocation leaves a
    // null pointer, so every user tests the object before dereferencing it.
    Scratch() : p_(static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(T), kRecordTag)))
    {
        // No constructor of T runs, so T must be a type for which all-zero bytes are a valid
        // start.
        if (p_) RtlZeroMemory(p_, sizeof(T));
    }
    ~Scratch()
    {
        if (p_) ExFreePoolWithTag(p_, kRecordTag);
    }
    // A copy would free the same block twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }

private:
    T* p_;
};

// The array sits in a struct so that Scratch can allocate it as one T and entries still binds to
// the fixed-size array references that playbackChannels and captureChannels take.
template <class T>
struct ChannelTable {
    T entries[JMDBUS_ASIO_MAX_CHANNELS];
};

HANDLE handleOf(ULONG64 value)
{
    // Narrowed to pointer width first, since the records carry handles as integers and a cast to a
    // pointer should start from an integer of its own size.
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
}

}  // namespace

// Only references are kept, and the destructor still works through the engine, so the engine must
// outlive this object.
LowLatencyClient::LowLatencyClient(ILowLatencyHost& host, CJmrFWStreamEngine& engine, Configuration& config, ChildDevices& children)
    : host_(host), engine_(engine), config_(config), children_(children)
{
    for (ULONG& index : outputIndex_) index = kNone;
}

LowLatencyClient::~LowLatencyClient()
{
    // No device mutex is taken here, so no control code may still be running when the object goes.
    releaseAll();
}

// ---- dispatch ------------------------------------------------------------------------------------

NTSTATUS LowLatencyClient::dispatch(ULONG code, IoctlRequest& r)
{
    PAGED_CODE();
    // The record codes check their lengths and take the device mutex inside their handlers. The
    // codes that fall through share the length check, mutex and status write below.
    switch (code) {
    case IOCTL_JMDBUS_ASIO_RELOAD:
        reload();
        r.information = 0;
        return STATUS_SUCCESS;
    case IOCTL_JMDBUS_ASIO_OPEN32:
        return clientInfo<JMDBUS_ASIO_CLIENT_INFO32>(r, true);
    case IOCTL_JMDBUS_ASIO_GET_INFO32:
        return clientInfo<JMDBUS_ASIO_CLIENT_INFO32>(r, false);
    case IOCTL_JMDBUS_ASIO_OPEN64:
        return clientInfo<JMDBUS_ASIO_CLIENT_INFO64>(r, true);
    case IOCTL_JMDBUS_ASIO_GET_INFO64:
        return clientInfo<JMDBUS_ASIO_CLIENT_INFO64>(r, false);
    case IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32:
        return createBuffers<JMDBUS_ASIO_BUFFER_INFO32>(r);
    case IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64:
        return createBuffers<JMDBUS_ASIO_BUFFER_INFO64>(r);
    default:
        break;
    }
    // The codes with a single status word.
    if (r.bufferLength() < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    ULONG status;
    // Two results travel separately: the NTSTATUS says whether the request was carried out at all,
    // and the status word in the buffer says whether the client's step succeeded. A refused start
    // therefore still completes with STATUS_SUCCESS.
    switch (code) {
    case IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS:
        status = dispose();
        break;
    case IOCTL_JMDBUS_ASIO_START:
        status = start();
        break;
    case IOCTL_JMDBUS_ASIO_STOP:
        status = stop();
        break;
    case IOCTL_JMDBUS_ASIO_CLOSE:
        status = close();
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    r.write<ULONG>(0, status);
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// ---- the channels --------------------------------------------------------------------------------

bool LowLatencyClient::anyStream()
{
    CJmrFWStreamEngine& e = engine_;
    KIRQL irql;
    KeAcquireSpinLock(e.streamListLock(), &irql);
    bool any = false;
    for (CJmrFWStream* s : e.receiveSlots) any = any || s != nullptr;
    for (CJmrFWStream* s : e.transmitSlots) any = any || s != nullptr;
    KeReleaseSpinLock(e.streamListLock(), irql);
    return any;
}

namespace {

// The device numbers of the enabled units (a unit's channels reach the client only then).
struct EnabledUnits {
    ULONG count = 0;
    ULONG numbers[JMDBUS_MAX_DEVICES] = {};
    bool has(ULONG n) const
    {
        // Only the first count entries are compared. The rest are zero and would otherwise make
        // device number 0 look enabled.
        for (ULONG i = 0; i < count; ++i)
            if (numbers[i] == n) return true;
        return false;
    }
};

EnabledUnits enabledUnits(UnitTable& units)
{
    // The numbers are copied out so that the callers can walk the name tables without holding the
    // unit lock. Units beyond JMDBUS_MAX_DEVICES are left out.
    EnabledUnits e;
    kit::SpinLockGuard g(units.lock());
    units.forEachUnlocked([&](UnitNode* node) {
        if (node->state == JMDBUS_UNIT_STATE_ENABLED && e.count < JMDBUS_MAX_DEVICES) e.numbers[e.count++] = node->entry.DeviceNumber;
        return true;
    });
    return e;
}

// A name-table name (up to 65 characters) as a 32-byte field: a name that does not end inside the
// field gets its last byte set to 0.
void copyName(CHAR (&to)[JMDBUS_TEXT_LENGTH], const CHAR* from)
{
    // Copies the full field width whatever the name's length, so the source must have at least
    // that many readable bytes. A 40-character name keeps its first 31 characters and a
    // terminator; a 31-character name fits unchanged.
    RtlCopyMemory(to, from, JMDBUS_TEXT_LENGTH);
    bool ended = false;
    for (CHAR ch : to) ended = ended || ch == 0;
    if (!ended) to[JMDBUS_TEXT_LENGTH - 1] = 0;
}

}  // namespace

// With enabledOnly false nothing is skipped, so position in out equals position in the table, and
// createBuffersChecked and remapOutputs can use it as a transmit slot. With true the list closes
// up: if the first unit has two channels and is disabled, the next unit's first channel moves from
// position 2 to 0.
ULONG LowLatencyClient::playbackChannels(Channel (&out)[JMDBUS_ASIO_MAX_CHANNELS], bool enabledOnly)
{
    // The playback table lists the host transmit stream's channels in slot order.
    const NameTable<64>& table = children_.playbackNames();
    const EnabledUnits enabled = enabledUnits(config_.units());
    ULONG n = 0;
    for (ULONG i = 0; i < table.count && n < JMDBUS_ASIO_MAX_CHANNELS; ++i) {
        const NameEntry& e = table.entries[i];
        if (enabledOnly && !enabled.has(e.deviceNumber)) continue;
        out[n].deviceNumber = e.deviceNumber;
        out[n].index = e.index;
        copyName(out[n].name, e.name);
        ++n;
    }
    return n;
}

// Joins the capture name table with the receive streams present now. The result has no gaps, and
// its position is the input number that createBuffersChecked accepts, so describe and buffer
// creation must both build their list here. When slots is given, slots[n] tells which stream and
// PCM slot carry out[n].
ULONG LowLatencyClient::captureChannels(Channel (&out)[JMDBUS_ASIO_MAX_CHANNELS], InputSlot* slots)
{
    CJmrFWStreamEngine& e = engine_;
    CJmrFWStream* receive[JMD_RECEIVE_SLOTS] = {};
    {
        KIRQL irql;
        KeAcquireSpinLock(e.streamListLock(), &irql);
        // The pointers are copied first so that the table walk and its name copies stay outside
        // the spin lock.
        for (ULONG i = 0; i < JMD_RECEIVE_SLOTS; ++i) receive[i] = e.receiveSlots[i];
        KeReleaseSpinLock(e.streamListLock(), irql);
    }
    const NameTable<64>& table = children_.captureNames();
    const EnabledUnits enabled = enabledUnits(config_.units());
    ULONG n = 0;
    // The first receive stream of each enabled unit, in unit order, channel by channel.
    ULONG unitChannel = kNone;  // isochronous channel of the stream taken for the current unit
    ULONG unitNumber = kNone;
    for (ULONG i = 0; i < table.count && n < JMDBUS_ASIO_MAX_CHANNELS; ++i) {
        const NameEntry& t = table.entries[i];
        if (!enabled.has(t.deviceNumber)) continue;
        // The first entry of a unit fixes the stream taken for it. If a unit's entries have
        // channels 0, 0, 1, 1, the first two are listed and the others skipped. This relies on a
        // unit's entries being adjacent in the table.
        if (t.deviceNumber != unitNumber) {
            unitNumber = t.deviceNumber;
            unitChannel = t.channel;
        }
        if (t.channel != unitChannel) continue;
        CJmrFWStream* stream = nullptr;
        for (CJmrFWStream* x : receive) {
            if (x != nullptr && x->streamId == t.channel) stream = x;
        }
        // A channel without a present stream, or past that stream's PCM slots, is dropped rather
        // than listed empty. Every slots entry below n therefore has a non-null stream.
        if (stream == nullptr || t.index >= stream->pcmSlotCount) continue;
        out[n].deviceNumber = t.deviceNumber;
        out[n].index = t.index;
        copyName(out[n].name, t.name);
        if (slots) slots[n] = {stream, t.index};
        ++n;
    }
    return n;
}

// Fills in what the driver reports, for open and for the information request alike. A status other
// than success can leave the record partly filled, so callers go by the status.
template <class Info>
ULONG LowLatencyClient::describe(Info& c)
{
    if (!anyStream()) return JMDBUS_ASIO_STATUS_NO_STREAM;
    CJmrFWStreamEngine& e = engine_;
    {
        KIRQL irql;
        KeAcquireSpinLock(e.streamListLock(), &irql);
        // Where several slots are occupied, the last one stands for its direction. A direction
        // without a stream reports 0.
        CJmrFWStream* tx = nullptr;
        CJmrFWStream* rx = nullptr;
        for (CJmrFWStream* s : e.transmitSlots) tx = s ? s : tx;
        for (CJmrFWStream* s : e.receiveSlots) rx = s ? s : rx;
        c.TransmitBuffering = tx ? tx->largestBlocks + tx->totalDataBlocks : 0;
        // For example, 8 nominal blocks and 16 packets per buffer give 128.
        c.ReceiveBuffering = rx ? rx->nominalBlocks * rx->packetsPerBuffer : 0;
        KeReleaseSpinLock(e.streamListLock(), irql);
    }
    c.BufferLength = host_.bufferSize();
    const JMDBUS_SAMPLE_RATE_LIST& rates = config_.rateList();
    // The list is cut to what the record's array holds, and the loop below uses the cut count.
    c.RateCount = rates.Count < JMDBUS_MAX_RATES ? rates.Count : JMDBUS_MAX_RATES;
    for (ULONG i = 0; i < c.RateCount; ++i) c.Rates[i] = rates.Rates[i];
    c.SampleRate = config_.sampleRate();

    Scratch<ChannelTable<Channel>> channels;
    if (!channels) return JMDBUS_ASIO_STATUS_RESOURCE_FAILED;
    c.OutputCount = playbackChannels(channels->entries, true);
    for (ULONG j = 0; j < c.OutputCount; ++j) {
        RtlCopyMemory(c.OutputNames[j], channels->entries[j].name, JMDBUS_TEXT_LENGTH);
        c.OutputDeviceNumbers[j] = channels->entries[j].deviceNumber;
    }
    // The same table is reused for the inputs, which is possible because the output names and
    // numbers are already in the record.
    c.InputCount = captureChannels(channels->entries, nullptr);
    for (ULONG j = 0; j < c.InputCount; ++j) RtlCopyMemory(c.InputNames[j], channels->entries[j].name, JMDBUS_TEXT_LENGTH);
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

// Works on a zeroed private record and copies it back whole, also when the status inside is a
// refusal. The length check and first allocation come before the mutex, so a request that fails
// them does not wait.
template <class Info>
NTSTATUS LowLatencyClient::clientInfo(IoctlRequest& r, bool open)
{
    // The open record is the client's input; the information request only needs room for it.
    if ((open ? r.inputLength : r.bufferLength()) < sizeof(Info)) return STATUS_INVALID_PARAMETER;
    Scratch<Info> c;
    if (!c) return STATUS_INSUFFICIENT_RESOURCES;
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    if (open) {
        // The client's inputs are kept; everything the driver reports starts from zero.
        Scratch<Info> in;
        if (!in) return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(&*in, r.buffer, sizeof(Info));
        c->BufferSwitchEvent = in->BufferSwitchEvent;
        c->ResetRequestEvent = in->ResetRequestEvent;
        c->BufferSizeChangeEvent = in->BufferSizeChangeEvent;
        c->SampleRateChangeEvent = in->SampleRateChangeEvent;
        c->SendSampleBits = in->SendSampleBits;
        c->ReceiveSampleBits = in->ReceiveSampleBits;
        c->Samples32Bit = in->Samples32Bit;
        c->SwitchCounterAddress = in->SwitchCounterAddress;
        c->HalfOffsetAddress = in->HalfOffsetAddress;
        // A second open is refused before anything is changed, so the present client keeps its
        // events and buffers.
        if (isOpen()) {
            c->Status = JMDBUS_ASIO_STATUS_IN_USE;
        } else if (!anyStream()) {
            c->Status = JMDBUS_ASIO_STATUS_NO_STREAM;
        } else {
            host_.cancelLowLatencyReset();
            // describe has to come first: it sets BufferLength, which takeClient stores as the
            // smallest length the client may later create buffers with.
            c->Status = describe(*c);
            if (c->Status == JMDBUS_ASIO_STATUS_SUCCESS) c->Status = takeClient(*c, r.file);
        }
    } else {
        c->Status = describe(*c);
    }
    // The 32-bit-samples flag is the client's to give.
    c->Samples32Bit = 0;
    RtlCopyMemory(r.buffer, &*c, sizeof(Info));
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

// Pins a range of the client's memory and maps it into system space, so the packet paths can reach
// it in any process context. It must run in the client's own process, where the address has its
// meaning. Each failing step undoes the ones before it and leaves m empty.
bool LowLatencyClient::lock(ULONG64 address, ULONG bytes, Mapping& m)
{
    // Overwrites m without releasing it, so m must not hold a live mapping on entry.
    m = {};
    if (address == 0 || bytes == 0) return false;
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), bytes, FALSE, FALSE, nullptr);
    if (!mdl) return false;
    // Write access is requested because the driver stores through these mappings, for instance
    // into the switch counter.
    if (!NT_SUCCESS(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess))) {
        IoFreeMdl(mdl);
        return false;
    }
    PVOID system = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    if (!system) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return false;
    }
    m.mdl = mdl;
    m.system = system;
    return true;
}

void LowLatencyClient::unlock(Mapping& m)
{
    // Unlocking the pages also drops their system mapping. Clearing m afterwards turns a second
    // call into a no-op, which lets releaseBuffers pass over channels that were never locked.
    if (m.mdl) {
        MmUnlockPages(m.mdl);
        IoFreeMdl(m.mdl);
    }
    m = {};
}

// All or nothing: no member changes until all four events are referenced and both words are
// mapped. On failure whatever was obtained is given back and the client stays closed.
template <class Info>
ULONG LowLatencyClient::takeClient(const Info& c, PFILE_OBJECT file)
{
    // The order is a contract: events_ keeps it, and signalEvent and the engine pick events by
    // that index.
    const ULONG64 handles[4] = {c.BufferSwitchEvent, c.ResetRequestEvent, c.BufferSizeChangeEvent, c.SampleRateChangeEvent};
    PKEVENT events[4] = {};
    bool ok = true;
    for (ULONG i = 0; i < 4 && ok; ++i) {
        PVOID object = nullptr;
        // All four handles are required, so a zero handle fails the open. The type and access are
        // checked against the client's rights, and the reference keeps the event alive even if the
        // client closes its handle.
        ok = handles[i] != 0 && NT_SUCCESS(ObReferenceObjectByHandle(handleOf(handles[i]), EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                                                     &object, nullptr));
        events[i] = static_cast<PKEVENT>(object);
    }
    Mapping counter;
    Mapping half;
    ok = ok && lock(c.SwitchCounterAddress, sizeof(ULONG), counter) && lock(c.HalfOffsetAddress, sizeof(ULONG), half);
    if (!ok) {
        unlock(counter);
        unlock(half);
        for (PKEVENT ev : events) {
            if (ev) ObDereferenceObject(ev);
        }
        return JMDBUS_ASIO_STATUS_RESOURCE_FAILED;
    }
    *static_cast<volatile ULONG*>(counter.system) = 0;
    *static_cast<volatile ULONG*>(half.system) = 0;
    // From here the members own the mappings, and releaseWords gives them back.
    switchCounter_ = counter;
    halfOffset_ = half;
    {
        // signalEvent can run without the device mutex, so the event table has its own lock.
        kit::SpinLockGuard g(eventLock_);
        for (ULONG i = 0; i < 4; ++i) events_[i] = events[i];
    }
    openBufferLength_ = c.BufferLength;
    sendBits_ = c.SendSampleBits;
    receiveBits_ = c.ReceiveSampleBits;
    samples32Bit_ = c.Samples32Bit;
    // The owner is stored before the open flag because releaseOf tests the flag and then the owner
    // without the mutex. In the other order it could see an open client with no owner and leave it
    // unreleased.
    __atomic_store_n(&owner_, file, __ATOMIC_RELEASE);
    CJmrFWStreamEngine& e = engine_;
    KIRQL irql;
    KeAcquireSpinLock(e.streamListLock(), &irql);
    __atomic_store_n(&open_, true, __ATOMIC_RELEASE);
    KeReleaseSpinLock(e.streamListLock(), irql);
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

// ---- buffers -------------------------------------------------------------------------------------

template <class Buffers>
NTSTATUS LowLatencyClient::createBuffers(IoctlRequest& r)
{
    if (r.inputLength < sizeof(Buffers)) return STATUS_INVALID_PARAMETER;
    Scratch<Buffers> b;
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    // Checks and use both work on this one copy, so the addresses that were checked are the ones
    // that get locked.
    RtlCopyMemory(&*b, r.buffer, sizeof(Buffers));
    DeviceMutexGuard mutex(host_.deviceMutex());
    if (!mutex.held()) return mutex.status();
    // The buffer addresses stay as the client gave them: the client reads its own buffers.
    b->Status = createBuffersChecked(*b);
    RtlCopyMemory(r.buffer, &*b, sizeof(Buffers));
    r.information = r.outputLength;
    return STATUS_SUCCESS;
}

template <class Buffers>
ULONG LowLatencyClient::createBuffersChecked(const Buffers& b)
{
    if (!isOpen()) return JMDBUS_ASIO_STATUS_NOT_OPEN;
    if (!anyStream()) return JMDBUS_ASIO_STATUS_NO_STREAM;
    if (buffersCreated()) return JMDBUS_ASIO_STATUS_BUFFERS_EXIST;
    const ULONG length = b.BufferLength;
    // The lower bound is the length reported at open. A client opened at 256 samples may create
    // 256 or 512, but not 128, and not 8192, which exceeds the limit.
    if (length < openBufferLength_ || length < 2 || length > kMaxBufferLength) return JMDBUS_ASIO_STATUS_BUFFER_TOO_SHORT;

    CJmrFWStreamEngine& e = engine_;
    CJmrFWStream* tx = e.transmitStream();
    const ULONG txSlots = tx ? tx->pcmSlotCount : 0;
    // These tables are too large for the small kernel stack, so they come from pool.
    Scratch<ChannelTable<Channel>> playback;
    Scratch<ChannelTable<Channel>> capture;
    Scratch<ChannelTable<InputSlot>> inputSlots;
    if (!playback || !capture || !inputSlots) return JMDBUS_ASIO_STATUS_BUFFER_FAILED;
    const ULONG playbackCount = playbackChannels(playback->entries, false);
    const ULONG inputCount = captureChannels(capture->entries, inputSlots->entries);

    // Every channel is checked before anything is locked or allocated: a used channel names itself
    // (j + 1), lies on a slot the streams have, and has a buffer.
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS; ++j) {
        // For example, OutputUsed[3] must be 0 or 4.
        const ULONG out = b.OutputUsed[j];
        if (out != 0 && (out != j + 1 || j >= txSlots || b.Outputs[j].Address == 0)) return JMDBUS_ASIO_STATUS_BUFFER_FAILED;
        const ULONG in = b.InputUsed[j];
        // The inputCount bound also guarantees that inputSlots entry j was filled, so its stream
        // is used below without a null check.
        if (in != 0 && (in != j + 1 || j >= inputCount || b.Inputs[j].Address == 0)) return JMDBUS_ASIO_STATUS_BUFFER_FAILED;
    }

    // A length of 512 samples gives 2048 bytes per channel buffer and 4096 per staging ring.
    const ULONG bytes = length * kSampleBytes;
    bool ok = true;
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS && ok; ++j) {
        if (b.OutputUsed[j] != 0) ok = lock(b.Outputs[j].Address, bytes, outputs_[j]);
        if (ok && b.InputUsed[j] != 0) {
            // Receive streams are given this ring rather than the client's buffer. It holds two
            // buffer lengths, and the engine gets both addresses for each input.
            staging_[j] = ExAllocatePoolWithTag(NonPagedPool, 2 * bytes, kStagingTag);
            ok = staging_[j] != nullptr;
            if (ok) RtlZeroMemory(staging_[j], 2 * bytes);
            ok = ok && lock(b.Inputs[j].Address, bytes, inputs_[j]);
        }
    }
    // The streams that carry PCM run for the client.
    for (ULONG i = 0; i < JMD_RECEIVE_SLOTS + JMD_TRANSMIT_SLOTS && ok; ++i) {
        // One index runs through the receive slots and then the transmit slots.
        CJmrFWStream* s = i < JMD_RECEIVE_SLOTS ? e.receiveSlots[i] : e.transmitSlots[i - JMD_RECEIVE_SLOTS];
        if (s != nullptr && s->pcmSlotCount > 0) ok = e.startStream(s, true);
    }
    if (!ok) {
        // Copes with a half-finished set: null mappings and null rings are skipped.
        // buffersCreated_ is still false at this point.
        releaseBuffers();
        return JMDBUS_ASIO_STATUS_BUFFER_FAILED;
    }

    // Hand the buffers to the streams.
    bufferLength_ = length;
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS; ++j) {
        const bool used = b.OutputUsed[j] != 0;
        // The index and device number together identify the channel independently of its slot,
        // which is what remapOutputs searches for later.
        outputIndex_[j] = used && j < playbackCount ? playback->entries[j].index : kNone;
        outputDevice_[j] = used ? b.OutputDeviceNumbers[j] : 0;
    }
    KIRQL irql;
    // The stream-list lock is taken outside the engine lock wherever the two are nested here.
    // Reversing the order in one place could deadlock.
    KeAcquireSpinLock(e.streamListLock(), &irql);
    KIRQL engineIrql;
    KeAcquireSpinLock(e.engineLock(), &engineIrql);
    // Clears old pointers and sets the channel counts to 0, from which the loop below counts up.
    // As it all happens under the engine lock, the packet paths see either no buffers or the full
    // set.
    detachFromStreams();
    e.asio.BufferLength = length;
    e.asio.SendBits = sendBits_;
    e.asio.ReceiveBits = receiveBits_;
    e.asio.SwitchCounter = static_cast<volatile ULONG*>(switchCounter_.system);
    e.asio.HalfOffset = static_cast<volatile ULONG*>(halfOffset_.system);
    e.asio.BufferSwitchEvent = events_[ASIO_EVENT_BUFFER_SWITCH];
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS; ++j) {
        if (outputs_[j].system != nullptr && tx != nullptr) {
            tx->asioBuffers[j] = outputs_[j].system;
            tx->asioOutputIdentity[j] = {outputIndex_[j], outputDevice_[j]};
            ++tx->asioChannelCount;
        }
        if (inputs_[j].system != nullptr) {
            const InputSlot& at = inputSlots->entries[j];
            at.stream->asioBuffers[at.slot] = staging_[j];
            ++at.stream->asioChannelCount;
            e.asio.InputBuffers[j] = inputs_[j].system;
            e.asio.InputStaging[j] = staging_[j];
        }
    }
    KeReleaseSpinLock(e.engineLock(), engineIrql);
    KeReleaseSpinLock(e.streamListLock(), irql);
    // Set last, once the streams hold their buffers; dispose and releaseAll clear it before they
    // take the buffers away.
    __atomic_store_n(&buffersCreated_, true, __ATOMIC_RELEASE);
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

// Drops every pointer the engine and the streams have to client memory and staging rings, but
// frees nothing.
void LowLatencyClient::detachFromStreams()
{
    // Stream-list lock and engine lock held.
    CJmrFWStreamEngine& e = engine_;
    for (ULONG i = 0; i < JMD_RECEIVE_SLOTS + JMD_TRANSMIT_SLOTS; ++i) {
        CJmrFWStream* s = i < JMD_RECEIVE_SLOTS ? e.receiveSlots[i] : e.transmitSlots[i - JMD_RECEIVE_SLOTS];
        if (s == nullptr) continue;
        for (ULONG x = 0; x < JMD_STREAM_SLOTS; ++x) {
            s->asioBuffers[x] = nullptr;
            if (s->isTransmit()) s->asioOutputIdentity[x] = {kNone, 0};
        }
        s->asioChannelCount = 0;
    }
    for (ULONG j = 0; j < JMD_STREAM_SLOTS; ++j) {
        e.asio.InputBuffers[j] = nullptr;
        e.asio.InputStaging[j] = nullptr;
    }
}

// The order matters: pointers are withdrawn under the engine lock first, and only then are pages
// unlocked and rings freed. Otherwise a packet path could still write into released memory. The
// caller handles buffersCreated_.
void LowLatencyClient::releaseBuffers()
{
    CJmrFWStreamEngine& e = engine_;
    {
        KIRQL irql;
        KeAcquireSpinLock(e.streamListLock(), &irql);
        KIRQL engineIrql;
        KeAcquireSpinLock(e.engineLock(), &engineIrql);
        detachFromStreams();
        KeReleaseSpinLock(e.engineLock(), engineIrql);
        KeReleaseSpinLock(e.streamListLock(), irql);
    }
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS; ++j) {
        unlock(outputs_[j]);
        unlock(inputs_[j]);
        if (staging_[j]) ExFreePoolWithTag(staging_[j], kStagingTag);
        staging_[j] = nullptr;
        outputIndex_[j] = kNone;
        outputDevice_[j] = 0;
    }
    bufferLength_ = 0;
}

ULONG LowLatencyClient::dispose()
{
    if (!isOpen()) return JMDBUS_ASIO_STATUS_NOT_OPEN;
    if (!buffersCreated()) return JMDBUS_ASIO_STATUS_NO_BUFFERS;
    // Buffers cannot go while the client runs, so the client has to stop first.
    if (running_) return JMDBUS_ASIO_STATUS_RUNNING;
    __atomic_store_n(&buffersCreated_, false, __ATOMIC_RELEASE);
    releaseBuffers();
    // Receive streams that ran only for the client stop; their resources stay for the next client.
    CJmrFWStreamEngine& e = engine_;
    for (CJmrFWStream* s : e.receiveSlots) {
        if (s == nullptr || s->pcmSlotCount == 0 || !s->running) continue;
        // Any one of these uses keeps the stream running after the client's buffers are gone.
        if (e.receiveHasUsers(s) || s->syncSourceInUse || e.wordClockSource == s) continue;
        e.stopStream(s, false);
    }
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

// ---- start and stop ------------------------------------------------------------------------------

ULONG LowLatencyClient::start()
{
    if (!isOpen()) return JMDBUS_ASIO_STATUS_NOT_OPEN;
    if (!buffersCreated()) return JMDBUS_ASIO_STATUS_NO_BUFFERS;
    if (running_) return JMDBUS_ASIO_STATUS_RUNNING;
    CJmrFWStreamEngine& e = engine_;
    KIRQL irql;
    KeAcquireSpinLock(e.streamListLock(), &irql);
    KIRQL engineIrql;
    KeAcquireSpinLock(e.engineLock(), &engineIrql);
    // Clears samples left from an earlier run. The size matches the allocation in
    // createBuffersChecked: two buffer lengths of 4-byte samples.
    for (PVOID ring : staging_) {
        if (ring) RtlZeroMemory(ring, static_cast<SIZE_T>(2) * bufferLength_ * kSampleBytes);
    }
    for (CJmrFWStream* s : e.transmitSlots) {
        if (s == nullptr) continue;
        // Positions, counters and the time line are reset in the same engine-lock section that
        // sets Running, so the packet paths cannot start from a mix of old and new state.
        s->asioReadIndex = 0;
        s->asioBlockCounter = 0;
        // Undoes the drain that stopClientTimeLine requested.
        s->drain = FALSE;
    }
    for (CJmrFWStream* s : e.receiveSlots) {
        if (s == nullptr) continue;
        s->asioStagingWrite = 0;
        if (s->pcmSlotCount > 0) s->resyncNeeded = TRUE;
    }
    *static_cast<volatile ULONG*>(switchCounter_.system) = 0;
    e.resetTimeLine();
    e.asio.Running = TRUE;
    // The control codes test running_ and the engine has its own asio.Running; the two must change
    // together.
    running_ = true;
    KeReleaseSpinLock(e.engineLock(), engineIrql);
    KeReleaseSpinLock(e.streamListLock(), irql);
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

// Makes no state checks of its own, because stop has already made them and releaseAll calls it
// during teardown.
void LowLatencyClient::stopClientTimeLine()
{
    CJmrFWStreamEngine& e = engine_;
    KIRQL irql;
    KeAcquireSpinLock(e.streamListLock(), &irql);
    KIRQL engineIrql;
    KeAcquireSpinLock(e.engineLock(), &engineIrql);
    e.timeLine.Locked = FALSE;
    e.timeLine.Pending = FALSE;
    e.asio.Running = FALSE;
    running_ = false;
    for (CJmrFWStream* s : e.transmitSlots) {
        if (s != nullptr && s->pcmSlotCount > 0) s->drain = TRUE;
    }
    if (switchCounter_.system) *static_cast<volatile ULONG*>(switchCounter_.system) = 0;
    KeReleaseSpinLock(e.engineLock(), engineIrql);
    KeReleaseSpinLock(e.streamListLock(), irql);
}

ULONG LowLatencyClient::stop()
{
    if (!isOpen()) return JMDBUS_ASIO_STATUS_NOT_OPEN;
    if (!buffersCreated()) return JMDBUS_ASIO_STATUS_NO_BUFFERS;
    if (!running_) return JMDBUS_ASIO_STATUS_NOT_RUNNING;
    // The buffers stay attached, so start can follow without creating them again.
    stopClientTimeLine();
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

// ---- close, release and events --------------------------------------------------------------------

void LowLatencyClient::releaseEvents()
{
    PKEVENT events[4];
    {
        // The engine forgets the buffer-switch event before it goes.
        CJmrFWStreamEngine& e = engine_;
        KIRQL irql;
        KeAcquireSpinLock(e.engineLock(), &irql);
        e.asio.BufferSwitchEvent = nullptr;
        KeReleaseSpinLock(e.engineLock(), irql);
        kit::SpinLockGuard g(eventLock_);
        for (ULONG i = 0; i < 4; ++i) {
            events[i] = events_[i];
            events_[i] = nullptr;
        }
    }
    for (PKEVENT ev : events) {
        if (ev) ObDereferenceObject(ev);
    }
}

void LowLatencyClient::releaseWords()
{
    CJmrFWStreamEngine& e = engine_;
    KIRQL irql;
    KeAcquireSpinLock(e.engineLock(), &irql);
    // The engine must lose these addresses before the pages are unlocked, or a packet path could
    // write through a mapping that no longer exists.
    e.asio.SwitchCounter = nullptr;
    e.asio.HalfOffset = nullptr;
    KeReleaseSpinLock(e.engineLock(), irql);
    unlock(switchCounter_);
    unlock(halfOffset_);
}

// The last step of the sequence open, create, start, stop, dispose, close. It refuses to skip
// steps rather than performing them itself.
ULONG LowLatencyClient::close()
{
    if (!isOpen()) return JMDBUS_ASIO_STATUS_NOT_OPEN;
    if (running_) return JMDBUS_ASIO_STATUS_RUNNING;
    if (buffersCreated()) return JMDBUS_ASIO_STATUS_BUFFERS_EXIST;
    // The client still counts as open here; a signalEvent in between finds a null entry and does
    // nothing.
    releaseEvents();
    releaseWords();
    CJmrFWStreamEngine& e = engine_;
    KIRQL irql;
    KeAcquireSpinLock(e.streamListLock(), &irql);
    __atomic_store_n(&open_, false, __ATOMIC_RELEASE);
    owner_ = nullptr;
    KeReleaseSpinLock(e.streamListLock(), irql);
    return JMDBUS_ASIO_STATUS_SUCCESS;
}

void LowLatencyClient::releaseOf(PFILE_OBJECT file)
{
    // Most handles own no client: they do not wait for the mutex.
    if (!isOpen() || __atomic_load_n(&owner_, __ATOMIC_ACQUIRE) != file) return;
    DeviceMutexGuard mutex(host_.deviceMutex());
    // Tested again because the client may have closed, or another may have opened, while this call
    // waited for the mutex. The first test only spares unrelated handles the wait.
    if (!isOpen() || owner_ != file) return;
    releaseAll();
}

// Tears down from any state in the order close demands: it would refuse while the client runs or
// buffers exist, and the client would stay open.
void LowLatencyClient::releaseAll()
{
    if (!isOpen()) return;
    if (running_) stopClientTimeLine();
    if (buffersCreated()) {
        __atomic_store_n(&buffersCreated_, false, __ATOMIC_RELEASE);
        releaseBuffers();
    }
    close();
}

void LowLatencyClient::signalEvent(ULONG which)
{
    if (which >= 4) return;
    // Held across KeSetEvent so that releaseEvents cannot drop the event's reference in the middle
    // of the call.
    kit::SpinLockGuard g(eventLock_);
    if (isOpen() && events_[which]) KeSetEvent(events_[which], 0, FALSE);
}

void LowLatencyClient::reload()
{
    // Without a client, or one that gave no reset event, nothing happens.
    if (!isOpen()) return;
    host_.cancelLowLatencyReset();
    signalEvent(ASIO_EVENT_RESET_REQUEST);
}

// Points the client's outputs at the right slots again after the transmit channels have moved. It
// takes no device mutex itself, so the caller must hold it. False means nothing was remapped: no
// buffers, no transmit stream or no scratch memory.
bool LowLatencyClient::remapOutputs()
{
    if (!buffersCreated()) return false;
    CJmrFWStreamEngine& e = engine_;
    CJmrFWStream* tx = e.transmitStream();
    if (tx == nullptr) return false;
    Scratch<ChannelTable<Channel>> playback;
    if (!playback) return false;
    // Built before the spin locks are taken, and with disabled units included so that position i
    // is the transmit slot.
    const ULONG count = playbackChannels(playback->entries, false);
    KIRQL irql;
    KeAcquireSpinLock(e.streamListLock(), &irql);
    KIRQL engineIrql;
    KeAcquireSpinLock(e.engineLock(), &engineIrql);
    for (PVOID& p : tx->asioBuffers) p = nullptr;
    tx->asioChannelCount = 0;
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS; ++j) {
        // Indexed by the client's output number, whereas asioBuffers is indexed by stream slot.
        tx->asioOutputIdentity[j] = {outputIndex_[j], outputDevice_[j]};
        if (outputs_[j].system == nullptr || outputIndex_[j] == kNone) continue;
        // The first slot that carries the same channel of the same unit; a channel that is gone
        // stays unplayed.
        for (ULONG i = 0; i < count && i < tx->pcmSlotCount; ++i) {
            if (playback->entries[i].deviceNumber != outputDevice_[j] || playback->entries[i].index != outputIndex_[j]) continue;
            // If output 2 was created for channel 0 of unit 7 and the table now lists that channel
            // at position 4, slot 4 gets the buffer of output 2.
            tx->asioBuffers[i] = outputs_[j].system;
            ++tx->asioChannelCount;
            break;
        }
    }
    KeReleaseSpinLock(e.engineLock(), engineIrql);
    KeReleaseSpinLock(e.streamListLock(), irql);
    return true;
}

}  // namespace jmdbus
