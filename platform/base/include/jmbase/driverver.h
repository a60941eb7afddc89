// The fields of an INF's DriverVer line, "mm/dd/yyyy[,a.b.c.d]", read from their text: the driver
// store's package records and the package installer read the same line.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

struct DriverVerDate {
    unsigned month = 0;
    unsigned day = 0;
    unsigned year = 0;
};

// "mm/dd/yyyy": three runs of one to four digits, each pair parted by one character of separators.
// False on anything else (the calendar check is the caller's).
inline bool parseDriverVerDate(std::u16string_view text, std::u16string_view separators, DriverVerDate& out)
{
    unsigned parts[3] = {};
    int n = 0;
    std::size_t digits = 0;
    for (char16_t c : text) {
        if (separators.find(c) != std::u16string_view::npos) {
            if (!digits || ++n > 2) return false;
            digits = 0;
        } else if (c >= u'0' && c <= u'9' && digits < 4) {
            parts[n] = parts[n] * 10 + static_cast<unsigned>(c - u'0');
            ++digits;
        } else {
            return false;
        }
    }
    if (n != 2 || !digits) return false;
    out = DriverVerDate{parts[0], parts[1], parts[2]};
    return true;
}

// "a.b.c.d" as four 16-bit parts, a the highest; missing parts (and an empty text) are 0, parts
// after the fourth are ignored. False for a part over 65535 or a character that is no digit or dot.
inline bool parseDriverVersion(std::u16string_view text, std::uint64_t& out)
{
    std::uint64_t version = 0;
    unsigned part = 0, value = 0;
    for (std::size_t i = 0; i <= text.size() && part < 4; ++i) {
        if (i == text.size() || text[i] == u'.') {
            version |= static_cast<std::uint64_t>(value) << (48 - 16 * part++);
            value = 0;
        } else if (text[i] >= u'0' && text[i] <= u'9') {
            value = value * 10 + static_cast<unsigned>(text[i] - u'0');
            if (value > 0xFFFF) return false;
        } else {
            return false;
        }
    }
    out = version;
    return true;
}

}  // namespace sim
