// The IO module's rules as tables: the host gate, the unit-reply filter, the strip mapping of the
// I/O modes and its inverse, the bus index of an output pair's port names, a port's unit, the two
// messages' golden bytes, and sendSysEx's pieces against a port that refuses what the transfer
// library refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "htpanes/wixrho.h"

namespace {

using namespace Quellmark;

TEST(HostGate, ProductAndVersionAsATable)
{
    struct Case {
        const char* product;
        const char* version;
        bool supported;
    } cases[] = {
        {"Trevia 4", "Trevia 4 4.5.0", true},  // the number after the last blank
        {"Ostrel", "Ostrel 4.2", true},       {"Ostrel", "Ostrel 4.1", false},
        {"Trevia 4", "Trevia 4 4.1", false},  {"trevia 4", "trevia 4 4.5.0", false},  // the name in another case
        {"Trevia 4", "4.5.0", false},                                                 // no blank
        {"Trevia 4", " 4.5", false},                                                  // the only blank at 0
        {"Trevia 4", "Trevia 4 4,5", true},                                           // a ',' counts as '.'
        {"Trevia", "Trevia 5.0", true},       {"Trevia Corvo 4", "x 4.5", true},
        {"Trevia Corvo 5", "x 9.9", false},   // not one of the nine names
        {"Trevia 4", "Trevia 4 v4.6", true},  // reading moves on until a number parses
        {"Trevia 4", "Trevia 4 beta", false}, {nullptr, "Trevia 4 4.5", false},
        {"Trevia 4", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product ? c.product : "(null)") + " / " + (c.version ? c.version : "(null)"));
        EXPECT_EQ(isSupportedHost(c.product, c.version), c.supported);
    }
    double v = 0;
    ASSERT_TRUE(hostVersionNumber("Trevia 4 4.5.0", &v));
    EXPECT_DOUBLE_EQ(v, 4.5);  // not 4 (the first number after the first blank)
}

TEST(UnitReplies, TheFilterAsATable)
{
    const auto reply = [](std::vector<uint8_t> bytes) { return bytes; };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool kept;
    } cases[] = {
        {"external-effect state", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x41, 0xF7}), true},
        {"input selection", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x04, 0x02, 0xF7}), true},
        {"setting", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x00, 0xF7}), true},
        {"kind 06", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x06, 0x00, 0xF7}), false},
        {"group 04", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x04, 0x05, 0x00, 0xF7}), false},
        {"no F7 at the end", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x00, 0x00}), false},
        {"no F0 at the start", reply({0x00, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x00, 0xF7}), false},
        {"7 bytes", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0xF7}), false},
        {"8 bytes", reply({0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0xF7}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isKeptUnitReply(c.bytes.data(), static_cast<uint32>(c.bytes.size())), c.kept);
    }
    std::vector<uint8_t> big(513, 0);
    big[0] = 0xF0;
    big[5] = 0x03;
    big[6] = 0x05;
    big[512] = 0xF7;
    EXPECT_FALSE(isKeptUnitReply(big.data(), 513));
    big[511] = 0xF7;
    EXPECT_TRUE(isKeptUnitReply(big.data(), 512));
    EXPECT_FALSE(isKeptUnitReply(nullptr, 9));
}

TEST(StripMapping, EveryIoModeAndItsInverse)
{
    struct Case {
        int32 compEq, dio, channel, pair, ports;
        int32 strip, stripPair;
    } cases[] = {
        {1, 0, 8, 9, 2, 0, 1},     {1, 0, 15, 16, 1, 7, 16},  // a mono channel keeps its pair
        {1, 1, 13, 14, 2, 5, 6},   {1, 1, 16, 17, 2, 6, 7},   {1, 1, 17, 18, 1, 7, 18}, {1, 1, 14, 15, 2, 14, 15}, {1, 2, 11, 12, 2, 3, 4},
        {1, 2, 16, 17, 2, 4, 5},   {1, 2, 12, 13, 2, 12, 13}, {1, 3, 16, 17, 2, 2, 3},  {1, 3, 18, 19, 2, 0, 1},   {1, 3, 19, 20, 1, 1, 20},
        {1, 3, 8, 9, 2, 8, 9},     {0, 3, 19, 20, 1, 19, 20},  // the strips serve their analog inputs
        {1, 3, 7, 8, 2, 7, 8},                                 // channels up to 7 keep their numbers
        {1, 4, 16, 17, 2, 16, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.compEq) + "/" + std::to_string(c.dio) + " channel " + std::to_string(c.channel));
        ChannelTriple t{c.ports, c.channel, c.pair};
        mapChannelForIoMode(c.compEq, c.dio, t);
        EXPECT_EQ(t.channel, c.strip);
        EXPECT_EQ(t.pair, c.stripPair);
        if (t.channel != c.channel) {
            EXPECT_EQ(stripToInputIndex(c.compEq, c.dio, t.channel), c.channel);
        }
    }
    // The inverse for every strip of every mode, and back.
    for (int32 dio = 0; dio <= 3; ++dio)
        for (int32 strip = 0; strip < 8; ++strip) {
            const int32 input = stripToInputIndex(1, dio, strip);
            if (input == strip) continue;
            ChannelTriple t{1, input, input + 1};
            mapChannelForIoMode(1, dio, t);
            EXPECT_EQ(t.channel, strip) << "mode " << dio << " strip " << strip;
        }
    EXPECT_EQ(stripToInputIndex(0, 0, 3), 3);
    EXPECT_EQ(stripToInputIndex(1, 3, 1), 19);
}

TEST(Buses, ThePortNamesOfAPairGiveTheBus)
{
    struct Case {
        const char* first;
        const char* second;
        int32 channel;
        int32 bus;
    } cases[] = {
        {"Desk Analog 3", "Desk Analog 4", 2, 1},
        {"Desk Analog 1", "Desk Analog 2", 0, 0},
        {"Desk ADAT 7", "Desk ADAT 8", 14, 7},
        {"Desk S/PDIF (coax) L", "Desk S/PDIF (coax) R", 16, 8},
        {"Desk S/PDIF (opt) L", "Desk S/PDIF (opt) R", 18, 9},
        {"My Desk Analog 5", "My Desk Analog 6", 4, 2},  // a unit name with a blank of its own
        {"Desk Analog 2", "Desk Analog 3", 1, 10},       // not a pair of the table
        {"Desk Analog 3", "Other Analog 4", 2, 10},      // two units
        {"Desk Analog 3", "Desk Analog 3", 2, 10},
        {"Desk External FX 1", "Desk External FX 2", 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " + " + c.second);
        EXPECT_EQ(busIndexOfPortNames(c.first, c.second, c.channel), c.bus);
    }
    EXPECT_TRUE(isControlRoomKind("HeadphoneChannel"));
    EXPECT_FALSE(isControlRoomKind("SpeakerOutChannel"));
    EXPECT_TRUE(isControlRoomSectionChannel("SpeakerOutChannel"));
    EXPECT_FALSE(isControlRoomSectionChannel("AudioChannel"));
}

TEST(Ports, APortBelongsToTheUnitWhoseFullNameAndABlankBeginIt)
{
    EXPECT_TRUE(portNameOfUnit("My Desk Analog 1", "My Desk"));
    EXPECT_FALSE(portNameOfUnit("My Desk Analog 1", "My Desk 2"));
    EXPECT_TRUE(portNameOfUnit("My Desk 2 Analog 1", "My Desk 2"));
    EXPECT_TRUE(portNameOfUnit("My Desk 2 Analog 1", "My Desk"));  // a prefix: the longest name decides
    EXPECT_FALSE(portNameOfUnit("My DeskAnalog 1", "My Desk"));
    EXPECT_FALSE(portNameOfUnit("My Desk Analog 1", ""));
}

TEST(Messages, GoldenBytes)
{
    const uint8_t identity[33] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x01, 0x57, 0x49, 0x58, 0x00, 0x56, 0x31, 0x2E, 0x36, 0x2E, 0x30,
                                  0x00, 0xF7, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(kHostIdentitySize, 33u);
    EXPECT_EQ(std::memcmp(kHostIdentity, identity, sizeof identity), 0);
    EXPECT_EQ(kHostIdentity[18], 0xF7);  // the 19th byte
    const uint8_t request[8] = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7};
    EXPECT_EQ(kFxStateRequestSize, 8u);
    EXPECT_EQ(std::memcmp(kFxStateRequest, request, sizeof request), 0);
}

// A port that takes what the transfer library takes: at most 255 blocks of (min(packet, 512) - 16)
// bytes in one output; more is refused.
struct PieceRecorder final : IVekAsyncPort {
    ULONG packet = 512;
    std::vector<std::pair<ULONG, ULONG>> outputs;  // (size, context)
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncPortObserver*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Output(ULONG type, ULONG size, const BYTE*, ULONG_PTR context) override
    {
        const ULONG payload = (packet < 512 ? packet : 512) - 16;
        if (type != 1 || size > 255 * payload) return E_FAIL;
        outputs.emplace_back(size, static_cast<ULONG>(context));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset(ULONG) override { return S_OK; }
};

TEST(SendSysEx, PiecesFollowTheTransferLibrarysLimit)
{
    struct Case {
        ULONG packet;
        uint32 length;
        std::vector<ULONG> pieces;
    } cases[] = {
        {512, 33, {33}},
        {1024, 255 * 496 + 1, {255 * 496, 1}},  // a packet above 512 still carries 496 bytes a block
        {64, 255 * 48 * 2, {255 * 48, 255 * 48}},
        {512, 0, {}},
    };
    std::vector<uint8_t> data(255 * 496 * 2, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packet) + " / " + std::to_string(c.length));
        CVekDevInfo unit(0, 1, 2);  // no parameter memory here
        PieceRecorder port;
        port.packet = c.packet;
        VekAsyncPortInfo entry{3, VEK_PORT_HOST_EXTENSION, c.packet};
        unit.port = &port;
        unit.chosenPort = &entry;
        EXPECT_EQ(sendSysEx(unit, data.data(), c.length), S_OK);
        std::vector<ULONG> sizes;
        for (const auto& o : port.outputs) {
            sizes.push_back(o.first);
            EXPECT_EQ(o.second, o.first);  // the piece's length goes as its context too
        }
        EXPECT_EQ(sizes, c.pieces);
        unit.port = nullptr;
        unit.chosenPort = nullptr;
    }
    // Without a port, its entry, data, or room in a packet: 1, nothing sent.
    CVekDevInfo unit(0, 1, 2);
    EXPECT_EQ(sendSysEx(unit, data.data(), 8), S_FALSE);
    PieceRecorder port;
    VekAsyncPortInfo entry{3, VEK_PORT_HOST_EXTENSION, 16};
    unit.port = &port;
    EXPECT_EQ(sendSysEx(unit, data.data(), 8), S_FALSE);
    unit.chosenPort = &entry;
    EXPECT_EQ(sendSysEx(unit, data.data(), 8), S_FALSE);  // 16 bytes a packet carry no data
    EXPECT_EQ(sendSysEx(unit, nullptr, 8), S_FALSE);
    EXPECT_TRUE(port.outputs.empty());
    EXPECT_EQ(sysExPieceLimit(17), 255u);
    unit.port = nullptr;
    unit.chosenPort = nullptr;
}

}  // namespace
