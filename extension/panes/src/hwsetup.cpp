// The hardware pane's setup model and page parts (htpanes/hwsetup.h).
#include "htpanes/hwsetup.h"

#include <windows.h>

#include <parmbank/izuparmbank.h>
#include <parmbank/param_table.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htpanes/hwcontroller.h"
#include "htpanes/jemorazucomponent.h"
#include "htpanes/parmcache.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

// Names shown until the unit's real outputs are known, in the headphone lists and the reverb rows.
// defaultRowName keeps 15 characters of each, so a longer name would be cut there.
const char8* const kDefaultOutputNames[8] = {"01 + 02 Main", "03 + 04", "05 + 06", "07 + 08", "09 + 10", "11 + 12", "13 + 14", "15 + 16"};

namespace {

constexpr int32 kEntries = CVekDevInfo::kOutputSlots;
constexpr int32 kValueTextLength = 255;  // a value text's characters at most
constexpr const char8* kControlRoomChannel = "ControlRoomChannel";
// Sets the control-room entry apart from the plain output of the same speaker. With "Main"
// selected, both "Main" and "Main [CR]" can stand in the unit's entries without being taken for
// duplicates.
constexpr const char8* kControlRoomSuffix = " [CR]";
// The position in the list is the number written to FxRevType, so the order is part of the unit's
// protocol and not just of the display. The null ends the list.
const char8* const kReverbTypes[] = {"Hall", "Room", "Plate", nullptr};
// Positions are written as they are to SysCompEqPatchMode.
const char8* const kVeloraModes[] = {"Mic/Line Input", "Digital Input", nullptr};
// Positions are written as they are to SysExtFxMode.
const char8* const kExternalTypes[] = {"8xMono", "4xStereo", "6xMono + ORB-Z", "3xStereo + ORB-Z", nullptr};
// The first four name the analog rows and the last four the digital rows.
const char8* const kMasterRowNames[8] = {"01 + 02", "03 + 04", "05 + 06", "07 + 08", "09 + 10", "11 + 12", "13 + 14", "15 + 16"};
// The texts a knob's "value" cell shows (one buffer for every master-level matrix).
char16 gMasterCellText[257];

bool isControlRoomChannel(FUnknown* channel)
{
    return std::strcmp(hostTypeName(channel), kControlRoomChannel) == 0;
}

// A control-room channel's grade as the unit's meter source.
int32 meterGrade(const char8* typeName)
{
    // A type that is not listed gets 0, which cannot beat the starting grade of 0 in
    // collectOutputs and so does not take over the meter.
    if (std::strcmp(typeName, kControlRoomChannel) == 0) return 3;
    if (std::strcmp(typeName, "StudioChannel") == 0) return 2;
    if (std::strcmp(typeName, "HeadphoneChannel") == 0) return 1;
    return 0;
}

// The entry named name, or -1.
int32 entryNamed(CVekDevInfo& unit, const char8* name)
{
    // An empty name marks an unused entry, so such entries are passed over.
    for (int32 s = 0; s < kEntries; ++s)
        if (unit.outputSlot(s).name[0] && std::strcmp(unit.outputSlot(s).name, name) == 0) return s;
    return -1;
}

int32 freeEntry(CVekDevInfo& unit)
{
    // The lowest unused entry is taken, which keeps the used ones together at the front.
    // readReverbDestination and the headphone lists rely on that.
    for (int32 s = 0; s < kEntries; ++s)
        if (!unit.outputSlot(s).name[0]) return s;
    return -1;
}

// Fills a free entry with a host channel under name (UTF-8, cut to the entry's 127 bytes); false
// when all eight are taken.
bool addEntry(WIX_RHO& module, CVekDevInfo& unit, FUnknown* channel, const char8* name)
{
    const int32 at = freeEntry(unit);
    if (at < 0) return false;
    // Cleared first, so that marks, levels and a control-room channel from an earlier use do not
    // pass to the new output.
    unit.clearOutputSlot(at);
    CVekDevInfo::OutputSlot& slot = unit.outputSlot(at);
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    String wide(slot.name);
    if (wide.toWideString(CP_UTF8) && wide.text16())
        std::memcpy(slot.wideName, wide.text16(), sizeof(char16) * static_cast<std::size_t>(wide.length() < 255 ? wide.length() : 255));
    slot.hostChannel = channel;
    const int32 bus = module.busIndexOfChannel(channel);
    // The host bus decides which level parameter belongs to the entry: bus 2 gives FxRevBus1Level
    // + 2. A channel without a bus gets 0.
    slot.reverbLevelParameter = bus < kNoBus ? FxRevBus1Level + bus : 0;
    return true;
}

IValueList* listOf(IValue* value)
{
    // The interface returned carries a reference that the caller has to release.
    return queried<IValueList>(value);
}

// The list's texts replaced (a list the host keeps without its list interface stays as it is).
void replaceTexts(IValue* value, const std::vector<String>& texts)
{
    IValueList* list = listOf(value);
    if (!list) return;
    (void)list->clear();                                          // a refused clear leaves the old texts in front
    for (const String& t : texts) (void)list->append(t.text8());  // an entry the host refuses is missing
    list->release();
}

void setDisplayState(IValue* value, bool enabled)
{
    auto* display = queried<IValueDisplay>(value);
    if (!display) return;
    // The present state is read first because setState takes both numbers, and the highlight must
    // survive a change of the enabled state. The start values serve a host that fills in nothing.
    int32 was = 1, highlighted = 0;
    display->getState(was, highlighted);
    (void)display->setState(enabled ? 1 : 0, highlighted);  // a host without states shows the value enabled
    display->release();
}

// A list value of the parameter's value texts with its default.
IValue* createTextList(PValueContainer* values, IZuParmBank* memory, uint16 paramId, int32 tag, const char8* name)
{
    // The texts run from value 0 upward, so a text's position in the list is the parameter's
    // value.
    std::vector<String> texts;
    (void)valueTexts(memory, paramId, texts);  // an unknown range gives an empty list
    // These pointers borrow the characters held in texts, which therefore has to live until the
    // list value has been made.
    std::vector<const char8*> list;
    for (const String& t : texts) list.push_back(t.text8());
    list.push_back(nullptr);
    IValue* value = values->createListValue(list.data(), tag, name);
    // The default is only shown. A notifying set would send it to the unit as if the user had
    // chosen it.
    if (value) (void)value->setIntSilently(parameterDefault(memory, paramId));
    return value;
}

void attachRepresentation(IValue* value, CMyValStrRep* representation)
{
    // The query adds a reference, so the interface is released again below on the path where it
    // exists.
    auto* takes = queried<IValueRepresentation>(value);
    if (!takes) return;
    (void)takes->setStringRepresentation(representation);  // a host without it shows the list's texts
    takes->release();
}

}  // namespace

// --- helpers ---------------------------------------------------------------------------------------

bool writeIfDifferent(IZuParmBank* memory, uint16 paramId, int32 value, uint16 channel)
{
    if (!memory) return false;
    int32 current = 0;
    if (SUCCEEDED(memory->GetValue(paramId, channel, &current, 0)) && current == value) return true;
    return SUCCEEDED(memory->SetValue(paramId, channel, value, 0, 0, true));
}

// Collects the texts from 0 to the maximum. It stops at the first value without a text, so
// positions and values stay equal: if the text of 4 fails, the list holds 0 to 3 and the result is
// still true.
bool valueTexts(IZuParmBank* memory, uint16 paramId, std::vector<String>& out)
{
    out.clear();
    int minimum = 0, maximum = 0, isSigned = 0;
    // An unreadable range or a negative maximum gives an empty list and false. The minimum is not
    // used, as the count starts at 0.
    if (!memory || FAILED(memory->GetRange(paramId, &minimum, &maximum, &isSigned)) || maximum < 0) return false;
    for (int32 v = 0; v <= maximum; ++v) {
        char16_t* text = nullptr;
        if (FAILED(memory->GetValueText(paramId, 0, v, &text)) || !text) break;
        // The text is copied into the string before the bank's memory is freed on the next line.
        String t(reinterpret_cast<const char16*>(text), -1);
        CoTaskMemFree(text);
        if (t.length() > kValueTextLength) (void)t.remove(kValueTextLength);
        (void)t.toMultiByte(CP_UTF8);  // a text the code page cannot take stays wide
        out.push_back(t);
    }
    return true;
}

// An unreadable default counts as 0, so callers need no error path.
int32 parameterDefault(IZuParmBank* memory, uint16 paramId)
{
    int value = 0, isSigned = 0;
    if (!memory || FAILED(memory->GetDefaultValue(paramId, &value, &isSigned, 0))) return 0;
    return value;
}

// A null text becomes an empty string.
String hostText(const char16* text)
{
    String t(text ? text : u"");
    (void)t.toMultiByte(CP_UTF8);  // as above
    return t;
}

// Makes a matrix value, gives it its definition and rows, and lists it under the tag.
IValue* createMatrixValue(PValueContainer* values, int32 tag, const char8* name, IMatrixDef* definition, int32 rows)
{
    if (!values) return nullptr;
    auto* value = static_cast<IValue*>(createHostObject(values->provider(), kMatrixValueKind));
    if (!value) return nullptr;
    if (auto* matrix = queried<IValueMatrix>(value)) {
        (void)matrix->setDefinition(definition);  // a host that refuses it shows no rows
        (void)matrix->setRowCount(rows);
        (void)matrix->selectRow(0);
        matrix->release();
    }
    const bool listed = values->addValue(tag, value, name);
    // The local reference is dropped once the container has the value. The returned pointer is
    // then kept alive by the container alone, which is why a value that was not listed gives null.
    value->release();
    return listed ? value : nullptr;
}

void setMatrixRows(IValue* value, int32 rows, int32 selected)
{
    auto* matrix = queried<IValueMatrix>(value);
    if (!matrix) return;
    (void)matrix->setRowCount(rows);
    // A selection outside the rows is skipped, so a matrix that has just lost all its rows is not
    // asked to select one.
    if (selected >= 0 && selected < rows) (void)matrix->selectRow(selected);
    (void)matrix->refreshRow(-1);
    matrix->release();
}

// --- CHWSetup ----------------------------------------------------------------------------------------

CVekDevInfo* CHWSetup::unitOf(uint64 unitId)
{
    if (!module_ || unitId == 0) return nullptr;
    CVekDevInfo* u = module_->findUnit(unitId);
    // A unit counts only when it has a memory. Methods that begin with unitOf can thus use
    // parmBank() without testing it again.
    return u && u->parmBank() ? u : nullptr;
}

// Works out each unit's outputs afresh and brings pane and unit in line. The numbered steps depend
// on their order: the old control-room channel must be noted before the entries are cleared, and
// the outputs are bound again only after the entries are final.
void CHWSetup::rebuild()
{
    if (!module_) return;
    for (int32 i = 0; i < module_->unitCount(); ++i) {
        CVekDevInfo* u = module_->unit(i);
        if (!u) continue;
        const uint64 id = unitIdOf(*u);
        // 1. The control-room channel the destination followed so far.
        FUnknown* noted = nullptr;
        // The noted channel is only compared with the new one later and no call is made on it, so
        // it does not matter whether the host still has it.
        for (int32 s = 0; s < kEntries && !noted; ++s)
            if (u->outputSlot(s).destinationMark && u->outputSlot(s).controlRoomChannel) noted = u->outputSlot(s).controlRoomChannel;
        // 2. and 3.
        module_->bindOutputs(false, id);
        // With a stored setup the entries are kept, and collectOutputs adds just the outputs whose
        // names are not among them.
        if (!module_->setupStoredFlag()) u->clearOutputSlots();
        collectOutputs(u);
        // 4. The destination moves with the control room's current channel.
        if (noted && u->parmBank())
            for (int32 s = 0; s < kEntries; ++s) {
                // An entry still on the noted channel needs no move. The first entry with another
                // current channel takes the effect return, and the search ends there.
                FUnknown* current = u->outputSlot(s).controlRoomChannel;
                if (!current || current == noted) continue;
                const int32 bus = module_->busIndexOfChannel(current);
                if (bus < kNoBus) (void)writeIfDifferent(u->parmBank(), PatchFxSend, bus);  // a refused write keeps the old one
                break;
            }
        // 5. and 6.
        (void)module_->checkHeadphoneSources(id);  // a source that went is reset to the first entry
        // Marks that came with a stored setup stand. Otherwise they are derived from the routing
        // the unit reports.
        if (!module_->setupStoredFlag()) readReverbDestination(u);
        module_->bindOutputs(true, id);
        if (JemoraZuComponent* pane = module_->hardwarePane()) {
            pane->refreshHardwareController(id);
            pane->pushUnitSettings(id);
        }
    }
}

// Whether a host output channel plays through the unit (its pair is one of the unit's outputs).
static bool playsThrough(WIX_RHO& module, FUnknown* channel, uint64 unitId)
{
    if (!channel || module.unitIndexOfChannel(0, channel) < 0) return false;
    // A control-room channel is judged by the speaker output selected for it, since that output
    // decides the unit. With no speaker selected it plays through no unit.
    FUnknown* owner = isControlRoomChannel(channel) ? module.selectedSpeakerOut() : channel;
    return owner && module.unitOfChannel(owner) == unitId;
}

// Host busses are entered before the control room's channels, so they get the first places when
// there are more than eight outputs. Names already present are skipped, and a repeated call does
// not enter an output twice.
void CHWSetup::collectOutputs(CVekDevInfo* u)
{
    if (!module_ || !u) return;
    const uint64 id = unitIdOf(*u);
    FUnknown* meter = nullptr;
    // 1. The host's output busses.
    for (int32 i = 0; i < module_->hostDeviceCount(); ++i) {
        FUnknown* bus = module_->hostDevice(i);
        // Channels of the control-room section are left to the second pass, which names and grades
        // them.
        if (isControlRoomSectionChannel(hostTypeName(bus)) || !playsThrough(*module_, bus, id)) continue;
        const char8* name = hostDisplayName(bus);
        if (entryNamed(*u, name) >= 0) continue;
        // The first bus entered becomes the meter's source for now. A graded control-room channel
        // found below replaces it.
        if (addEntry(*module_, *u, bus, name) && !meter) meter = bus;
    }
    // 2. The control room's channels.
    IHostNode* section = module_->controlRoomOn() ? module_->controlRoomChannels() : nullptr;
    const int32 n = section ? section->getChildCount() : 0;
    int32 best = 0;
    for (int32 i = 0; i < n; ++i) {
        FUnknown* channel = section->getChild(i);
        const char8* type = hostTypeName(channel);
        if (!isControlRoomSectionChannel(type) || !playsThrough(*module_, channel, id)) continue;
        const bool controlRoom = std::strcmp(type, kControlRoomChannel) == 0;
        // This cannot be null for a control-room channel, because playsThrough has just refused
        // one without a selected speaker.
        FUnknown* current = controlRoom ? module_->selectedSpeakerOut() : nullptr;
        // Only a strictly higher grade takes the meter. After a studio channel (2), a headphone
        // channel (1) or a second studio channel changes nothing, but the control room (3) does.
        if (const int32 grade = meterGrade(type); grade > best) {
            best = grade;
            meter = controlRoom ? current : channel;
        }
        if (controlRoom) {
            char8 name[128];
            std::snprintf(name, sizeof name, "%s%s", hostDisplayName(current), kControlRoomSuffix);
            int32 at = entryNamed(*u, name);
            if (at < 0 && addEntry(*module_, *u, channel, name)) at = entryNamed(*u, name);
            // The entry's hostChannel is the control-room channel itself, while this field keeps
            // the speaker it played to. followControlRoomChannel compares the two moments by it.
            if (at >= 0) u->outputSlot(at).controlRoomChannel = current;
        } else if (entryNamed(*u, hostDisplayName(channel)) < 0) {
            (void)addEntry(*module_, *u, channel, hostDisplayName(channel));  // a ninth output has no entry
        }
    }
    // 3. The meter's source.
    const int32 bus = meter ? module_->busIndexOfChannel(meter) : kNoBus;
    (void)writeIfDifferent(u->parmBank(), PatchOutputMeter, bus);  // a refused write leaves the unit's meter
}

// Reports whether a unit plays an output that its entries lack. It is more than a question: a
// control room that switched speakers is followed on the way, which can write to the unit.
bool CHWSetup::outputsChanged()
{
    if (!module_) return false;
    bool changed = false;
    const auto among = [](CVekDevInfo& u, FUnknown* channel) {
        for (int32 s = 0; s < kEntries; ++s)
            if (u.outputSlot(s).hostChannel == channel) return true;
        return false;
    };
    // The loop goes on after the first difference, because followControlRoomChannel has to run for
    // every unit.
    for (int32 i = 0; i < module_->unitCount(); ++i) {
        CVekDevInfo* u = module_->unit(i);
        if (!u) continue;
        const uint64 id = unitIdOf(*u);
        int32 looked = 0;
        // No more than eight busses are looked at, as many as there are entries. Otherwise a ninth
        // bus, which can have no entry, would be reported as a change on each call.
        for (int32 d = 0; d < module_->hostDeviceCount() && looked < kEntries; ++d) {
            FUnknown* bus = module_->hostDevice(d);
            if (isControlRoomSectionChannel(hostTypeName(bus)) || !playsThrough(*module_, bus, id)) continue;
            ++looked;
            if (!among(*u, bus)) changed = true;
        }
        if (IHostNode* section = module_->controlRoomOn() ? module_->controlRoomChannels() : nullptr)
            for (int32 c = 0; c < section->getChildCount(); ++c) {
                FUnknown* channel = section->getChild(c);
                if (isControlRoomSectionChannel(hostTypeName(channel)) && playsThrough(*module_, channel, id) && !among(*u, channel))
                    changed = true;
            }
        if (followControlRoomChannel(u)) changed = true;
    }
    return changed;
}

// When the control room switches to another speaker, moves the reverb level and, if marked, the
// effect return from the old speaker's bus to the new one. True means at least one entry was
// switched.
bool CHWSetup::followControlRoomChannel(CVekDevInfo* u)
{
    if (!module_ || !u) return false;
    FUnknown* current = module_->selectedSpeakerOut();
    bool followed = false;
    for (int32 s = 0; s < kEntries; ++s) {
        CVekDevInfo::OutputSlot& slot = u->outputSlot(s);
        FUnknown* remembered = slot.controlRoomChannel;
        // An entry is left alone when no speaker was remembered or is selected now, when the
        // speaker is the same, or when the old one has gone from the host and its bus can no
        // longer be asked for.
        if (!remembered || !current || current == remembered || !isControlRoomChannel(slot.hostChannel) ||
            !module_->containsHostDevice(remembered))
            continue;
        IZuParmBank* memory = u->parmBank();
        const int32 from = module_->busIndexOfChannel(remembered);
        const int32 to = module_->busIndexOfChannel(current);
        if (memory && from < kNoBus && to < kNoBus) {
            int32 level = 0;
            // The level is read before the old bus is silenced, or it would be lost. With 90 on
            // bus 2 and a switch to bus 5, bus 2 gets 0 and bus 5 gets 90. A failed read changes
            // neither.
            if (SUCCEEDED(memory->GetValue(static_cast<uint16>(FxRevBus1Level + from), 0, &level, 0))) {
                (void)writeIfDifferent(memory, static_cast<uint16>(FxRevBus1Level + from), 0);  // a refused write is not undone
                (void)writeIfDifferent(memory, static_cast<uint16>(FxRevBus1Level + to), level);
            }
        }
        if (memory && slot.destinationMark && to < kNoBus) (void)writeIfDifferent(memory, PatchFxSend, to);  // as above
        // The new speaker is remembered even when nothing could be written, so the same switch is
        // not handled again at the next call.
        slot.controlRoomChannel = current;
        followed = true;
    }
    return followed;
}

// Finds the entry whose bus the unit sends its effect return to and marks that one alone. If the
// routing cannot be read or matches no entry, the first is marked, so there is always exactly one
// mark.
void CHWSetup::readReverbDestination(CVekDevInfo* u)
{
    if (!module_ || !u) return;
    int32 marked = 0;
    int32 send = 0;
    if (u->parmBank() && SUCCEEDED(u->parmBank()->GetValue(PatchFxSend, 0, &send, 0))) {
        for (int32 s = 0; s < kEntries; ++s) {
            FUnknown* channel = u->outputSlot(s).hostChannel;
            // Entries are filled from the front, so the first one without a channel ends the
            // search.
            if (!channel) break;
            if (isControlRoomChannel(channel)) {
                // The unit's routing names the bus of the speaker, so the control room's channel
                // is replaced by the selected speaker before the comparison.
                channel = module_->selectedSpeakerOut();
                if (!channel) break;
            }
            if (module_->busIndexOfChannel(channel) == send) {
                marked = s;
                break;
            }
        }
    }
    for (int32 s = 0; s < kEntries; ++s) u->outputSlot(s).destinationMark = s == marked ? 1 : 0;
}

FUnknown* CHWSetup::controlRoomChannelOf(uint64 unitId)
{
    CVekDevInfo* u = module_ ? module_->findUnit(unitId) : nullptr;
    if (!u) return nullptr;
    // The first entry with a remembered speaker decides.
    for (int32 s = 0; s < kEntries; ++s)
        if (u->outputSlot(s).controlRoomChannel) return u->outputSlot(s).controlRoomChannel;
    return nullptr;
}

// Routes an output to one of the two headphones. The entry is the position chosen in the source
// list. Whatever has no channel behind it, including the mute line, ends in silence.
void CHWSetup::setHeadphoneSource(int32 phones, uint64 unitId, int32 entry)
{
    CVekDevInfo* u = unitOf(unitId);
    if (!u || phones < 0 || phones > 1) return;
    const auto output = static_cast<uint16>(PatchHeadphone1Output + phones);
    FUnknown* channel = entry >= 0 && entry < kEntries ? u->outputSlot(entry).hostChannel : nullptr;
    if (!channel) {
        // The mute entry (or any without an output): the phones play nothing.
        (void)writeIfDifferent(u->parmBank(), output, kNoBus);  // a refused write leaves the unit's source
        u->headphoneSlots[phones] = kForgottenHeadphoneSource;
        u->headphoneChannels[phones] = nullptr;
        return;
    }
    // A channel the host no longer has leaves routing and memory of the source as they were.
    if (!module_->containsHostDevice(channel)) return;
    const int32 bus = module_->busIndexOfChannel(channel);
    if (bus >= kNoBus) return;
    (void)writeIfDifferent(u->parmBank(), output, bus);  // as above
    // The phones' level is read back from the unit and shown with the new source, except while the
    // project-loaded flag is set.
    const int32 level = u->getParameter(static_cast<uint16>(SysHeadphone1Level + phones), 0);
    if (!module_->projectLoadedFlag())
        if (JemoraZuComponent* pane = module_->hardwarePane())
            if (JemoraZuHardwareInstanceController* c = pane->findHardwareController(unitId))
                c->setValueIfChanged(kPhonesLevelTag + phones, level);
    // Source and channel are remembered together. refreshFromUnit uses the position to select the
    // same line when the list is filled again.
    u->headphoneSlots[phones] = entry;
    u->headphoneChannels[phones] = channel;
}

// The order of arguments is value, phones, unit, unlike setHeadphoneSource, which begins with the
// phones. As both are plain integers, the compiler does not notice an exchange.
void CHWSetup::setHeadphoneLevel(int32 value, int32 phones, uint64 unitId)
{
    CVekDevInfo* u = unitOf(unitId);
    if (!u || phones < 0 || phones > 1) return;
    (void)writeIfDifferent(u->parmBank(), static_cast<uint16>(SysHeadphone1Level + phones), value);  // as above
}

void CHWSetup::setReverbType(JemoraZuHardwareInstanceController* controller, int32 type)
{
    if (controller) setReverbTypeOfUnit(type, controller->unitId());
}

void CHWSetup::setReverbTypeOfUnit(int32 type, uint64 unitId)
{
    CVekDevInfo* u = unitOf(unitId);
    // A type that is already set stops here, so no further pane refresh is requested for it.
    if (u && u->reverbType() != type) applyReverbType(u, type);
}

void CHWSetup::applyReverbType(CVekDevInfo* u, int32 type)
{
    if (!module_ || !u || !u->parmBank()) return;
    (void)writeIfDifferent(u->parmBank(), FxRevType, type);  // as above
    // Stored with the unit as well, because refreshReverbFromUnit and the comparison in
    // setReverbTypeOfUnit read it there and not from the memory.
    u->setReverbType(type);
    // The reverb pane of the new type is loaded from the idle handler (one request at most).
    if (module_->hardwarePane()) (void)module_->queueRefreshRequest(true, unitIdOf(*u));
}

void CHWSetup::setReverbTime(int32 value, uint64 unitId)
{
    CVekDevInfo* u = unitOf(unitId);
    if (!u) return;
    (void)writeIfDifferent(u->parmBank(), FxRevTime, value);  // as above
    // Reverb value 0 is the time. refreshReverbFromUnit shows this stored number again when the
    // page is filled.
    u->setReverbValue(0, value);
}

void CHWSetup::setReverbLevel(JemoraZuHardwareInstanceController* controller, int32 entry, int32 value)
{
    CVekDevInfo* u = controller ? unitOf(controller->unitId()) : nullptr;
    if (!u || entry < 0 || entry >= kEntries) return;
    CVekDevInfo::OutputSlot& slot = u->outputSlot(entry);
    if (!slot.hostChannel) return;
    // The level belongs to the bus of the entry's output, so the bus is looked up at the time of
    // writing. Without one, neither the unit nor the stored level changes.
    const int32 bus = module_->busIndexOfChannel(slot.hostChannel);
    if (bus >= kNoBus) return;
    (void)writeIfDifferent(u->parmBank(), static_cast<uint16>(FxRevBus1Level + bus), value);  // as above
    // fillRows shows this number when the page is rebuilt.
    slot.reverbLevel = value;
}

// Sends the effect return to one entry's bus. The marks change only after a bus has been found, so
// a refused entry leaves the earlier destination marked.
void CHWSetup::setReverbDestination(uint64 unitId, int32 entry)
{
    CVekDevInfo* u = unitOf(unitId);
    if (!u || entry < 0 || entry >= kEntries) return;
    FUnknown* channel = u->outputSlot(entry).hostChannel;
    const int32 bus = channel ? module_->busIndexOfChannel(channel) : kNoBus;
    if (bus >= kNoBus) return;                                // an entry without an output cannot take the return
    (void)writeIfDifferent(u->parmBank(), PatchFxSend, bus);  // as above
    for (int32 s = 0; s < kEntries; ++s) u->outputSlot(s).destinationMark = s == entry ? 1 : 0;
}

void CHWSetup::clearChannelFxSends(uint64 unitId)
{
    CVekDevInfo* u = unitOf(unitId);
    if (!u) return;
    // Channels 0 to 19 are visited, and only those whose send is not 0 already are written.
    for (uint16 c = 0; c < 20; ++c) (void)writeIfDifferent(u->parmBank(), ChSendBusFLevel, 0, c);  // as above
}

void CHWSetup::markReverbPaneShown(uint64 unitId, bool shown)
{
    if (!module_ || unitId == 0 || !module_->findUnit(unitId)) return;
    if (JemoraZuComponent* pane = module_->hardwarePane()) pane->markReverbPaneShown(unitId, shown);
}

// Finds the entry's channel with the same display name as the given bus, which may be another
// object than the one passed in. Channels of the control-room section are passed over, since they
// can show an equal name.
FUnknown* CHWSetup::findBusByName(FUnknown* bus, uint64 unitId)
{
    CVekDevInfo* u = module_ && bus ? module_->findUnit(unitId) : nullptr;
    if (!u) return nullptr;
    const char8* name = hostDisplayName(bus);
    for (int32 s = 0; s < kEntries; ++s) {
        FUnknown* channel = u->outputSlot(s).hostChannel;
        if (channel && !isControlRoomSectionChannel(hostTypeName(channel)) && std::strcmp(hostDisplayName(channel), name) == 0)
            return channel;
    }
    return nullptr;
}

// --- the headphones page -----------------------------------------------------------------------------

CHWSetupHeadphoneController::CHWSetupHeadphoneController(PValueContainer* values, IZuParmBank* memory) : values_(values), memory_(memory)
{
    // Each headphone has its own text converter, bound to its own level parameter. An allocation
    // that fails leaves null, which the other methods test for.
    for (int32 k = 0; k < 2; ++k) levelTexts_[k] = new (std::nothrow) CMyValStrRep(memory, static_cast<uint16>(SysHeadphone1Level + k));
}

CHWSetupHeadphoneController::~CHWSetupHeadphoneController()
{
    // Released and not deleted, because a level value of the host may hold a reference of its own.
    for (CMyValStrRep* r : levelTexts_)
        if (r) r->release();
}

void CHWSetupHeadphoneController::setParmBank(IZuParmBank* memory)
{
    memory_ = memory;
    // The converters keep their own pointer to the memory, so changing memory_ alone would leave
    // them on the old unit.
    for (CMyValStrRep* r : levelTexts_)
        if (r) r->setParmBank(memory);
}

void CHWSetupHeadphoneController::createSourceValues()
{
    if (!values_) return;
    // One element more than there are entries, all null at first: the last stays null and ends the
    // list.
    const char8* texts[kEntries + 1] = {};
    for (int32 i = 0; i < kEntries; ++i) texts[i] = kDefaultOutputNames[i];
    (void)values_->createListValue(texts, kPhonesSourceTag, "phonesSource0");
    (void)values_->createListValue(texts, kPhonesSourceTag + 1, "phonesSource1");
}

void CHWSetupHeadphoneController::createLevelValues()
{
    if (!values_) return;
    for (int32 k = 0; k < 2; ++k) {
        char8 name[32];
        std::snprintf(name, sizeof name, "phonesLevel%d", k);
        // Both lists take the texts of the first headphone's level (the two have one scale).
        IValue* level = createTextList(values_, memory_, SysHeadphone1Level, kPhonesLevelTag + k, name);
        // The list gives the choices, while the converter handles typed text and the display for
        // this headphone's own parameter.
        if (level) attachRepresentation(level, levelTexts_[k]);
    }
}

void CHWSetupHeadphoneController::setLevelDefault()
{
    // Both headphones start from the first one's default, and silently, so showing it does not
    // write it to the unit.
    const int32 initial = parameterDefault(memory_, SysHeadphone1Level);
    for (int32 k = 0; k < 2; ++k)
        if (IValue* v = values_ ? values_->getValueByTag(kPhonesLevelTag + k) : nullptr) (void)v->setIntSilently(initial);
}

// Refills one headphone's list with the unit's named outputs and the mute line, then selects the
// remembered source. The list position is later used as the entry index, so the named entries must
// stand at the front without gaps.
void CHWSetupHeadphoneController::fillSourceList(int32 tag, CVekDevInfo* unit, int32 remembered)
{
    IValue* value = values_ ? values_->getValueByTag(tag) : nullptr;
    if (!value || !unit) return;
    std::vector<String> texts;
    for (int32 s = 0; s < kEntries; ++s)
        if (unit->outputSlot(s).name[0]) texts.push_back(hostText(unit->outputSlot(s).wideName));
    // The mute entry is always the last: any entry without an output mutes the phones.
    texts.emplace_back(kNoHeadphoneSource);
    replaceTexts(value, texts);
    // With three outputs the mute line is 3. A remembered 1 stays 1, while -1 or 5 becomes 3. The
    // setting notifies, so setHeadphoneSource then gets entry 3, finds no channel there and mutes
    // the phones.
    const int32 mute = static_cast<int32>(texts.size()) - 1;
    (void)value->setInt(remembered >= 0 && remembered < mute ? remembered : mute);
}

// --- the master levels page ----------------------------------------------------------------------------

CHWSetupMasterLevelMatrix::CHWSetupMasterLevelMatrix(IZuParmBank* memory) : memory_(memory) {}

tresult CHWSetupMasterLevelMatrix::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // The same two-interface contract as the reverb matrix.
    if (!iidEqual(iid, FUnknown::iid) && !iidEqual(iid, IMatrixDef::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = static_cast<IMatrixDef*>(this);
    addRef();
    return kResultOk;
}

uint32 CHWSetupMasterLevelMatrix::addRef()
{
    return ++refs_;
}

uint32 CHWSetupMasterLevelMatrix::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Works like the reverb matrix's getText, with the row's copied name and the first master level's
// texts. The value text is good only until the next master-level value cell is read.
tresult CHWSetupMasterLevelMatrix::getText(int32 row, const char8* column, const char16** text)
{
    if (row < 0 || row >= kRows || !column || !text) return kResultFalse;
    *text = nullptr;
    const Row& r = rows_[row];
    if (std::strcmp(column, "name") == 0) {
        if (!r.name[0]) return kResultFalse;
        *text = r.name;
        return kResultOk;
    }
    if (std::strcmp(column, "value") == 0 && r.knob && memory_) {
        char16_t* shown = nullptr;
        if (FAILED(memory_->GetValueText(MasterBus1Level, 0, static_cast<INT32>(r.knob->getInt()), &shown)) || !shown) return kResultFalse;
        std::size_t n = 0;
        // Stops at 256 characters to leave room for the terminator in the 257-element buffer.
        for (; shown[n] && n < 256; ++n) gMasterCellText[n] = shown[n];
        gMasterCellText[n] = 0;
        CoTaskMemFree(shown);
        *text = gMasterCellText;
        return kResultOk;
    }
    return kResultFalse;
}

tresult CHWSetupMasterLevelMatrix::setText(int32 row, const char8* column, const char16* text)
{
    if (row < 0 || row >= kRows || !column || !text || std::strcmp(column, "value") != 0 || !rows_[row].knob || !memory_)
        return kResultFalse;
    int value = 0;
    // Parsed with the same parameter that getText formats with, so a text shown in a cell can be
    // typed back in.
    if (FAILED(memory_->ParseValueText(MasterBus1Level, 0, reinterpret_cast<const char16_t*>(text), &value))) return kResultFalse;
    (void)rows_[row].knob->setInt(value);  // the knob's owner writes the level
    return kResultOk;
}

void CHWSetupMasterLevelMatrix::clearRows()
{
    for (Row& r : rows_) r = Row{};
}

// Copies the name, cut to 127 characters, where the reverb matrix only keeps the pointer. A null
// name empties it. Handing a row its own name back is allowed: each character is copied onto
// itself.
void CHWSetupMasterLevelMatrix::setRow(int32 row, const char16* name, IValue* knob)
{
    if (row < 0 || row >= kRows) return;
    Row& r = rows_[row];
    std::size_t n = 0;
    for (; name && name[n] && n < 127; ++n) r.name[n] = name[n];
    r.name[n] = 0;
    r.knob = knob;
}

const char16* CHWSetupMasterLevelMatrix::rowName(int32 row) const
{
    // A row without a name gives null, so callers can treat it as absent.
    return row >= 0 && row < kRows && rows_[row].name[0] ? rows_[row].name : nullptr;
}

IValue* CHWSetupMasterLevelMatrix::knob(int32 row) const
{
    return row >= 0 && row < kRows ? rows_[row].knob : nullptr;
}

CHWSetupMasterLevelController::CHWSetupMasterLevelController(PValueContainer* values, IZuParmBank* memory)
    : values_(values),
      memory_(memory),
      analog_(new (std::nothrow) CHWSetupMasterLevelMatrix(memory)),
      digital_(new (std::nothrow) CHWSetupMasterLevelMatrix(memory))
{}

CHWSetupMasterLevelController::~CHWSetupMasterLevelController()
{
    if (analog_) analog_->release();
    if (digital_) digital_->release();
}

void CHWSetupMasterLevelController::setParmBank(IZuParmBank* memory)
{
    // The matrices format with their own pointer to the memory and have to be told as well.
    memory_ = memory;
    if (analog_) analog_->setParmBank(memory);
    if (digital_) digital_->setParmBank(memory);
}

void CHWSetupMasterLevelController::createMatrices()
{
    if (!values_ || !analog_ || !digital_) return;
    // The rows before the unit's outputs are known: the default pair names, without knobs.
    analog_->clearRows();
    digital_->clearRows();
    for (int32 r = 0; r < CHWSetupMasterLevelMatrix::kRows; ++r) {
        // These strings last for one pass of the loop only. That is enough because setRow copies
        // the characters.
        String a(kMasterRowNames[r]), d(kMasterRowNames[r + 4]);
        (void)a.toWideString(CP_UTF8);  // the names are ASCII
        (void)d.toWideString(CP_UTF8);
        analog_->setRow(r, a.text16(), nullptr);
        digital_->setRow(r, d.text16(), nullptr);
    }
    (void)createMatrixValue(values_, kAnalogMatrixTag, "masterLevel_Analog", analog_, CHWSetupMasterLevelMatrix::kRows);
    (void)createMatrixValue(values_, kDigitalMatrixTag, "masterLevel_Digital", digital_, CHWSetupMasterLevelMatrix::kRows);
    // The counts must go with the rows, since rowName hides any row at or beyond them.
    analogRows_ = digitalRows_ = CHWSetupMasterLevelMatrix::kRows;
}

void CHWSetupMasterLevelController::createKnobValues()
{
    if (!values_) return;
    for (int32 i = 0; i < 8; ++i) {
        char8 name[32];
        // For i = 6 the name is "masterLevelDigital2": the upper four are the digital knobs,
        // counted from 0 again.
        std::snprintf(name, sizeof name, i < 4 ? "masterLevelAnalog%d" : "masterLevelDigital%d", i % 4);
        // All eight tags are counted from kAnalogLevelTag, yet the digital ones are read through
        // kDigitalLevelTag below. This requires kDigitalLevelTag to be kAnalogLevelTag + 4.
        IValue* knob = createTextList(values_, memory_, MasterBus1Level, kAnalogLevelTag + i, name);
        // Replaces the parameter's default that createTextList has just set, again without
        // notifying.
        if (knob) (void)knob->setIntSilently(0);
    }
    // Adds the knobs to the rows that createMatrices named. The name is passed back in because
    // setRow replaces both.
    for (int32 r = 0; r < CHWSetupMasterLevelMatrix::kRows; ++r) {
        if (analog_) analog_->setRow(r, analog_->rowName(r), values_->getValueByTag(kAnalogLevelTag + r));
        if (digital_) digital_->setRow(r, digital_->rowName(r), values_->getValueByTag(kDigitalLevelTag + r));
    }
}

// Fills one matrix with the unit's outputs of its kind, packed from row 0 in entry order. Row and
// entry numbers can therefore differ, and the name links them.
void CHWSetupMasterLevelController::fill(CVekDevInfo* unit, bool digital)
{
    CHWSetupMasterLevelMatrix* matrix = digital ? digital_ : analog_;
    if (!matrix || !values_) return;
    int32 row = 0;
    for (int32 s = 0; s < kEntries && row < CHWSetupMasterLevelMatrix::kRows; ++s) {
        const CVekDevInfo::OutputSlot& slot = unit->outputSlot(s);
        // Outputs on the first four busses are analog. Any other named entry is listed as digital.
        const bool analog = slot.reverbLevelParameter >= FxRevBus1Level && slot.reverbLevelParameter <= FxRevBus1Level + 3;
        if (!slot.name[0] || analog == digital) continue;
        IValue* knob = values_->getValueByTag((digital ? kDigitalLevelTag : kAnalogLevelTag) + row);
        matrix->setRow(row, slot.wideName, knob);
        // Shown silently, as the level comes from what is stored for the unit and must not be sent
        // back to it.
        if (knob) (void)knob->setIntSilently(unit->masterLevel(s));
        ++row;
    }
    (digital ? digitalRows_ : analogRows_) = row;
    // The matrix shrinks to the rows found and selects the first. With no rows nothing is
    // selected.
    setMatrixRows(values_->getValueByTag(digital ? kDigitalMatrixTag : kAnalogMatrixTag), row, 0);
}

void CHWSetupMasterLevelController::fillRows(CVekDevInfo* unit)
{
    if (!unit) return;
    // Both are emptied first, because fill writes only the rows it has outputs for and would leave
    // older ones behind them.
    if (analog_) analog_->clearRows();
    if (digital_) digital_->clearRows();
    fill(unit, false);
    fill(unit, true);
}

void CHWSetupMasterLevelController::resetLevels()
{
    if (!values_) return;
    // The knobs are set with notification, so each level reaches the unit through valueChanged.
    // Knobs already at the reset level are skipped and cause no write.
    for (int32 i = 0; i < 8; ++i)
        if (IValue* knob = values_->getValueByTag(kAnalogLevelTag + i); knob && knob->getInt() != kResetMasterLevel)
            (void)knob->setInt(kResetMasterLevel);  // the knob's owner writes the level
}

// The result counts through both matrices: a name in the second digital row gives 5. The first
// match wins, and -1 means the name is on neither.
int32 CHWSetupMasterLevelController::rowIndexOfName(const char16* text) const
{
    if (!text) return -1;
    for (int32 r = 0; r < 8; ++r) {
        const char16* name = rowName(r);
        if (name && ConstString(name).compare(ConstString(text)) == 0) return r;
    }
    return -1;
}

const char16* CHWSetupMasterLevelController::rowName(int32 row) const
{
    CHWSetupMasterLevelMatrix* matrix = row < 4 ? analog_ : digital_;
    const int32 rows = row < 4 ? analogRows_ : digitalRows_;
    // Rows are limited to those filled last. With two analog outputs, rows 2 and 3 give null while
    // row 4 is still the first digital one. A negative row picks the analog matrix above but is
    // refused here.
    if (!matrix || row < 0 || row >= 8 || row % 4 >= rows) return nullptr;
    return matrix->rowName(row % 4);
}

bool CHWSetupMasterLevelController::rowCountsChanged() const
{
    // Only a change between no rows and some rows counts. Going from 2 to 3 is no change, while 0
    // to 1 or 1 to 0 is.
    return (analogRows_ == 0) != (rememberedAnalog_ == 0) || (digitalRows_ == 0) != (rememberedDigital_ == 0);
}

void CHWSetupMasterLevelController::rememberRowCounts()
{
    rememberedAnalog_ = analogRows_;
    rememberedDigital_ = digitalRows_;
}

// --- the reverb routing page -----------------------------------------------------------------------------

CHWSetupRevRoutingController::CHWSetupRevRoutingController(PValueContainer* values, IZuParmBank* memory)
    : values_(values),
      memory_(memory),
      matrix_(new (std::nothrow) JemoraReverbRoutingMatrix(memory)),
      timeText_(new (std::nothrow) CMyValStrRep(memory, FxRevTime))
{
    // The matrix needs the container to reach the destination value when a row is ticked.
    if (matrix_) matrix_->setValues(values);
}

CHWSetupRevRoutingController::~CHWSetupRevRoutingController()
{
    // The host's matrix value may hold references too, so the controller gives up its own and does
    // not delete.
    if (matrix_) matrix_->release();
    if (timeText_) timeText_->release();
}

void CHWSetupRevRoutingController::setValues(PValueContainer* values)
{
    values_ = values;
    // The matrix has its own copy of this pointer and must not stay on a former container.
    if (matrix_) matrix_->setValues(values);
}

void CHWSetupRevRoutingController::setParmBank(IZuParmBank* memory)
{
    memory_ = memory;
    if (matrix_) matrix_->setParmBank(memory);
    if (timeText_) timeText_->setParmBank(memory);
}

void CHWSetupRevRoutingController::createMatrix()
{
    if (!values_ || !matrix_) return;
    matrix_->clearRows();
    // Before the outputs are known the rows show the default names without knobs, and the first is
    // marked so that the return has a destination from the start.
    for (int32 r = 0; r < JemoraReverbRoutingMatrix::kRows; ++r) matrix_->setRow(r, defaultRowName(r), nullptr, r == 0);
    (void)createMatrixValue(values_, kReverbMatrixTag, "reverbMatrix", matrix_, JemoraReverbRoutingMatrix::kRows);
    rows_ = JemoraReverbRoutingMatrix::kRows;
    (void)values_->createIntValue(kReverbDestinationTag, "reverbDestination", 0, 8, 0);
    (void)values_->createListValue(kReverbTypes, kReverbTypeTag, "reverbType");
}

void CHWSetupRevRoutingController::createTimeValue()
{
    if (!values_) return;
    IValue* time = createTextList(values_, memory_, FxRevTime, kReverbTimeTag, "reverbTime");
    // The converter follows the memory's present type, so typed times are read on that type's
    // scale.
    if (time) attachRepresentation(time, timeText_);
}

void CHWSetupRevRoutingController::createLevelValues()
{
    if (!values_) return;
    for (int32 r = 0; r < JemoraReverbRoutingMatrix::kRows; ++r) {
        char8 name[32];
        std::snprintf(name, sizeof name, "reverbLevel%d", r);
        // Every knob takes the texts of the first bus's level, the same parameter the matrix
        // formats its cells with.
        IValue* knob = createTextList(values_, memory_, FxRevBus1Level, kReverbLevelTag + r, name);
        if (knob) (void)knob->setIntSilently(0);
        // setRow replaces the whole row, so the name and mark set by createMatrix are read out and
        // passed back with the knob.
        if (matrix_) matrix_->setRow(r, matrix_->rowName(r), knob, matrix_->mark(r));
    }
}

// Packs the unit's named entries into rows and links each with a knob. Row names point into the
// unit's own entries, so the rows must be filled again whenever those are rebuilt.
void CHWSetupRevRoutingController::fillRows(CVekDevInfo* unit)
{
    if (!values_ || !matrix_ || !unit) return;
    matrix_->clearRows();
    int32 row = 0, marked = -1;
    for (int32 s = 0; s < kEntries; ++s) {
        const CVekDevInfo::OutputSlot& slot = unit->outputSlot(s);
        if (!slot.name[0]) continue;
        IValue* knob = values_->getValueByTag(kReverbLevelTag + row);
        matrix_->setRow(row, slot.wideName, knob, slot.destinationMark != 0);
        if (knob) (void)knob->setIntSilently(slot.reverbLevel);
        // Only the first marked entry sets the destination. If the entry in row 2 is marked, the
        // destination value becomes 3 and row 2 is selected below.
        if (slot.destinationMark && marked < 0) {
            marked = row;
            if (IValue* destination = values_->getValueByTag(kReverbDestinationTag)) (void)destination->setInt(row + 1);
        }
        ++row;
    }
    rows_ = row;
    setMatrixRows(values_->getValueByTag(kReverbMatrixTag), row, marked >= 0 ? marked : 0);
}

// Makes the rows behave like radio buttons on the destination value: 2 marks row 1 and clears the
// others, 0 clears them all. The marks are updated even when the host's matrix cannot be
// refreshed.
void CHWSetupRevRoutingController::markRows()
{
    IValue* destination = values_ ? values_->getValueByTag(kReverbDestinationTag) : nullptr;
    if (!destination || !matrix_) return;
    const int64 value = destination->getInt();
    auto* matrix = queried<IValueMatrix>(values_->getValueByTag(kReverbMatrixTag));
    for (int32 r = 0; r < rows_; ++r) {
        matrix_->setMark(r, value == r + 1);
        if (matrix) (void)matrix->refreshRow(r);
    }
    if (matrix) matrix->release();
}

// Exchanges the time's texts and range for those of the memory's present type. The memory must
// already hold the new type, or the old texts come back.
void CHWSetupRevRoutingController::setReverbTimeList(int32 value)
{
    IValue* time = values_ ? values_->getValueByTag(kReverbTimeTag) : nullptr;
    if (!time) return;
    std::vector<String> texts;
    (void)valueTexts(memory_, FxRevTime, texts);  // the type's range and texts
    // Texts and maximum go before the value, so that it is set within the new range. A list of 31
    // texts gives a maximum of 30.
    replaceTexts(time, texts);
    (void)time->setMaximum(texts.empty() ? 0 : static_cast<int64>(texts.size()) - 1);
    (void)time->setIntSilently(value);
}

const char16* CHWSetupRevRoutingController::defaultRowName(int32 row)
{
    // Static storage, because the reverb matrix keeps the pointers. Each name is widened at its
    // first use, character by character as the names are ASCII, and the sixteenth element stays
    // zero as terminator.
    static char16 names[JemoraReverbRoutingMatrix::kRows][16] = {};
    if (row < 0 || row >= JemoraReverbRoutingMatrix::kRows) return nullptr;
    if (!names[row][0])
        for (int32 i = 0; kDefaultOutputNames[row][i] && i < 15; ++i) names[row][i] = static_cast<char16>(kDefaultOutputNames[row][i]);
    return names[row];
}

// --- the settings page -------------------------------------------------------------------------------

CHWSetupSettingController::CHWSetupSettingController(PValueContainer* values, WIX_RHO* module) : values_(values), module_(module) {}

IValue* CHWSetupSettingController::valueOf(int32 tag) const
{
    return values_ ? values_->getValueByTag(tag) : nullptr;
}

int32 CHWSetupSettingController::intOf(int32 tag) const
{
    IValue* v = valueOf(tag);
    // The apply methods take -1 as no value and stop there.
    return v ? static_cast<int32>(v->getInt()) : -1;
}

// With notify the change runs through valueChanged like one made by the user. Without it the value
// is only shown, as is wanted for numbers that came from the unit.
void CHWSetupSettingController::setInt(int32 tag, int32 value, bool notify)
{
    if (IValue* v = valueOf(tag)) (void)(notify ? v->setInt(value) : v->setIntSilently(value));  // the host keeps it in range
}

void CHWSetupSettingController::setState(int32 tag, bool enabled)
{
    if (IValue* v = valueOf(tag)) setDisplayState(v, enabled);
}

static bool isDualModel(const char8* name)
{
    // Searches within the name, so text before or after the model does not matter. An unknown
    // unit, with a null name, is not a dual model.
    return name && std::strstr(name, "HT470DS") != nullptr;
}

void CHWSetupSettingController::fillIoModes(uint64 unitId)
{
    IValue* modes = valueOf(kIoModeTag);
    if (!modes || !module_) return;
    std::vector<String> texts;
    const int32 position = module_->unitSlotOfDevice(unitId);
    char8 name[64];
    // The modes are asked for by rising number until the driver has no more, so a mode's number is
    // its position in the list. A unit without a slot gets an empty list.
    for (int32 m = 0; position >= 0 && SUCCEEDED(module_->ioModeName(position, name, m)); ++m) texts.emplace_back(name);
    replaceTexts(modes, texts);
    (void)modes->setMaximum(texts.empty() ? 0 : static_cast<int64>(texts.size()) - 1);
}

void CHWSetupSettingController::createValues(uint64 unitId)
{
    if (!values_) return;
    (void)values_->createIntValue(kSwitchSettingsTag, "switchSettings", 0, 2, 0);
    (void)values_->createIntValue(kLabelIoModeTag, "labelIOMode", 0, 2, 0);
    // The list starts empty because its texts come from the driver. fillIoModes fills it directly
    // after it is made.
    const char8* none[] = {nullptr};
    (void)values_->createListValue(none, kIoModeTag, "ioMode");
    fillIoModes(unitId);
    (void)values_->createIntValue(kLabelVeloraTag, "labelVelora", 0, 2, 0);
    (void)values_->createListValue(kVeloraModes, kVeloraTag, "velora");
    (void)values_->createIntValue(kLabelExternalTypeTag, "labelExternalType", 0, 2, 0);
    (void)values_->createListValue(kExternalTypes, kExternalTypeTag, "externalType");
    if (!module_ || !isDualModel(module_->unitNameOf(unitId))) setInt(kSwitchSettingsTag, 1, true);
    (void)values_->createBoolValue(kMasterLevelMeterTag, "masterLevelMeter");
    // External type and its label start in the state updateModeStates gives to a mode other than
    // external effects, until the unit reports its mode.
    setState(kExternalTypeTag, false);
    setInt(kLabelExternalTypeTag, 1, true);
    // No mode has the number -1, so the first report from the unit always differs and is shown.
    lastIoMode_ = lastVelora_ = lastExternalType_ = -1;
}

// Shows the settings stored for the unit. The two mode lists are read only for a dual model. Their
// values are set silently, so the apply methods do not send them back.
void CHWSetupSettingController::setUnitSettings(uint64 unitId)
{
    if (!module_ || !values_) return;
    fillIoModes(unitId);
    if (!isDualModel(module_->unitNameOf(unitId))) {
        setInt(kSwitchSettingsTag, 1, true);
    } else {
        setInt(kSwitchSettingsTag, 0, true);
        setInt(kVeloraTag, module_->getCompEqPatchMode(unitId), false);
        setInt(kExternalTypeTag, module_->getExtFxMode(unitId), false);
    }
    setInt(kMasterLevelMeterTag, module_->getMeterDisplay(unitId) ? 1 : 0, false);
}

// The velora list and the external type exclude each other. In the external effects mode the first
// is disabled with its label at 1, and the second enabled with its label at 0. Any other mode
// reverses this.
void CHWSetupSettingController::updateModeStates(uint64 unitId, int32 mode)
{
    if (!module_) return;
    char8 name[64] = {};
    const int32 position = module_->unitSlotOfDevice(unitId);
    // The mode is recognised by its name, since its number is only a position in the driver's
    // list. An unknown slot or unreadable name counts as not external.
    const bool external =
        position >= 0 && SUCCEEDED(module_->ioModeName(position, name, mode)) && std::strcmp(name, kExternalFxModeName) == 0;
    setState(kVeloraTag, !external);
    setState(kExternalTypeTag, external);
    setInt(kLabelVeloraTag, external ? 1 : 0, true);
    setInt(kLabelExternalTypeTag, external ? 0 : 1, true);
}

void CHWSetupSettingController::setIoModeFromUnit(uint64 unitId, int32 mode)
{
    // Enabled before the test for an unchanged mode: applyIoMode has disabled the list and already
    // stored the mode, so the unit's confirmation arrives as an equal number and must still unlock
    // the list.
    setState(kIoModeTag, true);
    updateModeStates(unitId, mode);
    if (mode == lastIoMode_) return;
    setInt(kIoModeTag, mode, false);
    lastIoMode_ = mode;
    updateModeStates(unitId, mode);
}

void CHWSetupSettingController::setVeloraFromUnit(int32 value)
{
    // A repeated report, or the echo of a value applyVelora has just written, ends here.
    if (value == lastVelora_) return;
    setInt(kVeloraTag, value, false);
    lastVelora_ = value;
}

void CHWSetupSettingController::setExternalTypeFromUnit(int32 value)
{
    if (value == lastExternalType_) return;
    setInt(kExternalTypeTag, value, false);
    lastExternalType_ = value;
}

// Asks the driver for the mode chosen in the list. Asking for the mode already in force does
// nothing.
void CHWSetupSettingController::applyIoMode(uint64 unitId)
{
    const int32 mode = intOf(kIoModeTag);
    if (!module_ || mode == -1 || mode == lastIoMode_) return;
    const int32 result = module_->setDigitalIoMode(mode, unitId);
    // Two results count as accepted: 0, where the unit is still to report the mode, and
    // kZuCompletedAtOnce, where there is nothing to wait for.
    if (result != 0 && result != static_cast<int32>(zusystem::kZuCompletedAtOnce)) {
        // The driver refused: the list shows the unit's mode again.
        setInt(kIoModeTag, lastIoMode_, false);
        // The dependent lists go back with the mode, because their states were chosen by it.
        updateModeStates(unitId, lastIoMode_);
        return;
    }
    // Stored before the lists are disabled, so a report of this mode is recognised as the expected
    // one.
    lastIoMode_ = mode;
    if (result == 0) {
        // Until the unit reports its new mode (setIoModeFromUnit enables them again).
        setState(kIoModeTag, false);
        setState(kVeloraTag, false);
        setState(kExternalTypeTag, false);
    }
}

// The value is remembered only when the memory holds it. After a refused write the earlier value
// still counts as the last one.
void CHWSetupSettingController::applyVelora(uint64 unitId)
{
    const int32 value = intOf(kVeloraTag);
    if (!module_ || value == -1) return;
    CVekDevInfo* u = module_->findUnit(unitId);
    if (u && writeIfDifferent(u->parmBank(), SysCompEqPatchMode, value)) lastVelora_ = value;
}

void CHWSetupSettingController::applyExternalType(uint64 unitId)
{
    const int32 value = intOf(kExternalTypeTag);
    if (!module_ || value == -1) return;
    CVekDevInfo* u = module_->findUnit(unitId);
    if (!u) return;
    // Kept with the unit as well as written to its memory.
    u->extFxMode = value;
    (void)writeIfDifferent(u->parmBank(), SysExtFxMode, value);  // a refused write leaves the unit's type
    lastExternalType_ = value;
}

void CHWSetupSettingController::applyMeter(uint64 unitId)
{
    CVekDevInfo* u = module_ ? module_->findUnit(unitId) : nullptr;
    if (u) (void)writeIfDifferent(u->parmBank(), SysMeterDisplayOnf, intOf(kMasterLevelMeterTag) != 0 ? 1 : 0);  // as above
}

}  // namespace Quellmark
