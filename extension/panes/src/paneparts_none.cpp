// The extension's pane parts while the module carries none of its own (htpanes/jemorazucomponent.h):
// the pane then makes no input-channel controller and loads no plug-in pane.
#include "htpanes/jemorazucomponent.h"

namespace Quellmark {

PaneParts* builtPaneParts()
{
    return nullptr;
}

}  // namespace Quellmark
