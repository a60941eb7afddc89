// CTransporter against jmdbus on the bed: identity, the owner claim, events and data, the edge cases.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib1394/testing/transport_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;
using sim::units::kUnowned;
using Reg = sim::units::RegisterWindow::Register;

// The transporter with its change counter reachable.
class TestTransporter : public CTransporter {
public:
    using CTransporter::CTransporter;
    using CTransporter::setGeneration;
};

class Transporter : public TransportBed {
public:
    std::unique_ptr<TestTransporter> open(const char* name)
    {
        ULONG status = 0;
        auto t = make<TestTransporter>(&status, bus.get(), recordOf(*unit(name)), static_cast<void*>(this));
        EXPECT_EQ(status, 0u);
        if (t) {
            EXPECT_EQ(t->Open(), 0u);
        }
        return t;
    }
    ULONG attach(CTransporter& t)
    {
        return whileAdvancing([&] { return t.Attach(); });
    }
    // The value this transporter wrote into a register (its address with the computer's node id).
    bool holdsComputer(const char* name, Reg r) { return (window(name)->value(r) >> 48) == localNodeId(); }
};

TEST_F(Transporter, ConstructionOnEachModelAndOnAnUnservedUnit)
{
    openAll();
    const std::pair<const char*, const char*> models[] = {{"ds", "HT470DS"}, {"r", "HT470R"}, {"t", "TARVO"}};
    for (const auto& [name, model] : models) {
        auto t = open(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->unit().key39, 0x100014u);
        EXPECT_EQ(t->context(), this);
        EXPECT_EQ(SwapQuadlet(t->registerDirectory()[4]), window(name)->directory().nodeControllerOffset);
        char text[256];
        ASSERT_EQ(t->GetDeviceString(2, text), 0u);
        EXPECT_STREQ(text, model);
        EXPECT_EQ(t->GetOpenCount(), 1u);
    }
    // A unit whose key 0x39 names no server.
    sim::units::ModelOptions o;
    o.tarvoModelId = 0x10000D;
    o.serverModelId = sim::units::kNoRegisterSpaceServer;
    unit("t")->setRoot(sim::units::modelConfig(sim::units::Model::TARVO, unit("t")->uniqueId(), o).root);
    ULONG status = 0;
    auto none = make<CTransporter>(&status, bus.get(), recordOf(*unit("t")), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(status, FWERR_NOT_FOUND);
}

TEST_F(Transporter, AttachClaimsTheOwnerRegisterOrLeavesTheObjectClean)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    auto w = window("ds");
    // A free register.
    ASSERT_EQ(attach(*t), 0u);
    EXPECT_TRUE(whileAdvancing([&] { return t->IsAttached(); }));
    EXPECT_TRUE(t->owner());
    EXPECT_TRUE(holdsComputer("ds", Reg::Owner));
    const std::uint64_t mine = w->value(Reg::Owner);
    // Its own address: still the owner.
    ASSERT_EQ(attach(*t), 0u);
    EXPECT_TRUE(t->owner());
    EXPECT_EQ(w->value(Reg::Owner), mine);
    ASSERT_EQ(whileAdvancing([&] { return t->Detach(); }), 0u);
    EXPECT_EQ(w->value(Reg::Owner), kUnowned);

    // Another client of this computer holds it: attached, not the owner.
    const std::uint64_t sibling = (std::uint64_t(localNodeId()) << 48) | 0xFFFFF0ABC000ull;
    w->set(Reg::Owner, sibling);
    ASSERT_EQ(attach(*t), 0u);
    EXPECT_FALSE(t->owner());
    EXPECT_EQ(whileAdvancing([&] { return t->AddCallback([](ULONG, void*) {}, nullptr); }), FWERR_NOT_INITIALIZED);
    EXPECT_EQ(whileAdvancing([&] {
                  return t->AddDataHandler(
                      0, [](ULONG, const BYTE*, void*) {}, nullptr);
              }),
              FWERR_NOT_INITIALIZED);
    EXPECT_EQ(whileAdvancing([&] { return t->Detach(); }), 0u);
    EXPECT_EQ(w->value(Reg::Owner), sibling);  // not ours to release

    // Another computer's, and a claim lost between the read and the swap.
    const std::uint64_t other = (std::uint64_t(0xFFC0 | 0x3E) << 48) | 0xFFFFF0000000ull;
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"another computer", [&] { w->set(Reg::Owner, other); }},
        {"lost between read and swap",
         [&] {
             w->set(Reg::Owner, kUnowned);
             w->setBeforeLock(Reg::Owner, other, 1);
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(attach(*t), FWERR_NOT_INITIALIZED) << c.what;
        EXPECT_FALSE(whileAdvancing([&] { return t->IsAttached(); })) << c.what;
        EXPECT_FALSE(t->owner()) << c.what;
        EXPECT_EQ(w->value(Reg::Owner), other) << c.what;
        EXPECT_EQ(whileAdvancing([&] { return t->GetDeviceIds(1, nullptr); }), FWERR_NOT_INITIALIZED);
    }
    // Clean: the next free register is claimed as at first.
    w->set(Reg::Owner, kUnowned);
    ASSERT_EQ(attach(*t), 0u);
    EXPECT_TRUE(t->owner());
    EXPECT_TRUE(holdsComputer("ds", Reg::Owner));
}

struct Heard {
    std::mutex m;
    std::vector<std::pair<int, ULONG>> events;
    std::vector<std::vector<BYTE>> data;
};
Heard* gHeard = nullptr;

void first(ULONG v, void*)
{
    std::lock_guard g(gHeard->m);
    gHeard->events.emplace_back(1, v);
}
void second(ULONG v, void*)
{
    std::lock_guard g(gHeard->m);
    gHeard->events.emplace_back(2, v);
}
void onData(ULONG length, const BYTE* data, void*)
{
    std::lock_guard g(gHeard->m);
    gHeard->data.emplace_back(data, data + length);
}

TEST_F(Transporter, EventsAndDataReachEveryHandler)
{
    openAll();
    Heard heard;
    gHeard = &heard;
    auto t = open("r");
    ASSERT_NE(t, nullptr);
    auto w = window("r");
    ASSERT_EQ(attach(*t), 0u);
    ASSERT_EQ(whileAdvancing([&] { return t->AddCallback(&first, nullptr); }), 0u);
    ASSERT_EQ(whileAdvancing([&] { return t->AddCallback(&second, nullptr); }), 0u);
    ASSERT_EQ(whileAdvancing([&] { return t->AddCallback(&first, nullptr); }), 0u);  // one entry
    EXPECT_EQ(w->value(Reg::DataHandler), kUnowned);
    ASSERT_EQ(whileAdvancing([&] { return t->AddDataHandler(0, &onData, nullptr); }), 0u);
    EXPECT_TRUE(holdsComputer("r", Reg::DataHandler));

    ASSERT_TRUE(w->sendEvent(0x10010001));
    ASSERT_TRUE(w->sendData({0xF0, 0x7E, 0x01}));
    ASSERT_TRUE(settle([&] {
        std::lock_guard g(heard.m);
        return heard.events.size() == 2 && heard.data.size() == 1;
    }));
    {
        std::lock_guard g(heard.m);
        EXPECT_EQ(heard.events, (std::vector<std::pair<int, ULONG>>{{2, 0x10010001}, {1, 0x10010001}}));  // newest first
        EXPECT_EQ(heard.data[0], (std::vector<BYTE>{0xF0, 0x7E, 0x01}));
    }
    // Writes at another offset or of another length reach nobody.
    const std::uint64_t owner = w->value(Reg::Owner), data = w->value(Reg::DataHandler);
    w->set(Reg::DataHandler, owner);
    ASSERT_TRUE(w->sendData({1, 2}));  // two bytes at the owner address
    w->set(Reg::DataHandler, owner + 4);
    ASSERT_TRUE(w->sendData({1, 2, 3, 4}));  // a quadlet past it
    w->set(Reg::Owner, data + 4);
    ASSERT_TRUE(w->sendEvent(5));  // an event past the data-handler address
    w->set(Reg::Owner, owner);
    w->set(Reg::DataHandler, data);
    ASSERT_TRUE(w->sendEvent(6));  // and one that arrives, after the others
    ASSERT_TRUE(settle([&] {
        std::lock_guard g(heard.m);
        return heard.events.size() == 4;
    }));
    {
        std::lock_guard g(heard.m);
        EXPECT_EQ(heard.events[2], (std::pair<int, ULONG>{2, 6}));
        EXPECT_EQ(heard.data.size(), 1u);
    }
    // The last data handler gone: the register is released; adding one claims it anew.
    const auto locks = w->lockCount(Reg::DataHandler);
    ASSERT_EQ(whileAdvancing([&] { return t->RemoveDataHandler(0, &onData, nullptr); }), 0u);
    EXPECT_EQ(w->value(Reg::DataHandler), kUnowned);
    ASSERT_EQ(whileAdvancing([&] { return t->AddDataHandler(0, &onData, nullptr); }), 0u);
    EXPECT_GT(w->lockCount(Reg::DataHandler), locks + 1);
    EXPECT_TRUE(holdsComputer("r", Reg::DataHandler));
    EXPECT_EQ(t->RemoveCallback(&second, reinterpret_cast<void*>(1)), 0u);  // unknown pair
    gHeard = nullptr;
}

TEST_F(Transporter, ResetEndsTheAttachmentAndAttachWorksAgain)
{
    openAll();
    auto t = open("r");
    ASSERT_NE(t, nullptr);
    auto w = window("r");
    auto& cable = buses->bed().bus();
    // The library made the TARVO at the end of the chain the root: the computer is phy 0, the
    // HT470DS 1. A plain reset keeps every number; the HT470DS plugged again into the computer's
    // own port comes before it in the numbering and the computer becomes phy 1.
    const struct {
        const char* what;
        std::function<void()> reset;
        USHORT computer;  // its node id after the reset
    } cases[] = {
        {"same numbers", [&] { cable.resetBus(); }, 0xFFC0},
        {"the computer renumbered",
         [&] {
             ASSERT_TRUE(cable.detach(*unit("ds"), false));
             ASSERT_TRUE(cable.attach(unit("ds"), &host()));
         },
         0xFFC1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(attach(*t), 0u) << c.what;
        ASSERT_EQ(whileAdvancing([&] { return t->AddDataHandler(0, &onData, nullptr); }), 0u) << c.what;
        const USHORT before = localNodeId();
        ASSERT_TRUE(holdsComputer("r", Reg::DataHandler)) << c.what;
        const ULONG generation = cable.generation();
        c.reset();
        settleAfter(generation);
        const USHORT now = localNodeId();
        EXPECT_EQ(before, 0xFFC0) << c.what;
        EXPECT_EQ(now, c.computer) << c.what;
        EXPECT_FALSE(whileAdvancing([&] { return t->IsAttached(); })) << c.what;
        EXPECT_EQ(w->value(Reg::Owner), kUnowned) << c.what;  // the unit forgot both at the reset
        ASSERT_EQ(attach(*t), 0u) << c.what;
        EXPECT_TRUE(whileAdvancing([&] { return t->IsAttached(); })) << c.what;
        EXPECT_TRUE(t->owner()) << c.what;
        // Both registers hold the computer's current node id.
        EXPECT_EQ(w->value(Reg::Owner) >> 48, now) << c.what;
        EXPECT_EQ(w->value(Reg::DataHandler) >> 48, now) << c.what;
        ASSERT_EQ(whileAdvancing([&] { return t->RemoveDataHandler(0, &onData, nullptr); }), 0u) << c.what;
        ASSERT_EQ(whileAdvancing([&] { return t->Detach(); }), 0u) << c.what;
    }
}

TEST_F(Transporter, EdgeCases)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    auto w = window("ds");
    EXPECT_EQ(t->AddDataHandler(1, &onData, nullptr), FWERR_INVALID_PARAMETER);  // before any other check
    ULONG count = 10;
    const BYTE bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(whileAdvancing([&] { return t->WriteData(0, &count, bytes); }), FWERR_NOT_INITIALIZED);
    EXPECT_EQ(t->WriteData(1, &count, bytes), FWERR_INVALID_PARAMETER);
    ASSERT_EQ(attach(*t), 0u);
    count = 10;
    ASSERT_EQ(whileAdvancing([&] { return t->WriteData(0, &count, bytes); }), 0u);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(w->dataPortWrites(), (std::vector<std::vector<std::uint8_t>>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}));

    t->setGeneration(0xFFFFFFFE);
    t->IncrementGeneration();
    EXPECT_EQ(t->GetGeneration(), 0u);
    t->IncrementGeneration();
    EXPECT_EQ(t->GetGeneration(), 1u);

    // Two opens: the first close only counts, the second detaches.
    ASSERT_EQ(t->Open(), 0u);
    EXPECT_EQ(t->GetOpenCount(), 2u);
    ASSERT_EQ(whileAdvancing([&] { return t->Close(); }), 0u);
    EXPECT_TRUE(t->IsOpen());
    EXPECT_NE(w->value(Reg::Owner), kUnowned);
    ASSERT_EQ(whileAdvancing([&] { return t->Close(); }), 0u);
    EXPECT_FALSE(t->IsOpen());
    EXPECT_EQ(w->value(Reg::Owner), kUnowned);
}

TEST_F(Transporter, AddressesIdsAndStrings)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    const ULONG64 b = kRegisterWindowBase;
    const auto& d = window("ds")->directory();
    const struct {
        ULONG64 got, want;
    } addresses[] = {
        {t->GetAuxAddress(), b + d.coreOffset + 0xC0FFC0},
        {t->GetOwnerAddress(), b + d.nodeControllerOffset},
        {t->GetEntryAddress(0), b + d.nodeControllerOffset + 0xC},
        {t->GetEntryAddress(3), b + d.nodeControllerOffset + 0xC + 12},
        {t->GetEntryLowAddress(1), b + d.nodeControllerOffset + 0xE + 4},
        {t->GetDataHandlerAddress(), b + d.nodeControllerOffset + 0x20},
        {t->GetDataPortAddress(), b + d.nodeControllerOffset + 0x28},
        {t->GetExtensionAddress(), b + d.nodeControllerOffset + 0x100},
    };
    for (const auto& a : addresses) EXPECT_EQ(a.got, a.want);
    // The carry runs into the high word.
    EXPECT_EQ(t->GetAuxAddress() >> 32, 0xFFFFu);

    ASSERT_EQ(attach(*t), 0u);
    const struct {
        ULONG type, status, a, b;
    } ids[] = {
        {1, 0, 0x00A0DE, 0x100012},    {2, 0, 0x00A0DE, 0x100012},    {3, 0, 0xA02D, 0x300},
        {4097, 0, 0x00A0DE, 0x100012}, {4098, 0, 0x00A0DE, 0x100014}, {5, FWERR_NOT_SUPPORTED, 7, 7},
    };
    for (const auto& c : ids) {
        ULONG pair[2] = {7, 7};
        EXPECT_EQ(whileAdvancing([&] { return t->GetDeviceIds(c.type, pair); }), c.status) << c.type;
        EXPECT_EQ(pair[0], c.a) << c.type;
        EXPECT_EQ(pair[1], c.b) << c.type;
    }
    const struct {
        ULONG type, status;
        const char* text;
    } strings[] = {
        {1, 0, "JEMORA"},
        {2, 0, "HT470DS"},
        {3, 0, "JEMORA"},
        {4, 0, "HT470DS"},
        {257, 0, "HT470DS"},
        {4097, 0, "1.0.0"},
        {4098, 0, "JEMORA"},
        {4099, 0, "HT470DS"},
        {4100, 0, ""},
        {4101, 0, ""},
        {258, FWERR_NOT_SUPPORTED, ""},
    };
    for (const auto& c : strings) {
        char text[256] = "x";
        EXPECT_EQ(t->GetDeviceString(c.type, text), c.status) << c.type;
        EXPECT_STREQ(text, c.text) << c.type;
    }
}

TEST_F(Transporter, RegisterSpaceOperationsAnswerNotSupportedAndWriteNothing)
{
    openAll();
    auto t = open("t");
    ASSERT_NE(t, nullptr);
    ULONG v = 0xA5A5A5A5, list[4] = {9, 9, 9, 9}, n = 0xA5A5A5A5;
    bool flag = true;
    char text[8] = "keep";
    CMetaTransporter& m = *t;
    const ULONG results[] = {
        m.SetDeviceString(257, "x"),
        m.GetMaxSpeed(&v),
        m.GetPlugCount(0, &v),
        m.IsStreaming(0, &flag),
        m.StartStreaming(0),
        m.StopStreaming(1),
        m.Reserved29(&v),
        m.Reserved30(1),
        m.Reserved31(&flag),
        m.GetPlugSpeed(0, &v),
        m.GetSytInterval(0, &v),
        m.GetClockPeriod(0, &v),
        m.AdjustInputPhase(0, list),
        m.GetPlugChannel(0, 0, &v),
        m.GetSupportedPlugModes(0, 0, 4, list, &n),
        m.GetSupportedSampleRates(0, 0, 4, list, &n),
        m.GetSampleRate(1, 0, &v),
        m.GetChannelClasses(0, 0, 4, list, &n),
        m.GetPlugChannelCount(0, 0, 0, &v),
        m.GetSupportedChannelFormats(0, 0, 0, 0, 4, list, &n),
        m.GetPortCount(0, 0, 0, 0, &v),
        m.GetChannelMapping(0, 0, 0, 0, 0, &v),
        m.GetChannelInfo(0, 0, 0, 0, 0, 1, text, 8),
        m.GetChannelInfoEx(0, 0, 0, 0, 0, 1, text, 8),
        m.GetSampleRatesByKind(1, 0, 0, 4, list, &n),
        t->GetNodeControllerValue(&v),
        t->Reserved82(),
        t->QueryResetState(0, &v),
        t->GetMeasuredSampleRate(&v, &n),
    };
    for (ULONG r : results) EXPECT_EQ(r, FWERR_NOT_SUPPORTED);
    EXPECT_EQ(v, 0xA5A5A5A5u);
    EXPECT_EQ(n, 0xA5A5A5A5u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(list[0], 9u);
    EXPECT_STREQ(text, "keep");
}

struct Guarded {
    std::atomic<ULONG> magic{0xC0FFEE};
    std::atomic<int> calls{0};
};
void guarded(ULONG, void* user)
{
    auto* g = static_cast<Guarded*>(user);
    EXPECT_EQ(g->magic.load(), 0xC0FFEEu);  // never a freed entry
    ++g->calls;
}

TEST_F(Transporter, RemovingCallbacksWhileEventsFlow)
{
    openAll();
    auto t = open("ds");
    ASSERT_NE(t, nullptr);
    auto w = window("ds");
    ASSERT_EQ(attach(*t), 0u);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread churn([&] {
        sim::ProcessScope s(process);
        jmdbus::testing::NotWaitedFor churning;  // it never sleeps: the clock's steps do not wait for it
        while (!done) {
            auto* g = new Guarded;
            ASSERT_EQ(t->AddCallback(&guarded, g), 0u);
            std::this_thread::yield();
            ASSERT_EQ(t->RemoveCallback(&guarded, g), 0u);
            g->magic = 0;  // from here on a call would be a call of a freed entry
            delete g;
            ++rounds;
        }
    });
    // Every way out of the test ends the churn first (a failed assertion must not leave it joinable).
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join()
        {
            done = true;
            if (thread.joinable()) thread.join();
        }
    } join{done, churn};
    Guarded steady;
    ASSERT_EQ(t->AddCallback(&guarded, &steady), 0u);
    // The library keeps 15 waits pending on its range: an access that finds none is lost, so the
    // sender keeps at most 8 events ahead of the callbacks (a loaded machine lets it run ahead).
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(settle([&] { return steady.calls.load() + 8 > i; }));
        ASSERT_TRUE(w->sendEvent(ULONG(i)));
        step();
    }
    ASSERT_TRUE(settle([&] { return steady.calls.load() == 200; }));
    done = true;
    churn.join();
    EXPECT_GT(rounds.load(), 0);
}

}  // namespace
