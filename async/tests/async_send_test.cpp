// Sending across bus resets and stops: blocks queued when the bus resets, a connection that stays
// away past the send side's wait, and Reset(VEK_RESET_SEND) with a blocking Output waiting or with
// reported messages queued. The send worker is held at a given block by the unit's faults on the
// port's address: a reset right after the answer to a block, or data errors (write status 23,
// tried again every 20 ms) for as long as the fault stays.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "jmdasync/testing/async_fixture.h"
#include "jmdbus/testing/threads_asleep.h"
#include "probe.h"

namespace {

using namespace jmdasync::testing;
using sim::units::AsyncFault;
using sim::units::TransferFaults;
using Bytes = std::vector<BYTE>;
using Result = std::pair<ULONG_PTR, ULONG_PTR>;  // detail, context

constexpr ULONG kManagerPort = 1;  // carries the "ZuSC" responder: other messages get no reply

class AsyncSend : public PortBed {
public:
    IVekAsyncPort* port = nullptr;
    PortObserver o;

    void SetUp() override
    {
        PortBed::SetUp();
        if (HasFatalFailure()) return;
        openDevice();
        if (HasFatalFailure()) return;
        ASSERT_EQ(open(kManagerPort, &port), S_OK);
        ASSERT_EQ(port->Advise(VAE_PORT_SENDRESULT | VAE_PORT_DISCONNECTED, &o), S_OK);
    }
    void TearDown() override
    {
        unit(0)->clearFaults();
        transfer(0)->setFaults({});
        if (port) {
            EXPECT_EQ(port->Advise(0, &o), S_OK);
            release(port);
        }
        PortBed::TearDown();
    }
    // Faults on the port's own address only (the connect requests go there too).
    void faultOnPort(AsyncFault::Kind kind, std::uint32_t count)
    {
        const std::uint64_t at = sim::units::kTransferInfoBase + sim::units::kPortWindowOffset * (kManagerPort + 1);
        unit(0)->injectFault({.kind = kind, .count = count, .begin = at, .end = at + 1});
    }
    std::vector<Result> results()
    {
        std::lock_guard g(o.m);
        return o.results;
    }
    std::vector<ULONG> codes()
    {
        std::lock_guard g(o.m);
        return o.codes;
    }
    std::vector<Bytes> receivedSince(std::size_t from)
    {
        auto all = transfer(0)->received(kManagerPort);
        return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
    }
    // Three blocks on a 512-byte port.
    static Bytes message(BYTE fill) { return Bytes(1400, fill); }
};

// The bus resets right after the unit took block 1 of the first of three queued messages. The
// unit drops its half-assembled message with the connection, so that message fails; the other two
// go out once the port is connected again, 1000 ms after the reset and the handshake. Every
// message is reported once, and what the unit got is exactly what was reported sent, in order.
TEST_F(AsyncSend, BlocksQueuedAcrossAResetGoOutAfterTheReconnection)
{
    const std::size_t before = transfer(0)->received(kManagerPort).size();
    const auto connects = transfer(0)->stats().connects;
    const Bytes m[3] = {message(0x11), message(0x22), message(0x33)};
    // The worker is held at block 1 (data errors, tried again every 20 ms on the clock, which
    // stands still meanwhile) until the three messages are queued: a reset cutting the first
    // one while it is still being queued would fail its Output instead.
    faultOnPort(AsyncFault::Kind::DataError, 0);
    const std::int64_t t0 = clock.now();
    for (ULONG_PTR i = 0; i < 3; ++i) ASSERT_EQ(port->Output(VEK_OUTPUT_REPORTED, ULONG(m[i].size()), m[i].data(), i + 1), S_OK);
    unit(0)->clearFaults();
    faultOnPort(AsyncFault::Kind::ResetAfter, 1);
    ASSERT_TRUE(settle([&] { return results().size() == 3; }, 10s));
    EXPECT_GE(ms(t0), 1000);
    settle([] { return false; }, 500ms);
    EXPECT_EQ(results(), (std::vector<Result>{{0, 1}, {1, 2}, {1, 3}}));
    EXPECT_EQ(receivedSince(before), (std::vector<Bytes>{m[1], m[2]}));
    EXPECT_EQ(transfer(0)->stats().connects, connects + 1);
    EXPECT_EQ(o.count(VAE_PORT_DISCONNECTED), 0u);
    // A blocking Output cut the same way fails; the next one goes through. The cut Output can
    // return before the reset has reached the unit or the port: an Output the port takes before
    // it saw the reset waits for the new connection, one after it fails at once, sending nothing,
    // until the port is connected again.
    faultOnPort(AsyncFault::Kind::ResetAfter, 1);
    EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(m[0].size()), m[0].data(), 0); }), E_FAIL);
    EXPECT_TRUE(
        settle([&] { return run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(m[1].size()), m[1].data(), 0); }) == S_OK; }, 5s));
    EXPECT_EQ(transfer(0)->stats().connects, connects + 2);
    EXPECT_EQ(receivedSince(before), (std::vector<Bytes>{m[1], m[2], m[1]}));
}

// The reconnection gets no answer: the send worker waits 3000 ms for the connection, then tells
// the observers the port is disconnected and fails the queued messages, each once; Output fails
// at once until a later reset connects the port again.
TEST_F(AsyncSend, ConnectionThatStaysAwayFailsTheQueuedMessages)
{
    const std::size_t before = transfer(0)->received(kManagerPort).size();
    const Bytes m[2] = {message(0x44), message(0x55)};
    transfer(0)->setFaults({.neverAnswer = true});
    faultOnPort(AsyncFault::Kind::ResetAfter, 1);
    const std::int64_t t0 = clock.now();
    // The reset comes once the unit took block 1 of the first message, which may still be being
    // queued then: its Output fails, and its report says so once, as for a message queued whole.
    const HRESULT first = port->Output(VEK_OUTPUT_REPORTED, ULONG(m[0].size()), m[0].data(), 1);
    EXPECT_TRUE(first == S_OK || first == E_FAIL) << first;
    ASSERT_EQ(port->Output(VEK_OUTPUT_REPORTED, ULONG(m[1].size()), m[1].data(), 2), S_OK);
    ASSERT_TRUE(settle([&] { return results().size() == 2; }, 10s));
    EXPECT_GE(ms(t0), 3000);
    EXPECT_EQ(results(), (std::vector<Result>{{0, 1}, {0, 2}}));
    // The message cut by the reset may fail at once (its next block refused for the new
    // generation); the one behind it fails after the wait, which is reported before it.
    const std::vector<ULONG> seen = codes();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ULONG(VAE_PORT_DISCONNECTED)), 1);
    EXPECT_EQ(seen.back(), ULONG(VAE_PORT_SENDRESULT));
    EXPECT_EQ(port->Output(VEK_OUTPUT_BLOCKING, ULONG(m[0].size()), m[0].data(), 0), E_FAIL);
    // The reconnection itself gives up after its 5000 ms response wait: reported once more.
    ASSERT_TRUE(settle([&] { return o.count(VAE_PORT_DISCONNECTED) == 2; }, 10s));
    EXPECT_TRUE(receivedSince(before).empty());
    EXPECT_FALSE(transfer(0)->connected(kManagerPort));
    // The next reset connects the port again.
    transfer(0)->setFaults({});
    host().bus().resetBus();
    ASSERT_TRUE(settle([&] { return transfer(0)->connected(kManagerPort); }, 5s));
    settle([] { return false; }, 500ms);  // the unit's answer reaches the port
    EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(m[1].size()), m[1].data(), 0); }), S_OK);
    EXPECT_EQ(receivedSince(before), std::vector<Bytes>{m[1]});
    EXPECT_EQ(results().size(), 2u);
}

// Reset(VEK_RESET_SEND) while the worker is held at the first block: with a blocking Output
// waiting behind two reported messages, the Output returns S_FALSE and the reported messages get
// no report; with reported messages only, each of them gets one failure report. The port sends
// again afterwards.
TEST_F(AsyncSend, ResetSendStopsBlockingAndQueuedMessages)
{
    std::size_t before = transfer(0)->received(kManagerPort).size();
    const Bytes three = message(0x66), one(100, 0x77);
    struct Case {
        const char* what;
        bool blocking;
        std::vector<Result> reports;
    } cases[] = {
        {"a blocking Output waiting", true, {}},
        {"reported messages only", false, {{0, 1}, {0, 2}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard g(o.m);
            o.results.clear();
        }
        faultOnPort(AsyncFault::Kind::DataError, 0);
        ASSERT_EQ(port->Output(VEK_OUTPUT_REPORTED, ULONG(three.size()), three.data(), 1), S_OK);
        ASSERT_EQ(port->Output(VEK_OUTPUT_REPORTED, ULONG(one.size()), one.data(), 2), S_OK);
        std::atomic<bool> entered{false}, done{false};
        HRESULT blocked = E_UNEXPECTED;
        std::thread t;
        if (c.blocking) {
            t = std::thread([&] {
                sim::ProcessScope s(process);
                entered = true;
                blocked = port->Output(VEK_OUTPUT_BLOCKING, ULONG(three.size()), three.data(), 0);
                done = true;
            });
            while (!entered) step();
        } else {
            ASSERT_EQ(port->Output(VEK_OUTPUT_REPORTED, ULONG(three.size()), three.data(), 3), S_OK);
        }
        // The worker tries block 1 again every 20 ms (100 times); meanwhile the blocking Output
        // queues its message behind the others and waits.
        settle([] { return false; }, 300ms);
        EXPECT_EQ(run([&] { return port->Reset(VEK_RESET_SEND); }), S_OK);
        if (c.blocking) {
            EXPECT_TRUE(settle([&] { return done.load(); }, 5s));
            while (!done) step();
            t.join();
            EXPECT_EQ(blocked, S_FALSE);
        }
        unit(0)->clearFaults();
        settle([] { return false; }, 2500ms);  // past the worker's 100 tries: nothing comes later
        EXPECT_EQ(results(), c.reports);
        EXPECT_TRUE(receivedSince(before).empty());
        EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(one.size()), one.data(), 0); }), S_OK);
        EXPECT_EQ(receivedSince(before), std::vector<Bytes>{one});
        before = transfer(0)->received(kManagerPort).size();
    }
}

// A blocking Output's failure is its own: callers entering Output beside it while it waits (an
// empty message, a refused argument: answered at once, without the port's lock) leave the result
// the send worker stored for it. The unit answers the port's writes with a conflict error, which
// fails the message at once; the rounds give the callers many chances to land between the
// worker's report and the blocking Output's look at it.
TEST_F(AsyncSend, ABlockingOutputKeepsItsFailureWhileOthersCall)
{
    const Bytes one(100, 0x55);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        faultOnPort(AsyncFault::Kind::Conflict, 0);
        std::atomic<bool> done{false};
        std::thread caller([&] {
            jmdbus::testing::NotWaitedFor churns;
            while (!done) {
                if (port->Output(VEK_OUTPUT_REPORTED, 0, one.data(), 7) != S_OK) ADD_FAILURE() << "an empty message";
                if (port->Output(VEK_OUTPUT_REPORTED, ULONG(one.size()), nullptr, 7) != E_INVALIDARG) ADD_FAILURE() << "no data";
            }
        });
        const HRESULT hr = run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(one.size()), one.data(), 0); });
        done = true;
        caller.join();
        EXPECT_EQ(hr, E_FAIL);
        unit(0)->clearFaults();
    }
    EXPECT_TRUE(results().empty());  // nothing reported: the callers beside it sent nothing
    const std::size_t before = transfer(0)->received(kManagerPort).size();
    EXPECT_EQ(run([&] { return port->Output(VEK_OUTPUT_BLOCKING, ULONG(one.size()), one.data(), 0); }), S_OK);
    EXPECT_EQ(receivedSince(before), std::vector<Bytes>{one});
}

// An Output that enters while Reset(VEK_RESET_SEND) is stopping the worker waits for the stop to
// end and then sends: it neither joins the messages being stopped nor misses the stop's end. The
// worker is held at the first block of a queued three-block message by data errors (the other two
// blocks wait in the queue); the stop waits for the worker's next try. The library's probed step
// holds the Output between its look at the stop and its wait until the stop has ended, so that
// the stop's end falls into that window, as it may on a loaded machine: the wait must still end.
TEST_F(AsyncSend, AnOutputDuringAStopWaitsForItAndThenSends)
{
    HMODULE library = LoadLibraryA(JM_JMDASYNC);
    ASSERT_NE(library, nullptr);
    const auto setHook = reinterpret_cast<decltype(&jmdasyncProbeSetHook)>(GetProcAddress(library, "jmdasyncProbeSetHook"));
    if (!setHook) FreeLibrary(library);
    ASSERT_NE(setHook, nullptr) << "the tests' library is not the probed build";
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        bool seen = false, released = false;
        static void hook(jmdasync::ProbeStep step, void* self)
        {
            if (step != jmdasync::ProbeStep::OutputSawAStop) return;
            auto* h = static_cast<Held*>(self);
            std::unique_lock g(h->m);
            if (h->seen) return;  // once: a second look finds the stop over or waits as it should
            h->seen = true;
            h->cv.notify_all();
            h->cv.wait(g, [&] { return h->released; });
        }
        void release()
        {
            std::lock_guard g(m);
            released = true;
            cv.notify_all();
        }
    } held;
    struct Unhook {
        decltype(setHook) set;
        HMODULE library;
        ~Unhook()
        {
            set(nullptr, nullptr);
            FreeLibrary(library);
        }
    } unhook{setHook, library};
    setHook(&Held::hook, &held);

    const Bytes queued = message(0x31), later(100, 0x32);
    const std::size_t before = transfer(0)->received(kManagerPort).size();
    faultOnPort(AsyncFault::Kind::DataError, 0);
    ASSERT_EQ(port->Output(VEK_OUTPUT_REPORTED, ULONG(queued.size()), queued.data(), 1), S_OK);
    settle([] { return false; }, 100ms);  // the worker is trying the block again every 20 ms

    std::atomic<bool> stopped{false}, sent{false};
    HRESULT stop = E_UNEXPECTED, output = E_UNEXPECTED;
    std::thread stopper([&] {
        sim::ProcessScope s(process);
        stop = port->Reset(VEK_RESET_SEND);
        stopped = true;
    });
    // The stop has begun once every thread sleeps: it waits for the worker, which waits for its
    // next try.
    EXPECT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_FALSE(stopped.load());
    std::thread sender([&] {
        sim::ProcessScope s(process);
        output = port->Output(VEK_OUTPUT_REPORTED, ULONG(later.size()), later.data(), 2);
        sent = true;
    });
    {
        std::unique_lock g(held.m);
        ASSERT_TRUE(held.cv.wait_for(g, 10s, [&] { return held.seen; }));
    }
    EXPECT_TRUE(jmdbus::testing::waitThreadsAsleep());
    EXPECT_FALSE(stopped.load());
    EXPECT_FALSE(sent.load());  // held before its wait until the stop ends
    unit(0)->clearFaults();
    EXPECT_TRUE(settle([&] { return stopped.load(); }, 5s));
    held.release();
    if (!settle([&] { return sent.load(); }, 5s)) {
        // The Output waits for good with the port's main lock held: every later Output, and the
        // fixture's release of the port, would wait behind it. The program ends here.
        ADD_FAILURE() << "the Output missed the end of the stop and waits for good";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    stopper.join();
    sender.join();
    EXPECT_EQ(stop, S_OK);
    EXPECT_EQ(output, S_OK);
    EXPECT_TRUE(settle([&] { return results().size() == 2; }, 5s));
    EXPECT_EQ(results(), (std::vector<Result>{{0, 1}, {1, 2}}));
    EXPECT_EQ(receivedSince(before), std::vector<Bytes>{later});
}

// An observer may answer a message from its data event with a blocking Output while a reported
// message it sent just before is still queued: the send worker reports that one to the observers
// first, and the Output waits for the worker. The report must not wait for the data event to end.
TEST_F(AsyncSend, ABlockingOutputFromADataEventWaitsOnlyForTheSendsAheadOfIt)
{
    struct Answering : PortObserver {
        IVekAsyncPort* port = nullptr;
        Bytes reported = Bytes(600, 0x41), answer = Bytes(100, 0x42);
        std::atomic<bool> answered{false};
        std::atomic<HRESULT> queued{E_UNEXPECTED}, blocking{E_UNEXPECTED};
        STDMETHOD(Event)(IVekAsyncPort* from, ULONG code, ULONG_PTR detail, ULONG_PTR context) override
        {
            if (code == VAE_PORT_DATA && !answered) {
                // Without the observer's own lock: the report of the first comes on another thread.
                queued = port->Output(VEK_OUTPUT_REPORTED, ULONG(reported.size()), reported.data(), 9);
                blocking = port->Output(VEK_OUTPUT_BLOCKING, ULONG(answer.size()), answer.data(), 0);
                answered = true;
            }
            return PortObserver::Event(from, code, detail, context);
        }
    } answering;
    answering.port = port;
    ASSERT_EQ(port->Advise(VAE_PORT_DATA | VAE_PORT_SENDRESULT, &answering), S_OK);
    const std::size_t before = transfer(0)->received(kManagerPort).size();
    ASSERT_TRUE(transfer(0)->sendToComputer(kManagerPort, Bytes(20, 0x10)));
    if (!settle([&] { return answering.answered.load(); }, 10s)) {
        // The delivery worker and the send worker wait for each other for good: the fixture's
        // release of the port would wait behind them. The program ends here.
        ADD_FAILURE() << "the blocking Output from the data event never ended";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(answering.queued.load(), S_OK);
    EXPECT_EQ(answering.blocking.load(), S_OK);
    EXPECT_TRUE(settle([&] { return answering.count(VAE_PORT_SENDRESULT) == 1; }, 5s));
    {
        std::lock_guard g(answering.m);
        EXPECT_EQ(answering.results, (std::vector<Result>{{1, 9}}));
    }
    EXPECT_EQ(receivedSince(before), (std::vector<Bytes>{answering.reported, answering.answer}));
    EXPECT_EQ(port->Advise(0, &answering), S_OK);
}

}  // namespace
