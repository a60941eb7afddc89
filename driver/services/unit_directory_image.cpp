#include "services/unit_directory.h"

#include <stream/streamfmt.h>

namespace jmdbus {
namespace {

// Quadlet from four bytes as they stand on the bus (text leaves).
constexpr ULONG text4(char a, char b, char c, char d)
{
    return static_cast<ULONG>(static_cast<UCHAR>(a)) << 24 | static_cast<ULONG>(static_cast<UCHAR>(b)) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(c)) << 8 | static_cast<ULONG>(static_cast<UCHAR>(d));
}

// The template in host order; each header holds its length in the low half until it is installed.
constexpr ULONG kTemplate[kUnitDirectoryQuadlets] = {
    7,                                                                   // unit directory header
    0x1200A02D,                                                          // unit spec id 0x00A02D
    0x13010001,                                                          // unit software version 0x010001 (AV/C)
    0x81000005,                                                          // textual descriptor leaf at quadlet 8
    0x0300A0DE,                                                          // module vendor id 0x00A0DE
    0x81000008,                                                          // textual descriptor leaf at quadlet 13
    0x17000000,                                                          // model id 0
    0x8100000B,                                                          // textual descriptor leaf at quadlet 18
    4,          0, 0, text4('1', '.', '0', '.'), text4('0', 0, 0, 0),    // "1.0.0"
    4,          0, 0, text4('J', 'E', 'M', 'O'), text4('R', 'A', 0, 0),  // "JEMORA"
    5,          0, 0, text4('J', 'M', 'D', ' '), text4('W', 'i', 'n', ' '), text4('D', 'r', 'v', 'r'),  // "JMD Win Drvr"
};
// Where the headers stand.
constexpr ULONG kHeaders[] = {0, 8, 13, 18};

}  // namespace

void buildUnitDirectory(UCHAR out[kUnitDirectoryBytes])
{
    ULONG q[kUnitDirectoryQuadlets];
    RtlCopyMemory(q, kTemplate, sizeof q);
    for (ULONG h : kHeaders) {
        const ULONG length = q[h] & 0xFFFF;
        const USHORT crc = JmdCrc16(&q[h + 1], length);
        q[h] = length << 16 | crc;
    }
    for (ULONG i = 0; i < kUnitDirectoryQuadlets; ++i) {
        out[4 * i] = static_cast<UCHAR>(q[i] >> 24);
        out[4 * i + 1] = static_cast<UCHAR>(q[i] >> 16);
        out[4 * i + 2] = static_cast<UCHAR>(q[i] >> 8);
        out[4 * i + 3] = static_cast<UCHAR>(q[i]);
    }
}

}  // namespace jmdbus
