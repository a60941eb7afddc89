// BaseStrip's gestures, the notification relay and the shared helpers.
#include <QThread>

#include <thread>

#include "fixture.h"
#include "mixer/base.h"

namespace {

using namespace mixer::testing;

// Builds the expected writes of one gesture as ten tuples with consecutive parameter ids and the
// same channel and value. For example, busGroup(66, 0, 90) runs from (66, 0, 90) to (75, 0, 90).
std::vector<std::tuple<int, int, int>> busGroup(int first, int channel, int value)
{
    std::vector<std::tuple<int, int, int>> out;
    for (int k = 0; k < 10; ++k) out.emplace_back(first + k, channel, value);
    return out;
}

TEST(BaseStripGestures, AltAloneWritesTheBusGroupOfTheStripsChannelRange)
{
    enum Op { On, Level, Pan };
    struct Case {
        int stripChannel, argument;
        Op op;
        // Parameter id of the first of the ten expected writes.
        int first;  // 0: nothing
    };
    // The strip's own channel selects the parameter range, while the argument becomes the channel
    // written. Strip 20 with argument 0 and Level therefore expects ids 66 to 75 on channel 0. The
    // rows sit on both sides of the range changes at 19/20 and 22/24, and strips 24 and 31 expect
    // no write even with Alt held.
    const Case cases[] = {
        {0, 0, On, 14},    {0, 0, Level, 25},  {0, 0, Pan, 36},    {19, 19, On, 14}, {19, 19, Level, 25}, {19, 19, Pan, 36},
        {20, 0, On, 56},   {20, 0, Level, 66}, {21, 0, Pan, 76},   {22, 0, On, 161}, {22, 0, Level, 171}, {23, 0, Pan, 181},
        {22, 22, On, 161}, {24, 24, On, 0},    {24, 24, Level, 0}, {31, 31, Pan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strip " << c.stripChannel << " op " << c.op);
        // A fresh memory per case keeps the recorded writes of one row out of the next.
        Memory m;
        BaseStrip strip(nullptr, c.stripChannel, &m.bank);
        const auto run = [&] {
            if (c.op == On) strip.applyBusOnToAllBuses(c.argument, 0);
            else if (c.op == Level) strip.applyBusLevelToAllBuses(c.argument, 90);
            else strip.applyBusPanToAllBuses(c.argument, -7);
        };
        // Mirrors the values passed in run, so both places must change together.
        const int value = c.op == On ? 0 : c.op == Level ? 90 : -7;
        for (Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(), kAlt | kShift, kAlt | kCtrl}) {
            HeldKeys held(keys);
            run();
        }
        EXPECT_TRUE(m.writes().empty()) << "only Alt alone acts";
        HeldKeys alt(kAlt);
        run();
        if (c.first == 0) {
            EXPECT_TRUE(m.writes().empty());
        } else EXPECT_EQ(m.writes(), busGroup(c.first, c.argument, value));
    }
}

TEST(BaseStripGestures, ShiftControlWritesTheBusOfEveryChannelInputsThenDaw)
{
    struct Case {
        int kind, bus, input, daw;  // 0: nothing
    };
    // For kind 0 the bus is an offset into both ranges: bus 0 gives 25 and 66, bus 9 gives 34 and
    // 75. Kinds 1, 2 and 5 expect no write at all.
    const Case cases[] = {{0, 0, 25, 66}, {0, 9, 34, 75}, {3, 2, 16, 58}, {4, 5, 9, 51}, {1, 0, 0, 0}, {2, 3, 0, 0}, {5, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " bus " << c.bus);
        Memory m;
        BaseStrip strip(nullptr, 2, &m.bank);
        for (Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(), kShift, kCtrl, kShift | kCtrl | kAlt}) {
            HeldKeys held(keys);
            strip.applyToAllChannels(c.kind, 2, 1, c.bus);
        }
        EXPECT_TRUE(m.bank.writes().empty()) << "only Shift with Control acts";
        HeldKeys held(kShift | kCtrl);
        strip.applyToAllChannels(c.kind, 2, 1, c.bus);
        const auto w = m.bank.writes();
        if (c.input == 0) {
            EXPECT_TRUE(w.empty());
            continue;
        }
        // An assertion rather than an expectation, because the lines below index both records.
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].paramId, c.input);
        EXPECT_EQ(w[1].paramId, c.daw);
        EXPECT_EQ(w[0].channel, 0xFFFF) << "all channels";
        EXPECT_TRUE(w[0].sendToDevice && w[1].sendToDevice);
    }
    BaseStrip noBank(nullptr, 0, nullptr);
    HeldKeys held(kShift | kCtrl);
    noBank.applyToAllChannels(0, 0, 1, 0);  // nothing to write to, nothing happens
}

// Counts deliveries through string-based SLOT connections, which need the moc output included at
// the end of the file. thread() is the thread this object lives in, so comparing it with the
// current thread shows where a slot really ran. offThread stays true once set, so one wrong
// delivery is enough to fail the test.
class Receiver : public QObject {
    Q_OBJECT
public:
    std::vector<UINT32> values;
    int plain = 0;
    bool offThread = false;

public slots:
    void onValue(UINT32 v)
    {
        values.push_back(v);
        offThread = offThread || QThread::currentThread() != thread();
    }
    void onPlain()
    {
        ++plain;
        offThread = offThread || QThread::currentThread() != thread();
    }
};

TEST(NotificationRelay, FiresOnceAtBindingAndOncePerChangeOnTheGuiThread)
{
    for (bool withValue : {true, false}) {
        SCOPED_TRACE(withValue ? "UINT32 slot" : "plain slot");
        Memory m;
        Receiver r;
        auto* relay = new NotificationController(&m.bank, &r, parmbank::SysDioPatchMode, 0,
                                                 withValue ? SLOT(onValue(UINT32)) : SLOT(onPlain()), Qt::AutoConnection);
        EXPECT_FALSE(relay->isVisible());
        processEvents();
        m.report(parmbank::SysDioPatchMode, 0, 3);
        // The second report comes from a worker thread with no event processing after the first,
        // so 3 and 4 must both arrive, in order, rather than merge into one notification.
        ASSERT_EQ(m.bank.unitReportsFromWorker(parmbank::SysDioPatchMode, 0, 4), S_OK);
        processEvents();
        ASSERT_EQ(m.bank.SetValue(parmbank::SysDioPatchMode, 0, 1, 0, 0, true), S_OK);  // the editor's own write
        processEvents();
        if (withValue) {
            // The 0 is the value sent at binding, before any report; 3 and 4 are the unit's
            // reports and 1 is the editor's write.
            EXPECT_EQ(r.values, (std::vector<UINT32>{0, 3, 4, 1}));
            EXPECT_EQ(r.plain, 0);
        } else {
            EXPECT_TRUE(r.values.empty());
            // The same four events, counted without their values.
            EXPECT_EQ(r.plain, 4);
        }
        EXPECT_FALSE(r.offThread);
    }
}

TEST(NotificationRelay, EmitsTheValueBeforeThePlainSignal)
{
    Memory m;
    Receiver r;
    auto* relay = new NotificationController(&m.bank, &r, parmbank::PatchFxSend, 0, SLOT(onPlain()));
    std::vector<int> order;
    // Connected after construction, yet expected to see the binding notification, so the relay
    // must not emit it from its constructor. qOverload picks between the two signals that share
    // one name.
    QObject::connect(relay, qOverload<UINT32>(&NotificationController::notification), &r, [&](UINT32) { order.push_back(1); });
    QObject::connect(relay, qOverload<>(&NotificationController::notification), &r, [&] { order.push_back(2); });
    processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(NotificationRelay, WithoutABankNothingIsEverEmitted)
{
    Memory m;
    Receiver r;
    new NotificationController(nullptr, &r, parmbank::SysDioPatchMode, 0, SLOT(onValue(UINT32)));
    processEvents();
    m.report(parmbank::SysDioPatchMode, 0, 2);
    EXPECT_TRUE(r.values.empty());
    // The relay without a bank must leave no registration on this unrelated one either.
    EXPECT_EQ(m.bank.totalRegistrations(), 0);
}

TEST(SharedHelpers, ShownOnTopRaisesAndHiddenLowers)
{
    QWidget parent;
    // Created before b, so it starts as the first child and the check for last place proves that
    // it moved.
    auto* a = new QWidget(&parent);
    auto* b = new QWidget(&parent);
    // isVisible() is true only while the ancestors are visible too, so the parent has to be shown
    // first.
    showPanel(&parent);
    setShownOnTop(a, true);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(parent.children().last(), a);
    setShownOnTop(a, false);
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(parent.children().first(), a);
    EXPECT_TRUE(b->isVisible());
}

TEST(SharedHelpers, DocumentsFolderAndComObjectFailure)
{
    EXPECT_FALSE(documentsFolderPath().isEmpty());
    const quint32 unknown[4] = {0x12345678, 0x9abcdef0, 0x11223344, 0x55667788};
    EXPECT_EQ(createComObject(unknown, unknown), nullptr);
    // Reading without a bank gives 0 instead of failing.
    EXPECT_EQ(mixer::readValue(nullptr, parmbank::SysDioPatchMode), 0);
}

}  // namespace

#include "base_test.moc"
