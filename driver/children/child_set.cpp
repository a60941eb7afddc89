// The bus device's children: unit slots, the channel and port name tables and their pin names,
// creating and retiring children, the bus relations and the waits for Plug and Play.
#include "children/child.h"
#include "config/config.h"
#include "stream/streamengine.h"

#include <ntstrsafe.h>

#include "device/support/settings.h"

namespace jmdbus {
namespace {

// Turns the unit table into name tables and a MIDI route map, and from these into child devices
// that Plug and Play can find. rebuildNameTables comes first, checkAudioChildChanges then records
// the channel counts, and createAudioChild reads them. Retiring a child only clears its flags; the
// next bus relations answer leaves it out and marks it removed. The waits ask for such an answer
// and poll until the children have reached the wanted state. The child list is shared, so walks
// over it pick the children whose family is this object.
constexpr ULONG kPathTag = PoolTag("Jknm");
constexpr ULONG kRelationsTag = PoolTag("Jrel");
// Real entries are at most 63 * 8 + 7 = 511, so this value cannot be mistaken for a route.
constexpr USHORT kUnmapped = 0xFFFF;
// The waits for Plug and Play end after this long (100 ns units) and poll every millisecond.
constexpr ULONGLONG kChildWaitLimit = 10ull * 10000000ull;
constexpr LONGLONG kChildPoll = -10000;

// Pin-name GUIDs of the unit slots: transmit-side and receive-side ports.
constexpr GUID kSlotGuids[3][2] = {
    {{0xD4549845, 0xF125, 0x4786, {0x85, 0xFD, 0xA3, 0xE1, 0x82, 0x24, 0xC3, 0x9F}},
     {0x36CFC870, 0x3ED1, 0x444C, {0x91, 0x32, 0xD4, 0xCD, 0x51, 0x93, 0xF4, 0xEC}}},
    {{0x0B204BB3, 0xC7B8, 0x43D3, {0x85, 0xFE, 0x1B, 0x31, 0xE8, 0x37, 0xC6, 0x61}},
     {0xD09A57E6, 0x0BCF, 0x4000, {0x8F, 0xDB, 0xB0, 0xCC, 0x3B, 0x18, 0xCD, 0x61}}},
    {{0xF1E0E6A6, 0x0336, 0x4144, {0xB6, 0x87, 0x1D, 0x8D, 0xEE, 0xE0, 0x83, 0x83}},
     {0xEA68AE50, 0xC360, 0x4237, {0x94, 0xBF, 0x40, 0xD2, 0x77, 0xF5, 0x9E, 0xCA}}},
};
// Audio pins have no unit slot: the position in the name table is added to Data1 of these bases.
constexpr GUID kPlaybackBase = {0xCFF6D9AA, 0xE13B, 0x42CC, {0xB5, 0x4B, 0xE0, 0xBC, 0xA9, 0xB5, 0x3F, 0xAE}};
constexpr GUID kCaptureBase = {0x7215CA25, 0x31CE, 0x4D3B, {0xA7, 0xFC, 0x72, 0x87, 0xC0, 0x6D, 0xCE, 0xA5}};
constexpr GUID kNoGuid = {};

// Stops at max, so a text that fills its field without a terminator is not read past its end.
ULONG textLength(const CHAR* text, ULONG max)
{
    ULONG n = 0;
    while (n < max && text[n]) ++n;
    return n;
}

// "%s %s" of the unit's device name and the channel or port name, cut to 65 characters.
template <ULONG N>
void addName(NameTable<N>& t, const UnitNode* n, LONG slot, ULONG index, ULONG channel, const CHAR* item)
{
    // A full table drops further names without an error, so its count never exceeds N and stays
    // usable as a loop limit.
    if (t.count >= N) return;
    NameEntry& e = t.entries[t.count++];
    // Entries are reused at each rebuild; zeroing removes the rest of a longer earlier name. A
    // unit "Desk" with the item "Out 1" gives "Desk Out 1".
    RtlZeroMemory(&e, sizeof e);
    e.deviceNumber = n->entry.DeviceNumber;
    e.slot = slot;
    e.index = index;
    e.channel = channel;
    ULONG at = 0;
    const ULONG dn = textLength(n->entry.DeviceName, JMDBUS_TEXT_LENGTH);
    for (ULONG i = 0; i < dn && at < 65; ++i) e.name[at++] = n->entry.DeviceName[i];
    if (at < 65) e.name[at++] = ' ';
    const ULONG in = textLength(item, JMDBUS_TEXT_LENGTH);
    for (ULONG i = 0; i < in && at < 65; ++i) e.name[at++] = item[i];
}

// Limits the count stored in the entry to the size of the Streams array, which the loops over
// streams depend on.
ULONG streamCount(const JMDBUS_DEVICE_ENTRY& e)
{
    return e.StreamCount < JMDBUS_MAX_DEVICE_STREAMS ? e.StreamCount : JMDBUS_MAX_DEVICE_STREAMS;
}

bool hasMidi(const JMDBUS_DEVICE_ENTRY& e)
{
    for (ULONG i = 0; i < streamCount(e); ++i)
        if (e.Streams[i].MidiPortCount) return true;
    return false;
}

// Writes one pin name under the GUID formed by adding a number to Data1. A path or key failure is
// turned into STATUS_INSUFFICIENT_RESOURCES, the one status that makes updateKsNames stop.
NTSTATUS writePinName(const GUID& base, ULONG add, const CHAR* name)
{
    const ULONG data1 = base.Data1 + add;
    // The fixed part has 67 characters and the braced GUID 38, so 105 and the terminator fit in
    // 128.
    WCHAR path[128];
    NTSTATUS s = RtlStringCbPrintfW(path, sizeof path,
                                    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\"
                                    u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                                    data1, base.Data2, base.Data3, base.Data4[0], base.Data4[1], base.Data4[2], base.Data4[3],
                                    base.Data4[4], base.Data4[5], base.Data4[6], base.Data4[7]);
    if (!NT_SUCCESS(s)) return STATUS_INSUFFICIENT_RESOURCES;
    kit::RegistryKey key;
    if (!NT_SUCCESS(key.create(path, KEY_ALL_ACCESS))) return STATUS_INSUFFICIENT_RESOURCES;
    WCHAR value[32];
    RtlZeroMemory(value, sizeof value);
    // At most 31 characters are kept, so the zeroed array of 32 always has its terminator. Names
    // in the tables can be longer and are cut here.
    const ULONG n = textLength(name, 31);
    // The cast to UCHAR prevents sign extension: the character 0xE4 becomes 0x00E4 and not 0xFFE4.
    for (ULONG i = 0; i < n; ++i) value[i] = static_cast<UCHAR>(name[i]);
    // The length includes the terminator, as REG_SZ expects: 10 characters are written as 22
    // bytes.
    return key.setValue(u"Name", REG_SZ, value, (n + 1) * sizeof(WCHAR));
}

}  // namespace

ChildDevices::ChildDevices(IChildHost& host, Configuration& config, CJmrFWStreamEngine& engine, ChildList& list)
    : host_(host), config_(config), engine_(engine), list_(list)
{
    // A synchronization event resets itself when a wait takes it, and a signal that comes before
    // the wait is kept until then.
    KeInitializeEvent(&activity_, SynchronizationEvent, FALSE);
    // Until the first rebuild no port has a route, so early MIDI writes are refused instead of
    // landing in ring 0.
    for (auto& row : midiOutMap_)
        for (USHORT& e : row) e = kUnmapped;
}

ChildDevices::~ChildDevices() = default;

// ---- unit slots ------------------------------------------------------------------------------------

LONG ChildDevices::takeUnitSlot()
{
    // Hands out the lowest free slot of three, or -1 when all are taken. The caller keeps the
    // number and gives it back through freeUnitSlot.
    kit::SpinLockGuard g(slotLock_);
    for (LONG i = 0; i < 3; ++i) {
        if (slots_[i].inUse) continue;
        slots_[i].inUse = true;
        return i;
    }
    return -1;
}

void ChildDevices::freeUnitSlot(LONG slot)
{
    // Accepts the -1 of a failed takeUnitSlot, so a unit without a slot can be released in the
    // same way.
    if (slot < 0 || slot > 2) return;
    kit::SpinLockGuard g(slotLock_);
    slots_[slot].inUse = false;
}

// Returns a reference to a constant for any slot number. A unit without a slot gets kNoGuid
// instead of an access outside the table.
const GUID& ChildDevices::slotGuid(LONG slot, bool transmitSide)
{
    if (slot < 0 || slot > 2) return kNoGuid;
    return kSlotGuids[slot][transmitSide ? 0 : 1];
}

// ---- names ---------------------------------------------------------------------------------------

void ChildDevices::rebuildNameTables()
{
    // Refills the four name tables from the units, then derives the MIDI routes from them. Streams
    // whose engine side is absent are left out, so the tables name what can actually be attached.
    CJmrFWStream* host = engine_.transmitStream();
    // The receive streams that exist, by channel (the slots change only under the device mutex).
    const auto received = [&](ULONG channel) {
        for (CJmrFWStream* r : engine_.receiveSlots)
            if (r && r->streamId == channel) return true;
        return false;
    };
    // Setting the counts to zero is enough to empty the tables, because addName clears an entry
    // before filling it.
    playback_.count = midiOut_.count = capture_.count = midiIn_.count = 0;
    {
        UnitTable& units = config_.units();
        kit::SpinLockGuard g(units.lock());
        units.forEachUnlocked([&](UnitNode* n) {
            for (ULONG k = 0; k < streamCount(n->entry); ++k) {
                const JMDBUS_STREAM_ENTRY& s = n->entry.Streams[k];
                // Port and channel counts come from the unit's entry and are cut to the array
                // sizes before they index the name arrays.
                const ULONG ports = s.MidiPortCount < JMDBUS_MAX_MIDI_PORTS ? s.MidiPortCount : JMDBUS_MAX_MIDI_PORTS;
                const ULONG channels = s.ChannelCount < JMDBUS_MAX_STREAM_CHANNELS ? s.ChannelCount : JMDBUS_MAX_STREAM_CHANNELS;
                if (s.Kind == JMDBUS_STREAM_KIND_TRANSMIT && host) {
                    for (ULONG p = 0; p < ports; ++p) addName(midiOut_, n, n->transmitSlot, p, s.Channel, s.MidiPortNames[p]);
                    // Audio entries carry slot -1 since their pin names come from the audio bases;
                    // MIDI entries need the unit's slot to find their GUID.
                    for (ULONG c = 0; c < channels; ++c) addName(playback_, n, -1, c, s.Channel, s.ChannelNames[c]);
                } else if (s.Kind == JMDBUS_STREAM_KIND_RECEIVE && received(s.Channel)) {
                    for (ULONG p = 0; p < ports; ++p) addName(midiIn_, n, n->receiveSlot, p, s.Channel, s.MidiPortNames[p]);
                    for (ULONG c = 0; c < channels; ++c) addName(capture_, n, -1, c, s.Channel, s.ChannelNames[c]);
                }
            }
            return true;
        });
    }
    playbackRate_ = captureRate_ = config_.sampleRate();
    playbackWidth_ = captureWidth_ = 24;
    // The MIDI-out ports share data slots after the host stream's PCM channels, eight to a slot.
    const ULONG pcm = host ? playback_.count : 0;
    // Taken after the unit lock is released, so the two are not nested here. It keeps midiOutRoute
    // from reading the map between the wipe and the refill.
    kit::SpinLockGuard g(midiMapLock_);
    for (auto& row : midiOutMap_)
        for (USHORT& e : row) e = kUnmapped;
    for (ULONG i = 0; i < midiOut_.count; ++i) {
        const NameEntry& e = midiOut_.entries[i];
        const ULONG slot = i / 8 + pcm;
        // With 10 playback names, MIDI port number 11 in the table gets slot 11 / 8 + 10 = 11 and
        // ring 11 * 8 + 3 = 91. A port outside these limits stays unmapped and takes no bytes.
        if (e.deviceNumber < 256 && e.index < 32 && slot < 64) midiOutMap_[e.deviceNumber][e.index] = static_cast<USHORT>(slot * 8 + i % 8);
    }
}

// Translates device and port to a ring index for midiWrite. The ring argument is written only when
// the answer is true.
bool ChildDevices::midiOutRoute(ULONG deviceNumber, ULONG port, ULONG* ring)
{
    if (deviceNumber >= 256 || port >= 32) return false;
    kit::SpinLockGuard g(midiMapLock_);
    const USHORT e = midiOutMap_[deviceNumber][port];
    if (e == kUnmapped) return false;
    *ring = e;
    return true;
}

NTSTATUS ChildDevices::updateKsNames(ULONG table)
{
    PAGED_CODE();
    // Tables 0 and 2 are playback and capture, 1 and 3 MIDI out and MIDI in. The pointer pair
    // exists because the two sorts differ in size; an unknown number leaves both null and the
    // count 0.
    const NameTable<64>* wide = table == 0 ? &playback_ : table == 2 ? &capture_ : nullptr;
    const NameTable<32>* midi = table == 1 ? &midiOut_ : table == 3 ? &midiIn_ : nullptr;
    const ULONG count = wide ? wide->count : midi ? midi->count : 0;
    for (ULONG i = 0; i < count; ++i) {
        const NameEntry& e = wide ? wide->entries[i] : midi->entries[i];
        const GUID& base = table == 0 ? kPlaybackBase : table == 2 ? kCaptureBase : slotGuid(e.slot, table == 1);
        // Audio counts through the whole table, so the third playback name gets the base plus 2.
        // MIDI counts per unit: port 3 of a unit gets its slot GUID plus 3.
        const ULONG add = wide ? i : e.index;
        // Ends the table at this status; any other error from setting the value is passed over and
        // the next name is tried.
        if (writePinName(base, add, e.name) == STATUS_INSUFFICIENT_RESOURCES) return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Handles the MIDI tables before the audio ones. A table that stops early does not keep the others
// from being written.
void ChildDevices::updateKsNames()
{
    // Failures are not reported to the configuration command.
    for (ULONG table : {1u, 3u, 0u, 2u}) (void)updateKsNames(table);
}

// ---- children --------------------------------------------------------------------------------------

template <class F>
void ChildDevices::forEachChild(F f)
{
    list_.forEach([&](CJmrFWBusChild* c) {
        if (c->family == this) f(c);
        return true;
    });
}

// Creates the device object but does not put it in the list. The caller fills the fields, clears
// DO_DEVICE_INITIALIZING and inserts it, so list walkers do not meet a half-filled child.
CJmrFWBusChild* ChildDevices::makeChild()
{
    CJmrFWBusChild* c = nullptr;
    const NTSTATUS s = kit::Device::create<CJmrFWBusChild>(host_.busDevice()->DriverObject, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                                           FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, 0, &c, this);
    return NT_SUCCESS(s) ? c : nullptr;
}

// Compares the rebuilt tables with the counts recorded last time and then overwrites those counts.
// A second call with the same tables thus reports no change, and createAudioChild must come after
// this one to see the new numbers.
ChildDevices::SideChanges ChildDevices::checkAudioChildChanges()
{
    SideChanges out;
    const auto side = [](ULONG n, ULONG g, ULONG& e, bool& changed, bool& recreate) {
        // n is the new count, g the configured limit, e the recorded count. With g = 8 and e = 8,
        // n = 10 is no change because both are cut to 8, while n = 6 is one. From e = 0, n = 4
        // asks for a new child instead.
        if (e != 0 || n == 0) changed = (e >= g && n < g) || (e < g && n != e);
        else recreate = true;
        e = n < g ? n : g;
    };
    side(playback_.count, config_.wdmPlaybackChannels(), recordedPlayback_, out.playbackChanged, out.playbackRecreate);
    side(capture_.count, config_.wdmCaptureChannels(), recordedCapture_, out.captureChanged, out.captureRecreate);
    // One child can serve both directions, so while playback channels remain, a change on either
    // side is reported for both.
    if ((out.playbackChanged || out.captureChanged) && recordedPlayback_ != 0) out.playbackChanged = out.captureChanged = true;
    return out;
}

bool ChildDevices::createAudioChild()
{
    PAGED_CODE();
    bool present = false;
    // There is at most one audio child in service. A retired one still waiting for its removal
    // does not stand in the way.
    forEachChild([&](CJmrFWBusChild* c) { present = present || (c->isAudio() && c->inService()); });
    if (present) return false;
    CJmrFWBusChild* c = makeChild();
    if (!c) return false;
    c->playbackChannels = recordedPlayback_;
    c->captureChannels = recordedCapture_;
    // The recorded counts decide the kind: 8 and 8 make an AUDIO child, 8 and 0 one for playback
    // only.
    if (c->playbackChannels && c->captureChannels) {
        c->kind = JMDBUS_PDO_KIND_AUDIO;
        c->hasPlayback = c->hasCapture = true;
    } else if (c->playbackChannels) {
        c->kind = JMDBUS_PDO_KIND_PLAYBACK_ONLY;
        c->hasPlayback = true;
    } else if (c->captureChannels) {
        c->kind = JMDBUS_PDO_KIND_CAPTURE_ONLY;
        c->hasCapture = true;
    } else {
        // Nothing to serve: a child that would only be retired again is not made.
        c->destroy();
        return false;
    }
    if (playback_.count) {
        c->rate = playbackRate_;
        c->sampleBits = playbackWidth_;
    }
    // When both directions have channels the capture values win; rebuildNameTables gives the two
    // the same rate and width.
    if (capture_.count) {
        c->rate = captureRate_;
        c->sampleBits = captureWidth_;
    }
    ULONG timeOut = 0;
    c->audioTimeOut = readSetting(kSettingAudioTimeOut, &timeOut, sizeof timeOut) ? timeOut : 5;
    // For devices created after driver initialization the driver has to clear this flag itself,
    // and others cannot attach to the device before that. It comes after the fields are set.
    c->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    list_.insertTail(c);
    return c->inService();
}

bool ChildDevices::createMidiChildren()
{
    PAGED_CODE();
    struct Wanted {
        ULONG64 id;
        ULONG number;
        CHAR name[JMDBUS_TEXT_LENGTH];
        JMDBUS_PDO_MIDI_INFO info;
    };
    // The wanted units are copied under the spin lock and the children made after its release,
    // because creating a device is not allowed at the raised interrupt level.
    Wanted wanted[JMDBUS_MAX_DEVICES];
    ULONG count = 0;
    {
        UnitTable& units = config_.units();
        kit::SpinLockGuard g(units.lock());
        units.forEachUnlocked([&](UnitNode* n) {
            // Units that are not enabled or have no MIDI ports are skipped, as are units beyond
            // the array's capacity.
            if (n->state != JMDBUS_UNIT_STATE_ENABLED || !hasMidi(n->entry) || count == JMDBUS_MAX_DEVICES) return true;
            Wanted& w = wanted[count++];
            RtlZeroMemory(&w, sizeof w);
            w.id = n->entry.DeviceId;
            w.number = n->entry.DeviceNumber;
            RtlCopyMemory(w.name, n->entry.DeviceName, sizeof w.name);
            w.info.DeviceNumber = n->entry.DeviceNumber;
            // There is one set of fields per direction, so if a unit has several streams of a
            // direction, the last one is what the child reports.
            for (ULONG k = 0; k < streamCount(n->entry); ++k) {
                const JMDBUS_STREAM_ENTRY& s = n->entry.Streams[k];
                if (s.Kind == JMDBUS_STREAM_KIND_TRANSMIT) {
                    w.info.TransmitPortCount = s.MidiPortCount;
                    w.info.TransmitChannel = s.Channel;
                    w.info.TransmitPinName = slotGuid(n->transmitSlot, true);
                } else if (s.Kind == JMDBUS_STREAM_KIND_RECEIVE) {
                    w.info.ReceivePortCount = s.MidiPortCount;
                    w.info.ReceiveChannel = s.Channel;
                    w.info.ReceivePinName = slotGuid(n->receiveSlot, false);
                }
            }
            return true;
        });
    }
    bool created = false;
    for (ULONG i = 0; i < count; ++i) {
        bool present = false;
        // Units are matched by device id, not by number, so a unit whose number changed does not
        // get a second child while the first is in service.
        forEachChild([&](CJmrFWBusChild* c) { present = present || (!c->isAudio() && c->deviceId == wanted[i].id && c->inService()); });
        if (present) continue;
        CJmrFWBusChild* c = makeChild();
        // One failed creation leaves out that unit alone; the remaining ones are still tried.
        if (!c) continue;
        c->kind = JMDBUS_PDO_KIND_MIDI;
        c->deviceId = wanted[i].id;
        c->deviceNumber = wanted[i].number;
        c->midiInfo = wanted[i].info;
        // The name only when it has fewer than 32 characters.
        const ULONG n = textLength(wanted[i].name, JMDBUS_TEXT_LENGTH);
        if (n < JMDBUS_TEXT_LENGTH)
            for (ULONG k = 0; k < n; ++k) c->name[k] = static_cast<UCHAR>(wanted[i].name[k]);
        // Both flags are set whatever the port counts are. On a MIDI child they act as the mark
        // that retireChildDevices clears.
        c->hasPlayback = c->hasCapture = true;
        c->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        list_.insertTail(c);
        created = true;
    }
    return created;
}

// Takes children out of use without deleting them, since Plug and Play may still know them. A kind
// other than MIDI selects the audio child and ignores the device number. True means that something
// changed, so repeating the call gives false.
bool ChildDevices::retireChildDevices(ULONG kind, ULONG deviceNumber)
{
    bool changed = false;
    forEachChild([&](CJmrFWBusChild* c) {
        const bool match = kind == JMDBUS_PDO_KIND_MIDI ? (!c->isAudio() && c->deviceNumber == deviceNumber) : c->isAudio();
        if (!match || (!c->hasPlayback && !c->hasCapture)) return;
        c->hasPlayback = c->hasCapture = false;
        changed = true;
    });
    return changed;
}

NTSTATUS ChildDevices::answerBusRelations(PIRP irp)
{
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    const ULONG kept = old ? old->Count : 0;
    ULONG mine = 0;
    forEachChild([&](CJmrFWBusChild*) { ++mine; });
    auto* rel = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + (kept + mine) * sizeof(PDEVICE_OBJECT), kRelationsTag));
    // The earlier answer is still in the request at this point and stays valid, because it is
    // replaced and freed only after the new list is complete.
    if (!rel) return STATUS_INSUFFICIENT_RESOURCES;
    rel->Count = 0;
    // These objects were already referenced by whoever listed them, so the references move over
    // with the pointers.
    for (ULONG i = 0; i < kept; ++i) rel->Objects[rel->Count++] = old->Objects[i];
    forEachChild([&](CJmrFWBusChild* c) {
        if (c->inService()) {
            if (rel->Count >= kept + mine) return;  // a child that came meanwhile waits for the next answer
            c->reported = true;
            // Plug and Play drops one reference for each object in the list, so each child needs
            // its own for every answer.
            ObReferenceObject(c->deviceObject());
            rel->Objects[rel->Count++] = c->deviceObject();
        } else {
            // Leaving a child out of the answer is what tells Plug and Play that it is gone;
            // retiredDone waits for this mark.
            c->removed = true;
        }
    });
    if (old) ExFreePool(old);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
    // A child retired before any answer reported it is unknown to Plug and Play: no removal will
    // come for it, so it goes now.
    while (CJmrFWBusChild* c = list_.removeFirst([&](CJmrFWBusChild* x) { return x->family == this && !x->inService() && !x->reported; })) {
        // The child is already out of the list here, so destroying it does not disturb a walk. The
        // search starts again for the next one.
        c->pnpState = kChildDeleted;
        c->destroy();
    }
    // Signalled after the reported and removed marks are set, so a woken waiter sees the new
    // state.
    childActivity();
    return STATUS_SUCCESS;
}

// Deletes this object's children whether or not they were reported. The attachments are merely
// forgotten: queued buffers are not returned here, which is the work of the detach routines and
// waitChildrenRetired.
void ChildDevices::deleteAll()
{
    for (;;) {
        CJmrFWBusChild* c = list_.removeFirst([&](CJmrFWBusChild* x) { return x->family == this; });
        if (!c) break;
        c->pnpState = kChildDeleted;
        c->destroy();
    }
    playbackChild_ = captureChild_ = nullptr;
}

void ChildDevices::childActivity()
{
    KeSetEvent(&activity_, IO_NO_INCREMENT, FALSE);
}

// Only the selected groups are tested, and a group without children in service counts as done, so
// the wait ends at once when there is nothing to report.
bool ChildDevices::reportedDone(bool audio, bool midi)
{
    bool done = true;
    forEachChild([&](CJmrFWBusChild* c) {
        if ((c->isAudio() ? audio : midi) && c->inService() && !c->reported) done = false;
    });
    return done;
}

// An attached client counts as finished when both its pending and its done list are empty. A
// direction with nobody attached is not looked at.
bool ChildDevices::clientsGaveBack()
{
    const auto empty = [](JMD_WDM_CLIENT& c) {
        KIRQL irql;
        KeAcquireSpinLock(&c.ListLock, &irql);
        const bool e = IsListEmpty(&c.PendingList) && IsListEmpty(&c.DoneList);
        KeReleaseSpinLock(&c.ListLock, irql);
        return e;
    };
    CJmrFWStream* t = engine_.transmitStream();
    if (playbackChild_ && t && !empty(t->wdmPlayback)) return false;
    return !captureChild_ || empty(engine_.capture);
}

// Audio has to meet two conditions: Plug and Play was told of the removal, and the clients'
// buffers are back. MIDI has no buffers to wait for.
bool ChildDevices::retiredDone(bool audio, bool midi)
{
    bool done = true;
    forEachChild([&](CJmrFWBusChild* c) {
        if ((c->isAudio() ? audio : midi) && !c->inService() && !c->removed) done = false;
    });
    return done && (!audio || clientsGaveBack());
}

bool ChildDevices::waitFor(bool (ChildDevices::*done)(bool, bool), bool audio, bool midi)
{
    PAGED_CODE();
    // The call only requests a new query and returns. The query arrives later as a request that
    // answerBusRelations handles, so the result has to be waited for.
    IoInvalidateDeviceRelations(host_.busPdo(), BusRelations);
    const ULONGLONG deadline = KeQueryInterruptTime() + kChildWaitLimit;
    for (;;) {
        // The condition is tested before the deadline, so a state reached during the last poll
        // still counts as success. Polling also notices emptied buffer lists, which do not signal
        // the event here.
        if ((this->*done)(audio, midi)) return true;
        if (KeQueryInterruptTime() >= deadline) return false;
        LARGE_INTEGER poll;
        poll.QuadPart = kChildPoll;
        (void)KeWaitForSingleObject(&activity_, Executive, KernelMode, FALSE,
                                    &poll);  // woken or timed out: the loop looks again either way
    }
}

bool ChildDevices::waitChildrenReported(bool audio, bool midi)
{
    return waitFor(&ChildDevices::reportedDone, audio, midi);
}

bool ChildDevices::waitChildrenRetired(bool audio, bool midi)
{
    // The result tells whether the wait succeeded, but the cleanup below runs after a timeout as
    // well.
    const bool done = waitFor(&ChildDevices::retiredDone, audio, midi);
    if (audio) {
        // What the WDM clients still hold is theirs no longer: the attachments end here.
        clearPlayback(playbackChild_, nullptr);
        // Reset after clearPlayback, which needs the member to recognise the client whose queue it
        // has to empty.
        playbackChild_ = nullptr;
        if (captureChild_) clearCapture(captureChild_);
    }
    if (midi) {
        // Receive routines of MIDI children that went are forgotten with them.
        bool live[256] = {};
        // Built before the engine lock is taken, so the child list is not walked under that spin
        // lock.
        forEachChild([&](CJmrFWBusChild* c) {
            if (!c->isAudio() && c->inService() && c->deviceNumber < 256) live[c->deviceNumber] = true;
        });
        KIRQL irql;
        KeAcquireSpinLock(engine_.engineLock(), &irql);
        for (CJmrFWStream* s : engine_.receiveSlots) {
            if (!s || !s->midiReceivers) continue;
            for (ULONG d = 0; d < 256; ++d) {
                if (live[d]) continue;
                for (ULONG p = 0; p < JMD_MIDI_PORTS; ++p) {
                    if (!s->midiReceivers[d][p].Routine) continue;
                    s->midiReceivers[d][p] = {nullptr, nullptr};
                    // Each routine was counted once by attachMidiIn, so each one removed takes one
                    // user off. A later detach finds no routine and does not count down again.
                    if (s->midiInUsers) --s->midiInUsers;
                }
            }
        }
        KeReleaseSpinLock(engine_.engineLock(), irql);
    }
    return done;
}

}  // namespace jmdbus
