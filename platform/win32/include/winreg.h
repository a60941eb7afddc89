// Registry API over the machine's registry store. The 32- and 64-bit views are one store.
#pragma once

#include "windows.h"

// Declares the registry calls along with the root keys, value types and access masks they take.
// Work starts from a root key or an open one: a create or open call hands back a key through
// phkResult, the query, set, enumerate and delete calls use it, and RegCloseKey ends its use.
// Results come back as a status code in the return value, so callers test that against
// ERROR_SUCCESS rather than calling GetLastError. Calls that take text exist in an A and a W form,
// and UNICODE selects which one the unsuffixed name means.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u))))
// The cast through LONG sign-extends the value when pointers are 64 bits wide: 0x80000001 becomes
// 0xFFFFFFFF80000001. Casting the unsigned value directly would give 0x0000000080000001, a
// different handle value.
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003u))))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// Same number as REG_DWORD, so a switch cannot have a case for both; the two REG_QWORD names share
// 11 in the same way.
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

// The two REG_OPTION values go in through dwOptions, while the two below come out through
// lpdwDisposition. REG_OPTION_VOLATILE and REG_CREATED_NEW_KEY are both 1, so only the parameter
// tells them apart.
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// Neither view bit is part of KEY_READ, KEY_WRITE or KEY_ALL_ACCESS; a caller that wants one has
// to OR it into samDesired.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// SYNCHRONIZE is masked out here and in the masks below because a registry key is not an object to
// wait on. The specific rights add up to 0x0001 | 0x0008 | 0x0010 = 0x0019.
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
// Equal to KEY_READ, which has already dropped SYNCHRONIZE; it grants no extra right.
#define KEY_EXECUTE (KEY_READ & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                                                                   \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | \
      KEY_CREATE_LINK) &                                                                                                 \
     (~SYNCHRONIZE))

// Registry reflection of a 64-bit key (Windows Server 2008 R2 and Windows 7 keep one store for both
// views, as this machine does, so nothing is ever copied): a process's switch per open key, enabled
// until disabled. ERROR_INVALID_HANDLE for a key that is not open, ERROR_INVALID_PARAMETER for a
// null out pointer.
WINBASEAPI_NODISCARD LONG WINAPI RegDisableReflectionKey(HKEY hBase);
WINBASEAPI_NODISCARD LONG WINAPI RegEnableReflectionKey(HKEY hBase);
// The answer is inverted with respect to the enable call: TRUE means reflection is off, so a newly
// opened key gives FALSE.
WINBASEAPI_NODISCARD LONG WINAPI RegQueryReflectionKey(HKEY hBase, BOOL* bIsReflectionDisabled);

// Opens the key if it exists and creates it otherwise; lpdwDisposition tells which happened.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                                    REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                                    LPDWORD lpdwDisposition);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                                    REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                                    LPDWORD lpdwDisposition);
// Short form with no access mask, options or disposition, so the caller cannot learn whether the
// key was new.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
// Unlike the create calls, a missing key is an error here and nothing is added to the store.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
// lpcbData is read as the buffer size and written with the data size, so set it again before
// reusing it. A null lpData with a valid lpcbData asks for the size alone.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                                     LPDWORD lpcbData);
// lpcbData counts bytes, not characters, even for wide text.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                                     LPDWORD lpcbData);
// For string types cbData includes the terminator: "abc" as REG_SZ is 4 bytes here, and 8 in the W
// form with 16-bit characters.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                                   DWORD cbData);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                                   DWORD cbData);
// Count dwIndex up from 0 until ERROR_NO_MORE_ITEMS. lpcchName goes in as the buffer size with
// room for the terminator and comes out as the length without it, so reset it before each call.
// Deleting subkeys during an ascending walk shifts the indexes and skips entries.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                                  LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                                  LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// cchName is passed by value, so no length comes back; the name's end is its terminator.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName);
// Two units in one call: lpcchValueName counts characters, lpcbData counts bytes.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                                                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                                                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// The longest-name results leave out the terminator: if the longest subkey name has 5 characters,
// the enumeration buffer needs 6.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                                     PFILETIME lpftLastWriteTime);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                                     PFILETIME lpftLastWriteTime);
// Fails with ERROR_ACCESS_DENIED on a key that has subkeys.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes a key with all its subkeys; a null subkey deletes hKey's subkeys and values.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Removes one value and leaves the key in place; a null or empty name means the key's default
// value.
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
WINBASEAPI_NODISCARD LSTATUS WINAPI RegFlushKey(HKEY hKey);
// The one call here declared without the NODISCARD form, so cleanup code may drop its result.
WINBASEAPI LSTATUS WINAPI RegCloseKey(HKEY hKey);

#ifdef UNICODE
// These are plain text substitutions, so they also rename any other identifier spelled the same
// way in code that includes this header. Calls that take no text, such as RegCloseKey, need no
// alias.
#define RegCreateKeyEx RegCreateKeyExW
#define RegCreateKey RegCreateKeyW
#define RegOpenKeyEx RegOpenKeyExW
#define RegOpenKey RegOpenKeyW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumKey RegEnumKeyW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteKeyEx RegDeleteKeyExW
#define RegDeleteTree RegDeleteTreeW
#define RegDeleteValue RegDeleteValueW
#else
// Keep this list in step with the one above: a name present in only one branch breaks callers
// built with the other setting.
#define RegCreateKeyEx RegCreateKeyExA
#define RegCreateKey RegCreateKeyA
#define RegOpenKeyEx RegOpenKeyExA
#define RegOpenKey RegOpenKeyA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumKey RegEnumKeyA
#define RegEnumValue RegEnumValueA
#define RegQueryInfoKey RegQueryInfoKeyA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteKeyEx RegDeleteKeyExA
#define RegDeleteTree RegDeleteTreeA
#define RegDeleteValue RegDeleteValueA
#endif
