// The kernel API subset: everything is in <wdm.h>.
#pragma once

#include "wdm.h"
