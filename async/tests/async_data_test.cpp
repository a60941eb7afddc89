// Ports and data beyond the main paths: packet sizes, timing after resets, connect waits ended
// by other responses, forged packets, an observer arriving mid-message, and the unit firmware's
// replies end to end.
#include "jmdasync/testing/async_fixture.h"
#include "simunits/sysex.h"

namespace {

using namespace jmdasync::testing;
using sim::units::TransferFaults;
using sim::units::TransferPortInfo;
using Bytes = std::vector<BYTE>;

using AsyncData = PortBed;

// The payload of a block is the port's maximum packet less the 16-byte frame, at most 496; a
// message holds at most 255 blocks. A port whose packets cannot hold a connect request (28
// bytes) does not open.
TEST_F(AsyncData, PacketSizesOfThePort)
{
    struct Case {
        std::uint16_t maxPacket;
        ULONG payload;
    } cases[] = {{27, 0}, {64, 48}, {1024, 496}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxPacket);
        transfer(0)->setPorts({{sim::units::kPortEdit, c.maxPacket}});
        if (dev) run([&] { dev->Release(); });
        dev = nullptr;
        // A fresh root object reads the table again.
        run([&] { root->Release(); });
        root = nullptr;
        ASSERT_EQ(create(), S_OK);
        openDevice();
        IVekAsyncPort* port = nullptr;
        const auto connects = transfer(0)->stats().connects;
        if (!c.payload) {
            EXPECT_EQ(open(0, &port), E_FAIL);
            EXPECT_EQ(transfer(0)->stats().connects, connects);
            continue;
        }
        ASSERT_EQ(open(0, &port), S_OK);
        Bytes m(c.payload * 3 + 1);
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = BYTE(i);
        const auto blocks = transfer(0)->stats().blocksIn;
        EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(m.size()), m.data(), 0); }), S_OK);
        EXPECT_EQ(transfer(0)->stats().blocksIn - blocks, 4u);
        EXPECT_EQ(transfer(0)->received(0).back(), m);
        Bytes big(255 * c.payload + 1, 0x11);
        EXPECT_EQ(port->Output(VEK_OUTPUT_QUEUED, ULONG(big.size()), big.data(), 0), E_FAIL);
        EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(big.size() - 1), big.data(), 0); }), S_OK);
        EXPECT_EQ(transfer(0)->received(0).back().size(), big.size() - 1);
        release(port);
    }
}

TEST_F(AsyncData, OpenPortSoonAfterAResetWaitsASecondFromIt)
{
    openDevice();
    host().bus().resetBus();
    settle([] { return false; }, 300ms);
    const std::int64_t t0 = clock.now();
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(0, &port), S_OK);
    EXPECT_GE(ms(t0), 700);
    release(port);
}

TEST_F(AsyncData, ConnectWaitEndsOnTypeThreeButNotOnAForgedResponse)
{
    openDevice();
    // A disconnect response (type 3) ends the wait like a connect response.
    transfer(0)->setFaults({.responseType = 3});
    IVekAsyncPort* port = nullptr;
    std::int64_t t0 = clock.now();
    ASSERT_EQ(open(0, &port), S_OK);
    EXPECT_LT(ms(t0), 5000);  // not the response wait
    release(port);
    // The unit stays silent; another node writes an accepting response into the reply space:
    // it does not count, the port fails after the response wait.
    transfer(0)->setFaults({.neverAnswer = true});
    Bytes accepted(20, 0);
    std::memcpy(accepted.data(), "vACP", 4);
    accepted[5] = 1;
    std::atomic<bool> done{false};
    HRESULT hr = S_OK;
    port = nullptr;
    t0 = clock.now();
    std::thread t([&] {
        sim::ProcessScope s(process);
        hr = dev->OpenPort(0, &port);
        done = true;
    });
    const auto connects = transfer(0)->stats().connects;
    while (transfer(0)->stats().connects == connects) step();
    transfer(0)->writeFromAnotherNode(0, accepted, unit(1).get());
    while (!done) step();
    t.join();
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_GE(ms(t0), 5000);
    EXPECT_EQ(port, nullptr);
    transfer(0)->setFaults({});
}

TEST_F(AsyncData, FirstObserverArrivingMidMessageWaitsForTheNextFirstBlock)
{
    openDevice();
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(0, &port), S_OK);
    // Blocks 1 of 3 arrive with no observer; the observer comes; blocks 2, 3 are not delivered.
    Bytes three(1400, 0x22);
    transfer(0)->setFaults({.stopMidMessage = true});
    ASSERT_TRUE(transfer(0)->sendToComputer(0, three));
    settle([] { return false; }, 100ms);
    transfer(0)->setFaults({});
    PortObserver o;
    ASSERT_EQ(port->Advise(VAE_PORT_DATA | VAE_PORT_RECEIVEERROR, &o), S_OK);
    const Bytes small = {0xF0, 7, 0xF7};
    ASSERT_TRUE(transfer(0)->sendToComputer(0, small));
    ASSERT_TRUE(settle([&] { return !o.takeMessages().empty(); }));
    EXPECT_EQ(o.takeMessages(), std::vector<Bytes>{small});
    EXPECT_EQ(o.count(VAE_PORT_RECEIVEERROR), 0u);
    EXPECT_EQ(port->Advise(0, &o), S_OK);
    release(port);
}

// The firmware's version reply comes back on the port the request went out on.
TEST_F(AsyncData, VersionRequestOverEditAndTheControlPanelsPort)
{
    openDevice();
    const Bytes request = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
    Bytes reply = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x03, 21};
    const char body[] = "V1.00 \0V1.10 \0V1.02 ";
    reply.insert(reply.end(), body, body + sizeof body - 1);
    reply.push_back(0xF7);
    struct Case {
        const char* what;
        ULONG index;  // in the table: EDIT, connection manager, control panel, host extension
    } cases[] = {{"EDIT", 0}, {"control panel", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IVekAsyncPort* port = nullptr;
        ASSERT_EQ(open(c.index, &port), S_OK);
        PortObserver o;
        ASSERT_EQ(port->Advise(VAE_PORT_DATA, &o), S_OK);
        ASSERT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(request.size()), request.data(), 0); }), S_OK);
        ASSERT_TRUE(settle([&] { return !o.takeMessages().empty(); }));
        EXPECT_EQ(o.takeMessages(), std::vector<Bytes>{reply});
        EXPECT_EQ(port->Advise(0, &o), S_OK);
        release(port);
    }
}

// The host extension introduces itself with a 33-byte message (the identity, F7, zero padding):
// the unit takes it and answers nothing; its external-effect state request gets the one state
// reply; the unit's own state reports come on the same port.
TEST_F(AsyncData, HostIdentityAndExternalEffectRequestOverTheHostExtensionPort)
{
    openDevice();
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(3, &port), S_OK);
    PortObserver o;
    ASSERT_EQ(port->Advise(VAE_PORT_DATA, &o), S_OK);
    Bytes identity = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x01, 'W', 'I', 'X', 0x00, 'V', '1', '.', '6', '.', '0', 0x00, 0xF7};
    identity.resize(33, 0x00);
    const std::size_t before = transfer(0)->received(3).size();
    // As the extension sends: queued, the length as the context.
    ASSERT_EQ(port->Output(VEK_OUTPUT_QUEUED, ULONG(identity.size()), identity.data(), identity.size()), S_OK);
    ASSERT_TRUE(settle([&] { return transfer(0)->received(3).size() == before + 1; }));
    EXPECT_EQ(transfer(0)->received(3).back(), identity);
    // The unit's memory takes the text once its endpoint has handled the message, after the transport
    // recorded it.
    std::string text;
    settle([&] {
        unit(0)->protocol<sim::units::SysExEndpoint>()->withMemory([&](auto& memory) { text = memory.HostText(); });
        return !text.empty();
    });
    EXPECT_EQ(text, std::string("WIX\nV1.6.0\n"));
    settle([] { return false; }, 500ms);
    EXPECT_TRUE(o.takeMessages().empty());
    const Bytes request = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x03, 0x05, 0xF7};
    ASSERT_EQ(port->Output(VEK_OUTPUT_QUEUED, ULONG(request.size()), request.data(), request.size()), S_OK);
    ASSERT_TRUE(settle([&] { return !o.takeMessages().empty(); }));
    settle([] { return false; }, 200ms);
    EXPECT_EQ(o.takeMessages(), (std::vector<Bytes>{{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x00, 0xF7}}));
    ASSERT_TRUE(transfer(0)->reportExternalEffect(0x41));
    ASSERT_TRUE(settle([&] { return o.takeMessages().size() == 2; }));
    EXPECT_EQ(o.takeMessages().back(), (Bytes{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x05, 0x41, 0xF7}));
    EXPECT_EQ(port->Advise(0, &o), S_OK);
    release(port);
}

// Replies go to the port that asked; meters (unasked) to the port that last switched them on.
TEST_F(AsyncData, RepliesToTheAskingPortMetersToTheLastThatSwitchedThemOn)
{
    openDevice();
    IVekAsyncPort* edit = nullptr;
    IVekAsyncPort* panel = nullptr;
    ASSERT_EQ(open(0, &edit), S_OK);
    ASSERT_EQ(open(2, &panel), S_OK);
    PortObserver onEdit, onPanel;
    ASSERT_EQ(edit->Advise(VAE_PORT_DATA, &onEdit), S_OK);
    ASSERT_EQ(panel->Advise(VAE_PORT_DATA, &onPanel), S_OK);
    const Bytes metersOn = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x7F, 0xF7};
    const Bytes metersOff = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x00, 0xF7};
    const Bytes version = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x03, 0xF7};
    auto isMeter = [](const Bytes& m) { return m.size() == 8 + 3 * 80 && m[5] == 0x02; };
    auto count = [](PortObserver& o, auto pred) {
        std::size_t n = 0;
        for (const auto& m : o.takeMessages()) n += pred(m);
        return n;
    };
    ASSERT_EQ(run([&] { return panel->Output(VEK_OUTPUT_BLOCKING, ULONG(metersOn.size()), metersOn.data(), 0); }), S_OK);
    ASSERT_TRUE(settle([&] { return count(onPanel, isMeter) >= 2; }));
    EXPECT_EQ(count(onEdit, isMeter), 0u);
    // The version request over "EDIT": its reply there; the meters stay with the panel.
    auto isVersionReply = [](const Bytes& m) { return m.size() > 7 && m[5] == 0x00 && m[6] == 0x03; };
    ASSERT_EQ(run([&] { return edit->Output(VEK_OUTPUT_BLOCKING, ULONG(version.size()), version.data(), 0); }), S_OK);
    std::size_t editReplies = 0, editMeters = 0, panelReplies = 0, panelMeters = 0;
    ASSERT_TRUE(settle([&] {
        for (const auto& m : onEdit.takeMessages()) editReplies += isVersionReply(m), editMeters += isMeter(m);
        for (const auto& m : onPanel.takeMessages()) panelReplies += isVersionReply(m), panelMeters += isMeter(m);
        return editReplies >= 1 && panelMeters >= 2;
    }));
    EXPECT_EQ(editReplies, 1u);
    EXPECT_EQ(editMeters, 0u);
    EXPECT_EQ(panelReplies, 0u);
    // "EDIT" switches them on: they follow it. (That the panel then gets none is the unit's own
    // test: here the panel's meters sent before the switch may still be on their way.)
    ASSERT_EQ(run([&] { return edit->Output(VEK_OUTPUT_BLOCKING, ULONG(metersOn.size()), metersOn.data(), 0); }), S_OK);
    ASSERT_TRUE(settle([&] { return count(onEdit, isMeter) >= 2; }));
    ASSERT_EQ(run([&] { return edit->Output(VEK_OUTPUT_BLOCKING, ULONG(metersOff.size()), metersOff.data(), 0); }), S_OK);
    EXPECT_EQ(edit->Advise(0, &onEdit), S_OK);
    EXPECT_EQ(panel->Advise(0, &onPanel), S_OK);
    release(edit);
    release(panel);
}

}  // namespace
