// Text: UTF-8/UTF-16 and the Windows code pages the system uses (the machine's system code page,
// UTF-8, Windows-1252, Shift-JIS 932), with Win32 conversion semantics; case folding for names.
#pragma once

#include <string>
#include <string_view>

#include "jmbase/base.h"

namespace sim {

inline constexpr UINT kCodePageUtf8 = 65001;
inline constexpr UINT kCodePage1252 = 1252;
inline constexpr UINT kCodePageShiftJis = 932;

// The upper-case form used to compare registry names (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
JM_API char16_t foldCase(char16_t c) noexcept;
JM_API std::u16string foldCase(std::u16string_view s);
JM_API bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept;

// Lenient conversions: invalid sequences become U+FFFD.
JM_API std::u16string utf8ToUtf16(std::string_view s);
JM_API std::string utf16ToUtf8(std::u16string_view s);

JM_API bool isSupportedCodePage(UINT codePage) noexcept;

// Multi-byte text in codePage (a concrete one: 1252, 932 or 65001) to UTF-16. With strict, an invalid
// sequence fails (false); otherwise it becomes the code page's default character.
JM_API bool decodeCodePage(UINT codePage, std::string_view in, bool strict, std::u16string& out);
// Whether codePage makes one UTF-16 unit of every byte (1252, US-ASCII 20127): its text decodes into
// a buffer of the input's length, without a string of its own.
JM_API bool isSingleByteCodePage(UINT codePage) noexcept;
// Such a code page's text into out (room for in.size() units), as decodeCodePage decodes it. With
// strict, a byte without a character fails (false) before anything is written.
JM_API bool decodeSingleByte(UINT codePage, std::string_view in, bool strict, char16_t* out) noexcept;
// UTF-16 to multi-byte. Characters the code page lacks become defaultChar (null: "?") and set
// *usedDefault; with strict (UTF-8 only), an unpaired surrogate fails.
JM_API bool encodeCodePage(UINT codePage, std::u16string_view in, bool strict, const char* defaultChar, bool* usedDefault,
                           std::string& out);

}  // namespace sim
