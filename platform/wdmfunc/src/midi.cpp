// jmdmidi stand-in: the WDM MIDI function driver on a unit's MIDI child. At start it asks the child for
// its kind and MIDI information and attaches every transmit port (MIDI-out) and every receive port
// (MIDI-in, with a receive routine per port). Tests send bytes through the bus driver's write routine
// and read what arrived per port. Stop, surprise removal and removal detach every port.
#include "common.h"

namespace {

using namespace wdmfunc;

constexpr ULONG kTag = PoolTag("Jwdm");
constexpr ULONG kPorts = JMDBUS_MAX_MIDI_PORTS;

class MidiDevice;

// One MIDI-in port. Its address goes to the bus driver as the receive context, so it must not move
// while the port is attached. The ring holds count bytes from head onward and wraps at
// kMidiReceiveBytes.
struct ReceivePort {
    MidiDevice* owner = nullptr;
    ULONG port = 0;
    UCHAR* ring = nullptr;  // kMidiReceiveBytes
    ULONG head = 0;         // oldest byte
    ULONG count = 0;
    JMDBUS_PDO_MIDI_ATTACH link{};
};

// start learns the port counts and attaches the ports; from then on onReceive fills the rings,
// while send and receive serve the exported calls. lock_ must not be held across a call down or
// into the write routine, because onReceive, noteAttach and detach take it themselves.
class MidiDevice final : public StandInDevice<MidiDevice, MidiCounters> {
public:
    MidiDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : StandInDevice(self, pdo)
    {
        InitializeListHead(&listLink);
        for (ULONG i = 0; i < kPorts; ++i) {
            in_[i].owner = this;
            in_[i].port = i;
        }
    }
    // The rings live until here, not just until detachAll, so a stop followed by a new start
    // reuses them.
    ~MidiDevice() override
    {
        for (auto& p : in_)
            if (p.ring) ExFreePoolWithTag(p.ring, kTag);
    }

    LIST_ENTRY listLink;

    void snapshot(MidiCounters& out)
    {
        kit::SpinLockGuard g(lock_);
        out = counters_;
    }

    // The routine comes from the first attached MIDI-out port, whatever port was asked for; port
    // and deviceNumber go on unchecked, so the bus driver's own checks decide about them.
    NTSTATUS send(ULONG deviceNumber, ULONG port, const UCHAR* bytes, ULONG count, ULONG* taken)
    {
        *taken = 0;
        PJMDBUS_PDO_MIDI_WRITE write = nullptr;
        PVOID context = nullptr, stream = nullptr;
        {
            kit::SpinLockGuard g(lock_);
            for (ULONG i = 0; i < kPorts && !write; ++i) {
                if (!(counters_.outAttached & (1u << i))) continue;
                write = out_[i].Write;
                context = out_[i].Context;
                stream = out_[i].Stream;
            }
        }
        if (!write) return STATUS_DEVICE_NOT_CONNECTED;
        ULONG n = count;
        // n goes in as the bytes offered and comes back as the bytes taken. Offering 10 of which 6
        // are taken adds 10 to bytesOffered and 6 to bytesSent, and still returns success.
        write(context, stream, deviceNumber, port, bytes, &n);
        if (n > count) n = count;
        *taken = n;
        kit::SpinLockGuard g(lock_);
        counters_.bytesOffered += count;
        counters_.bytesSent += n;
        if (port < kPorts) counters_.portBytesSent[port] += n;
        return STATUS_SUCCESS;
    }

    // Hands out the oldest bytes first and removes them. An empty ring gives success with a count
    // of 0; a port that was never attached has count 0 too, so its null ring is not touched.
    NTSTATUS receive(ULONG port, UCHAR* bytes, ULONG max, ULONG* count)
    {
        *count = 0;
        if (port >= kPorts) return STATUS_INVALID_PARAMETER;
        kit::SpinLockGuard g(lock_);
        ReceivePort& p = in_[port];
        ULONG n = 0;
        while (n < max && p.count) {
            bytes[n++] = p.ring[p.head];
            p.head = (p.head + 1) % kMidiReceiveBytes;
            --p.count;
        }
        *count = n;
        return STATUS_SUCCESS;
    }

private:
    friend class StandInDevice<MidiDevice, MidiCounters>;

    void noteAttach(NTSTATUS s)
    {
        kit::SpinLockGuard l(lock_);
        counters_.lastStatus = s;
        if (NT_SUCCESS(s)) ++counters_.attaches;
        else ++counters_.attachFailures;
    }
    NTSTATUS start();
    void detachAll();
    NTSTATUS attachRequest(ULONG code, JMDBUS_PDO_MIDI_ATTACH& rec, ULONG_PTR& info);
    NTSTATUS attachOut(ULONG port, bool& fatal);
    NTSTATUS attachIn(ULONG port, bool& fatal);
    void detach(ULONG code, JMDBUS_PDO_MIDI_ATTACH& rec);

    static VOID onReceive(PVOID context, UCHAR byte, LONGLONG time);

    // lock_ (the base's) guards the counters and the receive rings.
    JMDBUS_PDO_MIDI_ATTACH out_[kPorts] = {};
    ReceivePort in_[kPorts];
};

using MidiDriver = FunctionDriver<MidiDevice>;

MidiDriver* driver()
{
    return static_cast<MidiDriver*>(kit::Driver::instance());
}

// Returns success even when some ports were refused; those failures show in the counters. A failed
// or unusable kind or info answer, or a fatal port failure, fails the start.
NTSTATUS MidiDevice::start()
{
    ULONG kind = 0;
    ULONG_PTR info = 0;
    NTSTATUS s = callLower(lowerDevice(), IOCTL_JMDBUS_PDO_GET_KIND, &kind, 0, sizeof kind, &info);
    noteStatus(s);
    if (!NT_SUCCESS(s)) return s;
    if (info < sizeof kind || kind != JMDBUS_PDO_KIND_MIDI) return STATUS_DEVICE_CONFIGURATION_ERROR;
    JMDBUS_PDO_MIDI_INFO mi{};
    s = callLower(lowerDevice(), IOCTL_JMDBUS_PDO_GET_MIDI_INFO, &mi, 0, sizeof mi, &info);
    noteStatus(s);
    if (!NT_SUCCESS(s)) return s;
    {
        // Stored before the checks below, so a refused answer can still be read through snapshot;
        // attachOut and attachIn take the channel and device number from here.
        kit::SpinLockGuard l(lock_);
        counters_.kind = kind;
        if (info >= sizeof mi) counters_.info = mi;
    }
    // Device numbers are below 256 and a stream has at most 32 ports.
    if (info < sizeof mi || mi.DeviceNumber > 255 || mi.TransmitPortCount > kPorts || mi.ReceivePortCount > kPorts)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    // A refused port leaves fatal false and the loop goes on to the next one; fatal ends both
    // loops, and detachAll gives back the ports attached so far.
    bool fatal = false;
    for (ULONG i = 0; i < mi.TransmitPortCount && !fatal; ++i) s = attachOut(i, fatal);
    for (ULONG i = 0; i < mi.ReceivePortCount && !fatal; ++i) s = attachIn(i, fatal);
    if (fatal) {
        detachAll();
        return s;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiDevice::attachRequest(ULONG code, JMDBUS_PDO_MIDI_ATTACH& rec, ULONG_PTR& info)
{
    // Busy: the bus driver's device mutex stayed held for the second it waits; tried again.
    const JMDBUS_PDO_MIDI_ATTACH request = rec;
    // The record is input and output of the same call, so every try starts from the saved request
    // rather than from what the last answer left in it.
    return retryWhileBusy(
        [&] {
            rec = request;
            return callLower(lowerDevice(), code, &rec, sizeof rec, sizeof rec, &info);
        },
        kBusyTries);
}

NTSTATUS MidiDevice::attachOut(ULONG port, bool& fatal)
{
    JMDBUS_PDO_MIDI_ATTACH rec{};
    rec.Channel = counters_.info.TransmitChannel;
    rec.DeviceNumber = counters_.info.DeviceNumber;
    rec.Port = port;
    ULONG_PTR info = 0;
    NTSTATUS s = attachRequest(IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, rec, info);
    // An unusable success counts as a failed attach. It can be undone just when the answer is
    // complete and names a stream, since the detach sends that record back.
    if (NT_SUCCESS(s) && (info < sizeof rec || !rec.Write || !rec.Stream)) {
        // Attached, with an answer that cannot be used.
        if (info >= sizeof rec && rec.Stream) detach(IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT, rec);
        s = STATUS_DEVICE_CONFIGURATION_ERROR;
        fatal = true;
    }
    noteAttach(s);
    if (NT_SUCCESS(s)) {
        kit::SpinLockGuard l(lock_);
        out_[port] = rec;
        counters_.outAttached |= 1u << port;
    }
    return s;
}

NTSTATUS MidiDevice::attachIn(ULONG port, bool& fatal)
{
    ReceivePort& p = in_[port];
    // The ring must exist before the attach: bytes may arrive as soon as the bus driver has the
    // receive routine, before inAttached is set below.
    if (!p.ring) {
        // Nonpaged, because onReceive writes it under a spin lock, where a page fault cannot be
        // served.
        p.ring = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kMidiReceiveBytes, kTag));
        if (!p.ring) {
            fatal = true;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    {
        kit::SpinLockGuard l(lock_);
        p.head = p.count = 0;
    }
    JMDBUS_PDO_MIDI_ATTACH rec{};
    rec.Receive = onReceive;
    rec.Context = &p;
    rec.Channel = counters_.info.ReceiveChannel;
    rec.DeviceNumber = counters_.info.DeviceNumber;
    rec.Port = port;
    ULONG_PTR info = 0;
    NTSTATUS s = attachRequest(IOCTL_JMDBUS_PDO_ATTACH_MIDI_IN, rec, info);
    if (NT_SUCCESS(s) && (info < sizeof rec || !rec.Stream)) {
        if (info >= sizeof rec && rec.Stream) detach(IOCTL_JMDBUS_PDO_DETACH_MIDI_IN, rec);
        s = STATUS_DEVICE_CONFIGURATION_ERROR;
        fatal = true;
    }
    noteAttach(s);
    if (NT_SUCCESS(s)) {
        kit::SpinLockGuard l(lock_);
        p.link = rec;
        counters_.inAttached |= 1u << port;
    }
    return s;
}

// Works on a copy that is renewed for each try, so rec keeps the stream the bus driver gave. The
// result goes to the counters and not to the caller.
void MidiDevice::detach(ULONG code, JMDBUS_PDO_MIDI_ATTACH& rec)
{
    ULONG_PTR info = 0;
    JMDBUS_PDO_MIDI_ATTACH r = rec;
    const NTSTATUS s = retryWhileBusy(
        [&] {
            r = rec;
            return callLower(lowerDevice(), code, &r, sizeof r, sizeof r, &info);
        },
        kBusyTries);
    kit::SpinLockGuard l(lock_);
    counters_.lastStatus = s;
    if (detachedAnyway(s)) ++counters_.detaches;
    else ++counters_.detachFailures;
}

void MidiDevice::detachAll()
{
    for (ULONG i = 0; i < kPorts; ++i) {
        if (!(counters_.inAttached & (1u << i))) continue;
        detach(IOCTL_JMDBUS_PDO_DETACH_MIDI_IN, in_[i].link);
        // Taken after detach, which takes lock_ itself. The bit goes even if the detach failed, so
        // a later detachAll skips this port.
        kit::SpinLockGuard l(lock_);
        counters_.inAttached &= ~(1u << i);
        in_[i].link = JMDBUS_PDO_MIDI_ATTACH{};
    }
    for (ULONG i = 0; i < kPorts; ++i) {
        if (!(counters_.outAttached & (1u << i))) continue;
        detach(IOCTL_JMDBUS_PDO_DETACH_MIDI_OUT, out_[i]);
        kit::SpinLockGuard l(lock_);
        counters_.outAttached &= ~(1u << i);
        out_[i] = JMDBUS_PDO_MIDI_ATTACH{};
    }
}

// Runs in the bus driver's receive path with the ReceivePort given at attach. The byte is counted
// before the ring is looked at, so the totals include bytes that are dropped later.
VOID MidiDevice::onReceive(PVOID context, UCHAR byte, LONGLONG)
{
    auto* p = static_cast<ReceivePort*>(context);
    if (!p) return;
    MidiDevice* d = p->owner;
    kit::SpinLockGuard l(d->lock_);
    ++d->counters_.bytesReceived;
    ++d->counters_.portBytesReceived[p->port];
    if (!p->ring) return;
    if (p->count == kMidiReceiveBytes) {
        // Full: the oldest byte goes.
        p->head = (p->head + 1) % kMidiReceiveBytes;
        --p->count;
        ++d->counters_.receiveOverruns;
    }
    // When the ring was full, with N = kMidiReceiveBytes and head 5: head became 6 and count N -
    // 1, so this write lands at (6 + N - 1) % N = 5, the slot just given up.
    p->ring[(p->head + p->count) % kMidiReceiveBytes] = byte;
    ++p->count;
}

}  // namespace

extern "C" JM_EXPORT NTSTATUS WdmMidiQuery(PVOID pdo, MidiCounters* out)
{
    MidiDriver* d = driver();
    if (!d) return STATUS_NO_SUCH_DEVICE;
    if (!out) return STATUS_INVALID_PARAMETER;
    return d->devices.withDevice(pdo, [&](MidiDevice& device) {
        device.snapshot(*out);
        return STATUS_SUCCESS;
    });
}

extern "C" JM_EXPORT NTSTATUS WdmMidiSend(PVOID pdo, ULONG deviceNumber, ULONG port, const UCHAR* bytes, ULONG count, ULONG* taken)
{
    MidiDriver* d = driver();
    if (!d) return STATUS_NO_SUCH_DEVICE;
    if ((!bytes && count) || !taken) return STATUS_INVALID_PARAMETER;
    // The write routine runs at up to DISPATCH_LEVEL; called here at PASSIVE_LEVEL with the device kept.
    return d->devices.withDevicePassive(pdo, [&](MidiDevice& device) { return device.send(deviceNumber, port, bytes, count, taken); });
}

extern "C" JM_EXPORT NTSTATUS WdmMidiReceive(PVOID pdo, ULONG port, UCHAR* bytes, ULONG max, ULONG* count)
{
    MidiDriver* d = driver();
    if (!d) return STATUS_NO_SUCH_DEVICE;
    if ((!bytes && max) || !count) return STATUS_INVALID_PARAMETER;
    return d->devices.withDevice(pdo, [&](MidiDevice& device) { return device.receive(port, bytes, max, count); });
}

KIT_DRIVER(MidiDriver)
