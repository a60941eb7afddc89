/*
 * Draws buttons from picture sheets and turns mouse events into signals and parameter writes. A
 * sheet stacks the states in rows, with an optional second column for the inactive look, and one
 * cell of it sets the control's size. A push button arms on press, disarms when the mouse moves
 * off and clicks on release. The toggle button flips on release and then runs the push button's
 * handling, while the simple one flips on press. Incoming parameter changes only update the
 * display. The group follows the toggled signals and unchecks the previous button.
 */
#include "toolkit/buttons.h"

#include <QMouseEvent>
#include <QPainter>

#include "qtwin/fonts.h"

namespace toolkit {

// ---- PushButtonController -------------------------------------------------------------------------

PushButtonController::PushButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns)
    : PushButtonController(owner, position, imagePath, twoColumns, 2)
{}

PushButtonController::PushButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns, int rows)
    : AbstractController(owner), image_(imagePath)
{
    imagePtr_ = &image_;
    // One cell of the sheet: an 80 x 60 picture with two columns and three rows gives a 40 x 20
    // control. The row count must match the rows that paint() picks.
    rect_ = QRect(position, QSize(twoColumns ? image_.width() / 2 : image_.width(), image_.height() / rows));
}

void PushButtonController::setCaptionFont(const QFont& font)
{
    font_ = qtwin::mappedFont(font);
}

int PushButtonController::sourceColumn() const
{
    // Only a two-column sheet is wider than its cell, so a one-column button looks the same when
    // inactive.
    return (imagePtr_->width() > rect_.width() && !isActive()) ? rect_.width() : 0;
}

void PushButtonController::paint(QPainter* painter)
{
    const int sy = down_ ? rect_.height() : 0;
    painter->drawImage(rect_.topLeft(), *imagePtr_, QRect(sourceColumn(), sy, rect_.width(), rect_.height()));
    if (!caption.isEmpty()) {
        painter->setFont(font_);
        painter->drawText(rect_, Qt::AlignCenter, caption);
    }
}

bool PushButtonController::mousePressEvent(QMouseEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    // Other mouse buttons are reported as handled over the control but change nothing.
    if (event->button() != Qt::LeftButton) return true;
    down_ = true;
    repaint();
    emit pressed();
    return true;
}

// Leaving the control ends the press without released() or clicked(), and coming back does not arm
// it again.
bool PushButtonController::mouseMoveEvent(QMouseEvent* event)
{
    if (!isActive() || !down_) return false;
    if (geometry().contains(event->position().toPoint())) return true;
    down_ = false;  // moved off: the press is cancelled without a click
    repaint();
    return false;
}

bool PushButtonController::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    if (event->button() == Qt::LeftButton && down_) {
        // Cleared before the signals, so their slots already find the button up.
        down_ = false;
        emit released();
        emit clicked();
        repaint();
    }
    return true;
}

bool PushButtonController::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press, so quick clicking would otherwise lose
    // every other click. The call is virtual: a subclass's own press handling runs.
    return mousePressEvent(event);
}

// ---- ToggleButtonController -----------------------------------------------------------------------

ToggleButtonController::ToggleButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns,
                                               bool threeRows)
    : ToggleButtonController(owner, position, imagePath, twoColumns, threeRows, 0)
{}

// The unnamed int carries no value and only selects this overload.
ToggleButtonController::ToggleButtonController(QWidget* owner, const QPoint& position, const QString& imagePath, bool twoColumns,
                                               bool threeRows, int)
    : PushButtonController(owner, position, imagePath, twoColumns, threeRows ? 3 : 2), threeRows_(threeRows)
{}

void ToggleButtonController::setChecked(bool checked)
{
    // toggled() goes out only on a real change, which ends the recursion when a slot calls
    // setChecked() again. Nothing is written to the parameter here.
    const bool changed = checked != checked_;
    checked_ = checked;
    if (changed) emit toggled(checked);
    repaint();
}

void ToggleButtonController::writeChecked(bool on)
{
    writeValue(inverted_ ? !on : on);
}

bool ToggleButtonController::mouseReleaseEvent(QMouseEvent* event)
{
    if (isActive() && geometry().contains(event->position().toPoint()) && event->button() == Qt::LeftButton && down_) {
        checked_ = !checked_;
        repaint();
        writeChecked(checked_);
        emit toggled(checked_);
    }
    // Runs last because it clears down_, which the test above needs. The order is therefore
    // toggled(), released(), clicked().
    return PushButtonController::mouseReleaseEvent(event);
}

void ToggleButtonController::paramChangeEvent(ParamChangeEvent* event)
{
    const bool blocked = blockSignals(true);
    // Any nonzero value counts as on; when inverted, 0 means checked.
    bool state = event->value() != 0;
    if (inverted_) state = !state;
    if (state != checked_) {
        checked_ = state;
        emit toggled(state);  // reaches nobody: signals are blocked
    }
    blockSignals(blocked);
    repaint();
}

void ToggleButtonController::paint(QPainter* painter)
{
    const int h = rect_.height();
    int sy = 0;
    // With cells 20 high, pressed reads from y = 40, checked from 20 and unchecked from 0. Two-row
    // sheets share the second row for checked and pressed.
    if (threeRows_) sy = down_ ? 2 * h : (checked_ ? h : 0);
    else sy = (checked_ || down_) ? h : 0;
    painter->drawImage(rect_.topLeft(), *imagePtr_, QRect(sourceColumn(), sy, rect_.width(), h));
    if (!caption.isEmpty()) {
        painter->setFont(font_);
        painter->setPen(checked_ ? Qt::white : Qt::gray);
        painter->drawText(rect_, Qt::AlignCenter, caption);
    }
}

// ---- SimpleToggleButtonController -----------------------------------------------------------------

SimpleToggleButtonController::SimpleToggleButtonController(QWidget* owner, const QPoint& position, const QString& imagePath,
                                                           bool twoColumns)
    : ToggleButtonController(owner, position, imagePath, twoColumns, false, 0)
{}

bool SimpleToggleButtonController::mousePressEvent(QMouseEvent* event)
{
    if (!isActive() || !geometry().contains(event->position().toPoint())) return false;
    if (event->button() != Qt::LeftButton) return true;
    checked_ = !checked_;
    emit toggled(checked_);
    repaint();
    // Written after toggled(), so a state that a slot has restored is the one sent: clicking a
    // group's current button flips it off, the group checks it again, and on is written.
    writeValue(inverted_ ? !checked_ : checked_);
    return true;
}

// The press did all the work and never set down_, so nothing is left to finish.
bool SimpleToggleButtonController::mouseReleaseEvent(QMouseEvent*)
{
    return false;
}

void SimpleToggleButtonController::paint(QPainter* painter)
{
    painter->drawImage(rect_.topLeft(), *imagePtr_, QRect(sourceColumn(), checked_ ? rect_.height() : 0, rect_.width(), rect_.height()));
}

// ---- ButtonGroup ----------------------------------------------------------------------------------

void ButtonGroup::addButton(ToggleButtonController* button)
{
    if (!button) return;
    connect(button, &ToggleButtonController::toggled, this, &ButtonGroup::button_toggled);
    connect(button, &PushButtonController::pressed, this, &ButtonGroup::button_pressed);
    connect(button, &PushButtonController::released, this, &ButtonGroup::button_released);
}

void ButtonGroup::button_toggled(bool)
{
    auto* button = qobject_cast<ToggleButtonController*>(sender());
    if (!button) return;
    if (button == current_) {
        button->setChecked(true);  // the current button cannot be switched off by clicking it
        return;
    }
    if (current_) {
        // Blocked because the old button is still current_: its toggled(false) would re-enter this
        // slot and check it again.
        const bool blocked = current_->blockSignals(true);
        current_->setChecked(false);
        current_->blockSignals(blocked);
        current_->repaint();
    }
    current_ = button;
    emit buttonChanged(button);
}

void ButtonGroup::button_pressed()
{
    if (auto* button = qobject_cast<ToggleButtonController*>(sender())) emit buttonPressed(button);
}

void ButtonGroup::button_released()
{
    if (auto* button = qobject_cast<ToggleButtonController*>(sender())) emit buttonReleased(button);
}

}  // namespace toolkit
