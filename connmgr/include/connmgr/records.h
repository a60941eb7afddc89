// The connection manager's records: the unit record it exchanges with the bus driver (the access
// library's PCDeviceEntry byte for byte), the system record, the "ZuSC" unit command message and
// the two replies it decodes (mode table, clock-status block), the clock-source list of a device
// object, the sample-rate table and the remembered and listed units.
#pragma once

#include <cstddef>
#include <cstring>

#include <jmbase/layout.h>
#include <jmbase/types.h>

#include <lib1394/fwerr.h>
#include <lib1394/pctransporter.h>

namespace connmgr {

using lib1394::FWERR_ASYNC_UNAVAILABLE;
using lib1394::FWERR_BUSY;
using lib1394::FWERR_DEVICE_NOT_READY;
using lib1394::FWERR_INIT_FAILED;
using lib1394::FWERR_INVALID_PARAMETER;
using lib1394::FWERR_LOCAL_NODE;
using lib1394::FWERR_NO_PORT;
using lib1394::FWERR_NOT_FOUND;
using lib1394::FWERR_OUT_OF_MEMORY;
using lib1394::FWERR_REGISTRY;
using lib1394::FWERR_RETRY_EXHAUSTED;
using lib1394::FWERR_WAIT_TIMEOUT;
using lib1394::FWERR_WRONG_TRANSPORTER;

// The connection manager's own result codes beside the library's.
inline constexpr ULONG FWERR_STREAMING = 4620;           // refused while a stream of the unit runs
inline constexpr ULONG FWERR_NO_CLOCK_REFERENCE = 4619;  // phase adjustment against itself without a reference
inline constexpr ULONG FWERR_NO_RATE = 4616;             // no usable sample rate
inline constexpr ULONG FWERR_UNIT_HANDLER = 4658;        // unit handler or mode tables could not be set up

inline constexpr ULONG kTextLength = 32;
inline constexpr ULONG kMaxChannels = 64;
inline constexpr ULONG kMaxPorts = 32;
inline constexpr ULONG kMaxTransmitBlocks = 2;
inline constexpr ULONG kMaxListed = 8;  // clock sources, digital-I/O modes, mode records
inline constexpr ULONG kMaxUnits = 3;   // units in the driver's device table

// One stream block of a unit record.
struct ZuStreamBlock {
    ULONG channel;                                 // 0: isochronous channel
    ULONG channelCount;                            // 4: at most 64
    ULONG channelWords[kMaxChannels];              // 8: per-channel words
    CHAR channelNames[kMaxChannels][kTextLength];  // 264
    ULONG portCount;                               // 2312: at most 32
    CHAR portNames[kMaxPorts][kTextLength];        // 2316
};
JM_RECORD(ZuStreamBlock, 3340);
JM_FIELD(ZuStreamBlock, channelWords, 8);
JM_FIELD(ZuStreamBlock, channelNames, 264);
JM_FIELD(ZuStreamBlock, portCount, 2312);
JM_FIELD(ZuStreamBlock, portNames, 2316);

struct ZuClockSourceBlock {
    ULONG current;                        // 0
    ULONG count;                          // 4: at most 8
    CHAR names[kMaxListed][kTextLength];  // 8
    ULONG status[kMaxListed];             // 264
};
JM_RECORD(ZuClockSourceBlock, 296);

struct ZuDigitalIoBlock {
    ULONG current;                        // 0
    ULONG count;                          // 4: at most 8
    CHAR names[kMaxListed][kTextLength];  // 8
};
JM_RECORD(ZuDigitalIoBlock, 264);

// The unit description exchanged with the computer's transporter; the access library's
// PCDeviceEntry byte for byte (asserted below). The unit's transmit stream is the one the computer
// receives (the library's kind-2 block at 116), its receive stream the one the computer sends.
struct ZuUnitRecord {
    ULONG64 deviceId;                            // 0
    ULONG deviceNumber;                          // 8
    ULONG modelId;                               // 12
    CHAR modelName[kTextLength];                 // 16: device string 2
    CHAR deviceString258[kTextLength];           // 48: device string 258
    CHAR displayName[kTextLength];               // 80: the unit's name
    ULONG transmitCount;                         // 112: transmit streams (0 to 2)
    ZuStreamBlock transmit[kMaxTransmitBlocks];  // 116, 3456
    ZuStreamBlock receive;                       // 6796
    ZuClockSourceBlock clock;                    // 10136
    ZuDigitalIoBlock digitalIo;                  // 10432
};
JM_RECORD(ZuUnitRecord, 10696);
JM_FIELD(ZuUnitRecord, modelName, 16);
JM_FIELD(ZuUnitRecord, deviceString258, 48);
JM_FIELD(ZuUnitRecord, displayName, 80);
JM_FIELD(ZuUnitRecord, transmitCount, 112);
JM_FIELD(ZuUnitRecord, transmit, 116);
JM_FIELD(ZuUnitRecord, receive, 6796);
JM_FIELD(ZuUnitRecord, clock, 10136);
JM_FIELD(ZuUnitRecord, digitalIo, 10432);
static_assert(sizeof(ZuUnitRecord) == sizeof(lib1394::PCDeviceEntry));
static_assert(offsetof(ZuUnitRecord, modelName) == offsetof(lib1394::PCDeviceEntry, vendorText));
static_assert(offsetof(ZuUnitRecord, deviceString258) == offsetof(lib1394::PCDeviceEntry, modelText));
static_assert(offsetof(ZuUnitRecord, displayName) == offsetof(lib1394::PCDeviceEntry, deviceName));
static_assert(offsetof(ZuUnitRecord, transmitCount) == offsetof(lib1394::PCDeviceEntry, valid));
static_assert(offsetof(ZuUnitRecord, transmit) == offsetof(lib1394::PCDeviceEntry, receive));
static_assert(offsetof(ZuUnitRecord, transmit) + sizeof(ZuStreamBlock) == offsetof(lib1394::PCDeviceEntry, spare));
static_assert(offsetof(ZuUnitRecord, receive) == offsetof(lib1394::PCDeviceEntry, transmit));
static_assert(offsetof(ZuUnitRecord, clock) == offsetof(lib1394::PCDeviceEntry, clockSourceIndex));
static_assert(offsetof(ZuUnitRecord, clock.status) == offsetof(lib1394::PCDeviceEntry, clockSourceStatus));
static_assert(offsetof(ZuUnitRecord, digitalIo) == offsetof(lib1394::PCDeviceEntry, digitalIoModeIndex));
static_assert(offsetof(ZuUnitRecord, digitalIo.names) == offsetof(lib1394::PCDeviceEntry, digitalIoModeNames));
static_assert(offsetof(ZuStreamBlock, channelWords) == offsetof(lib1394::PCStreamInfo, name));

inline const lib1394::PCDeviceEntry* AsDeviceEntries(const ZuUnitRecord* r)
{
    return reinterpret_cast<const lib1394::PCDeviceEntry*>(r);
}
inline lib1394::PCDeviceEntry* AsDeviceEntries(ZuUnitRecord* r)
{
    return reinterpret_cast<lib1394::PCDeviceEntry*>(r);
}

// The system record. The access library reads and writes only its first 28 bytes (speed, rate,
// master channel and the four stream words); the last two words are the engine's own.
struct ZuSystemRecord {
    ULONG speed;          // 0: Mbit/s, always 400
    ULONG rate;           // 4: Hz
    ULONG masterChannel;  // 8: the word-clock master's isochronous channel
    ULONG fixed[6];       // 12: 5, 4, 5, 4, 10, 4
};
JM_RECORD(ZuSystemRecord, 36);
JM_FIELD(ZuSystemRecord, rate, 4);
JM_FIELD(ZuSystemRecord, masterChannel, 8);
JM_FIELD(ZuSystemRecord, fixed, 12);
static_assert(sizeof(lib1394::PCStreamSettings) == 28);

inline lib1394::PCStreamSettings* AsStreamSettings(ZuSystemRecord* s)
{
    return reinterpret_cast<lib1394::PCStreamSettings*>(s);
}
inline const lib1394::PCStreamSettings* AsStreamSettings(const ZuSystemRecord* s)
{
    return reinterpret_cast<const lib1394::PCStreamSettings*>(s);
}
inline constexpr ULONG kSystemFixedWords[6] = {5, 4, 5, 4, 10, 4};
inline constexpr ULONG kSystemSpeed = 400;

// ---- The "ZuSC" unit command message ----
inline constexpr ULONG kQueryLength = 6;
inline constexpr ULONG kSetLength = 7;
struct ZuCommandMessage {
    CHAR magic[4];  // 0: "ZuSC"
    UCHAR klass;    // 4: 0 or 1
    UCHAR command;  // 5
    UCHAR value;    // 6: set messages only
};
JM_RECORD(ZuCommandMessage, 7);
JM_FIELD(ZuCommandMessage, klass, 4);
JM_FIELD(ZuCommandMessage, command, 5);
JM_FIELD(ZuCommandMessage, value, 6);

// The message for (class, command); length 6 for a query, 7 for a set.
ZuCommandMessage BuildCommand(UCHAR klass, UCHAR command, UCHAR value, bool query, ULONG* length);

// Commands in use (class, command).
inline constexpr UCHAR kClassUnit = 1;
inline constexpr UCHAR kCmdUnitSetup = 2;  // class 1: 1 begin, 0 end
inline constexpr UCHAR kCmdUnitValue = 0;  // class 1
inline constexpr UCHAR kClassMode = 0;
inline constexpr UCHAR kCmdModeTable = 1;    // query: the 388-byte mode table
inline constexpr UCHAR kCmdSetMode = 2;      // set: mode index
inline constexpr UCHAR kCmdModeIndex = 3;    // query: byte 6 the current mode
inline constexpr UCHAR kCmdSetRate = 4;      // set: sample-rate index
inline constexpr UCHAR kCmdClockStatus = 9;  // query: the 35-byte clock-status block

// The mode table (388 bytes): byte 2 the number of records, from 4 eight 48-byte records.
struct ZuModeRecord {
    UCHAR masterMask;        // 0: rates (bit i = SampleRateTable[i]) as word-clock master
    UCHAR reserved1;         // 1
    UCHAR followerMask;      // 2: the same while following
    UCHAR reserved2[13];     // 3
    CHAR name[kTextLength];  // 16
};
JM_RECORD(ZuModeRecord, 48);
JM_FIELD(ZuModeRecord, followerMask, 2);
JM_FIELD(ZuModeRecord, name, 16);
struct ZuModeTable {
    UCHAR reserved0[2];              // 0
    UCHAR count;                     // 2: valid records (at most 8 are used)
    UCHAR reserved3;                 // 3
    ZuModeRecord modes[kMaxListed];  // 4
};
JM_RECORD(ZuModeTable, 388);
JM_FIELD(ZuModeTable, count, 2);
JM_FIELD(ZuModeTable, modes, 4);
// The records a table holds, bounded by the table's room.
inline ULONG ModeCount(const ZuModeTable& t)
{
    return t.count < kMaxListed ? t.count : kMaxListed;
}
// The register-space unit's table: one record whose masks come from its supported rates.
ZuModeTable DefaultModeTable();

// The clock-status block (35 bytes): from offset 4 one 4-byte item per clock source (seven fit
// whole; an eighth source has no item).
inline constexpr ULONG kClockStatusBytes = 35;
struct ZuClockStatusBlock {
    UCHAR bytes[kClockStatusBytes];
};
JM_RECORD(ZuClockStatusBlock, 35);
inline constexpr ULONG kClockStatusItems = (kClockStatusBytes - 4) / 4;
// A source's status: 1 when bit 1 of its item's byte 1 is set, else its byte 0; 0 past the block.
ULONG ClockStatusOf(const ZuClockStatusBlock& b, ULONG source);
// The register-space unit's block: byte 1 = 1, the rest 0.
ZuClockStatusBlock DefaultClockStatus();

// The clock-source list a device object reads (312 bytes).
struct ZuClockSourceList {
    ULONG current;                        // 0
    LONG syncChannel;                     // 4: -1 no clock reference
    ULONG third;                          // 8
    ULONG count;                          // 12: at most 8
    UCHAR flags[kMaxListed];              // 16: 1 selectable, 0 the bus-synchronisation source
    CHAR names[kMaxListed][kTextLength];  // 24
    ULONG status[kMaxListed];             // 280
};
JM_RECORD(ZuClockSourceList, 312);
JM_FIELD(ZuClockSourceList, flags, 16);
JM_FIELD(ZuClockSourceList, names, 24);
JM_FIELD(ZuClockSourceList, status, 280);
inline ULONG SourceCount(const ZuClockSourceList& l)
{
    return l.count < kMaxListed ? l.count : kMaxListed;
}

// A query's reply (head included) into the record its data from offset 6 fills: cut to the
// record, zero-filled past the reply.
void DecodeReplyData(const BYTE* reply, size_t length, void* out, size_t size);
template <class T>
void DecodeReply(const BYTE* reply, size_t length, T& out)
{
    DecodeReplyData(reply, length, &out, sizeof out);
}

// ---- Sample rates ----
inline constexpr ULONG kRateCount = 7;
inline constexpr ULONG SampleRateTable[kRateCount] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
// The table index of a rate, or -1.
int RateIndex(ULONG rate);
// The rates the driver streams at.
bool IsDriverRate(ULONG rate);
// The distinct rates of a mode table's valid records, as master (byte 0) or follower (byte 2), in
// table order, lowest first; only the driver's four (no 32 kHz or above 96 kHz streams).
ULONG CollectRates(const ZuModeTable& table, bool asMaster, ULONG* rates /* [7] */);

// The digital-I/O list a unit shows at a rate: the modes whose as-master mask has the rate, in
// table order; the current index renumbered among them (0 when the current mode is left out).
void ListDigitalIoModes(const ZuModeTable& table, ULONG mode, ULONG rate, ZuDigitalIoBlock& block);

// Where a unit's channels and MIDI ports sit in the host's stream (seven words).
struct ZuHostStreamPosition {
    ULONG hostChannel;   // 0
    ULONG channelCount;  // 4
    ULONG firstChannel;  // 8
    ULONG channelWord;   // 12
    ULONG portCount;     // 16
    ULONG midiSlot;      // 20
    ULONG midiSubPort;   // 24
};
JM_RECORD(ZuHostStreamPosition, 28);
JM_FIELD(ZuHostStreamPosition, midiSubPort, 24);

// The position of the unit with `deviceNumber` (table place `place`) among the table's records.
ZuHostStreamPosition ComputeHostStreamPosition(const ZuUnitRecord* table, ULONG count, ULONG place, ULONG hostChannel);

// A clock-source name as the driver lists it: "Internal" for any name that contains it.
void NormaliseSourceName(const CHAR* name, CHAR (&out)[kTextLength]);

// ---- Units ----
inline constexpr ULONG kNameBuffer = 262;

// A remembered unit (the preferences' list).
struct ZuRememberedUnit {
    UCHAR master = 0;
    ULONG spare = 0;
    ULONG64 unitId = 0;
    char* name = nullptr;  // 262 bytes, owned by the list's owner
    LONG modelId = 0;
};

class CZuDevice;

// One node of the chosen bus in the unit list.
struct ZuUnitEntry {
    CZuDevice* device = nullptr;  // owned
    UCHAR host = 0;
    UCHAR master = 0;
    UCHAR connected = 0;
    UCHAR registerSpace = 0;
    UCHAR failed = 0;
    UCHAR requestHandler = 0;
    ULONG deviceNumber = 0;
    ULONG64 unitId = 0;
    char* name = nullptr;  // 256 chars
    ULONG modelId = 0;
    ZuModeTable modes = {};
    ZuClockStatusBlock clockStatus = {};
};

// Copies text into a fixed field (cut, terminated when there is room).
template <size_t N>
void CopyText(CHAR (&out)[N], const char* text)
{
    std::memset(out, 0, N);
    if (!text) return;
    size_t n = 0;
    while (n < N && text[n]) ++n;
    std::memcpy(out, text, n < N ? n : N);
}
// Text of a fixed field (not necessarily terminated) compared with a text.
bool SameText(const CHAR* field, size_t length, const char* text);

}  // namespace connmgr
