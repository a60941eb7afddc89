// Scripts of synthetic input and menu answers for an editor in the test host (the render tool
// and the tests play the same ones). One step a line; points are the window's client points:
//   move X Y                 the cursor to the point
//   down / up [left|right|middle]
//   click X Y / doubleclick X Y
//   drag X1 Y1 X2 Y2 STEPS   press at the first point, move to the second in STEPS steps (an idle
//                            tick after each) and release
//   wheel N                  N notches (negative: towards the user)
//   key NAME                 a key press: return, escape, tab, space, back, delete, left, right,
//                            up, down, home, end, pageup, pagedown, or one letter or digit
//   type TEXT                characters to the focus window (the open text box)
//   menu N                   the next popups answer with item N (-1: cancel), in order
//   tick N                   N idle ticks of the host's timer
// Empty lines and lines starting with "#" are skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "jframework/testing/testing_host.h"

namespace JFRAMEWORK_NAMESPACE::testing {

// advance moves the machine's clock on by that many milliseconds. False (and the line in error)
// for a step that cannot be read; the steps before it have been played.
bool playScript(TestEditorHost& host, std::string_view script, const std::function<void(int milliseconds)>& advance,
                std::string* error = nullptr);

}  // namespace JFRAMEWORK_NAMESPACE::testing
