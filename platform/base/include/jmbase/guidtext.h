// GUID text in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "guid.h"

namespace sim {

// Converts a GUID to its braced text and back, for both 8-bit and 16-bit characters. One template
// per direction does the work, and thin wrappers fix the character type or put the result in a
// string. Both directions go through the fields by value, Data1 first, so the text doesn't depend
// on the machine's byte order.
inline constexpr std::size_t kGuidTextLength = 38;  // without the terminator

// Writes the 38 characters of the braced form and a terminator into out (39 elements).
template <class Ch>
inline void formatGuid(const GUID& g, Ch* out)
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::size_t n = 0;
    // Writes the lowest count digits of v, the highest of them first, and keeps leading zeros:
    // 0x25 with a count of 4 gives "0025".
    auto hex = [&](unsigned long long v, int count) {
        for (int i = count - 1; i >= 0; --i) out[n++] = static_cast<Ch>(digits[(v >> (4 * i)) & 0xF]);
    };
    out[n++] = static_cast<Ch>('{');
    hex(g.Data1, 8);
    out[n++] = static_cast<Ch>('-');
    hex(g.Data2, 4);
    out[n++] = static_cast<Ch>('-');
    hex(g.Data3, 4);
    out[n++] = static_cast<Ch>('-');
    // The fourth group is the first two bytes of Data4 and the last group the other six, each in
    // memory order.
    hex(g.Data4[0], 2);
    hex(g.Data4[1], 2);
    out[n++] = static_cast<Ch>('-');
    for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
    out[n++] = static_cast<Ch>('}');
    out[n] = static_cast<Ch>(0);
}

inline std::u16string formatGuid16(const GUID& g)
{
    char16_t buf[kGuidTextLength + 1];
    formatGuid(g, buf);
    return std::u16string(buf, kGuidTextLength);
}

inline std::string formatGuid8(const GUID& g)
{
    char buf[kGuidTextLength + 1];
    formatGuid(g, buf);
    return std::string(buf, kGuidTextLength);
}

// Parses the braced form (hexadecimal digits of either case). False on any other text.
template <class Ch>
inline bool parseGuid(std::basic_string_view<Ch> text, GUID& out)
{
    // With the length fixed here, the reads below take exactly the 36 characters between the
    // braces, so they need no bounds checks.
    if (text.size() != kGuidTextLength || text.front() != Ch('{') || text.back() != Ch('}')) return false;
    std::size_t pos = 1;
    auto hex = [&](int count, unsigned long long& v) {
        v = 0;
        for (int i = 0; i < count; ++i) {
            const auto c = static_cast<char32_t>(text[pos++]);
            unsigned d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            v = (v << 4) | d;
        }
        return true;
    };
    auto dash = [&] { return text[pos++] == Ch('-'); };
    unsigned long long v;
    GUID g{};
    if (!hex(8, v)) return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!dash() || !hex(4, v)) return false;
    g.Data2 = static_cast<WORD>(v);
    if (!dash() || !hex(4, v)) return false;
    g.Data3 = static_cast<WORD>(v);
    if (!dash()) return false;
    for (int i = 0; i < 8; ++i) {
        // The last dash stands between the second and third bytes of Data4.
        if (i == 2 && !dash()) return false;
        if (!hex(2, v)) return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    // Written only after the whole text has parsed, so out keeps its old value on failure.
    out = g;
    return true;
}

// These overloads let a string or a literal be passed directly, since the template can't deduce Ch
// through a conversion to a view.
inline bool parseGuid(std::u16string_view text, GUID& out)
{
    return parseGuid<char16_t>(text, out);
}
inline bool parseGuid(std::string_view text, GUID& out)
{
    return parseGuid<char>(text, out);
}

}  // namespace sim
