// The byte-for-byte formats of a unit's register window: the register directory, the core header,
// the comm space, the configuration space and its banks, descriptors, plug and channel blocks,
// name records, group records, sync blocks and the node controller header. Every quadlet is
// big-endian on the bus; the records hold bus-order bytes and give named accessors in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <jmbase/layout.h>

namespace halmodel {

// A big-endian quadlet, half-word and the 24-bit length of a descriptor header, as they lie in the image.
struct Be32 {
    std::uint8_t b[4];
    constexpr std::uint32_t get() const
    {
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    }
    constexpr void set(std::uint32_t v)
    {
        b[0] = std::uint8_t(v >> 24);
        b[1] = std::uint8_t(v >> 16);
        b[2] = std::uint8_t(v >> 8);
        b[3] = std::uint8_t(v);
    }
};
JM_RECORD(Be32, 4);

struct Be16 {
    std::uint8_t b[2];
    constexpr std::uint16_t get() const { return std::uint16_t((b[0] << 8) | b[1]); }
    constexpr void set(std::uint16_t v)
    {
        b[0] = std::uint8_t(v >> 8);
        b[1] = std::uint8_t(v);
    }
};
JM_RECORD(Be16, 2);

inline std::uint32_t loadBe32(const void* p)
{
    Be32 q;
    std::memcpy(&q, p, 4);
    return q.get();
}
inline void storeBe32(void* p, std::uint32_t v)
{
    Be32 q;
    q.set(v);
    std::memcpy(p, &q, 4);
}

// --- The register window -------------------------------------------------------------------------

// Window offset X lies at bus address kWindowBase + X (64-bit, carry into the high word).
inline constexpr std::uint64_t kWindowBase = 0x0000FFFFE0000000ull;
inline constexpr std::uint32_t kWindowBaseLow = 0xE0000000u;
inline constexpr std::uint32_t kWindowBaseHigh = 0x0000FFFFu;
// The spaces lie below the transfer protocol's information block at window offset 0x100000: a
// directory entry that reaches past it is refused before anything is read.
inline constexpr std::uint32_t kWindowSpaceLimit = 0x100000;
constexpr std::uint64_t windowAddress(std::uint32_t offset)
{
    return kWindowBase + offset;
}
constexpr std::uint32_t windowOffset(std::uint64_t address)
{
    return std::uint32_t(address - kWindowBase);
}
constexpr std::uint32_t lowWord(std::uint64_t a)
{
    return std::uint32_t(a);
}
constexpr std::uint32_t highWord(std::uint64_t a)
{
    return std::uint32_t(a >> 32);
}

// The register directory: 32 bytes at window offset 0.
struct RegisterDirectory {
    Be32 configurationOffset;
    Be32 configurationSize;
    Be32 coreOffset;
    Be32 coreSize;
    Be32 nodeControllerOffset;
    Be32 nodeControllerSize;
    Be32 nodeApplicationOffset;
    Be32 nodeApplicationSize;
};
JM_RECORD(RegisterDirectory, 32);
JM_FIELD(RegisterDirectory, nodeControllerOffset, 0x10);
JM_FIELD(RegisterDirectory, nodeApplicationOffset, 0x18);

// --- Core space ----------------------------------------------------------------------------------

// The core header; offsets are relative to the core base. The plug layout table follows at +0x10.
struct CoreHeader {
    Be32 ispOffset;
    Be32 ncpOffset;
    Be32 syncOffset;
    Be32 commOffset;
};
JM_RECORD(CoreHeader, 16);
inline constexpr std::uint32_t kPlugLayoutTableOffset = 0x10;

struct CommBlock {
    Be32 flagWord;       // bit 0
    Be32 modeWord;       // bits 1..0
    Be32 valueA;         // bits 15..0
    Be32 valueB;         // bits 15..0
    Be32 receiveCentre;  // bits 7..0: receive offset centre
    Be32 valueC;         // bits 7..0
    bool flag() const { return flagWord.get() & 1; }
    std::uint32_t mode() const { return modeWord.get() & 3; }
    std::uint32_t a() const { return valueA.get() & 0xFFFF; }
    std::uint32_t b() const { return valueB.get() & 0xFFFF; }
    std::uint32_t centre() const { return receiveCentre.get() & 0xFF; }
    std::uint32_t c() const { return valueC.get() & 0xFF; }
};
JM_RECORD(CommBlock, 24);

// --- Configuration space -------------------------------------------------------------------------

struct ConfigurationHeader {
    Be32 currentBank;
    Be32 headerWords[16];
    Be32 bankCount;
};
JM_RECORD(ConfigurationHeader, 0x48);
JM_FIELD(ConfigurationHeader, bankCount, 0x44);

struct BankEntryRecord {  // at 0x48 + 8i
    Be32 offset;
    Be32 size;
};
JM_RECORD(BankEntryRecord, 8);

inline constexpr std::uint32_t kCurrentBankOffset = 0x00;
inline constexpr std::uint32_t kBankCountOffset = 0x44;
inline constexpr std::uint32_t kBankEntriesOffset = 0x48;
inline constexpr std::uint32_t kFirstBankOffset = 0x50;
inline constexpr std::uint32_t kFirstBankSize = 268;

// Bank data: four reserved quadlets, the plug layout, then the descriptors and the end marker.
struct BankHeader {
    Be32 reserved[4];
    Be32 plugLayout;
};
JM_RECORD(BankHeader, 20);
JM_FIELD(BankHeader, plugLayout, 0x10);

inline constexpr std::uint8_t kEndMarkerTag = 0x80;
struct EndMarker {
    std::uint8_t bytes[8];
};
JM_RECORD(EndMarker, 8);

// --- Descriptors of the work area ----------------------------------------------------------------

enum DescriptorType : std::uint8_t {
    kDescriptorGroupTable = 0x01,
    kDescriptorSyncSource = 0x02,
    kDescriptorSyncGroup = 0x03,
    kDescriptorSyncOutput = 0x04,
    kDescriptorNodeController = 0x80,
};

// Type, 24-bit data length, target window offset; the data follows.
struct DescriptorHeader {
    std::uint8_t type;
    std::uint8_t length[3];
    Be32 target;
    std::uint32_t dataLength() const { return (std::uint32_t(length[0]) << 16) | (std::uint32_t(length[1]) << 8) | length[2]; }
    void setDataLength(std::uint32_t v)
    {
        length[0] = std::uint8_t(v >> 16);
        length[1] = std::uint8_t(v >> 8);
        length[2] = std::uint8_t(v);
    }
};
JM_RECORD(DescriptorHeader, 8);
JM_FIELD(DescriptorHeader, target, 4);

// The two encoders of the model: five host words as 20 bus-order bytes, and a header word (tag in
// the low byte, a 24-bit value above it) with one more word as 8 bytes.
void encodeFiveWords(const std::uint32_t words[5], std::uint8_t out[20]);
void encodeTaggedHeader(std::uint32_t tagAndValue, std::uint32_t word, std::uint8_t out[8]);

// --- Isochronous plug block (48 bytes) and plug descriptor (8 bytes) -----------------------------

struct IspBlock {
    Be32 control;     // upper half kept; bit 0 enable
    Be32 channel;     // upper half kept; bit 15 valid; bits 5..0 channel
    Be32 bandwidth;   // bits 12..0
    Be32 mode;        // bits 1..0
    Be32 syncOutput;  // upper half kept; bits 3..0
    Be32 sytOffset;   // upper half kept; bits 15..0
    Be32 speed;       // upper half kept; bits 3..0
    Be32 attribute;   // upper half kept; bits 3..0
    Be32 delay;       // bits 15..0
    Be32 reserved;    // bits 7..0 kept
    Be32 running;     // bit 0
    Be32 state;       // state flags
};
JM_RECORD(IspBlock, 48);
JM_FIELD(IspBlock, running, 0x28);
JM_FIELD(IspBlock, state, 0x2C);

enum IspRegister : std::uint32_t {
    kIspControl = 0x00,
    kIspChannel = 0x04,
    kIspBandwidth = 0x08,
    kIspMode = 0x0C,
    kIspSyncOutput = 0x10,
    kIspSytOffset = 0x14,
    kIspSpeed = 0x18,
    kIspAttribute = 0x1C,
    kIspDelay = 0x20,
    kIspReserved = 0x24,
    kIspRunning = 0x28,
    kIspState = 0x2C,
};
inline constexpr std::uint32_t kIspBlockSize = 48;

struct PlugDescriptor {
    Be32 word0;  // 31 enable, 30..25 channel, 24..12 bandwidth, 11..10 mode, 9..6 sync output, 5..0 speed
    Be32 word1;  // 20 channel valid, 19..16 attribute, 15..0 SYT offset
};
JM_RECORD(PlugDescriptor, 8);

// --- Stream channel block (28 bytes), name record (36 bytes), channel descriptor (4 bytes) ------

struct NcpBlock {
    Be32 nameOffset;  // from the start of the core space
    Be32 control;     // upper half; bit 0 enable
    Be32 plug;        // upper half; bit 15 change; bits 14..0 plug
    Be32 offset;      // upper half; bit 15 change; bits 7..0 offset
    Be32 mapping;     // upper half; bit 15 change; bits 2..0 mapping
    Be32 classCode;   // upper half; bits 3..0
    Be32 state;       // bit 0
};
JM_RECORD(NcpBlock, 28);
JM_FIELD(NcpBlock, state, 0x18);

enum NcpRegister : std::uint32_t {
    kNcpName = 0x00,
    kNcpControl = 0x04,
    kNcpPlug = 0x08,
    kNcpOffset = 0x0C,
    kNcpMapping = 0x10,
    kNcpClass = 0x14,
    kNcpState = 0x18,
};
inline constexpr std::uint32_t kNcpBlockSize = 28;

inline constexpr std::uint32_t kNameTextSize = 31;
struct NameRecord {
    Be32 value;
    std::uint8_t length;  // 0..31
    char text[kNameTextSize];
};
JM_RECORD(NameRecord, 36);
JM_FIELD(NameRecord, length, 4);
JM_FIELD(NameRecord, text, 5);

struct ChannelDescriptor {
    Be32 word;  // 31 enable, 30..16 plug, 15..8 offset, 7..5 mapping, 3..0 class code
};
JM_RECORD(ChannelDescriptor, 4);

// --- Group records of a plug layout --------------------------------------------------------------

// Plug group record header; n 16-bit entries follow, two per quadlet.
struct PlugGroupRecord {
    std::uint8_t notRead[3];
    std::uint8_t lengthQuadlets;  // header included
    Be16 plugCount;
    Be16 firstPlug;
    std::uint8_t flags;     // bit 7 direction inverted, bit 6 flag, bits 3..0 mode mask
    std::uint8_t rateMask;  // bit 0 32000 ... bit 6 192000
    Be16 kept;
    Be32 entryCount;
    std::uint8_t direction() const { return (flags & 0x80) ? 0 : 1; }
    bool flag() const { return flags & 0x40; }
    std::uint8_t modeMask() const { return flags & 0x0F; }
};
JM_RECORD(PlugGroupRecord, 16);
JM_FIELD(PlugGroupRecord, plugCount, 4);
JM_FIELD(PlugGroupRecord, flags, 8);
JM_FIELD(PlugGroupRecord, entryCount, 12);

struct ChannelGroupRecord {
    Be16 channelCount;
    Be16 firstChannel;
    std::uint8_t flags;  // bit 7 direction inverted, bit 6 flag
    std::uint8_t rateMask;
    Be16 classMaskWord;  // bits 13..0
    std::uint8_t direction() const { return (flags & 0x80) ? 0 : 1; }
    bool flag() const { return flags & 0x40; }
    std::uint16_t classMask() const { return classMaskWord.get() & 0x3FFF; }
};
JM_RECORD(ChannelGroupRecord, 8);
JM_FIELD(ChannelGroupRecord, classMaskWord, 6);

// --- Sync space ----------------------------------------------------------------------------------

struct SyncSourceBlock {
    Be32 nameOffset;    // from the start of the core space
    Be32 rate;          // bits 7..0 rate bits
    Be32 plug;          // bits 14..0
    Be32 type;          // bit 0
    Be32 offset;        // bits 9..0
    Be32 capabilities;  // bits 7..0
};
JM_RECORD(SyncSourceBlock, 24);
inline constexpr std::uint32_t kSyncSourceSize = 24;
inline constexpr std::uint32_t kSyncSourceRate = 0x04;
inline constexpr std::uint32_t kSyncSourcePlug = 0x08;

struct SyncGroupHeader {
    Be32 selected;     // bits 7..0
    Be32 memberCount;  // bits 7..0; that many member quadlets follow
};
JM_RECORD(SyncGroupHeader, 8);

struct SyncOutputBlock {
    Be32 group;   // bit 31 flag; bits 7..0 sync group source
    Be32 status;  // bits 1..0 kept
    Be32 period;  // bits 23..0
};
JM_RECORD(SyncOutputBlock, 12);
inline constexpr std::uint32_t kSyncOutputSize = 12;
inline constexpr std::uint32_t kSyncOutputStatus = 0x04;
inline constexpr std::uint32_t kSyncOutputPeriod = 0x08;

// A sync descriptor: header (type 2, 3 or 4, length 4) and one data quadlet.
struct SyncDescriptor {
    DescriptorHeader header;
    Be32 data;
};
JM_RECORD(SyncDescriptor, 12);

// --- Node controller space -----------------------------------------------------------------------

struct NodeControllerHeader {
    Be16 firstHalf;
    Be16 secondHalf;
    Be32 word1;
    Be32 nodeValue;
    Be32 currentLayout;
    Be32 selection;
    Be32 name1Offset;  // bits 30..0
    Be32 word6;        // the reset guard is written here
    Be32 name2Offset;  // bits 30..0
};
JM_RECORD(NodeControllerHeader, 32);
JM_FIELD(NodeControllerHeader, nodeValue, 0x08);
JM_FIELD(NodeControllerHeader, name2Offset, 0x1C);

enum NodeControllerRegister : std::uint32_t {
    kNcNodeValue = 0x08,
    kNcCurrentLayout = 0x0C,
    kNcSelection = 0x10,
    kNcName1Offset = 0x14,
    kNcResetGuard = 0x18,
    kNcName2Offset = 0x1C,
};

struct NodeValueDescriptor {
    DescriptorHeader header;  // 0x80, 4, target = node value register
    Be32 value;
};
JM_RECORD(NodeValueDescriptor, 12);

struct NodeNameDescriptor {
    DescriptorHeader header;  // 0x80, 36, target = name record 1
    NameRecord name;
};
JM_RECORD(NodeNameDescriptor, 44);

// The node application space: the request register's offset R at +12 and a status word at +16.
inline constexpr std::uint32_t kNaRequestOffset = 12;
inline constexpr std::uint32_t kNaStatus = 16;

// Reads a record out of an image; false when it does not lie wholly inside.
template <class R>
bool readRecord(const std::uint8_t* image, std::size_t size, std::uint64_t offset, R& out)
{
    if (offset > size || size - offset < sizeof(R)) return false;
    std::memcpy(&out, image + offset, sizeof(R));
    return true;
}

// True when [offset, offset + length) lies inside an image of `size` bytes.
constexpr bool inside(std::size_t size, std::uint64_t offset, std::uint64_t length)
{
    return offset <= size && length <= size - offset;
}

}  // namespace halmodel
