/*
 * Edit controllers that join the host's parameters to an effect in the same process and to the
 * editor views. The effect arrives as a pointer in a message, and its storage supplies the
 * parameters. JVst3ControllerWrapper keeps two lists of open edit gestures, begun_ and touched_,
 * which a timer can close. JZuVst3ControllerWrapper adds the unit's memory: parameter values are
 * written to it, and its changes are queued by an observer, handled on the timer's tick and
 * reported to the host as edits. initialize must run before the effect connects, since the
 * observer is registered when the storage is set.
 */
#include "quellmark/controllerwrapper.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <new>

#include "jframework/gui_editor.h"
#include "jframework/model_vubuffer.h"
#include "quellmark/editorview.h"
#include "quellmark/effectwrapper.h"

namespace Quellmark {

using jframework::JT4RParameterStorage;
using namespace Vst;

namespace {

constexpr uint16 kBypass = jframework::kBypassAddress;  // 228 = 107 AND 119
constexpr uint16 kSwitchA = 107;
constexpr uint16 kSwitchB = 119;
constexpr uint16 kMorphPosition = 118;
// The addresses whose gestures open together with that of the morph position: 109 to 127 without
// 118 itself and the switch 119.
constexpr uint16 kMorphDependent[] = {109, 110, 111, 112, 113, 114, 115, 116, 117, 120, 121, 122, 123, 124, 125, 126, 127};

// An 8-bit text of the ANSI code page into at most 127 wide characters and the terminator.
void widen(const char* text, String128 out)
{
    out[0] = 0;
    if (!text || !*text) return;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out, 128);
    // The call returns 0 when the text does not fit into 128 elements, so a text that is too long
    // ends up empty, not cut.
    if (n <= 0) out[0] = 0;
    out[127] = 0;
}

// A wide text narrowed to the ANSI code page (at most 255 bytes and the terminator).
void narrow(const TChar* text, char* out, int size)
{
    out[0] = 0;
    if (!text) return;
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr);
    if (n <= 0) out[0] = 0;
    out[size - 1] = 0;
}

// Drops the fraction towards zero: 63.7 gives 63 and -0.5 gives 0. Device values are written and
// compared in this form.
int32 truncate(float v)
{
    return static_cast<int32>(v);
}

}  // namespace

// --- parameters -----------------------------------------------------------------------------------

NQRParameter::NQRParameter(int32 index, jframework::JParameterStorageBase* storage) : index_(index), storage_(storage)
{
    // The id is the storage index itself, so the two can be cast into each other below
    // kMeterParameterBase. storage_ is not owned; setStorage rebuilds the parameters when the
    // storage changes, so that none keeps an old pointer.
    info_.id = static_cast<ParamID>(index);
    char text[jframework::kTextBufferSize] = {};
    storage->getParameterName(index, text, sizeof text - 1);
    widen(text, info_.title);
    storage->getParameterUnit(index, text, sizeof text - 1);
    widen(text, info_.units);
    const int32 flags = storage->getParameterFlags(index);
    // Flag 0x8 takes the parameter out of automation and 0x10 marks it as the bypass; both can
    // apply at once.
    info_.flags = (flags & 0x8) ? 0 : ParameterInfo::kCanAutomate;
    if (flags & 0x10) info_.flags |= ParameterInfo::kIsBypass;
    switch (storage->getParameterType(index)) {
    case jframework::kParameterStepList:
        // The host counts steps, not values: five names make a stepCount of 4, a switch has 1, and
        // 0 means continuous. The maximum keeps a list without names from giving -1.
        info_.stepCount = std::max(0, storage->getValueNameCount(index) - 1);
        break;
    case jframework::kParameterSwitch:
        info_.stepCount = 1;
        break;
    default:
        info_.stepCount = 0;
        break;
    }
    info_.defaultNormalizedValue = storage->getValueB(index);
    info_.unitId = -1;
    valueNormalized_ = info_.defaultNormalizedValue;
}

void NQRParameter::toString(ParamValue valueNormalized, String128 string) const
{
    // The storage's text of the plain value (a stepped list's name, a converter's text).
    char text[jframework::kTextBufferSize] = {};
    storage_->formatValue(index_, static_cast<float>(valueNormalized), text, sizeof text - 1);
    widen(text, string);
}

bool NQRParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    char text[jframework::kTextBufferSize] = {};
    narrow(string, text, sizeof text);
    float value = 0.0f;
    // valueNormalized is written only on success, so the caller's value survives a text the
    // storage cannot read.
    if (!storage_->textToNormalized(index_, text, &value)) return false;
    valueNormalized = value;
    return true;
}

ParamValue NQRParameter::toPlain(ParamValue valueNormalized) const
{
    return storage_->toPlain(index_, static_cast<float>(valueNormalized));
}

ParamValue NQRParameter::toNormalized(ParamValue plainValue) const
{
    return storage_->toNormalized(index_, static_cast<float>(plainValue));
}

NQRZuMeterParameter::NQRZuMeterParameter(int32 meter, JT4RParameterStorage* storage) : meter_(meter), storage_(storage)
{
    // Meter ids start at kMeterParameterBase, apart from the ids that are storage indexes; later
    // code compares with that base to tell the two kinds apart.
    info_.id = kMeterParameterBase + static_cast<ParamID>(meter);
    const auto& records = storage->getDeviceParameterInfos();
    if (meter >= 0 && static_cast<std::size_t>(meter) < records.size()) {
        widen(records[static_cast<std::size_t>(meter)].name.data(), info_.title);
        widen(records[static_cast<std::size_t>(meter)].unit.data(), info_.units);
    }
    info_.flags = ParameterInfo::kIsReadOnly;
    info_.stepCount = 0;
    info_.defaultNormalizedValue = 0.0;
    info_.unitId = -1;
    valueNormalized_ = 0.0;
}

void NQRZuMeterParameter::toString(ParamValue valueNormalized, String128 string) const
{
    char text[jframework::kTextBufferSize] = {};
    storage_->meterValueToText(meter_, static_cast<float>(valueNormalized), text, sizeof text - 1);
    widen(text, string);
}

// --- JVst3ControllerWrapper -----------------------------------------------------------------------

JVst3ControllerWrapper::JVst3ControllerWrapper() : factory_(jframework::JNqrFactory::getInstance())
{
    editors_.reserve(10);
}

JVst3ControllerWrapper::~JVst3ControllerWrapper()
{
    // The timer was made with this object as its target, so it is stopped before the object goes.
    // After terminate timer_ is null and this is skipped.
    if (timer_) {
        (void)timer_->stop();  // a timer that does not run has nothing to stop
        timer_->forget();
    }
    if (factory_) factory_->release();
}

tresult JVst3ControllerWrapper::initialize(FUnknown* context)
{
    const tresult r = EditController::initialize(context);
    if (r != kResultOk) return r;
    if (!timer_) timer_ = new (std::nothrow) Fenestra::CFenestraTimer(this, kTimerPeriodMs);
    if (timer_) (void)timer_->start();  // without a window thread the ticks come from onTimer
    return kResultOk;
}

tresult JVst3ControllerWrapper::terminate()
{
    if (timer_) {
        (void)timer_->stop();  // as in the destructor
        timer_->forget();
        timer_ = nullptr;
    }
    // The gestures are closed first, while the parameters and the base controller are still in
    // place; setStorage(nullptr) then removes the parameters.
    endAllTouchedEdits();
    endAllEditorEdits();
    setStorage(nullptr);
    setEffect(nullptr);
    editors_.clear();
    return EditController::terminate();
}

// Connects and disconnects the effect; other messages go to the base. The message carries a raw
// pointer and no reference is taken, so the disconnect message has to come before the effect goes
// away.
tresult JVst3ControllerWrapper::notify(IMessage* message)
{
    if (!message) return kInvalidArgument;
    const FIDString id = message->getMessageID();
    if (id && std::strcmp(id, kConnectEffectPointer) == 0) {
        void* pointer = nullptr;
        if (!readPointerAttribute(message, &pointer) || !pointer) return kResultFalse;
        auto* effect = static_cast<jframework::JEffect*>(pointer);
        void* storage = nullptr;
        if (!effect->queryObject(jframework::kObjectParameterStorage, &storage)) storage = nullptr;
        setEffect(effect);
        // The pointer came through void*, so it is first cast to the storage base class;
        // dynamic_cast then finds out whether it is the kind this controller needs. If not, the
        // controller has no parameters, yet the message is answered with kResultOk.
        setStorage(dynamic_cast<JT4RParameterStorage*>(static_cast<jframework::JParameterStorageBase*>(storage)));
        return kResultOk;
    }
    if (id && std::strcmp(id, kDisconnectEffectPointer) == 0) {
        setStorage(nullptr);
        setEffect(nullptr);
        return kResultOk;
    }
    return EditController::notify(message);
}

tresult JVst3ControllerWrapper::setParamNormalized(ParamID id, ParamValue value)
{
    const tresult r = EditController::setParamNormalized(id, value);
    if (r != kResultOk) return r;
    // An unknown id has been refused by the base before the effect hears of it. The effect gets
    // the value limited to 0 ... 1, so 1.2 arrives as 1.0. Meter ids are no storage indexes and
    // are not passed on.
    if (effect_ && id < kMeterParameterBase)
        effect_->setHostParameter(static_cast<int32>(id), static_cast<float>(std::clamp(value, 0.0, 1.0)));
    return kResultOk;
}

IPlugView* JVst3ControllerWrapper::createView(FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0 || !factory_) return nullptr;
    auto* view = new (std::nothrow) JVst3EditorViewWrapper(this);
    if (!view) return nullptr;
    // The factory needs the view to make the editor, so the view exists first and is released
    // again when no editor comes back. The reference on a finished view goes to the caller.
    jframework::JGuiEditor* editor = factory_->createEditor(view);
    if (!editor) {
        view->release();
        return nullptr;
    }
    view->setEditor(editor);
    if (storage_) (void)editor->onNotify(jframework::kNotifyParameterStorage, storage_);  // the editor's answer is its own
    return view;
}

void JVst3ControllerWrapper::addEditor(EditorView* view)
{
    // Views of another type are ignored, and a view added twice is listed once, so its editor is
    // not notified twice of one change.
    auto* v = dynamic_cast<JVst3EditorViewWrapper*>(view);
    if (v && std::find(editors_.begin(), editors_.end(), v) == editors_.end()) editors_.push_back(v);
}

void JVst3ControllerWrapper::removeEditor(EditorView* view)
{
    auto* v = dynamic_cast<JVst3EditorViewWrapper*>(view);
    if (v) std::erase(editors_, v);
}

tresult JVst3ControllerWrapper::getParameterInfoById(ParamID id, ParameterInfo& info)
{
    Parameter* p = getParameterObject(id);
    if (!p) return kResultFalse;
    info = p->getInfo();
    return kResultOk;
}

tresult JVst3ControllerWrapper::sendBinary(FIDString id, AttrID attribute, const void* data, uint32 size)
{
    return sendBinaryMessage(*this, id, attribute, data, size);
}

void JVst3ControllerWrapper::buildParameters(JT4RParameterStorage* storage)
{
    // The old parameters go even when no new storage follows, because they hold a raw pointer to
    // the old one.
    removeAllParameters();
    if (!storage) return;
    const int32 count = storage->getParameterCount();
    for (int32 i = 0; i < count; ++i)
        if (auto* p = new (std::nothrow) NQRParameter(i, storage)) (void)addParameter(p);  // a parameter without room is left out
}

void JVst3ControllerWrapper::setEffect(jframework::JEffect* effect)
{
    effect_ = effect;
}

void JVst3ControllerWrapper::setStorage(JT4RParameterStorage* storage)
{
    storage_ = storage;
    buildParameters(storage);
}

// The path of a change made on the plug-in's side: controller and effect take the value first,
// then performEdit reports it to the host. It belongs inside an open gesture.
void JVst3ControllerWrapper::setParamFromEditor(ParamID id, float value)
{
    (void)setParamNormalized(id, value);                    // an unknown id changes nothing
    (void)performEdit(id, static_cast<ParamValue>(value));  // without a handler nothing is reported
}

void JVst3ControllerWrapper::setParamNoDevice(ParamID id, float value)
{
    setParamFromEditor(id, value);
}

bool JVst3ControllerWrapper::inList(const std::vector<ParamID>& list, ParamID id) const
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

void JVst3ControllerWrapper::removeFrom(std::vector<ParamID>& list, ParamID id)
{
    std::erase(list, id);
}

// Opens a gesture that lasts until the editor ends it or a marked release runs out. The id leaves
// touched_, so the touch timeout no longer closes it, and a release marked earlier is cancelled.
void JVst3ControllerWrapper::beginEditFromEditor(ParamID id)
{
    std::lock_guard lock(mutex_);
    if (!inList(begun_, id)) {
        begun_.push_back(id);
        (void)beginEdit(id);  // without a handler the gesture is kept all the same
    }
    removeFrom(touched_, id);
    releaseTime_ = 0;
}

void JVst3ControllerWrapper::endEditFromEditor(ParamID id)
{
    std::lock_guard lock(mutex_);
    if (inList(begun_, id)) {
        (void)endEdit(id);  // as in beginEditFromEditor
        removeFrom(begun_, id);
    }
    removeFrom(touched_, id);
}

// endEditFromEditor locks mutex_ again on the same thread, so the mutex must be recursive. It also
// removes the id from begun_, which is what ends the loop.
void JVst3ControllerWrapper::endAllEditorEdits()
{
    std::lock_guard lock(mutex_);
    while (!begun_.empty()) endEditFromEditor(begun_.back());
}

// Ends nothing itself: onTimer closes all begun gestures once more than kWheelEditMs have passed,
// unless a beginEditFromEditor clears the time first.
void JVst3ControllerWrapper::markRelease()
{
    std::lock_guard lock(mutex_);
    releaseTime_ = GetTickCount();
    if (releaseTime_ == 0) releaseTime_ = 1;  // 0 means unset
}

// Opens a gesture for a change that has no end of its own, such as one coming from the unit's
// memory. An id in either list is not begun again. touchTime_ is shared, so a new touch keeps all
// touched gestures open for another kTouchEditMs.
void JVst3ControllerWrapper::touchEdit(ParamID id)
{
    std::lock_guard lock(mutex_);
    if (!inList(touched_, id) && !inList(begun_, id)) {
        touched_.push_back(id);
        (void)beginEdit(id);  // as in beginEditFromEditor
    }
    touchTime_ = GetTickCount();
    if (touchTime_ == 0) touchTime_ = 1;
}

void JVst3ControllerWrapper::endTouchedEdit(ParamID id)
{
    std::lock_guard lock(mutex_);
    if (!inList(touched_, id)) return;
    removeFrom(touched_, id);
    if (!inList(begun_, id)) (void)endEdit(id);  // as in beginEditFromEditor
}

void JVst3ControllerWrapper::endAllTouchedEdits()
{
    std::lock_guard lock(mutex_);
    while (!touched_.empty()) endTouchedEdit(touched_.back());
}

bool JVst3ControllerWrapper::queryEffectFeature(int32 kind, int32 value)
{
    return effect_ && effect_->queryFeature(kind, value);
}

bool JVst3ControllerWrapper::queryEffectObject(int32 kind, void* out)
{
    return effect_ && effect_->queryObject(kind, out);
}

Fenestra::CMessageResult JVst3ControllerWrapper::notify(Fenestra::CBaseObject* sender, Fenestra::CMessageText message)
{
    if (message != Fenestra::kMsgTimer) return Fenestra::CBaseObject::notify(sender, message);
    onTimer();
    return Fenestra::kMessageNotified;
}

void JVst3ControllerWrapper::onTimer()
{
    std::lock_guard lock(mutex_);
    const uint32 now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: a release at 0xFFFFFFF0 seen
    // at 0x10 is 32 ms old.
    if (releaseTime_ != 0 && now - releaseTime_ > kWheelEditMs) {
        endAllEditorEdits();
        releaseTime_ = 0;
    }
    if (touchTime_ != 0 && now - touchTime_ > kTouchEditMs) {
        endAllTouchedEdits();
        touchTime_ = 0;
    }
}

std::vector<ParamID> JVst3ControllerWrapper::begunEdits() const
{
    std::lock_guard lock(mutex_);
    return begun_;
}

std::vector<ParamID> JVst3ControllerWrapper::touchedEdits() const
{
    std::lock_guard lock(mutex_);
    return touched_;
}

// --- JZuVst3ControllerWrapper ---------------------------------------------------------------------

JZuVst3ControllerWrapper::~JZuVst3ControllerWrapper()
{
    if (memObserver_) {
        // The handler is cleared first, so the observer cannot call into this object while it is
        // being taken off the storage and released.
        memObserver_->setHandler(nullptr);
        if (storage_) storage_->removeMemoryObserver(memObserver_);
        memObserver_->Release();
    }
}

tresult JZuVst3ControllerWrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IExternalEffectUsingWIX::iid)) return giveInterface(static_cast<IExternalEffectUsingWIX*>(this), obj);
    if (iidEqual(iid, IJemoraPluginController::iid)) return giveInterface(static_cast<IJemoraPluginController*>(this), obj);
    return JVst3ControllerWrapper::queryInterface(iid, obj);
}

tresult JZuVst3ControllerWrapper::initialize(FUnknown* context)
{
    const tresult r = JVst3ControllerWrapper::initialize(context);
    if (r != kResultOk) return r;
    if (!memObserver_) {
        memObserver_ = new (std::nothrow) JZuMemObserver;
        if (memObserver_) memObserver_->setHandler(this);
    }
    return kResultOk;
}

tresult JZuVst3ControllerWrapper::terminate()
{
    // This has to precede the base's terminate, which sets storage_ to null; afterwards the
    // observer could no longer be taken off the storage.
    if (memObserver_) {
        memObserver_->setHandler(nullptr);
        if (storage_) storage_->removeMemoryObserver(memObserver_);
        memObserver_->Release();
        memObserver_ = nullptr;
    }
    return JVst3ControllerWrapper::terminate();
}

int32 JZuVst3ControllerWrapper::idOfAddress(uint16 address) const
{
    if (!storage_) return -1;
    const int32 index = storage_->indexOfAddress(address);
    return index >= 0 ? index : -1;
}

float JZuVst3ControllerWrapper::plainOf(int32 index) const
{
    // storage_ must be set for an index that is not negative. The indexes come from idOfAddress,
    // which gives -1 without a storage.
    return index >= 0 ? storage_->getPlainValue(index) : 0.0f;
}

// The stream is not read: the values come from the unit's memory through the storage. They go
// through setParamNormalized, which also passes them to the effect and writes them back to the
// unit.
tresult JZuVst3ControllerWrapper::setComponentState(IBStream*)
{
    if (!storage_) return kResultOk;
    const auto deviceValue = [this](uint16 address) -> int32 {
        // The bypass is computed from its two switches: 107 at 1 and 119 at 0 give 0.
        if (address == kBypass) return (storage_->readDeviceValue(kSwitchA) != 0 && storage_->readDeviceValue(kSwitchB) != 0) ? 1 : 0;
        return storage_->readDeviceValue(address);
    };
    const auto set = [&](int32 index, uint16 address) {
        const float normalized = storage_->toNormalized(index, static_cast<float>(deviceValue(address)));
        (void)setParamNormalized(static_cast<ParamID>(index), normalized);  // a parameter not built is left out
    };
    // The morph position is set first and skipped in the loop, so the other addresses are read
    // only after it has been written.
    const int32 morph = storage_->indexOfAddress(kMorphPosition);
    if (morph >= 0) set(morph, kMorphPosition);
    for (const jframework::JAddressMapEntry& e : storage_->getAddressMap()) {
        if (e.index < 0 || e.address == kMorphPosition || e.address == jframework::kUnmappedAddress) continue;
        // Addresses from kDeviceAddressCount upwards are left out, except the bypass, whose value
        // is computed above.
        if (e.address < jframework::kDeviceAddressCount || e.address == kBypass) set(e.index, e.address);
    }
    return kResultOk;
}

tresult JZuVst3ControllerWrapper::setParamNormalized(ParamID id, ParamValue value)
{
    // Read before the base call, which hands the new value to the effect. Read afterwards, it
    // could already equal v, and the linked switches would not follow.
    const float old = storage_ && id < kMeterParameterBase ? storage_->getValue(static_cast<int32>(id)) : 0.0f;
    const float v = static_cast<float>(value);
    const tresult r = JVst3ControllerWrapper::setParamNormalized(id, value);
    if (!effect_ || !storage_) return r == kResultFalse ? kResultFalse : kResultOk;
    // A meter has no device address: its value goes to the effect's level buffer if there is one,
    // and the call succeeds either way.
    if (id >= kMeterParameterBase) {
        void* buffer = nullptr;
        if (effect_->queryObject(jframework::kObjectVuBuffer, &buffer) && buffer)
            static_cast<jframework::JVuBuffer*>(buffer)->resetLevel(static_cast<int32>(id - kMeterParameterBase), v);
        return kResultOk;
    }
    if (r != kResultOk) return r;
    const int32 index = static_cast<int32>(id);
    const uint16 address = static_cast<uint16>(storage_->getDeviceAddress(index));
    // The unit gets whole numbers: a plain value of 63.7 is written as 63. handleMemoryChange
    // truncates the same way, so the echo of this write matches the parameter and starts no new
    // edit.
    storage_->writeDeviceValue(address, truncate(storage_->toPlain(index, v)));
    if (v == old || (address != kBypass && address != kSwitchA && address != kSwitchB)) return kResultOk;
    const int32 i228 = idOfAddress(kBypass), i107 = idOfAddress(kSwitchA), i119 = idOfAddress(kSwitchB);
    if (i228 < 0 || i107 < 0 || i119 < 0) return kResultOk;
    const int32 p228 = truncate(plainOf(i228)), p107 = truncate(plainOf(i107)), p119 = truncate(plainOf(i119));
    const int32 both = (p107 != 0 && p119 != 0) ? 1 : 0;
    // Bypass off with only one switch on already agrees, since both is 0, and nothing moves.
    if ((p228 != 0 ? 1 : 0) == both) return kResultOk;
    if (address == kBypass) {
        const int32 want = p228 != 0 ? 1 : 0;
        // The bypass was set, so the switches follow it. Bypass 1 with 107 at 1 and 119 at 0 moves
        // only 119, to 1; bypass 0 with both switches on moves both to 0.
        for (const auto& [i, p, a] : {std::tuple{i107, p107, kSwitchA}, std::tuple{i119, p119, kSwitchB}}) {
            if ((p != 0 ? 1 : 0) == want) continue;
            // The switch's own gesture only: the host sees exactly the parameters that move.
            JVst3ControllerWrapper::touchEdit(static_cast<ParamID>(i));
            // setParamNoDevice goes past this class's setParamNormalized, so the linking does not
            // start again. The device value therefore needs its own write.
            setParamNoDevice(static_cast<ParamID>(i), storage_->toNormalized(i, static_cast<float>(want)));
            storage_->writeDeviceValue(a, want);
        }
    } else {
        // A switch was set, so the bypass follows: with the bypass at 1, turning 107 off makes
        // both 0, and the bypass goes to 0.
        JVst3ControllerWrapper::touchEdit(static_cast<ParamID>(i228));
        setParamNoDevice(static_cast<ParamID>(i228), storage_->toNormalized(i228, static_cast<float>(both)));
        storage_->writeDeviceValue(kBypass, both);
    }
    return kResultOk;
}

IPlugView* JZuVst3ControllerWrapper::createView(FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0 || !factory_) return nullptr;
    auto* view = new (std::nothrow) JZuVst3EditorViewWrapper(this);
    if (!view) return nullptr;
    jframework::JGuiEditor* editor = factory_->createEditor(view);
    if (!editor) {
        view->release();
        return nullptr;
    }
    view->setEditor(editor);
    // Beyond what the plain controller does, this view also starts the storage's meters, once the
    // editor has the storage. A view made before the effect connects starts none.
    if (storage_) {
        (void)editor->onNotify(jframework::kNotifyParameterStorage, storage_);  // the editor's answer is its own
        storage_->startMeters();
    }
    return view;
}

void JZuVst3ControllerWrapper::buildParameters(JT4RParameterStorage* storage)
{
    removeAllParameters();
    if (!storage) return;
    // Parameters are added in the order of the address map but keep the storage index as id, so
    // position and id need not agree. Entries without a parameter or without a device address are
    // left out.
    for (const jframework::JAddressMapEntry& e : storage->getAddressMap()) {
        if (e.index < 0 || e.address == jframework::kUnmappedAddress) continue;
        if (auto* p = new (std::nothrow) NQRZuParameter(e.index, storage)) (void)addParameter(p);  // as in the plain controller
    }
    const int32 meters = static_cast<int32>(storage->getDeviceParameterInfos().size());
    for (int32 i = 0; i < meters; ++i)
        if (auto* p = new (std::nothrow) NQRZuMeterParameter(i, storage)) (void)addParameter(p);  // as above
}

void JZuVst3ControllerWrapper::setStorage(JT4RParameterStorage* storage)
{
    // The same storage again only rebuilds the parameters; the observer's registration and the
    // queued changes stay.
    if (storage_ == storage) {
        JVst3ControllerWrapper::setStorage(storage);
        return;
    }
    // The order matters: the observer leaves the old storage while storage_ still names it, the
    // queue is emptied after that, and the observer joins the new storage last, when the
    // parameters are built.
    if (storage_ && memObserver_) storage_->removeMemoryObserver(memObserver_);
    {
        // The old memory's changes go with it.
        std::lock_guard lock(mutex_);
        changes_.clear();
    }
    JVst3ControllerWrapper::setStorage(storage);
    if (storage_ && memObserver_) storage_->addMemoryObserver(memObserver_);
}

void JZuVst3ControllerWrapper::setParamNoDevice(ParamID id, float value)
{
    (void)JVst3ControllerWrapper::setParamNormalized(id, value);  // an unknown id changes nothing
    (void)performEdit(id, static_cast<ParamValue>(value));        // without a handler nothing is reported
}

// Opens the gestures of the parameters that move along with this address. touch selects the list:
// gestures in touched_ close by timeout, those in begun_ through the editor or a marked release.
// An address without a parameter is skipped.
void JZuVst3ControllerWrapper::linkedEdits(uint16 address, bool touch)
{
    // The plain controller's gestures: the linked ones link no further.
    const auto run = [&](uint16 a) {
        const int32 i = idOfAddress(a);
        if (i < 0) return;
        if (touch) JVst3ControllerWrapper::touchEdit(static_cast<ParamID>(i));
        else JVst3ControllerWrapper::beginEditFromEditor(static_cast<ParamID>(i));
    };
    if (address == kSwitchA || address == kSwitchB) run(kBypass);
    else if (address == kBypass) {
        run(kSwitchA);
        run(kSwitchB);
    } else if (address == kMorphPosition) {
        for (const uint16 a : kMorphDependent) run(a);
    }
}

void JZuVst3ControllerWrapper::beginEditFromEditor(ParamID id)
{
    // Held over both steps so that a tick on another thread cannot close gestures between them;
    // the inner calls lock it again.
    std::lock_guard lock(mutex_);
    JVst3ControllerWrapper::beginEditFromEditor(id);
    if (storage_ && id < kMeterParameterBase) linkedEdits(static_cast<uint16>(storage_->getDeviceAddress(static_cast<int32>(id))), false);
}

void JZuVst3ControllerWrapper::touchEdit(ParamID id)
{
    std::lock_guard lock(mutex_);
    JVst3ControllerWrapper::touchEdit(id);
    if (storage_ && id < kMeterParameterBase) linkedEdits(static_cast<uint16>(storage_->getDeviceAddress(static_cast<int32>(id))), true);
}

// Only queues the change; onTimer does the work. When 40 and then 55 arrive for one address and
// channel, 55 alone remains, at the end of the queue.
tresult JZuVst3ControllerWrapper::onMemoryChanged(int32 address, int32 channel, int32 value, const char16_t* text)
{
    std::lock_guard lock(mutex_);
    if (!storage_) return kResultFalse;
    // Only the last value of an address counts: an older one still waiting (the echo of a host
    // edit made since, say) would set the parameter back and write the unit again.
    std::erase_if(changes_, [&](const Change& c) { return c.address == address && c.channel == channel; });
    Change c{address, channel, value, {}, text != nullptr};
    // The queue outlives this call, so the text is copied. hasText keeps a null text apart from an
    // empty one.
    if (text) c.text = text;
    changes_.push_back(std::move(c));
    return kResultOk;
}

std::size_t JZuVst3ControllerWrapper::queuedChanges() const
{
    std::lock_guard lock(mutex_);
    return changes_.size();
}

void JZuVst3ControllerWrapper::onTimer()
{
    JVst3ControllerWrapper::onTimer();
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        // Swapping takes the whole queue and frees the lock while the changes are handled.
        // Handling can write to the unit, and a change reported meanwhile goes into the emptied
        // queue and waits for the next tick.
        changes.swap(changes_);
    }
    for (const Change& c : changes)
        (void)handleMemoryChange(c.address, c.channel, c.value,
                                 c.hasText ? c.text.c_str() : nullptr);  // a change the storage does not take is dropped
}

// Shows the change to the editors first, then brings the parameter of its address into line and
// reports that to the host. The text reaches the editors only, and the channel plays no part in
// finding the parameter.
tresult JZuVst3ControllerWrapper::handleMemoryChange(int32 address, int32 channel, int32 value, const char16_t* text)
{
    if (!storage_ || !storage_->isDeviceTypeValid()) return kResultFalse;
    // The record lives on this call's stack, so an editor may use it only during onNotify.
    struct Record {
        int32 address;
        int32 channel;
        int32 value;
        const char16_t* text;
    } record{address, channel, value, text};
    // The loop runs over a copy, so a view list that changes during a notification does not
    // invalidate the iteration.
    for (JVst3EditorViewWrapper* view : std::vector<JVst3EditorViewWrapper*>(editors_))
        if (jframework::JGuiEditor* editor = view->getEditor()) (void)editor->onNotify(20000, &record);  // the editor's answer is its own
    const int32 index = storage_->indexOfAddress(static_cast<uint16>(address));
    if (index < 0) return kResultOk;
    // The parameter may hold a fraction the unit cannot: 63.7 against an incoming 63 counts as
    // equal, which keeps the finer value.
    if (value == truncate(storage_->getPlainValue(index))) return kResultOk;
    // The unit reports no end of a change, so the gesture is a touch that the timer closes.
    touchEdit(static_cast<ParamID>(index));
    setParamFromEditor(static_cast<ParamID>(index), storage_->toNormalized(index, static_cast<float>(value)));
    return kResultOk;
}

// Hands the connected peer to the service that the host's getter supplies, so connect must have
// run and the peer must offer IJemoraPlugin. getter is a local that lasts until the return, so it
// still exists while the service is used.
tresult JZuVst3ControllerWrapper::connectExternalEffect()
{
    char8 getterId[FUID::kTextLength + 1] = {};
    FUID(kServiceGetterClass[0], kServiceGetterClass[1], kServiceGetterClass[2], kServiceGetterClass[3]).toString(getterId);
    HostClassInstance getter;
    if (!getter.create(hostContext_, kHostClassAttributeUID, getterId, IJemoraServiceGetter::iid)) return kResultFalse;
    IJemoraService* service = static_cast<IJemoraServiceGetter*>(getter.get())->getService();
    void* plugin = nullptr;
    if (!service || !peer_ || peer_->queryInterface(IJemoraPlugin::iid, &plugin) != kResultOk || !plugin) return kResultFalse;
    const tresult r = service->connectExternalEffect(static_cast<IJemoraPlugin*>(plugin));
    // Gives back the reference from queryInterface, whatever the service answered.
    static_cast<IJemoraPlugin*>(plugin)->release();
    return r;
}

tresult JZuVst3ControllerWrapper::getFactor(float& factor)
{
    // Independent of storage and views, so the host may ask before an effect is connected.
    factor = 1.0f;
    return kResultOk;
}

}  // namespace Quellmark
