/*
 * Paints controls that are not widgets themselves and hands them the mouse input of the panel that
 * holds them. A repaint passes through paintEvent(): the palette's window brush, then the
 * paintBackground() hook, then the controls. A mouse event goes through route() until one handler
 * returns true; AboutWidget takes its presses out of that path and turns an unclaimed one into
 * closed(). Controls are found again by their place in the list, so arrange() and
 * setButtonEnabled() depend on the order of the addController() calls in the constructors.
 */
#include "areawidgets.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>

#include "editorcommon.h"

using namespace toolkit;

namespace htEditor {

// ---- AreaWidget ----------------------------------------------------------------------------------

AreaWidget::AreaWidget(QWidget* parent) : AbstractControllerWidget(parent) {}

// Unlists the control before deleting it, so that the list never holds a dead pointer. An index
// outside the list does nothing.
void AreaWidget::removeController(int index)
{
    AbstractController* control = controller(index);
    if (!control) return;
    AbstractControllerWidget::removeController(control);
    delete control;
}

// Null for a negative index or one past the end, so callers can test the result instead of the
// range.
AbstractController* AreaWidget::controller(int index) const
{
    const QList<AbstractController*> list = controllers();
    return index >= 0 && index < list.size() ? list[index] : nullptr;
}

void AreaWidget::paintBackground(QPainter*) {}

// Each QPointer turns null when its control is destroyed, so a loop over this copy can skip
// controls that an earlier handler deleted.
QList<QPointer<AbstractController>> AreaWidget::guarded() const
{
    QList<QPointer<AbstractController>> list;
    for (AbstractController* c : controllers()) list.append(c);
    return list;
}

void AreaWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.setClipRect(area);
    painter.fillRect(area, palette().brush(palette().currentColorGroup(), QPalette::Window));
    paintBackground(&painter);
    // Later controls paint over earlier ones; those wholly outside the exposed rectangle are
    // skipped.
    for (AbstractController* c : controllers())
        if (c->geometry().intersects(area)) c->paint(&painter);
}

void AreaWidget::route(QMouseEvent* event, bool (AbstractController::*handler)(QMouseEvent*))
{
    for (const QPointer<AbstractController>& c : guarded())
        if (c && (c.data()->*handler)(event)) return;
    QWidget* parent = parentWidget();
    if (!parent) return;
    // The position is relative to this panel, so its own offset in the parent is added: a press at
    // (5, 6) in a panel at (100, 2) reaches the parent as (105, 8). The global position needs no
    // change.
    const QPointF position = event->position() + QPointF(x(), y());
    QMouseEvent forwarded(event->type(), position, event->globalPosition(), event->button(), event->buttons(), event->modifiers());
    // sendEvent() delivers before it returns, so the event may live on the stack.
    QCoreApplication::sendEvent(parent, &forwarded);
}

void AreaWidget::mousePressEvent(QMouseEvent* event)
{
    route(event, &AbstractController::mousePressEvent);
}

void AreaWidget::mouseMoveEvent(QMouseEvent* event)
{
    route(event, &AbstractController::mouseMoveEvent);
}

void AreaWidget::mouseReleaseEvent(QMouseEvent* event)
{
    route(event, &AbstractController::mouseReleaseEvent);
}

// ---- AboutWidget ---------------------------------------------------------------------------------

AboutWidget::AboutWidget(QWidget* parent) : AreaWidget(parent), picture_(QStringLiteral(":/images/rho_bak_about.png"))
{
    // close() then also deletes the box, so no pointer to it may be used afterwards without a
    // guard.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette p = palette();
    // With alpha 0 the fill in paintEvent() leaves the parent's content visible under the
    // translucent rectangles of paintBackground().
    p.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    setPalette(p);
    auto* close = new PushButtonController(this, QPoint(11, 11), QStringLiteral(":/images/rho_nsw_close.png"));
    connect(close, &PushButtonController::clicked, this, &AboutWidget::closed);
    addController(close);
    // Taken before arrange() first moves the button. homes_ runs parallel to the control list: a
    // further control needs its entry here in the same order, or arrange() leaves it where it is.
    homes_.append(close->rect().topLeft());
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &AboutWidget::closed);
    show();
}

QString AboutWidget::productLine()
{
    return QStringLiteral("ZE Zoruro") + QStringLiteral(" V") + QStringLiteral("1.6.0");
}

QString AboutWidget::legalNotice()
{
    return QStringLiteral("Copyright (C) 2008 Jemora. All rights reserved.");
}

void AboutWidget::clicked_closeButton()
{
    close();
}

// Does not use route(), so a press beside the controls closes the box and never reaches the
// parent.
void AboutWidget::mousePressEvent(QMouseEvent* event)
{
    for (const QPointer<AbstractController>& c : guarded())
        if (c && c->mousePressEvent(event)) return;
    emit closed();
}

void AboutWidget::arrange(int width, int height)
{
    resize(width, height);
    // Centres the picture below a strip of 25 pixels: with height 625 and a picture 300 high, (625
    // - 300 - 25) / 2 + 25 = 175. paintBackground() works out the same place by its own formula,
    // so change both together or the button leaves the picture.
    const int top = (height - picture_.height() - 25) / 2 + 25;
    const QList<AbstractController*> list = controllers();
    for (int i = 0; i < list.size() && i < homes_.size(); ++i)
        list[i]->move(width / 2 - picture_.width() / 2 + homes_[i].x(), homes_[i].y() + top);
}

void AboutWidget::paintBackground(QPainter* painter)
{
    const int w = width();
    const int h = height();
    // QRect built from two points includes both corners: this one ends at row 25 and the next
    // starts at row 26, so the translucent colours do not overlap.
    painter->fillRect(QRect(QPoint(1, 1), QPoint(w - 5, 25)), QColor(17, 17, 17, 64));
    painter->fillRect(QRect(QPoint(1, 26), QPoint(w - 5, h - 5)), QColor(83, 83, 83, 192));
    const int x = w / 2 - picture_.width() / 2;
    const int y = (h - 25) / 2 - picture_.height() / 2 + 25;
    painter->drawImage(x, y, picture_);
    painter->setPen(QColor(153, 153, 153));
    painter->setFont(editorFonts().expanded);
    painter->drawText(x + 29, y + 219, productLine());
    painter->drawText(x + 29, y + 219 + 17, legalNotice());
}

// ---- HelpAreaWidget ------------------------------------------------------------------------------

HelpAreaWidget::HelpAreaWidget(QWidget* parent) : AreaWidget(parent)
{
    QPalette p = palette();
    const QBrush background(QImage(QStringLiteral(":/images/help_background.png")));
    // paintEvent() takes the brush of the current colour group, so all three need the picture for
    // it to stay when the window becomes inactive or disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) p.setBrush(g, backgroundRole(), background);
    setPalette(p);
    resize(63, 154);
    struct Button {
        const char* image;
        QPoint place;
        QRect area;
        void (HelpAreaWidget::*signal)();
    };
    const Button buttons[] = {
        {":/images/rho_nsw_setup.png", {22, 27}, QRect(QPoint(16, 11), QPoint(46, 20)), &HelpAreaWidget::setupClicked},
        {":/images/rho_nsw_about.png", {22, 75}, QRect(QPoint(16, 58), QPoint(46, 67)), &HelpAreaWidget::aboutClicked},
        {":/images/rho_nsw_help.png", {22, 121}, QRect(QPoint(16, 105), QPoint(46, 114)), &HelpAreaWidget::helpClicked},
    };
    for (const Button& b : buttons) {
        auto* button = new PushButtonController(this, b.place, QString::fromLatin1(b.image));
        connect(button, &PushButtonController::clicked, this, b.signal);
        addController(button);
    }
    // A second loop, so that the pictures hold indices 0 to 2 and the click areas 3 to 5 in the
    // same order; setButtonEnabled() finds an area by adding 3.
    for (const Button& b : buttons) {
        auto* area = new PushButtonController(this, b.area.topLeft(), QString());
        area->setRect(b.area);
        connect(area, &PushButtonController::clicked, this, b.signal);
        addController(area);
    }
}

void HelpAreaWidget::setButtonEnabled(bool enabled, int index)
{
    const QList<AbstractController*> list = controllers();
    auto set = [&](int i) {
        if (i < 0 || i >= list.size()) return;
        list[i]->setEnabled(enabled);
        update(list[i]->rect());
    };
    // Index 1 switches controls 1 and 4; -1 switches the pairs 0/3, 1/4 and 2/5 and stops at 3.
    // The range check in set() drops a partner past the end, such as 6 for index 3.
    for (int i = 0; i < list.size(); ++i) {
        if (index != -1 && i != index) continue;
        if (index == -1 && i >= 3) break;  // the click areas follow their buttons
        set(i);
        set(i + 3);
    }
}

// ---- SystemAreaWidget ----------------------------------------------------------------------------

SystemAreaWidget::SystemAreaWidget(QWidget* parent) : AreaWidget(parent)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(17, 17, 17, 0));
    setPalette(p);
    auto* close = new PushButtonController(this, QPoint(0, 0), QStringLiteral(":/images/rho_nsw_close.png"));
    connect(close, &PushButtonController::clicked, this, &SystemAreaWidget::closeClicked);
    addController(close);
    const QImage minimizeImage(QStringLiteral(":/images/rho_nsw_minimum.png"));
    auto* minimize = new PushButtonController(this, QPoint(20, 0), QStringLiteral(":/images/rho_nsw_minimum.png"));
    connect(minimize, &PushButtonController::clicked, this, &SystemAreaWidget::clicked_minimizeButton);
    addController(minimize);
    // The width reaches to the right edge of the minimize image, which starts at x = 20, and the
    // height is half the image's: an image of 16 x 32 gives a panel of 36 x 16.
    resize(minimizeImage.width() + 20, minimizeImage.height() / 2);
}

void SystemAreaWidget::clicked_minimizeButton()
{
    // Only the direct parent is asked, and showMinimized() affects windows only, so the panel must
    // sit directly in the window.
    if (QWidget* parent = parentWidget()) parent->showMinimized();
}

}  // namespace htEditor
