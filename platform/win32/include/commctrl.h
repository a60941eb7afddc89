// The common controls' set-up. Nothing is drawn: InitCommonControlsEx checks its record and
// answers TRUE.
#pragma once

#include <windows.h>

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_STANDARD_CLASSES 0x00004000

// FALSE (ERROR_INVALID_PARAMETER) for a null record or one whose dwSize is not its size.
extern "C" JM_API BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
