// WIX_RHO's input-channel panes and watched tracks: which host input channels show a unit input's
// pane, the pane values and the unit's input parameters kept in step both ways, and the host's
// tracks with the unit inputs their input channel carries (htpanes/wixrho.h, htpanes/inputpanes.h).
#include <parmbank/param_table.h>

#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

namespace {

// Inputs count from 0, so 0 to 7 are the analog inputs and the digital ones start at 8. The checks
// for pad, phantom power, phase and high-pass rest on this bound.
constexpr int32 kFirstDigitalInput = 8;
constexpr int32 kFirstSpdifInput = 16;

uint64 idOfUnit(const CVekDevInfo& unit)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high half of 1 and a low half of 2 give 0x100000002.
    return (static_cast<uint64>(unit.idHigh()) << 32) | unit.idLow();
}

// The channel's pane site's controller (no reference), null without either.
IPlugController* siteController(FUnknown* channel)
{
    // The site is released before the return, so the controller is borrowed and stays valid only
    // as long as something else, normally the site, holds it.
    IHostChannelPane* site = queried<IHostChannelPane>(channel);
    if (!site) return nullptr;
    IPlugController* controller = site->getController();
    site->release();
    return controller;
}

void clearSite(FUnknown* channel)
{
    if (IHostChannelPane* site = queried<IHostChannelPane>(channel)) {
        (void)site->clearController();  // a site that refuses keeps showing a pane without values
        site->release();
    }
}

bool setSite(FUnknown* channel, IPlugController* controller)
{
    // True means that the site took the controller. On false the caller's own reference may be the
    // last one, as in validatePanes(), where the controller then goes away.
    IHostChannelPane* site = queried<IHostChannelPane>(channel);
    if (!site) return false;
    const bool ok = site->setController(controller) == kResultOk;
    site->release();
    return ok;
}

// The port-name table entry a port name contains, -1 when none.
int32 portTableIndex(const char8* name)
{
    // The table name may stand anywhere within the port name, so a driver's prefix or suffix does
    // no harm. The lowest matching index wins.
    for (int32 i = 0; i < 20; ++i)
        if (std::strstr(name, kPortNames[i])) return i;
    return -1;
}

bool isReverbOnly(const CVekDevInfo* unit)
{
    return unit && unit->model() == kModelHT470R;
}

// Whether a channel strip serves the input in the unit's strip mode (201).
bool stripServes(const CVekDevInfo* unit, int32 input)
{
    // Mode 1 serves inputs 8 and up, mode 0 serves inputs 0 to 7, and in any other mode no input
    // has a strip. Input 9 in mode 0 therefore has none.
    return (unit->compEqPatchMode == 1 && input >= kFirstDigitalInput) || (unit->compEqPatchMode == 0 && input < kFirstDigitalInput);
}

int32 readValue(CVekDevInfo* unit, uint16 id, int32 channel)
{
    return unit->getParameter(id, static_cast<uint16>(channel));
}

void write(IZuParmBank* bank, uint16 id, int32 channel, int32 value)
{
    (void)bank->SetValue(id, static_cast<uint16>(channel), value, 0, 0, true);  // the unit reports a refused write back itself
}

}  // namespace

// --- the pane records ------------------------------------------------------------------------------

int32 WIX_RHO::rebuildPanes(bool add)
{
    int32 count = 0;
    {
        // Records are appended to whatever panes_ already holds, so the list has to be emptied
        // first or channels would appear twice. When memory runs out the loop stops, and the
        // returned count is still the number of host inputs.
        FLock* lock = trackListLock_;
        if (lock) lock->lock();
        TArray<FUnknown*> inputs{16};
        collectHostDevices(inputs, 1);
        count = inputs.count();
        for (int32 i = 0; add && i < count; ++i) {
            auto* record = new (std::nothrow) CCustomPanData;
            if (!record) break;
            record->channel = inputs.at(i);
            if (!panes_.add(record)) {
                delete record;
                break;
            }
        }
        if (lock) lock->unlock();
    }
    if (add) (void)validatePanes();  // its changes show at the next idle call
    return count;
}

bool WIX_RHO::inputPanesMatchMixer()
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    // Position counts too: the same channels in another order are a mismatch, because the records
    // were added in the host's order.
    bool same = inputs.count() == panes_.count();
    for (int32 i = 0; same && i < inputs.count(); ++i) same = panes_.at(i)->channel == inputs.at(i);
    if (lock) lock->unlock();
    return same;
}

IZuParmBank* WIX_RHO::bindChannel(FUnknown* mixerChannel, ChannelTriple& triple)
{
    // Binds a host channel to one unit input or to two neighbouring inputs of the same unit. On
    // null, triple is left untouched.
    ChannelPorts ports;
    if (!getChannelPortIndices(mixerChannel, 1, ports) || ports.count > 2) return nullptr;
    int32 table[2] = {-1, -1};
    for (int32 i = 0; i < ports.count; ++i) {
        if (ports.index[i] < 0 || ports.ordinal[i] < 0) return nullptr;
        table[i] = portTableIndex(ports.name[i]);
        // A driver naming its channels otherwise ("In 1" ...): the unit channel is the input.
        if (table[i] < 0) table[i] = ports.index[i];
    }
    // A stereo channel on inputs 2 and 3 of one unit passes and gives {2, 2, 3}. Inputs 3 and 2,
    // inputs 2 and 4, or two different units are refused. A mono channel on input 5 gives {1, 5,
    // -1}.
    if (ports.count == 2 && (table[1] != table[0] + 1 || ports.ordinal[0] != ports.ordinal[1])) return nullptr;
    if (ports.ordinal[0] >= unitCount()) return nullptr;
    triple = {ports.count, table[0], ports.count == 2 ? table[1] : -1};
    return unit(ports.ordinal[0])->parmBank();
}

void WIX_RHO::adviseChannel(bool on, CCustomPanData& record, bool reset)
{
    // Without a unit, a bank or an observer nothing happens at all, not even the reset. Callers
    // that want registrations undone must therefore call this before they clear record.unit.
    CVekDevInfo* u = record.unit;
    if (!u || !u->parmBank() || !u->memObserver()) return;
    IZuParmBank* bank = u->parmBank();
    IMemObserver* observer = u->memObserver();
    ChannelTriple strip{record.portCount, record.firstChannel, record.secondChannel};
    // The strip channel can differ from the input, depending on the unit's IO mode. Drive and
    // morph are registered on the strip channel, pad and phantom power on the inputs themselves.
    mapChannelForIoMode(u, strip);
    const int32 input = record.firstChannel;
    const bool stripExists = stripServes(u, input) && !isReverbOnly(u);
    const bool analog = input >= 0 && input < kFirstDigitalInput;
    const auto each = [&](bool advise, uint16 id, int32 channel) {
        if (advise) (void)bank->Advise(id, static_cast<uint16>(channel), observer);  // a refused one leaves the pane unfollowed
        else (void)bank->Unadvise(id, static_cast<uint16>(channel), observer);       // one never registered is not there
    };
    // The unit is set up and the pane filled before the registrations below are made. The pair
    // flag is the port count less one: 0 for mono, 1 for stereo.
    if (on) {
        write(bank, ChPairOnf, input, record.portCount - 1);
        write(bank, ChFaderLinkOnf, input, input >= kFirstSpdifInput ? 1 : 0);
        pushChannelStateToPane(record);
    }
    // The pair's registrations go with the input's (a pair left registered would keep routing
    // into a pane that is gone).
    if (analog)
        for (uint16 id : {uint16{HaP48VOnf}, uint16{HaPadOnf}}) {
            each(on, id, input);
            if (record.portCount == 2) each(on, id, record.secondChannel);
        }
    if (stripExists)
        for (uint16 id : {uint16{FxCompDrive}, uint16{FxMorphValue}}) each(on, id, strip.channel);
    // The reset comes after the registrations are gone, so its writes to the parameters released
    // above are not reported back for this pane.
    if (!on && reset) resetChannelParams(record);
}

void WIX_RHO::pushChannelStateToPane(CCustomPanData& record)
{
    CVekDevInfo* u = record.unit;
    if (!u || !u->parmBank()) return;
    const uint64 id = idOfUnit(*u);
    ChannelTriple mapped{record.portCount, record.firstChannel, record.secondChannel};
    mapChannelForIoMode(u, mapped);
    const int32 input = record.firstChannel;
    // Each value takes the same path as a change reported by the unit, so the insert mode swap and
    // the channel matching exist in one place. That path searches panes_ for the unit and channel,
    // so the record must be in the list with its controller already set.
    const auto route = [&](uint16 param, int32 channel) { routeUnitChangeToPanes(id, param, channel, readValue(u, param, channel)); };
    if (!isReverbOnly(u)) {
        route(CompEqPatch, input);
        route(FxCompDrive, mapped.channel);
        route(FxMorphValue, mapped.channel);
    }
    route(ChPhaseOnf, input);
    route(ChHpfOnf, input);
    route(ChSendBusFLevel, input);
    for (uint16 param : {uint16{HaP48VOnf}, uint16{HaPadOnf}}) {
        route(param, mapped.channel);
        if (record.portCount == 2) route(param, mapped.pair);
    }
    // This only ever switches the edit value on; a reverb pane that is not shown leaves it as it
    // was.
    if (record.controller && reverbPaneShown(u) && paneValue(record.controller, kPaneEditReverb) != 1)
        setPaneValue(record.controller, kPaneEditReverb, 1);
}

void WIX_RHO::resetChannelParams(const CCustomPanData& record)
{
    CVekDevInfo* u = record.unit;
    if (!u || u->dioPatchMode == 4 || !u->parmBank() || !u->memObserver()) return;
    int32 insert = 0, drive = 0, morph = 0, send = 0;
    // All four unit-wide values are read before anything is written, so a missing one leaves the
    // channel unchanged instead of half reset.
    if (!hardwareControllerValue(u, CompEqPatch, &insert) || !hardwareControllerValue(u, FxCompDrive, &drive) ||
        !hardwareControllerValue(u, FxMorphValue, &morph) || !hardwareControllerValue(u, ChSendBusFLevel, &send))
        return;  // without the unit-wide values there is nothing to give
    // The controller value uses the pane's numbering, in which 1 and 2 are exchanged, so it is
    // swapped once here before it goes to CompEqPatch.
    insert = swapInsertMode(insert);
    IZuParmBank* bank = u->parmBank();
    const int32 ports[2] = {record.firstChannel, record.secondChannel};
    // Each port is mapped by itself as a mono channel, so the two halves of a stereo input get
    // their own strip channels.
    const auto mappedOf = [&](int32 port) {
        ChannelTriple t{1, port, -1};
        mapChannelForIoMode(u, t);
        return t.channel;
    };
    for (int32 i = 0; i < record.portCount && i < 2; ++i) {
        const int32 mapped = mappedOf(ports[i]);
        if (!isReverbOnly(u)) {
            // Drive and morph are addressed by strip channel and written only where that is below
            // 8; the insert mode and the send are addressed by the input.
            if (mapped < kFirstDigitalInput) {
                write(bank, FxCompDrive, mapped, drive);
                write(bank, FxMorphValue, mapped, morph);
            }
            write(bank, CompEqPatch, ports[i], insert);
        }
        write(bank, ChSendBusFLevel, ports[i], send);
    }
    for (int32 i = 0; i < record.portCount && i < 2; ++i)
        if (mappedOf(ports[i]) < kFirstDigitalInput) {
            write(bank, ChPhaseOnf, ports[i], 0);
            write(bank, ChHpfOnf, ports[i], 0);
        }
}

bool WIX_RHO::releasePane(bool keep, CCustomPanData& record)
{
    if (record.channel && !keep) {
        // Returns true only when a pane was really taken off its site. With a channel and keep
        // false, a site that shows nothing ends the call with the record unchanged.
        IPlugController* shown = siteController(record.channel);
        if (!shown) return false;
        // This has to come before the fields are cleared, because it finds the bank and the
        // observer through record.unit.
        adviseChannel(false, record, false);
        removeInputChannelController(shown);
        record.controller = nullptr;
        record.unit = nullptr;
        clearSite(record.channel);
        return true;
    }
    adviseChannel(false, record, true);
    record.controller = nullptr;
    return false;
}

void WIX_RHO::releaseAllPanes()
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    // The snapshot is taken while all records still exist; validatePanes() calls
    // restoreSnapshots() once panes have changed again.
    snapshotInputs();
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    while (panes_.count() > 0) {
        // The record leaves the list before it is released, so a unit change routed meanwhile no
        // longer finds it. The list holds plain pointers, which makes the delete below necessary.
        CCustomPanData* record = panes_.at(0);
        (void)panes_.removeAt(0);                                                                     // there while the count is above 0
        if (record->channel && inputs.find(record->channel) >= 0) (void)releasePane(false, *record);  // a channel without a pane keeps none
        else adviseChannel(false, *record, true);
        delete record;
    }
    if (lock) lock->unlock();
}

bool WIX_RHO::releaseUnitPanes(uint64 unitId)
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    bool released = false;
    for (int32 i = 0; i < panes_.count(); ++i) {
        CCustomPanData* record = panes_.at(i);
        if (!record->channel || inputs.find(record->channel) < 0 || !record->unit) continue;
        // A unitId of 0 stands for every unit. The records themselves stay in the list, so a later
        // validatePanes() can give them panes again.
        if (unitId != 0 && idOfUnit(*record->unit) != unitId) continue;
        // releasePane() stands first on purpose: with released in front, the short circuit would
        // skip every pane after the first one released.
        released = releasePane(false, *record) || released;
    }
    if (lock) lock->unlock();
    return released;
}

void WIX_RHO::forgetPaneUnit(CVekDevInfo* gone)
{
    for (int32 i = 0; i < panes_.count(); ++i) {
        CCustomPanData* record = panes_.at(i);
        if (record->unit != gone) continue;
        // The unit must still be alive here, as its bank is used to unregister. Nothing is reset,
        // and once unit is null findPaneOfController() no longer finds the record, so the pane's
        // changes go nowhere.
        adviseChannel(false, *record, false);
        record->unit = nullptr;
    }
}

bool WIX_RHO::validatePanes()
{
    // Brings every record into line with the host's inputs: panes are taken from channels that
    // lost their unit or changed ports, and given to channels that have a unit but show none. True
    // means that some pane came or went.
    if (rescanning_ || terminated_) return false;
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    if (panes_.count() == 0) {
        dropStaleReverbButtons();
        if (lock) lock->unlock();
        return false;
    }
    bool changed = false;
    for (int32 i = 0; i < panes_.count(); ++i) {
        CCustomPanData& record = *panes_.at(i);
        if (!record.channel || inputs.find(record.channel) < 0) {
            adviseChannel(false, record, true);
            record.controller = nullptr;
            record.channel = nullptr;
            record.unit = nullptr;  // reset once: later validations find nothing to undo
            continue;
        }
        if (!masterDriverSelected_) {
            changed = releasePane(false, record) || changed;
            continue;
        }
        const int32 ordinal = unitIndexOfChannel(1, record.channel);
        if (ordinal < 0) {
            const bool shown = siteController(record.channel) != nullptr;
            // releasePane() clears record.unit, which the reset needs, so the reset works on a
            // copy. It runs only if a pane was shown, since otherwise nothing was released.
            const CCustomPanData copy = record;
            changed = releasePane(false, record) || changed;
            if (shown) resetChannelParams(copy);
            continue;
        }
        if (record.unit) {
            ChannelTriple now{};
            IZuParmBank* bank = bindChannel(record.channel, now);
            // A changed bank, port count or channel means that the pane would write to the wrong
            // input. It is only taken away here; a later validation binds the channel afresh.
            if (bank != record.unit->parmBank() || now.portCount != record.portCount || now.channel != record.firstChannel ||
                now.pair != record.secondChannel) {
                changed = releasePane(false, record) || changed;
                continue;
            }
        }
        // The unit is stored even when a pane is already shown or none can be made, so the record
        // knows its unit independently of the pane.
        record.unit = unit(ordinal);
        if (siteController(record.channel) || !hardwarePaneExists()) continue;
        IPlugController* controller = createInputChannelController(record.channel);
        if (!controller) continue;
        const bool shown = setSite(record.channel, controller);
        controller->release();  // the pane site holds the controller from here on
        if (!shown) continue;
        ChannelTriple triple{};
        if (!bindChannel(record.channel, triple)) {
            clearSite(record.channel);  // a pane bound to no unit input would write nowhere
            continue;
        }
        // The controller and the ports are filled in before adviseChannel(), which maps the
        // channels from them and sends the first values to this controller. The pointer is kept
        // without a reference and has to be cleared when the site lets go.
        record.controller = controller;
        record.portCount = triple.portCount;
        record.firstChannel = triple.channel;
        record.secondChannel = triple.pair;
        adviseChannel(true, record, false);
        notifyDirectMonitoring();
        changed = true;
    }
    if (changed) restoreSnapshots();
    else dropStaleReverbButtons();
    if (lock) lock->unlock();
    return changed;
}

// --- the pane values -------------------------------------------------------------------------------

CCustomPanData* WIX_RHO::findPaneOfController(IPlugController* controller)
{
    if (!controller) return nullptr;
    for (int32 i = 0; i < panes_.count(); ++i) {
        CCustomPanData* record = panes_.at(i);
        // Only records with a unit and a bank are returned, so callers may use both without
        // checking. A pane whose unit has been forgotten counts as unknown.
        if (record->controller == controller && record->unit && record->unit->parmBank()) return record;
    }
    return nullptr;
}

void WIX_RHO::onPaneControllerReady(IPlugController* controller)
{
    if (setupApplied_) return;
    for (int32 i = 0; i < panes_.count(); ++i)
        if (panes_.at(i)->controller == controller && controller) {
            pushChannelStateToPane(*panes_.at(i));
            return;
        }
}

int32 WIX_RHO::isPaneValueDisabled(IPlugController* controller, int32 tag)
{
    const CCustomPanData* record = findPaneOfController(controller);
    // An unknown controller is disabled throughout. Insert mode must pass its own test and then
    // falls through to the external effect test: input 9 in strip mode 0 is disabled at once,
    // input 3 only while the external effect bit is set.
    if (!record) return 1;
    const CVekDevInfo* u = record->unit;
    const int32 input = record->firstChannel;
    switch (tag) {
    case kPaneInsertMode:
        if (isReverbOnly(u) || !stripServes(u, input)) return 1;
        [[fallthrough]];
    case kPaneReverbSend:
    case kPanePageReverb:
        return (u->externalEffectState & kExternalFxModeBit) ? 1 : 0;
    case kPanePagePhones:
        return 0;
    case kPanePhaseInvert:
    case kPaneHighPassFilter:
    case kPaneInputPad:
    case kPanePhantomPower:
        return input >= kFirstDigitalInput ? 1 : 0;
    default:
        return 1;
    }
}

void WIX_RHO::applyPaneValue(IPlugController* controller, int32 tag, int32 value)
{
    const CCustomPanData* record = findPaneOfController(controller);
    if (!record) return;
    CVekDevInfo* u = record->unit;
    IZuParmBank* bank = u->parmBank();
    ChannelTriple strip{record->portCount, record->firstChannel, record->secondChannel};
    mapChannelForIoMode(u, strip);
    const auto put = [&](uint16 id, int32 channel, int32 wanted) {
        // Only a real difference is written. When the pane value was itself set from the unit, the
        // unit already holds it, so no write follows and the exchange ends. A negative channel,
        // such as the missing half of a mono input, is skipped.
        if (channel >= 0 && readValue(u, id, channel) != wanted) write(bank, id, channel, wanted);
    };
    const int32 input = record->firstChannel;
    switch (tag) {
    case kPaneInsertMode:
        put(CompEqPatch, input, swapInsertMode(value));
        break;
    case kPanePhaseInvert:
    case kPaneHighPassFilter: {
        const uint16 id = tag == kPanePhaseInvert ? uint16{ChPhaseOnf} : uint16{ChHpfOnf};
        put(id, input, value);
        if (record->portCount == 2) put(id, record->secondChannel, value);
        break;
    }
    case kPaneDriveAmount: {
        // A step of two (the pane's double click) moves the unit's drive by one.
        const int32 current = readValue(u, FxCompDrive, strip.channel);
        // With the unit at 5, a pane value of 7 becomes 6 and a value of 3 becomes 4. Any other
        // distance is written as it is, so 5 to 8 gives 8.
        if (value - current == 2) value = current + 1;
        else if (current - value == 2) value = current - 1;
        put(FxCompDrive, strip.channel, value);
        break;
    }
    case kPaneMorphFactor:
        put(FxMorphValue, strip.channel, value);
        break;
    case kPaneReverbSend:
        put(ChSendBusFLevel, input, value);
        break;
    default:
        break;
    }
}

void WIX_RHO::routeUnitChangeToPanes(uint64 unitId, int32 paramId, int32 channel, int32 value)
{
    // First the parameter is translated into a pane tag, then the record that shows this unit and
    // channel is looked up. A parameter without a tag is dropped before any lock is taken.
    int32 tag = 0;
    switch (paramId) {
    case ChHpfOnf:
        tag = kPaneHighPassFilter;
        break;
    case ChPhaseOnf:
        tag = kPanePhaseInvert;
        break;
    case CompEqPatch:
        tag = kPaneInsertMode;
        value = swapInsertMode(value);
        break;
    case ChSendBusFLevel:
        tag = kPaneReverbSend;
        break;
    case FxCompDrive:
        tag = kPaneDriveAmount;
        break;
    case FxMorphValue:
        tag = kPaneMorphFactor;
        break;
    case HaP48VOnf:
        tag = kPanePhantomPower;
        break;
    case HaPadOnf:
        tag = kPaneInputPad;
        break;
    default:
        return;
    }
    FLock* lock = trackListLock_;
    if (!lock) return;
    // validatePanes() gets here through adviseChannel() while it already holds this lock, so the
    // lock must allow the same thread to take it again.
    FGuard guard(*lock);
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    for (int32 i = 0; i < panes_.count(); ++i) {
        CCustomPanData& record = *panes_.at(i);
        if (!record.channel || inputs.find(record.channel) < 0) return;
        CVekDevInfo* u = record.unit;
        if (!u || idOfUnit(*u) != unitId) continue;
        int32 shown = value;
        bool match = false;
        if (paramId == FxCompDrive || paramId == FxMorphValue) {
            // Drive and morph changes arrive with a strip channel while the record stores the
            // input, so the channel is mapped back before comparing.
            match = stripToInputIndex(channel, u) == record.firstChannel;
        } else if (paramId == HaP48VOnf || paramId == HaPadOnf) {
            match = channel == record.firstChannel || (record.portCount == 2 && channel == record.secondChannel);
            if (match && record.portCount == 2) {
                const auto id = static_cast<uint16>(paramId);
                const int32 first = readValue(u, id, record.firstChannel);
                const int32 second = readValue(u, id, record.secondChannel);
                // A stereo pane has one switch for two inputs: equal values are shown as they are,
                // differing ones as 1. With 0 on the first input and 1 on the second the pane
                // shows 1. Both are read again, as value covers just one of them.
                shown = first == second ? first : 1;
            }
        } else {
            match = channel == record.firstChannel;
        }
        if (!match) continue;
        if (record.controller) setPaneValue(record.controller, tag, shown);
        // The first matching record ends the search, whether or not it has a controller to show
        // the value.
        return;
    }
}

IPlugController* WIX_RHO::findInputChannelController(FUnknown* channel)
{
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    // The pointer is first looked up among the host's current inputs and only then called, so a
    // channel the host has dropped is never queried.
    if (!channel || inputs.find(channel) < 0) return nullptr;
    return siteController(channel);
}

bool WIX_RHO::stripsOfChannel(FUnknown* channel, ChannelTriple* out)
{
    if (!channel || !out) return false;
    for (int32 i = 0; i < panes_.count(); ++i) {
        const CCustomPanData& record = *panes_.at(i);
        if (!record.channel) return false;
        if (record.channel != channel) continue;
        if (!record.unit) return false;
        // The result names strip channels, not inputs: the stored ports go through the unit's IO
        // mode first. out is written only when true is returned.
        ChannelTriple t{record.portCount, record.firstChannel, record.secondChannel};
        mapChannelForIoMode(record.unit, t);
        *out = t;
        return true;
    }
    return false;
}

bool WIX_RHO::isUnitInUse(uint64 unitId)
{
    if (!masterDriverSelected_) return false;
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    for (int32 i = 0; i < panes_.count(); ++i) {
        FUnknown* channel = panes_.at(i)->channel;
        if (!channel || inputs.find(channel) < 0) continue;
        // The unit is looked up from the channel's present ports instead of record.unit, so the
        // answer holds even before a validation has updated the records.
        const int32 ordinal = unitIndexOfChannel(1, channel);
        if (ordinal >= 0 && idOfUnit(*unit(ordinal)) == unitId) return true;
    }
    return false;
}

// --- watched tracks --------------------------------------------------------------------------------

int32 WIX_RHO::rebuildTracks()
{
    dropTracks();  // a rebuild replaces the records (the mixer changes and project loads call it again)
    IHostNode* channels = channelsNode();
    if (!channels) return 0;
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    const int32 n = channels->getChildCount();
    for (int32 i = 0; i < n; ++i) {
        IHostNode* child = channels->getChild(i);
        if (!child || !child->getTypeName() || std::strcmp(child->getTypeName(), "AudioChannel") != 0) continue;
        auto* record = new (std::nothrow) CTrackParam;
        if (!record) break;
        record->channel = child;
        // Both members are kept with the reference getMember() gives and either may be null.
        // dropTracks() releases them, as does the failure path below, where the record never
        // reached the list.
        record->inputBus = child->getMember("inputBus");
        record->selected = child->getMember("selected");
        if (updates_)
            for (IHostValue* value : {record->inputBus, record->selected})
                if (value) (void)updates_->addDependent(value, static_cast<IDependent*>(this));  // a refused one is not followed
        if (!tracks_.add(record)) {
            if (updates_)
                for (IHostValue* value : {record->inputBus, record->selected})
                    if (value) (void)updates_->removeDependent(value, static_cast<IDependent*>(this));  // as above
            if (record->inputBus) record->inputBus->release();
            if (record->selected) record->selected->release();
            delete record;
            break;
        }
    }
    const int32 count = tracks_.count();
    if (lock) lock->unlock();
    return count;
}

void WIX_RHO::dropTracks()
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    while (tracks_.count() > 0) {
        CTrackParam* record = tracks_.at(0);
        (void)tracks_.removeAt(0);  // there while the count is above 0
        for (IHostValue* value : {record->inputBus, record->selected}) {
            if (!value) continue;
            // The registration is removed while the value is still held, and with the same
            // IDependent base pointer that was used to add it.
            if (updates_) (void)updates_->removeDependent(value, static_cast<IDependent*>(this));  // gone either way
            value->release();
        }
        delete record;
    }
    if (lock) lock->unlock();
}

bool WIX_RHO::bindTrackInput(TArray<FUnknown*>& inputs, CTrackParam& track)
{
    // Returns true only when the track got a different input. An unchanged input, a missing one
    // and a missing driver all give false, so false does not mean that the track is unbound.
    if (!masterDriverSelected_ || !driverLib_) return false;
    IHostTrackInput* input = queried<IHostTrackInput>(track.channel);
    if (!input) return false;
    FUnknown* found = nullptr;
    for (int32 i = 0; i < inputs.count() && !found; ++i)
        if (input->isInputBus(inputs.at(i))) found = inputs.at(i);
    input->release();
    if (!found) {
        track.boundInput = nullptr;
        return false;
    }
    if (found == track.boundInput) return false;
    ChannelPorts ports;
    uint32 mask = 0;
    int32 ordinal = -1;
    if (readChannelPorts(found, 1, ports))
        for (int32 i = 0; i < ports.count; ++i) {
            // Each port sets its own bit: inputs 2 and 3 give a mask of 12. Indices outside 0 to
            // 31 are left out, as the shift would be undefined. The ordinal of the last port
            // stands for the whole channel.
            if (ports.index[i] >= 0 && ports.index[i] < 32) mask |= 1u << ports.index[i];
            ordinal = ports.ordinal[i];
        }
    track.inputMask = mask;
    track.unitOrdinal = ordinal;
    track.boundInput = found;
    if (mask != 0) track.ledState = 15;
    return true;
}

void WIX_RHO::refreshTrackInputs()
{
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    TArray<FUnknown*> inputs{16};
    collectHostDevices(inputs, 1);
    // One list of inputs serves all tracks and is collected under the lock, so every track is
    // compared with the same state of the mixer.
    for (int32 i = 0; i < tracks_.count(); ++i) (void)bindTrackInput(inputs, *tracks_.at(i));
    followHostSelection();
    if (lock) lock->unlock();
}

void WIX_RHO::onTrackValueChanged(IHostValue* value)
{
    if (!value) return;
    FLock* lock = trackListLock_;
    if (lock) lock->lock();
    bool watched = false;
    // Only the inputBus values count here; a change of a track's selected value matches nothing
    // and leaves without effect.
    for (int32 i = 0; i < tracks_.count() && !watched; ++i) watched = tracks_.at(i)->inputBus == value;
    if (watched) {
        TArray<FUnknown*> inputs{16};
        collectHostDevices(inputs, 1);
        // A different number of inputs means that the pane records no longer fit the mixer, so
        // they are rebuilt before the track is bound.
        if (inputs.count() != panes_.count()) {
            releaseInputPanes();
            rebuildInputPanes();
        }
        if (inputs.count() > 0) {
            for (int32 i = 0; i < tracks_.count(); ++i) {
                CTrackParam& track = *tracks_.at(i);
                if (track.inputBus != value) continue;
                track.done = 0;
                track.ledState = 0;
                (void)bindTrackInput(inputs, track);
                break;
            }
        } else {
            // Without inputs every binding is forgotten, so the next bindTrackInput() sees any
            // input as new and fills in mask and ordinal again.
            for (int32 i = 0; i < tracks_.count(); ++i) tracks_.at(i)->boundInput = nullptr;
        }
        followHostSelection();
    }
    if (lock) lock->unlock();
}

}  // namespace Quellmark
