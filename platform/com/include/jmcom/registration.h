// The registry side of an in-process server: its class key under HKEY_CLASSES_ROOT with the
// class name, the module path in "InprocServer32" and the threading model, and the removal of
// that key with all its subkeys (depth first; a key's enumeration ends with ERROR_NO_MORE_ITEMS
// or ERROR_BADKEY).
#pragma once

#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <string>

namespace sim::com {

inline constexpr LONG kErrorBadKey = 1010;  // ERROR_BADKEY

// "CLSID\{...}"; empty when the id cannot be written as text.
inline std::u16string ClassKeyPath(REFCLSID clsid)
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(clsid, &text))) return {};
    std::u16string key = std::u16string(u"CLSID\\") + text;
    CoTaskMemFree(text);
    return key;
}

inline bool SetRegistryString(HKEY key, const WCHAR* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * sizeof(WCHAR))) ==
           ERROR_SUCCESS;
}

inline LONG DeleteRegistryTree(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e != ERROR_SUCCESS) return e;
    for (;;) {
        WCHAR name[256];
        DWORD size = 256;
        e = RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS || e == kErrorBadKey) break;
        if (e != ERROR_SUCCESS || DeleteRegistryTree(key, name) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return e ? e : LONG(ERROR_ACCESS_DENIED);
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, path.c_str());
}

// DllRegisterServer's work: S_OK or SELFREG_E_CLASS.
inline HRESULT RegisterInprocServer(REFCLSID clsid, const WCHAR* className, HMODULE module, const WCHAR* threadingModel)
{
    const std::u16string key = ClassKeyPath(clsid);
    HKEY k = nullptr;
    if (key.empty() ||
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    const bool named = SetRegistryString(k, nullptr, className);
    RegCloseKey(k);
    HKEY s = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    const bool ok = named && SetRegistryString(s, nullptr, path) && SetRegistryString(s, u"ThreadingModel", threadingModel);
    RegCloseKey(s);
    return ok ? S_OK : SELFREG_E_CLASS;
}

// DllUnregisterServer's work: S_OK or SELFREG_E_CLASS.
inline HRESULT UnregisterInprocServer(REFCLSID clsid)
{
    const std::u16string key = ClassKeyPath(clsid);
    return !key.empty() && DeleteRegistryTree(HKEY_CLASSES_ROOT, key) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

}  // namespace sim::com
