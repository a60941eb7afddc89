// Input events from outside a program (simctl input; sim/windowinput.h), delivered on the GUI
// thread as the window system delivers a person's: mouse buttons and moves through Qt's window
// system entry (the program's held buttons, modifier state, double clicks, mouse grabs and open
// popups as Qt keeps them), the wheel to the window's widget under the point, a key to the widget
// under the point (and on to its parents while it is not taken).
#pragma once

#include <QString>
#include <QWidget>

#include "jmbase/export.h"
#include "sim/windowinput.h"

namespace qtwin {

// The event at (event.x, event.y) of the shown top-level window titled `title` (empty: mainWindow;
// another window of the title comes before mainWindow):
// sim::kInputDelivered once delivered, kInputNoWindow (no such window shown), kInputOutside (the
// point lies outside it) or kInputRefused (a press or release without a button, an unknown key).
// GUI thread only; returns once the event's handlers have run (a handler that runs an event loop of
// its own, a modal dialog's exec, returns when that loop ends).
JM_API LONG_PTR deliverInput(QWidget* mainWindow, const QString& title, const sim::InputEvent& event);

}  // namespace qtwin
