// Ports: the handshake and its faults, data both ways, bus resets, and the unit's responders.
#include "jmdasync/testing/async_fixture.h"

namespace {

using namespace jmdasync::testing;
using sim::units::TransferFaults;

class AsyncPort : public PortBed {
public:
    void SetUp() override
    {
        PortBed::SetUp();
        if (HasFatalFailure()) return;
        openDevice();
    }
};

TEST_F(AsyncPort, HandshakeTable)
{
    struct Case {
        const char* what;
        TransferFaults faults;
        HRESULT result;
        std::int64_t waitsMs;  // the handshake's pauses and response waits
    } cases[] = {
        {"accepted", {}, S_OK, 0},
        {"0x80 then 0", {.conflictCount = 1}, S_OK, 20},
        {"100 x 0x80", {.conflictCount = 100}, E_FAIL, 2000},
        {"refused", {.refuseCode = 0x01}, E_FAIL, 0},
        {"silent", {.neverAnswer = true}, E_FAIL, 5200},
        {"19-byte responses", {.neverAnswer = false, .responseLength = 19}, E_FAIL, 5200},
        {"21-byte responses", {.responseLength = 21}, E_FAIL, 5200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer(0)->setFaults(c.faults);
        const auto disconnects = transfer(0)->stats().disconnects;
        IVekAsyncPort* port = nullptr;
        const std::int64_t t0 = clock.now();
        EXPECT_EQ(open(0, &port), c.result);
        const std::int64_t ms = (clock.now() - t0) / 1000000;
        // The clock moves on only while the library and the bus sleep: the waits and the bed's
        // first step, taken before the library's first wait.
        EXPECT_GE(ms, c.waitsMs);
        EXPECT_LE(ms, c.waitsMs + 1);
        if (c.faults.neverAnswer) {
            EXPECT_EQ(transfer(0)->stats().disconnects, disconnects + 1);
        }
        if (port) release(port);
        transfer(0)->setFaults({});
    }
}

// A bus reset while the port waits for the unit's answer ends the handshake at once: OpenPort
// fails without waiting out the 5000 ms response wait, and the port can be opened again.
TEST_F(AsyncPort, ResetDuringTheHandshake)
{
    transfer(0)->setFaults({.neverAnswer = true});
    const auto connects = transfer(0)->stats().connects;
    const auto disconnects = transfer(0)->stats().disconnects;
    std::atomic<bool> done{false};
    HRESULT hr = S_OK;
    IVekAsyncPort* port = nullptr;
    std::thread t([&] {
        sim::ProcessScope s(process);
        hr = dev->OpenPort(0, &port);
        done = true;
    });
    while (transfer(0)->stats().connects == connects) step();
    const std::int64_t t0 = clock.now();
    host().bus().resetBus();
    while (!done) step();
    EXPECT_LT((clock.now() - t0) / 1000000, 5000);
    t.join();
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(port, nullptr);
    // Not the response wait's end: that would have sent a disconnect request.
    EXPECT_EQ(transfer(0)->stats().disconnects, disconnects);
    EXPECT_EQ(transfer(0)->stats().connects, connects + 1);
    transfer(0)->setFaults({});
    settle([] { return false; }, 1500ms);  // nothing of the failed port reconnects
    EXPECT_EQ(transfer(0)->stats().connects, connects + 1);
    EXPECT_FALSE(transfer(0)->connected(0));
    ASSERT_EQ(open(0, &port), S_OK);
    EXPECT_TRUE(transfer(0)->connected(0));
    release(port);
}

TEST_F(AsyncPort, SecondClientOnAHeldPortIsRefused)
{
    IVekAsyncPort* a = nullptr;
    ASSERT_EQ(open(0, &a), S_OK);
    EXPECT_TRUE(transfer(0)->connected(0));
    IVekAsyncPort* b = nullptr;
    EXPECT_EQ(open(0, &b), E_FAIL);
    release(a);
    EXPECT_FALSE(transfer(0)->connected(0));
    ASSERT_EQ(open(0, &b), S_OK);
    release(b);
}

TEST_F(AsyncPort, LargeMessagesBothWays)
{
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(0, &port), S_OK);
    PortObserver o;
    ASSERT_EQ(port->Advise(VAE_PORT_DATA | VAE_PORT_RECEIVEERROR, &o), S_OK);
    std::vector<BYTE> m(20000);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = BYTE(i * 7);
    const auto blocksBefore = transfer(0)->stats().blocksIn;
    EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(m.size()), m.data(), 0); }), S_OK);
    EXPECT_EQ(transfer(0)->stats().blocksIn - blocksBefore, 41u);
    ASSERT_FALSE(transfer(0)->received(0).empty());
    EXPECT_EQ(transfer(0)->received(0).back(), m);
    // The unit's 20000 bytes back to two observers; the first writes into its buffer.
    PortObserver second;
    o.scribble = true;
    ASSERT_EQ(port->Advise(VAE_PORT_DATA, &second), S_OK);
    ASSERT_TRUE(transfer(0)->sendToComputer(0, m));
    ASSERT_TRUE(settle([&] { return !second.takeMessages().empty(); }));
    EXPECT_EQ(o.takeMessages().at(0), m);
    EXPECT_EQ(second.takeMessages().at(0), m);
    EXPECT_EQ(o.count(VAE_PORT_RECEIVEERROR), 0u);
    // Limits: 0 bytes, 255 x 496 accepted, one more refused, bad arguments.
    EXPECT_EQ(port->Output(VEK_OUTPUT_BLOCKING, 0, nullptr, 0), S_OK);
    std::vector<BYTE> big(255 * 496 + 1, 0xF0);
    EXPECT_EQ(port->Output(VEK_OUTPUT_QUEUED, ULONG(big.size()), big.data(), 0), E_FAIL);
    EXPECT_EQ(port->Output(3, 4, big.data(), 0), E_INVALIDARG);
    EXPECT_EQ(port->Output(VEK_OUTPUT_QUEUED, 4, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(big.size() - 1), big.data(), 0); }), S_OK);
    EXPECT_EQ(port->Advise(0, &o), S_OK);
    EXPECT_EQ(port->Advise(0, &second), S_OK);
    release(port);
    EXPECT_EQ(o.ref.load(), 1u);
}

TEST_F(AsyncPort, BrokenReceivedMessages)
{
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(0, &port), S_OK);
    PortObserver o;
    ASSERT_EQ(port->Advise(VAE_PORT_DATA | VAE_PORT_RECEIVEERROR, &o), S_OK);
    std::vector<BYTE> three(1400, 0x11);
    // Blocks 1, 2, 2: an error, then the next message arrives.
    transfer(0)->setFaults({.blocksOutOfOrder = true});
    ASSERT_TRUE(transfer(0)->sendToComputer(0, three));
    settle([] { return false; }, 100ms);
    transfer(0)->setFaults({});
    const std::vector<BYTE> small = {0xF0, 1, 2, 0xF7};
    ASSERT_TRUE(transfer(0)->sendToComputer(0, small));
    ASSERT_TRUE(settle([&] { return !o.takeMessages().empty(); }));
    EXPECT_EQ(o.takeMessages().at(0), small);
    EXPECT_EQ(o.count(VAE_PORT_RECEIVEERROR), 1u);
    // Stopping mid-message: an error after 2000 ms.
    transfer(0)->setFaults({.stopMidMessage = true});
    ASSERT_TRUE(transfer(0)->sendToComputer(0, three));
    settle([] { return false; }, 1500ms);
    EXPECT_EQ(o.count(VAE_PORT_RECEIVEERROR), 1u);
    ASSERT_TRUE(settle([&] { return o.count(VAE_PORT_RECEIVEERROR) == 2; }, 2000ms));
    // Oversize and forged packets are dropped without an event.
    transfer(0)->setFaults({.oversizePacket = true});
    ASSERT_TRUE(transfer(0)->sendToComputer(0, small));
    ASSERT_TRUE(settle([&] { return o.takeMessages().size() == 2; }));
    EXPECT_EQ(o.count(VAE_PORT_RECEIVEERROR), 2u);
    release(port);
}

TEST_F(AsyncPort, ReconnectsAfterABusReset)
{
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(0, &port), S_OK);
    const auto connects = transfer(0)->stats().connects;
    const std::int64_t t0 = clock.now();
    host().bus().resetBus();
    const BYTE m[4] = {0xF0, 1, 2, 0xF7};
    // Before the reconnection, once the port has seen the reset (a loaded machine may take a
    // while to deliver it; an Output taken before that goes out after the reconnection). Output
    // fails from then until the reconnection 1000 ms later, so a wait shorter than that cannot
    // miss it however late the reset arrives.
    EXPECT_TRUE(settle([&] { return port->Output(VEK_OUTPUT_QUEUED, 4, m, 0) == E_FAIL; }, 900ms));
    // A second reset 300 ms later: one reconnect, 1000 ms after it.
    settle([&] { return clock.now() - t0 >= 300000000; }, 300ms);
    host().bus().resetBus();
    settle([] { return false; }, 900ms);
    EXPECT_FALSE(transfer(0)->connected(0));
    ASSERT_TRUE(settle([&] { return transfer(0)->connected(0); }, 3000ms));
    settle([] { return false; }, 500ms);
    EXPECT_EQ(transfer(0)->stats().connects, connects + 1);
    EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, 4, m, 0); }), S_OK);
    // A refused reconnection is reported once.
    PortObserver o;
    ASSERT_EQ(port->Advise(VAE_PORT_DISCONNECTED, &o), S_OK);
    transfer(0)->setFaults({.refuseAfterReset = true});
    host().bus().resetBus();
    ASSERT_TRUE(settle([&] { return o.count(VAE_PORT_DISCONNECTED) == 1; }, 5000ms));
    transfer(0)->setFaults({});
    release(port);
}

// GetDevs keeps the root object's lock while it reads the units' names, over a second when a name
// read fails and is tried again 1000 ms later. A bus reset in that time reaches the ports at once
// (the root's reset handler runs first on the message thread that runs every handler, and must not
// wait for that lock), and the root keeps the reset's own tick: the port reconnects 1000 ms after
// the reset, and a port opened after GetDevs waits out only what is left of the 1000 ms.
TEST_F(AsyncPort, AResetWhileGetDevsRetriesANameReachesThePortsAtOnce)
{
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(0, &port), S_OK);
    transfer(0)->setFaults({.nameOnSecondRead = true});
    std::atomic<bool> listed{false};
    HRESULT hr = E_FAIL;
    VekAsyncDevList list{};
    std::thread t([&] {
        sim::ProcessScope s(process);
        hr = root->GetDevs(&list);
        listed = true;
    });
    settle([] { return false; }, 400ms);  // the five tries of the name read are over, the retry sleeps
    EXPECT_FALSE(listed.load());
    const std::int64_t reset = clock.now();
    host().bus().resetBus();
    while (!listed) step();
    t.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(list.count, 2u);
    CoTaskMemFree(list.entries);
    EXPECT_FALSE(transfer(0)->connected(0));  // GetDevs is over before the reconnection is due
    IVekAsyncPort* second = nullptr;
    ASSERT_EQ(open(1, &second), S_OK);
    EXPECT_GE(ms(reset), 1000) << "OpenPort did not settle after the reset";
    EXPECT_LT(ms(reset), 1500) << "OpenPort settled after a tick later than the reset";
    ASSERT_TRUE(settle([&] { return transfer(0)->connected(0); }, 3000ms));
    EXPECT_LT(ms(reset), 1500) << "the reconnection waited for GetDevs";
    release(second);
    transfer(0)->setFaults({});
    release(port);
}

TEST_F(AsyncPort, ZuscResponder)
{
    IVekAsyncPort* port = nullptr;
    ASSERT_EQ(open(1, &port), S_OK);
    PortObserver o;
    ASSERT_EQ(port->Advise(15, &o), S_OK);
    struct Q {
        std::vector<BYTE> message;
        std::size_t replyBytes;
    } qs[] = {{{'Z', 'u', 'S', 'C', 1, 2, 1}, 7},
              {{'Z', 'u', 'S', 'C', 0, 1}, 6 + 388},
              {{'Z', 'u', 'S', 'C', 0, 3}, 7},
              {{'Z', 'u', 'S', 'C', 0, 9}, 6 + 35}};
    std::size_t n = 0;
    for (const Q& q : qs) {
        ASSERT_EQ(run([&] { return port->Output(VEK_OUTPUT_REPORTED, ULONG(q.message.size()), q.message.data(), 77); }), S_OK);
        ++n;
        ASSERT_TRUE(settle([&] { return o.takeMessages().size() == n; }));
        const auto reply = o.takeMessages().back();
        EXPECT_EQ(reply.size(), q.replyBytes);
        EXPECT_TRUE(std::equal(q.message.begin(), q.message.begin() + 6, reply.begin()));
    }
    // The last report may come after the reply: the unit answers before its write completes.
    EXPECT_TRUE(settle([&] { return o.count(VAE_PORT_SENDRESULT) == 4u; }, 1000ms));
    EXPECT_EQ(o.results.at(0), (std::pair<ULONG_PTR, ULONG_PTR>{1, 77}));
    release(port);
}

}  // namespace

namespace {

// A bed with a TARVO: it is recognised, and its empty port table gives no port.
class AsyncTarvo : public jmdasync::testing::AsyncBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse("host pc\nunit synth TARVO\n", d));
        return d;
    }
};

TEST_F(AsyncTarvo, EmptyPortTable)
{
    ASSERT_EQ(create(), S_OK);
    const std::uint64_t uid = unit(0)->uniqueId();
    IVekAsyncDev* dev = nullptr;
    ASSERT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &dev); }), S_OK);
    VekAsyncPortList list{};
    ASSERT_EQ(run([&] { return dev->GetPorts(&list); }), S_OK);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.entries, nullptr);
    IVekAsyncPort* port = nullptr;
    EXPECT_EQ(run([&] { return dev->OpenPort(0, &port); }), E_INVALIDARG);
    run([&] { dev->Release(); });
}

}  // namespace

namespace {

// An HT470DS whose transfer descriptor gives its port table a size of 2 bytes, shorter than the
// table's count word: the table is refused (not read past its block), and the device gives no port.
class AsyncShortPortTable : public jmdasync::testing::AsyncBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse("host pc\nunit a HT470DS\n", d));
        return d;
    }
};

TEST_F(AsyncShortPortTable, APortTableOfTwoBytesIsRefused)
{
    std::vector<std::uint8_t> image(sim::units::kPortWindowOffset);
    ASSERT_EQ(transfer(0)->read(0, image.data(), std::uint32_t(image.size())), sim::units::RCode::Complete);
    // The descriptor's fourth quadlet: the port table's size.
    const std::size_t size = sim::units::kTransferDescriptorOffset + 4 + 12;
    ASSERT_EQ(image[size + 3], 0x2C);
    image[size + 3] = 2;
    transfer(0)->serveImage(image);
    ASSERT_EQ(create(), S_OK);
    const std::uint64_t uid = unit(0)->uniqueId();
    IVekAsyncDev* dev = nullptr;
    ASSERT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &dev); }), S_OK);
    VekAsyncPortList list{};
    EXPECT_EQ(run([&] { return dev->GetPorts(&list); }), E_FAIL);
    EXPECT_EQ(list.count, 0u);
    IVekAsyncPort* port = nullptr;
    EXPECT_NE(run([&] { return dev->OpenPort(0, &port); }), S_OK);
    run([&] { dev->Release(); });
}

}  // namespace
