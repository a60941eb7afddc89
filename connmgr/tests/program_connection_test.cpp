// The connection controller on the default bed: the first connection, the driver's device requests
// that clients' two-phase commands hand over, bus resets and the worker, and the shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <thread>
#include <future>
#include <string>

#include "program_fixture.h"

namespace {

using namespace connmgr;
using namespace connmgr::testing;
using zusystem::testing::Recorder;

class ProgramConnection : public ProgramBed {};

// A remembered unit whose entry in the preferences cannot be read is left out: the units connect all
// the same, the readable entry keeps its unit's name, and the other unit is named anew.
TEST_F(ProgramConnection, ADamagedPreferenceEntryIsSkippedAndTheUnitsConnect)
{
    auto write = [](const std::string& sub, const char* value, const std::string& text) {
        HKEY k = nullptr;
        const std::string path = sub.empty() ? std::string(kPreferenceKey) : std::string(kPreferenceKey) + "\\" + sub;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size())), ERROR_SUCCESS);
        RegCloseKey(k);
    };
    write("", kWordClockMasterValue, std::to_string(LONG64(dsId)));
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_WRITE, &k), ERROR_SUCCESS);
    const DWORD two = 2;
    EXPECT_EQ(RegSetValueExA(k, kDeviceEntriesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), sizeof two), ERROR_SUCCESS);
    RegCloseKey(k);
    write("0", "GUID", std::to_string(LONG64(rId)));
    write("0", "MODELID", std::to_string(0x100011));
    write("0", "NAME", std::string(300, 'N'));  // longer than a name can be: unreadable
    write("1", "GUID", std::to_string(LONG64(dsId)));
    write("1", "MODELID", std::to_string(0x100012));
    write("1", "NAME", "Desk");
    connect();
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* r = entryOf(rId);
    ASSERT_TRUE(ds && r);
    EXPECT_TRUE(ds->connected && r->connected);
    EXPECT_TRUE(streaming(dsId) && streaming(rId));
    EXPECT_STREQ(ds->name, "Desk");
    EXPECT_STREQ(r->name, "HT470R");
}

TEST_F(ProgramConnection, ConnectsBothUnitsAndStartsTheStreams)
{
    connect();
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* r = entryOf(rId);
    ASSERT_TRUE(ds && r);
    EXPECT_TRUE(ds->connected && r->connected);
    EXPECT_FALSE(ds->failed || r->failed);
    EXPECT_TRUE(streaming(dsId));
    EXPECT_TRUE(streaming(rId));
    EXPECT_EQ(connection->data().tableCount, 2u);
    EXPECT_EQ(connection->data().system.rate, 48000u);
    EXPECT_TRUE(connection->connected());
    // Once per controller.
    EXPECT_EQ(connection->Connect(), FWERR_INIT_FAILED);
}

TEST_F(ProgramConnection, RateRequestIsCarriedOutAndAnswered)
{
    connect();
    openClient();
    const std::size_t from = recorder.size();
    ASSERT_EQ(client->setSampleRate(96000), 0u);
    Recorder::Call call;
    ASSERT_TRUE(awaitCall(0x2, from, &call));
    ASSERT_TRUE(settle());
    EXPECT_EQ(call.value, 96000u);
    EXPECT_EQ(call.flags & 0x80000000u, 0u);
    EXPECT_EQ(server.unit(dsId).rate, 96000u);
    EXPECT_EQ(server.unit(rId).rate, 96000u);
    EXPECT_TRUE(streaming(dsId));
    EXPECT_TRUE(streaming(rId));
    EXPECT_EQ(connection->data().system.rate, 96000u);
    EXPECT_FALSE(connection->requestInProgress());
}

TEST_F(ProgramConnection, WordClockRequestOnAChannelNoUnitSendsOnFails)
{
    connect();
    openClient();
    ASSERT_NE(master(), nullptr);
    const ULONG64 masterId = master()->unitId;
    const ULONG64 other = masterId == dsId ? rId : dsId;
    ULONG channel = 0;
    for (ULONG i = 0; i < connection->data().tableCount; ++i)
        if (connection->data().table[i].deviceId == other) channel = connection->data().table[i].transmit[0].channel;
    ASSERT_NE(channel, 0u);
    // The driver still lists the channel, but no unit transmits on it any more.
    server.unit(dsId).transmitChannel = 60;
    server.unit(rId).transmitChannel = 61;
    const std::size_t from = recorder.size();
    auto c = command(JMDBUS_CMD_SET_WORD_CLOCK_MASTER);
    c->WordClockMaster = LONG(channel);
    EXPECT_EQ(pendingCommand(*c), JMDBUS_STATUS_BUSY);
    Recorder::Call call;
    ASSERT_TRUE(awaitCall(0xA0000000u, from, &call));
    EXPECT_EQ(call.flags & ~0xA0000000u, JMDBUS_NOTIFY_WORD_CLOCK_MASTER);
}

TEST_F(ProgramConnection, DeviceNameRequestRestartsTheStreamsAndRealignsThePhases)
{
    connect();
    const size_t phases = server.unit(dsId).phases.size() + server.unit(rId).phases.size();
    server.clearStreamTrace();
    auto c = command(JMDBUS_CMD_SET_DEVICE_NAME);
    c->DeviceCount = 1;
    c->Devices[0].DeviceId = dsId;
    std::strcpy(c->Devices[0].DeviceName, "Desk");
    EXPECT_EQ(pendingCommand(*c), JMDBUS_STATUS_SUCCESS);
    const auto trace = server.streamTrace();
    const auto has = [&](const char* what) {
        return std::any_of(trace.begin(), trace.end(), [&](const std::string& t) { return t.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(has(" stop ")) << trace.size();
    EXPECT_TRUE(has(" start ")) << trace.size();
    EXPECT_GT(server.unit(dsId).phases.size() + server.unit(rId).phases.size(), phases);
    EXPECT_TRUE(streaming(dsId) && streaming(rId));
}

TEST_F(ProgramConnection, IdentifySetsFiveOnTheUnitAndZeroOnTheOthers)
{
    connect();
    auto c = command(JMDBUS_CMD_IDENTIFY_DEVICE);
    c->DeviceCount = 1;
    c->Devices[0].DeviceId = rId;
    EXPECT_EQ(pendingCommand(*c), JMDBUS_STATUS_SUCCESS);
    auto lastIdentify = [&](ULONG64 id) -> LONG {
        LONG value = -1;
        for (auto& [code, record] : server.callsOf(id))
            if (code == hal::cmd::kSelectNodeControllerValue && record.size() >= 4) std::memcpy(&value, record.data(), 4);
        return value;
    };
    EXPECT_EQ(lastIdentify(rId), 5);
    EXPECT_EQ(lastIdentify(dsId), 0);
}

// The unit operations the controller asks itself (identify, the release of every unit at the
// shut-down) are retried while a unit answers busy, as a register-space server does while it
// reloads: two busy answers cost two 500 ms waits and the third try goes through.
TEST_F(ProgramConnection, BusyAnswersOfTheControllersOwnUnitOperationsAreRetried)
{
    const auto callsOf = [&](ULONG64 id, ULONG code) {
        const auto calls = server.callsOf(id);
        return std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.first == code; });
    };
    const auto lastIdentify = [&](ULONG64 id) {
        LONG value = -1;
        for (auto& [code, record] : server.callsOf(id))
            if (code == hal::cmd::kSelectNodeControllerValue && record.size() >= 4) std::memcpy(&value, record.data(), 4);
        return value;
    };
    const struct {
        const char* what;
        ULONG code;
        std::function<void()> run;
        long dsCalls, rCalls;  // the busy answers and the tries that went through
    } cases[] = {
        // 0 on both units, then 5 on the unit asked for.
        {"identify", hal::cmd::kSelectNodeControllerValue,
         [&] {
             auto c = command(JMDBUS_CMD_IDENTIFY_DEVICE);
             c->DeviceCount = 1;
             c->Devices[0].DeviceId = rId;
             EXPECT_EQ(pendingCommand(*c), JMDBUS_STATUS_SUCCESS);
             EXPECT_EQ(lastIdentify(rId), 5);
             EXPECT_EQ(lastIdentify(dsId), 0);
         },
         3, 4},
        // Each unit released (two busy answers and the try that goes through), then closed, which
        // asks its own release of the unit the double reports attached.
        {"shut-down", hal::cmd::kDetach, [&] { advancing([&] { connection.reset(); }); }, 4, 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (connection) advancing([&] { connection.reset(); });
        connect();
        const long ds0 = callsOf(dsId, k.code), r0 = callsOf(rId, k.code);
        for (const ULONG64 id : {dsId, rId}) server.unit(id).busyFor[k.code] = 2;
        const std::int64_t start = nowMs();
        k.run();
        EXPECT_GE(nowMs() - start, 1000);
        EXPECT_EQ(callsOf(dsId, k.code) - ds0, k.dsCalls);
        EXPECT_EQ(callsOf(rId, k.code) - r0, k.rCalls);
    }
}

TEST_F(ProgramConnection, ClockSourceRequestForTheMasterKeepsTheMaster)
{
    connect();
    ZuUnitEntry* m = master();
    ASSERT_NE(m, nullptr);
    const ULONG64 masterId = m->unitId;
    openClient();
    const std::size_t from = recorder.size();
    ASSERT_EQ(client->setClockSource(masterId, 1), 0u);  // "ADAT"
    ASSERT_TRUE(awaitCall(JMDBUS_NOTIFY_CLOCK_SOURCE, from));
    ASSERT_TRUE(settle());
    ASSERT_NE(master(), nullptr);
    EXPECT_EQ(master()->unitId, masterId);
    const auto trace = server.unit(masterId).trace;
    ASSERT_FALSE(trace.empty());
    bool adat = false;
    for (const auto& t : trace) adat |= t.rfind("clock 1 ", 0) == 0;
    EXPECT_TRUE(adat);
}

TEST_F(ProgramConnection, ClockSourceRequestForAnotherUnitMakesItTheMasterFirst)
{
    connect();
    ASSERT_NE(master(), nullptr);
    const ULONG64 other = master()->unitId == dsId ? rId : dsId;
    openClient();
    const std::size_t from = recorder.size();
    ASSERT_EQ(client->setClockSource(other, 0), 0u);
    ASSERT_TRUE(awaitCall(JMDBUS_NOTIFY_CLOCK_SOURCE, from));
    ASSERT_TRUE(settle());
    ASSERT_NE(master(), nullptr);
    EXPECT_EQ(master()->unitId, other);
    EXPECT_EQ(connection->data().masterId, other);
}

TEST_F(ProgramConnection, DigitalIoRequestSetsTheModeThroughTheCommandPort)
{
    connect();
    openClient();
    const std::size_t from = recorder.size();
    // At 48 kHz the HT470DS lists ADAT, ADAT(1-6)+S/PDIF(coax), S/PDIF(opt)+S/PDIF(coax) and
    // External FX: the third is mode 3 of its table.
    ASSERT_EQ(client->setDigitalIoMode(dsId, 2), 0u);
    ASSERT_TRUE(awaitCall(JMDBUS_NOTIFY_DIGITAL_IO_MODE, from));
    ASSERT_TRUE(settle());
    std::shared_ptr<sim::units::TransferUnit> t;
    for (auto& u : units())
        if (u->uniqueId() == dsId) t = sim::units::transferUnit(*u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->digitalIoMode(), 3u);
    ZuUnitEntry* ds = entryOf(dsId);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->failed);
}

TEST_F(ProgramConnection, AClockLockChangeOfTheMasterReachesTheClients)
{
    // The units' current source (Internal) starts unlocked, so the responder reports status 0.
    for (auto& u : units())
        if (auto t = sim::units::transferUnit(*u)) t->setClockLocked(0, false);
    connect();
    ASSERT_NE(master(), nullptr);
    const ULONG64 masterId = master()->unitId;
    openClient();
    const std::size_t from = recorder.size();
    // The responder reports its source unlocked (status 0); the unit's word says it locked.
    ASSERT_EQ(connection->data().masterClockStatus, 0u);
    acknowledger->notify(masterId, kClockLocked);
    ASSERT_TRUE(awaitCall(JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS, from));
    EXPECT_EQ(connection->data().masterClockStatus, 1u);
}

TEST_F(ProgramConnection, ThreeResetsOneSecondApartGiveOnePassAboutTwoSecondsAfterTheLast)
{
    connect();
    const ULONG before = connection->passes();
    std::int64_t last = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(host().busReset(0), STATUS_SUCCESS);
        last = nowMs();
        if (i < 2) run(1000);
    }
    // The pass starts once the bus was quiet 2020 ms, at the worker's first look after that (it
    // looks every 500 ms; the test every 10 ms).
    std::int64_t started = 0;
    advancing([&] {
        while (connection->passes() == before && nowMs() < last + 5000) Sleep(10);
        started = nowMs();
        while (connection->busResetPending() && nowMs() < last + 60000) Sleep(10);
    });
    EXPECT_EQ(connection->passes(), before + 1);
    EXPECT_GE(started - last, 2020);
    EXPECT_LE(started - last, 2020 + 500 + 10);
    EXPECT_EQ(connection->unlockedPasses(), 0u);
    EXPECT_TRUE(streaming(dsId) && streaming(rId));
}

TEST_F(ProgramConnection, AResetBetweenThePassAndItsClearGivesOneMorePassWithTheLocksHeld)
{
    connect();
    std::atomic<int> injected{0};
    // The reset comes as the library delivers it, on a thread of its own (the worker holds B, C and
    // E here; a reset handler on its thread would take A after them, an order no real thread has).
    connection->beforeWorkerClear = [&] {
        if (injected++ == 0) {
            std::thread library([&] { connection->OnBusReset(connection->data().chosenBus); });
            library.join();
        }
    };
    const ULONG before = connection->passes();
    ASSERT_EQ(host().busReset(0), STATUS_SUCCESS);
    advancing([&] {
        const std::int64_t end = nowMs() + 60000;
        while ((connection->passes() < before + 2 || connection->busResetPending()) && nowMs() < end) Sleep(10);
    });
    EXPECT_EQ(connection->passes(), before + 2);
    EXPECT_FALSE(connection->busResetPending());
    EXPECT_EQ(connection->unlockedPasses(), 0u);
}

TEST_F(ProgramConnection, ARequestDuringABusResetPassIsAnsweredFailed)
{
    connect();
    ASSERT_EQ(host().busReset(0), STATUS_SUCCESS);
    ASSERT_TRUE(advancing([&] { return HoldsWithin([&] { return connection->busResetPending(); }, std::chrono::seconds(10)); }));
    auto c = command(JMDBUS_CMD_SET_DEVICE_NAME);
    c->DeviceCount = 1;
    c->Devices[0].DeviceId = dsId;
    std::strcpy(c->Devices[0].DeviceName, "Desk");
    EXPECT_EQ(pendingCommand(*c), JMDBUS_STATUS_BUSY);
}

// A pass that begins between a callback's flag test and its locks does not hold the callback up:
// the callback runs on a thread the pass may wait for (the unit's owner address space, the library's
// message thread). The notification is noted as during a pass; the request is answered failed.
TEST_F(ProgramConnection, ACallbackNeverWaitsForAPassThatBeganAfterItsFlagTest)
{
    connect();
    ASSERT_NE(master(), nullptr);
    const ULONG64 masterId = master()->unitId;
    const struct {
        const char* what;
        std::function<void()> call;
    } callbacks[] = {
        {"notification", [&] { connection->OnUnitNotification(kClockLocked, masterId); }},
        {"device request", [&] { connection->OnDeviceRequest(5); }},
    };
    for (const auto& cb : callbacks) {
        SCOPED_TRACE(cb.what);
        // The reset reaches the controller after the flag test; once the machine's clock moved on the
        // worker sleeps out its settle time holding B, C and E.
        connection->afterCallbackTest = [&] {
            connection->afterCallbackTest = nullptr;
            ASSERT_EQ(host().busReset(0), STATUS_SUCCESS);
            EXPECT_TRUE(HoldsWithin([&] { return connection->busResetPending(); }, std::chrono::seconds(10)));
            Sleep(10);
        };
        const std::int64_t took = advancing([&] {
            const std::int64_t start = nowMs();
            cb.call();
            return nowMs() - start;
        });
        EXPECT_LT(took, std::int64_t(kSettleMs)) << "the callback waited for the pass";
        EXPECT_TRUE(settle());
    }
}

TEST_F(ProgramConnection, AMissingAcknowledgementMakesTheAnswerAFailure)
{
    connect();
    openClient();
    acknowledger->silence(rId, true);
    const std::size_t from = recorder.size();
    ASSERT_EQ(client->setSampleRate(96000), 0u);
    Recorder::Call call;
    ASSERT_TRUE(awaitCall(0x80000000u | JMDBUS_NOTIFY_SAMPLE_RATE, from, &call));
    ASSERT_TRUE(settle());
    ZuUnitEntry* r = entryOf(rId);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->failed);
}

TEST_F(ProgramConnection, DestroyedDuringARequestWhoseUnitNeverAcknowledgesItWaitsForTheRequest)
{
    connect();
    openClient();
    acknowledger->silence(dsId, true);
    acknowledger->silence(rId, true);
    ASSERT_EQ(client->setSampleRate(96000), 0u);
    ASSERT_TRUE(advancing([&] { return HoldsWithin([&] { return connection->requestInProgress(); }, std::chrono::seconds(60)); }));
    advancing([&] { connection.reset(); });  // AddressSanitizer reports a use after free here if the request outlived it
    EXPECT_FALSE(connection);
}

// On the units' own register spaces (jmdhal; the units' responders take the rate and acknowledge
// it themselves): a client's rate request takes both units and their streams to the rate, both
// ways. The units' streams are read from the unit simulator.
class ProgramOwnSpaces : public ProgramBed {
public:
    ProgramOwnSpaces() { serverKind = UnitServer::Kind::Real; }

    sim::units::Unit* unitOf(ULONG64 id)
    {
        for (auto& u : units())
            if (u->uniqueId() == id) return u.get();
        return nullptr;
    }
    // Both units send and listen at the rate, each on a channel of its own and on the system
    // channel, with packets flowing.
    bool unitsStreamAt(ULONG rate)
    {
        for (ULONG64 id : {dsId, rId}) {
            const auto t = unitOf(id)->transmitter();
            const auto r = unitOf(id)->receiver();
            if (!t || !r || t->format().rate != rate || r->format().rate != rate) return false;
            if (r->format().channel != connection->data().systemChannel || t->stats().packets == 0 || r->stats().packets == 0) return false;
        }
        return true;
    }
    bool awaitUnitsStreamingAt(ULONG rate)
    {
        return advancing([&] { return HoldsWithin([&] { return unitsStreamAt(rate); }, std::chrono::seconds(60)); });
    }
};

TEST_F(ProgramOwnSpaces, ARateRequestTakesTheUnitsAndTheirStreamsToTheRate)
{
    connect();
    ASSERT_TRUE(awaitUnitsStreamingAt(48000));
    openClient();
    for (const ULONG rate : {96000u, 44100u}) {
        SCOPED_TRACE(rate);
        const std::size_t from = recorder.size();
        ASSERT_EQ(client->setSampleRate(rate), 0u);
        Recorder::Call call;
        ASSERT_TRUE(awaitCall(0x2, from, &call));
        ASSERT_TRUE(settle());
        EXPECT_EQ(call.value, rate);
        EXPECT_EQ(call.flags & 0x80000000u, 0u);
        EXPECT_EQ(connection->data().system.rate, rate);
        for (ZuUnitEntry* e : connection->data().units) EXPECT_FALSE(!e->host && (e->failed || !e->connected));
        EXPECT_TRUE(awaitUnitsStreamingAt(rate));
    }
}

// The word-clock master unplugged: the pass after the bus has settled makes the other unit the
// master and starts its streams again at once, without waiting for the master to come back.
TEST_F(ProgramOwnSpaces, TheOtherUnitStreamsAgainAfterTheMasterIsUnplugged)
{
    connect();
    ASSERT_TRUE(awaitUnitsStreamingAt(48000));
    ASSERT_NE(master(), nullptr);
    ASSERT_EQ(master()->unitId, rId);
    const ULONG before = connection->passes();
    ASSERT_TRUE(unitOf(rId)->unplug());
    ASSERT_TRUE(advancing([&] {
        return HoldsWithin([&] { return connection->passes() > before && !connection->busResetPending(); }, std::chrono::seconds(60));
    }));
    ZuUnitEntry* ds = entryOf(dsId);
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(ds->master);
    EXPECT_TRUE(ds->connected);
    EXPECT_FALSE(ds->failed);
    EXPECT_EQ(entryOf(rId), nullptr);
    // Its streams run again: packets keep coming on both, the receiver on the system channel.
    std::uint64_t sent = 0, heard = 0;
    auto flowing = [&] {
        const auto t = unitOf(dsId)->transmitter();
        const auto r = unitOf(dsId)->receiver();
        if (!t || !r || r->format().channel != connection->data().systemChannel) return false;
        const bool moved = t->stats().packets > sent && r->stats().packets > heard;
        sent = t->stats().packets;
        heard = r->stats().packets;
        return moved;
    };
    (void)flowing();
    EXPECT_TRUE(advancing([&] { return HoldsWithin(flowing, std::chrono::seconds(10)); }));
}

// The master plugged back in while the pass after its unplug runs: that pass finds its units'
// attachments ended by the plug's reset and fails, and the worker, told of the reset during the
// pass, runs another one once the bus has settled, which connects both units again.
TEST_F(ProgramOwnSpaces, AMasterPluggedBackDuringThePassAfterItsUnplugGetsAnotherPass)
{
    connect();
    ASSERT_TRUE(awaitUnitsStreamingAt(48000));
    sim::units::Unit* r = unitOf(rId);
    sim::units::Bus* bus = r->bus();
    ASSERT_NE(bus, nullptr);
    const ULONG before = connection->passes();
    ASSERT_TRUE(r->unplug());
    std::int64_t pluggedAt = 0;
    ASSERT_TRUE(advancing([&] {
        return HoldsWithin(
            [&] {
                if (connection->passes() == before) return false;
                if (!pluggedAt) {
                    pluggedAt = nowMs();
                    (void)r->plug(*bus);
                }
                return connection->passes() >= before + 2 && !connection->busResetPending();
            },
            std::chrono::seconds(60));
    }));
    EXPECT_EQ(connection->passes(), before + 2);
    ZuUnitEntry* ds = entryOf(dsId);
    ZuUnitEntry* rEntry = entryOf(rId);
    ASSERT_TRUE(ds && rEntry);
    EXPECT_TRUE(ds->connected && rEntry->connected);
    EXPECT_FALSE(ds->failed || rEntry->failed);
    EXPECT_TRUE(awaitUnitsStreamingAt(48000));
}

class ProgramThreeUnits : public ProgramBed {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse("host pc\nunit a HT470DS\nunit b HT470R\nunit c HT470DS\n", d));
        return d;
    }
};

TEST_F(ProgramThreeUnits, From48To96KilohertzOneOfThreeUnitsIsRemovedBeforeThePush)
{
    connect();
    ASSERT_EQ(connection->data().tableCount, 3u);
    openClient();
    const std::size_t from = recorder.size();
    ASSERT_EQ(client->setSampleRate(96000), 0u);
    Recorder::Call call;
    ASSERT_TRUE(awaitCall(0x2, from, &call));
    ASSERT_TRUE(settle());
    EXPECT_EQ(call.value, 96000u);
    EXPECT_EQ(connection->data().tableCount, 2u);
    ULONG connected = 0;
    for (ZuUnitEntry* e : connection->data().units) connected += !e->host && e->connected;
    EXPECT_EQ(connected, 2u);
}

// The program's controller on a bed of two buses, a bus device on each.
class ProgramTwoBuses : public ProgramBed {
public:
    sim::units::BedDescription bedDescription() override { return TwoBusBed(); }
    void SetUp() override
    {
        ProgramBed::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, "JMDBUS", 0, 1), DWORD(ERROR_SUCCESS));
        machine.devices().waitIdle();
        clock.advance(std::chrono::seconds(1));
    }
    void TearDown() override
    {
        client.reset();
        advancing([&] { connection.reset(); });
        apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, "JMDBUS", 0, 1);
        machine.devices().waitIdle();
        ProgramBed::TearDown();
    }
    sim::Ref<sim::DeviceNode> busDeviceNode(unsigned bus)
    {
        for (const auto& c : buses->hostNode(bus)->children())
            if (c->instancePath().rfind(u"V1394\\JMDBUS", 0) == 0) return c;
        return {};
    }
};

// A release request that reaches the controller while a refresh holds its locks is answered
// (refused) at once: the refresh's rescan waits for the library's release list, which the message
// thread holds while it asks, so waiting there would leave both stuck for good.
TEST_F(ProgramTwoBuses, AReleaseAskedDuringARefreshIsRefusedWithoutWaitingForIt)
{
    connect();
    const sim::Ref<sim::DeviceNode> second = busDeviceNode(1);
    ASSERT_TRUE(second);
    std::future<bool> removal;
    bool checked = false;
    connection->insideRefresh = [&] {
        // The bus driver's removal check asks for the handles while the refresh holds B to E, and
        // waits (10 s) for them; the refusal leaves them open.
        removal = machine.devices().requestRemovalAsync(*second);
        checked =
            HoldsWithin([&] { return removal.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60));
    };
    std::atomic<bool> refreshed{false};
    std::thread refresh([&] {
        sim::ProcessScope s(process);
        EXPECT_EQ(connection->Refresh(), 0u);
        refreshed = true;
    });
    // Steps of 10 ms: the removal check's 10 s pass quickly.
    const bool returned = RunAdvancing(
        process, clock, [&] { return HoldsWithin([&] { return refreshed.load(); }, std::chrono::seconds(120)); },
        std::chrono::milliseconds(10));
    if (!returned) {
        ADD_FAILURE() << "the refresh and the library's message thread wait for each other";
        std::abort();  // neither ever ends: the controller cannot be taken down
    }
    refresh.join();
    connection->insideRefresh = nullptr;
    ASSERT_TRUE(checked);
    EXPECT_FALSE(removal.get());  // refused: the manager kept its handles
    EXPECT_NE(second->state(), sim::DeviceState::Removed);
    // The message thread serves on: the bus resets that follow reach the controller, and a pass runs.
    const ULONG before = connection->passes();
    for (std::size_t bus = 0; bus < 2; ++bus) ASSERT_EQ(buses->host(bus).busReset(0), STATUS_SUCCESS);
    EXPECT_TRUE(advancing([&] { return HoldsWithin([&] { return connection->passes() > before; }, std::chrono::seconds(60)); }));
    EXPECT_TRUE(settle());
}

}  // namespace
