// Device-change broadcasts (WM_DEVICECHANGE's wParam and lParam).
#pragma once

#include <jmbase/layout.h>

#include "jmbase/base.h"

#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005

// These three fields also begin the longer record below, so a receiver can read dbch_devicetype
// through this type before casting to the full one.
struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;
// Three 4-byte DWORDs put the GUID at 12, and its 16 bytes put the name at 28.
JM_FIELD(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid, 12);
JM_FIELD(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name, 28);
#ifdef UNICODE
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_W;
#endif
