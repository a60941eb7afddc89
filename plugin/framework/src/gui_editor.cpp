#include "jframework/gui_editor.h"

#include <algorithm>
#include <new>

#include "jframework/gui_dials.h"
#include "jframework/gui_sliders.h"
#include "jframework/model_effect.h"
#include "jframework/model_storage.h"
#include "jframework/model_vubuffer.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

// Sets the busy flag for one mouse dispatch and restores it when the dispatch returns (through
// the flag's accessors; the effect-editor build, which has none, on the flag itself).
class BusyScope {
public:
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    BusyScope(JGuiEditor*, bool& flag) : flag_(flag), previous_(flag)
    {
        flag_ = true;
    }
    ~BusyScope()
    {
        flag_ = previous_;
    }
#else
    BusyScope(JGuiEditor* editor, bool&) : editor_(editor), previous_(editor->isBusy())
    {
        editor_->setBusy(true);
    }
    ~BusyScope()
    {
        editor_->setBusy(previous_);
    }
#endif
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool& flag_;
#else
    JGuiEditor* editor_;
#endif
    bool previous_;
};

}  // namespace

JGuiEditor::JGuiEditor(JEditorWrapper* host) : host_(host) {}

JGuiEditor::~JGuiEditor()
{
    close();
}

void JGuiEditor::onValueChanged(int32 tag, float value)
{
    setParameterFromControl(tag, value);
}

void JGuiEditor::onMessage(int32, uint32) {}

JEditorWrapper* JGuiEditor::getHost()
{
    return host_;
}

void JGuiEditor::setOrigin(const JPoint& point)
{
    if (isOpen()) root_->moveTo(point);
}

void JGuiEditor::setSize(int32 width, int32 height)
{
    width_ = width;
    height_ = height;
    if (!isOpen()) return;
    const JRect b = root_->getBounds();
    root_->setBounds({b.left, b.top, b.left + width, b.top + height});
    if (host_) host_->resizeEditor(width, height);
}

void JGuiEditor::getSize(int32* width, int32* height)
{
    if (width) *width = width_;
    if (height) *height = height_;
}

void JGuiEditor::open(const JPoint& point)
{
    if (open_) return;
    JParameterStorageBase* storage = nullptr;
    if (!queryEffect(kObjectParameterStorage, &storage)) storage = nullptr;
    JVuBuffer* buffer = nullptr;
    if (!queryEffect(kObjectVuBuffer, &buffer)) buffer = nullptr;
    storage_ = storage;
    vuBuffer_ = buffer;

    root_ = new (std::nothrow) JView(this, {0, 0, 0, 0});
    if (!root_) return;
    panes_.add(root_);
    createPanel();
    root_->fitToChildren();
    root_->moveTo(point);
    const JRect b = root_->getBounds();
    width_ = b.width();
    height_ = b.height();

    if (storage_) {
        storage_->copyValues(storageValues_);
        shownValues_ = storageValues_;
        for (std::size_t i = 0; i < storageValues_.size(); ++i) updateParameter(static_cast<int32>(i), storageValues_[i]);
    }

    double rate = 44100.0;
    if (!queryEffect(kObjectSampleRate, &rate)) rate = 44100.0;
    int32 block = 1024;
    if (!queryEffect(kObjectBlockSize, &block)) block = 1024;
    uint8 suspended = 0;
    if (!queryEffect(kObjectSuspended, &suspended)) suspended = 0;
    int32 delay = 0;
    if (!queryEffect(kObjectMeterDelay, &delay)) delay = 0;
    onSampleRateChanged(rate);
    onBlockSizeChanged(block);
    onSuspendedChanged(suspended != 0);
    onMeterDelayChanged(delay);

    open_ = true;
    setDirty(true);
}

void JGuiEditor::close()
{
    if (!open_) return;
    onClose();
    open_ = false;
    root_ = nullptr;
    storage_ = nullptr;
    vuBuffer_ = nullptr;
    focus_ = captured_ = hover_ = lastInput_ = nullptr;
    controls_.clear(false);
    meters_.clear(false);
    panes_.clear(true);
    bitmaps_.clear(true);
    focusReleasePending_ = false;
}

bool JGuiEditor::isOpen()
{
    return root_ && open_;
}

bool JGuiEditor::onNotify(int32 kind, void* data)
{
    switch (kind) {
    case kNotifyPluginCore:
        onCoreChanged(static_cast<JPluginCore*>(data));
        return true;
    case kNotifyParameterStorage:
        setParameterStorage(static_cast<JParameterStorageBase*>(data));
        return true;
    case kNotifyVuBuffer:
        setVuBuffer(static_cast<JVuBuffer*>(data));
        return true;
    case kNotifyMidiEvent:
        onMidiEventChanged(static_cast<JMidiEvent*>(data));
        return true;
    case kNotifySampleRate:
        if (!data) return false;
        onSampleRateChanged(*static_cast<const double*>(data));
        return true;
    case kNotifyBlockSize:
        if (!data) return false;
        onBlockSizeChanged(*static_cast<const int32*>(data));
        return true;
    case kNotifyProcessStarted:
        onProcessStarted();
        return true;
    case kNotifyProcessStopped:
        onProcessStopped();
        return true;
    case kNotifySuspended:
        if (!data) return false;
        onSuspendedChanged(*static_cast<const uint8*>(data) != 0);
        return true;
    case kNotifyMeterDelay:
        if (!data) return false;
        onMeterDelayChanged(*static_cast<const int32*>(data));
        return true;
    case kNotifyParameterRefresh:
        if (!data) return false;
        refreshParameter(*static_cast<const int32*>(data));
        return true;
    default:
        return false;
    }
}

bool JGuiEditor::queryObject(int32 kind, void* out)
{
    if (kind != kQueryEditor || !out) return false;
    *static_cast<JGuiEditor**>(out) = this;
    return true;
}

bool JGuiEditor::queryEffectFeature(int32 kind, int32 value)
{
    return host_ && host_->queryEffectExtra(kind, value);
}

bool JGuiEditor::queryEffect(int32 kind, void* out)
{
    return host_ && host_->queryEffectObject(kind, out);
}

void JGuiEditor::beforePopup()
{
    if (host_) host_->notifyHost(kHostNotifyBeforePopup, nullptr);
}

void JGuiEditor::dropHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!hover_) return;
    JPane* old = hover_;
    hover_ = nullptr;
    old->dispatchMouseExit(event, point, buttons, modifiers, time);
}

void JGuiEditor::updateHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    JPane* hit = root_ ? root_->hitTest(event, point, buttons, modifiers, time) : nullptr;
    if (hit == hover_) return;
    dropHover(event, point, buttons, modifiers, time);
    hover_ = hit;
    if (hover_) hover_->dispatchMouseEnter(event, point, buttons, modifiers, time);
}

void JGuiEditor::onIdle(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    updateMeters();
    pushPendingValues();
    if (focusReleasePending_) {
        focusReleasePending_ = false;
        if (JPane* focus = focus_) {
            focus->dispatchFocusLost(false);
            focus_ = nullptr;
        }
    }
    if (focus_ || captured_) dropHover(event, point, buttons, modifiers, time);
    else updateHover(event, point, buttons, modifiers, time);
    onIdleHook(event, point, buttons, modifiers, time);
    for (int32 i = 0; i < panes_.count(); ++i) panes_.at(i)->dispatchMouseHover(event, point, buttons, modifiers, time);
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// Only when something is dirty: the root view, then the focus pane on top, on any canvas.
void JGuiEditor::drawAll(JCanvas* canvas, uint32 time, const JRect& update)
{
    if (!root_ || !canvas || !needsRedraw()) return;
    JCanvasStateSt state(canvas);
    root_->draw(canvas, time, update);
    if (focus_) focus_->drawNow(canvas, time);
}
#else
void JGuiEditor::drawAroundFocus(JCanvas* canvas, uint32 time, const JRect& update)
{
    const JRect rootBounds = root_->getBounds();
    JOffscreenCanvas offscreen(canvas, rootBounds);
    root_->draw(&offscreen, time, update);
    focus_->drawNow(canvas, time);
    if (!offscreen.getImp()) return;
    // The focus pane's drawing leaves its draw rect as the clip; the bands lie outside it.
    canvas->resetClip();
    const JPoint o = focus_->getAbsoluteOrigin();
    const JRect f = focus_->getDrawRect().moved(o.x, o.y);
    const JRect& r = rootBounds;
    const JRect bands[4] = {
        {r.left, r.top, r.right, f.top},        // above
        {r.left, f.top, f.left, f.bottom},      // left
        {f.right, f.top, r.right, f.bottom},    // right
        {r.left, f.bottom, r.right, r.bottom},  // below
    };
    for (const JRect& band : bands) canvas->drawCanvas(&offscreen, band, {band.left, band.top});
}

void JGuiEditor::drawAll(JCanvas* canvas, uint32 time, const JRect& update)
{
    if (!root_ || !canvas) return;
    JCanvasStateSt state(canvas);
    if (!focus_) {
        root_->draw(canvas, time, update);
    } else if (canvas->isOffscreen()) {
        root_->draw(canvas, time, update);
        focus_->drawNow(canvas, time);
    } else {
        drawAroundFocus(canvas, time, update);
    }
}
#endif

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
void JGuiEditor::redraw(JCanvas* canvas, uint32 time)
{
    if (!root_ || !canvas) return;
    JCanvasStateSt state(canvas);
    root_->drawNow(canvas, time);
    if (focus_) focus_->drawNow(canvas, time);
}
#else
void JGuiEditor::redraw(JCanvas* canvas, uint32 time)
{
    setDirty(true);
    drawAll(canvas, time, {0, 0, 0, 0});
}
#endif

JPane* JGuiEditor::findPaneAt(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    return root_ ? root_->hitTest(event, point, buttons, modifiers, time) : nullptr;
}

bool JGuiEditor::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (busy_) return false;
    BusyScope busy(this, busy_);
    if (JPane* captured = captured_) {
        captured_ = nullptr;
        captured->dispatchMouseUp(event, point, buttons, modifiers, time);
    }
    JPane* hit = findPaneAt(event, point, buttons, modifiers, time);
    if (focus_ && hit != focus_) {
        JPane* focus = focus_;
        // The effect-editor build closes an open entry without taking its text over this way.
        focus->dispatchFocusLost(!kEffectEditorBuild && (buttons & kButtonLeft) != 0);
        focus_ = nullptr;
    }
    if (hit) {
        // Here the hit pane takes the keys whether or not it handles the press; in the
        // effect-editor build only when it handles it.
        if (!kEffectEditorBuild) lastInput_ = hit;
        if (hit->dispatchMouseDown(event, point, buttons, modifiers, time)) {
            captured_ = hit;
            if (kEffectEditorBuild) lastInput_ = hit;
        }
    }
    return captured_ != nullptr;
}

bool JGuiEditor::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (busy_) return false;
    BusyScope busy(this, busy_);
    if (captured_ && !captured_->dispatchMouseMove(event, point, buttons, modifiers, time)) captured_ = nullptr;
    return captured_ != nullptr;
}

bool JGuiEditor::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (busy_) return false;
    BusyScope busy(this, busy_);
    if (JPane* captured = captured_) {
        captured_ = nullptr;
        captured->dispatchMouseUp(event, point, buttons, modifiers, time);
    }
    if (!focus_ && !captured_) updateHover(event, point, buttons, modifiers, time);
    return false;
}

bool JGuiEditor::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    if (focus_ && focus_->dispatchMouseWheel(event, point, delta, modifiers)) return true;
    if (hover_ && hover_->dispatchMouseWheel(event, point, delta, modifiers)) {
        lastInput_ = hover_;
        return true;
    }
    return onUnhandledWheel(event, point, delta, modifiers);
}

bool JGuiEditor::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (focus_ && focus_->dispatchKeyDown(event, character, modifiers, key, time)) return true;
    if (lastInput_ && lastInput_->dispatchKeyDown(event, character, modifiers, key, time)) return true;
    return onUnhandledKeyDown(event, character, modifiers, key, time);
}

bool JGuiEditor::onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (focus_ && focus_->dispatchKeyRepeat(event, character, modifiers, key, time)) return true;
    if (lastInput_ && lastInput_->dispatchKeyRepeat(event, character, modifiers, key, time)) return true;
    return onUnhandledKeyRepeat(event, character, modifiers, key, time);
}

bool JGuiEditor::onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (focus_ && focus_->dispatchKeyUp(event, character, modifiers, key, time)) return true;
    if (lastInput_ && lastInput_->dispatchKeyUp(event, character, modifiers, key, time)) return true;
    return onUnhandledKeyUp(event, character, modifiers, key, time);
}

void JGuiEditor::releaseFocus()
{
    if (JPane* focus = focus_) {
        focus->dispatchFocusLost(false);
        focus_ = nullptr;
    }
    onReleaseFocus();
}

void JGuiEditor::releaseFocusEx()
{
    if (JPane* focus = focus_) {
        focus->dispatchFocusLost(false);
        focus_ = nullptr;
    }
    onReleaseFocusEx();
}

void JGuiEditor::updateParameter(int32 index, float value)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->setValueIfTag(index, value);
    if (index >= 0 && static_cast<std::size_t>(index) < shownValues_.size()) shownValues_[static_cast<std::size_t>(index)] = value;
    focusReleasePending_ = true;
}

void JGuiEditor::setDirty(bool dirty)
{
    if (root_) root_->setDirty(dirty);
}

bool JGuiEditor::needsRedraw()
{
    if (root_ && root_->isVisible() && root_->isDirty()) return true;
    for (int32 i = 0; i < panes_.count(); ++i)
        if (panes_.at(i)->isVisible() && panes_.at(i)->isDirty()) return true;
    return false;
}

JPaneHost* paneHost(JGuiEditor* editor)
{
    return editor;
}

void JGuiEditor::setFocusPane(JPane* pane)
{
    focus_ = pane;
}

JPane* JGuiEditor::getFocusPane()
{
    return focus_;
}

JPane* JGuiEditor::getCapturedPane()
{
    return captured_;
}

JPane* JGuiEditor::getHoverPane()
{
    return hover_;
}

JPane* JGuiEditor::getLastInputPane()
{
    return lastInput_;
}

void JGuiEditor::setValueIfTag(int32 tag, float value)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->setValueIfTag(tag, value);
}

void JGuiEditor::showIfTag(int32 tag)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->showIfTag(tag);
}

void JGuiEditor::hideIfTag(int32 tag)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->hideIfTag(tag);
}

void JGuiEditor::setDirtyIfTag(int32 tag, bool dirty)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->setDirtyIfTag(tag, dirty);
}

void JGuiEditor::setActiveIfTag(int32 tag, bool active)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->setActiveIfTag(tag, active);
}

void JGuiEditor::setMouseEnabledIfTag(int32 tag, bool enabled)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->setMouseEnabledIfTag(tag, enabled);
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void JGuiEditor::setBusy(bool busy)
{
    busy_ = busy;
}

bool JGuiEditor::isBusy()
{
    return busy_;
}
#endif

void JGuiEditor::setDialMode(int32 mode)
{
    for (int32 i = 0; i < controls_.count(); ++i)
        if (auto* dial = dynamic_cast<JDial*>(controls_.at(i))) dial->setDragMode(mode);
}

void JGuiEditor::setSliderMode(int32 mode)
{
    for (int32 i = 0; i < controls_.count(); ++i)
        if (auto* slider = dynamic_cast<JSlider*>(controls_.at(i))) slider->setDragMode(mode);
}

void JGuiEditor::setParameterFromControl(int32 index, float value)
{
    if (storage_ && index >= 0 && index < storage_->getParameterCount()) {
        value = clampNormalized(value);
        if (host_) host_->setParameterFromEditor(index, value);
    }
    updateParameter(index, value);
}

void JGuiEditor::addControlTo(JView* parent, JControl* control)
{
    if (!control) return;
    addToView(parent, control);
    control->setParameterStorage(storage_);
    control->JBroadcaster::connect(this);
    controls_.add(control);
}

void JGuiEditor::addControl(JControl* control)
{
    addControlTo(root_, control);
}

void JGuiEditor::removeControl(JControl* control, bool deleteIt)
{
    controls_.remove(control, false);
    removeFromView(control, deleteIt);
}

void JGuiEditor::addPaneTo(JView* parent, JPane* pane)
{
    addToView(parent, pane);
}

void JGuiEditor::addPane(JPane* pane)
{
    addToView(root_, pane);
}

void JGuiEditor::removePane(JPane* pane, bool deleteIt)
{
    removeFromView(pane, deleteIt);
}

void JGuiEditor::addMeter(JView* parent, JControl* meter)
{
    if (!meter) return;
    addToView(parent, meter);
    meter->setMouseEnabled(false);
    meters_.add(meter);
}

void JGuiEditor::addMeterToRoot(JControl* meter)
{
    addMeter(root_, meter);
}

void JGuiEditor::removeMeter(JControl* meter, bool deleteIt)
{
    meters_.remove(meter, false);
    removeFromView(meter, deleteIt);
}

void JGuiEditor::addToView(JView* parent, JPane* pane)
{
    if (!pane) return;
    if (parent) parent->addChild(pane);
    panes_.add(pane);
}

void JGuiEditor::forgetPane(JPane* pane)
{
    if (focus_ == pane) focus_ = nullptr;
    if (captured_ == pane) captured_ = nullptr;
    if (hover_ == pane) hover_ = nullptr;
    if (lastInput_ == pane) lastInput_ = nullptr;
    if (root_ == pane) root_ = nullptr;
}

void JGuiEditor::removeFromView(JPane* pane, bool deleteIt)
{
    if (!pane || !panes_.contains(pane)) return;
    forgetPane(pane);
    if (deleteIt) {
        // A deleted control must not stay in the lists that the idle tick walks.
        auto* control = dynamic_cast<JControl*>(pane);
        controls_.remove(control, false);
        meters_.remove(control, false);
    }
    panes_.remove(pane, deleteIt);
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// One JBitmap per id, whatever the platform made for it (also none).
JBitmap* JGuiEditor::getBitmap(JBitmapKey id)
{
    if (JBitmap* cached = bitmaps_.find(id)) return cached;
    JBitmapImp* imp = host_ ? host_->createBitmapImp(id) : nullptr;
    auto* bitmap = new (std::nothrow) JBitmap(imp, id);
#else
JBitmap* JGuiEditor::getBitmap(JBitmapKey name)
{
    if (!name) return nullptr;
    if (JBitmap* cached = bitmaps_.findByName(name)) return cached;
    JBitmapImp* imp = host_ ? host_->createBitmapImp(name) : nullptr;
    auto* bitmap = new (std::nothrow) JBitmap(imp);
#endif
    if (!bitmap) {
        delete imp;
        return nullptr;
    }
    bitmaps_.add(bitmap);
    return bitmap;
}

void JGuiEditor::pushPendingValues()
{
    if (controls_.count() == 0 || !storage_) return;
    storage_->copyValues(storageValues_);
    if (storageValues_ == shownValues_) return;
    for (std::size_t i = 0; i < storageValues_.size(); ++i)
        if (i >= shownValues_.size() || storageValues_[i] != shownValues_[i]) updateParameter(static_cast<int32>(i), storageValues_[i]);
    shownValues_ = storageValues_;
}

void JGuiEditor::updateMeters()
{
    if (!vuBuffer_ || meters_.count() == 0) return;
    const int32 channels = vuBuffer_->getChannelCount();
    for (int32 c = 0; c < channels; ++c) {
        const float level = vuBuffer_->getLevel(c);
        for (int32 i = 0; i < meters_.count(); ++i) meters_.at(i)->setValueIfTag(c, level);
    }
}

void JGuiEditor::setParameterStorage(JParameterStorageBase* storage)
{
    storage_ = storage;
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->setParameterStorage(storage);
}

void JGuiEditor::setVuBuffer(JVuBuffer* buffer)
{
    vuBuffer_ = buffer;
}

void JGuiEditor::refreshParameter(int32 index)
{
    for (int32 i = 0; i < controls_.count(); ++i) controls_.at(i)->updateFromStorage(index);
    if (storage_ && index >= 0 && index < storage_->getParameterCount()) updateParameter(index, storage_->getValue(index));
}

// The descriptor-driven factory is in gui_factory.cpp.
}  // namespace JFRAMEWORK_NAMESPACE
