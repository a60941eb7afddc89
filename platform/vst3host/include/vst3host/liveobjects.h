// The process-wide count of live SDK objects (the file streams, and the host layer's objects that
// count themselves): each object counts itself in when made and out when destroyed, so a test can
// see that none is left behind.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark {

void addLiveObject();
void removeLiveObject();
int32 liveObjectCount();

}  // namespace Quellmark
