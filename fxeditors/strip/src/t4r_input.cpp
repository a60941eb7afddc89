/*
 * Carries Qt input and an inline line edit to the editor framework. An event keeps the position,
 * buttons and modifiers it was built with, while its time comes from the clock at each call. The
 * text field holds its text in a buffer: open() makes the line edit on first use, fills it from
 * the buffer and shows it, the line edit's signals report the end of editing to the owner, and
 * close() copies changed text back. The matrix menu opens nothing.
 */
#include "fxstrip/t4r_input.h"

#include <QCursor>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <cstring>

#include "jframework/gui_canvas.h"
#include "qtwin/fonts.h"

namespace fxstrip {

// ---- events

JT4REventImp::JT4REventImp(QWidget* widget, const qtwin::GuiElapsedTimer* clock, const JPoint& position, int32 buttons, int32 modifiers)
    : widget_(widget), clock_(clock), position_(position), buttons_(buttons), modifiers_(modifiers)
{}

JT4REventImp::~JT4REventImp() = default;

void JT4REventImp::getMousePosition(JPoint* out)
{
    if (out) *out = position_;
}

int32 JT4REventImp::getMouseButtons()
{
    return buttons_;
}

int32 JT4REventImp::getModifiers()
{
    return modifiers_;
}

uint32 JT4REventImp::getTime()
{
    // Without a clock the time is 0.
    return clock_ ? static_cast<uint32>(clock_->elapsed()) : 0;
}

int32 JT4REventImp::getDoubleClickTime()
{
    return kDoubleClickMs;
}

void JT4REventImp::setDefaultCursor()
{
    if (widget_) widget_->setCursor(Qt::ArrowCursor);
}

void JT4REventImp::setCursor(int32 kind)
{
    if (widget_) widget_->setCursor(kind == kHandCursor ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void JT4REventImp::showCursor()
{
    // Drops the widget's own shape, so it shows its parent's cursor again; setDefaultCursor()
    // instead pins an arrow on the widget.
    if (widget_) widget_->unsetCursor();
}

void JT4REventImp::hideCursor()
{
    if (widget_) widget_->setCursor(Qt::BlankCursor);
}

void JT4REventImp::setMousePosition(const JPoint& point)
{
    if (!widget_) return;
    const QPoint screen = widget_->mapToGlobal(QPoint(point.x, point.y));
    // The position is compared first, so a pointer that is already there is not moved again.
    if (QCursor::pos() != screen) QCursor::setPos(screen);
}

void JT4REventImp::getCurrentMousePosition(JPoint* out)
{
    if (!out) return;
    // This is the pointer's place now, not the one stored in the event. Without a widget it stays
    // in screen coordinates.
    const QPoint p = widget_ ? widget_->mapFromGlobal(QCursor::pos()) : QCursor::pos();
    *out = {p.x(), p.y()};
}

// ---- the text field

JT4RTextEditImp::JT4RTextEditImp() = default;

JT4RTextEditImp::~JT4RTextEditImp()
{
    // The line edit is also a child of a widget. Deleting it here takes it out of that parent,
    // which then does not delete it again.
    delete field_.data();
}

void JT4RTextEditImp::setOwner(JTextEdit* owner)
{
    owner_ = owner;
}

void JT4RTextEditImp::setText(const char* text)
{
    // Null counts as an empty text. Only the buffer changes: a field already on screen shows the
    // new text at the next open().
    jframework_fx::copyTextField(text_, text ? text : "");
}

void JT4RTextEditImp::getText(char* buffer, int32 length)
{
    jframework_fx::copyGetterText(buffer, length, text_);
}

bool JT4RTextEditImp::open(JEvent* event, const JPoint&, int32, int32, uint32)
{
    // The line edit is made once and then reused, so the event, the owner's bounds, the font and
    // the colours matter only on the first successful open. Later calls just refill and show it.
    if (!field_) {
        auto* imp = event ? dynamic_cast<JT4REventImp*>(event->getImp()) : nullptr;
        QWidget* parent = imp ? imp->getWidget() : nullptr;
        if (!parent || !owner_) return false;
        auto* field = new QLineEdit(parent);
        field_ = field;
        connect(field, &QLineEdit::returnPressed, this, &JT4RTextEditImp::acceptEnterKey);
        connect(field, &QLineEdit::editingFinished, this, &JT4RTextEditImp::acceptFocusOut);
        field->setFrame(false);
        field->setMaxLength(kMaxFieldLength);
        const jframework_fx::JRect b = owner_->getBounds();
        const JPoint o = owner_->getAbsoluteOrigin();
        // The field reaches two pixels past the owner on both sides: bounds from 10 to 50 at an
        // origin of 100 give x 108 and width 44.
        field->setGeometry(b.left + o.x - 2, b.top + o.y, b.right - b.left + 4, b.bottom - b.top);
        field->setFocusPolicy(Qt::ClickFocus);
        field->setAlignment(Qt::AlignCenter);
        QFont font = field->font();
        font.setFamily(QStringLiteral("Arial"));
        font.setPixelSize(kFieldFontPixels);
        field->setFont(qtwin::mappedFont(font));
        QPalette palette = field->palette();
        // Each colour group gets the same pair, so the field stays black on white when its window
        // loses activation or it is disabled.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Text, QColor(0, 0, 0));
            palette.setColor(group, QPalette::Base, QColor(255, 255, 255));
        }
        field->setPalette(palette);
    }
    // setText() also clears the line edit's modified flag, so close() takes only what is typed
    // after this point.
    field_->setText(QString::fromLatin1(text_));
    field_->selectAll();
    field_->show();
    field_->setCursor(Qt::IBeamCursor);
    field_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool JT4RTextEditImp::close(bool)
{
    // A field that is not visible counts as closed, so a second close answers false and leaves the
    // buffer alone.
    if (!field_ || !field_->isVisible()) return false;
    // Raised before hide(), because finish() checks it and would otherwise report a focus loss to
    // the owner from inside this close.
    closing_ = true;
    const bool taken = field_->isModified();
    if (taken) {
        // Latin-1 has one byte per character, so the cut at the length limit splits none.
        const QByteArray typed = field_->text().toLatin1().left(jframework_fx::kMaxTextLength);
        jframework_fx::copyTextField(text_, typed.constData());
    }
    field_->unsetCursor();
    // Hiding a focused field ends its editing: that is this close, not another.
    field_->hide();
    closing_ = false;
    // True only when the user changed the text. The modified flag stays set until the next open()
    // or clearModified().
    return taken;
}

bool JT4RTextEditImp::isOpen()
{
    return field_ && field_->isVisible();
}

bool JT4RTextEditImp::isModified()
{
    return field_ && field_->isModified();
}

void JT4RTextEditImp::clearModified()
{
    if (field_) field_->setModified(false);
}

// The line edit is a child widget and paints itself, so the canvas gets nothing from here.
void JT4RTextEditImp::drawActive(jframework_fx::JCanvas*, uint32) {}
void JT4RTextEditImp::drawInactive(jframework_fx::JCanvas*, uint32) {}

bool JT4RTextEditImp::onMouseDown(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JT4RTextEditImp::onMouseMove(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JT4RTextEditImp::onMouseUp(JEvent*, const JPoint&, int32, int32, uint32)
{
    return false;
}

bool JT4RTextEditImp::onKeyDown(JEvent*, int32, int32, int32 key, uint32)
{
    if (key != jframework_fx::kKeyEscape) return false;
    // The flag is cleared before the owner hears of the focus loss, so a close() made in answer
    // finds nothing to take and the old text stays.
    clearModified();
    if (owner_) (void)owner_->dispatchFocusLost(false);
    return true;
}

bool JT4RTextEditImp::onKeyRepeat(JEvent*, int32, int32, int32, uint32)
{
    return false;
}

bool JT4RTextEditImp::onKeyUp(JEvent*, int32, int32, int32, uint32)
{
    return false;
}

void JT4RTextEditImp::onMouseHover(JEvent*, const JPoint&, int32, int32, uint32) {}

void JT4RTextEditImp::finish()
{
    // Both signals end up here: Enter sends returnPressed and editingFinished, a loss of focus
    // only editingFinished.
    if (field_ && owner_ && !closing_) (void)owner_->dispatchFocusLost(true);
}

void* JT4RTextEditImp::qt_metacast(const char* name)
{
    if (!name) return nullptr;
    if (std::strcmp(name, "JT4RTextEditImp") == 0) return this;
    // A void pointer carries no type, so the base must be converted first: its address may differ
    // from that of the whole object.
    if (std::strcmp(name, "JTextEditImp") == 0) return static_cast<JTextEditImp*>(this);
    return QObject::qt_metacast(name);
}

void JT4RTextEditImp::acceptEnterKey()
{
    finish();
}

void JT4RTextEditImp::acceptFocusOut()
{
    finish();
}

// ---- matrix menus

JT4RMatrixMenuImp::~JT4RMatrixMenuImp() = default;

bool JT4RMatrixMenuImp::popup(JEvent*, const JPoint&, int32, int32, uint32)
{
    // False tells the caller that no menu came up.
    return false;
}

bool JT4RMatrixMenuImp::finishPopup(bool)
{
    return false;
}

}  // namespace fxstrip
