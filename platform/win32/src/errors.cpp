/*
 * Keeps the last error code separately for each thread, and passes debug strings, the wide ones
 * turned into UTF-8, to a capture function if one is set and to stderr if JM_DEBUG_OUTPUT is in
 * the environment.
 */
#include <cstdio>
#include <cstdlib>

#include <mutex>

#include "common.h"
#include "jmwin32/debugoutput.h"
#include "sim/text.h"

namespace {
thread_local DWORD tlsLastError = 0;
std::mutex gCaptureMutex;
jmwin32::DebugOutputCapture gCapture;

void debugOutput(const std::string& text)
{
    {
        // The capture runs under the lock, so setDebugOutputCapture waits for a running call
        // before replacing it.
        std::lock_guard g(gCaptureMutex);
        if (gCapture) gCapture(text);
    }
    if (std::getenv("JM_DEBUG_OUTPUT")) std::fputs(text.c_str(), stderr);
}
}  // namespace

namespace jmwin32 {
void setDebugOutputCapture(DebugOutputCapture capture)
{
    std::lock_guard g(gCaptureMutex);
    gCapture = std::move(capture);
}
}  // namespace jmwin32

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
    if (lpOutputString) debugOutput(lpOutputString);
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString) debugOutput(sim::utf16ToUtf8(lpOutputString));
}

}  // extern "C"
