// The extension's text types: ConstString, a view of an 8-bit (system code page, or another code
// page on request) or 16-bit (UTF-16) zero-terminated text, and String, which owns its buffer and
// converts between the two widths in place. A 32-bit word keeps the length (bits 0 to 29), the
// width (bit 30 set: 16-bit) and a flag (bit 31) that every operation keeps.
//
// 8-bit texts are converted through the machine's code pages (MultiByteToWideChar and
// WideCharToMultiByte of CP_ACP unless a code page is named); a conversion the system refuses
// leaves the text as it was. String buffers are allocated with new[] (an FVariant that takes one
// frees it with delete[]). Reading beyond the length gives 0.
#pragma once

#include <cstdarg>

#include "vst3host/interfaces.h"
#include "vst3host/variant.h"

namespace Quellmark {

// The build's character: 16-bit in the wide build (ht_extension_u), 8-bit in the narrow one.
#ifdef HTEXT_NARROW
using tchar = char8;
#else
using tchar = char16;
#endif

class ConstString {
public:
    enum CompareMode { kCaseSensitive, kCaseInsensitive };
    // The character classes of trim and removeChars.
    enum CharGroup { kSpace, kNotAlphaNum, kNotAlpha };
    enum TrimMode { kTrimLeading = 1, kTrimTrailing = 2, kTrimBoth = 3 };

    ConstString() = default;
    ConstString(const char8* text, int32 length = -1);
    ConstString(const char16* text, int32 length = -1);
    // other from its character at offset on.
    ConstString(const ConstString& other, int32 offset);
    // An 8-bit text for a variant of type 4, a 16-bit one for 32; empty otherwise.
    explicit ConstString(const FVariant& variant);
    ConstString(const ConstString&) = default;
    ConstString& operator=(const ConstString&) = default;

    virtual ~ConstString() = default;
    virtual int32 length() const { return static_cast<int32>(word_ & kLengthMask); }
    // The 8-bit text, or "" when the text is 16-bit or null.
    virtual const char8* text8() const;
    // The 16-bit text, or u"" when the text is 8-bit or null.
    virtual const char16* text16() const;
    // The text in the build's width.
    virtual const tchar* text() const;
    virtual const void* ptr() const { return buffer_; }
    // The character at index when it is below the length and of that width, else 0.
    virtual char8 getChar8(int32 index) const;
    virtual char16 getChar16(int32 index) const;

    bool isWide() const { return (word_ & kWideBit) != 0; }
    bool isEmpty() const { return length() == 0; }
    bool flag() const { return (word_ & kFlagBit) != 0; }
    void setFlag(bool on) { word_ = on ? (word_ | kFlagBit) : (word_ & ~kFlagBit); }
    // The character at index as a 16-bit one (an 8-bit character widened from the code page).
    char16 getChar(int32 index) const;

    // Search: the index or -1. A negative start means 0 (next) or the end (previous). A character of
    // the other width is converted through the system code page first (an 8-bit character that
    // needs two bytes cannot be found).
    int32 findNext(int32 start, char16 c, CompareMode mode = kCaseSensitive) const;
    int32 findNext(int32 start, char8 c, CompareMode mode = kCaseSensitive) const;
    int32 findPrev(int32 start, char16 c, CompareMode mode = kCaseSensitive) const;
    int32 findPrev(int32 start, char8 c, CompareMode mode = kCaseSensitive) const;
    // The first occurrence at or after start of the first n characters of str (-1: all of it).
    int32 findNext(int32 start, const ConstString& str, int32 n = -1, CompareMode mode = kCaseSensitive) const;
    // -1, 0 or 1; n -1 compares the whole texts, otherwise at most n characters. Texts of different
    // widths are compared after widening the 8-bit side.
    int32 compare(const ConstString& other, int32 n = -1, CompareMode mode = kCaseSensitive) const;
    bool operator==(const ConstString& other) const { return compare(other) == 0; }

    // The index where the run of digits at the end of the text begins; -1 when there is none or,
    // for a width other than 0, when the run has another length.
    int32 getTrailingNumberIndex(uint32 width = 0) const;

    // Numbers: tried at offset and, with scanToEnd, at every following position until one succeeds.
    bool scanInt64(int64& value, uint32 offset = 0, bool scanToEnd = true) const;
    bool scanUInt64(uint64& value, uint32 offset = 0, bool scanToEnd = true) const;
    // "%x", keeping the low byte.
    bool scanHex(uint8& value, uint32 offset = 0, bool scanToEnd = true) const;
    // The first "," at or after offset read as "."; then "%lf".
    bool scanFloat(double& value, uint32 offset = 0, bool scanToEnd = true) const;

    // A 16-bit text that FoldStringW(MAP_PRECOMPOSED) leaves at its length; never an 8-bit one.
    bool isNormalized() const;
    bool isAsciiString() const;
    // h = (h * 64 + character) mod tableSize, from h = 0.
    uint32 hash(uint32 tableSize) const;

    static bool isCharSpace(char8 c);
    static bool isCharSpace(char16 c);
    static bool isCharAlpha(char16 c);
    static bool isCharDigit(char16 c);
    static char16 toLower(char16 c);
    static char16 toUpper(char16 c);
    static char8 toLower(char8 c);
    static char8 toUpper(char8 c);

protected:
    static constexpr uint32 kLengthMask = 0x3FFFFFFF;
    static constexpr uint32 kWideBit = 0x40000000;
    static constexpr uint32 kFlagBit = 0x80000000;

    void setView(const void* buffer, int32 length, bool wide);
    const char8* buffer8() const { return static_cast<const char8*>(buffer_); }
    const char16* buffer16() const { return static_cast<const char16*>(buffer_); }

    const void* buffer_ = nullptr;
    uint32 word_ = 0;
};

class String : public ConstString {
public:
    // The empty string: 16-bit, no buffer.
    String();
    // Copies length characters (-1: up to the terminator); isTerminated false copies exactly length.
    String(const char8* text, int32 length = -1, bool isTerminated = true);
    String(const char16* text, int32 length = -1, bool isTerminated = true);
    explicit String(const ConstString& other);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String() override;

    const char8* text8() const override;
    const char16* text16() const override;
    const tchar* text() const override;
    char8 getChar8(int32 index) const override;
    char16 getChar16(int32 index) const override;

    // Replaces the content and the width (length -1: up to the terminator); assigning the own
    // buffer does nothing. False (and the string unchanged) when memory is short.
    bool assign(const char8* text, int32 length = -1, bool isTerminated = true);
    bool assign(const char16* text, int32 length = -1, bool isTerminated = true);
    bool assign(const ConstString& other);
    // count copies of c in c's width.
    bool assign(char8 c, int32 count);
    bool assign(char16 c, int32 count);
    // Appends in the string's width (the text converted through the system code page); to an empty
    // string: assign.
    bool append(const char8* text, int32 length = -1);
    bool append(const char16* text, int32 length = -1);
    bool append(const ConstString& other);
    bool insertAt(int32 index, const ConstString& other);
    // The n characters at index (-1: to the end) by other.
    bool replace(int32 index, int32 n, const ConstString& other);
    // Every (all) or the first occurrence of what by with; the number of replacements.
    int32 replace(const ConstString& what, const ConstString& with, bool all = true, CompareMode mode = kCaseSensitive);
    bool remove(int32 index, int32 n = -1);
    // The text of a length-prefixed buffer (first byte the length), 8-bit.
    bool fromPascalString(const unsigned char* pascal);
    // count 0 frees the buffer; otherwise count characters of that width, the terminator written
    // when shrinking and, with fill, new positions filled with blanks.
    bool resize(int32 count, bool wide, bool fill = false);

    // Moves the buffer with its length and width from other (which becomes empty).
    void take(String& other);
    void swap(String& other);
    // The buffer (new[] memory the caller now owns); the string becomes empty.
    void* pass();
    // A variant of type 4 or 32 pointing to the text; the taking form hands the buffer to the
    // variant (owner flag) and leaves the string empty.
    void toVariant(FVariant& variant) const;
    void takeToVariant(FVariant& variant);

    // 8-bit to 16-bit through code page; already 16-bit: nothing. False (unchanged) on failure.
    bool toWideString(uint32 codePage = 0);
    // 16-bit to 8-bit in code page; an 8-bit text and code page 0: nothing; an 8-bit text and
    // another code page: widened from the system code page, then narrowed.
    bool toMultiByte(uint32 codePage = 0);

    // Case of one character or the whole text (16-bit through CharLowerW/CharUpperW; 8-bit A to Z
    // by 32, other bytes through CharLowerA/CharUpperA).
    void toLower(int32 index);
    void toUpper(int32 index);
    void toLower();
    void toUpper();

    bool trim(CharGroup group = kSpace, TrimMode mode = kTrimBoth);
    void removeChars(CharGroup group = kSpace);
    // Every character of set removed, or replaced by c.
    void removeChars(const char8* set);
    void replaceChars(const char8* set, char8 c);

    // "%I64d" in the string's width.
    bool printInt64(int64 value);
    // "%lf", then trailing zeros after the point removed, one digit kept.
    bool printFloat(double value);
    // The separator and the next counter value (zero-padded to width, at most 32) at the end of the
    // text, in place of a number already there.
    // Without a number the counter starts at minNumber.
    bool incrementTrailingNumber(uint32 width = 2, char16 separator = u'#', uint32 minNumber = 1);

    // vsnprintf into 4096 bytes, assigned as 8-bit.
    bool printf(const char8* format, ...);
    bool vprintf(const char8* format, va_list args);
    // Into 4096 wide characters, assigned as 16-bit: %s takes a 16-bit text, %S an 8-bit one, %c a
    // 16-bit character; numbers as the 8-bit form.
    bool printf(const char16* format, ...);
    bool vprintf(const char16* format, va_list args);

private:
    // Makes a buffer of count characters of the width (its terminator written), or false.
    bool allocate(int32 count, bool wide, void*& out) const;
    void adopt(void* buffer, int32 length, bool wide);
    void freeBuffer();
    String& mutableSelf() const { return const_cast<String&>(*this); }
    // The text in the other width, made through the system code page; false when refused.
    bool widenInPlace() const;
    bool narrowInPlace() const;
};

}  // namespace Quellmark
