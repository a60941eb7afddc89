// ConstString and String (htext/fstring.h).
#include "htext/fstring.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <type_traits>

namespace Quellmark {

namespace {

// A null text counts as empty, which lets the constructors and assign() take null with a negative
// length.
int32 length8(const char8* s)
{
    return s ? static_cast<int32>(std::strlen(s)) : 0;
}

// Counts 16-bit units, not characters: one outside the basic plane is a surrogate pair and counts
// as 2.
int32 length16(const char16* s)
{
    if (!s) return 0;
    int32 n = 0;
    while (s[n]) ++n;
    return n;
}

// 8-bit text (n bytes) to 16-bit in code page; false when the system refuses. n bytes make at most
// n UTF-16 units, so one call into a buffer of n does.
bool widenText(const char8* text, int32 n, uint32 codePage, std::u16string& out)
{
    out.clear();
    // The system call treats a length of 0 as an error, so empty text is answered before it.
    if (n == 0) return true;
    out.resize(static_cast<std::size_t>(n));
    const int size = MultiByteToWideChar(codePage, 0, text, n, out.data(), n);
    if (size <= 0) return false;
    // The buffer shrinks to what was written. The three UTF-8 bytes E2 82 AC start with room for 3
    // units and end with 1.
    out.resize(static_cast<std::size_t>(size));
    return true;
}

bool narrowText(const char16* text, int32 n, uint32 codePage, std::string& out)
{
    out.clear();
    if (n == 0) return true;
    // One unit can become several bytes, so the first call measures and the second converts. The
    // length is explicit, so no terminator is needed or counted.
    const int size = WideCharToMultiByte(codePage, 0, text, n, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    return WideCharToMultiByte(codePage, 0, text, n, out.data(), size, nullptr, nullptr) == size;
}

// A character of the other width as the string's (0 when it cannot be one character).
char16 widenChar(char8 c)
{
    std::u16string w;
    // A lone lead byte of a double-byte code page is no character by itself. The 0 tells the
    // searches that there is nothing to look for.
    if (!widenText(&c, 1, CP_ACP, w) || w.size() != 1) return 0;
    return w[0];
}

char8 narrowChar(char16 c)
{
    std::string n;
    // A character that takes two bytes in the system code page cannot be matched against single
    // bytes, so it gives 0.
    if (!narrowText(&c, 1, CP_ACP, n) || n.size() != 1) return 0;
    return n[0];
}

bool isGroup(char16 c, ConstString::CharGroup group)
{
    switch (group) {
    case ConstString::kSpace:
        return ConstString::isCharSpace(c);
    case ConstString::kNotAlphaNum:
        return !ConstString::isCharAlpha(c) && !ConstString::isCharDigit(c);
    case ConstString::kNotAlpha:
        return !ConstString::isCharAlpha(c);
    }
    // Reached by a value outside the three groups, which matches nothing.
    return false;
}

// The text of s as 16-bit characters (8-bit widened through the system code page).
std::u16string wideCopy(const ConstString& s)
{
    if (s.isWide()) return std::u16string(s.text16(), static_cast<std::size_t>(s.length()));
    std::u16string out;
    // A refused conversion gives empty text. Callers that must tell this from an empty source
    // compare with the source's length, as String::replace does.
    if (!widenText(s.text8(), s.length(), CP_ACP, out)) out.clear();
    return out;
}

}  // namespace

// --- ConstString -----------------------------------------------------------------------------------

ConstString::ConstString(const char8* text, int32 length)
{
    // The view stores the pointer without copying, so the text must outlive it. A negative length
    // means measure up to the terminator.
    setView(text, length < 0 ? length8(text) : length, false);
}

ConstString::ConstString(const char16* text, int32 length)
{
    setView(text, length < 0 ? length16(text) : length, true);
}

// Views the other text from offset to its end. The offset is held within 0 and the length: offset
// 9 on a text of 5 gives an empty view at its end.
ConstString::ConstString(const ConstString& other, int32 offset)
{
    const int32 n = other.length();
    if (offset < 0) offset = 0;
    if (offset > n) offset = n;
    // The null test avoids adding an offset to a null pointer.
    if (other.isWide()) setView(other.buffer16() ? other.buffer16() + offset : nullptr, n - offset, true);
    else setView(other.buffer8() ? other.buffer8() + offset : nullptr, n - offset, false);
    setFlag(other.flag());
}

ConstString::ConstString(const FVariant& variant)
{
    // A variant that holds neither kind of text sets nothing, and the view stays as its members
    // were initialized.
    if (variant.getType() & FVariant::kString8) setView(variant.getString8(), length8(variant.getString8()), false);
    else if (variant.getType() & FVariant::kString16) setView(variant.getString16(), length16(variant.getString16()), true);
}

// Length, width and flag share one word. The flag is read out first and put back, so changing the
// view does not disturb it.
void ConstString::setView(const void* buffer, int32 length, bool wide)
{
    buffer_ = buffer;
    const uint32 flag = word_ & kFlagBit;
    word_ = (static_cast<uint32>(length < 0 ? 0 : length) & kLengthMask) | (wide ? kWideBit : 0) | flag;
}

// Does not convert: a 16-bit view gives "", and so does a null buffer, so the result can be used
// without a null test. String has its own form that converts.
const char8* ConstString::text8() const
{
    return !isWide() && buffer_ ? buffer8() : "";
}

const char16* ConstString::text16() const
{
    return isWide() && buffer_ ? buffer16() : u"";
}

const tchar* ConstString::text() const
{
#ifdef HTEXT_NARROW
    return text8();
#else
    return text16();
#endif
}

char8 ConstString::getChar8(int32 index) const
{
    // The wrong width, a null buffer and an index out of range all read as 0.
    return !isWide() && buffer_ && index >= 0 && index < length() ? buffer8()[index] : 0;
}

char16 ConstString::getChar16(int32 index) const
{
    return isWide() && buffer_ && index >= 0 && index < length() ? buffer16()[index] : 0;
}

char16 ConstString::getChar(int32 index) const
{
    if (isWide()) return getChar16(index);
    const char8 c = getChar8(index);
    // Bytes below 0x80 are taken over directly, which spares a system call for plain ASCII. Higher
    // ones depend on the code page and go through widenChar.
    if (static_cast<unsigned char>(c) < 0x80) return static_cast<char16>(c);
    return widenChar(c);
}

// The overload that does not fit the string's width converts the character and calls the other
// one. That one matches the width, so the hand-over happens once.
int32 ConstString::findNext(int32 start, char16 c, CompareMode mode) const
{
    if (!isWide()) {
        const char8 n = narrowChar(c);
        return n ? findNext(start, n, mode) : -1;
    }
    const int32 n = length();
    // The wanted character is folded once, before the loop, and each character of the text as it
    // is met.
    const char16 wanted = mode == kCaseInsensitive ? toLower(c) : c;
    for (int32 i = start < 0 ? 0 : start; i < n; ++i) {
        const char16 here = mode == kCaseInsensitive ? toLower(buffer16()[i]) : buffer16()[i];
        if (here == wanted) return i;
    }
    return -1;
}

int32 ConstString::findNext(int32 start, char8 c, CompareMode mode) const
{
    if (isWide()) {
        const char16 w = widenChar(c);
        // A character that has no counterpart in this width cannot occur in the text, hence -1.
        return w ? findNext(start, w, mode) : -1;
    }
    const int32 n = length();
    const char8 wanted = mode == kCaseInsensitive ? toLower(c) : c;
    for (int32 i = start < 0 ? 0 : start; i < n; ++i) {
        const char8 here = mode == kCaseInsensitive ? toLower(buffer8()[i]) : buffer8()[i];
        if (here == wanted) return i;
    }
    return -1;
}

int32 ConstString::findPrev(int32 start, char16 c, CompareMode mode) const
{
    if (!isWide()) {
        const char8 n = narrowChar(c);
        return n ? findPrev(start, n, mode) : -1;
    }
    const int32 n = length();
    const char16 wanted = mode == kCaseInsensitive ? toLower(c) : c;
    // A start outside the text means the last character: with length 4, start 9 or -1 begins at 3.
    // An empty text begins at -1 and skips the loop.
    for (int32 i = (start < 0 || start >= n) ? n - 1 : start; i >= 0; --i) {
        const char16 here = mode == kCaseInsensitive ? toLower(buffer16()[i]) : buffer16()[i];
        if (here == wanted) return i;
    }
    return -1;
}

int32 ConstString::findPrev(int32 start, char8 c, CompareMode mode) const
{
    if (isWide()) {
        const char16 w = widenChar(c);
        return w ? findPrev(start, w, mode) : -1;
    }
    const int32 n = length();
    const char8 wanted = mode == kCaseInsensitive ? toLower(c) : c;
    for (int32 i = (start < 0 || start >= n) ? n - 1 : start; i >= 0; --i) {
        const char8 here = mode == kCaseInsensitive ? toLower(buffer8()[i]) : buffer8()[i];
        if (here == wanted) return i;
    }
    return -1;
}

// Both texts are brought to 16 bits first, so the widths may differ. n limits how much of str is
// sought: n 2 with "abc" looks for "ab".
int32 ConstString::findNext(int32 start, const ConstString& str, int32 n, CompareMode mode) const
{
    const std::u16string hay = wideCopy(*this);
    std::u16string needle = wideCopy(str);
    if (n >= 0 && static_cast<std::size_t>(n) < needle.size()) needle.resize(static_cast<std::size_t>(n));
    // Empty text is not found anywhere. This also covers a text that could not be converted.
    if (needle.empty()) return -1;
    if (start < 0) start = 0;
    // The condition adds instead of subtracting because the sizes are unsigned: hay.size() -
    // needle.size() would wrap to a huge number for a needle longer than the text.
    for (std::size_t i = static_cast<std::size_t>(start); i + needle.size() <= hay.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < needle.size() && same; ++k) {
            const char16 a = hay[i + k], b = needle[k];
            same = mode == kCaseInsensitive ? toLower(a) == toLower(b) : a == b;
        }
        if (same) return static_cast<int32>(i);
    }
    return -1;
}

namespace {

// -1, 0, 1 of two texts of one width (at most limit characters).
template <class C>
int32 compareTexts(const C* a, std::size_t lengthA, const C* b, std::size_t lengthB, std::size_t limit, ConstString::CompareMode mode)
{
    for (std::size_t i = 0; i < limit; ++i) {
        const bool endA = i >= lengthA, endB = i >= lengthB;
        // When one text ends first it sorts first: "ab" against "abc" reaches i = 2 and gives -1.
        // Both ending together are equal.
        if (endA || endB) return endA && endB ? 0 : (endA ? -1 : 1);
        C ca = a[i], cb = b[i];
        // Folding costs a call, so it is done just where the characters differ.
        if (mode == ConstString::kCaseInsensitive && ca != cb) {
            ca = ConstString::toLower(ca);
            cb = ConstString::toLower(cb);
        }
        if (ca != cb) {
            using U = std::make_unsigned_t<C>;
            // The comparison is unsigned. With a signed char, byte 0xE4 would be negative and sort
            // before the ASCII letters.
            return static_cast<U>(ca) < static_cast<U>(cb) ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace

int32 ConstString::compare(const ConstString& other, int32 n, CompareMode mode) const
{
    // A negative n becomes the largest size, so the end of the texts stops the loop rather than
    // the limit.
    const std::size_t limit = n < 0 ? std::u16string::npos : static_cast<std::size_t>(n);
    const auto lengthA = static_cast<std::size_t>(length()), lengthB = static_cast<std::size_t>(other.length());
    // One width: compared in place; otherwise the 8-bit side is widened first.
    if (isWide() && other.isWide()) return compareTexts(text16(), lengthA, other.text16(), lengthB, limit, mode);
    // Two 8-bit texts compared without case do not stop here. Both are widened below, so case is
    // folded on 16-bit characters.
    if (!isWide() && !other.isWide() && mode == kCaseSensitive) return compareTexts(text8(), lengthA, other.text8(), lengthB, limit, mode);
    // A side that is already wide needs no copy and leaves its local empty. The locals must stay
    // in scope while compareTexts reads their buffers.
    const std::u16string a = isWide() ? std::u16string() : wideCopy(*this);
    const std::u16string b = other.isWide() ? std::u16string() : wideCopy(other);
    return compareTexts(isWide() ? text16() : a.c_str(), isWide() ? lengthA : a.size(), other.isWide() ? other.text16() : b.c_str(),
                        other.isWide() ? lengthB : b.size(), limit, mode);
}

// Gives the index of the first digit of the number at the end, or -1. "Take007" gives 4. With
// width 3 it is still 4, with width 2 it is -1, because the digit count must match exactly. Width
// 0 accepts any count.
int32 ConstString::getTrailingNumberIndex(uint32 width) const
{
    const int32 n = length();
    int32 i = n;
    while (i > 0 && isCharDigit(getChar(i - 1))) --i;
    if (i == n) return -1;
    if (width != 0 && static_cast<uint32>(n - i) != width) return -1;
    return i;
}

namespace {

// The text from offset as 8-bit (a copy, converted when 16-bit).
std::string narrowCopy(const ConstString& s)
{
    if (!s.isWide()) return std::string(s.text8(), static_cast<std::size_t>(s.length()));
    std::string out;
    // After a refused conversion the text is empty, so the scans built on this copy find nothing.
    if (!narrowText(s.text16(), s.length(), CP_ACP, out)) out.clear();
    return out;
}

// Tries the scan at offset and, with scanToEnd, at each later position until one succeeds. "ab12"
// fails at "ab12" and "b12" and then reads 12. An offset at or past the end gives false.
template <class Scan>
bool scanAt(const std::string& text, uint32 offset, bool scanToEnd, Scan scan)
{
    for (std::size_t i = offset; i < text.size(); ++i) {
        if (scan(text.c_str() + i)) return true;
        if (!scanToEnd) return false;
    }
    return false;
}

}  // namespace

bool ConstString::scanInt64(int64& value, uint32 offset, bool scanToEnd) const
{
    // sscanf stops at the first character that does not belong to the number, so text after it
    // does no harm. The value is not written when no number is found.
    return scanAt(narrowCopy(*this), offset, scanToEnd, [&](const char* p) { return std::sscanf(p, "%" SCNd64, &value) == 1; });
}

bool ConstString::scanUInt64(uint64& value, uint32 offset, bool scanToEnd) const
{
    return scanAt(narrowCopy(*this), offset, scanToEnd, [&](const char* p) { return std::sscanf(p, "%" SCNu64, &value) == 1; });
}

bool ConstString::scanHex(uint8& value, uint32 offset, bool scanToEnd) const
{
    return scanAt(narrowCopy(*this), offset, scanToEnd, [&](const char* p) {
        // %x writes a whole unsigned int, so it needs a variable of that size and not the caller's
        // single byte.
        unsigned int v = 0;
        if (std::sscanf(p, "%x", &v) != 1) return false;
        // The low byte is kept: "1FF" gives 0xFF.
        value = static_cast<uint8>(v & 0xFF);
        return true;
    });
}

bool ConstString::scanFloat(double& value, uint32 offset, bool scanToEnd) const
{
    std::string copy = narrowCopy(*this);
    // A comma serves as decimal point: "3,5" reads as 3.5. The first one from offset on is
    // changed, and in the copy, so the string keeps its text.
    if (const auto comma = copy.find(',', offset); comma != std::string::npos) copy[comma] = '.';
    return scanAt(copy, offset, scanToEnd, [&](const char* p) { return std::sscanf(p, "%lf", &value) == 1; });
}

// 8-bit text is answered with false without a look at its characters.
bool ConstString::isNormalized() const
{
    if (!isWide()) return false;
    if (length() == 0) return true;
    // With no output buffer the call returns the length the composed text would have. An e
    // followed by U+0301 has length 2 and composes to 1, so it is not normalized.
    return FoldStringW(MAP_PRECOMPOSED, text16(), length(), nullptr, 0) == length();
}

bool ConstString::isAsciiString() const
{
    for (int32 i = 0; i < length(); ++i) {
        // The cast keeps bytes from 0x80 up positive. As signed values they would be extended to
        // large numbers.
        const uint32 c = isWide() ? getChar16(i) : static_cast<unsigned char>(getChar8(i));
        if (c > 127) return false;
    }
    return true;
}

// Each step multiplies by 64, adds the character and reduces. "ab" with table size 100 goes from
// 97 to 97 * 64 + 98 = 6306 and so to 6. The result is below tableSize, and a size of 0 gives 0
// rather than a division by zero.
uint32 ConstString::hash(uint32 tableSize) const
{
    if (tableSize == 0) return 0;
    uint64 h = 0;
    for (int32 i = 0; i < length(); ++i) {
        const uint32 c = isWide() ? getChar16(i) : static_cast<unsigned char>(getChar8(i));
        // Reducing in each step keeps h under 2^32, so the product fits 64 bits.
        h = (h * 64 + c) % tableSize;
    }
    return static_cast<uint32>(h);
}

bool ConstString::isCharSpace(char8 c)
{
    // isspace is undefined for negative values, so the byte is made unsigned first.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Goes by a fixed list and does not depend on the locale. Tab and line breaks are not in it, so
// trim() and removeChars() with kSpace, which test 16-bit characters, leave them in place.
bool ConstString::isCharSpace(char16 c)
{
    switch (c) {
    case 0x0020:
    case 0x00A0:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2002 && c <= 0x200B;
    }
}

bool ConstString::isCharAlpha(char16 c)
{
    // The second test accepts letters the current C locale does not know, as long as the system
    // has two cases for them.
    return std::iswalpha(static_cast<wint_t>(c)) != 0 || toLower(c) != toUpper(c);
}

bool ConstString::isCharDigit(char16 c)
{
    return std::iswdigit(static_cast<wint_t>(c)) != 0;
}

char16 ConstString::toLower(char16 c)
{
    // CharLowerW takes a single character in place of a pointer when the upper bits are zero, and
    // returns it the same way. Widening from an unsigned type keeps them zero.
    return static_cast<char16>(reinterpret_cast<std::uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(c)))));
}

char16 ConstString::toUpper(char16 c)
{
    return static_cast<char16>(reinterpret_cast<std::uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(c)))));
}

char8 ConstString::toLower(char8 c)
{
    // ASCII letters lie 32 apart: 'A' is 65 and becomes 97. The range is handled without the
    // system.
    if (c >= 'A' && c <= 'Z') return static_cast<char8>(c + 32);
    if (static_cast<unsigned char>(c) < 0x80) return c;
    // The inner cast to unsigned char matters. A negative char would fill the upper bits, and the
    // system would take the value for a real pointer.
    return static_cast<char8>(
        reinterpret_cast<std::uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<unsigned char>(c))))));
}

char8 ConstString::toUpper(char8 c)
{
    if (c >= 'a' && c <= 'z') return static_cast<char8>(c - 32);
    if (static_cast<unsigned char>(c) < 0x80) return c;
    return static_cast<char8>(
        reinterpret_cast<std::uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<unsigned char>(c))))));
}

// --- String ----------------------------------------------------------------------------------------

String::String()
{
    // An empty string starts out wide. The other constructors begin from this state, so a failed
    // assign leaves a valid empty string.
    setView(nullptr, 0, true);
}

String::String(const char8* text, int32 length, bool isTerminated) : String()
{
    (void)assign(text, length, isTerminated);  // without memory the string stays empty
}

String::String(const char16* text, int32 length, bool isTerminated) : String()
{
    (void)assign(text, length, isTerminated);  // without memory the string stays empty
}

String::String(const ConstString& other) : String()
{
    (void)assign(other);  // without memory the string stays empty
}

String::String(const String& other) : String()
{
    (void)assign(other);  // without memory the string stays empty
}

String::String(String&& other) noexcept : String()
{
    // Moving passes the buffer on without allocating, which is why it can be noexcept.
    take(other);
}

String& String::operator=(const String& other)
{
    if (this != &other) (void)assign(other);  // without memory the string keeps its text
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) take(other);
    return *this;
}

String::~String()
{
    freeBuffer();
}

// Makes room for count characters plus a terminator, which is the one element it sets. The caller
// fills the rest and then passes the buffer to adopt(). A negative count, or one too large for the
// length field, is refused.
bool String::allocate(int32 count, bool wide, void*& out) const
{
    out = nullptr;
    if (count < 0 || static_cast<uint32>(count) > kLengthMask) return false;
    if (wide) {
        auto* b = new (std::nothrow) char16[static_cast<std::size_t>(count) + 1];
        if (!b) return false;
        b[count] = 0;
        out = b;
    } else {
        auto* b = new (std::nothrow) char8[static_cast<std::size_t>(count) + 1];
        if (!b) return false;
        b[count] = 0;
        out = b;
    }
    return true;
}

void String::freeBuffer()
{
    if (buffer_) {
        // The width bit decides which array type is deleted, so this must run before word_ is
        // changed for a new buffer.
        if (isWide()) delete[] static_cast<const char16*>(buffer_);
        else delete[] static_cast<const char8*>(buffer_);
    }
    buffer_ = nullptr;
}

// Takes ownership of a buffer from allocate(), whose width must be the one given here. The old
// buffer is freed while word_ still describes it.
void String::adopt(void* buffer, int32 length, bool wide)
{
    freeBuffer();
    setView(buffer, length, wide);
}

// Const to the caller because the text stays the same, but the buffer is replaced. Pointers
// obtained earlier from text8() are dead afterwards.
bool String::widenInPlace() const
{
    if (isWide()) return true;
    std::u16string w;
    if (!widenText(buffer8(), length(), CP_ACP, w)) return false;
    void* b = nullptr;
    if (!allocate(static_cast<int32>(w.size()), true, b)) return false;
    std::memcpy(b, w.data(), w.size() * sizeof(char16));
    // The old buffer is dropped after the new one is complete, so each failure above leaves the
    // string as it was.
    mutableSelf().adopt(b, static_cast<int32>(w.size()), true);
    return true;
}

// The counterpart of widenInPlace(). It can lose text: a character outside the system code page is
// replaced, and widening later does not bring it back.
bool String::narrowInPlace() const
{
    if (!isWide()) return true;
    std::string n;
    if (!narrowText(buffer16(), length(), CP_ACP, n)) return false;
    void* b = nullptr;
    if (!allocate(static_cast<int32>(n.size()), false, b)) return false;
    std::memcpy(b, n.data(), n.size());
    mutableSelf().adopt(b, static_cast<int32>(n.size()), false);
    return true;
}

// Asking for 8-bit text turns the string itself into an 8-bit one, and it stays so. An empty
// string is not converted, as the base returns "" for it anyway.
const char8* String::text8() const
{
    if (isWide() && length() > 0 && !narrowInPlace()) return "";
    return ConstString::text8();
}

const char16* String::text16() const
{
    if (!isWide() && length() > 0 && !widenInPlace()) return u"";
    return ConstString::text16();
}

const tchar* String::text() const
{
#ifdef HTEXT_NARROW
    return text8();
#else
    return text16();
#endif
}

char8 String::getChar8(int32 index) const
{
    // One character read in the other width converts the whole string. getChar() avoids this.
    if (isWide() && length() > 0) (void)narrowInPlace();  // a refused conversion reads 0 below
    return ConstString::getChar8(index);
}

char16 String::getChar16(int32 index) const
{
    if (!isWide() && length() > 0) (void)widenInPlace();  // a refused conversion reads 0 below
    return ConstString::getChar16(index);
}

bool String::assign(const char8* text, int32 length, bool isTerminated)
{
    if (text && text == buffer_) return true;
    int32 n = length < 0 ? length8(text) : length;
    // With a length and isTerminated, the text ends at the first zero within that length: "ab\0cd"
    // with 5 gives 2 characters. Without isTerminated all 5 are kept, the zero among them.
    if (isTerminated && length >= 0 && text) n = std::min(n, static_cast<int32>(strnlen(text, static_cast<std::size_t>(n))));
    void* b = nullptr;
    if (!allocate(n, false, b)) return false;
    // The copy comes before adopt(), so text may point into this string's own buffer.
    if (n > 0) std::memcpy(b, text, static_cast<std::size_t>(n));
    adopt(b, n, false);
    return true;
}

bool String::assign(const char16* text, int32 length, bool isTerminated)
{
    if (text && text == buffer_) return true;
    int32 n = length < 0 ? length16(text) : length;
    if (isTerminated && length >= 0 && text) {
        // The 16-bit form of the same bounded search, which does not read past n.
        int32 k = 0;
        while (k < n && text[k]) ++k;
        n = k;
    }
    void* b = nullptr;
    if (!allocate(n, true, b)) return false;
    if (n > 0) std::memcpy(b, text, static_cast<std::size_t>(n) * sizeof(char16));
    adopt(b, n, true);
    return true;
}

// Copies the other text in its own width, so this string may change width. ptr() is used because
// it does not convert the source, and zeros inside the text are copied too.
bool String::assign(const ConstString& other)
{
    if (&other == this) return true;
    // The flag belongs to this string and not to its text, so it is not taken from other.
    const bool flagKept = flag();
    const bool ok = other.isWide() ? assign(static_cast<const char16*>(other.ptr()), other.length(), false)
                                   : assign(static_cast<const char8*>(other.ptr()), other.length(), false);
    setFlag(flagKept);
    return ok;
}

bool String::assign(char8 c, int32 count)
{
    void* b = nullptr;
    // allocate() refuses a negative count. A count of 0 leaves an empty 8-bit string.
    if (!allocate(count, false, b)) return false;
    std::memset(b, c, static_cast<std::size_t>(count));
    adopt(b, count, false);
    return true;
}

bool String::assign(char16 c, int32 count)
{
    void* b = nullptr;
    if (!allocate(count, true, b)) return false;
    for (int32 i = 0; i < count; ++i) static_cast<char16*>(b)[i] = c;
    adopt(b, count, true);
    return true;
}

bool String::append(const char8* text, int32 length)
{
    // Appending is an insertion at the end, so the rules of width and failure are those of
    // replace().
    return insertAt(this->length(), ConstString(text, length < 0 ? length8(text) : length));
}

bool String::append(const char16* text, int32 length)
{
    return insertAt(this->length(), ConstString(text, length < 0 ? length16(text) : length));
}

bool String::append(const ConstString& other)
{
    return insertAt(length(), other);
}

bool String::insertAt(int32 index, const ConstString& other)
{
    return replace(index, 0, other);
}

// Exchanges n characters from index for other: "abcd" with index 1, n 2 and "X" becomes "aXd". The
// string keeps its own width and converts other to it. False leaves the text unchanged.
bool String::replace(int32 index, int32 n, const ConstString& other)
{
    const int32 len = length();
    if (index < 0 || index > len) return false;
    // A negative n, or one reaching past the end, means up to the end.
    if (n < 0 || index + n > len) n = len - index;
    // With no text there is no width to preserve, so the string takes that of other.
    if (len == 0) return assign(other);
    if (isWide()) {
        std::u16string inserted = wideCopy(other);
        // Empty text made from a source that was not empty means a refused conversion. Going on
        // would delete the characters and insert nothing.
        if (!other.isWide() && other.length() > 0 && inserted.empty()) return false;
        // The change is made in a separate copy, so other may be a view into this string.
        std::u16string text(buffer16(), static_cast<std::size_t>(len));
        text.replace(static_cast<std::size_t>(index), static_cast<std::size_t>(n), inserted);
        return assign(text.data(), static_cast<int32>(text.size()), false);
    }
    std::string inserted = narrowCopy(other);
    if (other.isWide() && other.length() > 0 && inserted.empty()) return false;
    std::string text(buffer8(), static_cast<std::size_t>(len));
    text.replace(static_cast<std::size_t>(index), static_cast<std::size_t>(n), inserted);
    return assign(text.data(), static_cast<int32>(text.size()), false);
}

// Returns the number of replacements made. With all set, what and with are read again after the
// buffer was exchanged, so neither may be a view into this string.
int32 String::replace(const ConstString& what, const ConstString& with, bool all, CompareMode mode)
{
    if (what.isEmpty()) return 0;
    int32 count = 0;
    int32 at = findNext(0, what, -1, mode);
    const int32 step = ConstString(with).length();
    while (at >= 0) {
        if (!replace(at, what.length(), with)) break;
        ++count;
        if (!all) break;
        // The search goes on behind the inserted text, otherwise "a" to "aa" would not end. "a-a"
        // becomes "aa-a", is searched from 2, finds 3 and ends as "aa-aa" with a count of 2.
        at = findNext(at + step, what, -1, mode);
    }
    return count;
}

bool String::remove(int32 index, int32 n)
{
    return replace(index, n, ConstString());
}

bool String::fromPascalString(const unsigned char* pascal)
{
    if (!pascal) return false;
    // The first byte holds the length, at most 255, and no terminator is expected: the bytes 3,
    // 'a', 'b', 'c' give "abc".
    return assign(reinterpret_cast<const char8*>(pascal + 1), pascal[0], false);
}

bool String::resize(int32 count, bool wide, bool fill)
{
    // A count of 0 empties the string and succeeds. A negative one empties it too but returns
    // false.
    if (count <= 0) {
        freeBuffer();
        setView(nullptr, 0, wide);
        return count == 0;
    }
    void* b = nullptr;
    if (!allocate(count, wide, b)) return false;
    // The characters that stay, converted when the width changes.
    const int32 keep = std::min(count, length());
    if (wide) {
        // Read before adopt() frees the old buffer, and converted on the way if the string was
        // 8-bit.
        const std::u16string old = wideCopy(*this);
        for (int32 i = 0; i < count; ++i)
            static_cast<char16*>(b)[i] = i < keep && static_cast<std::size_t>(i) < old.size() ? old[static_cast<std::size_t>(i)]
                                         : fill                                               ? u' '
                                                                                              : 0;
    } else {
        const std::string old = narrowCopy(*this);
        for (int32 i = 0; i < count; ++i)
            static_cast<char8*>(b)[i] = i < keep && static_cast<std::size_t>(i) < old.size() ? old[static_cast<std::size_t>(i)]
                                        : fill                                               ? ' '
                                                                                             : 0;
    }
    // Without fill the length runs to the first zero while the buffer has room for count. "ab"
    // resized to 5 reports 2, and with fill it is "ab" and three spaces with length 5.
    const int32 shown = fill ? count : (wide ? length16(static_cast<char16*>(b)) : length8(static_cast<char8*>(b)));
    adopt(b, std::min(shown, count), wide);
    return true;
}

void String::take(String& other)
{
    if (&other == this) return;
    // Must come before word_ is overwritten, because the width bit there says how to delete the
    // buffer.
    freeBuffer();
    const bool flagKept = flag();
    buffer_ = other.buffer_;
    word_ = other.word_;
    setFlag(flagKept);
    // Ownership has moved. Were the pointer left in other, both destructors would free the buffer.
    other.buffer_ = nullptr;
    other.setView(nullptr, 0, true);
}

void String::swap(String& other)
{
    std::swap(buffer_, other.buffer_);
    // The flags change sides here as well, unlike in take(), which leaves each string its own.
    std::swap(word_, other.word_);
}

// Gives the buffer away and leaves an empty wide string. The caller must delete[] it in its proper
// character type and so has to read isWide() beforehand. The result is null when there was no
// buffer.
void* String::pass()
{
    void* b = const_cast<void*>(buffer_);
    buffer_ = nullptr;
    setView(nullptr, 0, true);
    return b;
}

void String::toVariant(FVariant& variant) const
{
    if (isWide()) variant.setString16(text16());
    else variant.setString8(text8());
}

void String::takeToVariant(FVariant& variant)
{
    // The width is noted first because pass() resets the string to wide.
    const bool wide = isWide();
    // There is no buffer to give away, so the variant gets the empty text and is not made its
    // owner.
    if (!buffer_) {
        toVariant(variant);
        return;
    }
    void* b = pass();
    if (wide) variant.setString16(static_cast<const char16*>(b));
    else variant.setString8(static_cast<const char8*>(b));
    // Nothing else holds the buffer after pass(), so the variant has to free it.
    variant.setOwner(true);
}

// Reads the 8-bit text in the given code page, whereas text16() assumes the system's. UTF-8 text
// must therefore come through here before anything else widens it.
bool String::toWideString(uint32 codePage)
{
    if (isWide()) return true;
    const int32 n = length();
    void* b = nullptr;
    if (!allocate(n, true, b)) return false;
    auto* wide = static_cast<char16*>(b);
    // n bytes make at most n UTF-16 units: one call into the new buffer.
    const int size = n == 0 ? 0 : MultiByteToWideChar(codePage, 0, buffer8(), n, wide, n);
    if (n > 0 && size <= 0) {
        // The new buffer is not adopted yet, so it is freed by hand. The string still has its old
        // text.
        delete[] wide;
        return false;
    }
    // The conversion may use less than the room for n units. The bytes C3 A9 in UTF-8 have n = 2
    // and size = 1, so the terminator goes to index 1.
    wide[size] = 0;
    const bool flagKept = flag();
    // The length is measured again, so a zero inside the text ends the string there.
    adopt(b, length16(wide), true);
    setFlag(flagKept);
    return true;
}

// Turns the string into 8-bit text in the given code page. That code page is not recorded, so a
// later text16() would read UTF-8 bytes as system code page text. Use toWideString(CP_UTF8) to go
// back.
bool String::toMultiByte(uint32 codePage)
{
    if (!isWide()) {
        // 8-bit text is taken to be in the system code page. For another target it goes through 16
        // bits.
        if (codePage == CP_ACP) return true;
        if (!toWideString(CP_ACP)) return false;
    }
    std::string n;
    if (!narrowText(buffer16(), length(), codePage, n)) return false;
    return assign(n.data(), static_cast<int32>(n.size()), true);
}

void String::toLower(int32 index)
{
    // An index outside the text is ignored. The cast is allowed because the buffer is the string's
    // own and was allocated writable.
    if (index < 0 || index >= length()) return;
    if (isWide()) const_cast<char16*>(buffer16())[index] = ConstString::toLower(buffer16()[index]);
    else const_cast<char8*>(buffer8())[index] = ConstString::toLower(buffer8()[index]);
}

void String::toUpper(int32 index)
{
    if (index < 0 || index >= length()) return;
    if (isWide()) const_cast<char16*>(buffer16())[index] = ConstString::toUpper(buffer16()[index]);
    else const_cast<char8*>(buffer8())[index] = ConstString::toUpper(buffer8()[index]);
}

void String::toLower()
{
    for (int32 i = 0; i < length(); ++i) toLower(i);
}

void String::toUpper()
{
    for (int32 i = 0; i < length(); ++i) toUpper(i);
}

// Returns true if something was cut. False means either nothing to trim or no memory.
bool String::trim(CharGroup group, TrimMode mode)
{
    int32 begin = 0, end = length();
    if (mode & kTrimLeading)
        while (begin < end && isGroup(getChar(begin), group)) ++begin;
    if (mode & kTrimTrailing)
        while (end > begin && isGroup(getChar(end - 1), group)) --end;
    if (begin == 0 && end == length()) return false;
    // The end goes first, while the indexes still fit. "  ab " has begin 2 and end 4: cutting from
    // 4 gives "  ab", and removing 2 from the front gives "ab".
    if (end < length() && !remove(end, -1)) return false;
    return begin == 0 || remove(0, begin);
}

void String::removeChars(CharGroup group)
{
    // Runs backwards so that a removal shifts just the characters already looked at.
    for (int32 i = length() - 1; i >= 0; --i)
        if (isGroup(getChar(i), group)) (void)remove(i, 1);  // without memory the character stays
}

void String::removeChars(const char8* set)
{
    if (!set) return;
    const ConstString chars(set);
    // The first test goes through 16 bits. The second compares the raw byte, which finds one that
    // is no character of its own in the code page.
    for (int32 i = length() - 1; i >= 0; --i)
        if (chars.findNext(0, getChar(i)) >= 0 || (!isWide() && chars.findNext(0, getChar8(i)) >= 0))
            (void)remove(i, 1);  // without memory the character stays
}

// Exchanges characters one for one in the existing buffer, so the length stays and no memory is
// needed.
void String::replaceChars(const char8* set, char8 c)
{
    if (!set) return;
    const ConstString chars(set);
    for (int32 i = 0; i < length(); ++i) {
        if (isWide()) {
            // c is widened by its byte value and not through the code page.
            if (chars.findNext(0, getChar16(i)) >= 0) const_cast<char16*>(buffer16())[i] = static_cast<unsigned char>(c);
        } else if (chars.findNext(0, getChar8(i)) >= 0) {
            const_cast<char8*>(buffer8())[i] = c;
        }
    }
}

bool String::printInt64(int64 value)
{
    // The longest value, -9223372036854775808, takes 20 characters and the terminator.
    char8 buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
    if (!isWide()) return assign(buffer);
    char16 wide[32];
    int32 i = 0;
    // Digits and the minus sign have the same codes in both widths, so a plain cast converts them.
    // The string keeps the width it had.
    for (; buffer[i]; ++i) wide[i] = static_cast<char16>(buffer[i]);
    wide[i] = 0;
    return assign(wide);
}

bool String::printFloat(double value)
{
    // The largest double has 309 digits before the point. With sign, point and six decimals that
    // makes 317 characters.
    char8 buffer[400];
    std::snprintf(buffer, sizeof buffer, "%lf", value);
    if (char8* point = std::strchr(buffer, '.')) {
        // Trailing zeros go, but one digit stays behind the point: 2.500000 becomes 2.5 and
        // 3.000000 becomes 3.0.
        char8* end = point + std::strlen(point) - 1;
        while (end > point + 1 && *end == '0') *end-- = 0;
    }
    if (!isWide()) return assign(buffer);
    std::u16string wide(buffer, buffer + std::strlen(buffer));
    return assign(wide.c_str());
}

// Raises the number at the end by one, or appends minNumber if there is none. "Take 007" with
// width 3 and a space has its number at 5. The space before it is cut too, leaving "Take", and "
// 008" is appended.
bool String::incrementTrailingNumber(uint32 width, char16 separator, uint32 minNumber)
{
    // The limit keeps separator, digits and terminator well inside the buffer of 80.
    if (width > 32) return false;
    uint64 number = minNumber;
    const int32 index = getTrailingNumberIndex();
    if (index >= 0) {
        uint64 current = 0;
        if (ConstString(*this, index).scanUInt64(current, 0, false)) number = current + 1;
        int32 cut = index;
        // The old separator is removed with the number because the new tail brings its own.
        if (cut > 0 && getChar(cut - 1) == separator) --cut;
        if (!remove(cut, -1)) return false;
    }
    char8 format[32];
    std::snprintf(format, sizeof format, "%%c%%0%uu", width);  // "%c%03u" for width 3
    char8 buffer[80];
    // %c prints a single byte, so a separator from 0x80 up is held by '#' here and set in the
    // widened tail below.
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(separator < 0x80 ? separator : '#'), static_cast<unsigned>(number));
    String tail(buffer);
    if (separator >= 0x80 && tail.toWideString()) const_cast<char16*>(tail.buffer16())[0] = separator;
    return append(tail);
}

bool String::printf(const char8* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = vprintf(format, args);
    va_end(args);
    return ok;
}

bool String::vprintf(const char8* format, va_list args)
{
    if (!format) return false;
    char8 buffer[4096];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return false;
    // n is the length the full text would have had. The buffer holds at most 4095 characters, so
    // the length is measured from the buffer instead. Formatting there first also lets arguments
    // point into this string.
    return assign(buffer);
}

bool String::printf(const char16* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = vprintf(format, args);
    va_end(args);
    return ok;
}

// Formats 16-bit text itself, handing just the numbers to snprintf with a rebuilt 8-bit
// specification. The result is collected in out and assigned at the end, so the string is
// untouched until then.
bool String::vprintf(const char16* format, va_list args)
{
    if (!format) return false;
    constexpr std::size_t kMax = 4095;
    std::u16string out;
    auto put = [&](const std::u16string& s) {
        for (char16 c : s)
            if (out.size() < kMax) out.push_back(c);
    };
    for (const char16* p = format; *p; ++p) {
        if (*p != u'%') {
            put(std::u16string(1, *p));
            continue;
        }
        // One conversion: flags, width, precision, length, then the conversion character.
        std::string spec = "%";
        const char16* q = p + 1;
        // The test for zero comes first because strchr also finds the terminator of its list. A
        // character beyond ASCII is looked up as 'x', which is not in the list.
        while (*q && std::strchr("-+ #0123456789.*", static_cast<int>(*q < 0x80 ? *q : 'x')) && *q < 0x80) {
            spec.push_back(static_cast<char>(*q));
            ++q;
        }
        std::string lengthMod;
        while (*q == u'l' || *q == u'h' || *q == u'I' || *q == u'6' || *q == u'4' || *q == u'z') {
            lengthMod.push_back(static_cast<char>(*q));
            ++q;
        }
        const char16 conv = *q;
        // A format that ends within a conversion stops here, and the text collected so far is
        // still assigned.
        if (!conv) break;
        // Moves to the conversion character, and the loop's ++p then steps over it.
        p = q;
        char8 number[512];
        switch (conv) {
        case u'%':
            put(u"%");
            break;
        case u's': {
            const char16* s = va_arg(args, const char16*);
            put(s ? std::u16string(s) : std::u16string(u"(null)"));
            break;
        }
        case u'S': {
            const char8* s = va_arg(args, const char8*);
            std::u16string w;
            // The 8-bit argument is widened through the system code page. A null or unconvertible
            // one adds nothing.
            if (s && widenText(s, length8(s), CP_ACP, w)) put(w);
            break;
        }
        case u'c':
            put(std::u16string(1, static_cast<char16>(va_arg(args, int))));
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            const bool wide64 = lengthMod == "I64" || lengthMod == "ll" || lengthMod == "l" || lengthMod == "z";
            const char c = static_cast<char>(conv);
            if (wide64) {
                // The caller's length letters are replaced by those the C library uses for 64
                // bits, so "I64" and "ll" lead to the same output.
                spec += (c == 'd' || c == 'i') ? PRId64 : (c == 'u' ? PRIu64 : (c == 'x' ? PRIx64 : (c == 'X' ? PRIX64 : PRIo64)));
                std::snprintf(number, sizeof number, spec.c_str(), va_arg(args, int64));
            } else {
                spec.push_back(c);
                std::snprintf(number, sizeof number, spec.c_str(), va_arg(args, int));
            }
            put(std::u16string(number, number + std::strlen(number)));
            break;
        }
        case u'f':
        case u'e':
        case u'g':
        case u'E':
        case u'G':
            spec.push_back(static_cast<char>(conv));
            std::snprintf(number, sizeof number, spec.c_str(), va_arg(args, double));
            put(std::u16string(number, number + std::strlen(number)));
            break;
        default:
            return false;  // a conversion this form does not know: the string keeps its text
        }
    }
    // The explicit length keeps a zero character that %c may have put into the text.
    return assign(out.c_str(), static_cast<int32>(out.size()), false);
}

}  // namespace Quellmark
