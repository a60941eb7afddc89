// Registry API: key handles and value access through the machine's system calls.
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <jmwin32/testing.h>

#include "common.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Implements the registry calls on the machine's system calls, which hold the keys and values as
// UTF-16. The W functions check their arguments, call the system and copy results out. The A
// functions widen names on the way in, then either go through the W form or call the system
// themselves, and narrow names and string data on the way out. Errors are returned as the result
// rather than left in the last error. The state kept here is the set of keys with reflection
// switched off and a write fault that tests can plant, both guarded by reflectionMutex.
bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The keys whose reflection this process switched off (by handle value; forgotten when closed).
std::mutex reflectionMutex;
// Keyed by handle value, not by key path: two handles to the same key are tracked apart.
// RegCloseKey must drop the entry, or a later key given the same value would start out with
// reflection disabled.
std::set<HandleValue> reflectionDisabled;

// A test's fault: writes (set and delete) of values of this name fail with this error.
std::u16string faultValueName;
// ERROR_SUCCESS means no fault is planted, whatever faultValueName holds. Both change together
// under reflectionMutex.
LONG faultError = ERROR_SUCCESS;

// RegSetValueExW and RegDeleteValueW ask this before their system call, so a planted fault leaves
// the registry unchanged. The fault stays in force for later calls until setRegistryWriteFault
// replaces it.
LONG writeFault(std::u16string_view name)
{
    std::lock_guard lock(reflectionMutex);
    // Equal lengths are required first, which lets the loop index both strings with one counter.
    if (faultError == ERROR_SUCCESS || name.size() != faultValueName.size()) return ERROR_SUCCESS;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Value names match without regard to ASCII case: "Path" meets a fault set for "PATH".
        // Other letters must be identical.
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(name[i]) != lower(faultValueName[i])) return ERROR_SUCCESS;
    }
    return faultError;
}

// ERROR_SUCCESS when the handle is an open key of this process (a predefined key counts).
LONG checkOpenKey(HKEY key)
{
    // Uses a harmless query as the test and throws the count away; its error becomes the caller's
    // result.
    DWORD subKeys = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Handle values travel as integers in the system calls and as HKEY in the API; toValue makes the
// way back.
HKEY toKey(HandleValue v)
{
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(v));
}

// Copies name into a caller buffer of *cch characters (with terminator); ERROR_MORE_DATA when short.
template <class Ch>
[[nodiscard]] LONG copyName(const std::basic_string<Ch>& name, Ch* buffer, LPDWORD cch)
{
    // Also turns away a null buffer for the RegEnumKey functions, which do not check it
    // themselves.
    if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
    // The capacity counts the terminator but the length reported back does not: "abc" needs *cch
    // of at least 4 and comes back as 3. When the buffer is short, *cch and the buffer keep their
    // values.
    if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(Ch));
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Hands value data to an A caller: string types converted to the system code page.
[[nodiscard]] LONG deliverNarrow(DWORD type, const std::vector<BYTE>& wide, LPBYTE lpData, LPDWORD lpcbData)
{
    std::string converted;
    const BYTE* src = wide.data();
    std::size_t size = wide.size();
    // Only string types change size: "ab" with its terminator is 6 bytes wide and 3 narrow in a
    // single-byte code page. Other types are handed over byte for byte.
    if (isStringType(type)) {
        // The view has an explicit length, so terminators inside a REG_MULTI_SZ are part of it. An
        // odd last byte is dropped by the division.
        converted = narrow(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size() / 2));
        src = reinterpret_cast<const BYTE*>(converted.data());
        size = converted.size();
    }
    // Without a size pointer a buffer's capacity is unknown, so data cannot be delivered; with
    // neither, the caller only wanted to know that the value exists or its type.
    if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // Compared with the converted size, since that is what the caller receives. On
    // ERROR_MORE_DATA, *lpcbData tells the size to allocate and nothing is written to lpData.
    if (lpData && *lpcbData < size) {
        *lpcbData = static_cast<DWORD>(size);
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, src, size);
    *lpcbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

// Reads a whole value (for the A forms, which convert).
[[nodiscard]] LONG readWhole(HKEY hKey, std::u16string_view name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    // Asks for the size, then for the data. Another writer may change the value between the two
    // calls: if it grew, the second reports ERROR_MORE_DATA and the loop starts over with a new
    // size; if it shrank, the last resize trims the buffer.
    for (;;) {
        LONG e = systemCalls().regQueryValue(toValue(hKey), name, &type, nullptr, 0, &size);
        if (e != ERROR_SUCCESS) return e;
        data.resize(size);
        e = systemCalls().regQueryValue(toValue(hKey), name, &type, data.data(), size, &size);
        if (e == ERROR_MORE_DATA) continue;  // grew in between
        data.resize(size);
        return e;
    }
}

// A widened string has no null state, so the caller's original pointer decides whether the W form
// sees null or text. The result points into s, which must outlive the call it is passed to.
const char16_t* orNull(const std::u16string& s, const void* original)
{
    return original ? s.c_str() : nullptr;
}

}  // namespace

void jmwin32::testing::setRegistryWriteFault(std::u16string_view valueName, LONG error)
{
    // Taken so that a concurrent writeFault never sees the new name with the old error. Passing
    // ERROR_SUCCESS lifts the fault.
    std::lock_guard lock(reflectionMutex);
    faultValueName = std::u16string(valueName);
    faultError = error;
}

extern "C" {

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired, const SECURITY_ATTRIBUTES*,
                               PHKEY phkResult, LPDWORD lpdwDisposition)
{
    // A null subkey is refused here, while RegCreateKeyW replaces null with an empty one before
    // calling.
    if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
    HandleValue out = 0;
    DWORD disposition = 0;
    // The handle and disposition land in locals, so a failed call leaves the caller's variables
    // untouched.
    const LONG e = systemCalls().regCreateKey(toValue(hKey), view(lpSubKey), dwOptions, samDesired, out, disposition);
    if (e != ERROR_SUCCESS) return e;
    *phkResult = toKey(out);
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD dwOptions, REGSAM samDesired,
                               const SECURITY_ATTRIBUTES* sa, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    const std::u16string sub = widen(lpSubKey);
    // orNull passes a null subkey on as null, so the W form can reject it as it does for its own
    // callers.
    return RegCreateKeyExW(hKey, orNull(sub, lpSubKey), Reserved, nullptr, dwOptions, samDesired, sa, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult)
{
    // The short form has no access argument and asks for KEY_ALL_ACCESS; RegOpenKeyW asks for
    // MAXIMUM_ALLOWED instead.
    return RegCreateKeyExW(hKey, lpSubKey ? lpSubKey : u"", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    const std::u16string sub = widen(lpSubKey);
    return RegCreateKeyW(hKey, sub.c_str(), phkResult);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    HandleValue out = 0;
    // As in RegCreateKeyExW, *phkResult is written only once the key is open, and the caller then
    // closes it with RegCloseKey.
    const LONG e = systemCalls().regOpenKey(toValue(hKey), view(lpSubKey), samDesired, out);
    if (e != ERROR_SUCCESS) return e;
    *phkResult = toKey(out);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    const std::u16string sub = widen(lpSubKey);
    return RegOpenKeyExW(hKey, orNull(sub, lpSubKey), ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult)
{
    return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    // *lpcbData is read as the capacity and then reused for the size the call reports. A null
    // lpData with a size pointer asks for the size alone.
    return systemCalls().regQueryValue(toValue(hKey), view(lpValueName), lpType, lpData, lpcbData ? *lpcbData : 0, lpcbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    const std::u16string name = widen(lpValueName);
    DWORD type = 0;
    std::vector<BYTE> data;
    // The whole wide value is read even for a size query, because the narrow size is known only
    // after conversion.
    const LONG e = readWhole(hKey, name, type, data);
    if (e != ERROR_SUCCESS) return e;
    // Set before delivery, so the caller learns the type even when its buffer proves too small.
    if (lpType) *lpType = type;
    return deliverNarrow(type, data, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    // A size without data is refused before the fault check and the system call; a null pointer
    // with size 0 is a valid empty value.
    if (cbData > 0 && !lpData) return ERROR_NOACCESS;
    if (LONG e = writeFault(view(lpValueName))) return e;
    return systemCalls().regSetValue(toValue(hKey), view(lpValueName), dwType, lpData, cbData);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (cbData > 0 && !lpData) return ERROR_NOACCESS;
    const std::u16string name = widen(lpValueName);
    // Binary and numeric data must not pass through the code page conversion, so only the name is
    // widened.
    if (!isStringType(dwType)) return RegSetValueExW(hKey, name.c_str(), Reserved, dwType, lpData, cbData);
    // Converted by length, not up to the first terminator, so the strings of a REG_MULTI_SZ all
    // survive. cbData therefore decides whether a terminator is stored.
    const std::u16string wide = widen(reinterpret_cast<const char*>(lpData), cbData);
    return RegSetValueExW(hKey, name.c_str(), Reserved, dwType, reinterpret_cast<const BYTE*>(wide.data()),
                          static_cast<DWORD>(wide.size() * 2));
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime)
{
    std::u16string name;
    const LONG e = systemCalls().regEnumKey(toValue(hKey), dwIndex, name);
    if (e != ERROR_SUCCESS) return e;
    // Keys show an empty class and a zero write time. These outputs are filled before the name is
    // copied, so they are set even when copyName then fails.
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
    return copyName(name, lpName, lpcchName);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime)
{
    std::u16string name;
    const LONG e = systemCalls().regEnumKey(toValue(hKey), dwIndex, name);
    if (e != ERROR_SUCCESS) return e;
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
    // Narrowed before the length check, so the capacity is measured in bytes of the code page
    // rather than in UTF-16 units.
    return copyName(narrow(name), lpName, lpcchName);
}

LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName)
{
    // cchName is this function's own copy, so the length that copyName writes back does not reach
    // the caller.
    return RegEnumKeyExW(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName)
{
    return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    std::u16string name;
    DWORD type = 0;
    const LONG e = systemCalls().regEnumValue(toValue(hKey), dwIndex, name, &type, lpData, lpcbData ? *lpcbData : 0, lpcbData);
    // ERROR_MORE_DATA goes on: the name and type are still delivered, and the last line returns
    // the error for the data.
    if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA) return e;
    if (lpType) *lpType = type;
    const LONG n = copyName(name, lpValueName, lpcchValueName);
    return n != ERROR_SUCCESS ? n : e;
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    std::u16string name;
    DWORD type = 0, size = 0;
    // The first call finds the data size; the second fetches the wide data into a buffer of its
    // own, as string data must be converted before it can be measured against the caller's buffer.
    LONG e = systemCalls().regEnumValue(toValue(hKey), dwIndex, name, &type, nullptr, 0, &size);
    if (e != ERROR_SUCCESS) return e;
    std::vector<BYTE> data(size);
    e = systemCalls().regEnumValue(toValue(hKey), dwIndex, name, &type, data.data(), size, &size);
    if (e != ERROR_SUCCESS) return e;
    if (lpType) *lpType = type;
    const LONG n = copyName(narrow(name), lpValueName, lpcchValueName);
    // The name goes first: if it does not fit, neither lpData nor *lpcbData is touched.
    if (n != ERROR_SUCCESS) return n;
    return deliverNarrow(type, data, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    RegistryKeyInfo info;
    const LONG e = systemCalls().regQueryInfoKey(toValue(hKey), info);
    if (e != ERROR_SUCCESS) return e;
    // The capacity in *lpcchClass must be read before the next line sets it to 0; an empty buffer
    // gets no terminator.
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLength;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLength;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLength;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    // The W form is given no class buffer, so the narrow one is ended here. This has to come
    // before the call, which sets *lpcchClass to 0.
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    return RegQueryInfoKeyW(hKey, nullptr, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                            lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    // Deleting needs a named subkey, so null is refused instead of being taken for hKey itself.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return systemCalls().regDeleteKey(toValue(hKey), view(lpSubKey));
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    // The widened temporary lives until the end of the full expression, so its c_str() holds for
    // the whole call.
    return RegDeleteKeyW(hKey, widen(lpSubKey).c_str());
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD)
{
    return RegDeleteKeyW(hKey, lpSubKey);
}

LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD)
{
    return RegDeleteKeyA(hKey, lpSubKey);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return systemCalls().regDeleteTree(toValue(hKey), view(lpSubKey));
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    return systemCalls().regDeleteTree(toValue(hKey), widen(lpSubKey));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    // The planted fault is checked first, so a failing delete leaves the value in place.
    if (LONG e = writeFault(view(lpValueName))) return e;
    return systemCalls().regDeleteValue(toValue(hKey), view(lpValueName));
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return systemCalls().regDeleteValue(toValue(hKey), widen(lpValueName));
}

LSTATUS WINAPI RegFlushKey(HKEY hKey)
{
    return systemCalls().regFlushKey(toValue(hKey));
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    const LSTATUS e = systemCalls().regCloseKey(toValue(hKey));
    // Forgotten only when the close worked; after a failed close the handle may still be open and
    // its setting must stay.
    if (e == ERROR_SUCCESS) {
        std::lock_guard lock(reflectionMutex);
        reflectionDisabled.erase(toValue(hKey));
    }
    return e;
}

LONG WINAPI RegDisableReflectionKey(HKEY hBase)
{
    // Must run before the lock: it calls into the system, and only an open key may enter the set.
    // Disabling twice is harmless, as a set holds each handle once.
    if (LONG e = checkOpenKey(hBase)) return e;
    std::lock_guard lock(reflectionMutex);
    reflectionDisabled.insert(toValue(hBase));
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnableReflectionKey(HKEY hBase)
{
    if (LONG e = checkOpenKey(hBase)) return e;
    std::lock_guard lock(reflectionMutex);
    // Erasing a key that was never disabled does nothing, so enabling it still succeeds.
    reflectionDisabled.erase(toValue(hBase));
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryReflectionKey(HKEY hBase, BOOL* bIsReflectionDisabled)
{
    if (!bIsReflectionDisabled) return ERROR_INVALID_PARAMETER;
    // Without this check a closed or invalid handle would be reported as a key with reflection
    // enabled.
    if (LONG e = checkOpenKey(hBase)) return e;
    std::lock_guard lock(reflectionMutex);
    *bIsReflectionDisabled = reflectionDisabled.count(toValue(hBase)) ? TRUE : FALSE;
    return ERROR_SUCCESS;
}

}  // extern "C"
