#include <cstdio>
#include <cstdlib>

#include "common.h"
#include "sim/text.h"

namespace {
thread_local DWORD tlsLastError = 0;
}

extern "C" {

DWORD WINAPI GetLastError()
{
    return tlsLastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    tlsLastError = dwErrCode;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString && std::getenv("JM_DEBUG_OUTPUT")) std::fputs(lpOutputString, stderr);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString && std::getenv("JM_DEBUG_OUTPUT")) std::fputs(sim::utf16ToUtf8(lpOutputString).c_str(), stderr);
}

}  // extern "C"
