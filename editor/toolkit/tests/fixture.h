// Shared pieces of the toolkit tests: a shown host widget, a control that records what reaches it,
// and mouse, wheel and key events sent straight to a widget.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qtwin/testing.h"
#include "toolkit/controller.h"
#include "toolkit/utilities.h"

namespace toolkit::testing {

class Host : public toolkit::AbstractControllerWidget {
public:
    Host()
    {
        setGeometry(100, 100, 300, 200);
        show();
        qtwin::testing::processEvents();
    }
};

struct Received {
    qint32 value;
    QString text;
    bool onGuiThread;
};

// A control that claims presses inside its rectangle and records parameter changes.
class Recorder : public toolkit::AbstractController {
public:
    Recorder(QWidget* owner, const QRect& r) : toolkit::AbstractController(owner) { rect_ = r; }
    void paramChangeEvent(toolkit::ParamChangeEvent* e) override
    {
        received.push_back({e->value(), e->text(), QThread::currentThread() == qApp->thread()});
    }
    void paint(QPainter*) override { ++paints; }
    bool mousePressEvent(QMouseEvent* e) override { return hit(e, presses); }
    bool mouseMoveEvent(QMouseEvent* e) override { return hit(e, moves); }
    bool mouseReleaseEvent(QMouseEvent* e) override { return hit(e, releases); }
    bool wheelEvent(QWheelEvent* e) override
    {
        ++offeredWheels;
        return geometry().contains(e->position().toPoint());
    }
    bool keyPressEvent(QKeyEvent*) override
    {
        ++keys;
        return true;
    }
    std::vector<Received> received;
    int paints = 0, presses = 0, moves = 0, releases = 0, offered = 0, offeredWheels = 0, keys = 0;
    bool removeSelfOnPress = false;

private:
    bool hit(QMouseEvent* e, int& counter)
    {
        ++offered;
        if (!geometry().contains(e->position().toPoint())) return false;
        ++counter;
        if (removeSelfOnPress) {
            static_cast<toolkit::AbstractControllerWidget*>(owner_)->removeController(this);
            deleteLater();
        }
        return true;
    }
};

inline void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = {})
{
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, pos, b);
}
inline void release(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, pos, b);
}
inline void moveTo(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void doubleClick(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonDblClick, pos, b);
}
inline void wheel(QWidget* w, QPoint pos, int deltaY)
{
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}
inline void key(QWidget* w, int k, QEvent::Type type = QEvent::KeyPress, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent e(type, k, m, text);
    QApplication::sendEvent(w, &e);
}

// Sets what queryKeyboardModifiers reports for the scope; afterwards no key is held. The tests never
// read the offscreen keyboard, whose state the key events of earlier tests may have changed
// (environment.cpp holds it at no key for the whole run).
class HeldKeys {
public:
    explicit HeldKeys(Qt::KeyboardModifiers m) { setQueriedKeyboardModifiers(m); }
    ~HeldKeys() { setQueriedKeyboardModifiers(Qt::NoModifier); }
};

}  // namespace toolkit::testing
