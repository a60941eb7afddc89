// The fake jmdbus of the stand-ins' tests (see fakebus.h): a function device on a root device, with up
// to four child devices that answer the child-device codes as the bus driver does and whose "stream
// engine" runs one pass per control request of the test.
#include <kit/kit.h>
#include <ntstrsafe.h>

#include "fakebus.h"

namespace {

constexpr ULONG kTag = PoolTag("Jfke");

class FakeBus;
class FakeChild;

// One queued buffer of the function driver.
struct Entry {
    // An entry is on pending or on done, or popped and owned by the caller that popped it, who
    // frees it.
    LIST_ENTRY link;
    // What the submitter passed as its buffer; it is handed back as is when the buffer is done or
    // taken back.
    PVOID cookie;
    // Memory of the function driver: it is read or filled here but not freed.
    PUCHAR data;
    ULONG size;
    // Bytes played or filled so far, in whole frames.
    ULONG consumed;
};

// A pending and a done queue under one spin lock.
struct Queues {
    kit::SpinLock lock;
    LIST_ENTRY pending;
    LIST_ENTRY done;
    Queues()
    {
        InitializeListHead(&pending);
        InitializeListHead(&done);
    }
    static Entry* of(PLIST_ENTRY e) { return CONTAINING_RECORD(e, Entry, link); }
    // Does not take the lock; the caller must hold it while the list is walked.
    static ULONG length(PLIST_ENTRY head)
    {
        ULONG n = 0;
        for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) ++n;
        return n;
    }
    // Frees what is still queued; how many there were.
    ULONG freeAll()
    {
        // Frees the entries alone: no done routine is called and the client's data is left as it
        // is.
        kit::SpinLockGuard g(lock);
        ULONG n = 0;
        for (PLIST_ENTRY head : {&pending, &done}) {
            while (!IsListEmpty(head)) {
                ExFreePoolWithTag(of(RemoveHeadList(head)), kTag);
                ++n;
            }
        }
        return n;
    }
    // Removes buffer's entry (null: the first), done queue first; its cookie, or null.
    PVOID takeBack(PVOID buffer)
    {
        kit::SpinLockGuard g(lock);
        for (PLIST_ENTRY head : {&done, &pending}) {
            for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) {
                Entry* en = of(e);
                // A null buffer matches the first entry met, so repeated calls with null drain
                // done and then pending until null comes back.
                if (buffer && en->cookie != buffer) continue;
                RemoveEntryList(e);
                PVOID cookie = en->cookie;
                ExFreePoolWithTag(en, kTag);
                return cookie;
            }
        }
        return nullptr;
    }
    // The lock is dropped before the entry is used, so the client's done routine may submit again,
    // which takes the same lock.
    Entry* popDone()
    {
        kit::SpinLockGuard g(lock);
        return IsListEmpty(&done) ? nullptr : of(RemoveHeadList(&done));
    }
    // Done entries left pending earlier, so taking done first gives the buffers back in the order
    // they were submitted.
    Entry* popAny()
    {
        kit::SpinLockGuard g(lock);
        if (!IsListEmpty(&done)) return of(RemoveHeadList(&done));
        return IsListEmpty(&pending) ? nullptr : of(RemoveHeadList(&pending));
    }
};

// The client of one side, as its attach record gave it.
struct Client {
    bool attached = false;
    // Set by playMode and captureMode; an attach resets it, so a client must switch its side on
    // before a pass moves data.
    bool running = false;
    PJMDBUS_PDO_BUFFER_DONE done = nullptr;
    PJMDBUS_PDO_POSITION position = nullptr;
    PVOID context = nullptr;
    ULONG channels = 0;
    ULONG bits = 0;
};

// Its address is the stream handle given to the function driver; owner leads playMode back to the
// child, and a playback or MIDI detach compares the address.
struct StreamObject {
    FakeChild* owner;
};

// config decides what the child answers and which faults it shows. internalControl fills the
// clients and receive routines on attach, the routines below queue into play and capture, and the
// bus device's passes move those buffers on and return them.
class FakeChild final : public kit::ChildDevice {
public:
    FakeChild(PDEVICE_OBJECT self, FakeBus* parent) : ChildDevice(self), parent_(parent)
    {
        playStream.owner = midiTx.owner = midiRx.owner = this;
    }
    ~FakeChild() override;

    FAKEBUS_CHILD config{};
    // Set by the capture-idle request and cleared by the next capture pass. While it is set and
    // capture runs, a submitted buffer comes straight back.
    bool immediate = false;
    // Counts refused and busy tries as well, so a test can see how often a busy attach was
    // repeated.
    ULONG attachRequests = 0;
    ULONG detachRequests = 0;
    Client playClient;
    Client captureClient;
    Queues play;
    Queues capture;
    StreamObject playStream;
    StreamObject midiTx;
    StreamObject midiRx;
    ULONG midiOutUsers = 0;
    // Null where no receive routine is attached. Guarded, with receiveContext, by the bus's engine
    // lock.
    PJMDBUS_PDO_MIDI_RECEIVE receive[JMDBUS_MAX_MIDI_PORTS] = {};
    PVOID receiveContext[JMDBUS_MAX_MIDI_PORTS] = {};
    // Guards the rings and their read and write positions between midiWrite and the MIDI-out
    // request.
    kit::SpinLock midiLock;
    UCHAR ring[JMDBUS_MAX_MIDI_PORTS][FAKEBUS_MIDI_RING] = {};
    ULONG ringRead[JMDBUS_MAX_MIDI_PORTS] = {};
    ULONG ringWrite[JMDBUS_MAX_MIDI_PORTS] = {};
    LONG sink[FAKEBUS_SINK_SAMPLES] = {};
    ULONG sinkCount = 0;
    // Number of the next capture frame. It also advances when no buffer is queued, and is not
    // reset by an attach.
    ULONG64 captureFrame = 0;

protected:
    NTSTATUS onRequest(PIRP irp) override;
    NTSTATUS onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type) override;
    PCWSTR description() override
    {
        return config.Ids == JMDBUS_PDO_KIND_MIDI ? u"Jemora Quellmark FW WDM MIDI for Fake" : u"Jemora Quellmark FW WDM Audio";
    }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SilentInstall = TRUE; }
    void onGone() override;

private:
    NTSTATUS internalControl(PIRP irp);
    FakeBus* parent_;
};

// ---- the bus routines handed to the function driver ---------------------------------------------

BOOLEAN queueEntry(Queues& q, PVOID buffer, PVOID data, ULONG size)
{
    // Nonpaged, as the entry is linked and read under a spin lock. On failure FALSE tells the
    // submitter that the buffer was not queued.
    auto* e = static_cast<Entry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Entry), kTag));
    if (!e) return FALSE;
    e->cookie = buffer;
    e->data = static_cast<PUCHAR>(data);
    e->size = size;
    e->consumed = 0;
    kit::SpinLockGuard g(q.lock);
    InsertTailList(&q.pending, &e->link);
    return TRUE;
}

BOOLEAN playSubmit(PVOID busContext, PVOID, PVOID buffer, PVOID data, ULONG size)
{
    auto* c = static_cast<FakeChild*>(busContext);
    if (c->config.Faults & FAKEBUS_FAULT_REFUSE_SUBMIT) return FALSE;
    return queueEntry(c->play, buffer, data, size);
}

PVOID playTakeBack(PVOID busContext, PVOID, PVOID buffer)
{
    return static_cast<FakeChild*>(busContext)->play.takeBack(buffer);
}

VOID playMode(PVOID stream, BOOLEAN on)
{
    static_cast<StreamObject*>(stream)->owner->playClient.running = on != FALSE;
}

BOOLEAN captureSubmit(PVOID busContext, PVOID, PVOID buffer, PVOID data, ULONG size)
{
    auto* c = static_cast<FakeChild*>(busContext);
    if (c->config.Faults & FAKEBUS_FAULT_REFUSE_SUBMIT) return FALSE;
    // The done routine runs inside the submit call here, before TRUE is returned, so a client must
    // not hold a lock across submit that its done routine takes.
    if (c->captureClient.running && c->immediate) {
        // Nothing arrives: the buffer goes straight back, empty.
        c->captureClient.done(c->captureClient.context, buffer, 0, data);
        return TRUE;
    }
    return queueEntry(c->capture, buffer, data, size);
}

PVOID captureTakeBack(PVOID busContext, PVOID, PVOID buffer)
{
    return static_cast<FakeChild*>(busContext)->capture.takeBack(buffer);
}

void returnAll(Queues& q, Client& client)
{
    // Pending entries are returned too, with the bytes they got so far, 0 if no pass touched them.
    // Without a done routine the entries are just freed.
    while (Entry* e = q.popAny()) {
        if (client.done) client.done(client.context, e->cookie, e->consumed, e->data);
        ExFreePoolWithTag(e, kTag);
    }
}

VOID captureMode(PVOID busContext, BOOLEAN on)
{
    auto* c = static_cast<FakeChild*>(busContext);
    c->captureClient.running = on != FALSE;
    if (on && c->immediate) returnAll(c->capture, c->captureClient);
}

VOID midiWrite(PVOID busContext, PVOID, ULONG deviceNumber, ULONG port, const UCHAR* bytes, PULONG count)
{
    auto* c = static_cast<FakeChild*>(busContext);
    // count is in and out: the offer is saved and 0 is stored first, so a refused port or device
    // number reports nothing taken.
    const ULONG offered = *count;
    *count = 0;
    // Only the unit's own ports exist; every call is checked.
    if (deviceNumber != c->config.Midi.DeviceNumber || port >= JMDBUS_MAX_MIDI_PORTS || port >= c->config.Midi.TransmitPortCount) return;
    kit::SpinLockGuard g(c->midiLock);
    ULONG taken = 0;
    // One slot stays free to tell full from empty. With N slots, read at 0 and write at N - 1, the
    // next position (N - 1 + 1) % N is 0, so the ring is full with N - 1 bytes and the rest is not
    // taken.
    while (taken < offered && (c->ringWrite[port] + 1) % FAKEBUS_MIDI_RING != c->ringRead[port]) {
        c->ring[port][c->ringWrite[port]] = bytes[taken++];
        c->ringWrite[port] = (c->ringWrite[port] + 1) % FAKEBUS_MIDI_RING;
    }
    *count = taken;
}

// ---- the bus device -------------------------------------------------------------------------------

class FakeBus final : public kit::PnpDevice {
public:
    FakeBus(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}
    kit::CountedString link{NonPagedPool, kTag};
    // Slot i holds the child whose config.Index is i, or null.
    FakeChild* children[FAKEBUS_MAX_CHILDREN] = {};
    // Makes passes, idle requests, MIDI-in delivery and the reading of played samples exclude one
    // another. Client routines are called with it held, so they run at DISPATCH_LEVEL and must not
    // wait.
    kit::SpinLock engine;
    // Buffers still queued on children when they were deleted (a function driver that did not take
    // them back).
    ULONG leftover = 0;

protected:
    NTSTATUS onDeviceControl(PIRP irp) override;
    NTSTATUS onRemove(PIRP) override
    {
        if (!link.empty()) (void)IoDeleteSymbolicLink(link);  // the device goes either way
        // Children go first, while the bus still exists, because their destructor adds to
        // leftover.
        for (auto*& c : children) {
            if (c) c->destroy();
            c = nullptr;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS onBusRelations(PIRP irp) override { return kit::reportChildren(irp, children, PoolTag("Jrel")); }

private:
    FakeChild* child(PVOID buffer, ULONG in)
    {
        // A request names its child by an index in its first 4 bytes. A short request, an index
        // out of range and an empty slot all give null.
        if (in < 4) return nullptr;
        ULONG index;
        RtlCopyMemory(&index, buffer, 4);
        return index < FAKEBUS_MAX_CHILDREN ? children[index] : nullptr;
    }
    void playPass(FakeChild& c, ULONG frames, FAKEBUS_PASS_RESULT& r);
    void capturePass(FakeChild& c, ULONG frames, FAKEBUS_PASS_RESULT& r);
};

void returnDone(FakeChild& c, Queues& q, Client& cl, FAKEBUS_PASS_RESULT& r)
{
    const bool bad = (c.config.Faults & FAKEBUS_FAULT_BAD_RETURNS) != 0;
    static UCHAR stray[16];
    // With the fault on, the client first gets back a buffer it did not submit, with 999999 bytes,
    // and then its own with four times their size: 512 bytes are reported as 2048.
    if (bad && cl.done) cl.done(cl.context, stray, 999999, stray);
    while (Entry* e = q.popDone()) {
        if (cl.done) {
            cl.done(cl.context, e->cookie, bad ? e->size * 4 : e->consumed, e->data);
        }
        ExFreePoolWithTag(e, kTag);
        ++r.Returned;
    }
}

void FakeBus::playPass(FakeChild& c, ULONG frames, FAKEBUS_PASS_RESULT& r)
{
    kit::SpinLockGuard g(engine);
    Client& cl = c.playClient;
    // The done queue goes back first, as the transmit builder does.
    returnDone(c, c.play, cl, r);
    // Finished buffers went back above even if the side is off. A buffer that is used up in this
    // pass waits in done until the next one.
    if (!cl.attached || !cl.running) return;
    const ULONG sampleBytes = cl.bits / 8;
    const ULONG frameBytes = cl.channels * sampleBytes;
    {
        kit::SpinLockGuard q(c.play.lock);
        for (ULONG f = 0; f < frames; ++f) {
            if (IsListEmpty(&c.play.pending)) {
                ++r.Missing;
                continue;
            }
            Entry* e = Queues::of(c.play.pending.Flink);
            // With 4-byte frames and a 10-byte buffer, two frames play, then 8 + 4 > 10 retires
            // the buffer with 8 consumed; the last 2 bytes are not played.
            if (e->consumed + frameBytes > e->size) {
                // A buffer that does not hold a whole frame more is done.
                RemoveEntryList(&e->link);
                InsertTailList(&c.play.done, &e->link);
                // The frame was not played, so it is tried again with the next buffer. At f = 0
                // the unsigned counter wraps and the loop's ++f brings it back to 0.
                --f;
                continue;
            }
            const UCHAR* p = e->data + e->consumed;
            for (ULONG ch = 0; ch < cl.channels; ++ch, p += sampleBytes) {
                ULONG v = 0;
                for (ULONG b = 0; b < sampleBytes; ++b) v |= static_cast<ULONG>(p[b]) << (8 * b);
                // Shifts the sign bit up to bit 31 and back down: the 16-bit bytes 00 80 give v =
                // 0x8000, then 0x80000000, then -32768.
                const LONG s = static_cast<LONG>(v << (32 - 8 * sampleBytes)) >> (32 - 8 * sampleBytes);
                if (c.sinkCount < FAKEBUS_SINK_SAMPLES) c.sink[c.sinkCount++] = s;
            }
            e->consumed += frameBytes;
            r.Bytes += frameBytes;
            ++r.Frames;
            if (e->consumed >= e->size) {
                RemoveEntryList(&e->link);
                InsertTailList(&c.play.done, &e->link);
            }
        }
    }
    // One report for the whole pass, made after the queue lock is dropped; a pass that moved
    // nothing makes none.
    if (r.Bytes && cl.position) cl.position(cl.context, r.Bytes);
}

void FakeBus::capturePass(FakeChild& c, ULONG frames, FAKEBUS_PASS_RESULT& r)
{
    kit::SpinLockGuard g(engine);
    Client& cl = c.captureClient;
    // A pass ends the idle state, so buffers submitted from now on queue again.
    c.immediate = false;
    returnDone(c, c.capture, cl, r);
    if (!cl.attached || !cl.running) return;
    const ULONG sampleBytes = cl.bits / 8;
    const ULONG frameBytes = cl.channels * sampleBytes;
    {
        kit::SpinLockGuard q(c.capture.lock);
        for (ULONG f = 0; f < frames; ++f) {
            // The number is used up even without a buffer. With room for 2 of 3 frames, samples 0
            // and 1 arrive, 2 is missing, and the next pass goes on at 3, so a gap shows in the
            // data.
            const ULONG64 n = c.captureFrame++;
            if (IsListEmpty(&c.capture.pending)) {
                ++r.Missing;
                continue;
            }
            Entry* e = Queues::of(c.capture.pending.Flink);
            PUCHAR p = e->data + e->consumed;
            for (ULONG ch = 0; ch < cl.channels; ++ch, p += sampleBytes) {
                const ULONG v = static_cast<ULONG>(fakeCaptureSample(ch, n));
                // Lowest byte first: at 16 bits the sample -2 is stored as FE FF.
                for (ULONG b = 0; b < sampleBytes; ++b) p[b] = static_cast<UCHAR>(v >> (8 * b));
            }
            e->consumed += frameBytes;
            r.Bytes += frameBytes;
            ++r.Frames;
            if (e->consumed + frameBytes > e->size) {
                RemoveEntryList(&e->link);
                InsertTailList(&c.capture.done, &e->link);
            }
        }
    }
    if (r.Bytes && cl.position) cl.position(cl.context, r.Bytes);
}

// The requests use one system buffer for input and output, so a handler copies the input it needs
// to locals before it writes the answer.
NTSTATUS FakeBus::onDeviceControl(PIRP irp)
{
    kit::Irp r(irp);
    PVOID buffer = r.systemBuffer();
    const ULONG in = r.inputLength(), out = r.outputLength();
    switch (r.ioctlCode()) {
    case IOCTL_FAKEBUS_SET_CHILD: {
        if (in < sizeof(FAKEBUS_CHILD)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        FAKEBUS_CHILD cfg;
        RtlCopyMemory(&cfg, buffer, sizeof cfg);
        if (cfg.Index >= FAKEBUS_MAX_CHILDREN) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        FakeChild*& c = children[cfg.Index];
        // The first request for an index creates the child; later ones just replace its config,
        // and attachments and queued buffers stay.
        if (!c) {
            const NTSTATUS s = kit::Device::create<FakeChild>(deviceObject()->DriverObject, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                                              FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, 0, &c, this);
            if (!NT_SUCCESS(s)) return completeRequest(irp, s, 0);
            c->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        }
        c->config = cfg;
        c->reported = true;
        IoInvalidateDeviceRelations(pdo(), BusRelations);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_FAKEBUS_RETIRE: {
        FakeChild* c = child(buffer, in);
        if (!c) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        // The child stays in its slot and keeps its state; until PnP removes it, onRequest refuses
        // its codes.
        c->reported = false;
        IoInvalidateDeviceRelations(pdo(), BusRelations);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_FAKEBUS_PLAY:
    case IOCTL_FAKEBUS_CAPTURE: {
        FakeChild* c = child(buffer, in);
        if (!c || in < sizeof(FAKEBUS_PASS) || out < sizeof(FAKEBUS_PASS_RESULT)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        FAKEBUS_PASS pass;
        RtlCopyMemory(&pass, buffer, sizeof pass);
        FAKEBUS_PASS_RESULT result{};
        if (r.ioctlCode() == IOCTL_FAKEBUS_PLAY) playPass(*c, pass.Frames, result);
        else capturePass(*c, pass.Frames, result);
        RtlCopyMemory(buffer, &result, sizeof result);
        return completeRequest(irp, STATUS_SUCCESS, sizeof result);
    }
    case IOCTL_FAKEBUS_READ_PLAYED: {
        FakeChild* c = child(buffer, in);
        if (!c) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        kit::SpinLockGuard g(engine);
        // The smaller of what is there and what fits: 10 samples and 24 output bytes give 6, and
        // the other 4 move to the front for the next read.
        const ULONG n = c->sinkCount < out / sizeof(LONG) ? c->sinkCount : out / sizeof(LONG);
        RtlCopyMemory(buffer, c->sink, n * sizeof(LONG));
        RtlMoveMemory(c->sink, c->sink + n, (c->sinkCount - n) * sizeof(LONG));
        c->sinkCount -= n;
        return completeRequest(irp, STATUS_SUCCESS, n * sizeof(LONG));
    }
    case IOCTL_FAKEBUS_CAPTURE_IDLE: {
        FakeChild* c = child(buffer, in);
        if (!c) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        kit::SpinLockGuard g(engine);
        c->immediate = true;
        returnAll(c->capture, c->captureClient);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_FAKEBUS_MIDI_IN: {
        FakeChild* c = child(buffer, in);
        if (!c || in < sizeof(FAKEBUS_MIDI) || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        FAKEBUS_MIDI m;
        RtlCopyMemory(&m, buffer, sizeof m);
        ULONG delivered = 0;
        // A port or count out of range is answered with success and 0 delivered, as is a port
        // without a receive routine.
        if (m.Port < JMDBUS_MAX_MIDI_PORTS && m.Count <= sizeof m.Bytes) {
            // With engine held, an attach or detach cannot change the routine midway. The bytes of
            // one request share one time.
            kit::SpinLockGuard g(engine);
            LARGE_INTEGER now = KeQueryPerformanceCounter(nullptr);
            if (c->receive[m.Port]) {
                for (ULONG i = 0; i < m.Count; ++i, ++delivered) c->receive[m.Port](c->receiveContext[m.Port], m.Bytes[i], now.QuadPart);
            }
        }
        RtlCopyMemory(buffer, &delivered, 4);
        return completeRequest(irp, STATUS_SUCCESS, 4);
    }
    case IOCTL_FAKEBUS_MIDI_OUT: {
        FakeChild* c = child(buffer, in);
        if (!c || in < 8) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG port;
        // The port follows the child index. It is read before the loop below writes the bytes over
        // the same buffer.
        RtlCopyMemory(&port, static_cast<PUCHAR>(buffer) + 4, 4);
        if (port >= JMDBUS_MAX_MIDI_PORTS) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        kit::SpinLockGuard g(c->midiLock);
        ULONG n = 0;
        auto* o = static_cast<PUCHAR>(buffer);
        while (n < out && c->ringRead[port] != c->ringWrite[port]) {
            o[n++] = c->ring[port][c->ringRead[port]];
            c->ringRead[port] = (c->ringRead[port] + 1) % FAKEBUS_MIDI_RING;
        }
        return completeRequest(irp, STATUS_SUCCESS, n);
    }
    case IOCTL_FAKEBUS_STATE: {
        if (in < 4 || out < sizeof(FAKEBUS_STATE)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        FakeChild* c = child(buffer, in);
        FAKEBUS_STATE s{};
        s.Leftover = leftover;
        // An empty slot is no error here: the state comes back with Exists 0 and Leftover filled
        // in, so that count can be read after a child is gone.
        if (c) {
            {
                kit::SpinLockGuard g(engine);
                s.Exists = 1;
                s.Reported = c->reported;
                s.Started = c->started;
                s.PlaybackAttached = c->playClient.attached;
                s.CaptureAttached = c->captureClient.attached;
                s.PlaybackRunning = c->playClient.running;
                s.CaptureRunning = c->captureClient.running;
                s.Immediate = c->immediate;
                s.AttachRequests = c->attachRequests;
                s.DetachRequests = c->detachRequests;
                s.PlaybackChannels = c->playClient.channels;
                s.PlaybackBits = c->playClient.bits;
                s.CaptureChannels = c->captureClient.channels;
                s.CaptureBits = c->captureClient.bits;
                s.MidiOutUsers = c->midiOutUsers;
                for (ULONG p = 0; p < JMDBUS_MAX_MIDI_PORTS; ++p)
                    if (c->receive[p]) s.MidiInPorts |= 1u << p;
            }
            {
                kit::SpinLockGuard q(c->play.lock);
                s.PlayPending = Queues::length(&c->play.pending);
                s.PlayDone = Queues::length(&c->play.done);
            }
            {
                kit::SpinLockGuard q(c->capture.lock);
                s.CapturePending = Queues::length(&c->capture.pending);
                s.CaptureDone = Queues::length(&c->capture.done);
            }
        }
        RtlCopyMemory(buffer, &s, sizeof s);
        return completeRequest(irp, STATUS_SUCCESS, sizeof s);
    }
    default:
        return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    }
}

// ---- the child device -----------------------------------------------------------------------------

FakeChild::~FakeChild()
{
    // Whatever the client did not take back is counted here; parent_ must still exist.
    parent_->leftover += play.freeAll() + capture.freeAll();
}

NTSTATUS FakeChild::onRequest(PIRP irp)
{
    kit::Irp r(irp);
    if (r.major() != IRP_MJ_INTERNAL_DEVICE_CONTROL) return r.complete(STATUS_NOT_SUPPORTED);
    // Out of service (retired): no child-device code is served.
    if (!reported) {
        r.setInformation(0);
        return r.complete(STATUS_INVALID_DEVICE_REQUEST);
    }
    return internalControl(irp);
}

NTSTATUS FakeChild::onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type)
{
    // Ids and Kind are separate settings, so a child can carry MIDI ids and still answer as
    // another kind.
    const bool midi = config.Ids == JMDBUS_PDO_KIND_MIDI;
    switch (type) {
    case BusQueryDeviceID:
    case BusQueryHardwareIDs: {
        WCHAR id[64];
        // Both ids fit the buffer.
        if (midi) (void)RtlStringCbCopyW(id, sizeof id, JMDBUS_MIDI_HARDWARE_ID);
        else (void)RtlStringCbPrintfW(id, sizeof id, JMDBUS_AUDIO_HARDWARE_ID_FORMAT, 1);
        return kit::answerPnpString(irp, id, type == BusQueryHardwareIDs);
    }
    case BusQueryCompatibleIDs:
        return kit::answerPnpString(irp, midi ? JMDBUS_MIDI_COMPATIBLE_ID : JMDBUS_AUDIO_COMPATIBLE_ID, true);
    case BusQueryInstanceID: {
        // The index keeps siblings apart: child 2 is B21 as MIDI and J021 as audio.
        WCHAR id[16];
        (void)RtlStringCbPrintfW(id, sizeof id, midi ? u"B%x%01d" : u"J%02d%01d", config.Index, 1);  // fits the buffer
        return kit::answerPnpString(irp, id, false);
    }
    default:
        return kit::Irp(irp).status();
    }
}

void FakeChild::onGone()
{
    // Empties the slot, so a later request for this index creates a new child.
    for (auto*& c : parent_->children)
        if (c == this) c = nullptr;
}

bool isAudioKind(ULONG k)
{
    return k == JMDBUS_PDO_KIND_AUDIO || k == JMDBUS_PDO_KIND_PLAYBACK_ONLY || k == JMDBUS_PDO_KIND_CAPTURE_ONLY;
}

// A code that does not fit the child's kind is refused before its size is checked. The
// short-answer faults write the full record and just report fewer bytes, so a client has to look
// at the length to notice them.
NTSTATUS FakeChild::internalControl(PIRP irp)
{
    kit::Irp r(irp);
    auto* buffer = static_cast<PUCHAR>(r.systemBuffer());
    const ULONG out = r.outputLength();
    const ULONG kind = config.Kind;
    const ULONG faults = config.Faults;
    auto done = [&](NTSTATUS s, ULONG_PTR information) {
        r.setInformation(NT_SUCCESS(s) ? information : 0);
        return r.complete(s);
    };
    const ULONG code = r.ioctlCode();
    switch (code) {
    case IOCTL_JMDBUS_PDO_GET_KIND:
        if (out < 4) return done(STATUS_INVALID_PARAMETER, 0);
        if (faults & FAKEBUS_FAULT_FAIL_KIND) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        RtlCopyMemory(buffer, &kind, 4);
        return done(STATUS_SUCCESS, (faults & FAKEBUS_FAULT_SHORT_KIND) ? 2 : 4);
    case IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT: {
        if (!isAudioKind(kind)) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        if (out < sizeof(JMDBUS_PDO_STREAM_FORMAT)) return done(STATUS_INVALID_PARAMETER, 0);
        JMDBUS_PDO_STREAM_FORMAT f;
        RtlCopyMemory(&f, buffer, sizeof f);
        // The caller's record says which side it wants; that is saved because the whole record is
        // then overwritten.
        const ULONG side = f.Playback;
        f = side ? config.Playback : config.Capture;
        f.Playback = side;
        RtlCopyMemory(buffer, &f, sizeof f);
        return done(STATUS_SUCCESS, (faults & FAKEBUS_FAULT_SHORT_FORMAT) ? 20 : sizeof f);
    }
    case IOCTL_JMDBUS_PDO_GET_MIDI_INFO:
        if (kind != JMDBUS_PDO_KIND_MIDI) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        if (out < sizeof(JMDBUS_PDO_MIDI_INFO)) return done(STATUS_INVALID_PARAMETER, 0);
        RtlCopyMemory(buffer, &config.Midi, sizeof config.Midi);
        return done(STATUS_SUCCESS, (faults & FAKEBUS_FAULT_SHORT_MIDI_INFO) ? 40 : sizeof config.Midi);
    case IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK:
    case IOCTL_JMDBUS_PDO_ATTACH_CAPTURE: {
        const bool playback = code == IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK;
        if (playback ? kind != JMDBUS_PDO_KIND_AUDIO && kind != JMDBUS_PDO_KIND_PLAYBACK_ONLY
                     : kind != JMDBUS_PDO_KIND_AUDIO && kind != JMDBUS_PDO_KIND_CAPTURE_ONLY)
            return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        if (out < sizeof(JMDBUS_PDO_AUDIO_ATTACH)) return done(STATUS_INVALID_PARAMETER, 0);
        ++attachRequests;
        // A set AttachStatus refuses every attach; BusyAnswers refuses that many and counts down,
        // so 2 gives two busy answers and the third try goes on.
        if (config.AttachStatus) return done(config.AttachStatus, 0);
        if (config.BusyAnswers) {
            --config.BusyAnswers;
            return done(STATUS_DEVICE_BUSY, 0);
        }
        Client& cl = playback ? playClient : captureClient;
        // The same child attaching twice finds its slots owned.
        if (cl.attached) return done(STATUS_INSUFFICIENT_RESOURCES, 0);
        JMDBUS_PDO_AUDIO_ATTACH a;
        RtlCopyMemory(&a, buffer, sizeof a);
        // The client's routines and context are saved before Context is replaced below by this
        // child, which is the context the bus routines expect.
        cl.done = a.BufferDone;
        cl.position = a.Position;
        cl.context = a.Context;
        cl.channels = a.ChannelCount;
        cl.bits = a.SampleBits;
        cl.running = false;
        cl.attached = true;
        if (!(faults & FAKEBUS_FAULT_NULL_ROUTINES)) {
            a.Submit = playback ? playSubmit : captureSubmit;
            a.TakeBack = playback ? playTakeBack : captureTakeBack;
            a.SetMode = playback ? playMode : captureMode;
        }
        a.Context = this;
        // Capture has no stream object, which is why its detach compares none.
        a.Stream = playback ? &playStream : nullptr;
        RtlCopyMemory(buffer, &a, sizeof a);
        return done(STATUS_SUCCESS, (faults & FAKEBUS_FAULT_SHORT_ATTACH) ? 40 : sizeof a);
    }
    case IOCTL_JMDBUS_PDO_DETACH_PLAYBACK: {
        if (kind != JMDBUS_PDO_KIND_AUDIO && kind != JMDBUS_PDO_KIND_PLAYBACK_ONLY) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        if (out < sizeof(JMDBUS_PDO_AUDIO_ATTACH)) return done(STATUS_INVALID_PARAMETER, 0);
        JMDBUS_PDO_AUDIO_ATTACH a;
        RtlCopyMemory(&a, buffer, sizeof a);
        if (a.Stream != &playStream) return done(STATUS_INVALID_PARAMETER, 0);
        ++detachRequests;
        const bool was = playClient.attached;
        // Drops the client's routines but not its queue; buffers still pending stay there for a
        // take-back or for the count in the destructor.
        playClient = Client{};
        return done(was ? STATUS_SUCCESS : STATUS_NOT_FOUND, sizeof a);
    }
    case IOCTL_JMDBUS_PDO_DETACH_CAPTURE:
        if (kind != JMDBUS_PDO_KIND_AUDIO && kind != JMDBUS_PDO_KIND_CAPTURE_ONLY) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        ++detachRequests;
        // Needs no record and succeeds even if nothing was attached.
        captureClient = Client{};
        return done(STATUS_SUCCESS, 0);
    case IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT:
    case IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN: {
        if (kind != JMDBUS_PDO_KIND_MIDI) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        if (out < sizeof(JMDBUS_PDO_MIDI_ATTACH)) return done(STATUS_INVALID_PARAMETER, 0);
        ++attachRequests;
        if (config.AttachStatus) return done(config.AttachStatus, 0);
        if (config.BusyAnswers) {
            --config.BusyAnswers;
            return done(STATUS_DEVICE_BUSY, 0);
        }
        JMDBUS_PDO_MIDI_ATTACH m;
        RtlCopyMemory(&m, buffer, sizeof m);
        const bool isOut = code == IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT;
        // The channel must be the one reported for that direction. The device number is just
        // range-checked here; midiWrite compares it with the child's own.
        if (m.Channel != (isOut ? config.Midi.TransmitChannel : config.Midi.ReceiveChannel) || m.DeviceNumber > 255 ||
            m.Port >= JMDBUS_MAX_MIDI_PORTS)
            return done(STATUS_INVALID_PARAMETER, 0);
        if (isOut) {
            ++midiOutUsers;
            if (!(faults & FAKEBUS_FAULT_NULL_ROUTINES)) m.Write = midiWrite;
            m.Stream = &midiTx;
        } else {
            // The routine and its context change together under engine, so a delivery does not
            // pair a new routine with an old context.
            kit::SpinLockGuard g(parent_->engine);
            receive[m.Port] = m.Receive;
            receiveContext[m.Port] = m.Context;
            m.Stream = (faults & FAKEBUS_FAULT_NULL_ROUTINES) ? nullptr : &midiRx;
        }
        m.Context = this;
        RtlCopyMemory(buffer, &m, sizeof m);
        return done(STATUS_SUCCESS, (faults & FAKEBUS_FAULT_SHORT_ATTACH) ? 40 : sizeof m);
    }
    case IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT:
    case IOCTL_JMDBUS_PDO_DETACH_MIDI_IN: {
        if (kind != JMDBUS_PDO_KIND_MIDI) return done(STATUS_INVALID_DEVICE_REQUEST, 0);
        if (out < sizeof(JMDBUS_PDO_MIDI_ATTACH)) return done(STATUS_INVALID_PARAMETER, 0);
        JMDBUS_PDO_MIDI_ATTACH m;
        RtlCopyMemory(&m, buffer, sizeof m);
        const bool isOut = code == IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT;
        if (m.Stream != (isOut ? &midiTx : &midiRx) || m.Port >= JMDBUS_MAX_MIDI_PORTS) return done(STATUS_INVALID_PARAMETER, 0);
        ++detachRequests;
        if (isOut) {
            if (midiOutUsers) --midiOutUsers;
        } else {
            kit::SpinLockGuard g(parent_->engine);
            // Once the lock is dropped, no more bytes are delivered to this port's old routine.
            receive[m.Port] = nullptr;
            receiveContext[m.Port] = nullptr;
        }
        return done(STATUS_SUCCESS, sizeof m);
    }
    default:
        return done(STATUS_INVALID_PARAMETER, 0);
    }
}

class FakeBusDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        kit::CountedString name(NonPagedPool, kTag);
        NTSTATUS s = name.assign(u"\\Device\\JmFakeBus");
        if (!NT_SUCCESS(s)) return s;
        FakeBus* d = nullptr;
        s = kit::Device::create<FakeBus>(driverObject(), name, FILE_DEVICE_UNKNOWN, 0, DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo);
        if (!NT_SUCCESS(s)) return s;
        // No lower device means the bus did not get onto the stack of pdo; it is destroyed again
        // rather than left half built.
        if (!d->lowerDevice()) {
            d->destroy();
            return STATUS_NO_SUCH_DEVICE;
        }
        // A test bus: a missing link fails the test that opens it.
        if (NT_SUCCESS(d->link.assign(u"\\DosDevices\\JmFakeBus"))) (void)IoCreateSymbolicLink(d->link, name);
        // Until this flag is cleared the I/O manager refuses opens, so it goes last, when the
        // device is set up.
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
};

}  // namespace

KIT_DRIVER(FakeBusDriver)
