/*
 * Shared helpers for the installation tools: a named mutex that detects a first instance, checked
 * registry reads, the Windows version, and access to the bus drivers. openControllerEnum combines
 * several of them: windowsVersion decides whether the new stack's key is tried first, and
 * readDword supplies its count. busVersionMatches queries an open bus handle such as
 * openBusInterface returns. Keys and handles handed back belong to the caller, who must close
 * them.
 */
#include "common.h"

#include <setupapi.h>

#include <jmdbus/jmdbus.h>

#include <vector>

namespace jmdsetup {

SingleInstance::SingleInstance(const char16_t* name)
{
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    // CreateMutexW also succeeds when the name exists and tells so only through GetLastError,
    // which must be read before another call changes it.
    first_ = mutex_ && GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance()
{
    if (mutex_) CloseHandle(mutex_);
}

bool readDword(HKEY key, const char16_t* name, DWORD& out)
{
    DWORD type = 0, size = sizeof out, value = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS || type != REG_DWORD ||
        size != sizeof value)
        return false;
    out = value;
    return true;
}

bool readString(HKEY key, const char16_t* name, std::size_t maxChars, std::u16string& out)
{
    // One extra character leaves room for a terminator. Stored strings may lack one, so a value of
    // maxChars + 1 real characters fits here and is refused by the length check below.
    std::vector<WCHAR> buffer(maxChars + 1, 0);
    DWORD type = 0, size = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string s(buffer.data(), size / sizeof(WCHAR));
    while (!s.empty() && s.back() == 0) s.pop_back();
    if (s.size() > maxChars) return false;
    out = s;
    return true;
}

OSVERSIONINFOW windowsVersion()
{
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    // A failure yields version 0.0, which openControllerEnum treats as the old stack.
    if (!GetVersionExW(&v)) v = OSVERSIONINFOW{};
    return v;
}

HKEY openControllerEnum(DWORD& count)
{
    count = 0;
    const OSVERSIONINFOW v = windowsVersion();
    const bool newStack = v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 1);
    HKEY key = nullptr;
    if (newStack && RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNewStackEnumKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // A new-stack key without controllers does not count: it is closed and the old stack's key
        // is tried.
        if (readDword(key, u"Count", count) && count) return key;
        RegCloseKey(key);
        key = nullptr;
        count = 0;
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOldStackEnumKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    if (!readDword(key, u"Count", count)) count = 0;
    return key;
}

HANDLE openBusInterface(DWORD index, bool& exists)
{
    exists = false;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMDBUS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMDBUS, index, &data)) {
        // Lets the caller tell an index past the last interface from one that was found but could
        // not be opened; both return INVALID_HANDLE_VALUE.
        exists = true;
        DWORD size = 0;
        (void)SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);  // the size query fails by design
        std::vector<std::uint8_t> block(size ? size : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.data());
        // SetupAPI expects the size of the fixed structure here, not the length of the whole
        // block.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, static_cast<DWORD>(block.size()), nullptr, nullptr))
            h = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    }
    SetupDiDestroyDeviceInfoList(set);
    return h;
}

bool busVersionMatches(HANDLE bus)
{
    ULONG version = 0;
    DWORD got = 0;
    return DeviceIoControl(bus, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, &version, sizeof version, &got, nullptr) && got == sizeof version &&
           version == JMDBUS_INTERFACE_VERSION;
}

std::u16string hostBusPath(unsigned n)
{
    std::u16string path = u"\\\\.\\1394BUS";
    for (char c : std::to_string(n)) path += static_cast<char16_t>(c);
    return path;
}

}  // namespace jmdsetup
