/*
 * Converts text between UTF-16 and a small set of code pages, and compares UTF-16 text without
 * regard to case. The decoders and encoders walk the input one character at a time and append to a
 * caller's string. In strict mode a malformed sequence ends the conversion with false, otherwise a
 * replacement character goes in. UTF-8, Windows-1252 and ASCII are worked out here, while
 * Shift-JIS goes through two process-wide iconv converters, each behind its own lock. The code
 * page functions choose among these by number.
 */
#include "sim/text.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace sim {

// Folds towards upper case, one unit to one unit, so a folded string keeps its length. Letters
// outside the ranges below come back unchanged, as do surrogates.
char16_t foldCase(char16_t c) noexcept
{
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // 0xF7 is the division sign; subtracting 32 would turn it into 0xD7, the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    // The upper case of this letter lies outside Latin-1, so the fixed distance of 32 does not
    // hold for it.
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs: even = upper case, except the 0x139..0x148 and 0x179..0x17E runs.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
        // These four have no partner next to them, so the even/odd rule below would fold them into
        // unrelated letters.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // 0x3C2 is the final sigma; 32 below it lies 0x3A2, which is no letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);  // full-width Latin
    return c;
}

std::u16string foldCase(std::u16string_view s)
{
    std::u16string r(s);
    for (auto& c : r) c = foldCase(c);
    return r;
}

// Comparing sizes first is sound because folding never changes the number of units. Nothing is
// allocated, unlike folding both strings and comparing them.
bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

namespace {

// Code points from 0x10000 up become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose top
// bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
// The callers must have dealt with lone surrogates, since nothing here rejects them.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes UTF-8; false at the first invalid sequence when strict.
bool decodeUtf8(std::string_view in, bool strict, std::u16string& out)
{
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int len;
        // min is the smallest code point that needs this length. It exposes overlong forms: C0 80
        // decodes to 0, which is below 0x80.
        char32_t cp, min;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            len = 0, cp = 0, min = 0;
        }
        // Counts the lead byte and the continuation bytes accepted so far. It starts at 1, so even
        // a bad lead byte moves the position on and the loop ends.
        int got = 1;
        bool ok = len > 0;
        while (ok && got < len) {
            if (i + static_cast<std::size_t>(got) >= in.size()) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(in[i + static_cast<std::size_t>(got)]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            ++got;
        }
        // Besides overlong forms, this rejects values past the end of Unicode and encoded
        // surrogates, such as ED A0 80 for 0xD800.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            if (strict) return false;
            // The byte that broke the sequence is not part of got and is decoded afresh: E2 82 41
            // gives one U+FFFD and then the letter A.
            out.push_back(0xFFFD);
            i += static_cast<std::size_t>(got);  // skip the maximal invalid prefix
            continue;
        }
        appendUtf16(out, cp);
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// On a strict failure, out keeps what was encoded before the lone surrogate.
bool encodeUtf8(std::u16string_view in, bool strict, std::string& out)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // Only a high surrogate directly followed by a low one is a pair; D83D DE00 gives 0x1F600.
        // A high one at the end of the input, or a low one by itself, falls to the next branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict) return false;
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return true;
}

// Windows-1252 0x80..0x9F; the five undefined bytes map to the C1 controls, as Windows does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t decode1252(unsigned char b) noexcept
{
    return (b >= 0x80 && b <= 0x9F) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
}

// The reverse of decode1252. Outside the table's range the byte equals the code unit; out is left
// alone when the character has no byte.
bool encode1252(char16_t c, unsigned char& out) noexcept
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out = static_cast<unsigned char>(c);
        return true;
    }
    // The position in the table gives the byte: 0x20AC stands at index 0 and becomes 0x80, 0x178
    // at index 31 becomes 0x9F.
    for (int i = 0; i < 32; ++i) {
        if (k1252High[i] == c) {
            out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Shift-JIS (Windows-31J) through iconv, one converter per direction, used under a lock.
struct Iconv {
    std::mutex mutex;
    // The value iconv_open returns on failure, so a converter that could not be opened looks the
    // same as one never opened.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
};

// Opened once, at first use, and never closed. Naming the byte order in UTF-16LE keeps iconv from
// writing a byte order mark ahead of the character.
Iconv& sjisDecoder()
{
    static Iconv c;
    static std::once_flag once;
    std::call_once(once, [] { c.cd = iconv_open("UTF-16LE", "CP932"); });
    return c;
}

Iconv& sjisEncoder()
{
    static Iconv c;
    static std::once_flag once;
    std::call_once(once, [] { c.cd = iconv_open("CP932", "UTF-16LE"); });
    return c;
}

// Converts one unit (a single character) with iconv; false when it cannot be converted.
bool iconvOne(Iconv& c, const char* in, std::size_t inSize, char* out, std::size_t& outSize)
{
    // Needs no lock: cd is written only inside call_once, before the reference is handed out.
    if (c.cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::lock_guard<std::mutex> g(c.mutex);
    // Puts the shared converter back in its initial state, so that a failed earlier character
    // cannot affect this one.
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    std::size_t il = inSize;
    char* op = out;
    std::size_t ol = outSize;
    // Input left over counts as failure too. outSize holds the buffer's capacity on entry and
    // becomes the number of bytes written only on success.
    if (iconv(c.cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return false;
    outSize = outSize - ol;
    return true;
}

bool isSjisLead(unsigned char b) noexcept
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool decode932(std::string_view in, bool strict, std::u16string& out)
{
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // A lead byte takes the next byte with it; one at the very end of the input is tried
        // alone. Half-width katakana, 0xA1 to 0xDF, are not lead bytes and go singly.
        const std::size_t n = (isSjisLead(b) && i + 1 < in.size()) ? 2 : 1;
        char buf[8];
        std::size_t size = sizeof buf;
        if (iconvOne(sjisDecoder(), in.data() + i, n, buf, size) && size >= 2) {
            // Puts the units together from low and high byte, whatever the host's byte order: 42
            // 30 gives 0x3042.
            for (std::size_t k = 0; k + 1 < size; k += 2)
                out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[k]) | (static_cast<unsigned char>(buf[k + 1]) << 8)));
        } else {
            if (strict) return false;
            out.push_back(0x30FB);  // the code page's default Unicode character
        }
        i += n;
    }
    return true;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    decodeUtf8(s, false, out);
    return out;
}

// The reserve is only a starting size, as one unit can take three bytes.
std::string utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    encodeUtf8(s, false, out);
    return out;
}

bool isSupportedCodePage(UINT codePage) noexcept
{
    return codePage == kCodePageUtf8 || codePage == kCodePage1252 || codePage == kCodePageShiftJis || codePage == 20127;
}

bool isSingleByteCodePage(UINT codePage) noexcept
{
    return codePage == kCodePage1252 || codePage == 20127;
}

// Writes exactly one unit per input byte with no bounds check, so out must have room for in.size()
// units.
bool decodeSingleByte(UINT codePage, std::string_view in, bool strict, char16_t* out) noexcept
{
    if (codePage == kCodePage1252) {
        for (char c : in) *out++ = decode1252(static_cast<unsigned char>(c));
        return true;
    }
    if (codePage != 20127) return false;  // US-ASCII
    // Checked in a pass of its own, so a strict failure writes nothing to out.
    if (strict)
        for (char c : in)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = b < 0x80 ? b : u'?';
    }
    return true;
}

bool decodeCodePage(UINT codePage, std::string_view in, bool strict, std::u16string& out)
{
    out.clear();
    if (isSingleByteCodePage(codePage)) {
        out.resize(in.size());
        if (decodeSingleByte(codePage, in, strict, out.data())) return true;
        out.clear();
        return false;
    }
    // A byte makes at most one unit (four UTF-8 bytes make two): one allocation for the text.
    out.reserve(in.size());
    switch (codePage) {
    case kCodePageUtf8:
        return decodeUtf8(in, strict, out);
    case kCodePageShiftJis:
        return decode932(in, strict, out);
    default:
        return false;
    }
}

// Only the UTF-8 branch looks at strict, and it ignores defaultChar and leaves usedDefault false.
// The other code pages substitute the default for what they cannot express and report that through
// usedDefault.
bool encodeCodePage(UINT codePage, std::u16string_view in, bool strict, const char* defaultChar, bool* usedDefault, std::string& out)
{
    out.clear();
    if (usedDefault) *usedDefault = false;
    if (codePage == kCodePageUtf8) return encodeUtf8(in, strict, out);
    // Only the first byte of defaultChar is used, so it need not be terminated.
    const std::string_view fallback = defaultChar ? std::string_view(defaultChar, 1) : std::string_view("?");
    auto useDefault = [&] {
        out.append(fallback);
        if (usedDefault) *usedDefault = true;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // No supplementary characters in these code pages: one default per pair.
            if (c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) ++i;
            useDefault();
            continue;
        }
        if (codePage == kCodePage1252) {
            unsigned char b;
            if (encode1252(c, b)) out.push_back(static_cast<char>(b));
            else useDefault();
        } else if (codePage == kCodePageShiftJis) {
            char buf[8];
            std::size_t size = sizeof buf;
            // Low byte first, to match the UTF-16LE the encoder was opened with.
            const char bytes[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
            if (iconvOne(sjisEncoder(), bytes, 2, buf, size)) out.append(buf, size);
            else useDefault();
        } else if (codePage == 20127) {
            useDefault();
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace sim
