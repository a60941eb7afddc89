// Scripts of synthetic input and menu answers for an editor in the test host (the render tool
// and the tests play the same ones): the one script format of jmwin32::testing::playScript
// (<jmwin32/testing.h>: move, down, up, click, doubleclick, drag, wheel, key, type, menu, tick),
// played on the host's window with the matrix menus' commands.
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
