// Code page conversions with Win32 size and failure rules; the system language.
#include <cstdint>
#include <cstring>
#include <string>

#include <winreg.h>

#include "common.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace sim::win32 {

// Turns the symbolic code pages into the system's real one and passes a supported number through.
// The result 0 means unsupported, and the two conversion functions below must test for it before
// they use the value.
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
    // Null becomes an empty string, so a caller that must tell null from empty has to test its own
    // pointer.
    return s ? widen(s, std::strlen(s)) : std::u16string();
}

std::u16string widen(const char* s, std::size_t n)
{
    std::u16string out;
    // Decoding is not strict and the success flag is not looked at: the caller gets whatever text
    // was decoded.
    decodeCodePage(resolveCodePage(CP_ACP), std::string_view(s, n), false, out);
    return out;
}

std::string narrow(std::u16string_view s)
{
    std::string out;
    // The two null arguments mean that no replacement character is supplied and that its use is
    // not reported.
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
    // The answer for each failure below: a missing key, an unreadable or non-string value, or text
    // that is not a nonzero four-digit number.
    constexpr LANGID kEnglishUnitedStates = 0x0409;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return kEnglishUnitedStates;
    WCHAR text[16] = {};
    // The size is in bytes and leaves out one unit: 16 units of 2 bytes less 2 gives 30. As the
    // array starts zeroed, the last unit stays 0 and ends the loop below even if the stored string
    // has no terminator.
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    const LSTATUS e = RegQueryValueExW(key, u"Default", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    // Closed before the result is examined, so the early returns that follow cannot leak the key.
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
        // digits counts the characters already taken, so a value of 4 here means a fifth one is
        // present. Stopping there also keeps value within 16 bits.
        if (d < 0 || digits == 4) return kEnglishUnitedStates;
        // Each digit moves the earlier ones up by four bits: "0409" gives 0, 4, 0x40 and then
        // 0x409.
        value = value << 4 | static_cast<DWORD>(d);
    }
    return digits == 4 && value != 0 ? static_cast<LANGID>(value) : kEnglishUnitedStates;
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2)
{
    // Null sorts before any string, even an empty one, and two nulls are equal.
    if (!lpString1 || !lpString2) return lpString1 ? 1 : (lpString2 ? -1 : 0);
    // The originals are kept beside the folded copies because the tie-break needs both. Folding
    // never changes the length, so index i means the same character in a and ua.
    const std::u16string a(view(lpString1)), b(view(lpString2));
    std::u16string ua(a), ub(b);
    (void)CharUpperW(ua.data());  // the letters' case folded, in place
    (void)CharUpperW(ub.data());
    // Case is ignored at first: "a" sorts before "B" because A comes before B, although the raw
    // code 0x61 is above 0x42. A difference anywhere in the folded text outranks any difference in
    // case.
    if (int c = ua.compare(ub)) return c < 0 ? -1 : 1;
    // Same letters: lower case first.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        // A character counts as lower case when folding changed it. For "ab" and "Ab" the folded
        // texts match, the first position differs, and the lower-case a gives -1.
        const bool aLower = a[i] != ua[i];
        const bool bLower = b[i] != ub[i];
        if (aLower != bLower) return aLower ? -1 : 1;
        return a[i] < b[i] ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar)
{
    const UINT cp = resolveCodePage(CodePage);
    if (!cp) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    // A length of -1 stands for null-terminated text; 0 and other negative lengths are refused. A
    // null output pointer is allowed only with size 0, and source and target may not be the same
    // buffer.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr) ||
        (lpWideCharStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)))
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    // UTF-8 accepts a single flag, so MB_PRECOMPOSED, valid for the other code pages, fails there
    // with ERROR_INVALID_FLAGS.
    const DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) != 0 || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) return fail<int>(ERROR_INVALID_FLAGS, 0);
    // With -1 the terminator is part of the input and so of the result: "abc" has n = 4. With an
    // explicit length, no terminator is added.
    const std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    // Since n is at least 1, a size query with cchWideChar 0 never enters here and takes the
    // general path. The bound also makes sure that n fits the int returned.
    if (isSingleByteCodePage(cp) && n <= static_cast<std::size_t>(cchWideChar)) {
        // One unit a byte, and the caller's buffer holds them: the text decodes straight into it.
        if (!decodeSingleByte(cp, std::string_view(lpMultiByteStr, n), strict, reinterpret_cast<char16_t*>(lpWideCharStr)))
            return fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
        return static_cast<int>(n);
    }
    std::u16string out;
    if (!decodeCodePage(cp, std::string_view(lpMultiByteStr, n), strict, out)) return fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    const int needed = static_cast<int>(out.size());
    // Size 0 asks for the required length in WCHARs, and nothing is written.
    if (cchWideChar == 0) return needed;
    // Checked before the copy, so on this path a buffer that is too small is left untouched.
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
        // Tested before the flags, so a UTF-8 call with both a default character and a bad flag
        // reports ERROR_INVALID_PARAMETER.
        if (lpDefaultChar || lpUsedDefaultChar) return fail<int>(ERROR_INVALID_PARAMETER, 0);
        if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) return fail<int>(ERROR_INVALID_FLAGS, 0);
    } else {
        // WC_ERR_INVALID_CHARS is not among these, so the strict mode passed to encodeCodePage
        // below can be on for UTF-8 only.
        const DWORD allowed = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if ((dwFlags & ~allowed) != 0) return fail<int>(ERROR_INVALID_FLAGS, 0);
    }
    std::size_t n;
    if (cchWideChar == -1) {
        n = 0;
        while (lpWideCharStr[n]) ++n;
        // Counts the terminator too, so the converted text includes it.
        ++n;
    } else {
        n = static_cast<std::size_t>(cchWideChar);
    }
    std::string out;
    bool usedDefault = false;
    if (!encodeCodePage(cp, std::u16string_view(lpWideCharStr, n), (dwFlags & WC_ERR_INVALID_CHARS) != 0, lpDefaultChar, &usedDefault, out))
        return fail<int>(ERROR_NO_UNICODE_TRANSLATION, 0);
    // Set before the size checks, so the caller also gets the flag from a size query and from a
    // call that fails for lack of room.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    const int needed = static_cast<int>(out.size());
    if (cbMultiByte == 0) return needed;
    if (needed > cbMultiByte) return fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return needed;
}

}  // extern "C"

namespace {

// The precomposed letters of Latin-1 as (base letter, combining mark, letter).
struct Composition {
    char16_t base;
    char16_t mark;
    char16_t composed;
};
// Searched from start to end by compose. The marks lie between 0x300 and 0x327, and FoldStringW
// tests for that range before searching, so an entry with a mark outside it would have no effect
// until that test is widened.
constexpr Composition kCompositions[] = {
    {u'A', 0x300, 0xC0}, {u'A', 0x301, 0xC1}, {u'A', 0x302, 0xC2}, {u'A', 0x303, 0xC3}, {u'A', 0x308, 0xC4}, {u'A', 0x30A, 0xC5},
    {u'C', 0x327, 0xC7}, {u'E', 0x300, 0xC8}, {u'E', 0x301, 0xC9}, {u'E', 0x302, 0xCA}, {u'E', 0x308, 0xCB}, {u'I', 0x300, 0xCC},
    {u'I', 0x301, 0xCD}, {u'I', 0x302, 0xCE}, {u'I', 0x308, 0xCF}, {u'N', 0x303, 0xD1}, {u'O', 0x300, 0xD2}, {u'O', 0x301, 0xD3},
    {u'O', 0x302, 0xD4}, {u'O', 0x303, 0xD5}, {u'O', 0x308, 0xD6}, {u'U', 0x300, 0xD9}, {u'U', 0x301, 0xDA}, {u'U', 0x302, 0xDB},
    {u'U', 0x308, 0xDC}, {u'Y', 0x301, 0xDD}, {u'a', 0x300, 0xE0}, {u'a', 0x301, 0xE1}, {u'a', 0x302, 0xE2}, {u'a', 0x303, 0xE3},
    {u'a', 0x308, 0xE4}, {u'a', 0x30A, 0xE5}, {u'c', 0x327, 0xE7}, {u'e', 0x300, 0xE8}, {u'e', 0x301, 0xE9}, {u'e', 0x302, 0xEA},
    {u'e', 0x308, 0xEB}, {u'i', 0x300, 0xEC}, {u'i', 0x301, 0xED}, {u'i', 0x302, 0xEE}, {u'i', 0x308, 0xEF}, {u'n', 0x303, 0xF1},
    {u'o', 0x300, 0xF2}, {u'o', 0x301, 0xF3}, {u'o', 0x302, 0xF4}, {u'o', 0x303, 0xF5}, {u'o', 0x308, 0xF6}, {u'u', 0x300, 0xF9},
    {u'u', 0x301, 0xFA}, {u'u', 0x302, 0xFB}, {u'u', 0x308, 0xFC}, {u'y', 0x301, 0xFD}, {u'y', 0x308, 0xFF},
};

char16_t compose(char16_t base, char16_t mark)
{
    for (const Composition& c : kCompositions)
        if (c.base == base && c.mark == mark) return c.composed;
    // Zero can signal "no such pair" because no entry composes to it.
    return 0;
}

// Upper-case letter to lower case and back, over the blocks the header names.
char16_t lowerOf(char16_t c)
{
    // In these blocks the two cases lie 0x20 apart, as with 0x41 and 0x61. The gaps are
    // deliberate: 0xD7 is the multiplication sign, and 0x3A2 is not a letter.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    // The partner of this letter lies in another block, outside every fixed offset; upperOf has
    // the matching line.
    if (c == 0x178) return 0xFF;
    // Pairs here start on an even code, upper case first: 0x100 becomes 0x101, and 0x101 stays as
    // it is.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
    // Here the parity is reversed and upper case is odd: 0x139 becomes 0x13A, while 0x13A is
    // returned unchanged. Using the rule above would pair the wrong neighbours.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
}

char16_t upperOf(char16_t c)
{
    // The mirror of lowerOf, so a range changed in one must be changed in the other. The division
    // sign 0xF7 is left out, and so is final sigma 0x3C2, since subtracting 0x20 would give the
    // non-letter 0x3A2.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c & ~1);
    // The odd code is already upper case: 0x17E becomes 0x17D, and 0x17D stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    return c;
}

// A pointer whose high bits are 0 carries one character in its low word.
bool isSingleCharacter(const void* p)
{
    // The value 0x41 passes as a character, and so does null, which keeps the mapping functions
    // from dereferencing it.
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

LPWSTR mapWide(LPWSTR text, char16_t (*map)(char16_t))
{
    if (isSingleCharacter(text)) {
        const auto c = static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(text) & 0xFFFF);
        // The mapped character travels back in the pointer value itself, so this result must not
        // be dereferenced. Null maps to 0 and comes back as null.
        return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(map(c)));
    }
    // One unit replaces one unit, so the text keeps its length, but the buffer must be writable.
    for (WCHAR* p = text; *p; ++p) *p = map(*p);
    return text;
}

// One 8-bit character through the system code page: mapped when it is a single-byte character
// whose mapping is one byte again, else unchanged.
char mapNarrowByte(char c, char16_t (*map)(char16_t))
{
    std::u16string wide;
    if (!decodeCodePage(resolveCodePage(CP_ACP), std::string_view(&c, 1), true, wide) || wide.size() != 1) return c;
    std::string back;
    const std::u16string mapped(1, map(wide[0]));
    // The mapped letter may not exist as one byte in this code page; the caller then gets the
    // original byte back.
    if (!encodeCodePage(resolveCodePage(CP_ACP), mapped, true, nullptr, nullptr, back) || back.size() != 1) return c;
    return back[0];
}

LPSTR mapNarrow(LPSTR text, char16_t (*map)(char16_t))
{
    if (isSingleCharacter(text)) {
        const auto c = static_cast<char>(reinterpret_cast<std::uintptr_t>(text) & 0xFF);
        // The step through unsigned char prevents sign extension: where char is signed, 0xE9 would
        // otherwise fill the upper bits of the pointer value.
        return reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<unsigned char>(mapNarrowByte(c, map))));
    }
    // A multi-byte text is mapped as a whole, so that a lead byte and its trail stay together.
    std::u16string wide;
    const std::size_t n = std::strlen(text);
    if (!decodeCodePage(resolveCodePage(CP_ACP), std::string_view(text, n), true, wide)) return text;
    for (char16_t& c : wide) c = map(c);
    std::string back;
    // The result goes back into the caller's buffer, so its byte length must be the same. If it is
    // not, the whole text stays as it was, never half mapped.
    if (!encodeCodePage(resolveCodePage(CP_ACP), wide, true, nullptr, nullptr, back) || back.size() != n) return text;
    // n leaves out the terminator, which is still in place after the copy.
    std::memcpy(text, back.data(), n);
    return text;
}

}  // namespace

extern "C" {

int WINAPI FoldStringW(DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr, int cchDest)
{
    // An exact comparison: MAP_PRECOMPOSED combined with any other flag is refused as well.
    if (dwMapFlags != MAP_PRECOMPOSED) return fail<int>(ERROR_INVALID_FLAGS, 0);
    if (!lpSrcStr || cchSrc == 0 || cchSrc < -1 || cchDest < 0 || (cchDest > 0 && !lpDestStr) ||
        (lpDestStr && static_cast<const void*>(lpDestStr) == static_cast<const void*>(lpSrcStr)))
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    std::size_t n = 0;
    if (cchSrc == -1) {
        while (lpSrcStr[n]) ++n;
        ++n;
    } else {
        n = static_cast<std::size_t>(cchSrc);
    }
    std::u16string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = lpSrcStr[i];
        // A mark at the very start has no letter before it and is kept as it is.
        if (!out.empty() && c >= 0x300 && c <= 0x327) {
            // The mark is tried against the last output character, which may itself be a composed
            // letter. So e, 0x301, 0x300 gives 0xE9 first; no entry joins 0xE9 with 0x300, and the
            // second mark is appended.
            if (const char16_t composed = compose(out.back(), c)) {
                out.back() = composed;
                continue;
            }
        }
        out.push_back(c);
    }
    if (out.size() > static_cast<std::size_t>(INT32_MAX)) return fail<int>(ERROR_INVALID_PARAMETER, 0);
    const int needed = static_cast<int>(out.size());
    // The length is counted after composing: e and 0x301 with cchSrc -1 are 3 units in and 2 out,
    // the terminator included.
    if (cchDest == 0) return needed;
    if (needed > cchDest) return fail<int>(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(lpDestStr, out.data(), out.size() * sizeof(WCHAR));
    return needed;
}

LPWSTR WINAPI CharLowerW(LPWSTR lpsz)
{
    return mapWide(lpsz, lowerOf);
}

LPWSTR WINAPI CharUpperW(LPWSTR lpsz)
{
    // lstrcmpW folds its copies through this function, so a change to upperOf also changes the
    // sort order there.
    return mapWide(lpsz, upperOf);
}

LPSTR WINAPI CharLowerA(LPSTR lpsz)
{
    // Uses the same letter table as the wide version, but goes through the system code page, so
    // the result depends on that setting.
    return mapNarrow(lpsz, lowerOf);
}

LPSTR WINAPI CharUpperA(LPSTR lpsz)
{
    return mapNarrow(lpsz, upperOf);
}

}  // extern "C"
