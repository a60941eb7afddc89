/*
 * Holds a 16-byte class or interface identifier and converts it between raw bytes, four 32-bit
 * numbers and 32 hexadecimal digits. The bytes are in the Windows GUID layout: the first 4-byte
 * and the next two 2-byte fields are little-endian, the last eight bytes stand in plain order.
 * Text and numbers show the fields by value, so the digits equal the four numbers printed one
 * after another. The readers and writers must agree on this swapping, or identifiers stop
 * matching.
 */
#include "quellmark/fuid.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>

namespace Quellmark {

namespace {

// Goes through an unsigned byte, because a signed char8 such as 0x80 would otherwise extend its
// sign over the upper bits when shifted and combined.
uint8 byteAt(const TUID data, int i)
{
    return static_cast<uint8>(data[i]);
}

// The value of one hexadecimal digit, -1 for any other character.
int hexDigit(char8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// count digits of text as one number; false when one is no hexadecimal digit.
bool readHex(const char8* text, int count, uint32& value)
{
    // Eight digits fill the result, so count must not exceed 8. A string end counts as a non-digit
    // and stops the loop; on failure value holds only the digits read so far.
    value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return false;
        value = (value << 4) | static_cast<uint32>(d);
    }
    return true;
}

}  // namespace

FUID::FUID()
{
    std::memset(data_, 0, sizeof(data_));
}

FUID::FUID(const TUID bytes)
{
    std::memcpy(data_, bytes, sizeof(data_));
}

FUID::FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
{
    from4Int(l1, l2, l3, l4);
}

bool FUID::generate()
{
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return false;
    // A GUID in memory already has the layout of data_, so no swapping is needed. On failure the
    // old identifier stays.
    std::memcpy(data_, &guid, sizeof(data_));
    return true;
}

// All zeros, as the default constructor leaves it, is the one invalid value.
bool FUID::isValid() const
{
    for (char8 b : data_)
        if (b != 0) return true;
    return false;
}

// The buffer needs room for kTextLength + 1 characters. Stored bytes 78 56 34 12 come out as
// "12345678".
void FUID::toString(char8* string) const
{
    if (!string) return;
    const uint32 word = getLong1();
    const uint32 half1 = static_cast<uint32>(byteAt(data_, 4) | (byteAt(data_, 5) << 8));
    const uint32 half2 = static_cast<uint32>(byteAt(data_, 6) | (byteAt(data_, 7) << 8));
    std::snprintf(string, kTextLength + 1, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(word),
                  static_cast<unsigned>(half1), static_cast<unsigned>(half2), byteAt(data_, 8), byteAt(data_, 9), byteAt(data_, 10),
                  byteAt(data_, 11), byteAt(data_, 12), byteAt(data_, 13), byteAt(data_, 14), byteAt(data_, 15));
}

// Accepts exactly 32 digits in either case, without braces or dashes. Everything is parsed into
// locals first, so a bad string leaves the identifier unchanged.
bool FUID::fromString(const char8* string)
{
    if (!string || std::strlen(string) != kTextLength) return false;
    uint32 word = 0, half1 = 0, half2 = 0;
    if (!readHex(string, 8, word) || !readHex(string + 8, 4, half1) || !readHex(string + 12, 4, half2)) return false;
    TUID bytes;
    for (int i = 0; i < 8; ++i) {
        uint32 b = 0;
        if (!readHex(string + 16 + 2 * i, 2, b)) return false;
        bytes[8 + i] = static_cast<char8>(b);
    }
    // Writes the lowest byte first, the reverse of getLong1: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char8>(word >> (8 * i));
    bytes[4] = static_cast<char8>(half1);
    bytes[5] = static_cast<char8>(half1 >> 8);
    bytes[6] = static_cast<char8>(half2);
    bytes[7] = static_cast<char8>(half2 >> 8);
    std::memcpy(data_, bytes, sizeof(data_));
    return true;
}

uint32 FUID::getLong1() const
{
    return static_cast<uint32>(byteAt(data_, 0)) | static_cast<uint32>(byteAt(data_, 1)) << 8 |
           static_cast<uint32>(byteAt(data_, 2)) << 16 | static_cast<uint32>(byteAt(data_, 3)) << 24;
}

// Joins the two 16-bit fields, each little-endian: bytes CD AB 34 12 give 0xABCD1234.
uint32 FUID::getLong2() const
{
    return static_cast<uint32>(byteAt(data_, 5)) << 24 | static_cast<uint32>(byteAt(data_, 4)) << 16 |
           static_cast<uint32>(byteAt(data_, 7)) << 8 | static_cast<uint32>(byteAt(data_, 6));
}

uint32 FUID::getLong3() const
{
    return static_cast<uint32>(byteAt(data_, 8)) << 24 | static_cast<uint32>(byteAt(data_, 9)) << 16 |
           static_cast<uint32>(byteAt(data_, 10)) << 8 | static_cast<uint32>(byteAt(data_, 11));
}

uint32 FUID::getLong4() const
{
    return static_cast<uint32>(byteAt(data_, 12)) << 24 | static_cast<uint32>(byteAt(data_, 13)) << 16 |
           static_cast<uint32>(byteAt(data_, 14)) << 8 | static_cast<uint32>(byteAt(data_, 15));
}

void FUID::to4Int(uint32& l1, uint32& l2, uint32& l3, uint32& l4) const
{
    l1 = getLong1();
    l2 = getLong2();
    l3 = getLong3();
    l4 = getLong4();
}

void FUID::from4Int(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
{
    const TUID bytes = QM_INLINE_UID(l1, l2, l3, l4);
    std::memcpy(data_, bytes, sizeof(data_));
}

void FUID::toTUID(TUID result) const
{
    std::memcpy(result, data_, sizeof(data_));
}

bool FUID::operator==(const FUID& other) const
{
    return std::memcmp(data_, other.data_, sizeof(data_)) == 0;
}

// Orders by stored bytes, not by number or text: a first word of 0x100 (00 01 00 00) sorts before
// 1 (01 00 00 00). That is enough for a consistent order in sorted containers.
bool FUID::operator<(const FUID& other) const
{
    return std::memcmp(data_, other.data_, sizeof(data_)) < 0;
}

}  // namespace Quellmark
