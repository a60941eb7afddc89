// Generic-text mappings (UNICODE selects wide).
#pragma once

#include "windows.h"

#define _T(x) __TEXT(x)
#define _TEXT(x) __TEXT(x)
using _TCHAR = TCHAR;
