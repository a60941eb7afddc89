// The worker threads on a fake port under the manual clock: merging of queued changes, holding a
// batch, the output thread's combined sends and its retries, the pause after a bulk dump, the
// direct path's waits, the send observer, the receive thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <mutex>
#include <optional>

#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"
#include "transport.h"

namespace parmbank {
namespace {

using namespace std::chrono_literals;
using testing::ClockedProcess;

// Counts Output calls, keeps what it took, refuses what refuse() says; reports send results to
// its observer only when asked.
class FakePort final : public IVekAsyncPort {
public:
    explicit FakePort(ClockedProcess& clock) : clock_(clock) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
    HRESULT STDMETHODCALLTYPE Advise(ULONG mask, IVekAsyncPortObserver* o) override
    {
        std::lock_guard g(m);
        observer = mask ? o : nullptr;
        masks.push_back(mask);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Output(ULONG type, ULONG size, const BYTE* data, ULONG_PTR) override
    {
        if (inOutput) inOutput(type);
        IVekAsyncPortObserver* report = nullptr;
        {
            std::lock_guard g(m);
            ++calls;
            if (refuse && refuse(size)) return E_FAIL;
            sends.push_back({type, Bytes(data, data + size), clock_.nowMs()});
            if (type == VEK_OUTPUT_REPORTED && reportResults) report = observer;
        }
        if (report) (void)report->Event(this, VAE_PORT_SENDRESULT, 1, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset(ULONG) override { return S_OK; }

    struct Send {
        ULONG type;
        Bytes bytes;
        int64_t atMs;
    };
    std::vector<Send> taken()
    {
        std::lock_guard g(m);
        return sends;
    }
    size_t sent()
    {
        std::lock_guard g(m);
        return sends.size();
    }

    ClockedProcess& clock_;
    std::atomic<long> refs{1};
    std::mutex m;
    int calls = 0;
    std::function<bool(ULONG)> refuse;
    std::function<void(ULONG type)> inOutput;  // called first in every Output (a send that waits in the port)
    bool reportResults = true;
    IVekAsyncPortObserver* observer = nullptr;
    std::vector<ULONG> masks;
    std::vector<Send> sends;
};

constexpr ParamChangeRecord kSecond{ChSendBus1Level, 1, 2, 0, 0};

Bytes Change(uint16_t id, uint16_t channel, int32_t value)
{
    Bytes out;
    EXPECT_TRUE(BuildModelCommand(ModelCommandKind::ParamChange, nullptr, 0, &out) == false);
    const ParamChangeRecord r{id, channel, value, 0, 0};
    return BuildParamChange(r);
}

// The messages of one send, split at F7.
std::vector<Bytes> Messages(const Bytes& block)
{
    std::vector<Bytes> out;
    Bytes cur;
    for (uint8_t b : block) {
        cur.push_back(b);
        if (b == kSysExEnd) out.push_back(std::exchange(cur, {}));
    }
    return out;
}

class Transport : public ::testing::Test {
protected:
    // The worker threads' periods and pauses are measured on the clock: it moves on only once they
    // have done what a step woke, however late a loaded host gives them a core.
    void SetUp() override
    {
        scope.emplace(clock.process());
        clock.settleSteps(true);
    }
    void TearDown() override
    {
        if (cmd) clock.run([&] { cmd.reset(); });
        if (out) clock.run([&] { out.reset(); });
        scope.reset();
        EXPECT_EQ(port.refs, 1);
    }
    void makeCommandThread(bool withPort = true)
    {
        cmd = std::make_unique<CmdSendThread>();
        if (withPort) cmd->setPort(&port, 512);
        ASSERT_TRUE(cmd->startAll());
        // Its first pass done (it found nothing), the command thread sleeps out its period while the
        // clock stands: a batch queued now stays in the queue, however late the thread first ran.
        ASSERT_TRUE(clock.settle([&] { return cmd->passes() > 0; }));
    }
    // A batch item returns at once (the clock stands still, so the command thread sleeps on);
    // the last item waits until the command thread has taken the queue.
    bool queue(ModelCommandKind kind, const void* data, int32_t size, bool more)
    {
        if (more) return cmd->queue(kind, data, size, more);
        return clock.call([&] { return cmd->queue(kind, data, size, more); });
    }
    bool queueChange(uint16_t id, uint16_t channel, int32_t value, bool more)
    {
        const ParamChangeRecord r{id, channel, value, 0, 0};
        return queue(ModelCommandKind::ParamChange, &r, sizeof r, more);
    }
    std::vector<Bytes> allSent()
    {
        std::vector<Bytes> all;
        for (const auto& s : port.taken())
            for (auto& m : Messages(s.bytes)) all.push_back(std::move(m));
        return all;
    }

    ClockedProcess clock;
    std::optional<sim::ProcessScope> scope;
    FakePort port{clock};
    std::unique_ptr<CmdSendThread> cmd;
    std::unique_ptr<OutThread> out;
};

TEST_F(Transport, AQueuedChangeIsReplacedByTheNextOneOfItsAddress)
{
    makeCommandThread();
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 10, true));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 20, true));
    EXPECT_EQ(cmd->queued(), 1u);
    ASSERT_TRUE(queueChange(ChSendBus1Level, 1, 30, false));  // another channel: appended, the batch ends
    ASSERT_TRUE(clock.settle([&] { return allSent().size() == 2; }));
    EXPECT_EQ(allSent(), (std::vector<Bytes>{Change(ChSendBus1Level, 0, 20), Change(ChSendBus1Level, 1, 30)}));
    EXPECT_EQ(port.sent(), 1u);  // the batch left in one send
}

TEST_F(Transport, AReverbTypeChangeBetweenTwoChangesEndsTheMerge)
{
    makeCommandThread();
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 10, true));
    ASSERT_TRUE(queueChange(FxRevType, 0, 1, true));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 20, true));
    EXPECT_EQ(cmd->queued(), 3u);
    const uint8_t blob[] = {1, 2, 3};
    ASSERT_TRUE(queue(ModelCommandKind::SceneDump, blob, 3, true));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 30, true));  // a dump ends the scan too
    EXPECT_EQ(cmd->queued(), 5u);
    ASSERT_TRUE(queue(ModelCommandKind::MeterOn, nullptr, 0, false));
    ASSERT_TRUE(clock.settle([&] { return allSent().size() == 6; }));
    const auto sent = allSent();
    EXPECT_EQ(sent[0], Change(ChSendBus1Level, 0, 10));
    EXPECT_EQ(sent[2], Change(ChSendBus1Level, 0, 20));
    EXPECT_EQ(sent[3][2], 0x00);  // the scene dump
    EXPECT_EQ(sent[4], Change(ChSendBus1Level, 0, 30));
    EXPECT_EQ(sent[5], BuildMeterSwitch(true));
}

TEST_F(Transport, ChangesQueuedWithoutAPortLeaveAfterTheNextOpenADumpIsLost)
{
    makeCommandThread(false);
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 10, false));
    const uint8_t blob[] = {1, 2, 3};
    ASSERT_TRUE(queue(ModelCommandKind::SceneDump, blob, 3, false));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 1, 11, false));
    clock.pass(300ms);
    EXPECT_EQ(port.calls, 0);
    EXPECT_EQ(cmd->out().listed(), 2u);
    cmd->setPort(&port, 512);
    ASSERT_TRUE(clock.settle([&] { return allSent().size() == 2; }));
    EXPECT_EQ(allSent(), (std::vector<Bytes>{Change(ChSendBus1Level, 0, 10), Change(ChSendBus1Level, 1, 11)}));
}

TEST_F(Transport, OfThreeMessagesRefusedTogetherTheTwoThePortTakesLeave)
{
    makeCommandThread();
    const size_t one = Change(0, 0, 0).size();
    port.refuse = [one](ULONG size) { return size > 2 * one; };
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 1, true));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 1, 2, true));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 2, 3, false));
    ASSERT_TRUE(clock.settle([&] { return port.sent() >= 1; }));
    const auto first = port.taken().front();
    EXPECT_EQ(Messages(first.bytes), (std::vector<Bytes>{Change(ChSendBus1Level, 0, 1), Change(ChSendBus1Level, 1, 2)}));
    // The list gives up what the port took once Output has returned.
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 2 && cmd->out().listed() == 0; }));
    EXPECT_EQ(Messages(port.taken()[1].bytes), std::vector<Bytes>{Change(ChSendBus1Level, 2, 3)});
}

TEST_F(Transport, TheCommandThreadPausesAfterABulkDump)
{
    makeCommandThread();
    // The pause runs on the command thread from the moment it took the dump, which is no earlier
    // than this; when the output thread sends the dump depends on how soon it runs, so the bound
    // is taken from here and not from the dump's send (under load the clock moves on meanwhile).
    const int64_t beforeDump = clock.nowMs();
    const uint8_t blob[] = {1, 2, 3};
    ASSERT_TRUE(queue(ModelCommandKind::SceneDump, blob, 3, false));
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 5, false));
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 2; }));
    const auto s = port.taken();
    EXPECT_EQ(Messages(s[0].bytes).size(), 1u);
    EXPECT_GE(s[1].atMs - beforeDump, 100);
}

TEST_F(Transport, EverythingListedWithinOneOutputPeriodLeavesInOneSend)
{
    out = std::make_unique<OutThread>();
    port.reportResults = false;  // the first send keeps the busy flag: later posts wait for the period
    out->setPort(&port, 512);
    ASSERT_TRUE(out->startAll());
    ASSERT_TRUE(clock.settle([&] { return out->sendObserver().passes() > 0; }));
    ASSERT_TRUE(out->post(Change(1, 0, 1), true));
    // The first send is done and holds the busy flag: the thread waits for its period.
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 1 && out->busy(); }));
    // One whole pass after the send's: a wake that raced the period's end (the thread then woke
    // by its timeout and the post's signal stayed set) is spent, and the thread waits out a fresh
    // period while the clock stands.
    const uint64_t passes = out->passes();
    ASSERT_TRUE(clock.settle([&] { return out->passes() >= passes + 2; }));
    for (int i = 2; i <= 4; ++i) ASSERT_TRUE(out->post(Change(uint16_t(i), 0, i), true));
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 2 && out->pendingTotal() == 0; }));
    EXPECT_EQ(Messages(port.taken()[1].bytes).size(), 3u);
}

TEST_F(Transport, AMessageLongerThanThePortTakesIsDroppedAndTheNextOnesLeave)
{
    out = std::make_unique<OutThread>();
    const size_t limit = MessageLimit(64);
    EXPECT_EQ(limit, 255u * 48u);
    EXPECT_EQ(MessageLimit(1024), 255u * 496u);
    port.refuse = [limit](ULONG size) { return size > limit; };
    out->setPort(&port, 64);
    ASSERT_TRUE(out->startAll());
    Bytes huge(limit + 1, 0x00);
    huge.front() = kSysExStart;
    huge.back() = kSysExEnd;
    ASSERT_TRUE(out->post(huge, true));
    ASSERT_TRUE(out->post(Change(1, 0, 1), true));
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 1 && out->listed() == 0; }));
    EXPECT_EQ(port.taken()[0].bytes, Change(1, 0, 1));
}

TEST_F(Transport, WhileThePortRefusesEverythingTheListStaysWhole)
{
    out = std::make_unique<OutThread>();
    std::atomic<bool> refusing{true};
    port.refuse = [&](ULONG) { return refusing.load(); };
    out->setPort(&port, 512);
    ASSERT_TRUE(out->startAll());
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(out->post(Change(uint16_t(i), 0, i), true));
    clock.pass(200ms);
    EXPECT_GT(port.calls, 3);
    EXPECT_EQ(out->listed(), 3u);
    EXPECT_FALSE(out->busy());
    refusing = false;
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 1; }));
    EXPECT_EQ(Messages(port.taken()[0].bytes).size(), 3u);
}

TEST_F(Transport, TheDirectPathWaitsAtMostFiveSecondsPerWaitThenSends)
{
    out = std::make_unique<OutThread>();
    port.reportResults = false;  // busy stays set
    out->setPort(&port, 512);
    ASSERT_TRUE(out->startAll());
    ASSERT_TRUE(clock.settle([&] { return out->sendObserver().passes() > 0; }));  // its first pass is over
    ASSERT_TRUE(out->post(Change(1, 0, 1), true));
    ASSERT_TRUE(clock.settle([&] { return port.sent() == 1 && out->busy(); }));
    const int64_t start = clock.nowMs();
    ASSERT_TRUE(clock.call([&] { return out->post(Change(2, 0, 2), false); }));
    const int64_t waited = clock.nowMs() - start;
    // One wait of 5 s, not two (a loaded machine may add a little clock time to the one).
    EXPECT_GE(waited, 5000);
    EXPECT_LT(waited, 10000);
    ASSERT_EQ(port.sent(), 2u);
    EXPECT_EQ(port.taken()[1].type, VEK_OUTPUT_BLOCKING);
}

TEST_F(Transport, SendDirectGoesAtOnceBehindTheQueue)
{
    makeCommandThread();
    const ParamChangeRecord r{ChSendBus1Level, 0, 9, 0, 0};
    ASSERT_TRUE(clock.call([&] { return cmd->sendDirect(r); }));
    ASSERT_EQ(port.sent(), 1u);
    EXPECT_EQ(port.taken()[0].type, VEK_OUTPUT_BLOCKING);
    EXPECT_EQ(port.taken()[0].bytes, Change(ChSendBus1Level, 0, 9));
}

TEST_F(Transport, TheSendObserverTakesOnlySendResults)
{
    makeCommandThread();
    ASSERT_NE(port.observer, nullptr);
    IVekAsyncPortObserver* o = port.observer;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(o->QueryInterface(IID_IUnknown, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(o->Event(&port, VAE_PORT_DATA, 0, 0), E_FAIL);
    EXPECT_EQ(o->Event(&port, VAE_PORT_SENDRESULT, 1, 0), S_OK);
    cmd->setPort(nullptr, 0);
    EXPECT_EQ(port.masks, (std::vector<ULONG>{VAE_PORT_SENDRESULT, 0}));
}

TEST_F(Transport, AQueueCallOnAStoppingThreadIsRefused)
{
    makeCommandThread();
    clock.run([&] { cmd->stop(); });
    EXPECT_FALSE(queueChange(ChSendBus1Level, 0, 1, false));
}

// The receive thread decodes into its sink; a stopped one drops what it is handed.
class Sink final : public SysExSink {
public:
    bool WriteValue(uint16_t id, uint16_t channel, uint16_t, int32_t value, uint32_t) override
    {
        std::lock_guard g(m);
        writes.push_back({id, channel, value, 0, 0});
        return true;
    }
    bool LoadSceneBlob(const uint8_t*, size_t) override { return false; }
    bool LoadAllBlob(const uint8_t*, size_t) override { return false; }
    void OnMeter(const int32_t*, int32_t) override {}
    void OnStatus(ModelStatusKind, const void*, int32_t) override {}
    size_t count()
    {
        std::lock_guard g(m);
        return writes.size();
    }
    std::mutex m;
    std::vector<ParamChangeRecord> writes;
};

TEST_F(Transport, TheReceiveThreadDispatchesWhatItIsHandedUntilItStops)
{
    Sink sink;
    auto receive = std::make_unique<MidiReceiveThread>(sink);
    ASSERT_TRUE(receive->start());
    const Bytes m = Change(ChSendBus1Level, 3, 103);
    receive->push(m.data(), m.size());
    const Bytes garbled = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x01, 0x01, 0x7F};
    receive->push(garbled.data(), garbled.size());
    ASSERT_TRUE(clock.settle([&] { return sink.count() == 1 && receive->queued() == 0; }));
    clock.run([&] { receive->stop(); });
    receive->push(m.data(), m.size());
    EXPECT_EQ(receive->queued(), 0u);
    EXPECT_EQ(sink.count(), 1u);
}

// The output thread calls the port without its lock: while a send waits in the port (for ring space,
// for the connection during a bus reset), the command thread lists what comes next and a caller's
// queued change returns.
TEST_F(Transport, ASendWaitingInThePortHoldsUpNoQueuedChange)
{
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    port.inOutput = [&](ULONG type) {
        if (type != VEK_OUTPUT_REPORTED) return;
        std::unique_lock l(m);
        if (inside) return;
        inside = true;
        cv.wait(l, [&] { return release; });
    };
    makeCommandThread();
    ASSERT_TRUE(queueChange(ChSendBus1Level, 0, 1, false));
    ASSERT_TRUE(clock.settle([&] {
        std::lock_guard l(m);
        return inside;
    }));
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        sim::ProcessScope s(clock.process());
        EXPECT_TRUE(cmd->queue(ModelCommandKind::ParamChange, &kSecond, sizeof kSecond, false));
        returned = true;
    });
    const bool inTime = clock.settle([&] { return returned.load(); }, std::chrono::seconds(5));
    EXPECT_TRUE(inTime) << "a queued change waited for the send in the port";
    if (inTime) {
        EXPECT_EQ(cmd->out().listed(), 2u);  // the first, still in the port, and the second
    }
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(clock.settle([&] { return returned.load(); }));
    caller.join();
    ASSERT_TRUE(clock.settle([&] { return allSent().size() == 2 && cmd->out().listed() == 0; }));
    EXPECT_EQ(allSent(), (std::vector<Bytes>{Change(ChSendBus1Level, 0, 1), Change(ChSendBus1Level, 1, 2)}));
}

// A unit that sends faster than the decoder drains fills the receive queue up to its limit; what
// comes beyond is dropped until the queue drains, then taken again.
TEST_F(Transport, TheReceiveQueueHoldsAtMostItsLimit)
{
    Sink sink;
    auto receive = std::make_unique<MidiReceiveThread>(sink);  // not started: nothing drains
    const Bytes m = Change(ChSendBus1Level, 3, 103);
    for (size_t i = 0; i < kReceiveQueueLimit + 10; ++i) receive->push(m.data(), m.size());
    EXPECT_EQ(receive->queued(), kReceiveQueueLimit);
    ASSERT_TRUE(receive->start());
    ASSERT_TRUE(clock.settle([&] { return receive->queued() == 0; }));
    receive->push(m.data(), m.size());
    ASSERT_TRUE(clock.settle([&] { return sink.count() == kReceiveQueueLimit + 1; }));
    clock.run([&] { receive->stop(); });
}

}  // namespace
}  // namespace parmbank
