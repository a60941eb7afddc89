// OLE: its per-thread start (OleInitialize, which also starts COM in an apartment of the thread) and
// the drop targets of this process's windows.
#pragma once

#include <windows.h>

#include "objbase.h"
#include "objidl.h"
#include "oleidl.h"

#define DRAGDROP_E_NOTREGISTERED JM_HRESULT(0x80040100)
#define DRAGDROP_E_ALREADYREGISTERED JM_HRESULT(0x80040101)
#define DRAGDROP_E_INVALIDHWND JM_HRESULT(0x80040102)

// S_OK on the thread's first call, S_FALSE on later ones (each needs its OleUninitialize).
WINOLEAPI OleInitialize(LPVOID pvReserved);
WINOLEAPI_(void) OleUninitialize();

// pDropTarget (one reference kept) takes what is dropped on hwnd, a window of this process. Needs
// OleInitialize on the calling thread (E_OUTOFMEMORY without it, as Windows answers);
// DRAGDROP_E_INVALIDHWND for no such window, E_INVALIDARG for a null target,
// DRAGDROP_E_ALREADYREGISTERED when the window has one.
WINOLEAPI RegisterDragDrop(HWND hwnd, LPDROPTARGET pDropTarget);
// Releases the window's target; DRAGDROP_E_NOTREGISTERED when it has none.
WINOLEAPI RevokeDragDrop(HWND hwnd);
