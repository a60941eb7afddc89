// The Control Panel applet interface: the messages a Control Panel host sends to an applet's
// CPlApplet export and the record an applet describes an item with.
#pragma once

#include <windows.h>

#include "jmbase/layout.h"

#define CPL_INIT 1
#define CPL_GETCOUNT 2
#define CPL_INQUIRE 3
#define CPL_SELECT 4
#define CPL_DBLCLK 5
#define CPL_STOP 6
#define CPL_EXIT 7
#define CPL_NEWINQUIRE 8

#define CPL_DYNAMIC_RES 0

// CPL_INQUIRE's lParam2: the item's resources (ids in the applet's module) and the value CPL_DBLCLK
// and CPL_STOP hand back.
struct CPLINFO {
    int idIcon;
    int idName;
    int idInfo;
    LONG_PTR lData;
};
JM_RECORD_LAYOUT(CPLINFO, 24);
JM_FIELD(CPLINFO, idIcon, 0);
JM_FIELD(CPLINFO, idName, 4);
JM_FIELD(CPLINFO, idInfo, 8);
JM_FIELD(CPLINFO, lData, 16);
using LPCPLINFO = CPLINFO*;

// The applet's export "CPlApplet": (the host's window, message, item index, message data).
using APPLET_PROC = LONG(APIENTRY*)(HWND hwndCpl, UINT msg, LPARAM lParam1, LPARAM lParam2);
