// The records' helpers: the command message, the replies' defaults and decoding, the rates.
#include "connmgr/records.h"

#include <algorithm>

namespace connmgr {

// A query carries value 0 and the shorter length. The structure returned has the same size either
// way, so the sender must go by length, which may be null if not wanted.
ZuCommandMessage BuildCommand(UCHAR klass, UCHAR command, UCHAR value, bool query, ULONG* length)
{
    ZuCommandMessage m = {{'Z', 'u', 'S', 'C'}, klass, command, UCHAR(query ? 0 : value)};
    if (length) *length = query ? kQueryLength : kSetLength;
    return m;
}

ZuModeTable DefaultModeTable()
{
    ZuModeTable t = {};
    t.count = 1;
    return t;
}

// A four-byte header precedes four bytes per source, so source 2 starts at byte 12. Bit 0x2 of an
// item's second byte forces 1; otherwise the first byte is returned raw.
ULONG ClockStatusOf(const ZuClockStatusBlock& b, ULONG source)
{
    if (source >= kClockStatusItems) return 0;
    const UCHAR* item = b.bytes + 4 + 4 * source;
    return (item[1] & 0x2) ? 1 : item[0];
}

ZuClockStatusBlock DefaultClockStatus()
{
    ZuClockStatusBlock b = {};
    b.bytes[1] = 1;
    return b;
}

// The index doubles as the bit number in the mode masks, so callers must rule out -1 before
// shifting.
int RateIndex(ULONG rate)
{
    for (ULONG i = 0; i < kRateCount; ++i)
        if (SampleRateTable[i] == rate) return int(i);
    return -1;
}

bool IsDriverRate(ULONG rate)
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// A rate counts if at least one mode offers it: masks 0x1 and 0x4 combine to 0x5, table entries 0
// and 2. Rates come out in table order, and the buffer needs room for kRateCount.
ULONG CollectRates(const ZuModeTable& table, bool asMaster, ULONG* rates)
{
    UCHAR mask = 0;
    for (ULONG i = 0; i < ModeCount(table); ++i) mask |= asMaster ? table.modes[i].masterMask : table.modes[i].followerMask;
    ULONG n = 0;
    for (ULONG i = 0; i < kRateCount; ++i)
        if ((mask & (1u << i)) && IsDriverRate(SampleRateTable[i])) rates[n++] = SampleRateTable[i];
    return n;
}

void DecodeReplyData(const BYTE* reply, size_t length, void* out, size_t size)
{
    std::memset(out, 0, size);
    // The first kQueryLength bytes are skipped. Three bytes beyond them fill three of out and
    // leave the rest zero.
    if (reply && length > kQueryLength) std::memcpy(out, reply + kQueryLength, length - kQueryLength < size ? length - kQueryLength : size);
}

void ListDigitalIoModes(const ZuModeTable& table, ULONG mode, ULONG rate, ZuDigitalIoBlock& block)
{
    std::memset(&block, 0, sizeof block);
    const int rateIndex = RateIndex(rate);
    ULONG listed = 0;
    for (ULONG i = 0; i < ModeCount(table); ++i) {
        if (rateIndex < 0 || !(table.modes[i].masterMask & (1u << rateIndex))) continue;
        std::memcpy(block.names[listed], table.modes[i].name, kTextLength);
        // current is a place in the filtered list: if modes 0 and 2 are listed, mode 2 gives 1. A
        // mode not listed leaves 0.
        if (i == mode) block.current = listed;
        ++listed;
    }
    block.count = listed;
}

void NormaliseSourceName(const CHAR* name, CHAR (&out)[kTextLength])
{
    // The extra byte ends the text for strstr even when the name fills its field.
    CHAR text[kTextLength + 1] = {};
    std::memcpy(text, name, kTextLength);
    if (std::strstr(text, "Internal")) CopyText(out, "Internal");
    else std::memcpy(out, name, kTextLength);
}

ZuHostStreamPosition ComputeHostStreamPosition(const ZuUnitRecord* table, ULONG count, ULONG place, ULONG hostChannel)
{
    ZuHostStreamPosition p = {};
    count = std::min(count, kMaxUnits);
    if (place >= count) return p;
    const ZuUnitRecord& me = table[place];
    p.hostChannel = hostChannel;
    p.channelCount = std::min(me.receive.channelCount, kMaxChannels);
    p.channelWord = me.receive.channelWords[0];
    p.portCount = std::min(me.receive.portCount, kMaxPorts);
    ULONG totalChannels = 0, portsBefore = 0;
    for (ULONG i = 0; i < count; ++i) {
        const ZuUnitRecord& r = table[i];
        totalChannels += std::min(r.receive.channelCount, kMaxChannels);
        // Units are ordered by device number, and equal numbers by their place in the table.
        const bool before = r.deviceNumber < me.deviceNumber || (r.deviceNumber == me.deviceNumber && i < place);
        if (!before) continue;
        p.firstChannel += std::min(r.receive.channelCount, kMaxChannels);
        portsBefore += std::min(r.receive.portCount, kMaxPorts);
    }
    // MIDI slots follow the channels of all units, eight ports to a slot: 20 channels and 10 ports
    // before give slot 21, sub-port 2.
    p.midiSlot = totalChannels + portsBefore / 8;
    p.midiSubPort = portsBefore % 8;
    return p;
}

bool SameText(const CHAR* field, size_t length, const char* text)
{
    size_t n = 0;
    while (n < length && field[n]) ++n;
    size_t m = 0;
    while (text[m]) ++m;
    if (m > length) m = length;  // a longer text is compared as cut to the field
    return n == m && std::memcmp(field, text, n) == 0;
}

}  // namespace connmgr
