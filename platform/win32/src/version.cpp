// The system version, from the machine's registry (the key Windows keeps it under), Windows 7 SP1
// while the values are absent.
#include <cstdlib>
#include <cstring>

#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Answers GetVersionExW and GetVersionExA from the machine's registry. Both go through
// fillVersion, which checks the caller's size field, reads a fresh Version with machineVersion and
// lets a callback copy the service pack text as wide or narrow characters.
struct Version {
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    std::u16string servicePack = u"Service Pack 1";
    WORD servicePackMajor = 1;
};

// A REG_SZ of the version key, or empty.
std::u16string versionText(HKEY key, const char16_t* name)
{
    WCHAR buf[128] = {};
    // Keeps the last character of the zeroed buffer out of reach, so text stored without a
    // terminator still ends.
    DWORD size = sizeof buf - sizeof(WCHAR);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::u16string(buf);
}

// Leaves at on the first character not taken. It stops once v reaches 100000, so the result is at
// most 999999 and cannot overflow.
DWORD number(const std::u16string& s, std::size_t& at)
{
    DWORD v = 0;
    while (at < s.size() && s[at] >= u'0' && s[at] <= u'9' && v < 100000) v = v * 10 + DWORD(s[at++] - u'0');
    return v;
}

Version machineVersion()
{
    Version v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return v;
    const std::u16string current = versionText(key, u"CurrentVersion");
    std::size_t at = 0;
    // "6.1" gives 6, stops on the dot and then gives 1. Text without a dot gets minor 0, not the
    // default 1.
    if (!current.empty() && current[0] >= u'0' && current[0] <= u'9') {
        v.major = number(current, at);
        v.minor = 0;
        if (at < current.size() && current[at] == u'.') v.minor = number(current, ++at);
    }
    const std::u16string build = versionText(key, u"CurrentBuildNumber");
    at = 0;
    if (!build.empty()) v.build = number(build, at);
    DWORD type = 0, size = 0;
    // Tests for presence first, because versionText answers empty for an absent value too, and an
    // absent value must keep the default.
    if (RegQueryValueExW(key, u"CSDVersion", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        v.servicePack = versionText(key, u"CSDVersion");
        const auto digit = v.servicePack.find_last_of(u"0123456789");
        // "Service Pack 1" gives 1; text without a digit gives 0.
        v.servicePackMajor = digit == std::u16string::npos ? 0 : WORD(v.servicePack[digit] - u'0');
    }
    RegCloseKey(key);
    return v;
}

template <class Info, class Ex, class Text>
BOOL fillVersion(Info* info, Text text)
{
    // The caller sets the size field, and it tells which struct lies behind info. The extra fields
    // are written only for the larger one, as they would run past the smaller.
    if (!info || (info->dwOSVersionInfoSize != sizeof(Info) && info->dwOSVersionInfoSize != sizeof(Ex)))
        return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    const Version v = machineVersion();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    text(info->szCSDVersion, v.servicePack);
    if (info->dwOSVersionInfoSize == sizeof(Ex)) {
        auto* ex = static_cast<Ex*>(info);
        ex->wServicePackMajor = v.servicePackMajor;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
        ex->wProductType = 1;    // VER_NT_WORKSTATION
        ex->wReserved = 0;
    }
    return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
    return fillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(lpVersionInformation, [](WCHAR(&out)[128], const std::u16string& s) {
        const std::size_t n = std::min<std::size_t>(s.size(), 127);
        std::memcpy(out, s.data(), n * sizeof(WCHAR));
        out[n] = 0;
    });
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation)
{
    return fillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(lpVersionInformation, [](CHAR(&out)[128], const std::u16string& s) {
        const std::string n = narrow(s);
        const std::size_t k = std::min<std::size_t>(n.size(), 127);
        std::memcpy(out, n.data(), k);
        out[k] = 0;
    });
}

}  // extern "C"
