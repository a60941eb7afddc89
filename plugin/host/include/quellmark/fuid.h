// Quellmark::FUID, the 16-byte class id of the plug-ins and of the preset files' header, kept in
// the order in which it is stored (the COM GUID layout), with its 32-character text form and its
// four 32-bit values.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark {

class FUID {
public:
    // The text form's length without the terminator; toString needs one character more.
    static constexpr int kTextLength = 32;

    FUID();                                            // the empty id: 16 zero bytes
    explicit FUID(const TUID bytes);                   // the 16 bytes as stored
    FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4);  // from the four 32-bit values
    FUID(const FUID&) = default;
    FUID& operator=(const FUID&) = default;

    // A new COM GUID from the system, stored unchanged; false (and the id unchanged) when the
    // system call fails.
    [[nodiscard]] bool generate();
    // At least one byte is not zero.
    bool isValid() const;

    // Writes the 32 upper-case hexadecimal digits and a terminator into string (at least 33
    // characters); nothing with a null string.
    void toString(char8* string) const;
    // Reads a text of exactly 32 hexadecimal digits (either case): the 32-bit word, the two
    // 16-bit words, then the eight single bytes. False (and the id unchanged) for any other text.
    [[nodiscard]] bool fromString(const char8* string);

    // The four 32-bit values: 1 bytes 0 to 3 little-endian; 2 bytes 5, 4, 7, 6 from the most
    // significant down; 3 bytes 8 to 11 and 4 bytes 12 to 15 big-endian.
    uint32 getLong1() const;
    uint32 getLong2() const;
    uint32 getLong3() const;
    uint32 getLong4() const;
    void to4Int(uint32& l1, uint32& l2, uint32& l3, uint32& l4) const;
    void from4Int(uint32 l1, uint32 l2, uint32 l3, uint32 l4);

    // Copies the 16 bytes out.
    void toTUID(TUID result) const;
    const char8* data() const { return data_; }

    bool operator==(const FUID& other) const;
    bool operator!=(const FUID& other) const { return !(*this == other); }
    // Byte-wise order, for sorted containers.
    bool operator<(const FUID& other) const;

private:
    TUID data_;
};

}  // namespace Quellmark
