// Code page conversions with Win32 size and failure rules; the system language.
#include <cstring>

#include <winreg.h>

#include "common.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace sim::win32 {

UINT resolveCodePage(UINT codePage)
{
    switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_MACCP:
    case CP_THREAD_ACP:
        return systemCalls().systemCodePage();
    default:
        return isSupportedCodePage(codePage) ? codePage : 0;
    }
}

std::u16string widen(const char* s)
{
    return s ? widen(s, std::strlen(s)) : std::u16string();
}

std::u16string widen(const char* s, std::size_t n)
{
    std::u16string out;
    decodeCodePage(resolveCodePage(CP_ACP), std::string_view(s, n), false, out);
    return out;
}

std::string narrow(std::u16string_view s)
{
    std::string out;
    encodeCodePage(resolveCodePage(CP_ACP), s, false, nullptr, nullptr, out);
    return out;
}

}  // namespace sim::win32

extern "C" {

UINT WINAPI GetACP()
{
    return systemCalls().systemCodePage();
}

LANGID WINAPI GetSystemDefaultLangID()
{
    constexpr LANGID kEnglishUnitedStates = 0x0409;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return kEnglishUnitedStates;
    WCHAR text[16] = {};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    const LSTATUS e = RegQueryValueExW(key, u"Default", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_SZ) return kEnglishUnitedStates;
    // Four hex digits; anything else is not a language.
    DWORD value = 0, digits = 0;
    for (const WCHAR* p = text; *p; ++p, ++digits) {
        const WCHAR c = *p;
        const int d = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                               : -1;
        if (d < 0 || digits == 4) return kEnglishUnitedStates;
        value = value << 4 | static_cast<DWORD>(d);
    }
    return digits == 4 && value != 0 ? static_cast<LANGID>(value) : kEnglishUnitedStates;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar)
{
    const UINT cp = resolveCodePage(CodePage);
    if (!cp) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr) ||
        (lpWideCharStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)))
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    const DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) != 0 || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) return fail<int>(ERROR_INVALID_FLAGS, 0);
    const std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::u16string out;
    if (!decodeCodePage(cp, std::string_view(lpMultiByteStr, n), (dwFlags & MB_ERR_INVALID_CHARS) != 0, out))
        return fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    const int needed = static_cast<int>(out.size());
    if (cchWideChar == 0) return needed;
    if (needed > cchWideChar) return fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return needed;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                               LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    const UINT cp = resolveCodePage(CodePage);
    if (!cp) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) ||
        (lpMultiByteStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)))
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    if (cp == CP_UTF8) {
        if (lpDefaultChar || lpUsedDefaultChar) return fail<int>(ERROR_INVALID_PARAMETER, 0);
        if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) return fail<int>(ERROR_INVALID_FLAGS, 0);
    } else {
        const DWORD allowed = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if ((dwFlags & ~allowed) != 0) return fail<int>(ERROR_INVALID_FLAGS, 0);
    }
    std::size_t n;
    if (cchWideChar == -1) {
        n = 0;
        while (lpWideCharStr[n]) ++n;
        ++n;
    } else {
        n = static_cast<std::size_t>(cchWideChar);
    }
    std::string out;
    bool usedDefault = false;
    if (!encodeCodePage(cp, std::u16string_view(lpWideCharStr, n), (dwFlags & WC_ERR_INVALID_CHARS) != 0, lpDefaultChar, &usedDefault, out))
        return fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    const int needed = static_cast<int>(out.size());
    if (cbMultiByte == 0) return needed;
    if (needed > cbMultiByte) return fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return needed;
}

}  // extern "C"
