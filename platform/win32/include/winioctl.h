// Device I/O control codes (CTL_CODE and the methods).
#pragma once

#include "jmbase/ioctl.h"
