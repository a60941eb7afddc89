// The reboot-need detector: is a bus held open by another client, or does a named process run.
#include <psapi.h>
#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <cstring>

#include "common.h"
#include "jmdsetup/tools.h"

namespace jmdsetup {

namespace {

constexpr DWORD kBusIndices = 8;
constexpr DWORD kProcessRoom = 1024;

std::u16string lower(std::u16string s)
{
    CharLowerW(s.data());
    return s;
}

// Returns 1 at the first bus that another client also holds, -1 at the first that fails the
// version check or the status call, else 0. The lowest index decides: a mismatch on index 0 gives
// -1 even when index 1 is in use.
int checkBusesInUse()
{
    for (DWORD index = 0; index < kBusIndices; ++index) {
        bool exists = false;
        HANDLE bus = openBusInterface(index, exists);
        if (bus == INVALID_HANDLE_VALUE) continue;  // a gap in the indices is skipped
        if (!busVersionMatches(bus)) {
            CloseHandle(bus);
            return -1;
        }
        JMDBUS_DRIVER_STATUS status;
        std::memset(&status, 0, sizeof status);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(bus, IOCTL_JMDBUS_GET_DRIVER_STATUS, &status, sizeof status, &status, sizeof status, &got, nullptr);
        CloseHandle(bus);
        if (!ok) return -1;
        if (status.OpenHandles > 1) return 1;  // one handle is the detector's own
    }
    return 0;
}

// Returns 2 for a match, 0 for none, -1 when the process list cannot be read. A process that
// cannot be opened or named is passed over.
int findProcessByName(const std::u16string& name)
{
    std::vector<DWORD> ids(kProcessRoom);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return -1;
    // bytes is what was written, so 40 bytes stand for 10 ids.
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        if (!p) continue;
        HMODULE module = nullptr;
        DWORD needed = 0;
        WCHAR base[MAX_PATH] = {};
        // Room for one handle is enough: the first module listed is the program's own executable.
        const bool named = EnumProcessModules(p, &module, sizeof module, &needed) && GetModuleBaseNameW(p, module, base, MAX_PATH) > 0;
        CloseHandle(p);
        if (named && lower(base) == lower(name)) return 2;
    }
    return 0;
}

}  // namespace

int runDetector(const std::vector<std::u16string>& arguments)
{
    SingleInstance instance(u"jmddetreboot");
    if (!instance.first()) return -1;
    // One argument names a process; any other count, none included, checks the buses.
    if (arguments.size() == 1) return findProcessByName(arguments[0]);
    return checkBusesInUse();
}

}  // namespace jmdsetup
