// The driver package installer.
#include <newdev.h>
#include <setupapi.h>
#include <windows.h>
#include <winuser_desktop.h>

#include <jmdbus/jmdbus.h>

#include <cstring>
#include <memory>

#include "common.h"
#include "inffacts.h"
#include "jmdsetup/records.h"
#include "jmdsetup/tools.h"

namespace jmdsetup {

namespace {

constexpr const char16_t* kCaption = u"jmdinstaller";
constexpr const char16_t* kUsage =
    u"To install a device, you must provide an inf file name\n\nUsage: jmdinstall [/u] infname\n/u - Uninstall devices\n";
// removeVirtualDevice tries bus numbers 0 to 7.
constexpr unsigned kHostBuses = 8;

void box(const char16_t* text, UINT icon)
{
    (void)MessageBoxW(nullptr, text, kCaption, MB_OK | icon);  // the only answer is OK
}

// The whole name must match, in either case: "JEMORA" passes, "Jemora Inc" does not. The copy is
// needed because CharLowerW changes its text in place.
bool providerOfMaker(const WCHAR* provider)
{
    std::u16string p(provider);
    CharLowerW(p.data());
    return p == u"jemora" || p == u"jemora corporation";
}

// Keeps the two kinds of package apart, so that work on one kind never picks a package of the
// other. physical comes from readInfFacts.
bool sectionOfKind(const WCHAR* section, bool physical)
{
    std::u16string s(section);
    CharUpperW(s.data());
    if (physical) return s == u"JMDDEV";
    return s == u"JMDBUS" || s == u"JMDAUDIO" || s == u"JMDMIDI";
}

// FILETIME order, high part first.
int compareDates(const FILETIME& a, const FILETIME& b)
{
    // The low halves count only when the high halves are equal: high 5, low 0 is later than high
    // 4, low 9.
    if (a.dwHighDateTime != b.dwHighDateTime) return a.dwHighDateTime < b.dwHighDateTime ? -1 : 1;
    if (a.dwLowDateTime != b.dwLowDateTime) return a.dwLowDateTime < b.dwLowDateTime ? -1 : 1;
    return 0;
}

// Walks the compatible drivers of every device of the class (present or not). olderThan: the
// installer's search (a package older than the date is returned; a same or newer one sets newer);
// null: the uninstaller's (the first package of the kind).
std::u16string findPackage(const InfFacts& facts, const FILETIME* olderThan, bool& newer)
{
    HDEVINFO set = SetupDiGetClassDevsW(&facts.classGuid, nullptr, nullptr, 0);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::u16string found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Both loops stop at the first match, so newer covers only the drivers seen up to then. Only a
    // call that returns an empty name has walked them all.
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        if (!SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER)) continue;
        SP_DRVINFO_DATA_W driver{};
        driver.cbSize = sizeof driver;
        for (DWORD k = 0; found.empty() && SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, k, &driver); ++k) {
            DWORD size = 0;
            (void)SetupDiGetDriverInfoDetailW(set, &device, &driver, nullptr, 0, &size);  // the size query
            // The size query may leave size at 0; the block must still hold the fixed part of the
            // structure.
            if (size < sizeof(SP_DRVINFO_DETAIL_DATA_W)) size = sizeof(SP_DRVINFO_DETAIL_DATA_W);
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]());
            auto* detail = reinterpret_cast<PSP_DRVINFO_DETAIL_DATA_W>(block.get());
            // cbSize is the size of the fixed structure, not of the block; the call takes the
            // block's size as its own argument.
            detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
            if (!SetupDiGetDriverInfoDetailW(set, &device, &driver, detail, size, nullptr)) continue;
            if (!providerOfMaker(driver.ProviderName) || !sectionOfKind(detail->SectionName, facts.physical)) continue;
            // With olderThan null the first match is taken and newer stays as it was. With a date,
            // an equal one compares as 0 and so counts as newer.
            if (!olderThan || compareDates(driver.DriverDate, *olderThan) < 0) found = detail->InfFileName;
            else newer = true;
        }
        SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The store wants the bare oemNN.inf: the name cut at each lowercase "o" until a call succeeds.
void uninstallOemInfs(const std::u16string& inf)
{
    // The name as given is tried first. For C:\Windows\INF\oem3.inf the loop below then tries
    // "ows\INF\oem3.inf" and after it "oem3.inf". SUOI_FORCEDELETE removes a package even while
    // devices still use it.
    if (SetupUninstallOEMInfW(inf.c_str(), SUOI_FORCEDELETE, nullptr)) return;
    for (std::size_t at = inf.find(u'o'); at != std::u16string::npos; at = inf.find(u'o', at + 1))
        if (SetupUninstallOEMInfW(inf.c_str() + at, SUOI_FORCEDELETE, nullptr)) return;
}

// Asks the bus driver on each interface to remove the devices it lists. True when the indices run
// out, false at the first bus that cannot be opened, has another version or refuses; buses before
// it have then already been handled.
bool removeBusDevices()
{
    for (DWORD index = 0;; ++index) {
        bool exists = false;
        HANDLE bus = openBusInterface(index, exists);
        // exists must be tested before the handle: both cases give INVALID_HANDLE_VALUE, but a
        // missing interface is the normal end and one that cannot be opened is a failure.
        if (!exists) return true;
        if (bus == INVALID_HANDLE_VALUE) return false;
        bool ok = busVersionMatches(bus);
        auto info = std::make_unique<JMDBUS_SYSTEM_INFO>();
        std::memset(info.get(), 0, sizeof *info);
        DWORD got = 0;
        ok = ok && DeviceIoControl(bus, IOCTL_JMDBUS_GET_SYSTEM_INFO, info.get(), sizeof *info, info.get(), sizeof *info, &got, nullptr);
        // A bus without devices needs no command and counts as done.
        if (ok && info->DeviceCount > 0) {
            auto command = std::make_unique<JMDBUS_CONFIG_COMMAND>();
            std::memset(command.get(), 0, sizeof *command);
            command->SubCommand = JMDBUS_CMD_REMOVE_DEVICES;
            // The count is capped at the command's table size, whatever the driver reported.
            command->DeviceCount = info->DeviceCount > JMDBUS_MAX_DEVICES ? JMDBUS_MAX_DEVICES : info->DeviceCount;
            std::memcpy(command->Devices, info->Devices, sizeof command->Devices);
            // The call can succeed and the command still fail: a Status of 1 counts as a refusal.
            ok = DeviceIoControl(bus, IOCTL_JMDBUS_CONFIG_COMMAND, command.get(), sizeof *command, command.get(), sizeof *command, &got,
                                 nullptr) &&
                 command->Status != 1;
        }
        CloseHandle(bus);
        if (!ok) return false;
    }
}

// Sends removeRequest to each host bus that opens. Nothing is reported back, so one bus that fails
// does not keep the others from being asked.
void removeVirtualDevice()
{
    for (unsigned n = 0; n < kHostBuses; ++n) {
        HANDLE bus = CreateFileW(hostBusPath(n).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (bus == INVALID_HANDLE_VALUE) continue;
        VirtualDeviceRequest request = removeRequest();
        DWORD got = 0;
        (void)DeviceIoControl(bus, IOCTL_IEEE1394_API_REQUEST, &request, sizeof request, nullptr, 0, &got,
                              nullptr);  // a bus without it refuses
        CloseHandle(bus);
    }
}

// Removes the device's entry below each subkey of the host controller class. The names are
// collected first, so that the enumeration is over before anything is deleted.
void deleteClassKeys()
{
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostControllerClassKey, 0, KEY_ALL_ACCESS, &classKey) != ERROR_SUCCESS) return;
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // n goes in as the room and comes back as the length without the terminator, so it must be
        // set again on every turn.
        DWORD n = 256;
        if (RegEnumKeyExW(classKey, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, n);
    }
    for (const auto& name : names)
        (void)RegDeleteTreeW(classKey, (name + u"\\Virtual Device List\\JMDBUS").c_str());  // absent on most controllers
    RegCloseKey(classKey);
}

bool windows6OrLater()
{
    return windowsVersion().dwMajorVersion >= 6;
}

void createMmcssSettings()
{
    if (!windows6OrLater()) return;
    HKEY key = nullptr;
    const std::u16string path = std::u16string(u"Software\\JEMORA\\DOVodizu") + u"\\ASIO";
    // KEY_WOW64_32KEY puts the key in the 32-bit view of the registry; deleteMmcssSettings must
    // use the same view to find it again.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD enabled = 1, priority = 2;
    (void)RegSetValueExW(key, u"MMCSSEnb", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);  // failures are skipped
    (void)RegSetValueExW(key, u"Notification Multimedia Thread Priority", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&priority),
                         sizeof priority);
    RegCloseKey(key);
}

void deleteMmcssSettings()
{
    if (!windows6OrLater()) return;
    HKEY machine32 = nullptr;
    // RegDeleteTreeW has no parameter for the view, so the parent is opened in the 32-bit view and
    // the tree deleted relative to it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\JEMORA\\DOVodizu", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &machine32) ==
        ERROR_SUCCESS) {
        (void)RegDeleteTreeW(machine32, u"ASIO");  // failures are skipped
        RegCloseKey(machine32);
    }
    (void)RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\JEMORA\\DOVodizu\\ASIO Driver\\Configuration");
    (void)RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\JEMORA\\DOVodizu\\ASIO Driver");
}

// Deletes the key itself and the current user's VirtualStore copy, where Windows redirects
// machine-wide writes of programs without the rights for them. The second path is the store's
// prefix followed by the whole of kInstanceIdKey.
void deleteInstanceIdKeys()
{
    (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, kInstanceIdKey);  // failures are skipped
    (void)RegDeleteTreeW(HKEY_CURRENT_USER, (std::u16string(u"SOFTWARE\\CLASSES\\VIRTUALSTORE\\MACHINE\\") + kInstanceIdKey).c_str());
}

void deleteDriverFiles()
{
    WCHAR system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // 0 means failure; a value of MAX_PATH or more is the room needed, and the buffer then holds
    // no path.
    if (!n || n >= MAX_PATH) return;
    const std::u16string drivers = std::u16string(system, n) + u"\\drivers\\";
    // The other two files are touched only once jmdbus.sys is gone.
    if (!DeleteFileW((drivers + u"jmdbus.sys").c_str())) return;
    (void)DeleteFileW((drivers + u"jmdaudio.sys").c_str());  // failures are skipped
    (void)DeleteFileW((drivers + u"jmdmidi.sys").c_str());
}

// The hardware-id strings of a device (REG_MULTI_SZ); false with the error when they cannot be read.
bool hardwareIds(HDEVINFO set, SP_DEVINFO_DATA& device, std::vector<std::u16string>& ids, DWORD& error)
{
    ids.clear();
    DWORD size = 0;
    // Failing with ERROR_INSUFFICIENT_BUFFER is the normal answer to a size query; any other error
    // goes to the caller.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        error = GetLastError();
        return false;
    }
    // The extra character stays zero, so the walk below finds an end even when the stored data
    // lacks its final terminator.
    std::u16string s(size / sizeof(WCHAR) + 1, u'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(s.data()), size, nullptr)) {
        error = GetLastError();
        return false;
    }
    // An empty string ends the list: "A\0B\0\0" gives A and B.
    for (std::size_t at = 0; at < s.size() && s[at];) {
        const std::size_t zero = s.find(u'\0', at);
        ids.emplace_back(s.substr(at, zero - at));
        at = zero + 1;
    }
    return true;
}

bool sameId(std::u16string a, std::u16string b)
{
    CharUpperW(a.data());
    CharUpperW(b.data());
    return a == b;
}

// Removes or updates the devices of the class that carry hardwareId. The result says only whether
// a restart is needed; a failed removal or update is not reported.
bool updateDevices(bool install, const GUID& classGuid, const std::u16string& inf, const std::u16string& hardwareId)
{
    // Without DIGCF_PRESENT the set also holds devices that are not connected; the branches below
    // rely on that.
    HDEVINFO set = SetupDiGetClassDevsW(&classGuid, nullptr, nullptr, 0);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool reboot = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::vector<std::u16string> ids;
        DWORD error = 0;
        if (!hardwareIds(set, device, ids, error)) {
            // ERROR_INVALID_DATA means that this device has no hardware ids, so the walk goes on;
            // any other error ends it.
            if (error == ERROR_INVALID_DATA) continue;
            break;
        }
        for (const auto& id : ids) {
            // Once an id matches, both ways end in a break, so a device is handled at most once in
            // a call even if it lists the id twice.
            if (!sameId(id, hardwareId)) continue;
            if (!install) {
                SP_REMOVEDEVICE_PARAMS params{};
                params.ClassInstallHeader.cbSize = sizeof params.ClassInstallHeader;
                params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
                params.Scope = DI_REMOVEDEVICE_GLOBAL;
                params.HwProfile = 0;
                // The parameters must be set before DIF_REMOVE is called, which reads its scope
                // from them. Global scope removes the device from all hardware profiles.
                if (SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof params) &&
                    SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
                    SP_DEVINSTALL_PARAMS_W installParams{};
                    installParams.cbSize = sizeof installParams;
                    // Read after the removal, because the class installer leaves its wish for a
                    // restart in these flags.
                    if (SetupDiGetDeviceInstallParamsW(set, &device, &installParams) &&
                        (installParams.Flags & (DI_NEEDREBOOT | DI_NEEDRESTART)))
                        reboot = true;
                }
                break;
            }
            ULONG status = 0, problem = 0;
            const CONFIGRET cr = CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0);
            if (cr == CR_SUCCESS) {
                BOOL restart = FALSE;
                // Flags of 0 leave the choice to Windows, which keeps a driver that matches the
                // device better than this INF does.
                if (UpdateDriverForPlugAndPlayDevicesW(nullptr, hardwareId.c_str(), inf.c_str(), 0, &restart) && restart) reboot = true;
            } else if (cr == CR_NO_SUCH_DEVINST) {
                // Not connected: the new driver is installed when it is connected again.
                DWORD flags = 0, type = 0;
                // A value that cannot be read counts as 0. Otherwise its bits are kept: 0x400
                // becomes 0x420.
                if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_CONFIGFLAGS, &type, reinterpret_cast<BYTE*>(&flags),
                                                       sizeof flags, nullptr))
                    flags = 0;
                flags |= CONFIGFLAG_REINSTALL;
                (void)SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_CONFIGFLAGS, reinterpret_cast<const BYTE*>(&flags),
                                                        sizeof flags);
            }
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return reboot;
}

}  // namespace

// Returns 0 when done or when there is nothing to do, 1 when a restart is needed, -1 on failure.
// Packages in the store are dealt with first, then the devices, then, on uninstalling the bus
// kind, what is left in registry and system directory.
int runInstaller(const std::vector<std::u16string>& arguments)
{
    SingleInstance instance(u"jmdvdevinst");
    if (!instance.first()) return -1;
    bool uninstall = false;
    std::u16string path;
    // A single argument is always taken as the file name, even "/u". With two, the first must be
    // exactly "/u"; "/U" brings up the usage text.
    if (arguments.size() == 1) {
        path = arguments[0];
    } else if (arguments.size() == 2 && arguments[0] == u"/u") {
        uninstall = true;
        path = arguments[1];
    } else {
        box(kUsage, MB_ICONERROR);
        return -1;
    }
    WIN32_FIND_DATAW found{};
    // GetFullPathNameW does not check that the file exists, so the search does.
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    WCHAR full[kMaxPath + 1];
    const DWORD length = search == INVALID_HANDLE_VALUE ? 0 : GetFullPathNameW(path.c_str(), kMaxPath + 1, full, nullptr);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    // A result above kMaxPath is the room the path would need, not the length of a path in the
    // buffer.
    if (length == 0 || length > kMaxPath) {
        box(u"INF File Not Found\n", 0);
        return -1;
    }
    const std::u16string inf(full, length);
    InfFacts facts;
    if (!readInfFacts(inf, facts)) {
        box(u"Invalid inf file\n", 0);
        return -1;
    }
    // For a physical package, /u ends here with success and changes nothing.
    if (uninstall && facts.physical) return 0;
    (void)RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE\\JEMORA\\DOVodizu\\JMDVDEVINF");  // when it exists
    if (!uninstall) {
        // Declared outside the loop and never cleared by findPackage, so one newer package seen in
        // any pass is remembered.
        bool newer = false;
        for (;;) {
            const std::u16string older = findPackage(facts, &facts.driverDate, newer);
            if (older.empty()) break;
            uninstallOemInfs(older);
        }
        // A package of the same date also ends here, before any device is updated; older ones have
        // been taken out by then.
        if (newer) return 0;  // a downgrade is refused without a word
        if (!SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr)) return -1;
        if (!facts.physical) createMmcssSettings();
    } else {
        // Done while the packages are still in place: if a bus refuses, the store is left as it
        // was.
        if (!removeBusDevices()) return -1;
        // findPackage never sets this without a date; it only fills the parameter.
        bool unused = false;
        for (;;) {
            const std::u16string old = findPackage(facts, nullptr, unused);
            if (old.empty()) break;
            const std::u16string before = old;
            uninstallOemInfs(old);
            bool again = false;
            if (findPackage(facts, nullptr, again) == before) break;  // the store kept it: do not loop for ever
        }
    }
    bool reboot = false;
    // Each model's id gets its own walk over the class; one device that needs a restart is enough
    // for the result.
    for (const auto& id : facts.hardwareIds)
        if (updateDevices(!uninstall, facts.classGuid, inf, id)) reboot = true;
    if (uninstall && !facts.physical) {
        removeVirtualDevice();
        deleteClassKeys();
        deleteInstanceIdKeys();
        deleteMmcssSettings();
        deleteDriverFiles();
    }
    return reboot ? 1 : 0;
}

// Skips the program name. An empty argument stays in the list as an empty string, so the count
// that runInstaller and runDetector go by is right.
std::vector<std::u16string> arguments(int argc, char** argv)
{
    std::vector<std::u16string> out;
    for (int i = 1; i < argc; ++i) {
        std::u16string s;
        // The command line is UTF-8 on this system.
        const std::string a(argv[i]);
        // The first call only counts: the two bytes C3 A9 give n = 1. The terminator is not part
        // of the size passed, so none ends up in s.
        int n = MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
        s.resize(static_cast<std::size_t>(n));
        if (n) (void)MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), s.data(), n);
        out.push_back(s);
    }
    return out;
}

}  // namespace jmdsetup
