// The COM runtime: initialisation, object creation through the registry's class entries
// (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 = the server library's path), task memory, GUID text.
// No apartments are enforced: the system's servers are called from many threads.
#pragma once

#include <windows.h>

#include "unknwn.h"

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define WINOLEAPI extern "C" [[nodiscard]] JM_API HRESULT STDAPICALLTYPE
#define WINOLEAPI_(type) extern "C" JM_API type STDAPICALLTYPE

// S_OK on a thread's first call, S_FALSE on later ones.
WINOLEAPI CoInitialize(LPVOID pvReserved);
WINOLEAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The last CoUninitialize of the program frees the server libraries that can be unloaded.
WINOLEAPI_(void) CoUninitialize();

// The process's security for calls between apartments and processes. Nothing crosses them on this
// machine: the values are checked (authentication level 0 to 6, impersonation level 0 to 4, -1
// authentication services with none given, no reserved pointers) and kept; S_OK, else E_INVALIDARG.
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6
#define RPC_C_IMP_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0
WINOLEAPI CoInitializeSecurity(LPVOID pSecDesc, LONG cAuthSvc, LPVOID asAuthSvc, LPVOID pReserved1, DWORD dwAuthnLevel, DWORD dwImpLevel,
                               LPVOID pAuthList, DWORD dwCapabilities, LPVOID pReserved3);

WINOLEAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// A class object the process offers itself: CoGetClassObject and CoCreateInstance in the process
// find it (for CLSCTX_INPROC_SERVER) before any registered server. The table holds one reference
// until CoRevokeClassObject; the cookie names the registration (CO_E_OBJNOTREG for an unknown one).
// Only REGCLS_MULTIPLEUSE is taken (E_INVALIDARG otherwise).
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
WINOLEAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
WINOLEAPI CoRevokeClassObject(DWORD dwRegister);
WINOLEAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads every server library whose DllCanUnloadNow answers S_OK. On a thread of the multithreaded
// apartment the unload is delayed: a library goes only when it answered S_OK on an earlier call at
// least dwUnloadDelay ms ago (INFINITE: ten minutes) and answers it again; elsewhere it goes at once.
WINOLEAPI_(void) CoFreeUnusedLibraries();
WINOLEAPI_(void) CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// An inner unknown for aggregation into pUnkOuter. Nothing is marshalled on this machine: it answers
// IUnknown only.
WINOLEAPI CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal);

WINOLEAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
WINOLEAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
WINOLEAPI_(void) CoTaskMemFree(LPVOID pv);

// A new random GUID (version 4, variant bits 10) from the system's random source; E_POINTER for
// a null out pointer.
WINOLEAPI CoCreateGuid(GUID* pguid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, allocated with CoTaskMemAlloc.
WINOLEAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
WINOLEAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Returns the characters written with the terminator (39), or 0 when cchMax is too small.
WINOLEAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// CO_E_CLASSSTRING for anything but the braced form.
WINOLEAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
WINOLEAPI IIDFromString(LPCOLESTR lpsz, LPGUID lpiid);

// The entry points of an in-process server; defining them in a library exports them.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();
extern "C" JM_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
extern "C" JM_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();
