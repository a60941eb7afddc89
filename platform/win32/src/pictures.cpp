// The folder and the file names of simctl screenshot's pictures, the window simctl input names
// (jmwin32/pictures.h).
#include "jmwin32/pictures.h"

#include <winreg.h>

#include "sim/windows.h"

namespace jmwin32 {

namespace {

// Replaces control characters and those Windows forbids in file names one for one, so the length
// stays: "a/b: c" becomes "a_b_ c".
std::u16string fileSafe(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out)
        if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            c = u'_';
    return out;
}

}  // namespace

// A missing key or value, a type other than REG_SZ and a text too long for the buffer all give an
// empty string.
std::u16string controlValue(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sim::kPictureFolderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR buffer[1024] = {};
    DWORD type = 0;
    // Of 2048 bytes 2046 are offered, as registry strings may lack a terminator.
    DWORD size = sizeof buffer - sizeof(WCHAR);  // the last unit stays the terminator
    const LONG e = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::u16string(buffer);
}

std::u16string pictureFolder()
{
    return controlValue(sim::kPictureFolderValue);
}

// Title "a:b" with tab "x" gives "a_b - x.png"; with both empty it is "window.png".
std::u16string pictureName(std::u16string_view title, std::u16string_view tab)
{
    std::u16string name = fileSafe(title.empty() ? std::u16string_view(u"window") : title);
    if (!tab.empty()) name += u" - " + fileSafe(tab);
    return name + u".png";
}

}  // namespace jmwin32
