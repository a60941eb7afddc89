// The scene library of one unit: store, recall, import, initialisation and the driver's
// digital-I/O notifications (mixer/scenememory.h). The files are in scenefile.cpp.
#include "mixer/scenememory.h"

#include <QMenu>

#include <objbase.h>

#include <algorithm>

#include "mixer/mutesolo.h"
#include "parmbank/chunk.h"
#include "parmbank/param_table.h"

namespace {

// The driver's digital-I/O mode for a scene's SysDioPatchMode at a sample rate.
quint32 driverModeFor(int setting, quint32 rate)
{
    // Indexed by the setting, 0 to 4. Setting 3 gives driver mode 2 at 48000 Hz but 1 at 96000 Hz;
    // settings 1 and 2 both give 1 at the low rates and 0 at the high ones.
    static constexpr quint32 kHighRate[] = {0, 0, 0, 1, 2};
    static constexpr quint32 kLowRate[] = {0, 1, 1, 2, 3};
    // Keeps the index inside both tables; the "unknown" marker -1 also ends here as mode 0.
    if (setting < 0 || setting > 4) return 0;
    return rate >= 88200 ? kHighRate[setting] : kLowRate[setting];
}

// Whether storing or importing e over old changes the library (the matrix is not compared).
bool differs(const SceneEntry& e, const SceneEntry& old)
{
    return e.name != old.name || e.size != old.size || e.image != old.image || e.digitalIoSetting != old.digitalIoSetting ||
           e.stripPatch != old.stripPatch || e.extFxMode != old.extFxMode;
}

}  // namespace

// Leaves index alone, so a cleared entry still knows its slot. The -1 settings mean "not stored"
// and make a recall skip them, and initializeScenes tests for this exact name and size.
void SceneEntry::clear()
{
    name = QStringLiteral("---");
    size = 0;
    image.clear();
    digitalIoSetting = -1;
    stripPatch = -1;
    extFxMode = -1;
    matrixChannels = 0;
    matrixOutputs = 0;
    matrix.clear();
}

SceneMemory::SceneMemory(IZuParmBank* bank, IZuSystem* system, quint64 unitId, MuteSolo* muteSolo, QObject* parent)
    : QObject(parent), bank_(bank), system_(system), unitId_(unitId), muteSolo_(muteSolo)
{
    // Both lists always hold 22 entries, with or without a model service, so the views can index
    // them in every case.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        unitScenes_[slot].index = slot;
        importScenes_[slot].index = slot;
    }
    recallWait_.setSingleShot(true);
    connect(&recallWait_, &qtwin::GuiTimer::timeout, this, &SceneMemory::dropRecall);
    // A successful QueryInterface hands over a reference, which the destructor releases. On
    // failure service_ is forced to null, because storeScene and the destructor decide by that
    // pointer; the early return also leaves slot 0 cleared and the driver unobserved.
    if (!bank_ || bank_->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&service_)) != S_OK || !service_) {
        service_ = nullptr;
        return;
    }
    // Slot 0 captures the bank as it stands at construction. Its settings are 0 rather than -1, so
    // recalling it writes those zeros to the bank instead of skipping them.
    QByteArray image;
    if (readImage(&image)) {
        SceneEntry& initial = unitScenes_[0];
        initial.name = QStringLiteral("Initial Data");
        initial.size = static_cast<int>(image.size());
        initial.image = image;
        initial.digitalIoSetting = 0;
        initial.stripPatch = 0;
        initial.extFxMode = 0;
    }
    if (system_) {
        system_->addObserver(this);
        // Remembers the registration so that the destructor removes only an observer that was
        // added.
        observing_ = true;
    }
}

SceneMemory::~SceneMemory()
{
    // Timer and observer go first, so neither can start or finish a recall while the lists below
    // are being cleared.
    recallWait_.stop();
    if (observing_ && system_) system_->removeObserver(this);
    clearAll(UnitList);
    clearAll(ImportList);
    if (service_) service_->Release();
}

// Fetches the bank's scene data into a copy of its own. On failure *image stays untouched, so
// callers must test the result.
bool SceneMemory::readImage(QByteArray* image) const
{
    if (!bank_) return false;
    void* data = nullptr;
    int size = 0;
    if (bank_->GetSceneData(&data, &size, false) != S_OK || !data) return false;
    // A bad size only clears ok instead of returning, because the buffer must still reach
    // CoTaskMemFree below.
    const bool ok = size > 0 && size <= kMaxImageSize;
    if (ok) *image = QByteArray(static_cast<const char*>(data), size);
    CoTaskMemFree(data);
    return ok;
}

// Returns -1 for a value that cannot be read, the same marker clear() uses, so a scene stored with
// it leaves that parameter alone on recall.
int SceneMemory::readSetting(quint16 paramId) const
{
    if (!bank_) return -1;
    qint32 value = 0;
    if (bank_->GetValue(paramId, 0, &value, 0) != S_OK) return -1;
    return value;
}

// The entry may come from another slot, so its index is rewritten to the target's. The slot is not
// range-checked here; callers do that.
void SceneMemory::replace(SceneList& target, int slot, SceneEntry entry)
{
    entry.index = slot;
    target[slot] = std::move(entry);
}

// Collects the whole entry before touching the library, so a failed read leaves the slot as it
// was. Success also makes the slot the current scene.
bool SceneMemory::storeScene(int slot, const QString& name)
{
    QByteArray image;
    if (slot < 0 || slot >= kSlotCount || !service_ || !readImage(&image)) return false;
    SceneEntry e;
    e.index = slot;
    e.name = name;
    e.size = static_cast<int>(image.size());
    e.image = image;
    e.digitalIoSetting = readSetting(parmbank::SysDioPatchMode);
    e.stripPatch = readSetting(parmbank::SysCompEqPatchMode);
    e.extFxMode = readSetting(parmbank::SysExtFxMode);
    if (muteSolo_) {
        // Stores the mute/solo state as raw bytes, which finishRecall hands back to loadState.
        muteSolo_->appendState(e.matrix);
        e.matrixChannels = kMatrixChannels;
        e.matrixOutputs = kMatrixOutputs;
    }
    // Must run before replace, which overwrites the old entry and moves e away.
    if (differs(e, unitScenes_[slot])) sceneListModified_ = true;
    replace(unitScenes_, slot, std::move(e));
    currentScene = slot;
    (void)service_->SendCommand(parmbank::ModelCommandKind::StoreRequest, nullptr, 0);
    return true;
}

// False also covers a missing system and a failed read, so it means "not confirmed" rather than
// "another mode".
bool SceneMemory::driverModeIs(quint32 mode) const
{
    quint32 now = 0;
    return system_ && system_->getDigitalIoMode(unitId_, &now) && now == mode;
}

bool SceneMemory::isSceneImage(const QByteArray& image)
{
    return !image.isEmpty() && image.size() <= kMaxImageSize &&
           parmbank::Ok(parmbank::CheckBlob(reinterpret_cast<const uint8_t*>(image.constData()), static_cast<size_t>(image.size()),
                                            parmbank::kSceneBlobName));
}

// Works in two phases: validate the scene and request the driver mode, then load through
// finishRecall, either at once or when notify reports the mode. True can therefore mean that the
// recall is only waiting; its end then shows in sceneRecall or recallDropped.
bool SceneMemory::recallScene(int slot, bool withDigitalIo)
{
    if (slot < 0 || slot >= kSlotCount || unitScenes_[slot].isEmpty()) return false;
    const SceneEntry& e = unitScenes_[slot];
    // Checked before anything goes out: the service sends a scene dump before it loads it.
    if (e.size != e.image.size() || !isSceneImage(e.image)) return false;
    bool waitForMode = false;
    quint32 mode = 0;
    if (withDigitalIo && e.digitalIoSetting != -1 && system_) {
        quint32 rate = 0;
        // An unreadable rate becomes 0, which selects the low-rate table in driverModeFor.
        if (!system_->getSampleRate(&rate)) rate = 0;
        mode = driverModeFor(e.digitalIoSetting, rate);
        quint32 current = 0;
        // A mode that cannot be read is not changed: there is no driver to change it.
        if (system_->getDigitalIoMode(unitId_, &current) && current != mode) {
            // The pending slot is not set yet, so a notification arriving during this call knows
            // nothing of this recall; reading the mode back afterwards catches a change that is
            // already complete. A refusal returns with the bank untouched.
            if (system_->setDigitalIoMode(unitId_, mode) != 0) return false;
            // A change the driver finished at once finishes the recall at once.
            waitForMode = !driverModeIs(mode);
        }
    }
    // Overwrites a recall that is still waiting; no recallDropped is emitted for the one replaced.
    pendingRecall_ = slot;
    pendingMode_ = mode;
    if (!waitForMode) return finishRecall();
    recallWait_.start(kRecallWaitMs);
    return true;
}

void SceneMemory::applyPendingCurrentData()
{
    if (!pendingCurrentData_) return;
    // Cleared before the recall so that the data is tried once, even if loading fails. Passing
    // false leaves the driver mode alone, so nothing has to be waited for.
    pendingCurrentData_ = false;
    (void)recallScene(kCurrentSceneSlot, false);  // a state the memory cannot load stays the unit's own
}

bool SceneMemory::finishRecall()
{
    const int slot = pendingRecall_;
    recallWait_.stop();
    if (slot < 0 || slot >= kSlotCount) return false;
    // Cleared before the bank and the signals are touched: a notification or timeout that comes in
    // meanwhile then finds nothing pending and returns.
    pendingRecall_ = -1;
    const SceneEntry e = unitScenes_[slot];  // a copy: the observers may change the list
    if (muteSolo_) {
        // loadState receives a bare pointer without a length, so the size has to be checked here.
        const bool withMatrix = e.hasMatrix() && e.matrix.size() >= MuteSolo::stateSize();
        if (withMatrix) muteSolo_->loadState(reinterpret_cast<const unsigned char*>(e.matrix.constData()));
        muteSolo_->setKeepSaved(withMatrix);
    }
    bool loaded = false;
    if (bank_) {
        // Both modes are written ahead of the scene data, and -1 skips a write. Only the result of
        // SetSceneData decides whether the recall counts as loaded.
        if (e.extFxMode != -1) (void)bank_->SetValue(parmbank::SysExtFxMode, 0, e.extFxMode, 0, 0, true);
        if (e.stripPatch != -1) (void)bank_->SetValue(parmbank::SysCompEqPatchMode, 0, e.stripPatch, 0, 0, true);
        loaded = bank_->SetSceneData(e.image.constData(), e.size, 1) == S_OK;
    }
    // Emitted even when the load failed; after a waited recall notify then adds recallDropped.
    emit sceneRecall();
    return loaded;
}

// Runs when the wait times out. The bank has not been written at this point, so only the pending
// slot needs resetting.
void SceneMemory::dropRecall()
{
    if (pendingRecall_ == -1) return;
    pendingRecall_ = -1;
    emit recallDropped();
}

void SceneMemory::notify(quint8 flags, const quint64* unitIds, quint32 count, quint32, quint32)
{
    if (!(flags & 0x40) || pendingRecall_ == -1) return;
    // A null list is taken to concern this unit as well; otherwise its id must be among the count
    // entries.
    if (unitIds && std::find(unitIds, unitIds + count, unitId_) == unitIds + count) return;
    // Only the mode the recall asked for finishes it: a failed or another change leaves it waiting.
    // A scene the memory then cannot load ends like a dropped recall ("Failed to recall scene").
    if (driverModeIs(pendingMode_) && !finishRecall()) emit recallDropped();
}

// True means that the import landed on the current scene and its recall was loaded or is waiting.
// With scene 4 current, an import into slot 7 is copied and still returns false.
bool SceneMemory::importScene(int source, int destination)
{
    if (source < 0 || source >= kSlotCount || destination < 0 || destination >= kSlotCount || importScenes_[source].isEmpty()) return false;
    SceneEntry copy = importScenes_[source];
    // Resets all three matrix fields together, so that no stray dimensions or bytes enter the
    // library without a usable matrix.
    if (!copy.hasMatrix()) {
        copy.matrixChannels = 0;
        copy.matrixOutputs = 0;
        copy.matrix.clear();
    }
    copy.index = destination;
    if (differs(copy, unitScenes_[destination])) sceneListModified_ = true;
    replace(unitScenes_, destination, std::move(copy));
    // Empties the whole import list, not just the source; the imported entry was copied by value
    // before this.
    clearAll(ImportList);
    if (destination == currentScene) return recallScene(destination, true);
    return false;
}

void SceneMemory::initializeScenes()
{
    // The flag is settled before clearing, since afterwards every user slot looks empty.
    // Initialising slots that are already empty leaves it unchanged.
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot) {
        const SceneEntry& e = unitScenes_[slot];
        if (e.name != QLatin1String("---") || e.size != 0) sceneListModified_ = true;
    }
    clearScenes(UnitList, kFirstUserSlot, kLastUserSlot);
}

void SceneMemory::clearScenes(List which, int first, int last)
{
    SceneList& l = list(which);
    // Clamps both ends, so a range of -3 to 99 touches slots 0 to 21, and one with first above
    // last touches none.
    for (int slot = std::max(first, 0); slot <= std::min(last, kSlotCount - 1); ++slot) l[slot].clear();
}

void SceneMemory::clearAll(List which)
{
    clearScenes(which, 0, kSlotCount - 1);
}

QString SceneMemory::sceneName(int slot) const
{
    return slot >= 0 && slot < kSlotCount ? unitScenes_[slot].name : QString();
}

void SceneMemory::setSceneName(int slot, const QString& name)
{
    if (slot >= 0 && slot < kSlotCount) unitScenes_[slot].name = name;
}

QString SceneMemory::importSceneName(int slot) const
{
    return slot >= 0 && slot < kSlotCount ? importScenes_[slot].name : QString();
}

// A slot outside the list counts as empty, so callers need no range check of their own.
bool SceneMemory::isEmpty(int slot, List which) const
{
    return slot < 0 || slot >= kSlotCount || list(which)[slot].isEmpty();
}

bool SceneMemory::isUserScene(int slot) const
{
    return slot >= kFirstUserSlot && slot <= kLastUserSlot && !unitScenes_[slot].isEmpty();
}

int SceneMemory::firstEmptySlot() const
{
    // Starts at 1 because slot 0 is kept for the initial data; -1 means that the library is full.
    for (int slot = 1; slot < kSlotCount; ++slot)
        if (unitScenes_[slot].isEmpty()) return slot;
    return -1;
}

QString SceneMemory::sceneLabel(int slot)
{
    if (slot < 0 || slot >= kSlotCount) return QString();
    return QStringLiteral("Scene %1").arg(slot);
}

const SceneEntry& SceneMemory::entry(int slot, List which) const
{
    // Clamping keeps the reference valid for any slot: 30 yields entry 21. It refers into the list
    // itself, so a later store or clear changes what the caller sees.
    return list(which)[std::clamp(slot, 0, kSlotCount - 1)];
}

bool SceneMemory::isModified() const
{
    return sceneListModified_ || isParameterModified();
}

bool SceneMemory::isParameterModified() const
{
    // Without a bank, or with any answer other than S_OK, the parameters count as unmodified.
    return bank_ && bank_->IsModified() == S_OK;
}

namespace mixer {

SceneSeams& sceneSeams()
{
    // One instance for the whole process, so whoever installs a replacement must reset it, as
    // buildScenePanel does with fileDialog.
    static SceneSeams seams;
    return seams;
}

QAction* execMenu(QMenu* menu, const QPoint& globalPos)
{
    // An installed replacement answers in place of the blocking menu; either way the result can be
    // null when nothing is chosen.
    if (sceneSeams().menuExec) return sceneSeams().menuExec(menu, globalPos);
    return menu->exec(globalPos);
}

}  // namespace mixer
