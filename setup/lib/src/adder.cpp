// The virtual bus device adder and the new-card finder.
#include <shellapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common.h"
#include "jmdsetup/records.h"
#include "jmdsetup/tools.h"

namespace jmdsetup {

namespace {

constexpr unsigned kHostBuses = 8;

std::u16string number(DWORD n)
{
    std::u16string s;
    for (char c : std::to_string(n)) s += static_cast<char16_t>(c);
    return s;
}

// The active controllers' instance ids, values "0" ... of the chosen Enum key (missing or empty
// values skipped). count: the key's "Count"; false when no key could be opened.
bool activeControllers(DWORD& count, std::vector<std::u16string>& ids)
{
    ids.clear();
    HKEY key = openControllerEnum(count);
    if (!key) return false;
    for (DWORD j = 0; j < count && j < kMaxControllers; ++j) {
        std::u16string id;
        if (readString(key, number(j).c_str(), kMaxPath, id) && !id.empty()) ids.push_back(id);
    }
    RegCloseKey(key);
    return true;
}

// The recorded ids ("0" ... "Count - 1") of the instance-id key.
std::vector<std::u16string> recordedIds(HKEY key, DWORD& count)
{
    std::vector<std::u16string> ids;
    if (!readDword(key, u"Count", count)) count = 0;
    for (DWORD i = 0; i < count; ++i) {
        std::u16string id;
        if (readString(key, number(i).c_str(), kMaxPath, id)) ids.push_back(id);
    }
    return ids;
}

bool recorded(const std::vector<std::u16string>& ids, const std::u16string& id)
{
    for (const auto& r : ids)
        if (r == id) return true;  // exact equality, as the record was written
    return false;
}

void writeString(HKEY key, const std::u16string& name, const std::u16string& value)
{
    // A failed write is ignored, as the adder does.
    (void)RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

void saveHostControllerIds()
{
    DWORD active = 0;
    std::vector<std::u16string> ids;
    if (!activeControllers(active, ids) || active == 0) return;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstanceIdKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return;
    if (disposition == REG_CREATED_NEW_KEY) {
        (void)RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&active), sizeof active);  // ignored on failure
        HKEY enumKey = openControllerEnum(active);
        for (DWORD j = 0; enumKey && j < active && j < kMaxControllers; ++j) {
            std::u16string id;
            if (readString(enumKey, number(j).c_str(), kMaxPath, id)) writeString(key, number(j), id);
        }
        if (enumKey) RegCloseKey(enumKey);
        RegCloseKey(key);
        return;
    }
    DWORD count = 0;
    std::vector<std::u16string> known = recordedIds(key, count);
    DWORD next = count;
    for (const auto& id : ids) {
        if (recorded(known, id)) continue;
        writeString(key, number(next++), id);
        known.push_back(id);
    }
    if (next != count) (void)RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&next), sizeof next);  // ignored
    RegCloseKey(key);
}

void saveOsVersion()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstanceIdKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    // The whole record with the service-pack fields (284 bytes), as the bus driver reads it.
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExW(&v)) return;
    (void)RegSetValueExW(key, u"Version", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&v), sizeof v);  // ignored on failure
    RegCloseKey(key);
}

}  // namespace

int runAdder()
{
    // More controllers than the tables hold: nothing is done.
    DWORD active = 0;
    if (HKEY key = openControllerEnum(active)) RegCloseKey(key);
    if (active > kMaxControllers) return -1;
    int counted = 0;
    for (unsigned n = 0; n < kHostBuses; ++n) {
        HANDLE bus = CreateFileW(hostBusPath(n).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (bus == INVALID_HANDLE_VALUE) continue;
        VirtualDeviceRequest request = addRequest();
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(bus, IOCTL_IEEE1394_API_REQUEST, &request, sizeof request, nullptr, 0, &got, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(bus);
        // Added, or there already; a bus that failed otherwise is not done.
        if (ok || error == ERROR_ALREADY_EXISTS) ++counted;
    }
    if (counted == 0) return -1;
    saveHostControllerIds();
    saveOsVersion();
    return counted;
}

int runFinder()
{
    HKEY recordKey = nullptr;
    const bool keyExists = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstanceIdKey, 0, KEY_READ, &recordKey) == ERROR_SUCCESS;
    DWORD active = 0;
    if (HKEY key = openControllerEnum(active)) RegCloseKey(key);
    if (active == 0 || active > kMaxControllers) {
        if (recordKey) RegCloseKey(recordKey);
        return -1;
    }
    if (keyExists) {
        DWORD count = 0;
        const std::vector<std::u16string> known = recordedIds(recordKey, count);
        RegCloseKey(recordKey);
        DWORD again = 0;
        std::vector<std::u16string> ids;
        if (!activeControllers(again, ids)) return static_cast<int>(active);
        bool allRecorded = true;
        for (const auto& id : ids)
            if (!recorded(known, id)) allRecorded = false;
        if (allRecorded) return static_cast<int>(active);
    }
    // A new controller, or no record: the adder, from the install folder's "Drivers".
    HKEY maker = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ | KEY_WOW64_32KEY, &maker) != ERROR_SUCCESS) return -1;
    std::u16string folder;
    const bool havePath = readString(maker, u"Path", kMaxPath, folder);
    RegCloseKey(maker);
    if (!havePath || folder.empty()) return -1;
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    const std::u16string program = folder + u"\\Drivers\\jmdaddvdev.exe";
    if (program.size() > kMaxPath) return -1;
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", program.c_str(), nullptr, nullptr, SW_HIDE));
    if (result <= 32) return -1;
    return static_cast<int>(active);
}

}  // namespace jmdsetup
