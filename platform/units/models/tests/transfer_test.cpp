// The unit side of the transfer protocol: the structures at kTransferInfoBase byte for byte, and
// what a port window takes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

}  // namespace
