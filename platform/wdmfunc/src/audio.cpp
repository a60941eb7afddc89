// jmdaudio stand-in: the WDM audio function driver on the bus driver's audio child. At start it asks
// the child for its kind and stream formats, attaches playback and capture, and keeps buffers cycling:
// playback buffers carry the known signal (wdmfunc::playbackSample), captured buffers are copied into a
// ring that tests read. Stop, surprise removal and removal give every buffer back and detach.
#include "common.h"

namespace {

using namespace wdmfunc;

// Each allocation and each free in this driver passes this same tag, because the pool expects a
// block to be freed with the tag it was allocated with.
constexpr ULONG kTag = PoolTag("Jwda");

class AudioDevice;

// The address of a Buffer is the cookie that goes down with Submit and comes back with the data,
// so the array must stay in place while any buffer is out. A buffer is never in the engine and
// parked at once.
struct Buffer {
    PUCHAR data = nullptr;
    bool inEngine = false;  // submitted and not yet back
    bool parked = false;    // home, to be submitted again by the timer
    bool filled = false;    // playback: holds signal not yet played (kept when a submit fails)
};

// One direction of the device. Its address is the context the bus driver passes to the callbacks,
// so it lives inside the device object and outlasts each attach.
struct Side {
    AudioDevice* owner = nullptr;
    bool playback = false;
    JMDBUS_PDO_STREAM_FORMAT format{};
    JMDBUS_PDO_AUDIO_ATTACH link{};  // as the bus driver answered the attach
    Buffer* buffers = nullptr;
    ULONG count = 0;
    ULONG bytes = 0;
    ULONG frames = 0;
    ULONG frameBytes = 0;
    bool attached = false;
    // Set under lock_ when a detach begins. From then on nothing is refilled, resubmitted from the
    // timer or used to arm the timer, though link can still be called.
    bool stopping = false;
    ULONG64 nextFrame = 0;  // playback: frame of the signal the next buffer starts with
    bool signal = false;    // playback: the buffers carry the signal (else silence), as set at the attach
    AudioSideCounters c{};

    // Submit and TakeBack get both the context and the stream, but SetMode takes a single handle:
    // the stream for playback, the context for capture.
    PVOID modeTarget() const { return playback ? link.Stream : link.Context; }
};

class AudioDevice final : public StandInDevice<AudioDevice, AudioCounters> {
public:
    AudioDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : StandInDevice(self, pdo), timer_(onTimer, this)
    {
        playback_.owner = capture_.owner = this;
        playback_.playback = true;
        InitializeListHead(&listLink);
    }
    ~AudioDevice() override
    {
        // Cancelling does not stop a timer routine that is already queued or running, so the flush
        // waits for it before the memory it works on is freed.
        timer_.cancel();
        KeFlushQueuedDpcs();
        freeBuffers(playback_);
        freeBuffers(capture_);
        if (ring_) ExFreePoolWithTag(ring_, kTag);
    }

    LIST_ENTRY listLink;

    // The per-side counters are kept in the sides, not in counters_, so the whole record is copied
    // first and its side parts are then filled in over it.
    void snapshot(AudioCounters& out)
    {
        kit::SpinLockGuard g(lock_);
        out = counters_;
        out.playbackFormat = playback_.format;
        out.captureFormat = capture_.format;
        out.playback = playback_.c;
        out.capture = capture_.c;
        out.playback.attached = playback_.attached ? 1 : 0;
        out.capture.attached = capture_.attached ? 1 : 0;
    }

    // Takes frames out of the ring, oldest first; samples needs room for maxFrames times the
    // channel count. With ringTotal_ 1000 and ringCount_ 300, oldest is 700; a read of 100 returns
    // frames 700 to 799, and the next read starts at 800. Before the first capture attach
    // ringCount_ is 0, so the null ring is not touched.
    NTSTATUS readCapture(LONG* samples, ULONG maxFrames, ULONG* frames, ULONG64* firstFrame)
    {
        kit::SpinLockGuard g(lock_);
        const ULONG n = ringCount_ < maxFrames ? ringCount_ : maxFrames;
        const ULONG64 oldest = ringTotal_ - ringCount_;
        const ULONG ch = ringChannels_;
        for (ULONG i = 0; i < n; ++i) {
            const ULONG at = static_cast<ULONG>((oldest + i) % kCaptureRingFrames);
            RtlCopyMemory(samples + static_cast<SIZE_T>(i) * ch, ring_ + static_cast<SIZE_T>(at) * ch, ch * sizeof(LONG));
        }
        ringCount_ -= n;
        *frames = n;
        *firstFrame = oldest;
        return STATUS_SUCCESS;
    }

    // Holds the same lock as start and stop, so attached, link and the buffer array change in one
    // thread at a time. A fatal attach matters only to a start; here the returned status is all
    // that is reported.
    NTSTATUS control(ULONG what)
    {
        PassiveGuard g(control_);
        if (!counters_.started) return STATUS_DEVICE_NOT_READY;
        bool fatal = false;
        switch (static_cast<AudioControl>(what)) {
        case AudioControl::AttachPlayback:
            if (!hasPlayback()) return STATUS_INVALID_DEVICE_REQUEST;
            return attachSide(playback_, fatal);
        case AudioControl::DetachPlayback:
            return detachSide(playback_);
        case AudioControl::AttachCapture:
            if (!hasCapture()) return STATUS_INVALID_DEVICE_REQUEST;
            return attachSide(capture_, fatal);
        case AudioControl::DetachCapture:
            return detachSide(capture_);
        }
        return STATUS_INVALID_PARAMETER;
    }

private:
    friend class StandInDevice<AudioDevice, AudioCounters>;

    bool hasPlayback() const { return counters_.kind == JMDBUS_PDO_KIND_AUDIO || counters_.kind == JMDBUS_PDO_KIND_PLAYBACK_ONLY; }
    bool hasCapture() const { return counters_.kind == JMDBUS_PDO_KIND_AUDIO || counters_.kind == JMDBUS_PDO_KIND_CAPTURE_ONLY; }

    NTSTATUS start();
    void detachAll()
    {
        detachSide(playback_);
        detachSide(capture_);
    }
    NTSTATUS getFormat(Side& side);
    NTSTATUS attachRequest(ULONG code, JMDBUS_PDO_AUDIO_ATTACH& rec, ULONG_PTR& info);
    NTSTATUS attachSide(Side& side, bool& fatal);
    NTSTATUS detachSide(Side& side);
    NTSTATUS allocateBuffers(Side& side);
    void freeBuffers(Side& side);
    ULONG takeBackAll(Side& side);
    bool submit(Side& side, Buffer& b);
    void fill(Side& side, Buffer& b);
    static bool signalAsked();
    void pushCapture(const Side& side, const UCHAR* data, ULONG frames);
    Buffer* find(Side& side, PVOID cookie);
    void bufferDone(Side& side, PVOID cookie, ULONG bytes);
    void resubmitParked(Side& side);
    // Parked buffers are tried again one buffer period later.
    void armRetry(const Side& side)
    {
        // BufferDuration is in microseconds: 10667 gives 10 ms, while 500 would round down to 0
        // and is raised to 1 ms.
        const ULONG ms = side.format.BufferDuration / 1000;
        timer_.start(ms ? ms : 1);
    }

    static VOID onBufferDone(PVOID context, PVOID buffer, ULONG bytes, PVOID data);
    static VOID onPosition(PVOID context, ULONG bytes);
    static void onTimer(void* context);

    // lock_ (the base's) guards the buffers, the counters and the capture ring.
    Side playback_;
    Side capture_;
    kit::Timer timer_;  // one shot, armed when a buffer is parked
    // Allocated at the first capture attach with room for kMaxChannels, then kept until the device
    // is destroyed, so captured frames can still be read after a detach.
    LONG* ring_ = nullptr;
    ULONG ringChannels_ = 0;
    ULONG ringCount_ = 0;
    // Frames written since the last capture attach. Frame n sits in slot n modulo
    // kCaptureRingFrames, and the oldest unread one is ringTotal_ minus ringCount_.
    ULONG64 ringTotal_ = 0;
};

using AudioDriver = FunctionDriver<AudioDevice>;

AudioDriver* driver()
{
    return static_cast<AudioDriver*>(kit::Driver::instance());
}

bool validRate(ULONG rate)
{
    return rate == 32000 || rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// The kind comes first because hasPlayback and hasCapture read it. Both formats are fetched and
// checked before anything is attached, so a bad format leaves nothing to undo.
NTSTATUS AudioDevice::start()
{
    ULONG kind = 0;
    ULONG_PTR info = 0;
    NTSTATUS s = callLower(lowerDevice(), IOCTL_JMDBUS_PDO_GET_KIND, &kind, 0, sizeof kind, &info);
    noteStatus(s);
    if (!NT_SUCCESS(s)) return s;
    if (info < sizeof kind ||
        (kind != JMDBUS_PDO_KIND_AUDIO && kind != JMDBUS_PDO_KIND_PLAYBACK_ONLY && kind != JMDBUS_PDO_KIND_CAPTURE_ONLY))
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    {
        kit::SpinLockGuard l(lock_);
        counters_.kind = kind;
    }
    if (hasPlayback() && !NT_SUCCESS(s = getFormat(playback_))) return s;
    if (hasCapture() && !NT_SUCCESS(s = getFormat(capture_))) return s;
    // A refused attach leaves that side unattached (the counters tell); a broken answer fails the start.
    bool fatal = false;
    if (hasPlayback()) {
        s = attachSide(playback_, fatal);
        if (fatal) return s;
    }
    if (hasCapture()) {
        s = attachSide(capture_, fatal);
        if (fatal) {
            // A failed start must leave nothing attached. The capture attach has already undone
            // itself, and this call returns at once if playback was refused earlier.
            detachSide(playback_);
            return s;
        }
    }
    return STATUS_SUCCESS;
}

// One record serves as question and answer: Playback selects the direction going down, and the
// child's format comes back over it.
NTSTATUS AudioDevice::getFormat(Side& side)
{
    JMDBUS_PDO_STREAM_FORMAT f{};
    f.Playback = side.playback ? 1 : 0;
    ULONG_PTR info = 0;
    const NTSTATUS s = callLower(lowerDevice(), IOCTL_JMDBUS_PDO_GET_STREAM_FORMAT, &f, sizeof f, sizeof f, &info);
    noteStatus(s);
    if (!NT_SUCCESS(s)) return s;
    if (info < sizeof f) return STATUS_DEVICE_CONFIGURATION_ERROR;
    {
        // Stored before it is checked, so that a snapshot also shows a format that made the start
        // fail.
        kit::SpinLockGuard l(lock_);
        side.format = f;
    }
    // Later code relies on these limits without checking again: the ring has room for
    // kMaxChannels, bufferDone divides by a frame size that must not be zero, and the buffer sizes
    // stay small enough for ULONG arithmetic.
    const bool ok = f.ChannelCount >= 1 && f.ChannelCount <= kMaxChannels && f.SampleBits == kSampleBits && validRate(f.SampleRate) &&
                    f.SamplesPerBuffer >= 1 && f.SamplesPerBuffer <= 4096 && f.BufferCount >= 1 && f.BufferCount <= 64 &&
                    f.BufferDuration >= 1 && f.BufferDuration <= 1000000;
    return ok ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

// Gets the buffers, and for capture the ring, before the attach request goes down. With 480
// frames, 2 channels and 3-byte samples, frameBytes is 6 and each buffer has 2880 bytes. On
// failure everything but a ring from an earlier attach is given back.
NTSTATUS AudioDevice::allocateBuffers(Side& side)
{
    const JMDBUS_PDO_STREAM_FORMAT& f = side.format;
    // A format that asks for a single buffer still gets two, so one can be queued while the other
    // is being handled.
    side.count = f.BufferCount < 2 ? 2 : f.BufferCount;
    side.frames = f.SamplesPerBuffer;
    side.frameBytes = f.ChannelCount * kSampleBytes;
    side.bytes = side.frames * side.frameBytes;
    side.buffers = static_cast<Buffer*>(ExAllocatePoolWithTag(NonPagedPool, side.count * sizeof(Buffer), kTag));
    if (!side.buffers) return STATUS_INSUFFICIENT_RESOURCES;
    // Pool memory arrives uninitialised. The null data pointers set here let freeBuffers clean up
    // when a later allocation in the loop fails.
    for (ULONG i = 0; i < side.count; ++i) side.buffers[i] = Buffer{};
    for (ULONG i = 0; i < side.count; ++i) {
        side.buffers[i].data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, side.bytes, kTag));
        if (!side.buffers[i].data) {
            freeBuffers(side);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlZeroMemory(side.buffers[i].data, side.bytes);
    }
    if (!side.playback && !ring_) {
        ring_ = static_cast<LONG*>(
            ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(kCaptureRingFrames) * kMaxChannels * sizeof(LONG), kTag));
        if (!ring_) {
            freeBuffers(side);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // The channel count and the emptied ring change under one lock, so a reader never steps
    // through old frames with the new frame width.
    kit::SpinLockGuard l(lock_);
    side.c.bufferCount = side.count;
    side.c.bufferBytes = side.bytes;
    side.c.frameBytes = side.frameBytes;
    if (!side.playback) {
        ringChannels_ = f.ChannelCount;
        ringCount_ = 0;
        ringTotal_ = 0;
    }
    return STATUS_SUCCESS;
}

// Also cleans up after a partial allocation, and does nothing when there is no array. It takes
// lock_ itself, so the caller must not hold it, and no buffer may still be with the bus driver.
void AudioDevice::freeBuffers(Side& side)
{
    if (!side.buffers) return;
    for (ULONG i = 0; i < side.count; ++i)
        if (side.buffers[i].data) ExFreePoolWithTag(side.buffers[i].data, kTag);
    ExFreePoolWithTag(side.buffers, kTag);
    kit::SpinLockGuard l(lock_);
    side.buffers = nullptr;
    side.count = 0;
    side.c.bufferCount = 0;
}

NTSTATUS AudioDevice::attachRequest(ULONG code, JMDBUS_PDO_AUDIO_ATTACH& rec, ULONG_PTR& info)
{
    // The bus driver answers busy while its device mutex is held (a configuration change that has
    // just reported this child may still hold it): tried again as a detach is.
    const JMDBUS_PDO_AUDIO_ATTACH request = rec;
    return retryWhileBusy(
        [&] {
            // The answer is written over the record, so each try starts from the saved request and
            // not from what a busy answer left behind.
            rec = request;
            return callLower(lowerDevice(), code, &rec, sizeof rec, sizeof rec, &info);
        },
        code == IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK ? kPlaybackBusyTries : kBusyTries);
}

// Ends in one of three ways: attached with buffers cycling; refused, with fatal left false so that
// a start can go on without this side; or fatal, when memory ran out or the answer was unusable.
// Both failures leave the side without buffers.
NTSTATUS AudioDevice::attachSide(Side& side, bool& fatal)
{
    fatal = false;
    const ULONG attachCode = side.playback ? IOCTL_JMDBUS_PDO_ATTACH_PLAYBACK : IOCTL_JMDBUS_PDO_ATTACH_CAPTURE;
    JMDBUS_PDO_AUDIO_ATTACH rec{};
    rec.BufferDone = onBufferDone;
    rec.Position = onPosition;
    rec.Context = &side;
    rec.ChannelCount = side.format.ChannelCount;
    rec.SampleBits = kSampleBits;
    ULONG_PTR info = 0;

    if (side.attached) {
        // One more attach while attached: only its answer is recorded.
        const NTSTATUS s = attachRequest(attachCode, rec, info);
        kit::SpinLockGuard l(lock_);
        counters_.lastStatus = side.c.lastStatus = s;
        if (NT_SUCCESS(s)) ++side.c.attaches;
        else ++side.c.attachFailures;
        return s;
    }

    if (NTSTATUS s = allocateBuffers(side); !NT_SUCCESS(s)) {
        fatal = true;
        return s;
    }
    NTSTATUS s = attachRequest(attachCode, rec, info);
    // submit, takeBackAll and detachSide call through these pointers without testing them, so an
    // incomplete answer is turned down here. The stream is required for playback only, where
    // modeTarget hands it to SetMode.
    const bool broken = NT_SUCCESS(s) && (info < sizeof rec || !rec.Submit || !rec.TakeBack || !rec.SetMode || !rec.Context ||
                                          (side.playback && !rec.Stream));
    if (!NT_SUCCESS(s) || broken) {
        if (broken) {
            // Attached, but with an answer that cannot be used: undo what can be undone (the
            // attach fails either way, so the detach's own status changes nothing).
            ULONG_PTR ignored = 0;
            // A capture detach carries no record, so it can always be sent. A playback detach has
            // to name the stream, so it goes down only if a full record with a stream arrived.
            if (!side.playback) (void)callLower(lowerDevice(), IOCTL_JMDBUS_PDO_DETACH_CAPTURE, nullptr, 0, 0, &ignored);
            else if (info >= sizeof rec && rec.Stream)
                (void)callLower(lowerDevice(), IOCTL_JMDBUS_PDO_DETACH_PLAYBACK, &rec, sizeof rec, sizeof rec, &ignored);
            s = STATUS_DEVICE_CONFIGURATION_ERROR;
            fatal = true;
        }
        freeBuffers(side);
        kit::SpinLockGuard l(lock_);
        counters_.lastStatus = side.c.lastStatus = s;
        ++side.c.attachFailures;
        return s;
    }
    // Read before the spin lock is taken, since registry calls need PASSIVE_LEVEL and the lock
    // raises the level.
    const bool signal = side.playback && signalAsked();
    {
        kit::SpinLockGuard l(lock_);
        side.link = rec;
        side.attached = true;
        side.stopping = false;
        side.nextFrame = 0;
        side.signal = signal;
        counters_.lastStatus = side.c.lastStatus = s;
        ++side.c.attaches;
        // All buffers are marked as out before the first is submitted, because one may come back
        // while the loop below still runs and bufferDone counts an unmarked buffer as stray.
        // Filling in index order gives buffer 0 frames 0 to 479 and buffer 1 frames 480 to 959, at
        // 480 frames each.
        for (ULONG i = 0; i < side.count; ++i) {
            if (side.playback) fill(side, side.buffers[i]);
            side.buffers[i].inEngine = true;
        }
    }
    // A refused buffer parks itself and arms the timer, so the result needs no handling here. The
    // mode is switched on only after every buffer has been offered.
    for (ULONG i = 0; i < side.count; ++i) submit(side, side.buffers[i]);
    side.link.SetMode(side.modeTarget(), TRUE);
    return STATUS_SUCCESS;
}

// Asks for buffers until the bus driver has no more to give, and returns how many are still out.
// The bound for 4 buffers is 16 calls.
ULONG AudioDevice::takeBackAll(Side& side)
{
    ULONG inEngine = 0;
    // Bounded: a bus driver that keeps answering cannot hold the stop.
    for (ULONG i = 0; i < side.count * 2 + 8; ++i) {
        PVOID cookie = side.link.TakeBack(side.link.Context, side.link.Stream, nullptr);
        if (!cookie) break;
        // find takes lock_ itself, so it has to run before the guard on the next line.
        Buffer* b = find(side, cookie);
        kit::SpinLockGuard l(lock_);
        // A cookie that matches no buffer, or one that is already home, is only counted.
        if (b && b->inEngine) {
            b->inEngine = false;
            ++side.c.buffersTakenBack;
        } else {
            ++side.c.strayReturns;
        }
    }
    kit::SpinLockGuard l(lock_);
    for (ULONG i = 0; i < side.count; ++i)
        if (side.buffers[i].inEngine) ++inEngine;
    return inEngine;
}

// The order matters: block new submits, silence the timer, switch the mode off, collect the
// buffers, and only then send the detach, after which link is cleared. A side that is not attached
// reports success. The waits and sleeps need PASSIVE_LEVEL.
NTSTATUS AudioDevice::detachSide(Side& side)
{
    if (!side.attached) return STATUS_SUCCESS;
    {
        // The callbacks test stopping under this same lock, so a routine that takes it after this
        // block sees the flag.
        kit::SpinLockGuard l(lock_);
        side.stopping = true;
    }
    // No timer pass may submit while the buffers come home.
    timer_.cancel();
    KeFlushQueuedDpcs();
    side.link.SetMode(side.modeTarget(), FALSE);
    // A buffer-done routine running now may still submit once; take back until all are home.
    ULONG left = takeBackAll(side);
    // Waits 1 ms between passes and gives up after 1000 of them, so a buffer that never returns
    // delays the stop by seconds at most and does not hang it.
    for (int i = 0; i < 1000 && left; ++i) {
        sleepMs(1);
        left = takeBackAll(side);
    }
    NTSTATUS s;
    if (side.playback) {
        // The request writes its answer over the record, so a copy goes down and side.link stays
        // whole until it is cleared below.
        JMDBUS_PDO_AUDIO_ATTACH rec = side.link;
        ULONG_PTR info = 0;
        s = retryWhileBusy([&] { return callLower(lowerDevice(), IOCTL_JMDBUS_PDO_DETACH_PLAYBACK, &rec, sizeof rec, sizeof rec, &info); },
                           kPlaybackBusyTries);
    } else {
        ULONG_PTR info = 0;
        s = retryWhileBusy([&] { return callLower(lowerDevice(), IOCTL_JMDBUS_PDO_DETACH_CAPTURE, nullptr, 0, 0, &info); }, kBusyTries);
    }
    {
        kit::SpinLockGuard l(lock_);
        counters_.lastStatus = side.c.lastStatus = s;
        if (detachedAnyway(s)) ++side.c.detaches;
        else ++side.c.detachFailures;
        // The side counts as detached whatever the bus driver answered; a failure shows only in
        // the status and the counters.
        side.attached = false;
        side.stopping = false;
        side.link = JMDBUS_PDO_AUDIO_ATTACH{};
    }
    // Buffers the bus driver never gave back stay allocated rather than be freed under it.
    if (!left) freeBuffers(side);
    // The other side may have parked buffers waiting for the timer cancelled above.
    Side& other = side.playback ? capture_ : playback_;
    if (other.attached) armRetry(other);
    return s;
}

// The machine's setting (PASSIVE_LEVEL): whether playback carries the signal.
bool AudioDevice::signalAsked()
{
    // A missing key or value means silence. The setting is read at each new playback attach, so a
    // change does not reach a side that is already attached.
    kit::RegistryKey key;
    ULONG on = 0;
    return NT_SUCCESS(key.open(kSignalSettingKey, KEY_READ)) && NT_SUCCESS(key.queryDword(kSignalSettingValue, on)) && on != 0;
}

// Needs lock_ held, as it moves nextFrame on. Each call uses up one buffer's worth of frames, so
// calling it twice for the same buffer would leave a gap in the signal.
void AudioDevice::fill(Side& side, Buffer& b)
{
    const ULONG channels = side.format.ChannelCount;
    PUCHAR p = b.data;
    if (!side.signal) {
        // Silence: the frames still count, so that the signal, when it is on, starts where it would.
        RtlZeroMemory(p, static_cast<SIZE_T>(side.frames) * channels * kSampleBytes);
        side.nextFrame += side.frames;
        b.filled = true;
        return;
    }
    for (ULONG f = 0; f < side.frames; ++f) {
        for (ULONG ch = 0; ch < channels; ++ch) {
            // Samples go out as three bytes, lowest first: -2 becomes 0xFFFFFFFE and is stored as
            // FE FF FF.
            const ULONG v = static_cast<ULONG>(playbackSample(ch, side.nextFrame + f));
            *p++ = static_cast<UCHAR>(v);
            *p++ = static_cast<UCHAR>(v >> 8);
            *p++ = static_cast<UCHAR>(v >> 16);
        }
    }
    side.nextFrame += side.frames;
    b.filled = true;
}

// The caller marks the buffer as out beforehand. A refusal turns that mark into parked, so a
// detach does not wait for a buffer the bus driver never took.
bool AudioDevice::submit(Side& side, Buffer& b)
{
    // Called with no lock of ours held: the bus driver may hand the buffer back from inside.
    const BOOLEAN queued = side.link.Submit(side.link.Context, side.link.Stream, &b, b.data, side.bytes);
    kit::SpinLockGuard l(lock_);
    if (queued) {
        ++side.c.buffersSubmitted;
    } else {
        ++side.c.submitFailures;
        if (b.inEngine) {
            b.inEngine = false;
            b.parked = true;
        }
        // Not armed during a stop, because detachSide has already cancelled the timer and counts
        // on it staying quiet.
        if (!side.stopping) armRetry(side);
    }
    return queued != FALSE;
}

// The cookie is only compared with the buffers' addresses, never followed, so an unknown one
// simply gives null.
Buffer* AudioDevice::find(Side& side, PVOID cookie)
{
    kit::SpinLockGuard l(lock_);
    for (ULONG i = 0; i < side.count; ++i)
        if (&side.buffers[i] == cookie) return &side.buffers[i];
    return nullptr;
}

// Needs lock_ held. A full ring loses its oldest frame: with N slots and ringTotal_ at N + 5, the
// new frame goes to slot 5, where frame 5, the oldest, was kept.
void AudioDevice::pushCapture(const Side& side, const UCHAR* data, ULONG frames)
{
    const ULONG ch = ringChannels_;
    for (ULONG f = 0; f < frames; ++f) {
        if (ringCount_ == kCaptureRingFrames) {
            --ringCount_;
            ++capture_.c.captureOverruns;
        }
        LONG* out = ring_ + static_cast<SIZE_T>(ringTotal_ % kCaptureRingFrames) * ch;
        const UCHAR* in = data + static_cast<SIZE_T>(f) * side.frameBytes;
        for (ULONG c = 0; c < ch; ++c, in += kSampleBytes) {
            const ULONG v = in[0] | (static_cast<ULONG>(in[1]) << 8) | (static_cast<ULONG>(in[2]) << 16);
            // Moving the 24 bits to the top and back extends the sign: FE FF FF reads as
            // 0x00FFFFFE, shifts to 0xFFFFFE00 and comes back as -2.
            out[c] = static_cast<LONG>(v << 8) >> 8;
        }
        ++ringTotal_;
        ++ringCount_;
    }
}

// Books a returned buffer in and, while the side runs, sends it straight out again: playback with
// the next stretch of signal, capture once its frames are in the ring.
void AudioDevice::bufferDone(Side& side, PVOID cookie, ULONG bytes)
{
    Buffer* b = find(side, cookie);
    bool again = false;
    {
        kit::SpinLockGuard l(lock_);
        if (!b || !b->inEngine) {
            ++side.c.strayReturns;
            return;
        }
        b->inEngine = false;
        b->filled = false;
        ++side.c.buffersReturned;
        // Limited to the buffer's own size, so a larger count cannot make pushCapture read past
        // the end. Bytes short of a whole frame are dropped: 100 bytes at 6 a frame give 16
        // frames.
        const ULONG used = bytes < side.bytes ? bytes : side.bytes;
        const ULONG frames = used / side.frameBytes;
        side.c.samples += frames;
        if (!side.playback && frames && ring_) pushCapture(side, b->data, frames);
        if (bytes == 0) {
            // Handed back at once (capture with no data arriving): submitting it from here would come
            // straight back again; the timer tries it at the buffer period.
            ++side.c.emptyReturns;
            b->parked = true;
            if (side.attached && !side.stopping) armRetry(side);
        } else if (side.attached && !side.stopping) {
            if (side.playback) fill(side, *b);
            // Marked under the same lock that showed no stop in progress. If a detach begins
            // before the submit below, it sees this buffer as out and keeps collecting until it is
            // back.
            b->inEngine = true;
            again = true;
        }
    }
    if (again) submit(side, *b);
}

// Offers the parked buffers in index order. The lock is dropped for each submit, so the side's
// state is tested again at every step in case a detach has begun.
void AudioDevice::resubmitParked(Side& side)
{
    for (ULONG i = 0;; ++i) {
        Buffer* b = nullptr;
        {
            kit::SpinLockGuard l(lock_);
            if (!side.attached || side.stopping || i >= side.count) return;
            if (!side.buffers[i].parked) continue;
            b = &side.buffers[i];
            b->parked = false;
            // A buffer refused earlier still holds frames that were never played. Filling it again
            // would skip them; one that came back empty has filled cleared and gets new frames.
            if (side.playback && !b->filled) fill(side, *b);
            b->inEngine = true;
        }
        // A refusal ends the pass, so that the buffers keep their order.
        if (!submit(side, *b)) return;
    }
}

VOID AudioDevice::onBufferDone(PVOID context, PVOID buffer, ULONG bytes, PVOID)
{
    auto* side = static_cast<Side*>(context);
    if (side) side->owner->bufferDone(*side, buffer, bytes);
}

// Only adds up the reported bytes; no buffer changes state here.
VOID AudioDevice::onPosition(PVOID context, ULONG bytes)
{
    auto* side = static_cast<Side*>(context);
    if (!side) return;
    kit::SpinLockGuard l(side->owner->lock_);
    side->c.positionBytes += bytes;
}

// The two sides share one timer, so a pass tries both whichever one armed it. A side that is
// detached or stopping returns at once.
void AudioDevice::onTimer(void* context)
{
    auto* self = static_cast<AudioDevice*>(context);
    self->resubmitParked(self->playback_);
    self->resubmitParked(self->capture_);
}

}  // namespace

extern "C" JM_EXPORT NTSTATUS WdmAudioQuery(PVOID pdo, AudioCounters* out)
{
    AudioDriver* d = driver();
    if (!d) return STATUS_NO_SUCH_DEVICE;
    if (!out) return STATUS_INVALID_PARAMETER;
    return d->devices.withDevice(pdo, [&](AudioDevice& device) {
        device.snapshot(*out);
        return STATUS_SUCCESS;
    });
}

extern "C" JM_EXPORT NTSTATUS WdmAudioReadCapture(PVOID pdo, LONG* samples, ULONG maxFrames, ULONG* frames, ULONG64* firstFrame)
{
    AudioDriver* d = driver();
    if (!d) return STATUS_NO_SUCH_DEVICE;
    if (!samples || !frames || !firstFrame) return STATUS_INVALID_PARAMETER;
    return d->devices.withDevice(pdo, [&](AudioDevice& device) { return device.readCapture(samples, maxFrames, frames, firstFrame); });
}

// Goes through withDevicePassive because attaching and detaching sleep and wait for requests,
// which is not allowed under the list's spin lock. The remove lock holds the device meanwhile.
extern "C" JM_EXPORT NTSTATUS WdmAudioControl(PVOID pdo, ULONG control)
{
    AudioDriver* d = driver();
    if (!d) return STATUS_NO_SUCH_DEVICE;
    return d->devices.withDevicePassive(pdo, [&](AudioDevice& device) { return device.control(control); });
}

KIT_DRIVER(AudioDriver)
