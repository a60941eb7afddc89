/*
 * Connects painted controls to a parameter bank on one side and to a host widget on the other. A
 * change in the bank reaches the observer, is posted as an event and ends in paramChangeEvent on
 * the control's own thread; a write goes to the bank and returns by that road. The host paints its
 * controls in list order and offers mouse events in the same order until one claims them, while
 * keys go to the control with key focus. An event filter drags the main window when a press misses
 * the controls.
 */
#include "toolkit/controller.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QToolTip>

#if TOOLKIT_BOUND
#include <objbase.h>
#endif

#include "toolkit/utilities.h"
#include "zuplugin/interfaces.h"

namespace toolkit {

#if TOOLKIT_BOUND
// Only hands the change on. A cleared control pointer answers with failure instead of being
// followed.
HRESULT STDMETHODCALLTYPE MemObserver::OnValueChanged(UINT16, UINT16, INT32 value, const char16_t* text)
{
    AbstractController* control = control_.load();
    if (!control) return E_FAIL;
    control->parameterChanged(value, text);
    return S_OK;
}

namespace {
// The read of a binding's first value (type 1012), posted at the binding and read on delivery.
class BindReadEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 12);
    explicit BindReadEvent(quint32 binding) : QEvent(kType), binding(binding) {}
    // Compared with binding_ on delivery, to recognise a read that belongs to an older binding.
    quint32 binding;
};
}  // namespace
#endif

AbstractController::AbstractController(QWidget* owner) : QObject(owner), owner_(owner) {}

AbstractController::~AbstractController()
{
#if TOOLKIT_BOUND
    IZuParmBank* bank = bank_.load();
    if (bank && observer_) {
        // The service calls the observer no more once Unadvise has returned; its result changes nothing here.
        (void)bank->Unadvise(paramId_, channel_, observer_);
    }
    delete observer_;
    observer_ = nullptr;
    if (bank) {
        // Cleared before the reference is given up, so bank_ does not point at a bank that this
        // control no longer holds.
        bank_.store(nullptr);
        bank->Release();
    }
#endif
}

void AbstractController::paint(QPainter*) {}
// The default handlers return false, meaning "not claimed", so the host goes on to the next
// control.
bool AbstractController::mousePressEvent(QMouseEvent*)
{
    return false;
}
bool AbstractController::mouseMoveEvent(QMouseEvent*)
{
    return false;
}
bool AbstractController::mouseReleaseEvent(QMouseEvent*)
{
    return false;
}
bool AbstractController::mouseDoubleClickEvent(QMouseEvent*)
{
    return false;
}
bool AbstractController::keyPressEvent(QKeyEvent*)
{
    return false;
}
bool AbstractController::keyReleaseEvent(QKeyEvent*)
{
    return false;
}
bool AbstractController::wheelEvent(QWheelEvent*)
{
    return false;
}
void AbstractController::paramChangeEvent(ParamChangeEvent*) {}
void AbstractController::meterChanged(const int*, int) {}

void AbstractController::parameterChanged(qint32 value, const char16_t* text)
{
#if TOOLKIT_BOUND
    // On the writing thread with the service's lock held: allocate and post, nothing else.
    if (bank_.load()) QCoreApplication::postEvent(this, new ParamChangeEvent(value, stringFromUtf16Buffer(text)));
#else
    (void)value;
    (void)text;
#endif
}

// The second half of the road begun in parameterChanged. A change still queued when the bank is
// gone is dropped, and the dynamic_cast guards against another event class with the same type
// number.
void AbstractController::customEvent(QEvent* event)
{
#if TOOLKIT_BOUND
    if (event->type() == ParamChangeEvent::kType && bank_.load()) {
        if (auto* change = dynamic_cast<ParamChangeEvent*>(event)) paramChangeEvent(change);
    }
#else
    (void)event;
#endif
}

// Answers the read posted by setParameter and leaves other events to QObject. If setParameter runs
// twice in a row and the counter goes to 5 and then 6, the event carrying 5 is dropped and only
// the second binding is read.
bool AbstractController::event(QEvent* event)
{
#if TOOLKIT_BOUND
    if (event->type() == BindReadEvent::kType) {
        const auto* read = static_cast<BindReadEvent*>(event);
        IZuParmBank* bank = bank_.load();
        if (read->binding != binding_ || !bank || !observer_) return true;  // an earlier binding's read
        // The first value comes by the same road as every later one (customEvent). When the
        // service cannot give the value or its text, nothing is delivered and the control keeps
        // showing its default (a value 0 with an empty text would blank a text control).
        INT32 value = 0;
        // Null at the start, so that freeing it below is harmless when a call fails before setting
        // it.
        char16_t* text = nullptr;
        if (SUCCEEDED(bank->GetValue(paramId_, channel_, &value, 0)) && SUCCEEDED(bank->GetValueText(paramId_, channel_, value, &text))) {
            ParamChangeEvent change(value, stringFromUtf16Buffer(text));
            // Called directly and not posted: a posted event would queue behind newer changes and
            // then overwrite them.
            customEvent(&change);
        }
        CoTaskMemFree(text);
        return true;
    }
#endif
    return QObject::event(event);
}

// update only schedules painting, so both the old and the new area are drawn after rect_ has
// changed.
void AbstractController::move(int x, int y)
{
    update();
    rect_.moveTo(x, y);
    update();
}

#if TOOLKIT_BOUND
// Moves the control to another parameter. The old observer is withdrawn with the old parameter and
// channel, so this has to happen before those fields are overwritten.
void AbstractController::setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank)
{
    IZuParmBank* old = bank_.load();
    if (old && observer_) {
        (void)old->Unadvise(paramId_, channel_, observer_);
        delete observer_;
        observer_ = nullptr;
    }
    paramId_ = paramId;
    channel_ = channel;
    if (!bank) return;
    observer_ = new MemObserver(this);
    // The control holds one reference per bank. Binding again to the same bank keeps the one it
    // has; a different bank is referenced before the old one is released.
    if (bank != old) {
        bank->AddRef();
        if (old) {
            bank_.store(nullptr);
            old->Release();
        }
        bank_.store(bank);
    }
    (void)bank->Advise(paramId, channel, observer_);  // a refused registration only means no later changes arrive
    // The first value is read when this event is delivered, not here: a change the unit reports
    // meanwhile (on the receive thread) is posted before it and delivered first, and posted
    // events are delivered in order, so the read always sees the latest value. A value read here
    // and posted after such a change would overwrite it on screen.
    QCoreApplication::postEvent(this, new BindReadEvent(++binding_));
}
#endif

// Does nothing without a bank. The echo arrives as a posted event, after this call has returned,
// so a caller must not expect paramChangeEvent to have run by then.
void AbstractController::writeValue(int value)
{
#if TOOLKIT_BOUND
    if (IZuParmBank* bank = bank_.load()) {
        // Every write comes back through the observer; a refused one shows as no change.
        (void)bank->SetValue(paramId_, channel_, value, 0, 0, true);
    }
#else
    (void)value;
#endif
}

// On false the caller must not use min and max, since they may not have been set. isSigned may be
// null.
bool AbstractController::getRange(int* min, int* max, bool* isSigned)
{
#if TOOLKIT_BOUND
    IZuParmBank* bank = bank_.load();
    if (!bank) return false;
    int s = 0;
    if (FAILED(bank->GetRange(paramId_, min, max, &s))) return false;
    if (isSigned) *isSigned = s != 0;
    return true;
#else
    (void)min;
    (void)max;
    (void)isSigned;
    return false;
#endif
}

// Follows the same rules as getRange, but asks for the channel as well.
bool AbstractController::getDefaultValue(int* value, bool* isSigned)
{
#if TOOLKIT_BOUND
    IZuParmBank* bank = bank_.load();
    if (!bank) return false;
    int s = 0;
    if (FAILED(bank->GetDefaultValue(paramId_, value, &s, channel_))) return false;
    if (isSigned) *isSigned = s != 0;
    return true;
#else
    (void)value;
    (void)isSigned;
    return false;
#endif
}

// A hidden control keeps its position but has no area, so the host neither paints it nor shows its
// tooltip, and MoveFrameFilter lets a drag start there. update and repaint use rect_ instead, so
// they still refresh the place of a control that has just been hidden.
QRect AbstractController::geometry() const
{
    if (visible_) return rect_;
    return QRect(rect_.x(), rect_.y(), 0, 0);
}

void AbstractController::update()
{
    if (owner_) owner_->update(rect_);
}

// Paints at once, before returning, while update waits for the event loop.
void AbstractController::repaint()
{
    if (owner_) owner_->repaint(rect_);
}

// ---- AbstractControllerWidget ---------------------------------------------------------------------

AbstractControllerWidget::AbstractControllerWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::WheelFocus);
}

AbstractControllerWidget::~AbstractControllerWidget()
{
    clearControllers(ownsControls_);
}

// The order of adding counts: earlier controls are painted first, beneath later ones, and are
// asked first about mouse events.
void AbstractControllerWidget::addController(AbstractController* control)
{
    if (control) controls_.append(control);
}

// Takes the control off the list without deleting it. keyFocus_ and tooltip_ are cleared so that
// neither refers to a control that has left.
void AbstractControllerWidget::removeController(AbstractController* control)
{
    controls_.removeAll(control);
    if (keyFocus_ == control) keyFocus_ = nullptr;
    if (tooltip_ == control) tooltip_ = nullptr;
}

void AbstractControllerWidget::clearControllers(bool destroy)
{
    // The members are emptied before anything is deleted, so code that runs during a deletion
    // finds no half-cleared list.
    const auto list = controls_;
    controls_.clear();
    keyFocus_ = nullptr;
    tooltip_ = nullptr;
    if (destroy)
        for (const auto& c : list) delete c.data();
}

// Skips entries whose control has been deleted elsewhere.
QList<AbstractController*> AbstractControllerWidget::controllers() const
{
    QList<AbstractController*> out;
    for (const auto& c : controls_)
        if (c) out.append(c.data());
    return out;
}

void AbstractControllerWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.setClipRect(area);
    for (const auto& c : snapshot())
        if (c && c->geometry().intersects(area)) c->paint(&painter);
}

void AbstractControllerWidget::mousePressEvent(QMouseEvent* event)
{
    for (const auto& c : snapshot())
        if (c && c->mousePressEvent(event)) return;
}

void AbstractControllerWidget::mouseMoveEvent(QMouseEvent* event)
{
    for (const auto& c : snapshot())
        if (c && c->mouseMoveEvent(event)) return;
}

void AbstractControllerWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    for (const auto& c : snapshot())
        if (c && c->mouseDoubleClickEvent(event)) return;
}

// Keeps key focus with one control: the previous holder loses it before the new one gets it.
// Called when a control claims a mouse release or a wheel event.
void AbstractControllerWidget::takeKeyFocus(AbstractController* control)
{
    if (keyFocus_ && keyFocus_ != control) keyFocus_->setKeyFocus(false);
    if (!control->hasKeyFocus()) {
        control->setKeyFocus(true);
        keyFocus_ = control;
    }
}

void AbstractControllerWidget::mouseReleaseEvent(QMouseEvent* event)
{
    for (const auto& c : snapshot()) {
        if (c && c->mouseReleaseEvent(event)) {
            // Tested again because the control may have been deleted by its own handler.
            if (c) takeKeyFocus(c);
            return;
        }
    }
}

void AbstractControllerWidget::wheelEvent(QWheelEvent* event)
{
    for (const auto& c : snapshot()) {
        if (c && c->wheelEvent(event)) {
            if (c) takeKeyFocus(c);
            return;
        }
    }
}

// Offers the key to the first control with key focus only. If none has it, QWidget handles the
// key.
void AbstractControllerWidget::keyPressEvent(QKeyEvent* event)
{
    for (const auto& c : snapshot()) {
        if (c && c->hasKeyFocus()) {
            (void)c->keyPressEvent(event);  // the focus control has the key whether it claims it or not
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void AbstractControllerWidget::keyReleaseEvent(QKeyEvent* event)
{
    for (const auto& c : snapshot()) {
        if (c && c->hasKeyFocus()) {
            (void)c->keyReleaseEvent(event);  // as for the press
            return;
        }
    }
    QWidget::keyReleaseEvent(event);
}

// When the widget loses focus, its control does too, and a control must claim a release or wheel
// event again before it receives keys.
void AbstractControllerWidget::focusOutEvent(QFocusEvent* event)
{
    if (keyFocus_) keyFocus_->setKeyFocus(false);
    keyFocus_ = nullptr;
    QWidget::focusOutEvent(event);
}

// Shows the text of the first active control under the pointer, and does not show it again while
// the pointer stays on that control. Leaving the widget clears tooltip_, so coming back shows the
// tip once more.
bool AbstractControllerWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        AbstractController* hit = nullptr;
        for (const auto& c : snapshot()) {
            if (c && c->isActive() && !c->text().isEmpty() && c->geometry().contains(help->pos())) {
                hit = c;
                break;
            }
        }
        if (hit) {
            if (hit != tooltip_) {
                QToolTip::showText(help->globalPos(), hit->text(), this, hit->geometry());
                tooltip_ = hit;
            }
        } else if (tooltip_) {
            QToolTip::hideText();
            tooltip_ = nullptr;
        }
    } else if (event->type() == QEvent::Leave) {
        if (tooltip_) QToolTip::hideText();
        tooltip_ = nullptr;
    }
    return QWidget::event(event);
}

// ---- MoveFrameFilter ------------------------------------------------------------------------------

MoveFrameFilter::MoveFrameFilter(QObject* parent, IZuMainWindow* mainWindow) : QObject(parent), mainWindow_(mainWindow) {}

// Drags the main window with the left or right button. A press, move or release that belongs to
// the drag is consumed by returning true, so the watched widget does not see it.
bool MoveFrameFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QObject::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Global coordinates, because the window moves along with the pointer and local positions
    // would shift with it.
    const QPoint global = mouse->globalPosition().toPoint();
    const bool dragButton = mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;
    if (type == QEvent::MouseButtonPress && dragButton) {
        auto* widget = qobject_cast<AbstractControllerWidget*>(watched);
        if (widget) {
            const QPoint pos = mouse->position().toPoint();
            for (AbstractController* c : widget->controllers())
                if (c->geometry().contains(pos)) return false;  // a press on a control is the widget's
        }
        dragging_ = true;
        lastX_ = global.x();
        lastY_ = global.y();
        return true;
    }
    // Tests only dragging_, since Qt reports no button for a move event. From 500, 300 to 507, 298
    // the window moves by 7, -2, and the new point becomes the base for the next move.
    if (type == QEvent::MouseMove && dragging_) {
        const QPoint delta(global.x() - lastX_, global.y() - lastY_);
        if (delta.isNull()) return true;
        lastX_ = global.x();
        lastY_ = global.y();
        if (mainWindow_) mainWindow_->moveBy(delta);
        return true;
    }
    if (type == QEvent::MouseButtonRelease && dragging_ && dragButton) {
        dragging_ = false;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace toolkit
