// Win32 error codes and HRESULTs.
#pragma once

#include "jmbase/winerror.h"
