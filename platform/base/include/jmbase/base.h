// Everything the user-mode and kernel stand-ins share.
#pragma once

#include "export.h"
#include "guid.h"
#include "guidtext.h"
#include "ioctl.h"
#include "status.h"
#include "types.h"
#include "winerror.h"
