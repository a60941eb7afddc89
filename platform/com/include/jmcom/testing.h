// Test support of the COM stand-in (namespace jmcom::testing, in libjmcom): drags and drops of text
// or files onto a window through the drop target it registered (RegisterDragDrop), as the shell
// would make them, and shortcut files written through the shell link.
#pragma once

#include <ole2.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace jmcom::testing {

// What the target answered to each call of a drag: its result and the effect it chose.
struct DragCall {
    HRESULT result = E_FAIL;
    DWORD effect = DROPEFFECT_NONE;
};
struct Drag {
    HRESULT registered = S_OK;  // DRAGDROP_E_NOTREGISTERED: the window has no target (nothing called)
    DragCall enter;
    DragCall over;
    DragCall drop;  // Leave: the result of DragLeave
};
enum class DragEnd { Drop, Leave };

// A data object of text (CF_TEXT in global memory, the bytes and a terminator) dragged onto window:
// DragEnter and DragOver at the client point (given to the target on the screen), then Drop or
// DragLeave; allowed are the effects the source offers, keys the MK_* flags held.
JM_API Drag dragText(HWND window, POINT client, std::string_view text, DWORD allowed, DWORD keys = MK_LBUTTON, DragEnd end = DragEnd::Drop);
// The same with a file list (CF_HDROP: DROPFILES with wide names).
JM_API Drag dragFiles(HWND window, POINT client, const std::vector<std::u16string>& files, DWORD allowed, DWORD keys = MK_LBUTTON,
                      DragEnd end = DragEnd::Drop);

// A shortcut file at path whose target is target (through IShellLinkW and IPersistFile::Save).
JM_API HRESULT writeShortcut(const std::u16string& path, const std::u16string& target);

}  // namespace jmcom::testing
