// The 1394 access library: every public header.
#pragma once

#include "lib1394/bus.h"
#include "lib1394/c1394.h"
#include "lib1394/configrom.h"
#include "lib1394/ctrl.h"
#include "lib1394/device.h"
#include "lib1394/driver.h"
#include "lib1394/alloc.h"
#include "lib1394/fwerr.h"
#include "lib1394/nodetable.h"
#include "lib1394/options.h"
#include "lib1394/records.h"
#include "lib1394/threads.h"
