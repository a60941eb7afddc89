// The kernel class library: everything.
#pragma once

#include "kit/basics.h"
#include "kit/device.h"
#include "kit/child.h"
