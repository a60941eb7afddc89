// CPCTransporter.
#include "lib1394/pctransporter.h"

#if !LIB1394_SERVER_TRANSPORTERS

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/bus.h"
#include "lib1394/ctrl.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Presents a group of up to kPCMaxDevices virtual 1394 units, kept by the kernel driver, as one
// transporter device. Changes travel down as config commands built from PCDeviceEntry and
// PCStreamSettings values. State comes back as a device table, which is decoded into a cache that
// is re-read when the driver's generation number moves. Open must come before nearly all of the
// work, because it registers the two handler sets and starts the two threads that wait for driver
// events; Close undoes this in turn. A pending device request, kept in pendingCode_, changes how
// several commands are sent.
inline namespace LIB1394_TRANSPORTERS {

namespace {

// The rates accepted when a table is decoded and when a command is built. GetSupportedSampleRates
// copies this array but writes its length as a literal 4, and GetSytInterval and GetSytOffset name
// the same rates, so a new entry needs changes there too.
constexpr ULONG kRates[] = {44100, 48000, 88200, 96000};

bool knownRate(ULONG rate)
{
    for (ULONG r : kRates)
        if (r == rate) return true;
    return false;
}

// Mbit/s to the driver's speed code: it knows 1, 2 and 4 (400 Mbit/s and faster).
bool speedCode(ULONG mbits, ULONG* code)
{
    switch (mbits) {
    case 100:
        *code = 1;
        return true;
    case 200:
        *code = 2;
        return true;
    case 400:
    case 800:
    case 1600:
    case 3200:
        *code = 4;
        return true;
    // Any other speed leaves *code untouched, so a caller may use it only after a true result.
    default:
        return false;
    }
}

// Copies a fixed JMDBUS_TEXT_LENGTH bytes and neither looks for nor adds a terminator.
// DecodeDeviceTable copies kPCTextLength bytes the other way, so the two lengths have to agree.
void copyText(CHAR (&out)[JMDBUS_TEXT_LENGTH], const CHAR (&in)[kPCTextLength])
{
    std::memcpy(out, in, JMDBUS_TEXT_LENGTH);
}

// One row of the change-bit table.
struct ChangeRow {
    // Tested against the caller's change mask, and also compared as a whole value with the pending
    // request code.
    ULONG bit;
    ULONG subCommand;  // 0: never sent
    // Rows may share a bit here: a clock source change and a clock source list change raise the
    // same notification.
    ULONG notification;
};
// PushDeviceState walks the rows from top to bottom, so this order is also the order in which the
// commands reach the driver.
constexpr ChangeRow kChanges[] = {
    {PC_CHANGE_SAMPLE_RATE, JMDBUS_CMD_SET_SAMPLE_RATE, JMDBUS_NOTIFY_SAMPLE_RATE},
    {PC_CHANGE_CLOCK_SOURCE, JMDBUS_CMD_SET_CLOCK_SOURCE, JMDBUS_NOTIFY_CLOCK_SOURCE},
    {PC_CHANGE_CLOCK_SOURCE_LIST, JMDBUS_CMD_SET_CLOCK_SOURCE_LIST, JMDBUS_NOTIFY_CLOCK_SOURCE},
    {PC_CHANGE_CLOCK_SOURCE_STATUS, JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS, JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS},
    {PC_CHANGE_DIGITAL_IO_MODE, JMDBUS_CMD_SET_DIGITAL_IO_MODE, JMDBUS_NOTIFY_DIGITAL_IO_MODE},
    {PC_CHANGE_DIGITAL_IO_MODE_LIST, JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST, JMDBUS_NOTIFY_DIGITAL_IO_MODE},
    {PC_CHANGE_DEVICE_NAME, JMDBUS_CMD_SET_DEVICE_NAME, JMDBUS_NOTIFY_DEVICE_NAME},
    {PC_CHANGE_STREAM_CHANNELS, JMDBUS_CMD_SET_STREAM_CHANNELS, JMDBUS_NOTIFY_STREAM_CHANNELS},
    {PC_CHANGE_STREAM_BUFFER_SIZES, JMDBUS_CMD_SET_STREAM_BUFFER_SIZES, JMDBUS_NOTIFY_BUFFER_SIZE},
    {PC_CHANGE_STREAM_NAMES, JMDBUS_CMD_SET_STREAM_NAMES, JMDBUS_NOTIFY_STREAM_NAMES},
    {PC_CHANGE_WORD_CLOCK_MASTER, JMDBUS_CMD_SET_WORD_CLOCK_MASTER, JMDBUS_NOTIFY_WORD_CLOCK_MASTER},
    {PC_CHANGE_RESET_DEVICE_NUMBERS, 0, 0},
    {PC_CHANGE_IDENTIFY_DEVICE, 0, 0},
};

// Allocates on the heap without throwing; a null result is turned into FWERR_OUT_OF_MEMORY by the
// callers.
std::unique_ptr<JMDBUS_CONFIG_COMMAND> newCommand(ULONG subCommand, ULONG direct)
{
    std::unique_ptr<JMDBUS_CONFIG_COMMAND> c(new (std::nothrow) JMDBUS_CONFIG_COMMAND);
    if (!c) return c;
    // The fill functions set only the fields their command uses, and rely on the rest being zero.
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = subCommand;
    c->Direct = direct;
    return c;
}

// The stream fields of a unit's stream, limits checked (4603).
ULONG fillStream(JMDBUS_STREAM_ENTRY& out, ULONG kind, const PCStreamInfo& in, bool names, bool counts)
{
    // Both counts are checked before anything is written, even when the caller asks for names
    // alone.
    if (in.channelCount > JMDBUS_MAX_STREAM_CHANNELS || in.portCount > JMDBUS_MAX_MIDI_PORTS) return FWERR_INVALID_PARAMETER;
    out.Kind = kind;
    out.Channel = in.channel;
    // Without counts the two fields keep the zero they got when the command was cleared.
    if (counts) {
        out.ChannelCount = in.channelCount;
        out.MidiPortCount = in.portCount;
    }
    if (names) {
        std::memcpy(out.ChannelNames, in.channelNames, sizeof out.ChannelNames);
        std::memcpy(out.MidiPortNames, in.portNames, sizeof out.MidiPortNames);
    }
    return 0;
}

ULONG fillClockSources(JMDBUS_DEVICE_ENTRY& out, const PCDeviceEntry& in, bool list)
{
    // The index is held to the capacity and not to the count, so a unit without clock sources,
    // with index 0 and count 0, still passes. The count check must stay ahead of the copy below,
    // which uses it as its length.
    if (in.clockSourceIndex >= JMDBUS_MAX_CLOCK_SOURCES || in.clockSourceCount > JMDBUS_MAX_CLOCK_SOURCES) return FWERR_INVALID_PARAMETER;
    out.ClockSources.CurrentIndex = in.clockSourceIndex;
    if (list) {
        out.ClockSources.Count = in.clockSourceCount;
        // Only the first clockSourceCount names are copied and later rows stay zero, while the
        // status array is always copied whole.
        std::memcpy(out.ClockSources.Names, in.clockSourceNames, in.clockSourceCount * JMDBUS_TEXT_LENGTH);
        std::memcpy(out.ClockSources.Status, in.clockSourceStatus, sizeof out.ClockSources.Status);
    }
    return 0;
}

// Follows the pattern of fillClockSources: limits first, then the current index, and the names
// only when the whole list is wanted.
ULONG fillDigitalIo(JMDBUS_DEVICE_ENTRY& out, const PCDeviceEntry& in, bool list)
{
    if (in.digitalIoModeIndex >= JMDBUS_MAX_DIGITAL_IO_MODES || in.digitalIoModeCount > JMDBUS_MAX_DIGITAL_IO_MODES)
        return FWERR_INVALID_PARAMETER;
    out.DigitalIoModes.CurrentMode = in.digitalIoModeIndex;
    if (list) {
        out.DigitalIoModes.Count = in.digitalIoModeCount;
        std::memcpy(out.DigitalIoModes.Names, in.digitalIoModeNames, in.digitalIoModeCount * JMDBUS_TEXT_LENGTH);
    }
    return 0;
}

// One unit of a PushDeviceState command.
ULONG fillChange(ULONG subCommand, JMDBUS_DEVICE_ENTRY& out, const PCDeviceEntry& in, const PCStreamSettings& settings)
{
    // Zero marks an unused line in the name cache, so it can't serve as a unit's id.
    if (in.deviceId == 0) return FWERR_INVALID_PARAMETER;
    out.DeviceId = in.deviceId;
    switch (subCommand) {
    case JMDBUS_CMD_SET_CLOCK_SOURCE:
        return fillClockSources(out, in, false);
    case JMDBUS_CMD_SET_CLOCK_SOURCE_LIST:
        return fillClockSources(out, in, true);
    // Sends the status array alone; the index, count and names in the command remain zero.
    case JMDBUS_CMD_SET_CLOCK_SOURCE_STATUS:
        std::memcpy(out.ClockSources.Status, in.clockSourceStatus, sizeof out.ClockSources.Status);
        return 0;
    case JMDBUS_CMD_SET_DIGITAL_IO_MODE:
        return fillDigitalIo(out, in, false);
    case JMDBUS_CMD_SET_DIGITAL_IO_MODE_LIST:
        return fillDigitalIo(out, in, true);
    case JMDBUS_CMD_SET_DEVICE_NAME:
        copyText(out.DeviceName, in.deviceName);
        return 0;
    case JMDBUS_CMD_SET_STREAM_CHANNELS:
        // Receive goes to slot 0 and transmit to slot 1. DecodeDeviceTable depends on that order
        // when it reads the buffer sizes back.
        out.StreamCount = 2;
        if (const ULONG e = fillStream(out.Streams[0], JMDBUS_STREAM_KIND_RECEIVE, in.receive, true, true)) return e;
        return fillStream(out.Streams[1], JMDBUS_STREAM_KIND_TRANSMIT, in.transmit, true, true);
    // The sizes come from the shared settings, so each unit in the command gets the same four
    // numbers; only the channels differ by unit.
    case JMDBUS_CMD_SET_STREAM_BUFFER_SIZES:
        out.Streams[0].Channel = in.receive.channel;
        out.Streams[0].BufferCount = settings.receiveBuffers;
        out.Streams[0].PacketsPerBuffer = settings.receivePackets;
        out.Streams[1].Channel = in.transmit.channel;
        out.Streams[1].BufferCount = settings.transmitBuffers;
        out.Streams[1].PacketsPerBuffer = settings.transmitPackets;
        return 0;
    case JMDBUS_CMD_SET_STREAM_NAMES:
        // The counts are checked, not copied.
        out.StreamCount = 2;
        if (const ULONG e = fillStream(out.Streams[0], JMDBUS_STREAM_KIND_RECEIVE, in.receive, true, false)) return e;
        return fillStream(out.Streams[1], JMDBUS_STREAM_KIND_TRANSMIT, in.transmit, true, false);
    // A command without unit fields of its own carries just the device id.
    default:
        return 0;
    }
}

// A line with id 0 never matches in DecodeDeviceTable, which refuses table units whose id is 0.
void clearLine(PCDeviceCacheEntry& line)
{
    line.deviceId = 0;
    std::memset(line.receiveName, 0, sizeof line.receiveName);
    std::memset(line.transmitName, 0, sizeof line.transmitName);
}

}  // namespace

// ---- The device table ----

ULONG DecodeDeviceTable(const JMDBUS_DEVICE_TABLE& table, const PCDeviceCacheEntry (&names)[kPCMaxDevices], LONG busSpeed, ULONG* count,
                        PCDeviceEntry* entries, PCStreamSettings* settings)
{
    *count = 0;
    // The outputs are cleared before the first check, so a refused table doesn't leave values from
    // an earlier read behind.
    std::memset(entries, 0, sizeof(PCDeviceEntry) * kPCMaxDevices);
    std::memset(settings, 0, sizeof *settings);
    // UnitCount bounds the loop over Units and entries, so it is checked before use; here *count
    // is still 0.
    if (table.UnitCount > kPCMaxDevices) return FWERR_NOT_FOUND;
    // An empty table is a success with zeroed settings, and its sample rate isn't looked at.
    if (table.UnitCount == 0) return 0;
    *count = table.UnitCount;
    // From this point *count is set, so a later failure returns a nonzero count with entries
    // filled only in part. Go by the return value, not the count.
    if (!knownRate(table.Header.SampleRate)) return FWERR_NOT_FOUND;
    // The speed isn't taken from the table: GetDeviceTable passes in the value that AddDevices
    // remembered.
    settings->busSpeed = ULONG(busSpeed);
    settings->sampleRate = table.Header.SampleRate;
    settings->wordClockMaster = table.Header.WordClockMaster;
    for (ULONG i = 0; i < table.UnitCount; ++i) {
        const JMDBUS_DEVICE_ENTRY& in = table.Units[i].Entry;
        PCDeviceEntry& out = entries[i];
        if (in.DeviceId == 0) return FWERR_NOT_FOUND;
        out.deviceId = in.DeviceId;
        out.deviceNumber = in.DeviceNumber;
        if (in.ModelId == 0) return FWERR_NOT_FOUND;
        out.modelId = in.ModelId;
        // The field names cross over: the driver's ModelName holds vendorText and its VersionText
        // holds modelText. BuildAddDevices makes the same crossing, so both texts survive the
        // round trip.
        std::memcpy(out.vendorText, in.ModelName, kPCTextLength);
        std::memcpy(out.modelText, in.VersionText, kPCTextLength);
        std::memcpy(out.deviceName, in.DeviceName, kPCTextLength);
        const JMDBUS_CLOCK_SOURCE_LIST& clocks = in.ClockSources;
        // Both limits must hold before the copies below, because Count sets the number of names
        // copied.
        if (clocks.CurrentIndex >= JMDBUS_MAX_CLOCK_SOURCES || clocks.Count > JMDBUS_MAX_CLOCK_SOURCES) return FWERR_NOT_FOUND;
        out.clockSourceIndex = clocks.CurrentIndex;
        out.clockSourceCount = clocks.Count;
        std::memcpy(out.clockSourceNames, clocks.Names, clocks.Count * JMDBUS_TEXT_LENGTH);
        std::memcpy(out.clockSourceStatus, clocks.Status, sizeof out.clockSourceStatus);
        const JMDBUS_DIGITAL_IO_MODE_LIST& modes = in.DigitalIoModes;
        if (modes.CurrentMode >= JMDBUS_MAX_DIGITAL_IO_MODES || modes.Count > JMDBUS_MAX_DIGITAL_IO_MODES) return FWERR_NOT_FOUND;
        out.digitalIoModeIndex = modes.CurrentMode;
        out.digitalIoModeCount = modes.Count;
        std::memcpy(out.digitalIoModeNames, modes.Names, modes.Count * JMDBUS_TEXT_LENGTH);
        const PCDeviceCacheEntry* line = nullptr;
        // The search runs to the end, so the last line with a matching id wins. With no match,
        // line stays null and the stream names stay zero.
        for (const PCDeviceCacheEntry& n : names)
            if (n.deviceId == in.DeviceId) line = &n;
        // Streams are told apart by Kind; the slot number matters only for the spare stream and
        // for the transmit sizes.
        for (ULONG k = 0; k < JMDBUS_MAX_DEVICE_STREAMS; ++k) {
            const JMDBUS_STREAM_ENTRY& s = in.Streams[k];
            PCStreamInfo* target = nullptr;
            if (s.Kind == JMDBUS_STREAM_KIND_RECEIVE) {
                // A receive stream in slot 1 goes to spare, so that it doesn't overwrite the one
                // from slot 0.
                target = k == 1 ? &out.spare : &out.receive;
                // Counts receive streams only: a unit with one receive and one transmit stream
                // ends with valid at 1.
                ++out.valid;
                // There is one settings record for all units, so the last receive stream read
                // decides these two values.
                settings->receiveBuffers = s.BufferCount;
                settings->receivePackets = s.PacketsPerBuffer;
            } else if (s.Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
                target = &out.transmit;
                // Transmit sizes are taken from slot 1 alone, where BuildAddDevices puts the
                // transmit stream.
                if (k == 1) {
                    settings->transmitBuffers = s.BufferCount;
                    settings->transmitPackets = s.PacketsPerBuffer;
                }
            } else {
                continue;  // another kind is skipped
            }
            // The counts are checked before they reach the entry, so code that loops over a
            // decoded stream can rely on these limits.
            if (s.ChannelCount > JMDBUS_MAX_STREAM_CHANNELS || s.MidiPortCount > JMDBUS_MAX_MIDI_PORTS) return FWERR_NOT_FOUND;
            target->channel = s.Channel;
            target->channelCount = s.ChannelCount;
            std::memcpy(target->channelNames, s.ChannelNames, sizeof target->channelNames);
            target->portCount = s.MidiPortCount;
            std::memcpy(target->portNames, s.MidiPortNames, sizeof target->portNames);
            // The table supplies no value for name; it comes from what the caller gave AddDevices,
            // found by device id.
            if (line)  // the per-channel words, byte for byte
                std::memcpy(target->name, s.Kind == JMDBUS_STREAM_KIND_RECEIVE ? line->receiveName : line->transmitName,
                            kPCStreamNameLength);
        }
    }
    return 0;
}

// Checks and fills in one pass, so after an error the command is only partly built and must not be
// sent. DecodeDeviceTable is its counterpart and applies matching limits on the way back.
ULONG BuildAddDevices(ULONG count, const PCDeviceEntry* entries, const PCStreamSettings& settings, ULONG direct, JMDBUS_CONFIG_COMMAND& c)
{
    std::memset(&c, 0, sizeof c);
    c.SubCommand = JMDBUS_CMD_ADD_DEVICES;
    c.Direct = direct;
    if (count < 1 || count > kPCMaxDevices || !entries) return FWERR_INVALID_PARAMETER;
    ULONG code = 0;
    // The caller's speed is in Mbit/s, but the command carries the driver's code: 200 becomes 2,
    // while 400 and 800 both become 4.
    if (!speedCode(settings.busSpeed, &code)) return FWERR_INVALID_PARAMETER;
    c.BusSpeed = code;
    if (!knownRate(settings.sampleRate)) return FWERR_INVALID_PARAMETER;
    c.SampleRate = settings.sampleRate;
    c.WordClockMaster = settings.wordClockMaster;
    c.DeviceCount = count;
    for (ULONG i = 0; i < count; ++i) {
        const PCDeviceEntry& in = entries[i];
        JMDBUS_DEVICE_ENTRY& out = c.Devices[i];
        // DecodeDeviceTable refuses a zero id or model, so such a unit would make later reads of
        // the whole table fail.
        if (in.deviceId == 0 || in.modelId == 0) return FWERR_INVALID_PARAMETER;
        out.DeviceId = in.deviceId;
        out.DeviceNumber = in.deviceNumber;
        out.ModelId = in.modelId;
        copyText(out.DeviceName, in.deviceName);
        copyText(out.ModelName, in.vendorText);
        copyText(out.VersionText, in.modelText);
        if (const ULONG e = fillClockSources(out, in, true)) return e;
        if (const ULONG e = fillDigitalIo(out, in, true)) return e;
        // Slot 0 is receive and slot 1 is transmit. The buffer sizes are set after each fillStream
        // call because that function doesn't touch them.
        out.StreamCount = 2;
        if (const ULONG e = fillStream(out.Streams[0], JMDBUS_STREAM_KIND_RECEIVE, in.receive, true, true)) return e;
        out.Streams[0].BufferCount = settings.receiveBuffers;
        out.Streams[0].PacketsPerBuffer = settings.receivePackets;
        if (const ULONG e = fillStream(out.Streams[1], JMDBUS_STREAM_KIND_TRANSMIT, in.transmit, true, true)) return e;
        out.Streams[1].BufferCount = settings.transmitBuffers;
        out.Streams[1].PacketsPerBuffer = settings.transmitPackets;
    }
    return 0;
}

// ---- Construction ----

CPCTransporter::CPCTransporter(C1394Bus* bus, C1394NodeRecord* record) : CMetaTransporter(bus, record)
{
    // Tested on its own, ahead of the other allocations, because the fail helper reads through
    // vars_.
    vars_ = new (std::nothrow) CPCVars;
    if (!vars_) throw ULONG(FWERR_OUT_OF_MEMORY);
    vars_->owner = this;
    vars_->notificationHandlers = new (std::nothrow) C1394HandlerSet;
    vars_->deviceRequestHandlers = new (std::nothrow) C1394HandlerSet;
    vars_->deviceRequestThread = new (std::nothrow) C1394EventThread;
    vars_->notificationThread = new (std::nothrow) C1394EventThread;
    cache_ = new (std::nothrow) PCDeviceEntry[kPCMaxDevices];
    settings_ = new (std::nothrow) PCStreamSettings;
    // The destructor doesn't run when a constructor throws, so this helper frees by hand what has
    // been allocated so far. Null members are fine for delete. It ends by throwing the error code
    // as a ULONG and never returns.
    auto fail = [this](ULONG e) {
        // The base class Close is enough here, as the constructor opens only the base device and
        // never starts the threads or registers the handler sets.
        if (C1394Device::IsOpen()) (void)C1394Device::Close();
        delete[] cache_;
        delete settings_;
        delete vars_->notificationHandlers;
        delete vars_->deviceRequestHandlers;
        delete vars_->deviceRequestThread;
        delete vars_->notificationThread;
        delete vars_;
        throw e;
    };
    if (!vars_->notificationHandlers || !vars_->deviceRequestHandlers || !vars_->deviceRequestThread || !vars_->notificationThread ||
        !cache_ || !settings_)
        fail(FWERR_OUT_OF_MEMORY);
    std::memset(cache_, 0, sizeof(PCDeviceEntry) * kPCMaxDevices);
    std::memset(settings_, 0, sizeof *settings_);

    // Run before each of the two opens below, since the node or the bus can go away in between.
    auto ready = [&]() -> ULONG {
        if (!IsPresent()) return FWERR_NOT_PRESENT;
        if (!bus->IsOpen() || !bus->GetParent()->IsOpen()) return FWERR_NOT_OPEN;
        return 0;
    };
    if (const ULONG e = ready()) fail(e);
    if (const ULONG e = C1394Device::Open()) fail(e);
    {
        auto units = std::make_unique<C1394UnitInfo[]>(8);
        // unitCount goes in as the capacity of the buffer and is read back as the number of units,
        // clamped to 8 before it bounds the search.
        rom_.unitCount = 8;
        rom_.units = units.get();
        ULONG e = ReadConfigROM(this, &rom_);
        const ULONG n = rom_.unitCount < 8 ? rom_.unitCount : 8;
        // The buffer belongs to this block, so the pointer is dropped from the rom_ member before
        // the block ends and frees it.
        rom_.units = nullptr;
        if (e) fail(e);
        bool found = false;
        // The first unit with the served specifier id is kept, and GetDeviceIds later answers from
        // it.
        for (ULONG i = 0; i < n && !found; ++i)
            if (units[i].specifierId == kServedUnitSpecId) {
                unit_ = units[i];
                found = true;
            }
        if (!found) fail(FWERR_NOT_FOUND);
    }
    (void)C1394Device::Close();
    identity_ = LoadIdentity(bus, rom_, false);
    // Replaces the model name that LoadIdentity delivered; GetDeviceString returns this text for
    // type 2.
    CopyDeviceString(identity_.modelName, "Windows");

    if (const ULONG e = ready()) fail(e);
    // Units an earlier run left connected are removed.
    if (const ULONG e = C1394Device::Open()) fail(e);
    ULONG count = 0;
    ULONG e = GetDeviceTable(&cachedCount_, cache_, settings_);
    count = cachedCount_;
    if (e == 0 && count > kPCMaxDevices) e = FWERR_NOT_FOUND;
    if (e == 0 && count > 0) {
        // The ids are copied out first because RemoveDevices can refresh cache_ while it works.
        ULONG64 ids[kPCMaxDevices] = {};
        for (ULONG i = 0; i < count; ++i) ids[i] = cache_[i].deviceId;
        e = RemoveDevices(count, ids);
    }
    if (e) fail(e);
    (void)C1394Device::Close();
}

CPCTransporter::~CPCTransporter()
{
    // Close has to run before the deletes: it takes the handler sets off the controller's lists
    // and stops the threads that use these records.
    if (C1394Device::IsOpen()) (void)Close();
    delete[] cache_;
    delete settings_;
    delete vars_->notificationHandlers;
    delete vars_->deviceRequestHandlers;
    delete vars_->deviceRequestThread;  // null when its thread outlived the stop
    delete vars_->notificationThread;
    delete vars_;
}

HANDLE CPCTransporter::handle() const
{
    // The driver handle belongs to the object two levels up, so this class never closes it.
    return const_cast<CPCTransporter*>(this)->GetParent()->GetParent()->driverHandle();
}

ULONG CPCTransporter::checkOpenAndHandle(HANDLE* h)
{
    // The open check comes first, so a closed device reports FWERR_NOT_OPEN whatever state the
    // handle is in.
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    *h = handle();
    return *h == INVALID_HANDLE_VALUE ? FWERR_INVALID_HANDLE : 0;
}

void CPCTransporter::clearNames()
{
    for (auto& line : names_) clearLine(line);
}

// ---- Open and close: the handler lists and the two driver-event threads ----

ULONG CPCTransporter::Open()
{
    // A second Open succeeds without registering the handler sets or starting the threads again.
    if (C1394Device::IsOpen()) return 0;
    if (const ULONG e = C1394Device::Open()) return e;
    C1394Ctrl* ctrl = GetParent()->ctrl();
    C1394HandlerSet* notifications = vars_->notificationHandlers;
    C1394HandlerSet* requests = vars_->deviceRequestHandlers;
    // Both event threads need a thread to post to. An id of 0 means there is none, and the base
    // device is closed again before the error is returned.
    const DWORD target = ctrl->GetPostThreadId();
    if (!notifications || !requests || target == 0) {
        (void)C1394Device::Close();
        return FWERR_REGISTRY;
    }
    const C1394InterfaceRecord* iface = GetParent()->GetParent()->GetRecord();
    notifications->interfaceIndex = iface->index;
    requests->interfaceIndex = iface->index;
    {
        // Each list has its own lock, and the block releases it before the next is taken, so Open
        // never holds both.
        CCriticalSectionLocker g(ctrl->GetLock(kNotificationList));
        (void)ctrl->AddNotificationHandler(notifications);
    }
    {
        CCriticalSectionLocker g(ctrl->GetLock(kDeviceRequestList));
        (void)ctrl->AddDeviceRequestHandler(requests);
    }
    // Reset before the device request thread starts, because that thread is given the address of
    // this member.
    pendingCode_ = kNoPendingRequest;
    C1394EventThread* dr = vars_->deviceRequestThread;
    dr->targetThreadId = target;
    dr->interfaceIndex = iface->index;
    std::memcpy(dr->path, iface->path, sizeof dr->path);
    dr->mask = kDeviceRequestMask;
    dr->state = 0;
    // The thread record points into this object, so the object must live until the thread has
    // stopped.
    dr->code = &pendingCode_;
    dr->payload = &pendingTarget_;
    (void)JmdBusStartDeviceRequestThread(dr);
    // The second thread gets its own copy of the index and path, and has no code or payload
    // pointers.
    C1394EventThread* nt = vars_->notificationThread;
    nt->targetThreadId = target;
    nt->interfaceIndex = iface->index;
    std::memcpy(nt->path, iface->path, sizeof nt->path);
    nt->mask = kNotificationMask;
    nt->state = 0;
    return JmdBusStartNotificationThread(nt);
}

ULONG CPCTransporter::Close()
{
    if (!C1394Device::IsOpen()) return 0;
    C1394Ctrl* ctrl = GetParent()->ctrl();
    const struct {
        ULONG list;
        C1394HandlerSet* set;
    } lists[] = {{kNotificationList, vars_->notificationHandlers}, {kDeviceRequestList, vars_->deviceRequestHandlers}};
    // Entries are passed to the post thread's DisposeEntry under the list's lock, as removeHandler
    // does, and not deleted here. Handlers therefore don't outlive a Close and must be added again
    // after the next Open.
    for (const auto& l : lists) {
        CCriticalSectionLocker g(ctrl->GetLock(l.list));
        for (C1394HandlerEntry* e : l.set->entries) ctrl->GetPostThread()->DisposeEntry(l.list, e);
        l.set->entries.clear();
    }
    {
        CCriticalSectionLocker g(ctrl->GetLock(kNotificationList));
        (void)ctrl->RemoveNotificationHandler(vars_->notificationHandlers);
    }
    {
        CCriticalSectionLocker g(ctrl->GetLock(kDeviceRequestList));
        (void)ctrl->RemoveDeviceRequestHandler(vars_->deviceRequestHandlers);
    }
    // The loop holds the address of each member pointer, because a record may have to be replaced.
    for (C1394EventThread** t : {&vars_->deviceRequestThread, &vars_->notificationThread}) {
        if (!(*t)->thread) continue;
        // A false result means the thread may still be running and using its record. That record
        // is then left to it, and a new one takes its place for the next Open.
        if (JmdBusStopEventThread(*t, 5000)) {
            (*t)->thread = nullptr;
        } else {
            *t = new (std::nothrow) C1394EventThread;  // the old record stays with its thread
        }
    }
    return C1394Device::Close();
}

// ---- Identity and simple operations ----

ULONG CPCTransporter::GetGeneration()
{
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    ULONG in = 0, out = 0;
    DWORD bytes = 0;
    // A failed call is reported as generation 0.
    if (!DeviceIoControl(h, IOCTL_JMDBUS_GET_GENERATION, &in, sizeof in, &out, sizeof out, &bytes, nullptr)) return 0;
    return out;
}

ULONG CPCTransporter::GetDeviceIds(ULONG type, ULONG* ids)
{
    return IdentityIds(type, identity_, rom_, unit_, ids);
}

ULONG CPCTransporter::GetDeviceString(ULONG type, char* text)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    if (!text) return FWERR_INVALID_PARAMETER;
    switch (type) {
    case 1:
        CopyDeviceString(text, identity_.vendorName);
        return 0;
    case 2:
        CopyDeviceString(text, identity_.modelName);
        return 0;
    case 4:
        CopyDeviceString(text, rom_.modelText.text);
        return 0;
    case 257:
        // Type 257 answers with a fixed text, and SetDeviceString refuses to change it.
        CopyDeviceString(text, "Raz Ar Areruz");
        return 0;
    // These two types empty the caller's text before refusing; unknown types below leave it alone.
    case 3:
    case 258:
        text[0] = 0;
        return FWERR_NOT_SUPPORTED;
    default:
        return FWERR_NOT_SUPPORTED;
    }
}

ULONG CPCTransporter::SetDeviceString(ULONG type, const char*)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    // No string can be set. Type 257 gets its own error code to tell a text that can't be changed
    // from a type that isn't accepted.
    return type == 257 ? FWERR_NOT_SUPPORTED : FWERR_INVALID_PARAMETER;
}

ULONG CPCTransporter::GetMaxSpeed(ULONG* mbits)
{
    if (!mbits) return FWERR_INVALID_PARAMETER;
    // The low three bits of the bus options hold the speed code, where 100 shifted left by the
    // code gives Mbit/s: 3 gives 800 and 5 gives 3200. Codes 0 to 2, 6 and 7 are all reported as
    // 400.
    switch (rom_.busOptions & 7) {
    case 3:
        *mbits = 800;
        break;
    case 4:
        *mbits = 1600;
        break;
    case 5:
        *mbits = 3200;
        break;
    default:
        *mbits = 400;
    }
    return 0;
}

ULONG CPCTransporter::IsStreaming(UCHAR, bool* streaming)
{
    // The flag records what this object last did successfully; the driver isn't asked.
    if (streaming) *streaming = streaming_;
    return 0;
}

ULONG CPCTransporter::GetSytInterval(ULONG, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    // Uses sampleRate_, which AddDevices sets and RemoveDevices puts back to -1 once no unit is
    // left, so without units the result is FWERR_RATE_UNAVAILABLE and *value is 0.
    if (sampleRate_ == 44100 || sampleRate_ == 48000) *value = 8;
    else if (sampleRate_ == 88200 || sampleRate_ == 96000) *value = 16;
    else return FWERR_RATE_UNAVAILABLE;
    return 0;
}

ULONG CPCTransporter::GetSytOffset(ULONG, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    // The rate here comes from the last decoded device table, not from sampleRate_.
    switch (settings_->sampleRate) {
    case 44100:
        *value = 13418;
        break;
    case 88200:
        *value = 13369;
        break;
    case 48000:
    case 96000:
        *value = 13320;
        break;
    default:
        break;
    }
    return 0;
}

ULONG CPCTransporter::GetClockPeriod(ULONG, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    // A rate of 0 has no period (and would divide by zero).
    if (!streaming_ || settings_->sampleRate == 0) return FWERR_RATE_UNAVAILABLE;
    *value = ULONG(std::floor(24576000.0 / settings_->sampleRate + 0.5));
    return 0;
}

ULONG CPCTransporter::GetPlugDelay(ULONG plug, ULONG* value)
{
    return GetSytOffset(plug, value);
}

ULONG CPCTransporter::AdjustInputPhase(ULONG, const ULONG*)
{
    // Accepts the request and changes nothing.
    return 0;
}

ULONG CPCTransporter::GetSupportedPlugModes(UCHAR, ULONG, ULONG capacity, ULONG* list, ULONG* count)
{
    // A null list is allowed when capacity is 0; *count then comes back as 0, although mode 0 is
    // the one supported mode.
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    if (capacity) list[0] = 0;
    *count = capacity ? 1 : 0;
    return 0;
}

ULONG CPCTransporter::GetSupportedSampleRates(UCHAR, ULONG, ULONG capacity, ULONG* list, ULONG* count)
{
    if (!count || (capacity && !list)) return FWERR_INVALID_PARAMETER;
    // At most four rates are written, but *count reports 4 in any case. With a capacity of 2 the
    // list gets 44100 and 48000 and the count is still 4, which tells the caller how much room to
    // provide.
    const ULONG n = capacity < 5 ? capacity : 4;
    for (ULONG i = 0; i < n && i < 4; ++i) list[i] = kRates[i];
    *count = 4;
    return 0;
}

ULONG CPCTransporter::GetPlugMode(UCHAR, ULONG, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    return 0;
}

ULONG CPCTransporter::GetSampleRatesByKind(UCHAR, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count)
{
    // Both calls give the same list, since GetSupportedSampleRates ignores kind and plug.
    return GetSupportedSampleRates(kind, plug, capacity, list, count);
}

// ---- The configuration family ----

ULONG CPCTransporter::readTable(ULONG* count, PCDeviceEntry* entries, PCStreamSettings* settings, HANDLE h)
{
    std::unique_ptr<JMDBUS_DEVICE_TABLE> table(new (std::nothrow) JMDBUS_DEVICE_TABLE);
    if (!table) return FWERR_OUT_OF_MEMORY;
    std::memset(table.get(), 0, sizeof *table);
    *count = 0;
    std::memset(entries, 0, sizeof(PCDeviceEntry) * kPCMaxDevices);
    std::memset(settings, 0, sizeof *settings);
    // The header carries the current generation when the table is handed to the driver read, so it
    // must be set after the clearing above.
    table->Header.Generation = GetGeneration();
    if (const ULONG e = JmdBusReadDeviceTable(h, *table)) return e;
    // names_ and busSpeed_ supply what isn't taken from the table, so both must be up to date
    // before a read.
    return DecodeDeviceTable(*table, names_, busSpeed_, count, entries, settings);
}

ULONG CPCTransporter::GetDeviceTable(ULONG* count, PCDeviceEntry* entries, PCStreamSettings* settings)
{
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    if (!count || !entries || !settings) return FWERR_INVALID_PARAMETER;
    return readTable(count, entries, settings, h);
}

// Re-reads the table only when the driver's generation differs from the remembered one; otherwise
// the cache is taken as current and no table is read.
ULONG CPCTransporter::refresh()
{
    const ULONG g = GetGeneration();
    if (g == cachedGeneration_) return 0;
    cachedGeneration_ = g;
    return GetDeviceTable(&cachedCount_, cache_, settings_);
}

ULONG CPCTransporter::AddDevices(ULONG count, const PCDeviceEntry* entries, const PCStreamSettings* settings)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    if (count < 1 || count > kPCMaxDevices || !entries || !settings) return FWERR_INVALID_PARAMETER;
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    // The name cache: the lines of the units already connected, then the new ones (three lines).
    if (cachedCount_ + count > kPCMaxDevices) return FWERR_INVALID_PARAMETER;
    auto c = newCommand(JMDBUS_CMD_ADD_DEVICES, 0);
    if (!c) return FWERR_OUT_OF_MEMORY;
    // Direct is 1 while a device request is pending and 0 otherwise. The limits of all new units
    // are checked in this call, before any state changes.
    if (const ULONG e = BuildAddDevices(count, entries, *settings, pendingCode_ != kNoPendingRequest ? 1 : 0, *c)) return e;
    // The new cache is put together in a local array, so a refused command leaves names_ as it
    // was.
    PCDeviceCacheEntry names[kPCMaxDevices];
    for (ULONG i = 0; i < cachedCount_; ++i) {
        names[i].deviceId = cache_[i].deviceId;
        std::memcpy(names[i].receiveName, cache_[i].receive.name, kPCStreamNameLength);
        std::memcpy(names[i].transmitName, cache_[i].transmit.name, kPCStreamNameLength);
    }
    for (ULONG i = 0; i < count; ++i) {
        PCDeviceCacheEntry& line = names[cachedCount_ + i];
        line.deviceId = entries[i].deviceId;
        std::memcpy(line.receiveName, entries[i].receive.name, kPCStreamNameLength);
        std::memcpy(line.transmitName, entries[i].transmit.name, kPCStreamNameLength);
    }
    if (const ULONG e = JmdBusSendConfigCommand(h, *c)) return e;
    // The names and the speed must be stored before the table is read below, since decoding looks
    // up names by device id and copies the speed into the settings.
    std::memcpy(names_, names, sizeof names_);
    busSpeed_ = LONG(settings->busSpeed);
    sampleRate_ = LONG(settings->sampleRate);
    // Remembering the new generation keeps the next refresh from reading the same table again.
    cachedGeneration_ = GetGeneration();
    return GetDeviceTable(&cachedCount_, cache_, settings_);
}

ULONG CPCTransporter::RemoveDevices(ULONG count, const ULONG64* ids)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    if (!ids || count < 1 || count > kPCMaxDevices) return FWERR_INVALID_PARAMETER;
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    // As in AddDevices, Direct is set only while a device request is pending.
    auto c = newCommand(JMDBUS_CMD_REMOVE_DEVICES, pendingCode_ != kNoPendingRequest ? 1 : 0);
    if (!c) return FWERR_OUT_OF_MEMORY;
    c->DeviceCount = count;
    for (ULONG i = 0; i < count; ++i) c->Devices[i].DeviceId = ids[i];
    // Brings cachedCount_ up to date first, so the check below compares with the units connected
    // now.
    if (const ULONG e = refresh()) return e;
    if (cachedCount_ < count) return FWERR_INVALID_PARAMETER;
    if (const ULONG e = JmdBusSendConfigCommand(h, *c)) return e;
    // Only while a device request is pending: the driver raises the devices bit itself otherwise.
    if (pendingCode_ != kNoPendingRequest) (void)JmdBusPostNotification(h, JMDBUS_NOTIFY_DEVICES);
    cachedGeneration_ = GetGeneration();
    const ULONG e = GetDeviceTable(&cachedCount_, cache_, settings_);
    // With the last unit gone the stream state goes back to its idle values. A streaming_ left
    // true would make the next StartStreaming return at once without sending its command.
    if (cachedCount_ == 0) {
        streaming_ = false;
        sampleRate_ = -1;
        busSpeed_ = -1;
        clearNames();
    }
    return e;
}

ULONG CPCTransporter::StartStreaming(UCHAR)
{
    // This check comes before the open check, so a repeated start succeeds without reaching the
    // driver.
    if (streaming_) return 0;
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    if (const ULONG e = refresh()) return e;
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    auto c = newCommand(JMDBUS_CMD_START_STREAMING, JMDBUS_COMMAND_DIRECT);
    if (!c) return FWERR_OUT_OF_MEMORY;
    const ULONG e = JmdBusSendConfigCommand(h, *c);
    // The flag follows the driver's answer: after a failed start it stays false, and the call can
    // be repeated.
    if (e == 0) streaming_ = true;
    return e;
}

ULONG CPCTransporter::StopStreaming(UCHAR)
{
    // Mirrors StartStreaming: stopping when nothing streams is a success, and the flag is cleared
    // only after the driver accepts the command.
    if (!streaming_) return 0;
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    if (const ULONG e = refresh()) return e;
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    auto c = newCommand(JMDBUS_CMD_STOP_STREAMING, JMDBUS_COMMAND_DIRECT);
    if (!c) return FWERR_OUT_OF_MEMORY;
    const ULONG e = JmdBusSendConfigCommand(h, *c);
    if (e == 0) streaming_ = false;
    return e;
}

ULONG CPCTransporter::PushDeviceState(ULONG changes, ULONG count, const PCDeviceEntry* entries, const PCStreamSettings* settings)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    if (count < 1 || count > kPCMaxDevices || !entries || !settings) return FWERR_INVALID_PARAMETER;
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    // Read once, because the device request thread holds the address of pendingCode_ and all rows
    // should be compared with the same value.
    const ULONG pending = pendingCode_;
    ULONG posted = 0;
    for (const ChangeRow& row : kChanges) {
        // The change the pending device request asks for is finished by CompleteDeviceRequest.
        if (!(changes & row.bit) || row.bit == pending || row.subCommand == 0) continue;
        // Each changed row gets a fresh zeroed command, so fields of one change can't leak into
        // the next. An error ends the push there: commands already sent stay in force and no
        // notification is posted.
        auto c = newCommand(row.subCommand, JMDBUS_COMMAND_DIRECT);
        if (!c) return FWERR_OUT_OF_MEMORY;
        c->DeviceCount = count;
        // Sample rate and word clock master belong to the whole group, so they go into the command
        // itself and the unit entries stay empty.
        if (row.subCommand == JMDBUS_CMD_SET_SAMPLE_RATE) {
            if (!knownRate(settings->sampleRate)) return FWERR_INVALID_PARAMETER;
            c->SampleRate = settings->sampleRate;
        } else if (row.subCommand == JMDBUS_CMD_SET_WORD_CLOCK_MASTER) {
            c->WordClockMaster = settings->wordClockMaster;
        } else {
            for (ULONG i = 0; i < count; ++i)
                if (const ULONG e = fillChange(row.subCommand, c->Devices[i], entries[i], *settings)) return e;
        }
        if (const ULONG e = JmdBusSendConfigCommand(h, *c)) return e;
        posted |= row.notification;
    }
    // One notification covers all rows and is posted after the last command, so a listener that
    // reads the state then finds every change in place.
    if (const ULONG e = JmdBusPostNotification(h, posted)) return e;
    return refresh();
}

// ---- Handler lists ----

ULONG CPCTransporter::addHandler(ULONG list, C1394HandlerSet* set, C1394CodeCallback fn, void* user)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    // The lock spans both the search for a duplicate and the insertion, so two threads can't add
    // the same pair twice.
    CCriticalSectionLocker g(GetParent()->ctrl()->GetLock(list));
    // A handler is identified by function and user pointer together. Adding the same pair again
    // succeeds without a second entry, so one removal is enough.
    for (const C1394HandlerEntry* e : set->entries)
        if (e->code == fn && e->context == user) return 0;
    auto* e = new (std::nothrow) C1394HandlerEntry;
    if (!e) return FWERR_OUT_OF_MEMORY;
    e->code = fn;
    e->context = user;
    // Growing the list can throw; the entry is freed and the failure becomes an error code, so no
    // exception leaves this method.
    try {
        set->entries.push_back(e);
    } catch (const std::bad_alloc&) {
        delete e;
        return FWERR_OUT_OF_MEMORY;
    }
    return 0;
}

ULONG CPCTransporter::removeHandler(ULONG list, C1394HandlerSet* set, C1394CodeCallback fn, void* user)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    C1394Ctrl* ctrl = GetParent()->ctrl();
    CCriticalSectionLocker g(ctrl->GetLock(list));
    for (auto it = set->entries.begin(); it != set->entries.end(); ++it) {
        if ((*it)->code != fn || (*it)->context != user) continue;
        C1394HandlerEntry* e = *it;
        // The entry leaves the list before it is handed over for disposal. The method returns
        // right after, because erase has made the iterator invalid.
        set->entries.erase(it);
        ctrl->GetPostThread()->DisposeEntry(list, e);
        return 0;
    }
    return FWERR_NOT_FOUND;
}

ULONG CPCTransporter::AddNotificationHandler(C1394CodeCallback fn, void* user)
{
    return addHandler(kNotificationList, vars_->notificationHandlers, fn, user);
}
ULONG CPCTransporter::RemoveNotificationHandler(C1394CodeCallback fn, void* user)
{
    return removeHandler(kNotificationList, vars_->notificationHandlers, fn, user);
}
ULONG CPCTransporter::AddDeviceRequestHandler(C1394CodeCallback fn, void* user)
{
    return addHandler(kDeviceRequestList, vars_->deviceRequestHandlers, fn, user);
}
ULONG CPCTransporter::RemoveDeviceRequestHandler(C1394CodeCallback fn, void* user)
{
    return removeHandler(kDeviceRequestList, vars_->deviceRequestHandlers, fn, user);
}

// ---- Device requests, rates, units ----

ULONG CPCTransporter::CompleteDeviceRequest(ULONG code, ULONG failed)
{
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    // The code is a position from 1 to 7, not a bit mask.
    if (code < 1 || code > 7) return FWERR_INVALID_PARAMETER;
    JMDBUS_DEVICE_REQUEST r{};
    // The position becomes a single bit: code 1 gives 0x1 and code 3 gives 0x4. Only a failed
    // value of exactly 1 adds the failure flag; any other value counts as success.
    r.Request = (1u << (code - 1)) | (failed == 1 ? JMDBUS_REQUEST_FAILED : 0);
    // The request counts as finished here even if the driver call below fails. From now on
    // AddDevices and RemoveDevices send with Direct 0 again.
    pendingCode_ = kNoPendingRequest;
    return JmdBusCompleteDeviceRequest(h, r);
}

ULONG CPCTransporter::SetSampleRateList(ULONG count, const ULONG* rates)
{
    if (!C1394Device::IsOpen()) return FWERR_NOT_OPEN;
    // A count of 0 is accepted and sends an empty list, but the pointer must not be null even
    // then. The rates themselves aren't compared with kRates.
    if (count > JMDBUS_MAX_RATES || !rates) return FWERR_INVALID_PARAMETER;
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    JMDBUS_SAMPLE_RATE_LIST list{};
    list.Count = count;
    for (ULONG i = 0; i < count; ++i) list.Rates[i] = rates[i];
    return JmdBusSetSampleRateList(h, list);
}

ULONG CPCTransporter::GetDeviceRequestTarget(ULONG64* deviceId)
{
    const ULONG code = pendingCode_;
    // These three requests concern a single unit, whose id is in pendingTarget_. The caller may
    // pass null to learn only whether there is a target.
    if (code == PC_CHANGE_CLOCK_SOURCE || code == PC_CHANGE_DIGITAL_IO_MODE || code == PC_CHANGE_IDENTIFY_DEVICE) {
        if (deviceId) *deviceId = pendingTarget_;
        return 0;
    }
    if (code == kNoPendingRequest) return FWERR_NO_REQUEST_TARGET;
    // code & (code - 1) is zero only for a single bit. 0x40 & 0x3F is 0, so 0x40 is a request
    // without a target unit; 0x41 & 0x40 is 0x40, so 0x41 falls through to FWERR_NOT_FOUND.
    if (code >= 0x1 && code <= 0x800 && (code & (code - 1)) == 0) return FWERR_NO_REQUEST_TARGET;
    return FWERR_NOT_FOUND;
}

ULONG CPCTransporter::EnableDevice(ULONG idLow, ULONG idHigh)
{
    HANDLE h = nullptr;
    if (const ULONG e = checkOpenAndHandle(&h)) return e;
    // The cast must come before the shift, since ULONG is 32 bits wide on Windows and can't be
    // shifted by 32. A high half of 1 and a low half of 2 give 0x100000002.
    return JmdBusEnableDevice(h, (ULONG64(idHigh) << 32) | idLow);
}

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394

#endif  // !LIB1394_SERVER_TRANSPORTERS
