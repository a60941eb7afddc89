// A module for the hardware pane's tests that carries the extension's template tables and a damaged
// skin (data/damaged-ht.srf: the trailer's tag is "SRF1"): the host reads the tables and refuses the
// skin, as it would a damaged "ht.srf" in the extension's own module.
#include "jmbase/export.h"

extern "C" JM_EXPORT int htpanesDamagedSkin()
{
    return 1;
}
