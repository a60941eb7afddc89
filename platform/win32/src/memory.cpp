// Virtual memory: whole pages the machine's kernel can map (the shared arena in a simhost client).
#include "common.h"

using namespace sim;
using namespace sim::win32;

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD)
{
    if (dwSize == 0 || (flAllocationType & (MEM_COMMIT | MEM_RESERVE)) == 0) return fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
    // Pages are committed when reserved: committing inside an allocation has nothing left to do.
    if (lpAddress) return (flAllocationType & MEM_RESERVE) ? fail<LPVOID>(ERROR_INVALID_ADDRESS, nullptr) : lpAddress;
    void* p = systemCalls().virtualAlloc(dwSize);
    return p ? p : fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    if (!lpAddress) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (dwFreeType == MEM_RELEASE) {
        if (dwSize != 0) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        return systemCalls().virtualFree(lpAddress) ? TRUE : fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
    }
    if (dwFreeType == MEM_DECOMMIT) {
        return systemCalls().virtualDecommit(lpAddress, dwSize) ? TRUE : fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
    }
    return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
}

}  // extern "C"
