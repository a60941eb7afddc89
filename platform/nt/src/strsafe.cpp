// Bounded formatting (ntstrsafe.h).
#include <ntstrsafe.h>

#include <string>

#include "sim/text.h"

namespace {

template <class Ch>
std::size_t length(const Ch* s)
{
    std::size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Formats into out; wide: the format and %s are UTF-16.
template <class Ch>
void format(std::basic_string<Ch>& out, const Ch* f, va_list args)
{
    // A conversion is read in a fixed order: flags, width, precision, size, letter. Each field is
    // built as UTF-16 whatever Ch is, and converted only when appended. out grows freely here;
    // finish() does the cutting.
    constexpr bool wide = sizeof(Ch) == 2;
    auto put = [&](char16_t c) { out.push_back(static_cast<Ch>(c)); };
    while (*f) {
        if (*f != Ch('%')) {
            out.push_back(*f++);
            continue;
        }
        ++f;
        if (*f == Ch('%')) {
            put(u'%');
            ++f;
            continue;
        }
        bool left = false, zero = false;
        // Flags may repeat and come in either order. The 0 is taken here before the width digits,
        // so %08x means zero padding with width 8.
        for (;; ++f) {
            if (*f == Ch('-')) left = true;
            else if (*f == Ch('0')) zero = true;
            else break;
        }
        // A precision of -1 means none was given, which differs from 0: %.s has precision 0 and
        // prints an empty string. A star takes its int from args before the value itself is read.
        int width = 0, precision = -1;
        if (*f == Ch('*')) {
            width = va_arg(args, int);
            ++f;
        }
        while (*f >= Ch('0') && *f <= Ch('9')) width = width * 10 + (*f++ - Ch('0'));
        if (*f == Ch('.')) {
            ++f;
            precision = 0;
            if (*f == Ch('*')) {
                precision = va_arg(args, int);
                ++f;
            }
            while (*f >= Ch('0') && *f <= Ch('9')) precision = precision * 10 + (*f++ - Ch('0'));
        }
        int size = 0;  // 0 int, 1 long, 2 64-bit, -1 short
        bool otherWidth = false;
        for (;;) {
            if (*f == Ch('l')) {
                ++f;
                if (*f == Ch('l')) {
                    ++f;
                    size = 2;
                } else {
                    size = 1;
                    otherWidth = !wide;  // %ls is wide in either form
                }
            } else if (*f == Ch('h')) {
                ++f;
                size = -1;
                otherWidth = wide;  // %hs is narrow in either form
            } else if (*f == Ch('I') && f[1] == Ch('6') && f[2] == Ch('4')) {
                f += 3;
                size = 2;
            } else if (*f == Ch('z') || *f == Ch('I')) {
                ++f;
                size = 2;
            } else {
                break;
            }
        }
        // A format that ends inside a conversion, such as "100%", gives 0 here without stepping
        // over the terminator, so the outer loop ends normally.
        const Ch conv = *f ? *f++ : Ch(0);
        std::u16string field;
        bool numeric = false, negative = false;
        switch (conv) {
        case Ch('d'):
        case Ch('i'):
        case Ch('u'):
        case Ch('x'):
        case Ch('X'): {
            numeric = true;
            unsigned long long v;
            if (conv == Ch('d') || conv == Ch('i')) {
                // The host's long may be wider than 32 bits, so a value read as long is cut to the
                // 32-bit LONG that Windows code means by %ld.
                long long s = size == 2 ? va_arg(args, long long) : (size == 1 ? static_cast<LONG>(va_arg(args, long)) : va_arg(args, int));
                // Short arguments arrive promoted to int. Cutting restores the sign: 65535 under
                // %hd prints as -1.
                if (size == -1) s = static_cast<short>(s);
                negative = s < 0;
                // The magnitude is formed in unsigned arithmetic because negating the lowest
                // 64-bit value as signed would overflow. The sign is kept apart so that zero
                // padding can go between it and the digits.
                v = negative ? 0ULL - static_cast<unsigned long long>(s) : static_cast<unsigned long long>(s);
            } else {
                v = size == 2 ? va_arg(args, unsigned long long)
                              : (size == 1 ? static_cast<ULONG>(va_arg(args, unsigned long)) : va_arg(args, unsigned));
                if (size == -1) v = static_cast<unsigned short>(v);
            }
            const unsigned base = (conv == Ch('x') || conv == Ch('X')) ? 16 : 10;
            const char* digits = conv == Ch('X') ? "0123456789ABCDEF" : "0123456789abcdef";
            // Digits come out lowest first and are inserted at the front: 31 in base 16 yields f,
            // then 1, giving 1f. Testing at the end makes zero print as 0 rather than as nothing.
            do {
                field.insert(field.begin(), static_cast<char16_t>(digits[v % base]));
                v /= base;
            } while (v);
            // For numbers the precision is a minimum digit count: 42 under %.4d becomes 0042.
            if (precision >= 0)
                while (static_cast<int>(field.size()) < precision) field.insert(field.begin(), u'0');
            break;
        }
        case Ch('c'):
            field.push_back(static_cast<char16_t>(va_arg(args, int)));
            break;
        case Ch('s'):
        case Ch('S'): {
            // Plain %s follows the format's own width and %S takes the opposite. A size prefix
            // that asks for the other width flips the choice: %hs in a wide format reads a narrow
            // string, and %ls in a narrow format reads a wide one.
            const bool argWide = (conv == Ch('s')) != otherWidth ? wide : !wide;
            if (argWide) {
                const auto* s = va_arg(args, const char16_t*);
                field = s ? std::u16string(s) : std::u16string(u"(null)");
            } else {
                const char* s = va_arg(args, const char*);
                field = s ? sim::utf8ToUtf16(s) : std::u16string(u"(null)");
            }
            // For strings the precision is a maximum, counted in UTF-16 units. The cut comes after
            // the whole argument was read, so the argument must be null-terminated even when a
            // precision is given.
            if (precision >= 0 && static_cast<int>(field.size()) > precision) field.resize(precision);
            break;
        }
        default:
            // An unknown letter prints nothing and takes no argument; this resumes the outer loop
            // just after it.
            continue;
        }
        // The sign counts towards the width. Spaces go before it and zeros after it, so -42 prints
        // as "  -42" under %5d and as "-0042" under %05d.
        std::size_t len = field.size() + (negative ? 1 : 0);
        if (!left && !(zero && numeric))
            for (; static_cast<int>(len) < width; ++len) put(u' ');
        if (negative) put(u'-');
        if (!left && zero && numeric)
            for (; static_cast<int>(len) < width; ++len) put(u'0');
        for (char16_t c : field) {
            if constexpr (wide) {
                put(c);
            } else {
                for (char b : sim::utf16ToUtf8(std::u16string_view(&c, 1))) out.push_back(b);
            }
        }
        // Left-aligned fields are filled with spaces even when the 0 flag was given as well.
        if (left)
            for (; static_cast<int>(len) < width; ++len) put(u' ');
    }
}

template <class Ch>
NTSTATUS finish(Ch* destination, SIZE_T characters, const std::basic_string<Ch>& text)
{
    // A capacity of zero is refused because not even the terminator would fit.
    if (!destination || characters == 0 || characters > 0x7FFFFFFF) return STATUS_INVALID_PARAMETER;
    // One place is kept for the terminator. With a capacity of 4, "abc" fits whole, while "abcd"
    // is cut to "abc" and returns STATUS_BUFFER_OVERFLOW, still terminated.
    const std::size_t n = text.size() < characters ? text.size() : characters - 1;
    for (std::size_t i = 0; i < n; ++i) destination[i] = text[i];
    destination[n] = 0;
    return n == text.size() ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

}  // namespace

extern "C" {

NTSTATUS NTAPI RtlStringCbVPrintfW(PWSTR destination, SIZE_T bytes, PCWSTR f, va_list args)
{
    std::u16string out;
    if (f) format<char16_t>(out, f, args);
    // The division rounds down, so an odd trailing byte is left alone: 7 bytes hold 3 characters
    // including the terminator. A null format counts as empty text.
    return finish(destination, bytes / sizeof(WCHAR), out);
}

NTSTATUS NTAPI RtlStringCbPrintfW(PWSTR destination, SIZE_T bytes, PCWSTR f, ...)
{
    va_list args;
    va_start(args, f);
    const NTSTATUS s = RtlStringCbVPrintfW(destination, bytes, f, args);
    va_end(args);
    return s;
}

NTSTATUS NTAPI RtlStringCchPrintfW(PWSTR destination, SIZE_T characters, PCWSTR f, ...)
{
    va_list args;
    va_start(args, f);
    // Converts to bytes because the shared function takes bytes and divides back to characters.
    const NTSTATUS s = RtlStringCbVPrintfW(destination, characters * sizeof(WCHAR), f, args);
    va_end(args);
    return s;
}

NTSTATUS NTAPI RtlStringCbPrintfA(PSTR destination, SIZE_T bytes, PCSTR f, ...)
{
    va_list args;
    va_start(args, f);
    std::string out;
    if (f) format<char>(out, f, args);
    va_end(args);
    return finish(destination, bytes, out);
}

NTSTATUS NTAPI RtlStringCbCopyW(PWSTR destination, SIZE_T bytes, PCWSTR source)
{
    // A null source copies as an empty string, leaving just the terminator in the destination.
    return finish(destination, bytes / sizeof(WCHAR), std::u16string(source ? source : u""));
}

NTSTATUS NTAPI RtlStringCbLengthW(PCWSTR string, SIZE_T maximumBytes, SIZE_T* lengthOut)
{
    if (!string) return STATUS_INVALID_PARAMETER;
    const SIZE_T max = maximumBytes / sizeof(WCHAR);
    SIZE_T n = 0;
    while (n < max && string[n]) ++n;
    // Reaching max means no terminator was found within the limit, and lengthOut stays unwritten.
    // "abc" with 8 bytes allowed gives 6, but with 6 bytes allowed it fails, since the terminator
    // must lie inside the limit too.
    if (n == max) return STATUS_INVALID_PARAMETER;
    if (lengthOut) *lengthOut = n * sizeof(WCHAR);
    return STATUS_SUCCESS;
}

}  // extern "C"
