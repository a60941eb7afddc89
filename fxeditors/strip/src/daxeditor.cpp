/*
 * Puts a framework effect editor inside a Qt widget and keeps it in step with the unit's parameter
 * memory. Qt's mouse, wheel, key and timer events are translated into the framework's button,
 * modifier and key codes and handed to the editor, which paints into a canvas that is then copied
 * to the widget. Changes and meter words reported by the observers are only posted as events;
 * customEvent applies them later in the widget's own thread, to the effect first and then to the
 * controls. The memory, the storage and the framework editor must be in place before addresses are
 * observed, since observing does nothing without memory or storage.
 */
#include "fxstrip/daxeditor.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>

#include <utility>
#include <vector>

#include "fxstrip/t4r_input.h"
#include "jframework/gui_canvas.h"
#include "jframework/model_effect.h"

namespace fxstrip {

namespace {

// One Qt key with its framework code. Only keys without a regular run are listed; digits and
// function keys are computed in translateQtKey.
struct KeyCode {
    int qt;
    int32 code;
};

// clang-format off
constexpr KeyCode kKeyTable[] = {
    {Qt::Key_Backspace, 1}, {Qt::Key_Clear, 2},     {Qt::Key_Delete, 3},   {Qt::Key_End, 4},      {Qt::Key_Enter, 5},
    {Qt::Key_Escape, 6},    {Qt::Key_Help, 7},      {Qt::Key_Home, 8},     {Qt::Key_Insert, 9},   {Qt::Key_PageDown, 10},
    {Qt::Key_PageUp, 11},   {Qt::Key_Return, 12},   {Qt::Key_Space, 13},   {Qt::Key_Tab, 14},     {Qt::Key_Left, 15},
    {Qt::Key_Up, 16},       {Qt::Key_Right, 17},    {Qt::Key_Down, 18},    {Qt::Key_Equal, 29},   {Qt::Key_Plus, 30},
    {Qt::Key_Minus, 31},    {Qt::Key_Asterisk, 32}, {Qt::Key_Slash, 33},   {Qt::Key_Period, 34},  {Qt::Key_Comma, 35},
};
// clang-format on
constexpr int32 kFirstDigitCode = 19;     // 0 .. 9
// The 16 function keys take codes 36 to 51, after the table's last code, 35.
constexpr int32 kFirstFunctionCode = 36;  // F1 .. F16
constexpr int kFunctionKeys = 16;
// Qt reports wheel rotation in eighths of a degree, so 120 is one notch of 15 degrees.
constexpr int kWheelStep = 120;
// Qt's Shift flag is bit 25, followed by Control, Alt and Meta, so shifting down by 25 gives 1, 2,
// 4 and 8.
constexpr int kModifierShift = 25;

}  // namespace

// Control as frameworkModifiers delivers it, not Qt's own flag.
constexpr int32 kControlModifier = 2;
// The slider mode the widget sets before each press.
constexpr int32 kHostSliderMode = 1;

namespace {

// The posted event: a redraw request, with a memory change or meter words when an observer sent it.
class DaxEvent : public QEvent {
public:
    // Tells customEvent which of the fields below are meaningful; Nothing is a bare redraw
    // request.
    enum class Carries { Nothing, Change, Meter };

    DaxEvent() : QEvent(static_cast<QEvent::Type>(kDaxEventType)) {}

    Carries carries = Carries::Nothing;
    uint16 address = 0;
    // The channel travels with the change because the widget may have switched channels before the
    // event is delivered.
    uint16 channel = 0;
    int32 value = 0;
    // The event's own copy of the meter words, so delivery does not depend on how long the
    // observer's array lives.
    std::vector<int32> words;
};

}  // namespace

// Builds a bit mask, so left and right held together give 1 + 4 = 5. Other buttons are dropped.
int32 frameworkButtons(Qt::MouseButtons buttons)
{
    int32 b = 0;
    if (buttons & Qt::LeftButton) b |= 1;
    if (buttons & Qt::MiddleButton) b |= 2;
    if (buttons & Qt::RightButton) b |= 4;
    return b;
}

// Masks before shifting so that flags such as Qt's keypad modifier do not leak in as extra bits.
// Control with Shift, 0x06000000, becomes 3.
int32 frameworkModifiers(Qt::KeyboardModifiers modifiers)
{
    const auto bits = static_cast<unsigned>(modifiers.toInt());
    return static_cast<int32>((bits & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) >> kModifierShift);
}

// Ranges are tried before the table: Key_5 gives 19 + 5 = 24 and F3 gives 36 + 2 = 38. A key the
// framework has no code for gives 0.
int32 translateQtKey(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return kFirstDigitCode + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key < Qt::Key_F1 + kFunctionKeys) return kFirstFunctionCode + (key - Qt::Key_F1);
    for (const KeyCode& k : kKeyTable)
        if (k.qt == key) return k.code;
    return 0;
}

// Vertical rotation wins when both axes moved; the horizontal one counts only when y is 0, with
// its sign reversed. The division truncates toward zero: y = 240 gives 2, y = 180 gives 1, and x =
// 120 alone gives -1.
int32 wheelSteps(const QPoint& angleDelta)
{
    const bool horizontal = angleDelta.y() == 0 && angleDelta.x() != 0;
    return horizontal ? -(angleDelta.x() / kWheelStep) : angleDelta.y() / kWheelStep;
}

}  // namespace fxstrip

using fxstrip::DaxEvent;
using jframework_fx::JEvent;
using jframework_fx::JGuiEditor;
using jframework_fx::JPane;
using jframework_fx::JPoint;

// ---- the observers

HRESULT STDMETHODCALLTYPE MemObserver::QueryInterface(REFIID, void** out)
{
    // The result is cleared even though the query fails, so the caller is not left with a stale
    // pointer.
    if (out) *out = nullptr;
    return E_FAIL;
}

HRESULT STDMETHODCALLTYPE MemObserver::OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t*)
{
    // The lock is held across the post, so unbind cannot return while a callback is still using
    // the widget. Posting does not run the handler here, so the lock is never held during an
    // update of the editor.
    std::lock_guard lock(mutex_);
    if (!widget_) return E_FAIL;
    widget_->postMemoryChange(paramId, channel, value);
    return S_OK;
}

// Once this returns, later callbacks answer E_FAIL and no longer touch the widget, which may then
// be destroyed.
void MemObserver::unbind()
{
    std::lock_guard lock(mutex_);
    widget_ = nullptr;
}

HRESULT STDMETHODCALLTYPE MeterObserver::QueryInterface(REFIID, void** out)
{
    if (out) *out = nullptr;
    return E_FAIL;
}

HRESULT STDMETHODCALLTYPE MeterObserver::OnMeter(const INT32* values, INT32 count)
{
    // The same locking as in MemObserver: the widget pointer stays valid until the meter words
    // have been posted.
    std::lock_guard lock(mutex_);
    if (!widget_) return E_FAIL;
    widget_->postMeter(values, count);
    return S_OK;
}

// Asks the memory itself for its model service. By the COM rules a returned interface carries a
// reference that the caller has to release.
HRESULT MeterObserver::getModelService(IZuParmBank* memory, IModelService** out)
{
    if (!memory || !out) return E_POINTER;
    *out = nullptr;
    return memory->QueryInterface(IID_IModelService, reinterpret_cast<void**>(out));
}

void MeterObserver::unbind()
{
    std::lock_guard lock(mutex_);
    widget_ = nullptr;
}

// ---- DaxEditor

DaxEditor::DaxEditor(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), wrapper_(this)
{
    setObjectName(QStringLiteral("DaxEditor"));
    // The initial size holds only until openCanvas resizes the widget to the editor's own size.
    resize(QSize(fxstrip::kInitialWidth, fxstrip::kInitialHeight).expandedTo(minimumSizeHint()));
    languageChange();
    QMetaObject::connectSlotsByName(this);
    // Event times and the key deadline are both read from this clock, so it must run before the
    // first event arrives.
    clock_.start();
    memObserver_ = std::make_unique<MemObserver>(this);
}

DaxEditor::~DaxEditor()
{
    // The observer is cut off first, so a late callback cannot post to a widget that is being
    // taken apart.
    unbindObservers();
    if (timerId_) qtwin::GuiTime::killTimer(this, timerId_);
    closeCanvas();
    if (component_) component_->release();
    component_ = nullptr;
    // The effect, the storage and the editor go with the wrapper; the storage holds its own
    // reference on the memory until then.
    if (memory_) memory_->Release();
    memory_ = nullptr;
}

void DaxEditor::unbindObservers()
{
    if (memObserver_) memObserver_->unbind();
}

// The wrapper takes ownership of the editor and disposes of a different one it held before. The
// canvas is made last because its size comes from the opened editor. With null, only the wrapper's
// editor changes.
void DaxEditor::openFrameworkEditor(JGuiEditor* editor)
{
    wrapper_.setEditor(editor);
    if (!editor) return;
    editor->open({0, 0});
    int32 width = 0;
    int32 height = 0;
    editor->getSize(&width, &height);
    openCanvas(width, height);
}

// Registers for changes before reading the current value, so a change made between the two steps
// is still reported. Without memory or storage nothing is registered.
void DaxEditor::observeAndRead(uint16 address)
{
    jframework_fx::JT4RParameterStorage* storage = wrapper_.getStorage();
    if (!memory_ || !storage || !memObserver_) return;
    const auto now = static_cast<uint16>(channel_);
    (void)memory_->Advise(address, now, memObserver_.get());  // without it the editor still shows the value read below
    (void)storage->readParameterInfo(address);                // answers false by its contract
    // An address without a parameter skips the refresh, but its value is still read and delivered
    // below.
    int32 index = storage->getIndexOfAddress(address);
    if (JGuiEditor* editor = frameworkEditor(); editor && index >= 0)
        (void)editor->onNotify(jframework_fx::kNotifyParameterRefresh, &index);  // an editor may ignore it
    INT32 value = 0;
    // The value read takes the same path as a later change: it is posted through the observer and
    // applied in customEvent, not before this method returns.
    if (SUCCEEDED(memory_->GetValue(address, now, &value, 0)))
        (void)memObserver_->OnValueChanged(address, now, value, nullptr);  // answers S_OK while bound
}

// The channel is a parameter because the registration to remove usually belongs to the channel
// just left, when channel_ already holds the new one.
void DaxEditor::unobserve(uint16 address, uint16 channel)
{
    if (memory_ && memObserver_)
        (void)memory_->Unadvise(address, channel, memObserver_.get());  // nothing to undo when it was not registered
}

void DaxEditor::languageChange()
{
    setWindowTitle(QCoreApplication::translate("DaxEditor", "dax_editor"));
}

// May be called again for another editor: the canvas is replaced and the widget resized, while a
// timer already running is kept.
void DaxEditor::openCanvas(int width, int height)
{
    canvas_ = std::make_unique<fxstrip::JT4ROnscreenCanvasImp>(jframework_fx::JRect{0, 0, width, height});
    resize(width, height);
    if (!timerId_) timerId_ = qtwin::GuiTime::startTimer(this, fxstrip::kIdleIntervalMs);
    setFocusPolicy(Qt::ClickFocus);
}

void DaxEditor::closeCanvas()
{
    canvas_.reset();
}

// Gives a null image while no canvas is open.
QImage DaxEditor::canvasImage()
{
    return canvas_ ? canvas_->image() : QImage();
}

void DaxEditor::setParmBank(IZuParmBank* memory)
{
    // The new reference is taken before the old one is dropped, so passing the same memory again
    // cannot release it in between.
    if (memory) memory->AddRef();
    if (memory_) memory_->Release();
    memory_ = memory;
    jframework_fx::JT4RParameterStorage* storage = wrapper_.getStorage();
    if (storage) storage->setDeviceMemory(memory);
    // The component is bound to the memory it was built with, so it is replaced rather than
    // updated.
    if (component_) component_->release();
    // The component edits the channel the widget shows (0 unless a channel came first).
    component_ = new Quellmark::Vst::MyVst::Component(memory, storage, static_cast<uint16>(channel_));
}

void DaxEditor::setChannel(int channel)
{
    // Saved before channel_ is overwritten, so that a derived editor can still remove its
    // observations from the channel it leaves.
    previousChannel_ = channel_;
    channel_ = channel;
    if (jframework_fx::JT4RParameterStorage* storage = wrapper_.getStorage()) storage->setChannel(static_cast<uint16>(channel));
    if (component_) component_->setChannel(static_cast<uint16>(channel));
}

void DaxEditor::setStereoMode(int) {}

// The way of an edit to the unit: written to memory first, and shown only if the write succeeded.
void DaxEditor::setDeviceValue(int32 address, int32 value)
{
    // Memory addresses are 16 bits wide; anything outside 0 to 0xFFFF would be cut to a different
    // address by the cast below.
    if (!memory_ || address == jframework_fx::kNoDeviceAddress || address < 0 || address > 0xFFFF) return;
    const auto a = static_cast<uint16>(address);
    // A write the memory refuses leaves the control where the unit is.
    if (FAILED(memory_->SetValue(a, static_cast<uint16>(channel_), value, 0, 0, true))) return;
    // Effect and control follow at once, without waiting for an observer callback.
    onMemoryChanged(a, value);
}

// Common end point of local edits and observed changes. The plain device value is converted to the
// normalized one by the storage, and an address that belongs to no parameter goes to the hook
// instead. Without storage or effect nothing happens, not even a redraw.
void DaxEditor::onMemoryChanged(uint16 address, int32 value)
{
    jframework_fx::JT4RParameterStorage* storage = wrapper_.getStorage();
    jframework_fx::JEffect* effect = wrapper_.getEffect();
    if (!storage || !effect) return;
    const int32 index = storage->getIndexOfAddress(address);
    if (index == jframework_fx::kNoParameterIndex) {
        onOtherAddressChanged(address, value);
    } else {
        const float normalized = storage->toNormalized(index, static_cast<float>(value));
        effect->setHostParameter(index, normalized);
        // The effect has no way to the editor in this build: its controls follow from here.
        if (JGuiEditor* editor = frameworkEditor()) editor->updateParameter(index, normalized);
    }
    requestRedraw();
}

void DaxEditor::onOtherAddressChanged(uint16, int32) {}

// The base shows no meters and ignores the words; a derived editor overrides this to store them.
void DaxEditor::onMeter(const int32*, int32)
{
    requestRedraw();
}

// Uses the low seven bits only: 127 gives 1.0, 128 gives 0, and 200 leaves 72, about 0.567.
float DaxEditor::meterToNormalized(int32 word)
{
    return static_cast<float>(word & 0x7F) / 127.0f;
}

// Asks for a repaint by way of the event queue; customEvent then repaints only if the editor
// reports that it needs it.
void DaxEditor::requestRedraw()
{
    QCoreApplication::postEvent(this, new DaxEvent);
}

void DaxEditor::postMemoryChange(uint16 address, uint16 channel, int32 value)
{
    auto* event = new DaxEvent;
    event->carries = DaxEvent::Carries::Change;
    event->address = address;
    event->channel = channel;
    event->value = value;
    // The queue owns the event from here and deletes it after delivery.
    QCoreApplication::postEvent(this, event);
}

void DaxEditor::postMeter(const int32* words, int32 count)
{
    auto* event = new DaxEvent;
    event->carries = DaxEvent::Carries::Meter;
    // Null words or a count of 0 or less leave the vector empty, and the event is still delivered
    // with a count of 0.
    if (words && count > 0) event->words.assign(words, words + count);
    QCoreApplication::postEvent(this, event);
}

// A pane's tag serves as its parameter index. The range check keeps tags that are not parameters
// away from the storage.
DaxEditor::int32 DaxEditor::addressOfPane(JPane* pane)
{
    jframework_fx::JT4RParameterStorage* storage = wrapper_.getStorage();
    if (!pane || !storage) return jframework_fx::kNoDeviceAddress;
    const int32 tag = pane->getTag();
    if (tag < 0 || tag >= storage->getParameterCount()) return jframework_fx::kNoDeviceAddress;
    return storage->getAddress(tag);
}

void DaxEditor::updateHover(bool inside)
{
    if (!inside) {
        hoveredAddress_ = -1;
        return;
    }
    JGuiEditor* editor = frameworkEditor();
    if (!editor) return;
    // During a drag the captured pane counts as hovered, even when the pointer has moved off it;
    // otherwise the pane under the pointer does.
    JPane* pane = editor->getCapturedPane();
    if (!pane) {
        fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
        JEvent event(&imp);
        pane = editor->findPaneAt(&event, mousePosition_, buttons_, modifiers_, time_);
    }
    const int32 address = addressOfPane(pane);
    if (address != hoveredAddress_) hoveredAddress_ = address;
}

void DaxEditor::updateIfNeeded()
{
    JGuiEditor* editor = frameworkEditor();
    if (editor && editor->needsRedraw()) update();
}

// A deadline of 0 means that none is set.
void DaxEditor::resetKeyTarget()
{
    keyTarget_ = -1;
    keyDeadline_ = 0;
}

// Half of Qt's cursor flash period from now: with 1000 ms the deadline lies 501 ms ahead. The
// added 1 keeps the result from being 0, which would read as no deadline.
void DaxEditor::armKeyDeadline()
{
    keyDeadline_ = clock_.elapsed() + QGuiApplication::styleHints()->cursorFlashTime() / 2 + 1;
}

bool DaxEditor::keyDeadlinePassed() const
{
    return keyDeadline_ != 0 && clock_.elapsed() > keyDeadline_;
}

// ---- Qt's events

void DaxEditor::paintEvent(QPaintEvent*)
{
    JGuiEditor* editor = frameworkEditor();
    if (!editor || !canvas_) return;
    fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
    JEvent event(&imp);
    // The editor's idle work runs before drawing, so what it changes is already in this frame.
    editor->onIdle(&event, mousePosition_, buttons_, modifiers_, now());
    {
        // The framework canvas lives only in this block, so it is gone before the surface is
        // copied to the widget.
        jframework_fx::JOnscreenCanvas canvas(canvas_.get());
        editor->drawAll(&canvas, now(), {0, 0, width(), height()});
    }
    QPainter painter(this);
    painter.drawImage(0, 0, canvas_->image());
}

void DaxEditor::mousePressEvent(QMouseEvent* e)
{
    mousePosition_ = {e->position().toPoint().x(), e->position().toPoint().y()};
    buttons_ = fxstrip::frameworkButtons(e->buttons());
    modifiers_ = fxstrip::frameworkModifiers(e->modifiers());
    // Double clicks also come through here, and the time of 0 is all that tells them apart from a
    // single press.
    time_ = e->type() == QEvent::MouseButtonDblClick ? 0 : now();
    e->accept();
    JGuiEditor* editor = frameworkEditor();
    if (!editor) return;
    resetKeyTarget();
    editor->setSliderMode(fxstrip::kHostSliderMode);
    fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
    JEvent event(&imp);
    JPane* pane = editor->findPaneAt(&event, mousePosition_, buttons_, modifiers_, time_);
    const int32 address = addressOfPane(pane);
    // Control + left on a pane without a device address falls through to an ordinary click.
    if (e->button() == Qt::LeftButton && (modifiers_ & fxstrip::kControlModifier) && address != jframework_fx::kNoDeviceAddress) {
        // Control + left click: the unit's default, not a click for the editor.
        int value = 0;
        int isSigned = 0;
        // If the default cannot be read, the click has no effect; it is not passed on to the
        // editor either.
        if (memory_ && SUCCEEDED(memory_->GetDefaultValue(static_cast<uint16>(address), &value, &isSigned, static_cast<uint16>(channel_))))
            setDeviceValue(address, value);
    } else {
        (void)editor->onMouseDown(&event, mousePosition_, buttons_, modifiers_, time_);  // mouse events are always taken
    }
    updateIfNeeded();
}

void DaxEditor::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt sends this in place of the second press, so without forwarding the editor would miss
    // every other click of a fast series.
    mousePressEvent(e);
}

void DaxEditor::mouseReleaseEvent(QMouseEvent* e)
{
    mousePosition_ = {e->position().toPoint().x(), e->position().toPoint().y()};
    // Any release counts as the end of the gesture. The next timer tick reads the real button
    // state again.
    buttons_ = 0;
    modifiers_ = fxstrip::frameworkModifiers(e->modifiers());
    time_ = now();
    e->accept();
    if (JGuiEditor* editor = frameworkEditor()) {
        fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
        JEvent event(&imp);
        (void)editor->onMouseUp(&event, mousePosition_, 0, modifiers_, time_);  // mouse events are always taken
    }
    resetKeyTarget();
    updateIfNeeded();
}

void DaxEditor::mouseMoveEvent(QMouseEvent* e)
{
    mousePosition_ = {e->position().toPoint().x(), e->position().toPoint().y()};
    buttons_ = fxstrip::frameworkButtons(e->buttons());
    modifiers_ = fxstrip::frameworkModifiers(e->modifiers());
    time_ = now();
    e->accept();
    if (JGuiEditor* editor = frameworkEditor()) {
        fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
        JEvent event(&imp);
        (void)editor->onMouseMove(&event, mousePosition_, buttons_, modifiers_, time_);  // mouse events are always taken
    }
    updateIfNeeded();
}

void DaxEditor::wheelEvent(QWheelEvent* e)
{
    mousePosition_ = {e->position().toPoint().x(), e->position().toPoint().y()};
    modifiers_ = fxstrip::frameworkModifiers(e->modifiers());
    time_ = now();
    JGuiEditor* editor = frameworkEditor();
    if (!editor) {
        // Ignored wheel events travel on to the parent widget, which may scroll instead.
        e->ignore();
        return;
    }
    // Expiry is tested before re-arming, since armKeyDeadline overwrites the old deadline.
    if (keyDeadlinePassed()) keyTarget_ = -1;
    armKeyDeadline();
    fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
    JEvent event(&imp);
    if (editor->onMouseWheel(&event, mousePosition_, fxstrip::wheelSteps(e->angleDelta()), modifiers_)) {
        // The focus policy gives focus on clicks only, so the wheel has to request it, and does so
        // only when the editor used the rotation.
        setFocus(Qt::OtherFocusReason);
        e->accept();
    } else {
        e->ignore();
    }
    updateIfNeeded();
}

void DaxEditor::keyPressEvent(QKeyEvent* e)
{
    keyEvent(e, true);
}

void DaxEditor::keyReleaseEvent(QKeyEvent* e)
{
    keyEvent(e, false);
}

void DaxEditor::keyEvent(QKeyEvent* e, bool down)
{
    // Key events carry no pointer position, so it is taken from the cursor.
    const QPoint p = mapFromGlobal(QCursor::pos());
    mousePosition_ = {p.x(), p.y()};
    modifiers_ = fxstrip::frameworkModifiers(e->modifiers());
    time_ = now();
    JGuiEditor* editor = frameworkEditor();
    // A held key makes Qt send release and press pairs. Dropping the automatic releases gives the
    // editor repeated downs and one up at the end.
    if (!editor || (!down && e->isAutoRepeat())) {
        e->ignore();
        return;
    }
    if (down) {
        if (keyDeadlinePassed()) keyTarget_ = -1;
        armKeyDeadline();
    }
    fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
    JEvent event(&imp);
    const QString text = e->text();
    // Only a single printable ASCII character is passed on: "a" gives 97, while Control + A, whose
    // text is a control character, and accented letters give 0. The key code below is sent in
    // either case.
    const int32 character = text.size() == 1 && text.at(0).unicode() >= 0x20 && text.at(0).unicode() < 0x7F ? text.at(0).unicode() : 0;
    const int32 key = fxstrip::translateQtKey(e->key());
    const bool handled =
        down ? editor->onKeyDown(&event, character, modifiers_, key, time_) : editor->onKeyUp(&event, character, modifiers_, key, time_);
    if (handled) e->accept();
    else e->ignore();
    updateIfNeeded();
}

void DaxEditor::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
}

void DaxEditor::focusOutEvent(QFocusEvent* e)
{
    // A drag in progress is ended here with a release at the last known position; timerEvent would
    // otherwise go on sending moves for as long as the pane stays captured.
    if (JGuiEditor* editor = frameworkEditor(); editor && editor->getCapturedPane()) {
        fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, 0, modifiers_);
        JEvent event(&imp);
        (void)editor->onMouseUp(&event, mousePosition_, 0, modifiers_, now());  // the release the widget will not see
    }
    resetKeyTarget();
    updateIfNeeded();
    QWidget::focusOutEvent(e);
}

void DaxEditor::enterEvent(QEnterEvent* e)
{
    // Kept for the timer, which repeats the hover test with it as the pointer moves or the panes
    // change.
    inside_ = true;
    updateHover(inside_);
    QWidget::enterEvent(e);
}

void DaxEditor::leaveEvent(QEvent* e)
{
    inside_ = false;
    updateHover(inside_);
    QWidget::leaveEvent(e);
}

// The widget's heartbeat. It polls pointer, buttons and modifiers from the system instead of
// relying on Qt events, so state missed while the pointer was elsewhere is picked up on the next
// tick.
void DaxEditor::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != timerId_) {
        QWidget::timerEvent(e);
        return;
    }
    const QPoint p = mapFromGlobal(QCursor::pos());
    mousePosition_ = {p.x(), p.y()};
    buttons_ = fxstrip::frameworkButtons(QGuiApplication::mouseButtons());
    modifiers_ = fxstrip::frameworkModifiers(QGuiApplication::keyboardModifiers());
    time_ = now();
    if (keyDeadlinePassed()) resetKeyTarget();
    JGuiEditor* editor = frameworkEditor();
    if (!editor) return;
    fxstrip::JT4REventImp imp(this, &clock_, mousePosition_, buttons_, modifiers_);
    JEvent event(&imp);
    // A captured pane gets a move on each tick, even when the pointer stands still or is outside
    // the widget.
    if (editor->getCapturedPane()) (void)editor->onMouseMove(&event, mousePosition_, buttons_, modifiers_, time_);  // nothing to accept
    editor->onIdle(&event, mousePosition_, buttons_, modifiers_, time_);
    updateHover(inside_);
    updateIfNeeded();
}

// Here posted changes and meter words reach the editor. Whatever the event carried, it ends with
// the redraw check, which is all that a bare request needs.
void DaxEditor::customEvent(QEvent* e)
{
    if (static_cast<int>(e->type()) != fxstrip::kDaxEventType) {
        QWidget::customEvent(e);
        return;
    }
    auto* event = static_cast<DaxEvent*>(e);
    switch (event->carries) {
    case DaxEvent::Carries::Change:
        // A change of the channel shown before a switch is not this editor's any more.
        if (event->channel == static_cast<uint16>(channel_)) onMemoryChanged(event->address, event->value);
        break;
    case DaxEvent::Carries::Meter:
        // The words live only as long as this event, and the count may be 0, so an override must
        // check it before reading.
        onMeter(event->words.data(), static_cast<int32>(event->words.size()));
        break;
    case DaxEvent::Carries::Nothing:
        break;
    }
    updateIfNeeded();
}
