// WIX_RHO's parameter-memory caches across unit scans and project switches, the restore of a
// project's cached setup, the project's modified mark, the routing of the units' own parameter
// changes and the unit settings of the hardware pane (htpanes/wixrho.h, htpanes/parmcache.h).
#include <objbase.h>
#include <parmbank/param_table.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "htpanes/kade.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

namespace {

constexpr int32 kReverbValues = 10;  // FxRevTime to FxRevBal
// The input-channel pane's values the restore sets.
constexpr int32 kTagInsertMode = 2000;
constexpr int32 kTagPhase = 2001;
constexpr int32 kTagHighPass = 2002;
constexpr int32 kTagDrive = 2003;
constexpr int32 kTagMorph = 2004;
constexpr int32 kTagSendF = 2005;
constexpr int32 kTagStripEditor = 2006;
constexpr int32 kTagHardwareInstance = 2007;
// The scene-data store modes: 1 sent and stored in the unit, 2 sent only; 0 the memory alone.
constexpr int kStoreInMemory = 0;
constexpr int kSendAndStore = 1;
constexpr int kSendOnly = 2;


void copyText(char8* to, const char8* from, std::size_t size)
{
    // Cuts the text to size - 1 characters and ends it with a zero, so callers pass the size of
    // the whole target array. A null source becomes an empty text, because %s must not get a null
    // pointer.
    std::snprintf(to, size, "%s", from ? from : "");
}

bool sameText(const char8* a, const char8* b, std::size_t size)
{
    // The comparison stops at the first zero, so bytes left behind the end of a shorter text do
    // not count as a difference.
    return std::strncmp(a, b, size) == 0;
}

bool namesDiffer(const HWBusNames& a, const HWBusNames& b)
{
    // A bus is recognised by three texts together: its own name and its first two port names. One
    // that differs is enough to make it another bus.
    return !sameText(a.bus, b.bus, kSetupTextLength) || !sameText(a.ports[0], b.ports[0], kSetupTextLength) ||
           !sameText(a.ports[1], b.ports[1], kSetupTextLength);
}

bool inputsDiffer(const HWInputBus& a, const HWInputBus& b)
{
    // The strip values and the kade block are compared byte by byte, the texts only up to their
    // end. This result reaches markProjectModifiedIfChanged through unitBlocksDiffer and
    // setupsDiffer, so a field missing from this list could change without the project being
    // marked.
    return namesDiffer(a.names, b.names) || a.portCount != b.portCount || a.pad != b.pad || a.phantomPower != b.phantomPower ||
           a.editInsert != b.editInsert || a.phaseInvert != b.phaseInvert || a.highPassFilter != b.highPassFilter ||
           a.insertMode != b.insertMode || a.reverbSend != b.reverbSend || std::memcmp(a.strip, b.strip, sizeof a.strip) != 0 ||
           !sameText(a.morphName, b.morphName, sizeof a.morphName) || std::memcmp(a.kade, b.kade, sizeof a.kade) != 0;
}

// The pane order of CompEqPatch: 1 and 2 swapped, other values as they are.
int32 swapOneAndTwo(int32 value)
{
    // Applying it twice gives the first value back. writeCachedStrip uses it for the memory, so a
    // cached insert mode of 1 is written as 2 and 0 stays 0, while the pane gets the cached value
    // as it is.
    return value == 1 ? 2 : value == 2 ? 1 : value;
}

}  // namespace

const char8* ioModeNameOf(int32 mode)
{
    // The range check keeps an unexpected mode number out of the five-entry table. routeUnitChange
    // takes the null result as a mode it cannot pass on.
    return mode >= 0 && mode < 5 ? kDioModeNames[mode] : nullptr;
}

// The caches' view of the input-channel panes: the pane records with their channel's display name
// and port names (read from the host), and their values through the pane's controller.
bool WIX_RHO::inputPaneAt(int32 index, InputPaneView& out)
{
    // Cleared first, so that a failed call leaves no values of an earlier pane in the caller's
    // view.
    out = InputPaneView{};
    CCustomPanData* record = panes_.at(index);
    if (!record || !record->channel) return false;
    ChannelPorts ports;
    // Input channels are asked for their ports with 1 here, output channels with 0 as in
    // setupDeviceBus.
    if (!getChannelPortIndices(record->channel, 1, ports)) return false;
    out.unit = record->unit;
    copyText(out.displayName, hostDisplayName(record->channel), kCacheTextLength);
    for (int32 p = 0; p < 2 && p < ports.count; ++p) copyText(out.ports[p], ports.name[p], kCacheTextLength);
    // The port count comes from the pane record; the host's own count only limits how many port
    // names are copied.
    out.portCount = record->portCount;
    out.first = record->firstChannel;
    out.second = record->secondChannel;
    out.controller = record->controller != nullptr;
    return true;
}

// A watched track fed from a host input channel: that channel's display name and ports, the unit
// of its first port, and, when an input pane shows the same channel, whether it has a controller
// and the strip channel its unit input maps to.
bool WIX_RHO::setupTrack(int32 index, HWSetupSite::Track& out)
{
    out = HWSetupSite::Track{};
    if (!trackListLock_) return false;  // no unit access: no watched tracks
    // hostTrackFed holds this lock already when it calls in here, so the lock must be one that the
    // same thread can take twice.
    FGuard guard(*trackListLock_);
    CTrackParam* track = tracks_.at(index);
    ChannelPorts ports;
    if (!track || !track->boundInput || !getChannelPortIndices(track->boundInput, 1, ports) || ports.count < 1) return false;
    copyText(out.names.bus, hostDisplayName(track->boundInput), sizeof out.names.bus);
    for (int32 p = 0; p < ports.count && p < 2; ++p) copyText(out.names.ports[p], ports.name[p], sizeof out.names.ports[p]);
    out.portCount = ports.count;
    out.unit = ports.ordinal[0];
    // The host's port index is only the fallback. It is replaced below by the mapped strip channel
    // once a pane with the same names and a unit is found.
    out.unitInput = ports.index[0];
    out.hostObject = track->channel;
    out.boundAsInput = true;
    InputPaneView pane;
    if (findInputPane(out.names, pane) >= 0 && pane.unit) {
        out.hasController = pane.controller;
        // The mapping changes the triple in place, and only its channel is used afterwards.
        ChannelTriple strip{pane.portCount, pane.first, pane.second};
        mapChannelForIoMode(pane.unit, strip);
        out.unitInput = strip.channel;
    }
    return true;
}

int32 WIX_RHO::setupTrackValue(const HWSetupSite::Track& track, int32 tag)
{
    if (!trackListLock_) return 0;
    FGuard guard(*trackListLock_);
    InputPaneView pane;
    // The track carries names and no pane index, so the pane is looked up anew under the lock on
    // every call. A missing pane also gives 0, which the caller cannot tell from a real value of
    // 0.
    const int32 index = findInputPane(track.names, pane);
    return index >= 0 ? inputPaneValue(index, tag) : 0;
}

bool WIX_RHO::hostTrackFed(const HWBusNames& names)
{
    if (!trackListLock_) return false;
    // Held over the whole loop, so the count and the tracks belong to the same state of the list.
    FGuard guard(*trackListLock_);
    HWSetupSite::Track track;
    for (int32 t = 0; t < tracks_.count(); ++t)
        if (setupTrack(t, track) && !namesDiffer(track.names, names)) return true;
    return false;
}

bool WIX_RHO::setupDeviceBus(FUnknown* device, HWSetupSite::DeviceBus& out)
{
    out = HWSetupSite::DeviceBus{};
    // The device is checked against the host's current devices before anything is asked of it. A
    // bus number of kNoBus or more means that the channel has no bus, and the call fails with an
    // empty result.
    if (!containsHostDevice(device)) return false;
    const int32 bus = busIndexOfChannel(device);
    ChannelPorts ports;
    if (bus >= kNoBus || !getChannelPortIndices(device, 0, ports)) return false;
    copyText(out.names.bus, hostDisplayName(device), sizeof out.names.bus);
    for (int32 p = 0; p < 2; ++p) copyText(out.names.ports[p], ports.name[p], sizeof out.names.ports[p]);
    out.index = bus;
    return true;
}

int32 WIX_RHO::inputPaneValue(int32 index, int32 tag)
{
    CCustomPanData* record = panes_.at(index);
    // Without a record or a controller the value reads as 0, and setInputPaneValue likewise does
    // nothing, so callers need not check for a controller first.
    return record && record->controller ? paneValue(record->controller, tag) : 0;
}

void WIX_RHO::setInputPaneValue(int32 index, int32 tag, int32 value)
{
    CCustomPanData* record = panes_.at(index);
    if (record && record->controller) setPaneValue(record->controller, tag, value);
}

tagCustomParmBankCash::~tagCustomParmBankCash()
{
    // The record owns the COM memory that GetSceneData handed out. Deleting a record is therefore
    // enough to free its scene, and no other code may free the block once it is stored here.
    if (sceneData) CoTaskMemFree(sceneData);
}

bool UnitChangeQueue::push(const UnitChange& change)
{
    FGuard guard(lock_);
    // A failed allocation must not leave as an exception, so it is turned into false. The queue
    // keeps the changes it had.
    try {
        changes_.push_back(change);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void UnitChangeQueue::takeAll(std::vector<UnitChange>& out)
{
    // The old content is cleared before the lock is taken, and the swap itself takes constant
    // time, so a thread in push waits only briefly. With three changes queued, the caller gets the
    // three in their order and the queue is left empty.
    out.clear();
    FGuard guard(lock_);
    out.swap(changes_);  // the queue goes on in the caller's emptied buffer
}

int32 UnitChangeQueue::count()
{
    FGuard guard(lock_);
    // The number can be out of date as soon as the lock is released, so it must not be used as an
    // index limit.
    return static_cast<int32>(changes_.size());
}

void UnitChangeQueue::clear()
{
    FGuard guard(lock_);
    changes_.clear();
}

FLock& cacheLock()
{
    // Built on the first call, which C++ makes safe between threads. It guards the scene cache and
    // the deferred calls; the IO-mode cache and the snapshots are not covered by it.
    static FLock lock("Redraw HWSetup Matrix Lock");
    return lock;
}

bool unitBlocksDiffer(const HWUnitBlock& a, const HWUnitBlock& b)
{
    // Each check returns at the first difference, with the short comparisons ahead of the list of
    // inputs.
    if (!sameText(a.unitName, b.unitName, kSetupTextLength) || !sameText(a.ioModeName, b.ioModeName, kSetupTextLength)) return true;
    for (int32 j = 0; j < kSetupSlots; ++j) {
        if (a.levels[j].reverbLevel != b.levels[j].reverbLevel || a.levels[j].destinationMark != b.levels[j].destinationMark) return true;
        if (a.masterLevels[j] != b.masterLevels[j] || namesDiffer(a.slots[j], b.slots[j])) return true;
    }
    for (int32 k = 0; k < 2; ++k)
        if (a.headphoneSources[k] != b.headphoneSources[k] || namesDiffer(a.headphones[k], b.headphones[k])) return true;
    if (namesDiffer(a.destination, b.destination)) return true;
    if (a.controlRoom != b.controlRoom || a.hardwareInstance != b.hardwareInstance || a.reverbType != b.reverbType) return true;
    if (std::memcmp(a.reverb, b.reverb, sizeof a.reverb) != 0 || a.patchMode != b.patchMode || a.extFxMode != b.extFxMode) return true;
    // The input lists are compared by position. The same two channels in the opposite order
    // therefore count as a difference, and unequal lengths end the comparison before any entry is
    // read.
    if (a.inputs.count() != b.inputs.count()) return true;
    for (int32 r = 0; r < a.inputs.count(); ++r) {
        const HWInputBus* x = a.inputs.at(r);
        const HWInputBus* y = b.inputs.at(r);
        if (!x || !y) {
            // Two null entries at the same position are equal; a null against a real entry is a
            // difference.
            if (x != y) return true;
            continue;
        }
        if (inputsDiffer(*x, *y)) return true;
    }
    return false;
}

bool setupsDiffer(const HWSetupCash& a, const HWSetupCash& b)
{
    // Only the unit blocks are compared, index by index. The setup's unit name and page are left
    // out, so showing another page does not by itself make the setups differ.
    for (int32 i = 0; i < kSetupBlocks; ++i)
        if (unitBlocksDiffer(a.units[i], b.units[i])) return true;
    return false;
}

// --- the IO-mode cache -----------------------------------------------------------------------------

void WIX_RHO::cacheIoModes()
{
    // Emptied first, so that the cache holds one record per unit of this scan and no mode of an
    // earlier one.
    clearIoModeCache();
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        auto* record = new (std::nothrow) tagParmBankCash{unitIdOf(*u), u->getParameter(SysDioPatchMode, 0)};
        // The cache owns the record only after add has succeeded. Until then it is deleted here,
        // and deleting a null record from a failed allocation does nothing.
        if (!record || !ioModeCache_.add(record)) delete record;  // without memory the unit's mode is not kept
    }
}

void WIX_RHO::restoreIoMode(CVekDevInfo* u)
{
    if (!u || !u->parmBank()) return;
    // The unit is found by its id and not by its position, which may change between scans. The
    // record stays in the cache after the write, so the same mode can be restored again.
    const uint64 id = unitIdOf(*u);
    for (int32 i = 0; i < ioModeCache_.count(); ++i)
        if (const tagParmBankCash* record = ioModeCache_.at(i); record->unitId == id) {
            (void)u->parmBank()->SetValue(SysDioPatchMode, 0, record->ioMode, 0, 0, false);  // a refused write leaves the unit's own
            return;
        }
}

void WIX_RHO::clearIoModeCache()
{
    // The list holds plain pointers, so the records are deleted before the list is emptied.
    for (int32 i = 0; i < ioModeCache_.count(); ++i) delete ioModeCache_.at(i);
    ioModeCache_.removeAll();
}

int32 WIX_RHO::cachedIoMode(uint64 unitId)
{
    for (int32 i = 0; i < ioModeCache_.count(); ++i)
        if (ioModeCache_.at(i)->unitId == unitId) return ioModeCache_.at(i)->ioMode;
    // A value below every mode the code accepts, so an unknown unit cannot be mistaken for one in
    // mode 0.
    return -1;
}

// --- the scene cache -------------------------------------------------------------------------------

void WIX_RHO::cacheScenes()
{
    FGuard guard(cacheLock());
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        IZuParmBank* bank = u->parmBank();
        if (!bank) continue;
        const uint64 id = unitIdOf(*u);
        bool cached = false;
        for (int32 r = 0; r < sceneCache_.count() && !cached; ++r) cached = sceneCache_.at(r)->unitId == id;
        // A unit cached already keeps its first record: a scan before the units were ready again
        // would otherwise cache what the new memory holds before the unit's data came.
        if (cached) continue;
        // The bank returns a block of COM task memory that the caller has to free. Each early way
        // out below frees it, until the record takes it over.
        void* data = nullptr;
        int size = 0;
        if (FAILED(bank->GetSceneData(&data, &size, true)) || !data || size <= 0) {
            if (data) CoTaskMemFree(data);
            continue;
        }
        auto* record = new (std::nothrow) tagCustomParmBankCash;
        if (!record) {
            CoTaskMemFree(data);
            continue;
        }
        record->unitId = id;
        record->sceneData = data;
        record->sceneSize = size;
        // A headphone's output is remembered by its display name and two port names. The slot
        // number and the channel pointer may no longer fit after a new scan, so restoreScenes
        // searches by these texts.
        for (int32 h = 0; h < 2; ++h) {
            const int32 slot = u->headphoneSlots[h];
            if (slot < 0 || slot >= CVekDevInfo::kOutputSlots) continue;
            FUnknown* channel = u->outputSlot(slot).hostChannel;
            ChannelPorts ports;
            if (!channel || !containsHostDevice(channel) || !getChannelPortIndices(channel, 0, ports)) continue;
            copyText(record->headphone[h][0], hostDisplayName(channel), kCacheTextLength);
            copyText(record->headphone[h][1], ports.name[0], kCacheTextLength);
            copyText(record->headphone[h][2], ports.name[1], kCacheTextLength);
        }
        // Deleting the refused record also frees the scene data it has taken over.
        if (!sceneCache_.add(record)) delete record;
    }
}

void WIX_RHO::restoreScenes()
{
    // Outside the first ready pass nothing is sent and the records stay cached.
    if (!firstReadyPass_) return;
    FGuard guard(cacheLock());
    // The loop header does not advance r, because a removal puts another record at the same index.
    // With three records and the first unit absent, r goes to 1, two removals follow there, and
    // the loop ends with one record kept.
    for (int32 r = 0; r < sceneCache_.count();) {
        tagCustomParmBankCash* record = sceneCache_.at(r);
        CVekDevInfo* u = findUnit(record->unitId);
        if (!u || !u->parmBank()) {
            ++r;  // kept for the unit's return
            continue;
        }
        (void)u->parmBank()->SetSceneData(record->sceneData, record->sceneSize, kSendOnly);  // a refused scene leaves the unit's
        TArray<FUnknown*> outputs{CVekDevInfo::kOutputSlots};
        (void)collectUnitOutputs(outputs, record->unitId);
        for (int32 h = 0; h < 2; ++h) {
            // These defaults remain when no output matches the cached names: slot 0 without a
            // channel. Otherwise the slot is the position in the collected output list, and the
            // first match wins.
            u->headphoneSlots[h] = 0;
            u->headphoneChannels[h] = nullptr;
            for (int32 position = 0; position < outputs.count(); ++position) {
                FUnknown* channel = outputs.at(position);
                ChannelPorts ports;
                if (!getChannelPortIndices(channel, 0, ports)) continue;
                if (!sameText(hostDisplayName(channel), record->headphone[h][0], kCacheTextLength) ||
                    !sameText(ports.name[0], record->headphone[h][1], sizeof ports.name[0]) ||
                    !sameText(ports.name[1], record->headphone[h][2], sizeof ports.name[1]))
                    continue;
                u->headphoneSlots[h] = position;
                u->headphoneChannels[h] = channel;
                break;
            }
        }
        delete record;
        (void)sceneCache_.removeAt(r);  // r is below the count
    }
}

int32 WIX_RHO::cachedSceneCount()
{
    FGuard guard(cacheLock());
    return sceneCache_.count();
}

// --- the input-bus and reverb-button snapshots ----------------------------------------------------

int32 WIX_RHO::findInputPane(const HWBusNames& names, InputPaneView& out)
{
    // All three texts must match and the first such pane wins. The out view is written only on a
    // match, so after -1 it still holds what the caller put in. The index is good only as long as
    // the pane list does not change.
    const int32 n = inputPaneCount();
    for (int32 i = 0; i < n; ++i) {
        InputPaneView pane;
        if (!inputPaneAt(i, pane)) continue;
        if (!sameText(pane.displayName, names.bus, kCacheTextLength) || !sameText(pane.ports[0], names.ports[0], kCacheTextLength) ||
            !sameText(pane.ports[1], names.ports[1], kCacheTextLength))
            continue;
        out = pane;
        return i;
    }
    return -1;
}

void WIX_RHO::snapshotInputs()
{
    const int32 n = inputPaneCount();
    for (int32 i = 0; i < n; ++i) {
        InputPaneView pane;
        // Only panes with the strip-editor switch on are recorded, which is why paneSwitch is
        // stored as a plain 1. A pane without a snapshot is left alone by restoreSnapshots.
        if (!inputPaneAt(i, pane) || !pane.unit || inputPaneValue(i, kTagStripEditor) == 0) continue;
        // The first port's name has to contain the unit's name, otherwise the channel is not
        // recorded.
        if (!std::strstr(pane.ports[0], pane.unit->unitName)) continue;
        bool known = false;
        // Snapshots of earlier calls are kept, so a channel already recorded is not added twice.
        // Repeated calls before a restore gather channels instead of replacing them.
        for (int32 s = 0; s < inputBusSnapshots_.count() && !known; ++s) {
            const tagINBus* b = inputBusSnapshots_.at(s);
            known = sameText(b->name, pane.displayName, kCacheTextLength) && sameText(b->ports[0], pane.ports[0], kCacheTextLength) &&
                    sameText(b->ports[1], pane.ports[1], kCacheTextLength);
        }
        if (known) continue;
        auto* snapshot = new (std::nothrow) tagINBus{};
        if (!snapshot) continue;
        copyText(snapshot->name, pane.displayName, kCacheTextLength);
        copyText(snapshot->ports[0], pane.ports[0], kCacheTextLength);
        copyText(snapshot->ports[1], pane.ports[1], kCacheTextLength);
        snapshot->paneSwitch = 1;
        if (!inputBusSnapshots_.add(snapshot)) delete snapshot;
    }
    if (!hardwarePaneExists()) return;
    const int32 units = unitCount();
    for (int32 i = 0; i < units; ++i) {
        CVekDevInfo* u = unit(i);
        // Only units whose controller flag is set are recorded. restoreSnapshots works the other
        // way round and skips a unit whose flag is already set.
        if (!hardwareControllerFlag(u)) continue;
        const uint64 id = unitIdOf(*u);
        bool known = false;
        for (int32 s = 0; s < reverbButtonSnapshots_.count() && !known; ++s) known = reverbButtonSnapshots_.at(s)->unitId == id;
        if (known) continue;
        auto* snapshot = new (std::nothrow) tagOrbZBtnInfo{id, 1, u->reverbValue(0), {}};
        if (!snapshot) continue;
        // The reverb time is kept in its own field, and the nine parameters from FxRevDiff on
        // follow here, k running from 0 to 8. restoreSnapshots writes them back with the same
        // split, so both loops must keep the same count.
        for (int32 k = 0; k < 9; ++k) snapshot->reverb[k] = u->getParameter(static_cast<uint16>(FxRevDiff + k), 0);
        if (!reverbButtonSnapshots_.add(snapshot)) delete snapshot;
    }
}

void WIX_RHO::clearRefreshRequests()
{
    // The object is deleted before its entry goes, as the list holds only the pointer. The count
    // is read again on each turn, so an empty list needs no special case.
    while (refreshRequests_.count() > 0) {
        delete refreshRequests_.at(0);
        (void)refreshRequests_.removeAt(0);  // there while the count is above 0
    }
}

void WIX_RHO::restoreSnapshots()
{
    const int32 n = inputPaneCount();
    for (int32 s = 0; s < inputBusSnapshots_.count(); ++s) {
        const tagINBus* snapshot = inputBusSnapshots_.at(s);
        HWBusNames names{};
        copyText(names.bus, snapshot->name, kSetupTextLength);
        copyText(names.ports[0], snapshot->ports[0], kSetupTextLength);
        copyText(names.ports[1], snapshot->ports[1], kSetupTextLength);
        // The loop goes on after a match, so every pane showing this channel gets its switch back.
        // Panes of a unit in External FX mode are passed over.
        for (int32 i = 0; i < n; ++i) {
            InputPaneView pane;
            if (!inputPaneAt(i, pane) || !pane.unit || (pane.unit->externalEffectState & kExternalFxModeBit)) continue;
            if (!sameText(pane.displayName, names.bus, kCacheTextLength) || !sameText(pane.ports[0], names.ports[0], kCacheTextLength) ||
                !sameText(pane.ports[1], names.ports[1], kCacheTextLength))
                continue;
            // Written only when it differs, so a pane that already has the switch on is not set
            // again.
            if (inputPaneValue(i, kTagStripEditor) != snapshot->paneSwitch) setInputPaneValue(i, kTagStripEditor, snapshot->paneSwitch);
        }
    }
    if (hardwarePaneExists() && reverbButtonSnapshots_.count() > 0) {
        clearRefreshRequests();
        for (int32 s = 0; s < reverbButtonSnapshots_.count(); ++s) {
            const tagOrbZBtnInfo* snapshot = reverbButtonSnapshots_.at(s);
            CVekDevInfo* u = findUnit(snapshot->unitId);
            // Left as they are: units that are gone, have no memory, are in External FX mode or
            // already have their controller flag set.
            if (!u || !u->parmBank() || (u->externalEffectState & kExternalFxModeBit) || hardwareControllerFlag(u)) continue;
            (void)u->parmBank()->SetValue(FxRevTime, 0, snapshot->revTime, 0, 0, true);  // a failed write has no further effect
            for (int32 k = 0; k < 9; ++k)
                (void)u->parmBank()->SetValue(static_cast<uint16>(FxRevDiff + k), 0, snapshot->reverb[k], 0, 0, true);  // as above
            refreshControllerReverb(u);
            hwSetupRefreshEntry(u);
        }
    }
    // The snapshots serve one restore. Those whose pane or unit was not found are dropped too, so
    // a later call does not apply them.
    clearSnapshots();
}

void WIX_RHO::dropStaleReverbButtons()
{
    // Runs from the end, so a removal cannot move an entry that is still to be checked. With stale
    // entries at 1 and 2, entry 2 goes first and index 1 is still the right one.
    for (int32 s = reverbButtonSnapshots_.count() - 1; s >= 0; --s)
        if (!findUnit(reverbButtonSnapshots_.at(s)->unitId)) {
            delete reverbButtonSnapshots_.at(s);
            (void)reverbButtonSnapshots_.removeAt(s);  // s is below the count
        }
}

void WIX_RHO::clearSnapshots()
{
    for (int32 s = 0; s < inputBusSnapshots_.count(); ++s) delete inputBusSnapshots_.at(s);
    inputBusSnapshots_.removeAll();
    for (int32 s = 0; s < reverbButtonSnapshots_.count(); ++s) delete reverbButtonSnapshots_.at(s);
    reverbButtonSnapshots_.removeAll();
}

void WIX_RHO::freeCaches()
{
    clearIoModeCache();
    clearSnapshots();
    // The IO-mode cache and the snapshots are cleared before the lock is taken, as it does not
    // guard them. Deleting the scene records frees their scene data, and deferred calls still
    // waiting are deleted without being made.
    FGuard guard(cacheLock());
    for (int32 r = 0; r < sceneCache_.count(); ++r) delete sceneCache_.at(r);
    sceneCache_.removeAll();
    for (int32 d = 0; d < deferredCalls_.count(); ++d) delete deferredCalls_.at(d);
    deferredCalls_.removeAll();
}

// --- the restore of a project's cached setup -------------------------------------------------------

bool WIX_RHO::currentIoModeName(CVekDevInfo* u, char8* out)
{
    // Set first, so that the caller has an empty text after a failure. An empty name from the
    // driver counts as a failure as well.
    out[0] = 0;
    if (!u || !driverLib_) return false;
    return driverLib_->getIoModeName(u->unitName, out) == 0 && out[0] != 0;
}

bool WIX_RHO::inExternalFxMode(CVekDevInfo* u)
{
    // The mode is asked of the driver by the unit's name and not taken from dioPatchMode. If the
    // driver gives no name, the unit counts as not being in External FX mode.
    char8 mode[zusystem::kZuTextLength + 1] = {};
    return currentIoModeName(u, mode) && std::strcmp(mode, kDioModeNames[kExternalFxIoMode]) == 0;
}

CVekDevInfo* WIX_RHO::unitNamed(const char8* name, int32* position)
{
    // Set before any return, so a failed search leaves -1 and not an old position. An empty name
    // finds no unit, which lets the callers run through unused setup blocks without a check of
    // their own.
    if (position) *position = -1;
    if (!name || !*name) return nullptr;
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i)
        if (CVekDevInfo* u = unit(i); std::strncmp(u->unitName, name, sizeof u->unitName) == 0) {
            if (position) *position = i;
            return u;
        }
    return nullptr;
}

// Two numberings meet here. The strip number selects the morph table and the 22 strip values,
// while the pane's first and second channel select the input settings. The IO mode can make them
// differ, so they must not be exchanged. The restore passes a scratch memory, so nothing here
// reaches the unit directly.
void WIX_RHO::writeCachedStrip(int32 strip, IZuParmBank* memory, const HWInputBus& cached, const InputPaneView& pane)
{
    parmbank::MorphTableEntry table[kKadeRecordCount];
    if (KadeChunkToCommands(strip, cached.morphName, std::span<const uint8, kKadeBlockBytes>(cached.kade, kKadeBlockBytes), table) ==
        kResultOk)
        (void)memory->SetMorphingTable(table);  // a failed write has no further effect, as every write below
    const auto input = static_cast<uint16>(pane.first);
    const auto pair = static_cast<uint16>(pane.second);
    // The second channel is written only when the pane has two ports and a valid second number. A
    // missing one, -1, would become 65535 in the cast above, so pair must not be used without this
    // check.
    const bool two = pane.portCount == 2 && pane.second >= 0;
    // Of the values written next, the pair flag is the port count less one: 0 for one port, 1 for
    // two. The fader link depends on the first channel alone: 15 gives 0, 16 gives 1.
    const auto channel = static_cast<uint16>(strip);
    (void)memory->SetValue(ChPairOnf, input, pane.portCount - 1, 0, 0, true);
    (void)memory->SetValue(ChFaderLinkOnf, input, pane.first >= 16 ? 1 : 0, 0, 0, true);
    (void)memory->SetValue(ChPhaseOnf, input, cached.phaseInvert, 0, 0, true);
    // Phase and high-pass go to both channels of a pair; the insert mode and the send to bus F are
    // written for the first channel only.
    if (two) (void)memory->SetValue(ChPhaseOnf, pair, cached.phaseInvert, 0, 0, true);
    (void)memory->SetValue(ChHpfOnf, input, cached.highPassFilter, 0, 0, true);
    if (two) (void)memory->SetValue(ChHpfOnf, pair, cached.highPassFilter, 0, 0, true);
    (void)memory->SetValue(CompEqPatch, input, swapOneAndTwo(cached.insertMode), 0, 0, true);
    // Drive and morph first, then the strip's other values in the cached order.
    for (int32 k = 0; k < 22; ++k) (void)memory->SetValue(kStripParameters[k], channel, cached.strip[k], 0, 0, true);
    (void)memory->SetValue(ChSendBusFLevel, input, cached.reverbSend, 0, 0, true);
}

void WIX_RHO::restoreFromProject()
{
    // 1. The units' own cached values: headphones, reverb and the output slots' levels.
    const int32 n = unitCount();
    for (int32 i = 0; i < n; ++i) {
        CVekDevInfo* u = unit(i);
        IZuParmBank* bank = u->parmBank();
        if (!bank) continue;
        pushHeadphoneSource(u, 0);
        pushHeadphoneSource(u, 1);
        // In External FX mode the unit's reverb values are not written, but its headphones and
        // output levels still are.
        if (!inExternalFxMode(u)) {
            hwSetupTakeReverbType(u);
            if (!projectLoaded_) giveHardwareController(u, FxRevType, u->reverbType());
            for (int32 k = 0; k < kReverbValues; ++k) {
                (void)bank->SetValue(static_cast<uint16>(FxRevTime + k), 0, u->reverbValue(k), 0, 0, true);  // as every write here
                // The controller gets only the reverb time from this loop; the other nine values
                // go to the memory alone.
                if (k == 0) giveHardwareController(u, FxRevTime, u->reverbValue(0));
            }
        }
        for (int32 s = 0; s < CVekDevInfo::kOutputSlots; ++s) {
            CVekDevInfo::OutputSlot& slot = u->outputSlot(s);
            if (!slot.hostChannel) continue;
            // A channel the host no longer has must not be asked for its bus, so its slot is
            // emptied instead.
            if (!containsHostDevice(slot.hostChannel)) {
                u->clearOutputSlot(s);
                continue;
            }
            const int32 bus = busIndexOfChannel(slot.hostChannel);
            if (bus >= kNoBus) break;
            // The slot selects the cached level and the bus selects the parameter, and the two
            // numbers need not agree. A channel in slot 0 that plays on bus 2 writes its levels to
            // MasterBus1Level + 2 and FxRevBus1Level + 2.
            const auto master = static_cast<uint16>(MasterBus1Level + bus);
            const auto send = static_cast<uint16>(FxRevBus1Level + bus);
            (void)bank->SetValue(master, 0, u->masterLevel(s), 0, 0, true);
            (void)bank->SetValue(send, 0, slot.reverbLevel, 0, 0, true);
            giveHardwareController(u, master, u->masterLevel(s));
            giveHardwareController(u, send, slot.reverbLevel);
            if (slot.destinationMark) (void)bank->SetValue(PatchFxSend, 0, bus, 0, 0, true);
        }
    }

    // 2. The cached input channels into their panes and, through a scratch memory, the strips.
    HWSetupCash* entry = projectFile_ && currentProject_ ? projectFile_->entryOf(currentProject_) : nullptr;
    IJemoraService* own = service();
    for (int32 b = 0; entry && b < kSetupBlocks; ++b) {
        const HWUnitBlock& block = entry->units[b];
        int32 position = -1;
        CVekDevInfo* u = unitNamed(block.unitName, &position);
        if (!u) continue;
        // Both stay null until the first channel of the block needs them, so a block without a
        // usable channel creates no memory. One scratch memory then collects all the unit's
        // strips, which go out as one scene.
        IZuParmBank* scratch = nullptr;
        IZuParmBank* real = nullptr;
        for (int32 r = 0; r < block.inputs.count(); ++r) {
            const HWInputBus* cached = block.inputs.at(r);
            // The port names the unit (the longest unit name that begins it, as every port's).
            if (!cached || unitOfPortName(cached->names.ports[0]) != position) continue;
            InputPaneView pane;
            int32 index = -1;
            {
                FGuard guard(*trackListLock_);
                index = findInputPane(cached->names, pane);
            }
            if (index < 0 || !pane.unit) {
                setupApplied_ = true;  // tried again by the next idle call
                continue;
            }
            // As with the reverb above, a unit in External FX mode keeps what it has.
            if (inExternalFxMode(pane.unit)) continue;
            if (!scratch) {
                real = pane.unit->parmBank();
                if (!real || !own || own->createParmBank(&scratch) != kResultOk) {
                    scratch = nullptr;
                    // Without the unit's memory, the service or a scratch memory the rest of this
                    // block is skipped; the null scratch then leads on to the next block.
                    break;
                }
                // The unit's strips as they are: a channel the project does not hold keeps its own.
                void* data = nullptr;
                int size = 0;
                if (SUCCEEDED(real->GetStripSceneData(&data, &size, 0)) && data) {
                    (void)scratch->SetSceneData(data, size, kStoreInMemory);  // a refused copy starts from the defaults
                    // The block belongs to this code once GetStripSceneData has returned it, and
                    // it is freed as soon as the scratch memory has read it.
                    CoTaskMemFree(data);
                }
            }
            // Mapped by the unit's present IO mode, so a strip cached under another mode is
            // written where the channel is now.
            ChannelTriple strip{pane.portCount, pane.first, pane.second};
            mapChannelForIoMode(pane.unit, strip);
            writeCachedStrip(strip.channel, scratch, *cached, pane);
            const struct {
                int32 tag;
                int32 value;
            } values[] = {{kTagPhase, cached->phaseInvert}, {kTagHighPass, cached->highPassFilter}, {kTagInsertMode, cached->insertMode},
                          {kTagDrive, cached->strip[0]},    {kTagMorph, cached->strip[1]},          {kTagSendF, cached->reverbSend}};
            // The pane takes the same cached values as the memory, with the insert mode not
            // swapped. Only values that differ are set.
            for (const auto& v : values)
                if (inputPaneValue(index, v.tag) != v.value) setInputPaneValue(index, v.tag, v.value);
        }
        if (!scratch) continue;
        // A missing pane sets the flag, and the collected strips are then held back for this block
        // and the ones after it. The pane values set above stay, and a later call builds the
        // scratch memory again.
        if (!setupApplied_) {
            void* data = nullptr;
            int size = 0;
            if (SUCCEEDED(scratch->GetStripSceneData(&data, &size, 0)) && data) {
                (void)real->SetSceneData(data, size, kSendAndStore);  // a refused scene leaves the unit's strips
                CoTaskMemFree(data);
            }
        }
        (void)own->releaseParmBank(scratch);  // the reference this restore took
    }

    // 3. Cached channels without their panes yet: the next idle call tries again.
    if (setupApplied_) return;

    // 4. The hardware pane shows the project's unit and page.
    if (currentProject_ && hardwarePaneExists() && entry) {
        // If the saved unit is found, the pane shows it with the saved page. If it is not, a
        // closed pane is set to the first unit and an open one stays as it is. An empty saved name
        // only leads to a redraw.
        if (entry->setupName[0]) {
            int32 position = -1;
            if (unitNamed(entry->setupName, &position)) {
                redrawHardwarePane();
                selectHardwarePaneUnit(position);
                panePageRefresh_ = true;
                showHardwarePanePage(entry->setupPage);
            } else if (!hardwarePaneOpen()) {
                redrawHardwarePane();
                selectHardwarePaneUnit(0);
                panePageRefresh_ = true;
            }
        } else {
            redrawHardwarePane();
        }
    }

    // 5. The strip-editor switches, then the units' external-effect state bytes.
    reapplyInputSwitches();
    if (entry)
        for (int32 i = 0; i < n; ++i) {
            CVekDevInfo* u = unit(i);
            // The byte is built anew: the low six bits of the external-effect mode, then the mode
            // bit if the unit is in the External FX IO mode. A mode of 0x41 keeps only 0x01 of its
            // value. restoreSnapshots reads the mode bit to pass over such units.
            u->externalEffectState =
                static_cast<uint8>((u->extFxMode & 0x3F) | (u->dioPatchMode == kExternalFxIoMode ? kExternalFxModeBit : 0));
        }

    // 6.
    setupRead_ = false;
}

void WIX_RHO::reapplyInputSwitches()
{
    // Needs setupRead_ still set, which is why restoreFromProject calls this before it clears that
    // flag.
    if (!setupRead_ || !projects_ || !projectFile_ || !currentProject_) return;
    HWSetupCash* entry = projectFile_->entryOf(currentProject_);
    if (!entry) return;
    for (int32 b = 0; b < kSetupBlocks; ++b) {
        const HWUnitBlock& block = entry->units[b];
        int32 position = -1;
        if (!unitNamed(block.unitName, &position)) continue;
        // The hardware instance belongs to the unit and not to a channel, so only the first cached
        // channel with a pane is used for it. Later channels of the block only get their
        // strip-editor switch.
        bool first = true;
        for (int32 r = 0; r < block.inputs.count(); ++r) {
            const HWInputBus* cached = block.inputs.at(r);
            if (!cached || unitOfPortName(cached->names.ports[0]) != position) continue;
            InputPaneView pane;
            int32 index = -1;
            {
                FGuard guard(*trackListLock_);
                index = findInputPane(cached->names, pane);
            }
            if (index < 0 || !pane.unit) continue;
            // The switch is only turned on here. A cached value other than 1 leaves the pane as it
            // is.
            if (cached->editInsert == 1 && inputPaneValue(index, kTagStripEditor) != 1) setInputPaneValue(index, kTagStripEditor, 1);
            if (!first) continue;
            first = false;
            if (block.hardwareInstance == 1 && hardwarePaneExists()) {
                clearRefreshRequests();
                refreshUnitController(unitIdOf(*pane.unit), false);
                setInputPaneValue(index, kTagHardwareInstance, block.hardwareInstance);
            }
        }
    }
}

// --- the project's modified mark -------------------------------------------------------------------

void WIX_RHO::markProjectModifiedIfChanged()
{
    // Nothing is compared while setupApplied_ is set, since the restore is then still waiting for
    // panes and the present state is not yet the project's.
    if (!projects_ || !projectFile_ || setupApplied_ || !currentProject_) return;
    FUnknown* project = currentProject_;
    void* object = nullptr;
    if (project->queryInterface(IHostProjectModified::iid, &object) != kResultOk || !object) return;  // never marked
    auto* modified = static_cast<IHostProjectModified*>(object);
    const HWSetupCash* cached = projectFile_->entryOf(project);
    // The fresh setup is built only for a project that is not marked yet and has a cached one to
    // compare with. The cached entry is not changed, so a difference that the host refused is
    // found again by the next check.
    if (modified->isModified() != 1 && cached) {
        auto* fresh = new (std::nothrow) HWSetupCash;
        if (fresh) {
            fresh->project = project;
            projectFile_->refreshEntry(*fresh);
            if (setupsDiffer(*fresh, *cached)) (void)modified->setModified(1);  // a host that refuses stays unmarked until the next check
            delete fresh;
        }
    }
    // Gives back the reference that queryInterface took; every path after the successful query
    // comes through here.
    modified->release();
}

// --- the units' own changes ------------------------------------------------------------------------

void WIX_RHO::forwardUnitSetting(uint32 idLow, uint32 idHigh, int32 paramId, int32 value)
{
    (void)unitChanges_.push({unitIdOf(idLow, idHigh), paramId, 0, value});  // without memory for it the change is lost
}

// Only puts the change in the queue. The work is done later in routeUnitChanges, so the caller
// does not have to wait for the track-list lock.
void WIX_RHO::onUnitSettingChanged(int32 channel, uint32 idLow, uint32 idHigh, int32 paramId, int32 value)
{
    (void)unitChanges_.push({unitIdOf(idLow, idHigh), paramId, channel, value});  // as above
}

void WIX_RHO::routeUnitChanges()
{
    // Takes the whole queue at once, so changes that arrive during the routing wait for the next
    // call and the queue's own lock is not held meanwhile.
    unitChanges_.takeAll(routing_);
    if (routing_.empty()) return;
    FLock* lock = trackListLock_;
    // Taken once for the whole batch, so the track list cannot change between two changes that
    // belong together.
    if (lock) lock->lock();
    for (const UnitChange& change : routing_) routeUnitChange(change);
    if (lock) lock->unlock();
    // Clearing keeps the buffer, which the next takeAll hands back to the queue.
    routing_.clear();
}

void WIX_RHO::forwardUnitSetting(uint64 unitId, int32 paramId, int32 value)
{
    CVekDevInfo* u = findUnit(unitId);
    // With a hardware pane and no project loaded, the controller gets the value, and the external
    // effects are bound again only if finishStartup agrees. In the other case only SysExtFxMode
    // has an effect, and it binds them without asking.
    if (hardwarePaneExists() && !projectLoaded_) {
        if (u) giveHardwareController(u, paramId, value);
        if (paramId == SysExtFxMode && finishStartup()) rebindUnitExternalEffects(unitId);
    } else if (paramId == SysExtFxMode) {
        rebindUnitExternalEffects(unitId);
    }
}

void WIX_RHO::routeUnitChange(const UnitChange& change)
{
    const int32 id = change.paramId;
    const int32 value = change.value;
    CVekDevInfo* u = findUnit(change.unitId);
    // The range is checked before the cast, as an id of 0x10005 would otherwise wrap to 5 and be
    // taken for another parameter.
    if (id >= 0 && id <= 0xFFFF && CmyMemObserver::isForwarded(static_cast<uint16>(id))) {
        forwardUnitSetting(change.unitId, id, value);
    } else if (id == SysDioPatchMode) {
        if (!u) return;
        // Kept before the field is overwritten, because leaving the External FX mode can be seen
        // only from the old and the new value together.
        const int32 old = u->dioPatchMode;
        u->dioPatchMode = value;
        if (finishStartup()) {
            rebindUnitExternalEffects(change.unitId);
            if (old == kExternalFxIoMode && value != kExternalFxIoMode) {
                // Leaving the External FX mode: the reverb comes back at its defaults, hall.
                resetReverbToDefaults(u->parmBank());
                giveHardwareController(u, FxRevType, 0);
            }
            if (value == kExternalFxIoMode) hwSetupPrepareExternalFx(u);
        }
        // The cached mode follows the unit's own change, so that a later restoreIoMode does not
        // put an outdated mode back.
        for (int32 i = 0; i < ioModeCache_.count(); ++i)
            if (tagParmBankCash* record = ioModeCache_.at(i); record->unitId == change.unitId) record->ioMode = value;
    } else if (id == SysCompEqPatchMode) {
        // A report of the mode the unit already has is ignored. Only a real change puts the unit
        // on the list of those whose panes are released.
        if (u && value != u->compEqPatchMode) {
            u->compEqPatchMode = value;
            (void)releaseUnitPanes_.add(change.unitId);  // without memory the panes stay until the next release
        }
    } else {
        // All remaining parameters belong to panes, and this is the only branch that needs the
        // change's channel.
        routeUnitChangeToPanes(change.unitId, id, change.channel, value);
    }

    // The unit's hardware controller follows the unit-wide settings.
    if (!u || !hardwarePaneExists() || !hasHardwareController(u)) return;
    if (id == SysDioPatchMode) {
        // The value is a position in the fixed name table, while the driver lists each unit's
        // modes in its own order, so the name links the two. If value 2 has a name that stands
        // fourth in the driver's list, the controller gets 3. Without a name or a driver entry
        // nothing is passed on.
        const char8* name = ioModeNameOf(value);
        const ZuUnitEntry* entry = nullptr;
        const zusystem::ZuSystemStatus* status = driverLib_ ? &driverLib_->status() : nullptr;
        for (uint32 e = 0; status && e < status->unitCount && e < zusystem::kZuMaxUnits; ++e)
            if (status->units[e].deviceId == change.unitId) entry = &status->units[e];
        if (!name || !entry) return;
        // The driver's count is limited to the size of the name array, so the loop cannot read
        // past it.
        const uint32 modes =
            entry->digitalIoModeCount < zusystem::kZuMaxDigitalIoModes ? entry->digitalIoModeCount : zusystem::kZuMaxDigitalIoModes;
        for (uint32 m = 0; m < modes; ++m)
            if (std::strncmp(entry->digitalIoModeNames[m], name, zusystem::kZuTextLength) == 0) {
                (void)driverLib_->recordIoMode(change.unitId, m);  // the entry was just found with this mode
                giveHardwareController(u, SysDioPatchMode, static_cast<int32>(m));
                break;
            }
    } else if (id == SysCompEqPatchMode) {
        giveHardwareController(u, SysCompEqPatchMode, value);
    } else if (id == SysExtFxMode) {
        u->extFxMode = value;
        if (u->parmBank()) (void)u->parmBank()->SetValue(SysExtFxMode, 0, value, 0, 0, true);  // a failed write has no further effect
        giveHardwareController(u, SysExtFxMode, value);
    }
}

// --- the unit settings of the hardware pane --------------------------------------------------------

int32 WIX_RHO::unitSlotOfDevice(uint64 unitId)
{
    // An id of 0 means no unit. Only the first three driver entries are searched, so the result is
    // 0 to 2, or -1.
    if (unitId == 0 || !driverLib_) return -1;
    const zusystem::ZuSystemStatus& status = driverLib_->status();
    for (uint32 e = 0; e < status.unitCount && e < 3; ++e)
        if (status.units[e].deviceId == unitId) return static_cast<int32>(e);
    return -1;
}

HRESULT WIX_RHO::ioModeName(int32 position, char8* out, int32 mode)
{
    // A negative position has to be refused before the unsigned comparison below, where it would
    // become a very large number.
    if (!out || !driverLib_ || position < 0) return E_FAIL;
    const zusystem::ZuSystemStatus& status = driverLib_->status();
    if (static_cast<uint32>(position) >= status.unitCount || position >= static_cast<int32>(zusystem::kZuMaxUnits)) return E_FAIL;
    const ZuUnitEntry& entry = status.units[position];
    const uint32 modes =
        entry.digitalIoModeCount < zusystem::kZuMaxDigitalIoModes ? entry.digitalIoModeCount : zusystem::kZuMaxDigitalIoModes;
    if (mode < 0 || static_cast<uint32>(mode) >= modes) return E_FAIL;
    // Copies a fixed length, so the caller's buffer must hold kIoModeNameLength bytes. The zero
    // set afterwards ends a name that fills the whole field.
    std::memcpy(out, entry.digitalIoModeNames[mode], kIoModeNameLength);
    out[kIoModeNameLength - 1] = 0;
    return S_OK;
}

int32 WIX_RHO::setDigitalIoMode(int32 mode, uint64 unitId)
{
    constexpr int32 kNoUnit = 87;
    // A missing driver, an unknown unit and a negative mode give the same code. Otherwise the
    // driver's own result is passed through, including its check of an upper limit, as none is
    // made here.
    if (!driverLib_ || !findUnit(unitId) || mode < 0) return kNoUnit;
    return static_cast<int32>(driverLib_->setIoModeIndex(unitId, static_cast<uint32>(mode)));
}

int32 WIX_RHO::getCompEqPatchMode(uint64 unitId)
{
    CVekDevInfo* u = findUnit(unitId);
    // Read through the unit's parameters, unlike getExtFxMode, which returns the unit's field.
    // Both give -1 for an unknown unit.
    return u ? u->getParameter(SysCompEqPatchMode, 0) : -1;
}

HRESULT WIX_RHO::setCompEqPatchMode(uint64 unitId, int32 value)
{
    CVekDevInfo* u = findUnit(unitId);
    if (!u || !u->parmBank()) return E_FAIL;
    // The unit's compEqPatchMode field must stay untouched here. routeUnitChange compares the
    // reported value with it, and an equal value would not release the unit's panes.
    return u->parmBank()->SetValue(SysCompEqPatchMode, 0, value, 0, 0, true);
}

int32 WIX_RHO::getExtFxMode(uint64 unitId)
{
    CVekDevInfo* u = findUnit(unitId);
    return u ? u->extFxMode : -1;
}

HRESULT WIX_RHO::setExtFxMode(uint64 unitId, int32 value)
{
    CVekDevInfo* u = findUnit(unitId);
    if (!u) return E_FAIL;
    // Stored before the memory is tried, so getExtFxMode returns the new value even when this call
    // reports a failure.
    u->extFxMode = value;
    return u->parmBank() ? u->parmBank()->SetValue(SysExtFxMode, 0, value, 0, 0, true) : E_FAIL;
}

bool WIX_RHO::getMeterDisplay(uint64 unitId)
{
    CVekDevInfo* u = findUnit(unitId);
    // An unknown unit reads as off, the same as a display that is switched off.
    return u && u->getParameter(SysMeterDisplayOnf, 0) != 0;
}

HRESULT WIX_RHO::setMeterDisplay(uint64 unitId, bool on)
{
    CVekDevInfo* u = findUnit(unitId);
    if (!u || !u->parmBank()) return E_FAIL;
    return u->parmBank()->SetValue(SysMeterDisplayOnf, 0, on ? 1 : 0, 0, 0, true);
}

const char8* WIX_RHO::unitNameOf(uint64 unitId)
{
    if (!driverLib_ || unitId == 0) return nullptr;
    const zusystem::ZuSystemStatus& status = driverLib_->status();
    // The result points into the driver library's status and is no copy, so a caller that keeps
    // the name for longer has to copy it.
    for (uint32 e = 0; e < status.unitCount && e < zusystem::kZuMaxUnits; ++e)
        if (status.units[e].deviceId == unitId) return status.units[e].unitName;
    return nullptr;
}

const char8* WIX_RHO::unitNameAt(int32 index)
{
    if (index < 0 || index >= unitCount()) return nullptr;
    // The index counts this object's units, whose order need not be the driver's, so the name is
    // looked up by the unit's id.
    return unitNameOf(unitIdOf(*unit(index)));
}

void WIX_RHO::queueDeferredCall(JemoraZuHardwareInstanceController* controller, int32 first, int32 second)
{
    // Allocated before the lock is taken, to keep the locked part short. The list owns the call
    // after a successful add, but only the pointer to the controller is stored in it.
    auto* call = new (std::nothrow) DeferredCall{controller, first, second};
    if (!call) return;
    FGuard guard(cacheLock());
    if (!deferredCalls_.add(call)) delete call;  // without memory the call is not made
}

int32 WIX_RHO::deferredCallCount()
{
    FGuard guard(cacheLock());
    return deferredCalls_.count();
}

}  // namespace Quellmark
