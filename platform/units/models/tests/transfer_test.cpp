// The unit side of the transfer protocol: the structures at kTransferInfoBase byte for byte, what
// a port window takes, and the "ZuSC" responder of the connection manager's port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "simunits/register_spaces.h"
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

}  // namespace
