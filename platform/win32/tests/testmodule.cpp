// A shared library for the module tests.
#include <windows.h>

namespace {
HMODULE gSelf = nullptr;
LONG gAttaches = 0;
// While this is null no detach is counted. The counter belongs to the caller and must still exist
// when the module is unloaded.
LONG* gDetachCounter = nullptr;
}  // namespace

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID)
{
    if (fdwReason == DLL_PROCESS_ATTACH) {
        gSelf = hinstDLL;
        ++gAttaches;
        DisableThreadLibraryCalls(hinstDLL);
    } else if (fdwReason == DLL_PROCESS_DETACH && gDetachCounter) {
        ++*gDetachCounter;
    }
    return TRUE;
}

extern "C" JM_EXPORT HMODULE TestModuleSelf()
{
    return gSelf;
}

extern "C" JM_EXPORT LONG TestModuleAttaches()
{
    return gAttaches;
}

extern "C" JM_EXPORT void TestModuleCountDetachIn(LONG* counter)
{
    gDetachCounter = counter;
}

extern "C" JM_EXPORT HMODULE TestModuleFromAddress()
{
    HMODULE h = nullptr;
    // The module is found by the address of one of its own functions. The reference count stays as
    // it was, so the caller must not free this handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&TestModuleSelf), &h);
    return h;
}
