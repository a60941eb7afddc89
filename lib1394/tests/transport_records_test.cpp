// The transporters' pure parts: the operation order, the wrap's records, the device-table decoding
// over crafted driver tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <lib1394/factory.h>

namespace {

using namespace lib1394;

// The vtable slot of a virtual member function (Itanium ABI: 1 + byte offset).
template <class F>
std::ptrdiff_t slot(F f)
{
    // A pointer to member function is two words under this ABI, and only the first is copied. For
    // a virtual function it holds 1 plus the byte offset: with 8-byte pointers, 25 gives (25 - 1)
    // / 8 = slot 3. A non-virtual function would give a code address here, and the result would
    // mean nothing.
    std::ptrdiff_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    return (v - 1) / std::ptrdiff_t(sizeof(void*));
}

// Adding, removing or reordering a virtual function in these classes moves the slots after it and
// fails here. Comparing differences from GetGeneration keeps the check independent of how many
// slots come before it.
TEST(TransportOrder, OperationsKeepTheirNumbers)
{
    // Operation N sits N - 20 slots after GetGeneration (20) in every transporter.
    const auto g = slot(&CMetaTransporter::GetGeneration);
    EXPECT_EQ(slot(&CMetaTransporter::GetDeviceIds) - g, 1);
    EXPECT_EQ(slot(&CMetaTransporter::GetSampleRatesByKind) - g, 48);
    // GetSampleRatesByKind ends at 48 and GetOpenCount follows at 49. AddDevices below is expected
    // at 49 too, so CTransporter and CPCTransporter number their own operations from the same
    // point.
    EXPECT_EQ(slot(&CTransporter::GetOpenCount) - g, 49);
    EXPECT_EQ(slot(&CTransporter::Attach) - g, 50);
    EXPECT_EQ(slot(&CTransporter::GetMeasuredSampleRate) - g, 73);
    EXPECT_EQ(slot(&CTransporter::DispatchData) - g, 83);
    EXPECT_EQ(slot(&CTransporterWrap::GetBinding) - g, 84);
    EXPECT_EQ(slot(&CPCTransporter::AddDevices) - g, 49);
    EXPECT_EQ(slot(&CPCTransporter::EnableDevice) - g, 60);
    // And the node operations before them.
    EXPECT_EQ(g - slot(&C1394Device::Open), 14);
}

// ---- Crafted device tables ----

std::unique_ptr<JMDBUS_DEVICE_TABLE> table(ULONG units)
{
    // Everything not set below stays zero, which the tests rely on: the digital mode index is 0,
    // and so is the transmit stream's MidiPortCount.
    auto t = std::make_unique<JMDBUS_DEVICE_TABLE>();
    std::memset(t.get(), 0, sizeof *t);
    t->Header.SampleRate = 48000;
    t->Header.WordClockMaster = 5;
    // The count is stored as given while the loop fills at most three entries, so a larger
    // argument announces more units than were filled.
    t->UnitCount = units;
    for (ULONG i = 0; i < units && i < 3; ++i) {
        JMDBUS_DEVICE_ENTRY& e = t->Units[i].Entry;
        // Ids end in 470001, 470002 and so on. They must differ between units because the cached
        // names are matched to a unit by its id.
        e.DeviceId = 0x00A0DE0000470000ull + i + 1;
        e.DeviceNumber = i;
        e.ModelId = 0x100012;
        std::strcpy(e.ModelName, "HT470DS");
        std::strcpy(e.VersionText, "1.0.0");
        std::strcpy(e.DeviceName, "Studio");
        e.ClockSources.Count = 2;
        e.ClockSources.CurrentIndex = 1;
        std::strcpy(e.ClockSources.Names[1], "Word clock");
        e.ClockSources.Status[1] = 7;
        e.DigitalIoModes.Count = 1;
        std::strcpy(e.DigitalIoModes.Names[0], "S/PDIF");
        e.StreamCount = 2;
        e.Streams[0].Kind = JMDBUS_STREAM_KIND_RECEIVE;
        e.Streams[0].Channel = 1 + i;
        e.Streams[0].ChannelCount = 18;
        e.Streams[0].MidiPortCount = 1;
        // The receive pair 4 and 16 and the transmit pair 6 and 8 share no value, so a mix-up of
        // direction or of buffers and packets shows in the decoded settings.
        e.Streams[0].BufferCount = 4;
        e.Streams[0].PacketsPerBuffer = 16;
        std::strcpy(e.Streams[0].ChannelNames[17], "In 18");
        e.Streams[1].Kind = JMDBUS_STREAM_KIND_TRANSMIT;
        e.Streams[1].Channel = 10;
        e.Streams[1].ChannelCount = 18;
        e.Streams[1].BufferCount = 6;
        e.Streams[1].PacketsPerBuffer = 8;
        // MidiPortCount is still 0 for this stream, yet the decoding test expects the name: port
        // names are carried over whatever the count says.
        std::strcpy(e.Streams[1].MidiPortNames[0], "MIDI");
    }
    return t;
}

// Holds the outputs of one decoding together with their storage. The three entries start
// value-initialised, so a field the decoder leaves alone reads as zero in the tests.
struct Decoded {
    ULONG status = 0;
    ULONG count = 0;
    std::unique_ptr<PCDeviceEntry[]> entries = std::make_unique<PCDeviceEntry[]>(3);
    PCStreamSettings settings{};
};

// The names parameter is a reference to an array of exactly three, so a cache of another size does
// not compile.
Decoded decode(const JMDBUS_DEVICE_TABLE& t, const PCDeviceCacheEntry (&names)[3], LONG speed = 800)
{
    Decoded d;
    d.status = DecodeDeviceTable(t, names, speed, &d.count, d.entries.get(), &d.settings);
    return d;
}

TEST(DeviceTable, DecodesUnitsStreamsSettingsAndCachedNames)
{
    auto t = table(2);
    PCDeviceCacheEntry names[3];
    // Only unit 1 gets a cache line, found through its device id. Unit 0 has none and must come
    // out without a name.
    names[1].deviceId = t->Units[1].Entry.DeviceId;
    for (int i = 0; i < 256; ++i) names[1].receiveName[i] = char(i);  // per-channel words, zeros included
    std::memset(names[1].transmitName, 0x5A, sizeof names[1].transmitName);
    Decoded d = decode(*t, names);
    ASSERT_EQ(d.status, 0u);
    ASSERT_EQ(d.count, 2u);
    EXPECT_EQ(d.settings.busSpeed, 800u);  // the Mbit/s value given, not the code sent
    EXPECT_EQ(d.settings.sampleRate, 48000u);
    EXPECT_EQ(d.settings.wordClockMaster, 5);
    // The table keeps these numbers in each stream, but the settings hold one pair per direction:
    // 4 and 16 come from the receive streams, 6 and 8 from the transmit ones.
    EXPECT_EQ(d.settings.receiveBuffers, 4u);
    EXPECT_EQ(d.settings.receivePackets, 16u);
    EXPECT_EQ(d.settings.transmitBuffers, 6u);
    EXPECT_EQ(d.settings.transmitPackets, 8u);
    const PCDeviceEntry& e = d.entries[1];
    EXPECT_EQ(e.deviceId, t->Units[1].Entry.DeviceId);
    EXPECT_EQ(e.valid, 1u);
    // Each text at the driver entry's offset.
    auto* raw = reinterpret_cast<const BYTE*>(&e);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 16), "HT470DS");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 48), "1.0.0");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 80), "Studio");
    EXPECT_EQ(e.receive.channel, 2u);
    EXPECT_EQ(e.receive.channelCount, 18u);
    EXPECT_STREQ(e.receive.channelNames[17], "In 18");
    EXPECT_EQ(e.transmit.channel, 10u);
    EXPECT_STREQ(e.transmit.portNames[0], "MIDI");
    // Compared as 256 raw bytes because the cached name begins with a zero: a string copy or
    // comparison would stop at once and miss the rest.
    EXPECT_EQ(std::memcmp(e.receive.name, names[1].receiveName, 256), 0);
    EXPECT_EQ(std::memcmp(e.transmit.name, names[1].transmitName, 256), 0);
    // Index 1 is checked, not 0, since byte 0 of the cached name is zero anyway. Had unit 0 taken
    // unit 1's line, this byte would be 1.
    EXPECT_EQ(d.entries[0].receive.name[1], 0);  // no cache line: no name
    EXPECT_EQ(e.clockSourceIndex, 1u);
    EXPECT_STREQ(e.clockSourceNames[1], "Word clock");
    EXPECT_EQ(e.clockSourceStatus[1], 7u);
    EXPECT_STREQ(e.digitalIoModeNames[0], "S/PDIF");
}

// One fault put into an otherwise good two-unit table, with the status and unit count expected
// from decoding it.
struct BadTable {
    const char* what;
    void (*craft)(JMDBUS_DEVICE_TABLE&);
    ULONG status;
    ULONG count;  // units reported
};

// A bad UnitCount is refused with a count of 0. A fault inside a unit or in the rate also fails,
// but the count still reads 2, so a caller must go by the status. An unknown stream kind is no
// fault: the stream is skipped and the status is 0.
TEST(DeviceTable, CraftedTablesAreRefusedOrSkipped)
{
    const BadTable cases[] = {
        {"four units", [](JMDBUS_DEVICE_TABLE& t) { t.UnitCount = 4; }, FWERR_NOT_FOUND, 0},
        {"a huge unit count", [](JMDBUS_DEVICE_TABLE& t) { t.UnitCount = 0xFFFFFFFF; }, FWERR_NOT_FOUND, 0},
        {"65 channels", [](JMDBUS_DEVICE_TABLE& t) { t.Units[1].Entry.Streams[0].ChannelCount = 65; }, FWERR_NOT_FOUND, 2},
        {"33 ports", [](JMDBUS_DEVICE_TABLE& t) { t.Units[0].Entry.Streams[1].MidiPortCount = 33; }, FWERR_NOT_FOUND, 2},
        {"rate 32000", [](JMDBUS_DEVICE_TABLE& t) { t.Header.SampleRate = 32000; }, FWERR_NOT_FOUND, 2},
        {"device id 0", [](JMDBUS_DEVICE_TABLE& t) { t.Units[1].Entry.DeviceId = 0; }, FWERR_NOT_FOUND, 2},
        {"model id 0", [](JMDBUS_DEVICE_TABLE& t) { t.Units[0].Entry.ModelId = 0; }, FWERR_NOT_FOUND, 2},
        {"nine clock sources", [](JMDBUS_DEVICE_TABLE& t) { t.Units[0].Entry.ClockSources.Count = 9; }, FWERR_NOT_FOUND, 2},
        {"clock index 8", [](JMDBUS_DEVICE_TABLE& t) { t.Units[0].Entry.ClockSources.CurrentIndex = 8; }, FWERR_NOT_FOUND, 2},
        {"nine modes", [](JMDBUS_DEVICE_TABLE& t) { t.Units[1].Entry.DigitalIoModes.Count = 9; }, FWERR_NOT_FOUND, 2},
        {"a kind-3 stream", [](JMDBUS_DEVICE_TABLE& t) { t.Units[1].Entry.Streams[1].Kind = 3; }, 0, 2},
    };
    PCDeviceCacheEntry names[3];
    for (const BadTable& c : cases) {
        // A new table for each case keeps one fault from carrying over into the next.
        auto t = table(2);
        c.craft(*t);
        Decoded d = decode(*t, names);
        EXPECT_EQ(d.status, c.status) << c.what;
        EXPECT_EQ(d.count, c.count) << c.what;
    }
    // The entries filled before the fault stay; the skipped stream leaves the transmit side empty.
    auto t = table(2);
    // The fault sits in the second unit so that the first has already been decoded when it is met.
    t->Units[1].Entry.DeviceId = 0;
    Decoded d = decode(*t, names);
    EXPECT_EQ(d.entries[0].deviceId, t->Units[0].Entry.DeviceId);
    EXPECT_EQ(d.entries[1].deviceId, 0u);
    t = table(2);
    t->Units[1].Entry.Streams[1].Kind = 3;
    d = decode(*t, names);
    EXPECT_EQ(d.entries[1].transmit.channel, 0u);
    EXPECT_EQ(d.entries[1].transmit.channelCount, 0u);
    // A second kind-2 stream goes to the spare section.
    t = table(1);
    // The stream keeps its channel 10 and only changes kind, so the 10 must turn up in the spare
    // section while transmit stays at 0.
    t->Units[0].Entry.Streams[1].Kind = JMDBUS_STREAM_KIND_RECEIVE;
    d = decode(*t, names);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.entries[0].valid, 2u);
    EXPECT_EQ(d.entries[0].spare.channel, 10u);
    EXPECT_EQ(d.entries[0].transmit.channel, 0u);
    // No unit: nothing read past the count.
    t = table(0);
    // The unit entries here are all zero, and a device id of 0 is refused in a counted unit.
    // Status 0 therefore shows that they were not examined.
    d = decode(*t, names);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.count, 0u);
}

// ---- ADD_DEVICES ----

std::unique_ptr<PCDeviceEntry[]> units(ULONG n)
{
    // Three entries are allocated whatever n is, so n must not exceed 3. Those past n stay zero.
    auto u = std::make_unique<PCDeviceEntry[]>(3);
    std::memset(u.get(), 0, sizeof(PCDeviceEntry) * 3);
    for (ULONG i = 0; i < n; ++i) {
        PCDeviceEntry& e = u[i];
        e.deviceId = 0x00A0DE0000470001ull + i;
        e.deviceNumber = i + 1;
        e.modelId = 0x100012;
        // vendorText lands at offset 16 of the driver's entry, where the table has ModelName, and
        // modelText at 48, where it has VersionText. The values follow that placement, not the
        // member names.
        std::strcpy(e.vendorText, "HT470DS");
        std::strcpy(e.modelText, "1.0.0");
        std::strcpy(e.deviceName, "Desk");
        e.clockSourceIndex = 1;
        e.clockSourceCount = 2;
        std::strcpy(e.clockSourceNames[0], "Internal");
        std::strcpy(e.clockSourceNames[1], "Word clock");
        e.clockSourceStatus[1] = 3;
        e.digitalIoModeCount = 1;
        std::strcpy(e.digitalIoModeNames[0], "S/PDIF");
        e.receive.channel = 1 + i;
        e.receive.channelCount = 18;
        e.receive.portCount = 1;
        std::strcpy(e.receive.channelNames[0], "In 1");
        e.transmit.channel = 0;
        e.transmit.channelCount = 18;
        std::strcpy(e.transmit.portNames[0], "MIDI Out");
    }
    return u;
}

PCStreamSettings settingsOf(ULONG speed, ULONG rate)
{
    // The order is positional: after the word clock master 3 come the transmit buffers and
    // packets, 6 and 8, then the receive ones, 4 and 16. Reordering the struct's fields would
    // silently swap them.
    return PCStreamSettings{speed, rate, 3, 6, 8, 4, 16};
}

ULONG u32at(const JMDBUS_CONFIG_COMMAND& c, size_t offset)
{
    // Copying the bytes allows a read at any offset without alignment or aliasing trouble. The
    // word is in host order, so a 64-bit id shows its low half first, as at 3144 and 3148.
    ULONG v = 0;
    std::memcpy(&v, reinterpret_cast<const BYTE*>(&c) + offset, 4);
    return v;
}
const char* textAt(const JMDBUS_CONFIG_COMMAND& c, size_t offset)
{
    return reinterpret_cast<const char*>(&c) + offset;
}

// Pins the command's byte layout. Units start at 3144 and take 6912 bytes each, so three end at
// 3144 + 3 * 6912 = 23880, the last offset checked. Inside a unit the streams start at 680 and
// 3792.
TEST(AddDevices, GoldenBytes)
{
    auto u = units(2);
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    ASSERT_EQ(BuildAddDevices(2, u.get(), settingsOf(800, 48000), 1, *c), 0u);
    const struct {
        size_t offset;
        ULONG value;
    } words[] = {
        {0, JMDBUS_CMD_ADD_DEVICES},
        {4, 1},
        {8, 4 /* 800 Mbit/s as the driver's 400 code */},
        {12, 48000},
        {16, 3},
        {3136, 2},
        // Unit 0 at 3144.
        {3144, 0x00470001},
        {3148, 0x00A0DE00},
        {3152, 1},
        {3156, 0x100012},
        {3144 + 112, 1},
        {3144 + 116, 2},
        {3144 + 376 + 4, 3},
        {3144 + 408, 0},
        {3144 + 412, 1},
        {3144 + 672, 2},
        // Its receive stream (kind 2) with the settings' receive words, then the transmit stream.
        {3144 + 680, 2},
        {3144 + 684, 1},
        {3144 + 688, 4},
        {3144 + 692, 16},
        {3144 + 696, 18},
        {3144 + 680 + 2068, 1},
        {3144 + 3792, 1},
        {3144 + 3796, 0},
        {3144 + 3800, 6},
        {3144 + 3804, 8},
        {3144 + 3808, 18},
        {3144 + 3792 + 2068, 0},
        // Unit 1.
        {3144 + 6912, 0x00470002},
        {3144 + 6912 + 8, 2},
        {3144 + 6912 + 684, 2},
        {23880, 0},
    };
    for (const auto& w : words) EXPECT_EQ(u32at(*c, w.offset), w.value) << w.offset;
    EXPECT_STREQ(textAt(*c, 3144 + 16), "HT470DS");
    EXPECT_STREQ(textAt(*c, 3144 + 48), "1.0.0");
    EXPECT_STREQ(textAt(*c, 3144 + 80), "Desk");
    // Names take 32 bytes each, so the one at index 1 is at 120 + 32. Eight of them end at 120 +
    // 256 = 376, where the status words begin.
    EXPECT_STREQ(textAt(*c, 3144 + 120 + 32), "Word clock");
    EXPECT_STREQ(textAt(*c, 3144 + 416), "S/PDIF");
    EXPECT_STREQ(textAt(*c, 3144 + 700), "In 1");
    EXPECT_STREQ(textAt(*c, 3144 + 3792 + 2072), "MIDI Out");
}

TEST(AddDevices, SpeedCodesAndLimits)
{
    // The code follows the speed up to 400 Mbit/s and stays at 4 above it.
    const std::pair<ULONG, ULONG> speeds[] = {{100, 1}, {200, 2}, {400, 4}, {800, 4}, {1600, 4}, {3200, 4}};
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    for (const auto& [mbits, code] : speeds) {
        auto u = units(1);
        ASSERT_EQ(BuildAddDevices(1, u.get(), settingsOf(mbits, 96000), 0, *c), 0u) << mbits;
        EXPECT_EQ(c->BusSpeed, code) << mbits;
    }
    const struct {
        const char* what;
        void (*spoil)(PCDeviceEntry&, PCStreamSettings&, ULONG&);
    } limits[] = {
        {"speed 300", [](PCDeviceEntry&, PCStreamSettings& s, ULONG&) { s.busSpeed = 300; }},
        {"rate 32000", [](PCDeviceEntry&, PCStreamSettings& s, ULONG&) { s.sampleRate = 32000; }},
        {"device id 0", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.deviceId = 0; }},
        {"model id 0", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.modelId = 0; }},
        {"clock index 8", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.clockSourceIndex = 8; }},
        {"nine clock sources", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.clockSourceCount = 9; }},
        {"mode index 8", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.digitalIoModeIndex = 8; }},
        {"nine modes", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.digitalIoModeCount = 9; }},
        {"65 receive channels", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.receive.channelCount = 65; }},
        {"33 receive ports", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.receive.portCount = 33; }},
        {"65 transmit channels", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.transmit.channelCount = 65; }},
        {"33 transmit ports", [](PCDeviceEntry& e, PCStreamSettings&, ULONG&) { e.transmit.portCount = 33; }},
        {"no unit", [](PCDeviceEntry&, PCStreamSettings&, ULONG& n) { n = 0; }},
        {"four units", [](PCDeviceEntry&, PCStreamSettings&, ULONG& n) { n = 4; }},
    };
    for (const auto& l : limits) {
        // All three entries are filled and the second is spoilt, so the check has to go beyond the
        // first unit. With "four units" the count exceeds the array and must be refused before a
        // fourth entry is read.
        auto u = units(3);
        PCStreamSettings s = settingsOf(400, 48000);
        ULONG n = 2;
        l.spoil(u[1], s, n);
        // The builder answers FWERR_INVALID_PARAMETER, where the decoder answers FWERR_NOT_FOUND
        // for the same kinds of fault.
        EXPECT_EQ(BuildAddDevices(n, u.get(), s, 0, *c), FWERR_INVALID_PARAMETER) << l.what;
    }
}

}  // namespace
