// The child-device control codes the WDM function drivers send to their child device, and the
// routines the bus driver hands them for exchanging sample buffers and MIDI bytes.
#include "children/child.h"
#include "config/config.h"
#include "stream/streamengine.h"

#include <jmdbus/jmdbus_ioctl.h>

namespace jmdbus {
namespace {

// Dispatches the child devices' control codes and keeps the attachments they make. internalControl
// checks the child's kind and the buffer length, then runs an attach or detach routine on a stack
// copy of the caller's record while holding the device mutex. An attach starts the stream, stores
// the client's routines in the stream or engine, and returns routines of its own with a context.
// The client later calls those directly, without the mutex, so the playback and MIDI ones compare
// the stream pointer with the transmit slots before using it. Users, owners and client routines
// change under the engine's spin lock.
constexpr LONGLONG kMutexWait = -10000000;  // 1 s

// Holds the parent's device mutex for a child-device code.
class ChildMutex {
public:
    // immediate: the playback codes do not wait for a held mutex.
    ChildMutex(KMUTEX& m, bool immediate) : m_(m)
    {
        LARGE_INTEGER t;
        t.QuadPart = immediate ? 0 : kMutexWait;
        // The result is compared with STATUS_SUCCESS itself because STATUS_TIMEOUT also passes
        // NT_SUCCESS; a looser test would treat a timed-out wait as ownership. With a zero timeout
        // the wait returns at once either way.
        held_ = KeWaitForSingleObject(&m_, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
    }
    ~ChildMutex()
    {
        // A mutex may be released only by the thread that owns it, so a wait that failed must not
        // lead to a release here.
        if (held_) KeReleaseMutex(&m_, FALSE);
    }
    ChildMutex(const ChildMutex&) = delete;
    ChildMutex& operator=(const ChildMutex&) = delete;
    bool held() const { return held_; }

private:
    KMUTEX& m_;
    bool held_ = false;
};

// Looks the pointer up by value and does not dereference it, so a client's outdated stream pointer
// is refused before its memory is touched. Null is refused first because empty slots hold null and
// would match it.
bool isTransmitSlot(CJmrFWStreamEngine& e, PVOID stream)
{
    if (!stream) return false;
    for (CJmrFWStream* s : e.transmitSlots)
        if (s == stream) return true;
    return false;
}

// Returns the first stream of the given direction whose streamId or channel equals the number, so
// a match on either field is enough. Null means that no slot matches.
CJmrFWStream* streamOnChannel(CJmrFWStreamEngine& e, bool transmit, ULONG channel)
{
    for (CJmrFWStream* s : transmit ? e.transmitSlots : e.receiveSlots) {
        if (s && (s->streamId == channel || s->channel == channel)) return s;
    }
    return nullptr;
}

// A child of kind AUDIO passes both this test and captureSide, a one-sided child passes one of
// them, and a MIDI child passes neither.
bool playbackSide(ULONG kind)
{
    return kind == JMDBUS_PDO_KIND_AUDIO || kind == JMDBUS_PDO_KIND_PLAYBACK_ONLY;
}

bool captureSide(ULONG kind)
{
    return kind == JMDBUS_PDO_KIND_AUDIO || kind == JMDBUS_PDO_KIND_CAPTURE_ONLY;
}

}  // namespace

// Picks the first receive stream flagged wdmCaptureSource. Null is a normal answer when no stream
// is flagged, and the capture routines go on without a stream then.
CJmrFWStream* ChildDevices::captureSourceStream()
{
    for (CJmrFWStream* s : engine_.receiveSlots)
        if (s && s->wdmCaptureSource) return s;
    return nullptr;
}

// A code sent to the wrong kind of child ends in STATUS_INVALID_DEVICE_REQUEST, while a short
// buffer or an unknown code keeps the initial STATUS_INVALID_PARAMETER. The request is completed
// here on every path, so the caller must not touch it afterwards.
NTSTATUS ChildDevices::internalControl(CJmrFWBusChild* child, PIRP irp)
{
    kit::Irp r(irp);
    const ULONG code = r.ioctlCode();
    PVOID buffer = r.systemBuffer();
    // A missing buffer counts as length zero, so the length tests below also rule out a null
    // pointer wherever they ask for at least one byte.
    const ULONG out = buffer ? r.outputLength() : 0;
    const ULONG kind = child->kind;
    const bool midi = kind == JMDBUS_PDO_KIND_MIDI;
    NTSTATUS s = STATUS_INVALID_PARAMETER;
    ULONG_PTR info = 0;

    // Tests the size before it waits, so a malformed request does not take the mutex. The mutex
    // object lives until body returns, which keeps the whole attach or detach inside it.
    const auto withMutex = [&](bool immediate, ULONG size, auto&& body) -> NTSTATUS {
        if (out < size) return STATUS_INVALID_PARAMETER;
        ChildMutex m(host_.deviceMutex(), immediate);
        if (!m.held()) return STATUS_DEVICE_BUSY;
        return body();
    };
    // Runs op, a pointer to an attach or detach member, on a local copy of the record. The copy
    // goes back only on success, so a failed attach leaves the caller's buffer as it was.
    const auto audioRecord = [&](auto op) {
        JMDBUS_PDO_AUDIO_ATTACH a;
        RtlCopyMemory(&a, buffer, sizeof a);
        const NTSTATUS st = (this->*op)(child, a);
        if (NT_SUCCESS(st)) {
            RtlCopyMemory(buffer, &a, sizeof a);
            info = out;
        }
        return st;
    };
    const auto midiRecord = [&](auto op) {
        JMDBUS_PDO_MIDI_ATTACH m;
        RtlCopyMemory(&m, buffer, sizeof m);
        // Device number and port later index the receiver table and the route map, so they are
        // bounded here, before op runs: device 255 passes and 256 is refused. detachMidiIn relies
        // on this check and has none of its own.
        if (m.DeviceNumber >= 256 || m.Port >= JMDBUS_MAX_MIDI_PORTS) return STATUS_INVALID_PARAMETER;
        const NTSTATUS st = (this->*op)(m);
        if (NT_SUCCESS(st)) {
            RtlCopyMemory(buffer, &m, sizeof m);
            info = out;
        }
        return st;
    };

    switch (code) {
    case IOCTL_JMDBUS_GET_VERSION:
        if (out >= sizeof(ULONG)) {
            const ULONG v = JMDBUS_INTERFACE_VERSION;
            RtlCopyMemory(buffer, &v, sizeof v);
            info = sizeof v;
            s = STATUS_SUCCESS;
        }
        break;
    case IOCTL_JMDBUS_PDO_GET_KIND:
        if (out >= sizeof(ULONG)) {
            RtlCopyMemory(buffer, &kind, sizeof kind);
            info = out;
            s = STATUS_SUCCESS;
        }
        break;
    case IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT:
        if (midi) {
            s = STATUS_INVALID_DEVICE_REQUEST;
        } else if (out >= sizeof(JMDBUS_PDO_STREAM_FORMAT)) {
            JMDBUS_PDO_STREAM_FORMAT f;
            RtlCopyMemory(&f, buffer, sizeof f);
            // The record is input as well as output: its Playback field selects the direction, and
            // the other fields are filled in around it.
            s = streamFormat(child, f);
            RtlCopyMemory(buffer, &f, sizeof f);
            info = out;
        }
        break;
    case IOCTL_JMDBUS_PDO_GET_MIDI_INFO:
        if (!midi) {
            s = STATUS_INVALID_DEVICE_REQUEST;
        } else if (out >= sizeof(JMDBUS_PDO_MIDI_INFO)) {
            RtlCopyMemory(buffer, &child->midiInfo, sizeof child->midiInfo);
            info = out;
            s = STATUS_SUCCESS;
        }
        break;
    case IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK:
    case IOCTL_JMDBUS_PDO_DETACH_PLAYBACK:
        if (!playbackSide(kind)) {
            s = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
        // The true argument makes the mutex wait immediate, so a held mutex yields
        // STATUS_DEVICE_BUSY without delay. The capture and MIDI codes pass false and wait up to a
        // second.
        s = withMutex(true, sizeof(JMDBUS_PDO_AUDIO_ATTACH), [&] {
            return audioRecord(code == IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK ? &ChildDevices::attachPlayback : &ChildDevices::detachPlayback);
        });
        break;
    case IOCTL_JMDBUS_PDO_ATTACH_CAPTURE:
        if (!captureSide(kind)) {
            s = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
        s = withMutex(false, sizeof(JMDBUS_PDO_AUDIO_ATTACH), [&] { return audioRecord(&ChildDevices::attachCapture); });
        break;
    case IOCTL_JMDBUS_PDO_DETACH_CAPTURE:
        if (!captureSide(kind)) {
            s = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
        // Size 0 is right here because detachCapture takes no record; the code therefore works
        // without a buffer, and body must not read one.
        s = withMutex(false, 0, [&] { return detachCapture(child); });
        break;
    case IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT:
    case IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT:
    case IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN:
    case IOCTL_JMDBUS_PDO_DETACH_MIDI_IN:
        if (!midi) {
            s = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
        s = withMutex(false, sizeof(JMDBUS_PDO_MIDI_ATTACH), [&] {
            switch (code) {
            case IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT:
                return midiRecord(&ChildDevices::attachMidiOut);
            case IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT:
                return midiRecord(&ChildDevices::detachMidiOut);
            case IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN:
                return midiRecord(&ChildDevices::attachMidiIn);
            default:
                return midiRecord(&ChildDevices::detachMidiIn);
            }
        });
        break;
    default:
        break;
    }
    // Information tells the I/O manager how many bytes go back to the requester, so it is forced
    // to zero when the code failed.
    irp->IoStatus.Information = NT_SUCCESS(s) ? info : 0;
    return r.complete(s);
}

// Channel count, rate, sample width and time-out come from the child, as set when it was created;
// the buffer layout comes from the stream as it is now. Without a stream the layout fields are 0
// and the call still succeeds.
NTSTATUS ChildDevices::streamFormat(CJmrFWBusChild* child, JMDBUS_PDO_STREAM_FORMAT& f)
{
    const bool playback = f.Playback != 0;
    // Capture: the stream the routing made the capture source, else the first with channels.
    CJmrFWStream* s = playback ? engine_.transmitStream() : captureSourceStream();
    // The !s test stops the search at the first stream with PCM channels. For playback the loop
    // changes nothing, so a missing transmit stream stays null.
    for (CJmrFWStream* r : engine_.receiveSlots)
        if (!playback && !s && r && r->pcmChannels) s = r;
    f.ChannelCount = playback ? child->playbackChannels : child->captureChannels;
    f.SampleRate = child->rate;
    f.SampleBits = child->sampleBits;
    // With 8 packets per buffer the duration is 8 * 125 = 1000. With 6 nominal blocks per packet
    // the same buffer holds 6 * 8 = 48 samples.
    f.BufferDuration = s ? s->packetsPerBuffer * 125 : 0;
    f.BufferCount = s ? s->bufferCount : 0;
    f.SamplesPerBuffer = s ? s->nominalBlocks * s->packetsPerBuffer : 0;
    f.AudioTimeOut = child->audioTimeOut;
    return STATUS_SUCCESS;
}

// Starts the stream named by syncSource before the stream that refers to it, and skips the second
// start if the first fails. A failure of either raises the configuration's generation.
bool ChildDevices::startForClient(CJmrFWStream* stream)
{
    bool ok = true;
    if (stream->syncSource) ok = engine_.startStream(stream->syncSource, true);
    ok = ok && engine_.startStream(stream, true);
    if (!ok) config_.raiseGeneration();
    return ok;
}

// Stops a receive stream unless it is the word clock source or still has users. Callers must drop
// their own user counts first, otherwise the stream sees itself as still in use and keeps running.
void ChildDevices::stopUnused(CJmrFWStream* s)
{
    if (s == engine_.wordClockSource || engine_.receiveHasUsers(s) || s->wdmUsers != 0) return;
    if (!engine_.stopStream(s, true)) config_.raiseGeneration();
}

// ---- playback ---------------------------------------------------------------------------------------

NTSTATUS ChildDevices::attachPlayback(CJmrFWBusChild* child, JMDBUS_PDO_AUDIO_ATTACH& a)
{
    // Refuses before changing anything, then starts the stream, and only then records the owner. A
    // failed start therefore leaves no ownership to undo.
    CJmrFWStream* t = engine_.transmitStream();
    if (!t) return STATUS_INVALID_PARAMETER;
    // One playback client at a time: a slot with an owner, or routines already there, refuse it.
    bool owned = t->wdmPlayback.BufferDone != nullptr || playbackChild_ != nullptr;
    // Two limits are needed: pcmChannels is the number of slots in use, and JMD_STREAM_SLOTS is
    // the size of the tables.
    for (ULONG i = 0; i < t->pcmChannels && i < JMD_STREAM_SLOTS; ++i)
        owned = owned || (t->slotTable[i].Label == JMD_LABEL_PCM_WDM && t->wdmOwner[i] != nullptr);
    if (owned) return STATUS_INSUFFICIENT_RESOURCES;
    if (!startForClient(t)) return STATUS_INSUFFICIENT_RESOURCES;
    {
        KIRQL irql;
        KeAcquireSpinLock(engine_.engineLock(), &irql);
        for (ULONG i = 0; i < t->pcmChannels && i < JMD_STREAM_SLOTS; ++i) {
            if (t->slotTable[i].Label != JMD_LABEL_PCM_WDM) continue;
            t->wdmOwner[i] = child;
            t->wdmRouted[i] = 1;
            // The count goes up once per slot, not once per client: a child that gets 8 WDM slots
            // adds 8. clearPlayback takes the same steps back, slot by slot.
            ++t->wdmUsers;
        }
        t->wdmPlayback.BufferDone = a.BufferDone;
        t->wdmPlayback.Position = a.Position;
        // The client's own context must be saved before a.Context is overwritten below with the
        // bus context that the client has to pass to Submit and TakeBack.
        t->wdmPlayback.Context = a.Context;
        t->wdmPlayback.Channels = a.ChannelCount;
        t->wdmPlayback.SampleBits = a.SampleBits;
        engine_.childDeviceUsers = TRUE;
        KeReleaseSpinLock(engine_.engineLock(), irql);
    }
    playbackChild_ = child;
    a.Submit = playbackSubmit;
    a.TakeBack = playbackTakeBack;
    a.SetMode = CJmrFWStream::setPlaybackRunning;
    a.Context = this;
    a.Stream = t;
    return STATUS_SUCCESS;
}

// Ends a child's playback attachment and reports through owned whether it held a slot. It compares
// child with playbackChild_, so callers reset that member after this call; doing it earlier would
// leave the queued buffers and routines in place.
void ChildDevices::clearPlayback(CJmrFWBusChild* child, bool* owned)
{
    CJmrFWStream* t = engine_.transmitStream();
    if (owned) *owned = false;
    if (!t) return;
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KIRQL irql;
    KeAcquireSpinLock(engine_.engineLock(), &irql);
    for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) {
        // Free slots have a null owner, so a null child would match them and lower wdmUsers
        // wrongly. waitChildrenRetired can pass null when nobody is attached. The loop covers the
        // whole table, whatever pcmChannels says now.
        if (child == nullptr || t->wdmOwner[i] != child) continue;
        t->wdmOwner[i] = nullptr;
        t->wdmRouted[i] = 0;
        if (t->wdmUsers) --t->wdmUsers;
        if (owned) *owned = true;
    }
    const bool mine = child != nullptr && child == playbackChild_;
    if (mine) {
        // Whatever the client left queued goes back to it before its routines are forgotten.
        KeAcquireSpinLockAtDpcLevel(&t->wdmPlayback.ListLock);
        JmdWdmClientTakeDoneLocked(&t->wdmPlayback, &rest, true);
        KeReleaseSpinLockFromDpcLevel(&t->wdmPlayback.ListLock);
    }
    // The buffers are collected on a local list under both locks and given back after the locks
    // are dropped, so the client is not called with the engine lock held.
    KeReleaseSpinLock(engine_.engineLock(), irql);
    if (!mine) return;
    JmdWdmClientReturnList(&t->wdmPlayback, &rest);
    KeAcquireSpinLock(engine_.engineLock(), &irql);
    t->wdmPlayback.BufferDone = nullptr;
    t->wdmPlayback.Position = nullptr;
    t->wdmPlayback.Context = nullptr;
    JmdWdmClientSetRunning(&t->wdmPlayback, false);
    KeReleaseSpinLock(engine_.engineLock(), irql);
}

NTSTATUS ChildDevices::detachPlayback(CJmrFWBusChild* child, JMDBUS_PDO_AUDIO_ATTACH& a)
{
    // The pointer is only checked. The clearing below works on the engine's current transmit
    // stream and on the child, and the stream itself is not stopped here.
    if (!a.Stream || !isTransmitSlot(engine_, a.Stream)) return STATUS_INVALID_PARAMETER;
    bool owned = false;
    clearPlayback(child, &owned);
    if (playbackChild_ == child) playbackChild_ = nullptr;
    // A child that owned no slot gets STATUS_NOT_FOUND, so a second detach in a row is reported as
    // such.
    return owned ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

BOOLEAN ChildDevices::playbackSubmit(PVOID busContext, PVOID stream, PVOID buffer, PVOID data, ULONG size)
{
    auto* self = static_cast<ChildDevices*>(busContext);
    if (!self || !isTransmitSlot(self->engine_, stream)) return FALSE;
    return JmdWdmClientSubmit(&static_cast<CJmrFWStream*>(stream)->wdmPlayback, buffer, data, size);
}

PVOID ChildDevices::playbackTakeBack(PVOID busContext, PVOID stream, PVOID buffer)
{
    auto* self = static_cast<ChildDevices*>(busContext);
    if (!self || !isTransmitSlot(self->engine_, stream)) return nullptr;
    return JmdWdmClientTakeBack(&static_cast<CJmrFWStream*>(stream)->wdmPlayback, buffer);
}

// ---- capture ------------------------------------------------------------------------------------------

NTSTATUS ChildDevices::attachCapture(CJmrFWBusChild* child, JMDBUS_PDO_AUDIO_ATTACH& a)
{
    CJmrFWStreamEngine& e = engine_;
    // The source stream may be missing. The attach then still succeeds: the routines go into the
    // engine's capture client, and no stream is started and no slot owned.
    CJmrFWStream* s = captureSourceStream();
    bool owned = captureChild_ != nullptr;
    for (ULONG i = 0; s && i < JMD_STREAM_SLOTS; ++i) owned = owned || s->wdmOwner[i] != nullptr;
    if (owned) return STATUS_INSUFFICIENT_RESOURCES;
    {
        // The client first, so that the stream delivers to it from its first pass.
        KIRQL irql;
        KeAcquireSpinLock(e.engineLock(), &irql);
        e.capture.BufferDone = a.BufferDone;
        e.capture.Position = a.Position;
        e.capture.Context = a.Context;
        e.capture.Channels = a.ChannelCount;
        e.capture.SampleBits = a.SampleBits;
        // The client starts out stopped; captureMode turns it on when the client asks.
        JmdWdmClientSetRunning(&e.capture, false);
        KeReleaseSpinLock(e.engineLock(), irql);
    }
    // Set before the start, because clearCapture resets it if the start fails. At that point no
    // slot has an owner yet, so the undo comes down to the routines and this member.
    captureChild_ = child;
    if (s) {
        config_.clearResults();
        if (!startForClient(s)) {
            clearCapture(child);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        KIRQL irql;
        KeAcquireSpinLock(e.engineLock(), &irql);
        for (ULONG i = 0; i < JMD_STREAM_SLOTS; ++i) {
            if (s->slotTable[i].Label != JMD_LABEL_PCM_WDM) continue;
            s->wdmOwner[i] = child;
            ++s->wdmUsers;
        }
        KeReleaseSpinLock(e.engineLock(), irql);
    }
    a.Submit = captureSubmit;
    a.TakeBack = captureTakeBack;
    a.SetMode = captureMode;
    a.Context = this;
    // Capture has one client in the engine rather than one per stream, so there is no stream to
    // name, and captureSubmit and captureTakeBack ignore that argument.
    a.Stream = nullptr;
    return STATUS_SUCCESS;
}

// Needs a non-null child, since a null one would match the free slots. The order matters: slots
// and running flag go first, then the queued buffers return, and the routines are forgotten last
// because the return still needs them.
void ChildDevices::clearCapture(CJmrFWBusChild* child)
{
    CJmrFWStreamEngine& e = engine_;
    CJmrFWStream* s = captureSourceStream();
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KIRQL irql;
    KeAcquireSpinLock(e.engineLock(), &irql);
    for (ULONG i = 0; s && i < JMD_STREAM_SLOTS; ++i) {
        if (s->wdmOwner[i] != child) continue;
        s->wdmOwner[i] = nullptr;
        if (s->wdmUsers) --s->wdmUsers;
    }
    JmdWdmClientSetRunning(&e.capture, false);
    KeAcquireSpinLockAtDpcLevel(&e.capture.ListLock);
    JmdWdmClientTakeDoneLocked(&e.capture, &rest, true);
    KeReleaseSpinLockFromDpcLevel(&e.capture.ListLock);
    KeReleaseSpinLock(e.engineLock(), irql);
    JmdWdmClientReturnList(&e.capture, &rest);
    KeAcquireSpinLock(e.engineLock(), &irql);
    e.capture.BufferDone = nullptr;
    e.capture.Position = nullptr;
    e.capture.Context = nullptr;
    KeReleaseSpinLock(e.engineLock(), irql);
    if (captureChild_ == child) captureChild_ = nullptr;
}

NTSTATUS ChildDevices::detachCapture(CJmrFWBusChild* child)
{
    // A child that is not the attached one leaves the attachment alone, yet the code still
    // succeeds. The source stream is looked at afterwards, when this child's slots no longer count
    // as users.
    if (captureChild_ == child) clearCapture(child);
    config_.clearResults();
    if (CJmrFWStream* s = captureSourceStream()) stopUnused(s);
    return STATUS_SUCCESS;
}

BOOLEAN ChildDevices::captureSubmit(PVOID busContext, PVOID, PVOID buffer, PVOID data, ULONG size)
{
    auto* self = static_cast<ChildDevices*>(busContext);
    if (!self) return FALSE;
    JMD_WDM_CLIENT& c = self->engine_.capture;
    // BufferDone runs inside the client's own Submit call, before TRUE is returned, with a byte
    // count of 0. A client must therefore be ready for its completion before Submit comes back.
    if (JmdWdmClientRunning(&c) && self->engine_.immediateCaptureAllowed() && c.BufferDone) {
        // Nothing is being received: the buffer comes back at once, empty.
        c.BufferDone(c.Context, buffer, 0, data);
        return TRUE;
    }
    return JmdWdmClientSubmit(&c, buffer, data, size);
}

PVOID ChildDevices::captureTakeBack(PVOID busContext, PVOID, PVOID buffer)
{
    auto* self = static_cast<ChildDevices*>(busContext);
    return self ? JmdWdmClientTakeBack(&self->engine_.capture, buffer) : nullptr;
}

VOID ChildDevices::captureMode(PVOID busContext, BOOLEAN on)
{
    auto* self = static_cast<ChildDevices*>(busContext);
    if (!self) return;
    JMD_WDM_CLIENT& c = self->engine_.capture;
    // The flag is set before the queue is emptied. A buffer submitted in between then takes the
    // immediate path in captureSubmit; with the opposite order it could be queued after the
    // emptying and stay there.
    JmdWdmClientSetRunning(&c, on != FALSE);
    // Switching off does not empty the queue here, and with a receiving stream the queued buffers
    // wait for data.
    if (!on || !self->engine_.immediateCaptureAllowed()) return;
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KIRQL irql;
    KeAcquireSpinLock(&c.ListLock, &irql);
    JmdWdmClientTakeDoneLocked(&c, &rest, true);
    KeReleaseSpinLock(&c.ListLock, irql);
    JmdWdmClientReturnList(&c, &rest);
}

// ---- MIDI -------------------------------------------------------------------------------------------

NTSTATUS ChildDevices::attachMidiOut(JMDBUS_PDO_MIDI_ATTACH& m)
{
    // The count is kept twice, on the unit with this device number and on the stream, under two
    // separate locks that are not held together. Several attachments may exist at once, unlike
    // audio.
    CJmrFWStream* t = streamOnChannel(engine_, true, m.Channel);
    if (!t) return STATUS_INVALID_PARAMETER;
    if (!startForClient(t)) return STATUS_INSUFFICIENT_RESOURCES;
    {
        UnitTable& units = config_.units();
        kit::SpinLockGuard g(units.lock());
        units.forEachUnlocked([&](UnitNode* n) {
            if (n->entry.DeviceNumber == m.DeviceNumber) ++n->midiOutUsers;
            return true;
        });
    }
    KIRQL irql;
    KeAcquireSpinLock(engine_.engineLock(), &irql);
    ++t->midiOutUsers;
    engine_.childDeviceUsers = TRUE;
    KeReleaseSpinLock(engine_.engineLock(), irql);
    m.Write = midiWrite;
    m.Context = this;
    m.Stream = t;
    return STATUS_SUCCESS;
}

NTSTATUS ChildDevices::detachMidiOut(JMDBUS_PDO_MIDI_ATTACH& m)
{
    if (!m.Stream || !isTransmitSlot(engine_, m.Stream)) return STATUS_INVALID_PARAMETER;
    auto* t = static_cast<CJmrFWStream*>(m.Stream);
    {
        UnitTable& units = config_.units();
        kit::SpinLockGuard g(units.lock());
        units.forEachUnlocked([&](UnitNode* n) {
            // The unit is found by the device number in the record, so a detach must carry the
            // same number as its attach. The zero test keeps an extra detach from wrapping the
            // unsigned count.
            if (n->entry.DeviceNumber == m.DeviceNumber && n->midiOutUsers) --n->midiOutUsers;
            return true;
        });
    }
    KIRQL irql;
    KeAcquireSpinLock(engine_.engineLock(), &irql);
    if (t->midiOutUsers) --t->midiOutUsers;
    KeReleaseSpinLock(engine_.engineLock(), irql);
    return STATUS_SUCCESS;
}

NTSTATUS ChildDevices::attachMidiIn(JMDBUS_PDO_MIDI_ATTACH& m)
{
    CJmrFWStream* s = streamOnChannel(engine_, false, m.Channel);
    if (!s) return STATUS_INVALID_PARAMETER;
    config_.clearResults();
    if (!startForClient(s)) return STATUS_INSUFFICIENT_RESOURCES;
    // Receive and Context are still the client's here; Context is replaced by the bus context
    // further down, so this call has to come first.
    if (!engine_.setMidiReceiver(s, m.DeviceNumber, m.Port, m.Receive, m.Context)) return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeAcquireSpinLock(engine_.engineLock(), &irql);
    ++s->midiInUsers;
    KeReleaseSpinLock(engine_.engineLock(), irql);
    m.Context = this;
    m.Stream = s;
    return STATUS_SUCCESS;
}

NTSTATUS ChildDevices::detachMidiIn(JMDBUS_PDO_MIDI_ATTACH& m)
{
    CJmrFWStream* s = nullptr;
    for (CJmrFWStream* x : engine_.receiveSlots)
        if (x && x == m.Stream) s = x;
    // Also catches a null Stream, because the search skips empty slots.
    if (!s) return STATUS_INVALID_PARAMETER;
    bool had = false;
    KIRQL irql;
    KeAcquireSpinLock(engine_.engineLock(), &irql);
    // The count drops only if a routine was registered for this device and port. Repeating the
    // detach succeeds but does not take away another client's user.
    if (s->midiReceivers && s->midiReceivers[m.DeviceNumber][m.Port].Routine) {
        s->midiReceivers[m.DeviceNumber][m.Port] = {nullptr, nullptr};
        had = true;
    }
    if (had && s->midiInUsers) --s->midiInUsers;
    KeReleaseSpinLock(engine_.engineLock(), irql);
    config_.clearResults();
    // Runs after the spin lock is released and the user count lowered, since stopUnused decides
    // from the current users.
    stopUnused(s);
    return STATUS_SUCCESS;
}

VOID ChildDevices::midiWrite(PVOID busContext, PVOID stream, ULONG deviceNumber, ULONG port, const UCHAR* bytes, PULONG count)
{
    // count carries the offered bytes in and the accepted bytes out. It is zeroed before the
    // checks, so every refusal reports that nothing was taken.
    if (!count) return;
    const ULONG offered = *count;
    *count = 0;
    // Every call is checked: only ports inside the map can take bytes.
    auto* self = static_cast<ChildDevices*>(busContext);
    if (!self || !bytes || deviceNumber >= 256 || port >= JMDBUS_MAX_MIDI_PORTS || !isTransmitSlot(self->engine_, stream)) return;
    auto* t = static_cast<CJmrFWStream*>(stream);
    // Reporting the full amount lets the writer go on rather than retry bytes that no running
    // stream would fetch.
    if (!t->running) {
        *count = offered;  // a stream that does not run drops the bytes
        return;
    }
    ULONG ring = 0;
    // The ring index comes from the map built by rebuildNameTables; a port without an entry takes
    // nothing and the count stays 0.
    if (!self->midiOutRoute(deviceNumber, port, &ring)) return;
    *count = t->writeMidi(ring, bytes, offered);
}

}  // namespace jmdbus
