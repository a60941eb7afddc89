// One unit inside the hardware pane: its controller, the reverb routing matrix and the level
// values' text conversion (htpanes/hwcontroller.h).
#include "htpanes/hwcontroller.h"

#include <windows.h>

#include <parmbank/izuparmbank.h>
#include <parmbank/param_table.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htpanes/jemorazucomponent.h"
#include "htpanes/parmcache.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

using namespace parmbank;

namespace {

// The "value" cells' text (one buffer for every reverb routing matrix).
char16 gReverbCellText[257];

// The parameter's text of value into buffer (at most 256 characters); false when it has none.
bool valueText(IZuParmBank* memory, uint16 paramId, int32 value, char16* buffer)
{
    // The bank hands out the text in COM task memory that the caller owns, so it is copied and
    // then freed here. When this returns false the buffer has not been written, and callers must
    // not show it.
    char16_t* text = nullptr;
    if (!memory || FAILED(memory->GetValueText(paramId, 0, value, &text)) || !text) return false;
    std::size_t n = 0;
    // The copy stops after 256 characters, so the terminator lands at index 256 at most, the last
    // element of the 257-element buffers the callers pass.
    for (; text[n] && n < 256; ++n) buffer[n] = text[n];
    buffer[n] = 0;
    CoTaskMemFree(text);
    return true;
}

}  // namespace

// --- CMyValStrRep ----------------------------------------------------------------------------------

tresult CMyValStrRep::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // An unknown interface clears the caller's pointer as well as failing, so a caller that
    // ignores the result finds null and not a stale address.
    if (!iidEqual(iid, FUnknown::iid) && !iidEqual(iid, IValueStringRepresentation::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = static_cast<IValueStringRepresentation*>(this);
    // The pointer handed out carries its own reference, which the caller gives back with
    // release().
    addRef();
    return kResultOk;
}

uint32 CMyValStrRep::addRef()
{
    return ++refs_;
}

uint32 CMyValStrRep::release()
{
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Turns a number into the text the parameter itself would show for it. A fractional number is cut
// toward zero, so 3.9 shows the text of 3 and -0.5 that of 0.
tresult CMyValStrRep::valueToString(const FVariant* value, IHostString* text)
{
    if (!value || !text) return kResultFalse;
    double number = 0.0;
    if (value->getType() & FVariant::kFloat) number = value->getFloat();
    else if (value->getType() & FVariant::kInteger) number = static_cast<double>(value->getInt());
    else return kResultFalse;
    // The narrowing to float before the cut absorbs tiny errors of the double: 2.99999999 becomes
    // 3.0f and shows the text of 3, where cutting the double directly would give 2.
    const auto n = static_cast<int32>(std::trunc(static_cast<float>(number)));
    char16 shown[257];
    if (!valueText(memory_, paramId_, n, shown)) return kResultFalse;
    return text->setText16(shown) == kResultOk ? kResultOk : kResultFalse;
}

// The way back from valueToString: the bank parses the typed text by the rules of this one
// parameter. The value is touched only after a successful parse, so text the parameter does not
// know leaves the old number in place.
tresult CMyValStrRep::stringToValue(IValue* value, const FVariant* text)
{
    if (!value || !text || !memory_) return kResultFalse;
    String typed;
    // Wide text is preferred and used as it is. Narrow text is read only when there is no wide
    // text, and has to be widened because ParseValueText takes UTF-16.
    if (const char16* wide = text->getString16()) {
        (void)typed.assign(wide);
    } else if (const char8* narrow = text->getString8()) {
        if (!typed.assign(narrow) || !typed.toWideString()) return kResultFalse;  // the system code page
    } else {
        return kResultFalse;
    }
    int parsed = 0;
    if (!typed.text16() || FAILED(memory_->ParseValueText(paramId_, 0, reinterpret_cast<const char16_t*>(typed.text16()), &parsed)))
        return kResultFalse;
    (void)value->setInt(parsed);  // the value's owner writes it
    return kResultOk;
}

// --- JemoraReverbRoutingMatrix -----------------------------------------------------------------------

JemoraReverbRoutingMatrix::JemoraReverbRoutingMatrix(IZuParmBank* memory) : memory_(memory) {}

tresult JemoraReverbRoutingMatrix::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // Follows the same contract as CMyValStrRep: two interfaces are known, and a successful query
    // adds a reference.
    if (!iidEqual(iid, FUnknown::iid) && !iidEqual(iid, IMatrixDef::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = static_cast<IMatrixDef*>(this);
    addRef();
    return kResultOk;
}

uint32 JemoraReverbRoutingMatrix::addRef()
{
    return ++refs_;
}

uint32 JemoraReverbRoutingMatrix::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Answers the host's request for one cell. A "name" is the row's own pointer, while a "value" is
// formatted anew from the knob's present number on each call. The value text sits in the shared
// buffer, so it holds only until the next value cell of any reverb matrix is asked for.
tresult JemoraReverbRoutingMatrix::getText(int32 row, const char8* column, const char16** text)
{
    if (row < 0 || row >= kRows || !column || !text) return kResultFalse;
    *text = nullptr;
    const Row& r = rows_[row];
    if (std::strcmp(column, "name") == 0) {
        if (!r.name || !r.name[0]) return kResultFalse;
        *text = r.name;
        return kResultOk;
    }
    if (std::strcmp(column, "value") == 0 && r.knob) {
        // Every row is formatted with the first bus's level parameter, so the text depends on the
        // knob's number alone and not on the bus behind the row.
        if (!valueText(memory_, FxRevBus1Level, static_cast<int32>(r.knob->getInt()), gReverbCellText)) return kResultFalse;
        *text = gReverbCellText;
        return kResultOk;
    }
    return kResultFalse;
}

// Accepts an edit of the "value" column only. The matrix stores no level: the parsed number goes
// into the row's knob, and getText reads it back from there.
tresult JemoraReverbRoutingMatrix::setText(int32 row, const char8* column, const char16* text)
{
    if (row < 0 || row >= kRows || !column || !text || std::strcmp(column, "value") != 0 || !rows_[row].knob || !memory_)
        return kResultFalse;
    int value = 0;
    if (FAILED(memory_->ParseValueText(FxRevBus1Level, 0, reinterpret_cast<const char16_t*>(text), &value))) return kResultFalse;
    (void)rows_[row].knob->setInt(value);  // the knob's owner writes the level
    return kResultOk;
}

tresult JemoraReverbRoutingMatrix::getFlag(int32 row, const char8* column, int32* on)
{
    // A row without a knob has no output behind it yet, as after createMatrix, so it reports no
    // state either.
    if (row < 0 || row >= kRows || !column || !on || std::strcmp(column, "state") != 0 || !rows_[row].knob) return kResultFalse;
    *on = rows_[row].mark;
    return kResultOk;
}

tresult JemoraReverbRoutingMatrix::setFlag(int32 row, const char8* column, int32 on)
{
    if (row < 0 || row >= kRows || !column || std::strcmp(column, "state") != 0 || !rows_[row].knob) return kResultFalse;
    if (!on) return kResultOk;  // the return always goes somewhere: only another row's mark moves it
    // The destination value counts rows from 1 and leaves 0 for no row. Ticking row 2 stores 3,
    // and valueChanged takes the one off again before it calls setReverbDestination.
    if (IValue* destination = values_ ? values_->getValueByTag(kReverbDestinationTag) : nullptr)
        (void)destination->setInt(row + 1);  // the owner writes the destination and marks the rows
    // The mark is set here as well, so the ticked row reads as marked even when no destination
    // value exists to pass the change on.
    rows_[row].mark = 1;
    return kResultOk;
}

// Forgets names, knobs and marks together. The fill methods call it first so that rows beyond the
// new outputs keep nothing of the old ones.
void JemoraReverbRoutingMatrix::clearRows()
{
    for (Row& r : rows_) r = Row{};
}

void JemoraReverbRoutingMatrix::setRow(int32 row, const char16* name, IValue* knob, bool marked)
{
    if (row < 0 || row >= kRows) return;
    // The row keeps the name pointer and makes no copy, so the text must outlive the row. Callers
    // pass the static default names, a unit's wideName array, or the pointer the row already held.
    rows_[row] = Row{name, knob, static_cast<uint8>(marked ? 1 : 0)};
}

// Changes only the stored flag. Nothing is redrawn and no value is set, so
// CHWSetupRevRoutingController::markRows refreshes the row itself.
void JemoraReverbRoutingMatrix::setMark(int32 row, bool marked)
{
    if (row >= 0 && row < kRows) rows_[row].mark = marked ? 1 : 0;
}

bool JemoraReverbRoutingMatrix::mark(int32 row) const
{
    return row >= 0 && row < kRows && rows_[row].mark != 0;
}

IValue* JemoraReverbRoutingMatrix::knob(int32 row) const
{
    // An index outside the matrix gives null, the same answer as a row whose knob has not been
    // set.
    return row >= 0 && row < kRows ? rows_[row].knob : nullptr;
}

const char16* JemoraReverbRoutingMatrix::rowName(int32 row) const
{
    return row >= 0 && row < kRows ? rows_[row].name : nullptr;
}

// --- JemoraZuHardwareInstanceController ----------------------------------------------------------------

JemoraZuHardwareInstanceController::JemoraZuHardwareInstanceController(JemoraZuComponent* pane, uint64 unitId)
    : unitId_(unitId), pane_(pane)
{}

// Takes the unit's connections down before the objects behind them. Unbinding and closing the
// reverb window both go through pane_ and its module, so the pane must still exist when a
// controller is destroyed.
JemoraZuHardwareInstanceController::~JemoraZuHardwareInstanceController()
{
    if (WIX_RHO* m = module()) {
        // The unit's outputs stop reporting to a controller that goes.
        m->bindOutputs(false, unitId_);
        m->collectHostDevices();
    }
    detachReverbPane();
    // The container can go before the page controllers that point to it, because the destructors
    // of the headphone, reverb and master-level controllers only release their own matrices and
    // text converters.
    delete values_;
    delete headphones_;
    delete revRouting_;
    delete masterLevel_;
    delete settings_;
    delete lock_;
}

tresult JemoraZuHardwareInstanceController::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (!iidEqual(iid, FUnknown::iid) && !iidEqual(iid, IPlugController::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = static_cast<IPlugController*>(this);
    addRef();
    return kResultOk;
}

uint32 JemoraZuHardwareInstanceController::addRef()
{
    return ++refs_;
}

uint32 JemoraZuHardwareInstanceController::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

WIX_RHO* JemoraZuHardwareInstanceController::module() const
{
    // The module is reached through the pane at each call and not kept. Without a pane it is null,
    // and the callers then have nothing to do.
    return pane_ ? pane_->ioModule() : nullptr;
}

CHWSetup* JemoraZuHardwareInstanceController::setup() const
{
    WIX_RHO* m = module();
    return m ? m->hwSetup() : nullptr;
}

CVekDevInfo* JemoraZuHardwareInstanceController::unit() const
{
    WIX_RHO* m = module();
    // An id of 0 stands for no unit and is not looked up. The result may be null for a unit that
    // is no longer listed, so each caller tests it.
    return m && unitId_ ? m->findUnit(unitId_) : nullptr;
}

// Can run again on the same controller: the lock, the container and the page controllers are made
// only when absent, while the memory is fetched again and the values are rebuilt each time.
tresult JemoraZuHardwareInstanceController::initialize(FUnknown* context)
{
    if (!pane_) return kNotInitialized;
    if (!lock_) lock_ = new (std::nothrow) FLock("LockValues");
    if (!lock_) return kOutOfMemory;
    context_ = context;
    // A context that offers no object provider leaves values_ null, and createValues then stops
    // before it makes anything.
    if (!values_)
        if (auto* provider = queried<IHostObjectProvider>(context)) {
            values_ = new (std::nothrow) PValueContainer(static_cast<IPlugController*>(this), provider);
            provider->release();  // the container holds its own
        }
    // The memory has to be known before the page controllers are built, because they take it in
    // their constructors and pass it on to their matrices and text converters.
    memory_ = pane_->parmBankForUnit(unitId_);
    WIX_RHO* m = module();
    if (!m) return kNotInitialized;
    // One pointer is tested for all four, since they are made together. Each allocation can fail
    // alone, which is why createValues and the refresh methods test every page controller before
    // use.
    if (!headphones_) {
        headphones_ = new (std::nothrow) CHWSetupHeadphoneController(values_, memory_);
        revRouting_ = new (std::nothrow) CHWSetupRevRoutingController(values_, memory_);
        masterLevel_ = new (std::nothrow) CHWSetupMasterLevelController(values_, memory_);
        settings_ = new (std::nothrow) CHWSetupSettingController(values_, m);
    }
    createValues();
    return kResultOk;
}

tresult JemoraZuHardwareInstanceController::terminate()
{
    // Only the context is dropped. Values, page controllers and the reverb window stay until the
    // destructor.
    context_ = nullptr;
    return kResultOk;
}

tresult JemoraZuHardwareInstanceController::getValue(const char8* name, IValue** value)
{
    IValue* v = values_ && name ? values_->getValueByName(name) : nullptr;
    // The caller's pointer is written on failure too, with null. The value still belongs to the
    // container, and no reference is added here.
    if (value) *value = v;
    return v ? kResultOk : kResultFalse;
}

int32 JemoraZuHardwareInstanceController::valueOf(int32 tag)
{
    IValue* v = values_ ? values_->getValueByTag(tag) : nullptr;
    // A missing value reads as -1.
    return v ? static_cast<int32>(v->getInt()) : -1;
}

// Rebuilds every value of the unit from nothing. Pointers to values taken earlier are void
// afterwards, so the matrices get their knobs again in the same run.
void JemoraZuHardwareInstanceController::createValues()
{
    if (!lock_) return;
    // The refresh methods and the setters fed by the unit take the same lock, so none of them
    // looks up a value while the container is being emptied and filled.
    FGuard guard(*lock_);
    if (!values_) return;
    values_->removeAll();
    if (!values_->provider()) return;
    if (headphones_) {
        headphones_->createSourceValues();
        headphones_->createLevelValues();
    }
    if (revRouting_) {
        // The matrix comes before the levels: createMatrix names the rows, and createLevelValues
        // then adds a knob to each row while keeping that name and mark. The reverse order would
        // wipe the knobs.
        revRouting_->createMatrix();
        revRouting_->createTimeValue();
        revRouting_->createLevelValues();
    }
    if (masterLevel_) {
        masterLevel_->createMatrices();
        masterLevel_->createKnobValues();
    }
    (void)values_->createBoolValue(kResetMasterLevelTag, "resetMasterLevel");
    if (settings_) settings_->createValues(unitId_);
}

// Carries a change made in the pane to the setup model, the module or a page controller, chosen by
// the tag. For groups of values, the distance from the group's first tag is the index of the
// headphone, entry or row.
tresult JemoraZuHardwareInstanceController::valueChanged(IValue* value, int32 tag)
{
    WIX_RHO* m = module();
    CHWSetup* s = setup();
    if (!value || !m || !s) return kResultOk;
    const auto v = static_cast<int32>(value->getInt());
    if (tag == kPhonesSourceTag || tag == kPhonesSourceTag + 1) {
        s->setHeadphoneSource(tag - kPhonesSourceTag, unitId_, v);
    } else if (tag == kPhonesLevelTag || tag == kPhonesLevelTag + 1) {
        s->setHeadphoneLevel(v, tag - kPhonesLevelTag, unitId_);
    } else if (tag >= kReverbLevelTag && tag < kReverbLevelTag + JemoraReverbRoutingMatrix::kRows) {
        queueRowSelection(tag - kReverbLevelTag, kReverbMatrixTag);
        s->setReverbLevel(this, tag - kReverbLevelTag, v);
    } else if (tag == kReverbTypeTag) {
        s->setReverbType(this, v);
        // The pane's memory follows the type: the time's range and texts are the type's.
        if (memory_) {
            // The start value of -1 and the test for a failed read both lead to a write, so an
            // unreadable memory is still given the new type.
            int32 current = -1;
            if (FAILED(memory_->GetValue(FxRevType, 0, &current, 0)) || current != v)
                (void)memory_->SetValue(FxRevType, 0, v, 0, 0, false);  // a refused write keeps the old texts
            // A new type starts at its own default time. The list sets that silently, so this step
            // does not come back here as a change of the time.
            if (revRouting_) revRouting_->setReverbTimeList(parameterDefault(memory_, FxRevTime));
        }
    } else if (tag == kReverbTimeTag) {
        s->setReverbTime(v, unitId_);
    } else if (tag >= kAnalogLevelTag && tag < kAnalogLevelTag + 8) {
        const int32 row = tag - kAnalogLevelTag;  // analog 0 to 3, digital 4 to 7
        // Both matrices share one run of eight tags. Row 5 of the run, for example, is row 1 of
        // the digital matrix.
        queueRowSelection(row % 4, row < 4 ? kAnalogMatrixTag : kDigitalMatrixTag);
        // The module is told the output by name. The rows hold just the outputs found on the unit,
        // so a row number alone would not identify one, and a row without a name sends nothing.
        if (const char16* name = masterLevel_ ? masterLevel_->rowName(row) : nullptr) m->setOutputMasterLevel(unitId_, name, v);
    } else if (tag == kResetMasterLevelTag) {
        if (masterLevel_) masterLevel_->resetLevels();
    } else if (tag == kIoModeTag) {
        if (settings_) settings_->applyIoMode(unitId_);
    } else if (tag == kVeloraTag) {
        if (settings_) settings_->applyVelora(unitId_);
    } else if (tag == kExternalTypeTag) {
        if (settings_) settings_->applyExternalType(unitId_);
    } else if (tag == kMasterLevelMeterTag) {
        if (settings_) settings_->applyMeter(unitId_);
    } else if (tag == kReverbDestinationTag) {
        // The marks are redrawn for any destination, but only a real row is sent on: 3 selects
        // entry 2, while 0 clears the marks and leaves the unit's routing alone.
        if (revRouting_) revRouting_->markRows();
        if (v - 1 >= 0) s->setReverbDestination(unitId_, v - 1);
    }
    return kResultOk;
}

void JemoraZuHardwareInstanceController::queueRowSelection(int32 row, int32 matrixTag)
{
    if (WIX_RHO* m = module()) m->queueDeferredCall(this, row, matrixTag);
}

// Brings the lists, rows and knobs in line with what is stored for the unit. It needs the values
// to exist already, so it does nothing before createValues has had a container.
void JemoraZuHardwareInstanceController::refreshFromUnit()
{
    CVekDevInfo* u = unit();
    if (!u || !lock_ || !values_) return;
    FGuard guard(*lock_);
    if (headphones_) {
        headphones_->fillSourceList(kPhonesSourceTag, u, u->headphoneSlots[0]);
        headphones_->fillSourceList(kPhonesSourceTag + 1, u, u->headphoneSlots[1]);
    }
    // This call takes the lock again while it is held here, so the lock must allow the same thread
    // to enter twice.
    refreshReverbFromUnit();
    if (masterLevel_) masterLevel_->fillRows(u);
}

void JemoraZuHardwareInstanceController::refreshReverbFromUnit()
{
    CVekDevInfo* u = unit();
    if (!u || !lock_ || !values_) return;
    FGuard guard(*lock_);
    // Set silently, because the type comes from the unit. A notifying write would run valueChanged
    // and replace the unit's reverb time with the type's default.
    if (IValue* type = values_->getValueByTag(kReverbTypeTag)) (void)type->setIntSilently(u->reverbType());
    if (revRouting_) {
        revRouting_->fillRows(u);
        revRouting_->setReverbTimeList(u->reverbValue(0));
    }
}

// For values reported by the unit. The setting notifies, so the comparison is what stops a report
// of an unchanged number from going round through valueChanged again.
void JemoraZuHardwareInstanceController::setValueIfChanged(int32 tag, int32 value)
{
    if (!lock_) return;
    FGuard guard(*lock_);
    IValue* v = values_ ? values_->getValueByTag(tag) : nullptr;
    if (v && v->getInt() != value) (void)v->setInt(value);  // the host keeps it in range
}

// Translates a parameter the unit reports into the value that shows it. Parameters outside the
// tested groups are ignored.
void JemoraZuHardwareInstanceController::onUnitParameter(int32 paramId, int32 value)
{
    if (paramId == FxRevType) {
        setValueIfChanged(kReverbTypeTag, value);
    } else if (paramId == FxRevTime) {
        setValueIfChanged(kReverbTimeTag, value);
    } else if (paramId >= FxRevBus1Level && paramId < FxRevBus1Level + kNoBus) {
        CVekDevInfo* u = unit();
        // The bus is traced back to the entry that uses it, since entries follow the host's
        // outputs and not the bus order. There is no early exit, so every entry on that bus is
        // updated.
        for (int32 s = 0; u && s < CVekDevInfo::kOutputSlots; ++s)
            if (u->outputSlot(s).reverbLevelParameter == paramId) setValueIfChanged(kReverbLevelTag + s, value);
    } else if (paramId >= MasterBus1Level && paramId < MasterBus1Level + kNoBus) {
        CVekDevInfo* u = unit();
        // An entry stores only its reverb level parameter. The master parameter is therefore
        // shifted down by kMasterOffset before the two are compared.
        for (int32 s = 0; u && s < CVekDevInfo::kOutputSlots; ++s)
            if (u->outputSlot(s).reverbLevelParameter == paramId - kMasterOffset) {
                // The level is stored with the unit before the knob is set, so a later fillRows
                // shows this level again.
                u->setMasterLevel(s, value);
                setMasterLevelOfOutput(u->outputSlot(s), value);
            }
    } else if (paramId == SysHeadphone1Level || paramId == SysHeadphone1Level + 1) {
        setValueIfChanged(kPhonesLevelTag + paramId - SysHeadphone1Level, value);
    }
}

void JemoraZuHardwareInstanceController::setIoModeFromUnit(int32 mode)
{
    // Without the lock or the settings page there is nothing to update. The same test opens the
    // two setters that follow.
    if (!lock_ || !settings_) return;
    FGuard guard(*lock_);
    settings_->setIoModeFromUnit(unitId_, mode);
}

void JemoraZuHardwareInstanceController::setVeloraFromUnit(int32 value)
{
    if (!lock_ || !settings_) return;
    FGuard guard(*lock_);
    settings_->setVeloraFromUnit(value);
}

void JemoraZuHardwareInstanceController::setExternalTypeFromUnit(int32 value)
{
    if (!lock_ || !settings_) return;
    FGuard guard(*lock_);
    settings_->setExternalTypeFromUnit(value);
}

void JemoraZuHardwareInstanceController::setMasterLevelOfOutput(const CVekDevInfo::OutputSlot& entry, int32 value)
{
    // The name finds the row on the page, 0 to 3 for analog and 4 to 7 for digital, or -1 for an
    // output not shown. The row is then an offset into the shared run of level tags.
    const int32 row = masterLevel_ ? masterLevel_->rowIndexOfName(entry.wideName) : -1;
    if (row >= 0) setValueIfChanged(kAnalogLevelTag + row, value);
}

// Selects a row by number and falls back to the first when the number no longer fits, as it may
// after the rows were filled again.
void JemoraZuHardwareInstanceController::selectMatrixRow(int32 row, int32 matrixTag)
{
    if (!lock_) return;
    FGuard guard(*lock_);
    auto* matrix = queried<IValueMatrix>(values_ ? values_->getValueByTag(matrixTag) : nullptr);
    if (!matrix) return;
    (void)matrix->selectRow(row >= 0 && row < matrix->getRowCount() ? row : 0);  // a matrix without rows selects none
    matrix->release();
}

// --- the reverb pane ---------------------------------------------------------------------------------

void JemoraZuHardwareInstanceController::attachReverbPane(FUnknown* pane)
{
    // The previous pane is let go first, with its window. If the same pane is attached again, its
    // reference is dropped before a new one is taken, so the caller must hold one of its own.
    detachReverbPane();
    if (!pane) return;
    pane->addRef();
    reverbPane_ = pane;
}

void JemoraZuHardwareInstanceController::detachReverbPane()
{
    if (!reverbPane_) return;
    // The window closes while reverbPane_ is still set, because connectReverbPane needs it to find
    // the plug-in and disconnect it from the unit's memory.
    closeReverbWindow();
    FUnknown* pane = reverbPane_;
    reverbPane_ = nullptr;
    pane->release();
}

void JemoraZuHardwareInstanceController::openReverbWindow()
{
    if (!reverbPane_ || !pane_) return;
    // One window at most for each controller: a second request only raises the open one.
    if (reverbWindow_) {
        (void)reverbWindow_->toFront();  // a host that cannot raise it shows it where it is
        return;
    }
    PaneParts* parts = pane_->parts();
    IHostWindow* w = parts && pane_->templateLoader() ? parts->openPaneWindow(reverbPane_, pane_->templateLoader()) : nullptr;
    if (!w) return;
    // Stored before the window opens, since windowClosed recognises the window by this pointer.
    reverbWindow_ = w;
    (void)w->setCloseNotification(static_cast<ICloseWindowNotification*>(this));  // without it the window is forgotten at the next close
    (void)w->open();
    WIX_RHO* m = module();
    const char8* name = m ? m->unitNameOf(unitId_) : nullptr;
    char8 title[96];
    if (name && *name) std::snprintf(title, sizeof title, "%s ORB-Z", name);
    else std::snprintf(title, sizeof title, "HT470 ORB-Z");
    (void)w->setTitle(title);  // a host that keeps no title shows the template's
    // The plug-in is connected only once the window has been asked to open. closeReverbWindow goes
    // the other way and disconnects first.
    connectReverbPane(true);
}

// Gives up the window on the controller's own initiative. With reverbWindow_ already null, a
// notification sent from inside close() finds no match in windowClosed, so the reference is
// released once, here.
void JemoraZuHardwareInstanceController::closeReverbWindow()
{
    connectReverbPane(false);
    if (!reverbWindow_) return;
    IHostWindow* w = reverbWindow_;
    reverbWindow_ = nullptr;  // the close notification that follows is the controller's own doing
    (void)w->close();
    w->release();
}

void JemoraZuHardwareInstanceController::windowClosed(IHostWindow* window)
{
    // Handles a close that did not start in closeReverbWindow. Here the controller's reference is
    // released and the setup model is told that the pane is no longer shown.
    if (!window || window != reverbWindow_) return;
    connectReverbPane(false);
    reverbWindow_ = nullptr;
    window->release();
    if (CHWSetup* s = setup()) s->markReverbPaneShown(unitId_, false);
}

// Connects or disconnects the plug-in in mirrored order: memory first and then active, inactive
// first and then no memory. The plug-in is thus not active while its memory is exchanged.
void JemoraZuHardwareInstanceController::connectReverbPane(bool on)
{
    PaneParts* parts = pane_ ? pane_->parts() : nullptr;
    IJemoraPlugin* plugin = parts && reverbPane_ ? parts->panePlugin(reverbPane_) : nullptr;
    if (!plugin || !module()) return;
    CVekDevInfo* u = unit();
    IZuParmBank* memory = u ? u->parmBank() : nullptr;
    if (on) {
        if (memory) (void)plugin->connectParmBank(memory, 0, 0);  // a pane that refuses stands alone
        (void)plugin->setActive(memory != nullptr);
    } else {
        (void)plugin->setActive(false);
        if (memory) (void)plugin->connectParmBank(nullptr, 0, 0);
    }
}

// Tells whether the given page, 1 for reverb or 2 for master levels, has changed since the last
// call. The comparison must come first, because both counts are remembered on every call,
// whichever page was asked about.
bool JemoraZuHardwareInstanceController::rowsChanged(int32 page)
{
    bool changed = false;
    if (page == 1 && revRouting_) changed = revRouting_->rowCountChanged();
    if (page == 2 && masterLevel_) changed = masterLevel_->rowCountsChanged();
    if (revRouting_) revRouting_->rememberRowCount();
    if (masterLevel_) masterLevel_->rememberRowCounts();
    return changed;
}

// Hands a changed memory to each object that keeps its own pointer to it. The settings page is
// left out because it reaches the unit through the module.
void JemoraZuHardwareInstanceController::setParmBank()
{
    IZuParmBank* memory = pane_ ? pane_->parmBankForUnit(unitId_) : nullptr;
    if (!memory) return;  // a unit not listed keeps the memory it had
    memory_ = memory;
    if (headphones_) headphones_->setParmBank(memory);
    if (revRouting_) revRouting_->setParmBank(memory);
    if (masterLevel_) masterLevel_->setParmBank(memory);
}

}  // namespace Quellmark
