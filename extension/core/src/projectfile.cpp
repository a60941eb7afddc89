// The hardware setup in the host project (htext/projectfile.h).
#include "htext/projectfile.h"

#include <charconv>
#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htext/zudriverlib.h"

namespace Quellmark {

namespace {

// The attribute under which writeToProject stores the whole list and readFromProject looks for it.
constexpr const char8* kHwstKey = "HWST";
constexpr uint16 kSysDioPatchMode = 200;
constexpr uint16 kSysCompEqPatchMode = 201;
constexpr uint16 kSysExtFxMode = 202;
// First of ten consecutive parameters, 130 to 139. Index r in kReverbKeys, in the block's reverb
// array and in this range means the same value, so the three orders belong together.
constexpr uint16 kFxRevTime = 130;
// Base for the master levels: the bus index is added to it, not the slot number.
constexpr uint16 kMasterBus1Level = 171;
constexpr uint16 kMorphSystemName = 206;
constexpr uint16 kMorphSystemId = 226;
// First of the 17 consecutive parameters, 207 to 223, that captureStripValues reads for each
// point.
constexpr uint16 kMorphFirst = 207;

// The ten reverb keys and the 20 strip keys after "DRIVE" and "MORPH", in the stored order.
constexpr const char8* kReverbKeys[10] = {"RTIME",   "RVDIFF",   "RVDELAY",  "RVHPF",   "RVLPF",
                                          "RVRSIZE", "RVHRATIO", "LVHRATIO", "RVDECAY", "RVLBAL"};
// Key s belongs to strip[2 + s], since strip[0] and strip[1] are stored under "DRIVE" and "MORPH".
// Moving a name here would attach stored values to the wrong parameter.
constexpr const char8* kStripKeys[20] = {"FXLINK",    "FXBYPASS",  "FXATTACK",  "FXRELEASE", "FXRATIO",   "FXKNEE",    "FXTHOFST",
                                         "FXMKOFST",  "FXSCFREQ",  "FXSCGAIN",  "FXSCQUAL",  "FXEQBYPS",  "FXHSVFREQ", "FXHSVGAIN",
                                         "FXMIDFREQ", "FXMIDGAIN", "FXMIDQUAL", "FXLSVFREQ", "FXLSVGAIN", "FXPEQGAIN"};

// A text into a field, cut to it.
template <std::size_t N>
void copyText(char8 (&field)[N], const char8* text)
{
    // A null text empties the field, which is how a missing attribute ends up as an empty name.
    if (!text) {
        field[0] = 0;
        return;
    }
    // One place is kept for the terminator: a field of 4 takes "ABC" from "ABCDE".
    std::size_t n = 0;
    while (n + 1 < N && text[n]) ++n;
    std::memcpy(field, text, n);
    field[n] = 0;
}

template <std::size_t N>
bool sameText(const char8 (&field)[N], const char8* text)
{
    // Null compares as empty. The terminator of a full field takes part in the comparison, so a
    // name that was cut by copyText does not equal its longer original.
    return std::strncmp(field, text ? text : "", N) == 0;
}

bool sameNames(const HWBusNames& a, const HWBusNames& b)
{
    return sameText(a.bus, b.bus) && sameText(a.ports[0], b.ports[0]) && sameText(a.ports[1], b.ports[1]);
}

// Leaves the bus name out, so a bus that was renamed but still uses the same two ports is
// recognised.
bool samePorts(const HWBusNames& a, const HWBusNames& b)
{
    return sameText(a.ports[0], b.ports[0]) && sameText(a.ports[1], b.ports[1]);
}

// "%s%d%d" and its forms, bounded: "word" and the numbers in decimal, cut at 63 characters. Put
// together by hand: a project's list takes thousands of keys, and a format call for each was a
// large share of the list's writing.
struct Key {
    // Holds the finished key inside the object, so building one needs no allocation.
    char8 text[64];
    Key(const char8* word, int32 i)
    {
        add(word);
        add(i);
    }
    // between: "%s%d-%d" when set, else "%s%d%d".
    Key(const char8* word, int32 i, int32 j, char8 between)
    {
        add(word);
        add(i);
        if (between) add("-");
        add(j);
    }
    // The type of the last argument picks the constructor, hence the casts at the calls.
    // Key("HWPNAME", 1, 2, int32(0)) gives "HWPNAME12 0", while Key("OBSNAME", 1, 2, char8(0))
    // gives "OBSNAME12" and '-' in its place gives "1-2" after the word.
    Key(const char8* word, int32 i, int32 j, int32 p)
    {
        add(word);
        add(i);
        add(j);
        add(" ");
        add(p);
    }
    // A named function because the form with one number and a port would otherwise read like the
    // one with two numbers: port("SENDBUS", 1, 0) gives "SENDBUS1 0".
    static Key port(const char8* word, int32 i, int32 p)
    {
        Key k(word, i);
        k.add(" ");
        k.add(p);
        return k;
    }
    // Points into this object. A temporary Key lives to the end of the call it is passed to; the
    // pointer must not be kept longer.
    operator const char8*() const { return text; }

private:
    void add(const char8* s)
    {
        while (s && *s && length_ + 1 < sizeof text) text[length_++] = *s++;
        // Terminated after every piece, so the text is valid even when a long word used up the
        // space.
        text[length_] = 0;
    }
    void add(int32 v)
    {
        char8 digits[16];
        // The last byte of digits is held back for the terminator written next.
        const auto r = std::to_chars(digits, digits + sizeof digits - 1, v);  // an int32 takes at most 11
        *r.ptr = 0;
        add(digits);
    }
    std::size_t length_ = 0;
};

void setText(IAttributes* list, const char8* key, const char8* text)
{
    (void)setAttributeString(list, key, text ? text : "");
}

template <std::size_t N>
void readText(IAttributes* list, const char8* key, char8 (&field)[N])
{
    // A null answer for the key empties the field instead of leaving its old text.
    copyText(field, getAttributeString(list, key));
}

// A key that cannot be read counts as 0, so callers cannot tell it from a stored 0.
int32 readInt(IAttributes* list, const char8* key)
{
    int32 v = 0;
    return getAttributeInt(list, key, v) ? v : 0;
}

// A null bank reads as 0, which lets the capture code run for a unit without a parameter bank.
int32 getValue(IZuParmBank* bank, uint16 id, uint16 channel, uint16 element = 0)
{
    int32 v = 0;
    if (bank) (void)bank->GetValue(id, channel, &v, element);
    return v;
}

// Has to build the same keys as readNames. Without pair, j is ignored: word "SENDBUS" and i = 1
// give "SENDBUS1", "SENDBUS1 0" and "SENDBUS1 1".
void writeNames(IAttributes* list, const char8* word, int32 i, int32 j, const HWBusNames& n, bool pair)
{
    // pair: "%s%d%d" with " 0"/" 1"; else "%s%d" with " 0"/" 1".
    if (pair) {
        setText(list, Key(word, i, j, char8(0)), n.bus);
        setText(list, Key(word, i, j, int32(0)), n.ports[0]);
        setText(list, Key(word, i, j, int32(1)), n.ports[1]);
    } else {
        setText(list, Key(word, i), n.bus);
        setText(list, Key::port(word, i, 0), n.ports[0]);
        setText(list, Key::port(word, i, 1), n.ports[1]);
    }
}

void readNames(IAttributes* list, const char8* word, int32 i, int32 j, HWBusNames& n, bool pair)
{
    if (pair) {
        readText(list, Key(word, i, j, char8(0)), n.bus);
        readText(list, Key(word, i, j, int32(0)), n.ports[0]);
        readText(list, Key(word, i, j, int32(1)), n.ports[1]);
    } else {
        readText(list, Key(word, i), n.bus);
        readText(list, Key::port(word, i, 0), n.ports[0]);
        readText(list, Key::port(word, i, 1), n.ports[1]);
    }
}

// The result carries a reference from queryInterface, which the caller releases. A null project or
// one without the interface gives null.
IProjectAttributes* attributesOf(FUnknown* project)
{
    if (!project) return nullptr;
    void* obj = nullptr;
    if (project->queryInterface(IProjectAttributes::iid, &obj) != kResultOk) return nullptr;
    return static_cast<IProjectAttributes*>(obj);
}

}  // namespace

// Note the order of the arguments: j comes first, but i comes first in the key. j = 1, i = 0 and
// "HWPHONE" give "HWPHONE0-1"; a negative j drops the second number, so -1, 0 and "ORBZ" give
// "ORBZ0".
void writeIntKey(int32 j, int32 i, IAttributes* list, const char8* word, int64 value)
{
    const Key key = j < 0 ? Key(word, i) : Key(word, i, j, '-');
    (void)setAttributeInt(list, key, value);
}

// Takes j second and i last, yet builds the key exactly as writeIntKey does. The result tells
// whether the value could be read, so callers supply their own default.
bool readIntKey(const char8* word, int32 j, IAttributes* list, int32& out, int32 i)
{
    const Key key = j < 0 ? Key(word, i) : Key(word, i, j, '-');
    return getAttributeInt(list, key, out);
}

HWSetupCash::~HWSetupCash()
{
    clear();
}

// Brings the entry to its empty state, the project pointer included; a caller that goes on using
// the entry has to put the project back, as readList does.
void HWSetupCash::clear()
{
    project = nullptr;
    applied = 0;
    std::memset(setupName, 0, sizeof setupName);
    setupPage = 0;
    for (HWUnitBlock& b : units) {
        // The block owns its input records through plain pointers, so they are deleted before the
        // array forgets them.
        for (int32 r = 0; r < b.inputs.count(); ++r) delete b.inputs.at(r);
        b.inputs.removeAll();
        std::memset(b.levels, 0, sizeof b.levels);
        std::memset(b.unitName, 0, sizeof b.unitName);
        std::memset(b.ioModeName, 0, sizeof b.ioModeName);
        std::memset(b.headphoneSources, 0, sizeof b.headphoneSources);
        std::memset(b.slots, 0, sizeof b.slots);
        std::memset(b.headphones, 0, sizeof b.headphones);
        std::memset(&b.destination, 0, sizeof b.destination);
        b.controlRoom = b.hardwareInstance = 0;
        b.reverbType = 0;
        std::memset(b.reverb, 0, sizeof b.reverb);
        b.patchMode = b.extFxMode = 0;
        std::memset(b.masterLevels, 0, sizeof b.masterLevels);
    }
    // -1 stands for no busy mode change; any other value is the time at which the waiting began.
    for (int64& t : busySince) t = -1;
}

CProjectFile::CProjectFile(HWSetupSite* site, IHostObjectProvider* provider) : site_(site), provider_(provider) {}

CProjectFile::~CProjectFile()
{
    // The entries are owned here. captureSetup and readFromProject create them, and removeProject
    // may delete one earlier.
    for (int32 i = 0; i < entries_.count(); ++i) delete entries_.at(i);
}

// Projects are told apart by pointer alone. The entry returned remains owned by this object and
// dies with removeProject.
HWSetupCash* CProjectFile::entryOf(FUnknown* project)
{
    for (int32 i = 0; i < entries_.count(); ++i)
        if (entries_.at(i)->project == project) return entries_.at(i);
    return nullptr;
}

// Reads the live values of one input channel into a record. Without a unit or bank every read
// gives 0, so the record still gets a well-formed block with its tag.
void CProjectFile::captureStripValues(HWInputBus& record, CVekDevInfo* unit, uint16 channel)
{
    IZuParmBank* bank = unit ? unit->parmBank() : nullptr;
    for (int32 k = 0; k < 22; ++k) record.strip[k] = getValue(bank, kStripParameters[k], channel);
    // The name is read one character per element and ends at the first 0. At most 255 characters
    // are taken, which leaves element 255 for the terminator.
    for (int32 e = 0; e < 255; ++e) {
        const int32 c = getValue(bank, kMorphSystemName, channel, static_cast<uint16>(e));
        record.morphName[e] = static_cast<char8>(c);
        if (c == 0) break;
    }
    record.morphName[255] = 0;
    uint8* k = record.kade;
    // Cleared first because the writes below leave gaps: each point fills 34 of its 40 bytes.
    std::memset(k, 0, kKadeBlockSize);
    std::memcpy(k, "KADE", 4);
    k[8] = 1;
    for (int32 e = 0; e < 4; ++e) k[16 + e] = static_cast<uint8>(getValue(bank, kMorphSystemId, channel, static_cast<uint16>(e)) & 0xFF);
    for (int32 point = 0; point < 9; ++point) {
        // Point 0 starts at byte 32 and point 8 at 32 + 320 = 352, whose values end before byte
        // 386.
        uint8* p = k + 32 + 40 * point;
        // The bank numbers the points of all channels in one row, nine per channel: channel 2,
        // point 3 is element 21.
        const auto index = static_cast<uint16>(channel * 9 + point);
        for (int32 v = 0; v < 17; ++v) {
            const auto value = static_cast<uint16>(getValue(bank, static_cast<uint16>(kMorphFirst + v), index) & 0xFFFF);
            // High byte first, whatever the machine's own order: 0x1234 is stored as 0x12, 0x34.
            p[2 * v] = static_cast<uint8>(value >> 8);
            p[2 * v + 1] = static_cast<uint8>(value & 0xFF);
        }
    }
}

// Rewrites an entry from the live state of the units, slots and input tracks. It also changes that
// state: slots of vanished devices are cleared, and a track whose pane has no controller loses its
// restore flag.
void CProjectFile::refreshEntry(HWSetupCash& entry)
{
    if (!site_) return;
    copyText(entry.setupName, site_->hardwarePaneName());
    entry.setupPage = kFirstSetupPage + site_->hardwarePanePage();
    site_->collectHostDevices();
    const int32 units = site_->unitCount() < kSetupBlocks ? site_->unitCount() : kSetupBlocks;
    for (int32 u = 0; u < units; ++u) {
        CVekDevInfo* unit = site_->unit(u);
        HWUnitBlock& b = entry.units[u];
        // The records are rebuilt from nothing at every refresh; keeping the old ones would list
        // the same bus twice.
        for (int32 r = 0; r < b.inputs.count(); ++r) delete b.inputs.at(r);
        b.inputs.removeAll();
        if (!unit) continue;
        IZuParmBank* bank = unit->parmBank();
        // Headphones: the source slot and, while its bus is known, the bus names.
        for (int32 k = 0; k < 2; ++k) {
            b.headphoneSources[k] = unit->headphoneSlots[k];
            std::memset(&b.headphones[k], 0, sizeof b.headphones[k]);
        }
        for (int32 k = 0; k < 2; ++k) {
            const int32 s = unit->headphoneSlots[k];
            // A slot number outside the saved range leaves the headphone names blank, as cleared
            // above.
            if (s < 0 || s >= kSetupSlots) continue;
            FUnknown* device = unit->outputSlot(s).hostChannel;
            if (!device) continue;
            // A slot can still hold a device that the host has dropped, so knowsDevice is asked
            // before deviceBus is given the pointer.
            if (!site_->knowsDevice(device)) break;
            HWSetupSite::DeviceBus bus;
            if (site_->deviceBus(device, &bus)) b.headphones[k] = bus.names;
        }
        b.hardwareInstance = site_->isHardwareInstance(u) ? 1 : 0;
        copyText(b.unitName, unit->unitName);
        b.reverbType = unit->reverbType();
        for (int32 r = 0; r < 10; ++r) b.reverb[r] = getValue(bank, static_cast<uint16>(kFxRevTime + r), 0);
        b.patchMode = unit->compEqPatchMode;
        b.extFxMode = getValue(bank, kSysExtFxMode, 0);
        copyText(b.ioModeName, unit->ioModeName);
        // The driver's present mode replaces the unit's remembered one, but only if the query
        // succeeded and gave a name.
        if (CZuDriverLib* lib = site_->driverLib()) {
            char8 mode[zusystem::kZuTextLength] = {};
            if (lib->getIoModeName(unit->unitName, mode) == 0 && mode[0]) copyText(b.ioModeName, mode);
        }
        // Output slots, packed from block slot 0.
        std::memset(b.slots, 0, sizeof b.slots);
        std::memset(b.levels, 0, sizeof b.levels);
        std::memset(b.masterLevels, 0, sizeof b.masterLevels);
        std::memset(&b.destination, 0, sizeof b.destination);
        // Counts the block slots filled, not the unit slots visited: with unit slots 0 and 2 in
        // use, their buses go to block slots 0 and 1. writeList stops at the first empty name, so
        // a gap would hide what follows it.
        int32 next = 0;
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
            CVekDevInfo::OutputSlot& slot = unit->outputSlot(s);
            if (!slot.hostChannel) continue;
            if (!site_->knowsDevice(slot.hostChannel)) {
                // A device that is gone ends the walk: that slot and the later ones are cleared.
                for (int32 t = s; t < CVekDevInfo::kOutputSlots; ++t) {
                    unit->outputSlot(t).hostChannel = nullptr;
                    unit->outputSlot(t).destinationMark = 0;
                }
                break;
            }
            HWSetupSite::DeviceBus bus;
            if (!site_->deviceBus(slot.hostChannel, &bus)) continue;
            // Comes before the capacity test, so a marked slot beyond the last block slot still
            // supplies the destination.
            if (slot.destinationMark) b.destination = bus.names;
            if (next >= kSetupSlots) continue;
            b.slots[next] = bus.names;
            b.levels[next].reverbLevel = slot.reverbLevel;
            b.levels[next].destinationMark = slot.destinationMark;
            // Addressed by the bus index of the device, while the result goes to the packed
            // position.
            b.masterLevels[next] = getValue(bank, static_cast<uint16>(kMasterBus1Level + bus.index), 0);
            ++next;
        }
        b.controlRoom = site_->hasControlRoom() ? 1 : 0;
        // Input-bus records.
        for (int32 t = 0; t < site_->inputTrackCount(); ++t) {
            HWSetupSite::Track* track = site_->inputTrack(t);
            // A track counts if it is bound to this unit and its bus name contains the unit's
            // name. The empty name is ruled out first, because strstr finds an empty text in any
            // string.
            if (!track || track->unit != u || !track->boundAsInput || !b.unitName[0] || !std::strstr(track->names.bus, b.unitName))
                continue;
            if (track->hostObject) {
                void* pane = nullptr;
                if (track->hostObject->queryInterface(IHostChannelPane::iid, &pane) == kResultOk && pane) {
                    const bool controller = static_cast<IHostChannelPane*>(pane)->getController() != nullptr;
                    static_cast<IHostChannelPane*>(pane)->release();
                    // A pane without a controller means no record for this track. A host object
                    // that does not offer the pane interface at all is still recorded.
                    if (!controller) {
                        track->restore = false;
                        continue;
                    }
                }
            }
            if (b.inputs.count() >= kUnitInputs) break;
            auto* record = new (std::nothrow) HWInputBus{};
            if (!record) break;
            record->names = track->names;
            // Limited to 0 to 2, the number of port names a record has.
            record->portCount = track->portCount < 0 ? 0 : (track->portCount > 2 ? 2 : track->portCount);
            // Without a controller the values stay at the 0 they got when the record was created.
            if (track->hasController) {
                record->pad = site_->inputChannelValue(*track, 2010);
                record->phantomPower = site_->inputChannelValue(*track, 2011);
                record->editInsert = site_->inputChannelValue(*track, 2006);
                record->phaseInvert = site_->inputChannelValue(*track, 2001);
                record->highPassFilter = site_->inputChannelValue(*track, 2002);
                record->insertMode = site_->inputChannelValue(*track, 2000);
                record->reverbSend = site_->inputChannelValue(*track, 2005);
                captureStripValues(*record, unit, static_cast<uint16>(track->unitInput));
            }
            (void)b.inputs.add(record);
        }
    }
    // Blocks of units that are not there are emptied.
    for (int32 u = units; u < kSetupBlocks; ++u) {
        HWUnitBlock& b = entry.units[u];
        for (int32 r = 0; r < b.inputs.count(); ++r) delete b.inputs.at(r);
        b.inputs.removeAll();
        // An empty name is enough to retire the block, since writeList counts units up to the
        // first one without a name.
        b.unitName[0] = 0;
    }
}

void CProjectFile::captureSetup(FUnknown* project)
{
    HWSetupCash* entry = entryOf(project);
    const bool fresh = entry == nullptr;
    // A project seen for the first time gets a new entry, filled before it joins the list; a known
    // one is refreshed in place, so there is one entry per project.
    if (fresh) {
        entry = new (std::nothrow) HWSetupCash;
        if (!entry) return;
        entry->project = project;
    }
    refreshEntry(*entry);
    if (fresh) (void)entries_.add(entry);
}

void CProjectFile::writeList(const HWSetupCash& entry, IAttributes* list) const
{
    // Counts the named blocks from the start and ends at the first unnamed one: names in blocks 0,
    // 1 and 3 give 2.
    int32 units = 0;
    while (units < kSetupBlocks && entry.units[units].unitName[0]) ++units;
    (void)setAttributeInt(list, "NUMS", units);
    setText(list, "HWSETNAME", entry.setupName);
    (void)setAttributeInt(list, "HWSETTAB", entry.setupPage);
    for (int32 i = 0; i < units; ++i) {
        const HWUnitBlock& b = entry.units[i];
        setText(list, Key("Name", i), b.unitName);
        for (int32 k = 0; k < 2; ++k) writeIntKey(k, i, list, "HWPHONE", b.headphoneSources[k]);
        for (int32 k = 0; k < 2; ++k) writeNames(list, "HPASSIGN", i, k, b.headphones[k], true);
        writeIntKey(-1, i, list, "ORBZ", b.hardwareInstance);
        writeIntKey(-1, i, list, "RTYPE", b.reverbType);
        for (int32 r = 0; r < 10; ++r) writeIntKey(-1, i, list, kReverbKeys[r], b.reverb[r]);
        writeIntKey(-1, i, list, "INTYPE", b.patchMode);
        writeIntKey(-1, i, list, "EXTFX", b.extFxMode);
        // The mode name is written only while the driver library is there; readList takes a
        // missing key as an empty name.
        if (site_ && site_->driverLib()) setText(list, Key("IOMODE", i), b.ioModeName);
        int32 j = 0;
        // The packed slots end at the first empty bus name. The loop after this one carries on
        // from the same j and writes empty names for the rest, so the name keys exist for every
        // slot.
        for (; j < kSetupSlots && b.slots[j].bus[0]; ++j) {
            writeIntKey(j, i, list, "RTNLVL", b.levels[j].reverbLevel);
            writeIntKey(j, i, list, "REVSND", b.levels[j].destinationMark ? 1 : 0);
            writeIntKey(j, i, list, "MSTLVL", b.masterLevels[j]);
            setText(list, Key("OBSNAME", i, j, char8(0)), b.slots[j].bus);
            setText(list, Key("HWPNAME", i, j, int32(0)), b.slots[j].ports[0]);
            setText(list, Key("HWPNAME", i, j, int32(1)), b.slots[j].ports[1]);
        }
        for (; j < kSetupSlots; ++j) {
            setText(list, Key("OBSNAME", i, j, char8(0)), "");
            setText(list, Key("HWPNAME", i, j, int32(0)), "");
            setText(list, Key("HWPNAME", i, j, int32(1)), "");
        }
        writeIntKey(-1, i, list, "CRMODE", b.controlRoom);
        writeNames(list, "SENDBUS", i, 0, b.destination, false);
        // Tells readList how many input records to look for, so it has to match the loop below.
        writeIntKey(-1, i, list, "PNNUMS", b.inputs.count());
        for (int32 r = 0; r < b.inputs.count(); ++r) {
            const HWInputBus& in = *b.inputs.at(r);
            setText(list, Key("IBSNAME", i, r, char8(0)), in.names.bus);
            for (int32 p = 0; p < in.portCount && p < 2; ++p) setText(list, Key("PNAME", i, r, p), in.names.ports[p]);
            // Value h goes under key h of headKeys, so the two arrays change together. The first
            // two strip values are placed here and the other 20 follow under kStripKeys.
            const int32 head[10] = {in.editInsert,     in.portCount, in.pad,      in.phantomPower, in.phaseInvert,
                                    in.highPassFilter, in.strip[0],  in.strip[1], in.insertMode,   in.reverbSend};
            const char8* headKeys[10] = {"CSTRIP", "PNUMS", "PAD", "+48V", "IPHASE", "HPF", "DRIVE", "MORPH", "IPOINT", "RSEND"};
            for (int32 h = 0; h < 10; ++h) writeIntKey(r, i, list, headKeys[h], head[h]);
            for (int32 s = 0; s < 20; ++s) writeIntKey(r, i, list, kStripKeys[s], in.strip[2 + s]);
            setText(list, Key("MORPHTBL", i, r, char8(0)), in.morphName);
            (void)list->setBinaryData(Key("MORPHPRST", i, r, char8(0)), in.kade, kKadeBlockSize, true);
        }
    }
}

// Refreshes the entry from the live units first, so what is stored is the present state and not an
// earlier reading.
void CProjectFile::writeToProject(FUnknown* project)
{
    if (!project || !site_ || !provider_) return;
    captureSetup(project);
    HWSetupCash* entry = entryOf(project);
    IProjectAttributes* attributes = attributesOf(project);
    IAttributes* list = createHostObject<IAttributes>(provider_);
    // Each of the three can be null: the entry when memory ran out, the others when the host does
    // not supply the interface. Nothing is stored then, but whatever was obtained is still
    // released below.
    if (entry && attributes && list) {
        writeList(*entry, list);
        const FVariant value(list, false);
        (void)attributes->setAttribute(kHwstKey, value, 1);
    }
    if (list) list->release();
    if (attributes) attributes->release();
}

bool CProjectFile::readList(IAttributes* list, HWSetupCash& entry)
{
    int32 units = 0;
    // Checked before the entry is touched, so a list without a positive unit count leaves the
    // former setup intact.
    if (!list || !getAttributeInt(list, "NUMS", units) || units <= 0) return false;
    // clear() also resets the project, which is the key entryOf searches by.
    FUnknown* project = entry.project;
    entry.clear();
    entry.project = project;
    copyText(entry.setupName, getAttributeString(list, "HWSETNAME"));
    const int32 page = readInt(list, "HWSETTAB");
    // Pages are stored as 2001 to 2004; the index forms 0 to 3 are read as 2001 + the index.
    if (page >= kFirstSetupPage && page <= kFirstSetupPage + 3) entry.setupPage = page;
    else if (page >= 0 && page <= 3) entry.setupPage = kFirstSetupPage + page;
    else entry.setupPage = kFirstSetupPage;
    // A list with more units than there are blocks is read up to the last block.
    if (units > kSetupBlocks) units = kSetupBlocks;
    for (int32 i = 0; i < units; ++i) {
        HWUnitBlock& b = entry.units[i];
        readText(list, Key("Name", i), b.unitName);
        for (int32 k = 0; k < 2; ++k) {
            int32 v = 0;
            b.headphoneSources[k] = readIntKey("HWPHONE", k, list, v, i) ? v : 0;
        }
        for (int32 k = 0; k < 2; ++k) readNames(list, "HPASSIGN", i, k, b.headphones[k], true);
        // Key(word, i) is the same text that writeIntKey makes for j = -1.
        b.hardwareInstance = static_cast<int16>(readInt(list, Key("ORBZ", i)));
        b.reverbType = static_cast<int16>(readInt(list, Key("RTYPE", i)));
        for (int32 r = 0; r < 10; ++r) b.reverb[r] = readInt(list, Key(kReverbKeys[r], i));
        b.patchMode = readInt(list, Key("INTYPE", i));
        b.extFxMode = readInt(list, Key("EXTFX", i));
        readText(list, Key("IOMODE", i), b.ioModeName);
        for (int32 j = 0; j < kSetupSlots; ++j) {
            // The first slot without a name key ends the slots; the rest stay empty from clear().
            if (!getAttributeString(list, Key("OBSNAME", i, j, char8(0)))) break;
            readText(list, Key("OBSNAME", i, j, char8(0)), b.slots[j].bus);
            readText(list, Key("HWPNAME", i, j, int32(0)), b.slots[j].ports[0]);
            readText(list, Key("HWPNAME", i, j, int32(1)), b.slots[j].ports[1]);
            int32 v = 0;
            b.levels[j].reverbLevel = readIntKey("RTNLVL", j, list, v, i) ? v : 0;
            // Reset because v may still hold the level read just above.
            v = 0;
            b.levels[j].destinationMark = readIntKey("REVSND", j, list, v, i) && v != 0 ? 1 : 0;
        }
        b.controlRoom = readInt(list, Key("CRMODE", i));
        readNames(list, "SENDBUS", i, 0, b.destination, false);
        int32 records = readInt(list, Key("PNNUMS", i));
        // At most the unit's inputs: a larger count is ignored beyond them.
        if (records < 0) records = 0;
        if (records > kUnitInputs) records = kUnitInputs;
        for (int32 r = 0; r < records; ++r) {
            auto* in = new (std::nothrow) HWInputBus{};
            if (!in) break;
            readText(list, Key("IBSNAME", i, r, char8(0)), in->names.bus);
            int32 v = 0;
            // The stored count is limited before it bounds the loop over the two port names.
            int32 ports = readIntKey("PNUMS", r, list, v, i) ? v : 0;
            if (ports < 0) ports = 0;
            if (ports > 2) ports = 2;
            in->portCount = ports;
            for (int32 p = 0; p < ports; ++p) readText(list, Key("PNAME", i, r, p), in->names.ports[p]);
            // Reads one value of record r of unit i, with 0 for a missing key.
            auto get = [&](const char8* word) {
                int32 x = 0;
                return readIntKey(word, r, list, x, i) ? x : 0;
            };
            in->editInsert = get("CSTRIP");
            in->pad = get("PAD");
            in->phantomPower = get("+48V");
            in->phaseInvert = get("IPHASE");
            in->highPassFilter = get("HPF");
            in->strip[0] = get("DRIVE");
            in->strip[1] = get("MORPH");
            in->insertMode = get("IPOINT");
            in->reverbSend = get("RSEND");
            for (int32 s = 0; s < 20; ++s) in->strip[2 + s] = get(kStripKeys[s]);
            readText(list, Key("MORPHTBL", i, r, char8(0)), in->morphName);
            (void)list->getBinaryData(Key("MORPHPRST", i, r, char8(0)), in->kade, kKadeBlockSize);
            // The block takes ownership only if the add succeeds; otherwise the record is deleted
            // here.
            if (!b.inputs.add(in)) {
                delete in;
                break;
            }
        }
    }
    return true;
}

bool CProjectFile::readFromProject(FUnknown* project)
{
    IProjectAttributes* attributes = attributesOf(project);
    if (!attributes) return false;
    FVariant value;
    const bool got = attributes->getAttribute(kHwstKey, value) == kResultOk;
    // No longer needed once the value has been fetched; releasing it here covers both returns
    // below.
    attributes->release();
    FUnknown* object = got ? value.getObject() : nullptr;
    void* obj = nullptr;
    if (!object || object->queryInterface(IAttributes::iid, &obj) != kResultOk || !obj) return false;
    auto* list = static_cast<IAttributes*>(obj);
    int32 units = 0;
    // Tested before an entry is looked up or made, so a project without a usable list does not
    // gain an empty entry.
    bool ok = getAttributeInt(list, "NUMS", units) && units > 0;
    if (ok) {
        HWSetupCash* entry = entryOf(project);
        const bool fresh = entry == nullptr;
        if (fresh) entry = new (std::nothrow) HWSetupCash;
        if (!entry) {
            ok = false;
        } else {
            // Set before readList, which saves the project and puts it back around its clear().
            entry->project = project;
            ok = readList(list, *entry);
            if (fresh) (void)entries_.add(entry);
        }
    }
    // Gives back the reference taken by queryInterface, on success and on failure alike.
    list->release();
    return ok;
}

// Brings the unit to its wanted modes in two steps: a message for the external-effect mode, then
// the I/O mode by name through the driver. Returns 0 when the mode already fits or there is no
// driver library, else the driver's answer, which callers keep in settingsResult.
int32 CProjectFile::applyUnitSettings(CVekDevInfo* unit)
{
    if (!unit || !site_) return 0;
    IZuParmBank* bank = unit->parmBank();
    const int32 current = getValue(bank, kSysExtFxMode, 0);
    const int32 dio = getValue(bank, kSysDioPatchMode, 0);
    unit->dioPatchMode = dio;
    // The message goes out only on a difference between the wanted mode and the one in the table.
    if (unit->extFxMode != current) {
        // The external-effect flag 0x40 goes with digital I/O patch mode 4 (External FX).
        uint8 v = static_cast<uint8>(unit->extFxMode & 0xFF);
        if (dio == 4) v = static_cast<uint8>(v | 0x40);
        const uint8 message[9] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, v, 0xF7};
        site_->sendUnitMessage(unit, message, sizeof message);
    }
    CZuDriverLib* lib = site_->driverLib();
    if (!lib) return 0;
    char8 mode[zusystem::kZuTextLength] = {};
    (void)lib->getIoModeName(unit->unitName, mode);
    // mode starts out empty, so if the driver gives no name, any wanted name differs and is set.
    if (std::strncmp(mode, unit->ioModeName, sizeof mode) == 0) return 0;
    return static_cast<int32>(lib->setIoModeByName(unit->idLow(), unit->idHigh(), unit->ioModeName));
}

// Copies a saved block to a unit. With force 1 it writes the patch mode, applies the unit's modes
// and stops; otherwise it leaves those and matches the saved buses to the live slots. A return of
// 1 means that a slot's device is gone and the caller should stop.
int32 CProjectFile::applyUnitBlock(const HWUnitBlock& block, CVekDevInfo* unit, int32 force)
{
    if (!unit || !site_) return 0;
    copyText(unit->ioModeName, block.ioModeName);
    // A first setting, which stands after a forced call; without force, step (b) replaces it with
    // the slot found by name.
    for (int32 k = 0; k < 2; ++k) unit->headphoneSlots[k] = block.headphoneSources[k];
    // The unit's cache takes the block's reverb: the restore after the completion check writes the
    // reverb from there, so a stale cache would undo what is written now.
    unit->setReverbType(block.reverbType);
    for (int32 r = 0; r < 10; ++r) unit->setReverbValue(r, block.reverb[r]);
    IZuParmBank* bank = unit->parmBank();
    if (bank) {
        (void)bank->SetValue(129, 0, block.reverbType, 0, 0, true);
        for (int32 r = 0; r < 10; ++r) (void)bank->SetValue(static_cast<uint16>(kFxRevTime + r), 0, block.reverb[r], 0, 0, true);
    }
    unit->compEqPatchMode = block.patchMode;
    unit->extFxMode = block.extFxMode & 0xFF;
    if (force == 1) {
        if (bank) (void)bank->SetValue(kSysCompEqPatchMode, 0, block.patchMode, 0, 0, true);
        unit->settingsResult = applyUnitSettings(unit);
        return 0;
    }
    // (a) output slots by their ports.
    for (int32 j = 0; j < kSetupSlots; ++j) {
        if (!block.slots[j].bus[0]) continue;
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
            CVekDevInfo::OutputSlot& slot = unit->outputSlot(s);
            if (!slot.hostChannel) break;
            if (!site_->knowsDevice(slot.hostChannel)) return 1;
            HWSetupSite::DeviceBus bus;
            // Compares the ports and not the bus name, so levels follow a renamed bus. The first
            // live slot that fits takes them.
            if (!site_->deviceBus(slot.hostChannel, &bus) || !samePorts(bus.names, block.slots[j])) continue;
            slot.reverbLevel = block.levels[j].reverbLevel;
            slot.destinationMark = block.levels[j].destinationMark;
            break;
        }
    }
    // (b) headphones.
    for (int32 k = 0; k < 2; ++k) {
        // Slot 0 with no channel is the result when no live bus has the saved names.
        unit->headphoneSlots[k] = 0;
        unit->headphoneChannels[k] = nullptr;
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
            CVekDevInfo::OutputSlot& slot = unit->outputSlot(s);
            if (!slot.hostChannel) break;
            if (!site_->knowsDevice(slot.hostChannel)) {
                slot.hostChannel = nullptr;
                break;
            }
            HWSetupSite::DeviceBus bus;
            // All three names must agree here, unlike in step (a), where the ports are enough.
            if (site_->deviceBus(slot.hostChannel, &bus) && sameNames(bus.names, block.headphones[k])) {
                unit->headphoneSlots[k] = s;
                unit->headphoneChannels[k] = slot.hostChannel;
                break;
            }
        }
    }
    // (c) the destination bus: one mark at most, on the first matching slot.
    bool marked = false;
    for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
        CVekDevInfo::OutputSlot& slot = unit->outputSlot(s);
        if (!slot.hostChannel) break;
        // Overrides the marks copied in step (a), so the saved destination name has the last word;
        // with an empty name the visited slots all end unmarked.
        slot.destinationMark = 0;
        HWSetupSite::DeviceBus bus;
        if (!marked && block.destination.bus[0] && site_->deviceBus(slot.hostChannel, &bus) && sameNames(bus.names, block.destination)) {
            slot.destinationMark = 1;
            marked = true;
        }
    }
    return 0;
}

// Pairs the connected units with the saved blocks by unit name, whatever their order. Returns true
// if at least one unit got its block, and false at once if a slot's device turned out to be gone.
bool CProjectFile::applyCachedSetup(FUnknown* project, int32 force)
{
    if (!site_ || !site_->hasHardwarePane()) return false;
    HWSetupCash* entry = entryOf(project);
    if (!entry) return false;
    // Makes the next matchesConnectedUnits go through the routing again.
    if (force == 1) entry->applied = 0;
    bool any = false;
    for (int32 u = 0; u < site_->unitCount() && u < kSetupBlocks; ++u) {
        CVekDevInfo* unit = site_->unit(u);
        if (!unit) continue;
        // The unit first takes over the modes it has now. A matching block then replaces them with
        // the wanted ones; a unit without a block keeps them, so matchesConnectedUnits sees no
        // change to make.
        if (CZuDriverLib* lib = site_->driverLib()) {
            char8 mode[zusystem::kZuTextLength] = {};
            if (lib->getIoModeName(unit->unitName, mode) == 0 && mode[0]) copyText(unit->ioModeName, mode);
        }
        unit->extFxMode = getValue(unit->parmBank(), kSysExtFxMode, 0);
        for (int32 b = 0; b < kSetupBlocks; ++b) {
            const HWUnitBlock& block = entry->units[b];
            if (!sameText(block.unitName, unit->unitName)) {
                // Runs for each block passed over before the match. applyUnitBlock then writes the
                // saved reverb over the defaults, while a unit without a block is left with them.
                unit->loadReverbDefaults();
                continue;
            }
            if (applyUnitBlock(block, unit, force) == 1) return false;
            // A busy mode change is retried from now on, for kModeRetryMs.
            entry->busySince[u] = unit->settingsResult == kSettingsRetry ? site_->nowMs() : -1;
            any = true;
            break;
        }
    }
    return any;
}

// Meant to be called repeatedly: false means that something is still under way, true that nothing
// holds the setup back. It is more than a query, since each call may apply modes or connect ports.
// Modes come first, and the routing is not touched until they have settled.
bool CProjectFile::matchesConnectedUnits(FUnknown* project)
{
    if (!site_) return false;
    HWSetupCash* entry = project ? entryOf(project) : nullptr;
    const int32 units = site_->unitCount() < kSetupBlocks ? site_->unitCount() : kSetupBlocks;
    // 1. The mode changes: a busy one is tried again on each check for at most kModeRetryMs from its
    // first busy answer; one that is final or given up holds nothing back.
    for (int32 u = 0; u < units; ++u) {
        CVekDevInfo* unit = site_->unit(u);
        if (!unit || !unit->parmBank()) continue;
        int64 dummy = -1;
        // A reference, so a start time set below is stored in the entry and is still there at the
        // next check.
        int64& since = entry ? entry->busySince[u] : dummy;
        if (unit->settingsResult == kSettingsRetry) {
            if (since < 0) since = site_->nowMs();
            if (site_->nowMs() - since >= kModeRetryMs) {
                unit->settingsResult = -1;  // given up: reported as pending, the check goes on
                continue;
            }
            unit->settingsResult = applyUnitSettings(unit);
            // Success also answers false: the next check reads the modes again and confirms them
            // before going on.
            if (unit->settingsResult == kSettingsRetry || unit->settingsResult == 0) return false;
            continue;
        }
        if (unit->settingsResult != 0) continue;  // final (87, or given up): the current mode stays
        // After the change is sent the check ends here, so the table is read afresh next time.
        if (getValue(unit->parmBank(), kSysExtFxMode, 0) != unit->extFxMode) {
            unit->settingsResult = applyUnitSettings(unit);
            return false;
        }
        if (CZuDriverLib* lib = site_->driverLib()) {
            char8 mode[zusystem::kZuTextLength] = {};
            (void)lib->getIoModeName(unit->unitName, mode);
            if (std::strncmp(mode, unit->ioModeName, sizeof mode) != 0) {
                unit->settingsResult = applyUnitSettings(unit);
                // The driver is busy: the retry time runs from this answer.
                if (unit->settingsResult == kSettingsRetry) since = site_->nowMs();
                return false;
            }
        }
    }
    // 2. The mode in the table: only for units whose change is still expected.
    for (int32 u = 0; u < units; ++u) {
        CVekDevInfo* unit = site_->unit(u);
        if (!unit) continue;
        // Refreshed for every unit, before those with a final result are skipped.
        unit->dioPatchMode = getValue(unit->parmBank(), kSysDioPatchMode, 0);
        if (unit->settingsResult != 0) continue;
        const int32 m = unit->dioPatchMode;
        // A value outside 0 to 4 gives an empty name instead of reading past the table.
        const char8* name = m >= 0 && m < 5 ? kDioModeNames[m] : "";
        if (std::strncmp(unit->ioModeName, name, sizeof unit->ioModeName) != 0) {
            // A stored name outside the table is final: it never holds the check back.
            bool known = false;
            for (const char8* n : kDioModeNames) known = known || std::strcmp(n, unit->ioModeName) == 0;
            if (known) return false;
        }
    }
    // 3. The routing.
    if (entry && !entry->applied) {
        for (int32 u = 0; u < units; ++u) {
            CVekDevInfo* unit = site_->unit(u);
            if (!unit) continue;
            for (const HWUnitBlock& block : entry->units) {
                if (!block.unitName[0] || !sameText(block.unitName, unit->unitName)) continue;
                // A bus whose name carries no connected unit's name is not routed here: it holds
                // nothing back (its restore would answer "not there" for ever).
                for (int32 r = 0; r < block.inputs.count(); ++r) {
                    const HWInputBus& in = *block.inputs.at(r);
                    if (!namesConnectedUnit(in.names.bus) || site_->findHostTrack(in)) continue;
                    // Only 0, for a bus or port that is not there yet, holds the check back. 1 and
                    // -1 both move on, as waiting would not mend a failed connection.
                    if (restoreBusRouting(true, in.names) == 0) return false;
                }
                for (const HWBusNames& slot : block.slots) {
                    if (!slot.bus[0] || !namesConnectedUnit(slot.bus)) continue;
                    if (restoreBusRouting(false, slot) == 0) return false;
                }
            }
        }
        entry->applied = 1;
    }
    return true;
}

bool CProjectFile::namesConnectedUnit(const char8* busName)
{
    for (int32 u = 0; site_ && u < site_->unitCount(); ++u) {
        CVekDevInfo* unit = site_->unit(u);
        // An empty unit name is left out because strstr would find it in every bus name.
        if (unit && unit->unitName[0] && std::strstr(busName, unit->unitName)) return true;
    }
    return false;
}

// Connects a host bus to its saved ports. Returns 1 when the ports are right or have been
// connected, 0 when the bus or a named port is not there, and -1 when an interface is lacking or a
// connection failed.
int32 CProjectFile::restoreBusRouting(bool input, const HWBusNames& names)
{
    // Created and dropped at once, to learn whether the host offers this interface at all. If not,
    // -1 keeps matchesConnectedUnits from waiting for it.
    IHostChannelConfig* probe = createHostObject<IHostChannelConfig>(provider_);
    if (!probe) return -1;
    probe->release();
    if (!site_) return -1;
    if (!namesConnectedUnit(names.bus)) return 0;
    FUnknown* bus = site_->hostBus(input, names.bus);
    if (!bus) return 0;
    IHostAudioPorts* ports = createHostObject<IHostAudioPorts>(provider_);
    if (!ports) return -1;
    IHostAudioPort* wanted[2] = {};
    bool missing = false;
    for (int32 p = 0; p < 2; ++p) {
        // An unnamed port is not wanted, which differs from missing: a bus with one port name
        // needs one match.
        if (!names.ports[p][0]) continue;
        for (int32 i = 0; i < ports->getPortCount(); ++i) {
            IHostAudioPort* port = ports->getPort(i);
            // The same name can exist in both directions, so the port's direction must equal that
            // of the bus.
            if (port && port->isAudio() && port->isSystem() && (port->isInput() != 0) == input && port->getName() &&
                sameText(names.ports[p], port->getName())) {
                wanted[p] = port;
                break;
            }
        }
        if (!wanted[p]) missing = true;
    }
    int32 result = 0;
    void* obj = nullptr;
    if (!missing && bus->queryInterface(IHostChannelConfig::iid, &obj) == kResultOk && obj) {
        auto* config = static_cast<IHostChannelConfig*>(obj);
        result = 1;
        for (int32 p = 0; p < 2 && p < config->getPortCount(); ++p) {
            if (!wanted[p]) continue;
            IHostAudioPort* now = config->getPort(p);
            // A port that already has the right name is not connected again.
            if (now && now->getName() && sameText(names.ports[p], now->getName())) continue;
            // The other port is still tried after a failure, but the result stays -1.
            if (config->connect(p, wanted[p]) != kResultOk) result = -1;
        }
        config->release();
    } else if (!missing) {
        result = -1;
    }
    // Released last, since wanted[] holds pointers obtained from it that the connections above
    // use.
    ports->release();
    return result;
}

void CProjectFile::removeProject(FUnknown* project)
{
    // Stopping at the first match is enough because a project has one entry. It also ends the walk
    // before the shifted indexes matter.
    for (int32 i = 0; i < entries_.count(); ++i) {
        if (entries_.at(i)->project != project) continue;
        delete entries_.at(i);
        (void)entries_.removeAt(i);
        break;
    }
}

}  // namespace Quellmark
