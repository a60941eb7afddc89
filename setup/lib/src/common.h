// Pieces the installation tools share: the single-instance mutex, the registry paths and reads, the
// bus driver's interface by index, the active 1394 host controllers.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace jmdsetup {

// Registry paths, joined from their parts.
inline constexpr const char16_t* kMakerKey = u"SOFTWARE\\JEMORA\\DOVodizu";
inline constexpr const char16_t* kInstanceIdKey = u"SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS";
inline constexpr const char16_t* kHostControllerClassKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC1-810F-11d0-BEC7-08002BE2092F}";
inline constexpr const char16_t* kNewStackEnumKey = u"SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Enum";
inline constexpr const char16_t* kOldStackEnumKey = u"SYSTEM\\CurrentControlSet\\Services\\ohci1394\\Enum";
// Tables of the tools: model lines, hardware id length, host controllers, paths.
inline constexpr std::size_t kMaxIds = 32;
inline constexpr std::size_t kMaxIdChars = 255;
inline constexpr std::size_t kMaxControllers = 32;
inline constexpr std::size_t kMaxPath = MAX_PATH;

// Holds the named mutex for the program's run; false when it cannot be made or exists already.
class SingleInstance {
public:
    explicit SingleInstance(const char16_t* name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    bool first() const { return first_; }

private:
    HANDLE mutex_ = nullptr;
    bool first_ = false;
};

// A REG_DWORD, or false.
bool readDword(HKEY key, const char16_t* name, DWORD& out);
// A REG_SZ of up to maxChars characters, or false (missing, another type, too long).
bool readString(HKEY key, const char16_t* name, std::size_t maxChars, std::u16string& out);

// The Windows version (GetVersionExW).
OSVERSIONINFOW windowsVersion();

// The active host controllers' Enum key by the choice of stack: the newer stack's on Windows 6.1 and
// later unless its "Count" is 0 or missing, else the older stack's. count: its "Count" (0 when none).
// The key is null when none could be opened.
HKEY openControllerEnum(DWORD& count);

// The bus driver's device on interface index (present devices only), opened for reading and
// writing; INVALID_HANDLE_VALUE when there is no interface at that index (or it cannot be opened).
HANDLE openBusInterface(DWORD index, bool& exists);
// IOCTL_JMDBUS_GET_VERSION answered the interface version the tools know.
bool busVersionMatches(HANDLE bus);

// "\\.\1394BUS<n>".
std::u16string hostBusPath(unsigned n);

}  // namespace jmdsetup
