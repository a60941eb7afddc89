// The process-wide count of live SDK objects (streams, and later the host layer's other objects):
// each object counts itself in when made and out when destroyed, so a test can see that none is
// left behind.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark {

void addLiveObject();
void removeLiveObject();
int32 liveObjectCount();

}  // namespace Quellmark
