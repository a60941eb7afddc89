// The process-wide count of live SDK objects: the host stand-in's count (vst3host/liveobjects.h),
// which the file streams and the host layer's objects share.
#pragma once

#include "vst3host/liveobjects.h"
