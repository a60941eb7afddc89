// The unit side of the transfer protocol: the structures at kTransferInfoBase byte for byte, what
// a port window takes, and the "ZuSC" responder of the connection manager's port.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simunits/register_spaces.h"
#include "simunits/sysex.h"
#include "simunits/testbed.h"
#include "simunits/transfer.h"

namespace {

using namespace sim::units;
using Bytes = std::vector<std::uint8_t>;

Bytes readAt(TransferUnit& t, std::uint64_t offset, std::uint32_t length)
{
    Bytes b(length);
    EXPECT_EQ(t.read(offset, b.data(), length), RCode::Complete);
    return b;
}

TEST(TransferUnit, PublishesItsStructuresAtTheInformationBase)
{
    auto t = TransferUnit::create(Model::HT470DS);
    // TransferInfoBlock: the name block's and the descriptor table's offsets.
    EXPECT_EQ(readAt(*t, 16, 12), (Bytes{0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x40}));
    // TransferDescriptorTable: one (0x00A0DE, 0x200) descriptor naming the port table (offset
    // from the descriptor table, 4 + 10 x 4 bytes).
    EXPECT_EQ(readAt(*t, kTransferDescriptorOffset, 20),
              (Bytes{0, 0, 0, 1, 0, 0, 0xA0, 0xDE, 0, 0, 0x02, 0, 0, 0, 0, 0x40, 0, 0, 0, 0x2C}));
    // PortTable: count, then type, window offset (from the table) and maximum packet per port.
    const Bytes ports = {0,    0,    0,    4,                                    //
                         0x45, 0x44, 0x49, 0x54, 0, 0, 0x0F, 0x80, 0x02, 0x00,   // "EDIT"
                         0x80, 0,    0,    0,    0, 0, 0x1F, 0x80, 0x02, 0x00,   // connection manager
                         0x80, 0,    0,    1,    0, 0, 0x2F, 0x80, 0x02, 0x00,   // control panel
                         0x80, 0,    0,    2,    0, 0, 0x3F, 0x80, 0x02, 0x00};  // host extension
    EXPECT_EQ(readAt(*t, kPortTableOffset, 44), ports);
    // UnitNameBlock: the text's offset, then header, length and the nickname.
    EXPECT_EQ(readAt(*t, kUnitNameOffset + 20, 4), (Bytes{0, 0, 0, 0x40}));
    EXPECT_EQ(readAt(*t, kUnitNameOffset + kUnitNameTextOffset, 12), (Bytes{0x10, 0, 0, 0, 7, 'H', 'T', '4', '7', '0', 'D', 'S'}));
    // Reads past the structures are address errors.
    std::uint8_t q[4];
    EXPECT_EQ(t->read(kPortWindowOffset - 2, q, 4), RCode::AddressError);
}

TEST(TransferUnit, TarvoPublishesAnEmptyPortTable)
{
    auto t = TransferUnit::create(Model::TARVO);
    EXPECT_EQ(readAt(*t, kPortTableOffset, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(readAt(*t, kTransferDescriptorOffset + 16, 4), (Bytes{0, 0, 0, 4}));
    EXPECT_TRUE(t->ports().empty());
}

TEST(TransferUnit, StructureFaults)
{
    auto t = TransferUnit::create(Model::HT470R);
    t->setFaults({.malformedStructure = true, .nameLength = 255, .noDescriptor = true});
    EXPECT_EQ(readAt(*t, kTransferDescriptorOffset, 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xA0, 0xDF}));
    const Bytes name = readAt(*t, kUnitNameOffset + kUnitNameTextOffset + 4, 256);
    EXPECT_EQ(name[0], 255);
    EXPECT_EQ(Bytes(name.begin() + 1, name.end()), Bytes(255, 'N'));
    t->setFaults({.nameOnSecondRead = true});
    std::uint8_t q[4];
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t->read(kUnitNameOffset + 20, q, 4), RCode::AddressError);
    EXPECT_EQ(t->read(kUnitNameOffset + 20, q, 4), RCode::Complete);
}

// Writes a port window takes: control packets of 24 and 28 bytes, data up to the maximum packet.
TEST(TransferUnit, PortWindowWrites)
{
    auto t = TransferUnit::create(Model::HT470DS);
    t->setPorts({{kPortEdit, 64}});
    Bytes connect(28, 0);
    std::memcpy(connect.data(), "vACP", 4);
    std::memcpy(&connect[8], "CReq", 4);
    const RequestInfo info{};
    struct Case {
        const char* what;
        std::uint64_t offset;
        Bytes packet;
        RCode result;
    } cases[] = {
        {"connect", kPortWindowOffset, connect, RCode::Complete},
        {"no such port", 2 * kPortWindowOffset, connect, RCode::AddressError},
        {"inside a window", kPortWindowOffset + 4, connect, RCode::AddressError},
        {"above the maximum packet", kPortWindowOffset, Bytes(68, 0), RCode::TypeError},
        {"no magic", kPortWindowOffset, Bytes(28, 0), RCode::TypeError},
        {"too short", kPortWindowOffset, Bytes(connect.begin(), connect.begin() + 12), RCode::TypeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t->write(c.offset, c.packet.data(), std::uint32_t(c.packet.size()), info), c.result);
    }
    EXPECT_TRUE(t->connected(0));
    EXPECT_EQ(t->stats().connects, 1u);
}

Bytes zusc(std::uint8_t klass, std::uint8_t command, int value = -1)
{
    Bytes m{'Z', 'u', 'S', 'C', klass, command};
    if (value >= 0) m.push_back(std::uint8_t(value));
    return m;
}

// Sets are echoed; a mode or rate the unit has is taken, anything else only echoed.
TEST(CommandResponder, SetsChangeTheUnitsModeAndRate)
{
    auto t = TransferUnit::create(Model::HT470DS);
    EXPECT_EQ(t->commandState().mode, 0);
    EXPECT_EQ(t->commandState().rateIndex, 2);  // 48 kHz
    struct Case {
        Bytes message;
        std::uint8_t mode, rate;
    } cases[] = {
        {zusc(0, 2, 3), 3, 2}, {zusc(0, 4, 1), 3, 1},  // 44.1 kHz
        {zusc(0, 4, 4), 3, 4},                         // 96 kHz
        {zusc(0, 4, 0), 3, 4},                         // 32 kHz: not the unit's
        {zusc(0, 4, 5), 3, 4},                         // 176.4 kHz: not the unit's
        {zusc(0, 2, 5), 3, 4},                         // no sixth mode
        {zusc(0, 2, 0), 0, 4}, {zusc(1, 2, 1), 0, 4},  // set-up begins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.message[5]) * 256 + c.message[6]);
        EXPECT_EQ(t->answerCommand(c.message), c.message);
        EXPECT_EQ(t->commandState().mode, c.mode);
        EXPECT_EQ(t->commandState().rateIndex, c.rate);
    }
    EXPECT_TRUE(t->commandState().inSetup);
    EXPECT_EQ(t->answerCommand(zusc(1, 0, 0x42)), zusc(1, 0, 0x42));
    EXPECT_EQ(t->commandState().value, 0x42);
    EXPECT_EQ(t->answerCommand(zusc(1, 2, 0)), zusc(1, 2, 0));
    EXPECT_FALSE(t->commandState().inSetup);
    // (0, 3) reports the mode set.
    ASSERT_EQ(t->answerCommand(zusc(0, 2, 4)), zusc(0, 2, 4));
    Bytes modeReply = zusc(0, 3);
    modeReply.push_back(4);
    EXPECT_EQ(t->answerCommand(zusc(0, 3)), modeReply);
    // Not a command: no answer.
    for (const Bytes& m : {Bytes{'Z', 'u', 'S', 'X', 0, 3}, zusc(2, 3), zusc(0, 7), Bytes{'Z', 'u', 'S', 'C', 0}, Bytes(8, 'Z')})
        EXPECT_TRUE(t->answerCommand(m).empty());
}

// (0, 9): one item per clock source, its lock in byte 0 and the current source's locked flag in
// byte 1; the mode table of five modes.
TEST(CommandResponder, QueriesReportTheClockSourcesAndTheModeTable)
{
    auto t = TransferUnit::create(Model::HT470R);
    const auto block = [&] {
        const Bytes r = t->answerCommand(zusc(0, 9));
        EXPECT_EQ(r.size(), 6u + kClockStatusBytes);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), zusc(0, 9));
        return Bytes(r.begin() + 6 + 4, r.begin() + 6 + 4 + 12);  // the three sources' items
    };
    // "Internal" (current, locked), "ADAT", the bus source.
    EXPECT_EQ(block(), (Bytes{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    t->setClockLocked(1, true);
    EXPECT_EQ(block(), (Bytes{1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    t->selectClockSource(2);
    EXPECT_EQ(block(), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    t->setClockLocked(2, true);
    EXPECT_EQ(block(), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0}));
    t->setClockLocked(7, true);  // no such source
    EXPECT_EQ(t->commandState().clockSources.size(), 3u);

    const Bytes table = t->answerCommand(zusc(0, 1));
    ASSERT_EQ(table.size(), 6u + kModeTableBytes);
    EXPECT_EQ(table[6 + 2], kCommandModes);
    const Bytes adat14(table.begin() + 6 + 4 + 48 * 2, table.begin() + 6 + 4 + 48 * 2 + 3);
    EXPECT_EQ(adat14, (Bytes{0x18, 0, 0x18}));  // 88.2 and 96 kHz, as master and as follower
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&table[6 + 4 + 48 * 2 + 16])), "ADAT(1-4)+S/PDIF(coax)");
}

// The command options: the responder's faults, a port table without the connection manager's
// port, the clock sources.
TEST(CommandResponder, Options)
{
    auto t = TransferUnit::create(Model::HT470DS);
    t->setCommandOptions({.responder = CommandResponder::Silent});
    EXPECT_TRUE(t->answerCommand(zusc(0, 4, 1)).empty());
    EXPECT_TRUE(t->answerCommand(zusc(0, 9)).empty());
    EXPECT_EQ(t->commandState().rateIndex, 2);

    t->setCommandOptions({.responder = CommandResponder::WrongEcho});
    EXPECT_EQ(t->answerCommand(zusc(0, 4, 1)), zusc(0, 4, 0xFE));
    EXPECT_EQ(t->commandState().rateIndex, 2);
    EXPECT_EQ(t->answerCommand(zusc(0, 3)).size(), 7u);  // queries are answered

    t->setCommandOptions({.responder = CommandResponder::NeverAcknowledges});
    EXPECT_EQ(t->answerCommand(zusc(0, 4, 1)), zusc(0, 4, 1));
    EXPECT_EQ(t->commandState().rateIndex, 1);

    t->setCommandOptions({.port = false, .internalText = true, .busSourceCurrent = true});
    const auto ports = t->ports();
    ASSERT_EQ(ports.size(), 3u);
    for (const auto& p : ports) EXPECT_NE(p.type, kPortConnectionManager);
    const CommandState s = t->commandState();
    EXPECT_EQ(s.clockSources[0].name, "Internal Clock 44.1-96kHz");
    EXPECT_EQ(s.currentSource, 2u);
    EXPECT_FALSE(s.clockSources[2].selectable);
    EXPECT_EQ(t->answerCommand(zusc(0, 9))[6 + 4 + 4 * 2 + 1], 0);  // the bus source is not locked yet

    auto tarvo = TransferUnit::create(Model::TARVO);
    ASSERT_EQ(tarvo->commandState().clockSources.size(), 2u);
    EXPECT_EQ(tarvo->commandState().clockSources[0].name, "Internal");
}

// With the unit's register spaces the rate is one state: (0, 4) makes the layout of the rate
// current and gives its selected source the rate, and a rate the host writes there is the one the
// state reports. The spaces' sync sources carry the clock sources' names and the current one.
TEST(CommandResponder, OneRateAndOneSetOfClockSourcesWithTheRegisterSpaces)
{
    auto spaces = RegisterSpaces::create(Model::HT470DS);
    auto t = TransferUnit::create(Model::HT470DS, nullptr, spaces);
    auto read32 = [&](std::uint32_t offset) {
        std::uint8_t b[4] = {};
        EXPECT_EQ(spaces->read(offset, b, 4), RCode::Complete);
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    };
    const std::uint32_t sync = kCoreSpaceOffset + read32(kCoreSpaceOffset + 0x08);
    auto sourceName = [&](std::uint32_t source) {
        const std::uint32_t at = kCoreSpaceOffset + read32(sync + 24 * source);
        std::uint8_t record[36] = {};
        EXPECT_EQ(spaces->read(at, record, sizeof record), RCode::Complete);
        return std::string(reinterpret_cast<const char*>(record + 5), record[4]);
    };
    EXPECT_EQ(spaces->unitRate(), 48000u);
    ASSERT_EQ(t->answerCommand(zusc(0, 4, 4)), zusc(0, 4, 4));  // 96 kHz: the second layout's
    EXPECT_EQ(spaces->currentLayout(), 1u);
    EXPECT_EQ(spaces->unitRate(), 96000u);
    EXPECT_EQ(t->commandState().rateIndex, 4);
    ASSERT_EQ(t->answerCommand(zusc(0, 4, 1)), zusc(0, 4, 1));
    EXPECT_EQ(spaces->currentLayout(), 0u);
    EXPECT_EQ(spaces->unitRate(), 44100u);
    const std::uint8_t rate48[4] = {0, 0, 0, 0x04};
    ASSERT_EQ(spaces->write(sync + 4, rate48, 4), RCode::Complete);  // the host's write to the internal source
    EXPECT_EQ(t->commandState().rateIndex, 2);
    EXPECT_FALSE(spaces->setUnitRate(32000));

    EXPECT_EQ(sourceName(0), "Internal");
    EXPECT_EQ(sourceName(1), "ADAT");
    EXPECT_EQ(sourceName(2), "1394 Bus");
    t->setCommandOptions({.internalText = true, .busSourceCurrent = true});
    EXPECT_EQ(sourceName(0), "Internal Clock 44.1-96kHz");
    EXPECT_EQ(sourceName(3), "Internal Clock 44.1-96kHz");  // the second layout's
    const std::uint32_t group0 = sync + 2 * 3 * 24;
    EXPECT_EQ(read32(group0) & 0xFF, 2u);  // the bus source selected
    t->selectClockSource(0);
    EXPECT_EQ(read32(group0) & 0xFF, 0u);
}

// A booted HT470DS of the standard bed whose ports a test connects and writes to, as the computer
// does (the unit's answers go to a reply space nobody serves; what each port sent is kept).
struct UnitPorts : ::testing::Test {
    sim::ManualScheduler sched;
    TestBed bed{sched, BedDescription::standard()};
    std::shared_ptr<Unit> ds = bed.unit("HT470DS");
    std::shared_ptr<TransferUnit> t = transferUnit(*ds);
    std::shared_ptr<SysExEndpoint> ep = sysExEndpoint(*ds);
    static constexpr std::uint32_t kEdit = 0, kCommand = 1, kPanel = 2, kHost = 3;
    void SetUp() override
    {
        ASSERT_TRUE(t && ep);
        sched.advance(sim::kSecond);  // booted
        ASSERT_TRUE(ep->running());
        for (std::uint32_t port : {kEdit, kPanel, kHost}) connect(port);
    }
    void connect(std::uint32_t port)
    {
        Bytes c(28, 0);
        std::memcpy(c.data(), "vACP", 4);
        std::memcpy(&c[8], "CReq", 4);
        c[12] = 0xFF, c[13] = 0xC0, c[14] = 0xFF, c[15] = 0xFF, c[16] = 0x00, c[17] = 0x10, c[18] = 0x00, c[19] = std::uint8_t(port);
        ASSERT_EQ(t->write(kPortWindowOffset * (port + 1), c.data(), 28, RequestInfo{}), RCode::Complete);
        ASSERT_TRUE(t->connected(port));
    }
    // One data packet carrying message on port.
    void send(std::uint32_t port, const Bytes& message)
    {
        const std::uint32_t padded = std::uint32_t((message.size() + 3) / 4 * 4);
        Bytes p(padded + 16, 0);
        std::memcpy(p.data(), "vACP", 4);
        p[4] = 1;
        p[8] = p[9] = 1;
        p[10] = std::uint8_t(message.size() >> 8);
        p[11] = std::uint8_t(message.size());
        std::memcpy(&p[12], message.data(), message.size());
        ASSERT_EQ(t->write(kPortWindowOffset * (port + 1), p.data(), std::uint32_t(p.size()), RequestInfo{}), RCode::Complete);
    }
    std::vector<Bytes> sentSince(std::uint32_t port, std::size_t before) const
    {
        auto all = t->sent(port);
        return std::vector<Bytes>(all.begin() + std::ptrdiff_t(std::min(before, all.size())), all.end());
    }
};

Bytes report(std::uint8_t state)
{
    return {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, state, 0xF7};
}

// The unit reports its external-effect state unasked on the host-extension port whenever its
// digital-I/O mode ("ZuSC" and SysDioPatchMode are one value) or its external-effect type (03 05
// and SysExtFxMode are one value) changes, whoever changed it; nothing when neither changed.
TEST_F(UnitPorts, TheStateByteIsReportedOnTheHostExtensionPortWhenModeOrTypeChanges)
{
    const auto change = [](std::uint8_t idLow, std::uint8_t value) {
        return Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x00, 0x01, idLow, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, value, 0xF7};
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<Bytes> reported;
        std::uint8_t mode;  // the "ZuSC" mode afterwards
    };
    const std::vector<Case> cases = {
        {"the control panel sets the type",
         [&] {
             send(kPanel, {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7});
         },
         {report(0x02)},
         0},
        {"the same type again",
         [&] {
             send(kPanel, {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x02, 0xF7});
         },
         {},
         0},
        {"the connection manager sets External FX", [&] { EXPECT_EQ(t->answerCommand(zusc(0, 2, 4)), zusc(0, 2, 4)); }, {report(0x42)}, 4},
        {"the mode query",
         [&] {
             EXPECT_EQ(t->answerCommand(zusc(0, 3)), (Bytes{'Z', 'u', 'S', 'C', 0, 3, 4}));
         },
         {},
         4},
        {"the editor writes 202 = 1", [&] { send(kEdit, change(0x4A, 1)); }, {report(0x41)}, 4},
        {"the editor writes 200 = 2", [&] { send(kEdit, change(0x48, 2)); }, {report(0x01)}, 2},
        {"a panel change of 200 to 4", [&] { EXPECT_TRUE(ep->panelChange(200, 0, 0, 4)); }, {report(0x41)}, 4},
        {"a test's change of 202", [&] { ep->withMemory([](SysExEndpoint::Memory& m) { (void)m.Set(202, 0, 0, 3); }); }, {report(0x43)}, 4},
        {"an unrelated parameter", [&] { send(kEdit, change(0x49, 1)); }, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = t->sent(kHost).size();
        c.act();
        EXPECT_EQ(sentSince(kHost, before), c.reported);
        EXPECT_EQ(t->digitalIoMode(), c.mode);
        EXPECT_EQ(t->commandState().mode, c.mode);
        EXPECT_EQ(ep->parameter(200), c.mode);
    }
    // The host extension's state request is answered on its port with the same byte, and the
    // control panel's reply carries it too (its reader keeps the low two bits).
    std::size_t before = t->sent(kHost).size();
    send(kHost, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7});
    EXPECT_EQ(sentSince(kHost, before), std::vector<Bytes>{report(0x43)});
    before = t->sent(kPanel).size();
    send(kPanel, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7});
    EXPECT_EQ(sentSince(kPanel, before), std::vector<Bytes>{report(0x43)});
}

// The meters go to the port that switched them on, also after the host extension has spoken to
// the parameter memory on its own port (its state request is answered there).
TEST_F(UnitPorts, TheMetersGoToThePortThatSwitchedThemOn)
{
    const auto meters = [&](std::uint32_t port) {
        const auto all = t->sent(port);
        return std::count_if(all.begin(), all.end(), [](const Bytes& m) {
            return m.size() > 7 && (m[2] & 0xF0) == 0x10 && m[3] == 0x3E && m[5] == 0x02 && m[6] == 0x02;
        });
    };
    send(kEdit, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x7F, 0xF7});  // meters on
    send(kHost, {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7});              // the state request
    EXPECT_EQ(t->sent(kHost).size(), 1u);                                       // its answer
    sched.advance(300 * sim::kMillisecond);
    EXPECT_GT(meters(kEdit), 0);
    EXPECT_EQ(meters(kHost), 0);
    EXPECT_EQ(meters(kPanel), 0);
}

// The LED message (17 bytes: head, eight input bytes, F7) on the host-extension port sets the
// unit's input LEDs; the 20-byte setting request is that message and three zero bytes; the
// short form, a byte above 7 bits or another port set nothing.
TEST_F(UnitPorts, TheLedMessageSetsTheInputLeds)
{
    EXPECT_FALSE(t->inputLeds());
    const Bytes head = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x08};
    const auto led = [&](Bytes inputs) {
        Bytes m = head;
        m.insert(m.end(), inputs.begin(), inputs.end());
        m.push_back(0xF7);
        return m;
    };
    using Leds = std::array<std::uint8_t, kInputLeds>;
    struct Case {
        const char* what;
        std::uint32_t port;
        Bytes message;
        std::optional<Leds> leds;  // afterwards
    };
    Bytes request = led({0, 0, 15, 15, 0, 0, 0, 0});
    request.insert(request.end(), {0x00, 0x00, 0x00});
    ASSERT_EQ(request.size(), 20u);
    const std::vector<Case> cases = {
        {"the short form", kHost, {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x08, 0x0C, 0xF7}, std::nullopt},
        {"on another port", kPanel, led({12, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"inputs 3 and 4 winking", kHost, led({0, 0, 12, 12, 0, 0, 0, 0}), Leds{0, 0, 12, 12, 0, 0, 0, 0}},
        {"the setting request", kHost, request, Leds{0, 0, 15, 15, 0, 0, 0, 0}},
        {"a byte above 7 bits", kHost, led({0x80, 0, 0, 0, 0, 0, 0, 0}), Leds{0, 0, 15, 15, 0, 0, 0, 0}},
        {"one input byte short", kHost, led({12, 12, 12, 12, 12, 12, 12}), Leds{0, 0, 15, 15, 0, 0, 0, 0}},
        {"all off", kHost, led({0, 0, 0, 0, 0, 0, 0, 0}), Leds{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = t->sent(c.port).size();
        send(c.port, c.message);
        EXPECT_EQ(t->inputLeds(), c.leds);
        EXPECT_TRUE(sentSince(c.port, before).empty());  // no answer
    }
}

}  // namespace
