#include "qtwin/input.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWindow>

QT_BEGIN_NAMESPACE
// Qt's entry for a window system's mouse event, delivered synchronously (QtGui exports it for its
// test library).
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace qtwin {

namespace {

// The window system's state of this program's mouse (GUI thread): the buttons held and the time of
// the last event, which makes two presses in a gesture a double click and keeps apart gestures.
Qt::MouseButtons gHeld;
int gTimestamp = 0;

QWidget* topLevel(QWidget* mainWindow, const QString& title)
{
    if (title.isEmpty()) return mainWindow && mainWindow->isVisible() ? mainWindow : nullptr;
    // Another window of the title before the main window: a message box titled as the program's
    // window is the one asked for (the main window needs no title).
    QWidget* loose = nullptr;
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const bool exact = w->windowTitle() == title;
        if (!exact && w->windowTitle().compare(title, Qt::CaseInsensitive) != 0) continue;
        if (w == mainWindow) main = w;
        else if (exact) return w;
        else if (!loose) loose = w;
    }
    return loose ? loose : main;
}

Qt::KeyboardModifiers modifiersOf(std::uint8_t bits)
{
    Qt::KeyboardModifiers m;
    if (bits & sim::kInputShift) m |= Qt::ShiftModifier;
    if (bits & sim::kInputControl) m |= Qt::ControlModifier;
    if (bits & sim::kInputAlt) m |= Qt::AltModifier;
    return m;
}

// The Qt key of a virtual-key code, with the text it types; Qt::Key_unknown for a code it has none.
Qt::Key keyOf(std::uint32_t vk, bool shift, QString* text)
{
    text->clear();
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
        *text = QChar(shift || vk <= '9' ? char16_t(vk) : char16_t(vk + 32));
        return Qt::Key(vk);
    }
    if (vk >= 0x70 && vk <= 0x7B) return Qt::Key(Qt::Key_F1 + int(vk - 0x70));
    switch (vk) {
    case 0x08:
        *text = QStringLiteral("\b");
        return Qt::Key_Backspace;
    case 0x09:
        *text = QStringLiteral("\t");
        return Qt::Key_Tab;
    case 0x0D:
        *text = QStringLiteral("\r");
        return Qt::Key_Return;
    case 0x1B:
        *text = QStringLiteral("\x1b");
        return Qt::Key_Escape;
    case 0x20:
        *text = QStringLiteral(" ");
        return Qt::Key_Space;
    case 0x21:
        return Qt::Key_PageUp;
    case 0x22:
        return Qt::Key_PageDown;
    case 0x23:
        return Qt::Key_End;
    case 0x24:
        return Qt::Key_Home;
    case 0x25:
        return Qt::Key_Left;
    case 0x26:
        return Qt::Key_Up;
    case 0x27:
        return Qt::Key_Right;
    case 0x28:
        return Qt::Key_Down;
    case 0x2E:
        return Qt::Key_Delete;
    default:
        return Qt::Key_unknown;
    }
}

}  // namespace

LONG_PTR deliverInput(QWidget* mainWindow, const QString& title, const sim::InputEvent& e)
{
    QWidget* top = topLevel(mainWindow, title);
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (!window) return sim::kInputNoWindow;
    const QPoint local(e.x, e.y);
    if (!top->rect().contains(local)) return sim::kInputOutside;
    const QPointF global = top->mapToGlobal(QPointF(local));
    const Qt::KeyboardModifiers modifiers = modifiersOf(e.modifiers);
    const Qt::MouseButton button = e.button == sim::InputButton::Left    ? Qt::LeftButton
                                   : e.button == sim::InputButton::Right ? Qt::RightButton
                                                                         : Qt::NoButton;
    switch (e.kind) {
    case sim::InputKind::Press:
    case sim::InputKind::Release:
    case sim::InputKind::Move: {
        if (e.kind != sim::InputKind::Move && button == Qt::NoButton) return sim::kInputRefused;
        QEvent::Type type = QEvent::MouseMove;
        if (e.kind == sim::InputKind::Press) {
            gHeld |= button;
            type = QEvent::MouseButtonPress;
        } else if (e.kind == sim::InputKind::Release) {
            gHeld &= ~Qt::MouseButtons(button);
            type = QEvent::MouseButtonRelease;
        }
        ++gTimestamp;
        qt_handleMouseEvent(window, QPointF(local), global, gHeld, e.kind == sim::InputKind::Move ? Qt::NoButton : button, type, modifiers,
                            gTimestamp);
        break;
    }
    case sim::InputKind::Wheel: {
        QWheelEvent wheel(QPointF(local), global, QPoint(), QPoint(0, e.value), gHeld, modifiers, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &wheel);
        break;
    }
    case sim::InputKind::KeyPress:
    case sim::InputKind::KeyRelease: {
        QString text;
        const Qt::Key key = keyOf(std::uint32_t(e.value), modifiers & Qt::ShiftModifier, &text);
        if (key == Qt::Key_unknown) return sim::kInputRefused;
        QWidget* target = top->childAt(local);
        QKeyEvent event(e.kind == sim::InputKind::KeyPress ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target ? target : top, &event);
        break;
    }
    }
    if (e.gestureEnd) gTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
    return sim::kInputDelivered;
}

}  // namespace qtwin
