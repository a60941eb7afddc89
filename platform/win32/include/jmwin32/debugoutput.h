// Test support: what the program writes to the debugger output (OutputDebugStringA/W), as UTF-8
// text, handed to a capture function of the test (null: none). The text still goes to standard
// error under JM_DEBUG_OUTPUT.
#pragma once

#include <jmbase/export.h>

#include <functional>
#include <string>

namespace jmwin32 {

using DebugOutputCapture = std::function<void(const std::string& text)>;
JM_API void setDebugOutputCapture(DebugOutputCapture capture);

}  // namespace jmwin32
