/*
 * Plays an input script on the test host's window through the jmwin32 player, telling it where
 * matrix menu command ids begin.
 */
#include "jframework/testing/testing_script.h"

#include "jframework/gui_win.h"
#include "jmwin32/testing.h"

namespace JFRAMEWORK_NAMESPACE::testing {

bool playScript(TestEditorHost& host, std::string_view script, const std::function<void(int)>& advance, std::string* error)
{
    return jmwin32::testing::playScript(host.window(), script, advance, error, JWinMatrixMenuImp::kFirstCommand);
}

}  // namespace JFRAMEWORK_NAMESPACE::testing
