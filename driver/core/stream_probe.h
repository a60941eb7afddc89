// A test build of the driver (JMDBUS_TEST_HOOKS) exports this probe: it counts what the
// configuration family asked of the streams and can make stream stops fail.
#pragma once

#include <jmbase/export.h>
#include <jmbase/types.h>

namespace jmdbus {

struct StreamLinkProbe {
    LONG stopFailures;  // the next stop pass reports this many failed streams
    LONG stops;         // stop passes (sub-command 3 and the removal check)
    LONG restarts;      // restarts of the streams in use (a refused or cancelled removal)
    LONG rateApplies;   // sample rates applied to the streams
};

}  // namespace jmdbus

extern "C" JM_EXPORT jmdbus::StreamLinkProbe* jmdbusStreamLinkProbe();
