// Units joining and leaving the streams (sub-commands 0 and 1) over the scripted lower stack: the
// receive streams per unit, the one host transmit stream with every unit's channels in unit order,
// what a refused or failed ADD_DEVICES takes back, and REMOVE_DEVICES down to the last unit. The
// stream objects are looked at through the probed build's engine.
#include "config_fixture.h"

#include "stream/streamengine.h"

#include <algorithm>
#include <string>
#include <vector>

namespace jmdbus::testing {
namespace {

struct UnitsTest : ConfigTest {
    HANDLE m = INVALID_HANDLE_VALUE;
    CJmrFWStreamEngine* (*engineOf)() = nullptr;

    void SetUp() override
    {
        ConfigTest::SetUp();
        engineOf = reinterpret_cast<CJmrFWStreamEngine* (*)()>(dlsym(image, "jmdbusProbeEngine"));
        ASSERT_NE(engineOf, nullptr);
        m = client(u"\\jmdcm", false);
    }

    // Only the engine's fields: its code lives in the driver image.
    CJmrFWStreamEngine& engine() { return *engineOf(); }
    CJmrFWStream* transmit()
    {
        for (CJmrFWStream* t : engine().transmitSlots)
            if (t) return t;
        return nullptr;
    }
    bool isReceiveStream(ULONG64 handle)
    {
        for (CJmrFWStream* r : engine().receiveSlots)
            if (r && reinterpret_cast<ULONG64>(r) == handle) return true;
        return false;
    }
    std::vector<ULONG> receiveChannels()
    {
        std::vector<ULONG> out;
        for (CJmrFWStream* r : engine().receiveSlots)
            if (r) out.push_back(r->streamId);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Sends a direct ADD_DEVICES of units at rate; the record comes back.
    std::unique_ptr<JMDBUS_CONFIG_COMMAND> add(std::initializer_list<JMDBUS_DEVICE_ENTRY> units, ULONG rate = 48000)
    {
        auto c = command(JMDBUS_CMD_ADD_DEVICES, true);
        c->SampleRate = rate;
        c->WordClockMaster = -1;
        c->BusSpeed = 4;
        for (const auto& u : units) c->Devices[c->DeviceCount++] = u;
        EXPECT_TRUE(send(m, *c).ok);
        return c;
    }
    std::unique_ptr<JMDBUS_CONFIG_COMMAND> remove(HANDLE h, std::initializer_list<ULONG64> ids, bool direct = true)
    {
        auto c = command(JMDBUS_CMD_REMOVE_DEVICES, direct);
        for (ULONG64 id : ids) c->Devices[c->DeviceCount++].DeviceId = id;
        EXPECT_TRUE(send(h, *c).ok);
        return c;
    }
};

// A unit whose transmit-side channel names start with prefix.
JMDBUS_DEVICE_ENTRY namedUnit(ULONG64 id, ULONG number, ULONG rxChannel, ULONG txChannels, const char* prefix)
{
    JMDBUS_DEVICE_ENTRY e = unit(id, number, rxChannel, 8, txChannels);
    for (ULONG i = 0; i < 64; ++i) std::snprintf(e.Streams[1].ChannelNames[i], JMDBUS_TEXT_LENGTH, "%s %u", prefix, i + 1);
    return e;
}

TEST_F(UnitsTest, TheHostTransmitStreamCarriesEveryUnitsChannelsInUnitOrder)
{
    struct Case {
        const char* name;
        bool together;
    };
    for (const Case& k : {Case{"in one command, listed out of order", true}, Case{"one by one", false}}) {
        SCOPED_TRACE(k.name);
        const JMDBUS_DEVICE_ENTRY a = namedUnit(kUnitA, 1, 5, 8, "A");
        const JMDBUS_DEVICE_ENTRY b = namedUnit(kUnitB, 2, 6, 10, "B");
        if (k.together) {
            EXPECT_EQ(add({b, a})->Status, JMDBUS_STATUS_SUCCESS);
        } else {
            EXPECT_EQ(add({a})->Status, JMDBUS_STATUS_SUCCESS);
            EXPECT_EQ(add({b})->Status, JMDBUS_STATUS_SUCCESS);
        }
        auto table = deviceTable(m);
        const JMDBUS_STREAM_ENTRY& host = table->Header.HostStream;
        EXPECT_EQ(host.ChannelCount, 18u);
        EXPECT_EQ(host.MidiPortCount, 2u);
        EXPECT_EQ(std::string(host.ChannelNames[0]), "A 1");
        EXPECT_EQ(std::string(host.ChannelNames[8]), "B 1");
        EXPECT_EQ(std::string(host.ChannelNames[17]), "B 10");
        // One stream object: 18 PCM slots and one MIDI slot for both units' ports.
        CJmrFWStream* t = transmit();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(host.StreamHandle, reinterpret_cast<ULONG64>(t));
        EXPECT_EQ(t->pcmChannels, 18u);
        EXPECT_EQ(t->dbs, 19u);
        EXPECT_EQ(t->slotTable[17].Label, 0x40u);
        EXPECT_EQ(t->slotTable[18].Label, 0x81u);
        // A receive stream per unit, its handle in the unit's entry.
        EXPECT_EQ(receiveChannels(), (std::vector<ULONG>{5, 6}));
        ASSERT_EQ(table->UnitCount, 2u);
        for (ULONG i = 0; i < 2; ++i) {
            const JMDBUS_STREAM_ENTRY& rx = table->Units[i].Entry.Streams[0];
            ASSERT_TRUE(isReceiveStream(rx.StreamHandle));
            EXPECT_EQ(reinterpret_cast<CJmrFWStream*>(rx.StreamHandle)->streamId, rx.Channel);
        }

        // The first unit leaves: the same stream object carries the second unit's 10 channels.
        EXPECT_EQ(remove(m, {kUnitA})->Status, JMDBUS_STATUS_SUCCESS);
        table = deviceTable(m);
        EXPECT_EQ(table->Header.HostStream.ChannelCount, 10u);
        EXPECT_EQ(std::string(table->Header.HostStream.ChannelNames[0]), "B 1");
        ASSERT_EQ(transmit(), t);
        EXPECT_EQ(t->pcmChannels, 10u);
        EXPECT_EQ(t->dbs, 11u);
        EXPECT_EQ(receiveChannels(), (std::vector<ULONG>{6}));

        // The last unit leaves: the host transmit stream goes and the rate is 0.
        EXPECT_EQ(remove(m, {kUnitB})->Status, JMDBUS_STATUS_SUCCESS);
        table = deviceTable(m);
        EXPECT_EQ(table->Header.SampleRate, 0u);
        EXPECT_EQ(table->Header.HostStream.StreamHandle, 0u);
        EXPECT_EQ(table->Header.HostStream.ChannelCount, 0u);
        EXPECT_EQ(transmit(), nullptr);
        EXPECT_TRUE(receiveChannels().empty());
    }
}

TEST_F(UnitsTest, ARefusedAddChangesNothing)
{
    ASSERT_EQ(add({unit(kUnitA, 1, 5)})->Status, JMDBUS_STATUS_SUCCESS);
    CJmrFWStream* t = transmit();
    ASSERT_NE(t, nullptr);
    struct Case {
        const char* name;
        std::vector<JMDBUS_DEVICE_ENTRY> units;
        ULONG rate;
        ULONG status;
    };
    const Case cases[] = {
        {"65 transmit channels", {unit(kUnitB, 2, 6, 8, 57)}, 48000, JMDBUS_STATUS_OUT_OF_RANGE},
        {"33 transmit ports", {unit(kUnitB, 2, 6, 8, 8, 32)}, 48000, JMDBUS_STATUS_OUT_OF_RANGE},
        {"a fourth unit", {unit(kUnitB, 2, 6), unit(kUnitC, 3, 7), unit(0x44, 4, 8)}, 48000, JMDBUS_STATUS_TOO_MANY_DEVICES},
        {"88.2 kHz while the units run at 48 kHz", {unit(kUnitB, 2, 6)}, 88200, JMDBUS_STATUS_UNSUPPORTED_RATE},
        {"only the connected unit", {unit(kUnitA, 1, 5)}, 48000, JMDBUS_STATUS_NO_DEVICE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ULONG g = generation(m);
        auto c = command(JMDBUS_CMD_ADD_DEVICES, true);
        c->SampleRate = k.rate;
        c->WordClockMaster = -1;
        for (const auto& u : k.units) c->Devices[c->DeviceCount++] = u;
        ASSERT_TRUE(send(m, *c).ok);
        EXPECT_EQ(c->Status, k.status);
        if (k.status == JMDBUS_STATUS_NO_DEVICE) {
            EXPECT_EQ(c->Devices[0].Result, JMDBUS_STATUS_ALREADY_CONNECTED);
        }
        EXPECT_EQ(generation(m), g);
        const auto table = deviceTable(m);
        EXPECT_EQ(table->UnitCount, 1u);
        EXPECT_EQ(table->Header.SampleRate, 48000u);
        EXPECT_EQ(table->Header.HostStream.ChannelCount, 8u);
        EXPECT_EQ(transmit(), t);
        EXPECT_EQ(t->pcmChannels, 8u);
        EXPECT_EQ(receiveChannels(), (std::vector<ULONG>{5}));
    }
}

TEST_F(UnitsTest, AUnitWhoseReceiveStreamCannotBeMadeIsTakenBackAndTheOthersJoin)
{
    // Two receive streams each, so that the third unit finds no fifth receive slot.
    const auto twoReceive = [](ULONG64 id, ULONG number, ULONG first, ULONG second) {
        JMDBUS_DEVICE_ENTRY e = unit(id, number, first);
        e.Streams[1] = e.Streams[0];
        e.Streams[1].Channel = second;
        return e;
    };
    struct Case {
        const char* name;
        JMDBUS_DEVICE_ENTRY refused;
        ULONG stream;  // of the refused unit
        ULONG result;
        std::vector<ULONG> receive;  // receive channels afterwards
    };
    const Case cases[] = {
        {"a receive stream on a unit's channel", unit(kUnitC, 3, 5), 0, JMDBUS_STATUS_CHANNEL_IN_USE, {5, 6}},
        {"a receive stream on the host's channel", unit(kUnitC, 3, kHostChannel), 0, JMDBUS_STATUS_NO_CHANNEL, {5, 6}},
        // Its first stream takes the fourth slot and goes again with the unit.
        {"no fifth receive stream", twoReceive(kUnitC, 3, 9, 10), 1, JMDBUS_STATUS_OUT_OF_RANGE, {5, 6, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const bool full = k.receive.size() == 3;
        ASSERT_EQ(add({full ? twoReceive(kUnitA, 1, 5, 7) : unit(kUnitA, 1, 5)})->Status, JMDBUS_STATUS_SUCCESS);
        const auto c = add({unit(kUnitB, 2, 6), k.refused});
        EXPECT_EQ(c->Status, JMDBUS_STATUS_PARTIAL);
        EXPECT_EQ(c->Devices[0].Result, JMDBUS_STATUS_SUCCESS);
        EXPECT_EQ(c->Devices[1].Result, JMDBUS_STATUS_PARTIAL);
        EXPECT_EQ(c->Devices[1].Streams[k.stream].Result, k.result);
        const auto table = deviceTable(m);
        ASSERT_EQ(table->UnitCount, 2u);
        EXPECT_EQ(table->Units[1].Entry.DeviceId, kUnitB);
        EXPECT_EQ(receiveChannels(), k.receive);
        EXPECT_EQ(remove(m, {kUnitA, kUnitB})->Status, JMDBUS_STATUS_SUCCESS);
        EXPECT_TRUE(receiveChannels().empty());
    }
}

// What the host transmit stream's step of ADD_DEVICES takes back when it fails: creating it takes
// back only the new units; reshaping the running stream fails for every unit, which all leave (a
// client that did not send it directly hears of it); a stream that will not start again is only
// reported.
TEST_F(UnitsTest, AFailedTransmitStepTakesBackWhatTheAddDid)
{
    JMDBUS_DEVICE_ENTRY huge = unit(kUnitB, 2, 6);
    huge.Streams[1].BufferCount = 2000;  // more than a stream object holds
    struct Case {
        const char* name;
        bool firstRunning;  // unit A joined and streaming before
        ULONG refused;      // request the stack refuses from then on (0: none)
        JMDBUS_DEVICE_ENTRY second;
        bool direct;
        ULONG unitsAfter;
        ULONG notified;  // bits the panel sees (0: none)
    };
    const Case cases[] = {
        {"the host transmit stream cannot be made", false, 0, huge, true, 0, 0},
        {"the running stream cannot take the new unit", true, REQUEST_ISOCH_ALLOCATE_RESOURCES, unit(kUnitB, 2, 6), true, 0, 0},
        {"the same, not direct", true, REQUEST_ISOCH_ALLOCATE_RESOURCES, unit(kUnitB, 2, 6), false, 0,
         JMDBUS_NOTIFY_FAILED | JMDBUS_NOTIFY_DEVICES},
        {"the stream does not start again", true, REQUEST_ISOCH_TALK, unit(kUnitB, 2, 6), true, 2, 0},
    };
    HANDLE panel = client(u"\\jmdcpl");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.firstRunning) {
            ASSERT_EQ(add({unit(kUnitA, 1, 5)})->Status, JMDBUS_STATUS_SUCCESS);
            auto start = command(JMDBUS_CMD_START_STREAMING, true);
            ASSERT_TRUE(send(m, *start).ok);
            ASSERT_EQ(start->Status, JMDBUS_STATUS_SUCCESS);
            ASSERT_TRUE(transmit()->running);
        }
        jmdbus::testing::with([&](jmdbus::testing::State& s) {
            if (k.refused) s.refusedFunctions.insert(k.refused);
        });
        const auto wait = waitNotification(panel);
        auto c = command(JMDBUS_CMD_ADD_DEVICES, k.direct);
        c->SampleRate = 48000;
        c->WordClockMaster = -1;
        c->DeviceCount = 1;
        c->Devices[0] = k.second;
        ASSERT_TRUE(send(m, *c).ok);
        EXPECT_EQ(c->Status, JMDBUS_STATUS_PARTIAL);
        if (k.notified) {
            ASSERT_TRUE(completed(*wait));
            EXPECT_EQ(bitsOf(*wait), k.notified);
        } else {
            EXPECT_FALSE(wait->done());
        }
        CancelIo(panel);
        jmdbus::testing::with([](jmdbus::testing::State& s) { s.refusedFunctions.clear(); });
        const auto table = deviceTable(m);
        EXPECT_EQ(table->UnitCount, k.unitsAfter);
        if (k.unitsAfter == 0) {
            EXPECT_EQ(table->Header.SampleRate, 0u);
            EXPECT_EQ(transmit(), nullptr);
            EXPECT_TRUE(receiveChannels().empty());
        } else {
            EXPECT_EQ(table->Header.HostStream.ChannelCount, 16u);
            EXPECT_EQ(receiveChannels(), (std::vector<ULONG>{5, 6}));
            remove(m, {kUnitA, kUnitB});
        }
    }
}

// The host transmit stream is reshaped for a unit that joins or leaves while no other pass can take
// it: a bus reset's restart pass that runs after its stop starts nothing on the resources the
// reshape then frees, and the stream talks again on the resources it holds afterwards.
TEST_F(UnitsTest, ARestartPassAfterTheHostStreamStoppedForAReshapeLeavesItAlone)
{
    const auto setHook = reinterpret_cast<decltype(&jmdbusProbeSetHook)>(dlsym(image, "jmdbusProbeSetHook"));
    const auto restartPass = reinterpret_cast<decltype(&jmdbusProbeRestartStreams)>(dlsym(image, "jmdbusProbeRestartStreams"));
    ASSERT_TRUE(setHook && restartPass);
    ASSERT_EQ(add({unit(kUnitA, 1, 5)})->Status, JMDBUS_STATUS_SUCCESS);
    auto start = command(JMDBUS_CMD_START_STREAMING, true);
    ASSERT_TRUE(send(m, *start).ok);
    ASSERT_TRUE(transmit()->running);
    struct Seen {
        void (*pass)();
        int steps = 0;
        long passTalks = 0;
        static long talks()
        {
            return jmdbus::testing::with([](jmdbus::testing::State& s) {
                return long(std::count(s.functions.begin(), s.functions.end(), ULONG(REQUEST_ISOCH_TALK)));
            });
        }
    } seen{restartPass};
    setHook(
        [](jmdbus::ProbeStep step, void* context) {
            auto& s = *static_cast<Seen*>(context);
            if (step != jmdbus::ProbeStep::HostStreamStopped) return;
            ++s.steps;
            const long before = Seen::talks();
            s.pass();
            s.passTalks += Seen::talks() - before;
        },
        &seen);
    for (const bool joins : {true, false}) {
        SCOPED_TRACE(joins ? "a unit joins" : "the unit leaves again");
        seen.steps = 0;
        seen.passTalks = 0;
        EXPECT_EQ((joins ? add({unit(kUnitB, 2, 6)}) : remove(m, {kUnitB}))->Status, JMDBUS_STATUS_SUCCESS);
        EXPECT_EQ(seen.steps, 1);
        EXPECT_EQ(seen.passTalks, 0) << "the restart pass started the stream being reshaped";
        ASSERT_TRUE(transmit()->running);
        const bool talksOnItsResources = jmdbus::testing::with([](jmdbus::testing::State& s) {
            const auto& f = s.functions;
            const auto lastTalk = std::find(f.rbegin(), f.rend(), ULONG(REQUEST_ISOCH_TALK));
            const auto lastAllocation = std::find(f.rbegin(), f.rend(), ULONG(REQUEST_ISOCH_ALLOCATE_RESOURCES));
            return lastTalk < lastAllocation;  // counted from the end: the talk came later
        });
        EXPECT_TRUE(talksOnItsResources) << "the stream did not talk again after the reshape";
    }
    setHook(nullptr, nullptr);
}

// The registry's buffer values and bus speed, read before the first unit joins, shape the streams:
// the host transmit stream takes the first two buffer values and the speed override, receive
// streams the last two values and the command's speed.
TEST_F(UnitsTest, TheRegistryOverridesShapeTheStreams)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\DriverEnv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const DWORD ibs[4] = {5, 40, 6, 50};
    const DWORD speed = 2;
    EXPECT_EQ(RegSetValueExW(key, u"ibsData", 0, REG_BINARY, reinterpret_cast<const BYTE*>(ibs), sizeof ibs), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, u"bsCustom", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&speed), sizeof speed), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(add({unit(kUnitA, 1, 5)})->Status, JMDBUS_STATUS_SUCCESS);
    CJmrFWStream* t = transmit();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->speed, 2u);
    EXPECT_EQ(t->bufferCount, 5u);
    EXPECT_EQ(t->packetsPerBuffer, 40u);
    CJmrFWStream* r = engine().receiveSlots[0];
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->speed, 4u);
    EXPECT_EQ(r->bufferCount, 6u);
    EXPECT_EQ(r->packetsPerBuffer, 50u);
}

// A unit with MIDI ports takes the lowest free unit slot, and gives it back when it leaves: the
// MIDI-out pin names of its ports are kept under that slot's GUID.
TEST_F(UnitsTest, UnitsWithMidiPortsTakeTheLowestFreeUnitSlot)
{
    const auto pinName = [](const char16_t* guid) {
        std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\";
        key += guid;
        char16_t name[64] = {};
        DWORD size = sizeof name;
        HKEY k;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::u16string();
        const LONG e = RegQueryValueExW(k, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(k);
        return e == ERROR_SUCCESS ? std::u16string(name) : std::u16string();
    };
    const auto named = [](ULONG64 id, ULONG number, ULONG rx, const char* name, ULONG ports) {
        JMDBUS_DEVICE_ENTRY e = unit(id, number, rx, 8, 8, ports);
        setText(e.DeviceName, name);
        setText(e.Streams[1].MidiPortNames[0], "Port");
        return e;
    };
    constexpr const char16_t* kSlot0 = u"{D4549845-F125-4786-85FD-A3E18224C39F}";
    constexpr const char16_t* kSlot1 = u"{0B204BB3-C7B8-43D3-85FE-1B31E837C661}";
    addUnits(m, {named(kUnitA, 1, 5, "Alpha", 1), named(kUnitB, 2, 6, "Beta", 0), named(kUnitC, 3, 7, "Gamma", 1)});
    EXPECT_EQ(pinName(kSlot0), u"Alpha Port");
    EXPECT_EQ(pinName(kSlot1), u"Gamma Port") << "the unit without ports takes no slot";
    remove(m, {kUnitA});
    addUnits(m, {named(0x44, 4, 8, "Delta", 1)});
    EXPECT_EQ(pinName(kSlot0), u"Delta Port");
    EXPECT_EQ(pinName(kSlot1), u"Gamma Port");
}

// Clock-source and digital I/O indices of a new unit: only index < count, and only 0 for an empty list.
TEST_F(UnitsTest, IndexChecksOfANewUnit)
{
    struct Case {
        ULONG count, index;
        bool accepted;
    };
    const Case cases[] = {{0, 0, true}, {0, 1, false}, {2, 1, true}, {2, 2, false}, {8, 7, true}, {9, 0, false}};
    for (bool clock : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(clock ? "clock sources " : "digital I/O modes ") + std::to_string(k.count) + "/" +
                         std::to_string(k.index));
            JMDBUS_DEVICE_ENTRY u = unit(kUnitA, 1, 5);
            if (clock) {
                u.ClockSources.Count = k.count;
                u.ClockSources.CurrentIndex = k.index;
            } else {
                u.DigitalIoModes.Count = k.count;
                u.DigitalIoModes.CurrentMode = k.index;
            }
            const auto c = add({u});
            EXPECT_EQ(c->Status, k.accepted ? JMDBUS_STATUS_SUCCESS : JMDBUS_STATUS_PARTIAL);
            EXPECT_EQ(c->Devices[0].Result, k.accepted ? JMDBUS_STATUS_SUCCESS : JMDBUS_STATUS_OUT_OF_RANGE);
            EXPECT_EQ(deviceTable(m)->UnitCount, k.accepted ? 1u : 0u);
            if (k.accepted) remove(m, {kUnitA});
        }
    }
}

// The installation tools remove the units with the list SYSTEM_INFO gives them.
TEST_F(UnitsTest, RemoveDevicesIsServedFromAHandleThatIsNotTheManagers)
{
    addUnits(m, {unit(kUnitA, 1, 5), unit(kUnitB, 2, 6)});
    HANDLE installer = client(u"\\jmdinstall", false);
    HANDLE panel = client(u"\\jmdcpl");
    const auto wait = waitNotification(panel);
    const auto info = systemInfo(installer);
    auto c = command(JMDBUS_CMD_REMOVE_DEVICES);
    c->DeviceCount = info->DeviceCount;
    for (ULONG i = 0; i < info->DeviceCount; ++i) c->Devices[i] = info->Devices[i];
    const Result r = send(installer, *c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    ASSERT_TRUE(completed(*wait));
    EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_DEVICES);
    EXPECT_EQ(deviceTable(m)->UnitCount, 0u);
    EXPECT_EQ(transmit(), nullptr);
}

// The unit whose stream the computer follows leaves: the computer runs on its own clock again.
TEST_F(UnitsTest, RemovingTheFollowedUnitEndsFollowing)
{
    addUnits(m, {unit(kUnitA, 1, 5), unit(kUnitB, 2, 6)}, 48000, 6);
    EXPECT_EQ(systemInfo(m)->Header.WordClockMaster, 6);
    CJmrFWStream* t = transmit();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->ownTiming);
    EXPECT_NE(engine().wordClockSource, nullptr);
    EXPECT_EQ(remove(m, {kUnitB})->Status, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(systemInfo(m)->Header.WordClockMaster, -1);
    JMDBUS_DRIVER_STATUS status{};
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &status, sizeof status).ok);
    EXPECT_EQ(status.Flags & JMDBUS_DRIVER_HOST_IS_MASTER, JMDBUS_DRIVER_HOST_IS_MASTER);
    ASSERT_EQ(transmit(), t);
    EXPECT_TRUE(t->ownTiming);
    EXPECT_EQ(t->syncSource, nullptr);
    EXPECT_EQ(engine().wordClockSource, nullptr);
}

// ---- WDM routing of the stream slots ---------------------------------------------------------------

struct RoutingTest : UnitsTest {
    // The WDM channel each slot of the stream carries (0: none), up to its PCM channels; a slot
    // labelled as routed without a channel, or the other way round, shows as -1.
    static std::vector<int> wdmChannels(const CJmrFWStream* s)
    {
        std::vector<int> out;
        for (ULONG x = 0; x < s->pcmChannels; ++x) {
            const bool labelled = s->slotTable[x].Label == 0x42;
            const ULONG c = s->wdmChannelOfSlot[x];
            out.push_back(labelled == (c != 0) ? int(c) : -1);
        }
        return out;
    }
    CJmrFWStream* receiveOf(ULONG64 id)
    {
        const auto table = deviceTable(m);
        for (ULONG i = 0; i < table->UnitCount; ++i)
            if (table->Units[i].Entry.DeviceId == id) return reinterpret_cast<CJmrFWStream*>(table->Units[i].Entry.Streams[0].StreamHandle);
        return nullptr;
    }
    JMDBUS_WDM_ROUTING_EXTENDED applied()
    {
        JMDBUS_STREAM_PARAMETER p{};
        p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_WDM_ROUTING;
        EXPECT_TRUE(control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p).ok);
        JMDBUS_WDM_ROUTING_EXTENDED out;
        std::memcpy(&out, p.Values, sizeof out);
        return out;
    }
    DWORD setExtended(const JMDBUS_WDM_ROUTING_EXTENDED& routing)
    {
        JMDBUS_STREAM_PARAMETER p{};
        p.Flags = JMDBUS_STREAM_PARAMETER_SET | JMDBUS_STREAM_PARAMETER_WDM_ROUTING;
        std::memcpy(p.Values, &routing, sizeof routing);
        const Result r = control(m, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p);
        return r.ok ? 0 : r.error;
    }
    static void storeMap(const void* data, DWORD size)
    {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\AudioAssignment", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, u"Map", 0, REG_BINARY, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

JMDBUS_WDM_ROUTING_EXTENDED extended(JMDBUS_WDM_ROUTING pair, std::vector<LONG> playback, std::vector<LONG> capture)
{
    JMDBUS_WDM_ROUTING_EXTENDED r{};
    r.Routing = pair;
    for (ULONG i = 0; i < 6; ++i) {
        r.PlaybackExtra[i] = i < playback.size() ? playback[i] : -1;
        r.CaptureExtra[i] = i < capture.size() ? capture[i] : -1;
    }
    return r;
}

std::vector<int> plain(size_t n)
{
    return std::vector<int>(n, 0);
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Without a stored routing the first enabled unit's channels carry the WDM channels in order, as
// far as both have them (6 playback and 2 capture channels by default); no WDM samples are taken
// while no playback client is attached.
TEST_F(RoutingTest, TheDefaultRoutingUsesTheFirstUnitsFirstSlots)
{
    struct Case {
        const char* name;
        ULONG txChannels;
        std::vector<int> slots;
        std::vector<LONG> extra;
    };
    const Case cases[] = {
        {"8 channels", 8, std::vector<int>{1, 2, 3, 4, 5, 6} + plain(2), {2, 3, 4, 5, -1, -1}},
        {"4 channels", 4, std::vector<int>{1, 2, 3, 4}, {2, 3, -1, -1, -1, -1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        addUnits(m, {unit(kUnitA, 1, 5, 8, k.txChannels)}, 48000, -1, false);
        CJmrFWStream* t = transmit();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(wdmChannels(t), plain(k.txChannels)) << "no routing before the unit is enabled";
        ULONG64 all = 0;
        ASSERT_TRUE(control(m, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0).ok);
        EXPECT_EQ(wdmChannels(t), k.slots);
        for (ULONG x = 0; x < t->pcmChannels; ++x) EXPECT_EQ(t->wdmRouted[x], 0u);
        CJmrFWStream* rx = receiveOf(kUnitA);
        ASSERT_NE(rx, nullptr);
        EXPECT_EQ(wdmChannels(rx), (std::vector<int>{1, 2} + plain(6)));
        EXPECT_TRUE(rx->wdmCaptureSource);
        const auto r = applied();
        EXPECT_EQ(r.Routing.PlaybackDeviceId, kUnitA);
        EXPECT_EQ(r.Routing.PlaybackLeft, 0u);
        EXPECT_EQ(r.Routing.PlaybackRight, 1u);
        EXPECT_EQ(std::vector<LONG>(r.PlaybackExtra, r.PlaybackExtra + 6), k.extra);
        EXPECT_EQ(r.Routing.CaptureDeviceId, kUnitA);
        EXPECT_EQ(r.Routing.CaptureRight, 1u);
        remove(m, {kUnitA});
    }
}

// A unit's channels sit in the host transmit stream after those of every unit before it, enabled
// or not; the capture side marks the named unit's own receive stream.
TEST_F(RoutingTest, ASecondUnitsPlaybackRoutingStartsAfterTheFirstUnitsChannels)
{
    struct Case {
        const char* name;
        bool firstEnabled;
        ULONG captureLeft, captureRight;
        std::vector<int> capture;  // the second unit's receive slots
    };
    for (const Case& k : {Case{"both units enabled", true, 2, 3, {0, 0, 1, 2, 0, 0, 0, 0}},
                          Case{"the first unit not enabled yet", false, 3, 2, {0, 0, 2, 1, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(k.name);
        addUnits(m, {unit(kUnitA, 1, 5, 8, 8), unit(kUnitB, 2, 6, 8, 10)}, 48000, -1, false);
        for (ULONG64 id : k.firstEnabled ? std::vector<ULONG64>{kUnitA, kUnitB} : std::vector<ULONG64>{kUnitB})
            ASSERT_TRUE(control(m, IOCTL_JMDBUS_ENABLE_DEVICE, &id, sizeof id, nullptr, 0).ok);
        HANDLE panel = client(u"\\jmdcpl");
        const auto wait = waitNotification(panel);
        JMDBUS_WDM_ROUTING routing{kUnitB, 0, 1, kUnitB, k.captureLeft, k.captureRight};
        ASSERT_TRUE(control(m, IOCTL_JMDBUS_SET_WDM_ROUTING, &routing, sizeof routing, nullptr, 0).ok);
        ASSERT_TRUE(completed(*wait));
        EXPECT_EQ(bitsOf(*wait), JMDBUS_NOTIFY_WDM_ROUTING);
        CJmrFWStream* t = transmit();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(wdmChannels(t), (plain(8) + std::vector<int>{1, 2, 3, 4, 5, 6} + plain(4)));
        CJmrFWStream* a = receiveOf(kUnitA);
        CJmrFWStream* b = receiveOf(kUnitB);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(wdmChannels(b), k.capture);
        EXPECT_TRUE(b->wdmCaptureSource);
        EXPECT_EQ(wdmChannels(a), plain(8));
        EXPECT_FALSE(a->wdmCaptureSource);
        // The first unit goes: the second unit's channels move to the start of the stream.
        remove(m, {kUnitA});
        EXPECT_EQ(wdmChannels(t), (std::vector<int>{1, 2, 3, 4, 5, 6} + plain(4)));
        remove(m, {kUnitB});
    }
}

// A new routing while a playback client owns the routed slots moves them, owner and all; the
// slots it leaves carry nothing.
TEST_F(RoutingTest, ARoutingChangeKeepsTheAttachedPlaybackClient)
{
    addUnits(m, {unit(kUnitA, 1, 5, 8, 8)});
    CJmrFWStream* t = transmit();
    ASSERT_NE(t, nullptr);
    int child = 0;  // stands for the audio child that attached
    for (ULONG x = 0; x < 6; ++x) {
        t->wdmOwner[x] = &child;
        t->wdmRouted[x] = 1;
    }
    JMDBUS_WDM_ROUTING routing{kUnitA, 7, 6, kUnitA, 0, 1};
    ASSERT_TRUE(control(m, IOCTL_JMDBUS_SET_WDM_ROUTING, &routing, sizeof routing, nullptr, 0).ok);
    // WDM channels 1 and 2 on slots 7 and 6, channels 3 to 6 beyond the unit's 8.
    EXPECT_EQ(wdmChannels(t), (plain(6) + std::vector<int>{2, 1}));
    for (ULONG x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(t->wdmRouted[x], x >= 6 ? 1u : 0u);
        EXPECT_EQ(t->wdmOwner[x], x >= 6 ? static_cast<void*>(&child) : nullptr);
    }
    for (ULONG x = 6; x < 8; ++x) t->wdmOwner[x] = nullptr;
}

TEST_F(RoutingTest, ExtendedRoutingIsCheckedAppliedAndStored)
{
    addUnits(m, {unit(kUnitA, 1, 5, 4, 8), unit(kUnitB, 2, 6, 8, 10)});
    HANDLE panel = client(u"\\jmdcpl");
    struct Case {
        const char* name;
        JMDBUS_WDM_ROUTING_EXTENDED routing;
        DWORD error;
        bool notified;
    };
    const Case cases[] = {
        {"channels 1 and 2 equal", extended({kUnitA, 3, 3, kUnitA, 0, 1}, {}, {}), ERROR_INVALID_PARAMETER, false},
        {"channel 2 beyond the stream", extended({kUnitA, 0, 8, kUnitA, 0, 1}, {}, {}), ERROR_INVALID_PARAMETER, false},
        {"capture beyond the stream", extended({kUnitA, 0, 1, kUnitA, 0, 4}, {}, {}), ERROR_INVALID_PARAMETER, false},
        {"channel 3 above 64", extended({kUnitA, 0, 1, kUnitA, 0, 1}, {65}, {}), ERROR_INVALID_PARAMETER, false},
        {"channel 4 below -1", extended({kUnitA, 0, 1, kUnitA, 0, 1}, {2, -2}, {}), ERROR_INVALID_PARAMETER, false},
        {"channel 5 twice", extended({kUnitA, 0, 1, kUnitA, 0, 1}, {2, 3, 1}, {}), ERROR_INVALID_PARAMETER, false},
        {"unknown unit", extended({kUnitC, 0, 1, kUnitA, 0, 1}, {}, {}), ERROR_INVALID_PARAMETER, false},
        {"valid", extended({kUnitB, 7, 6, kUnitA, 3, 2}, {0, 9, 1, -1, 2, 3}, {0, 1}), 0, true},
        {"unchanged", extended({kUnitB, 7, 6, kUnitA, 3, 2}, {0, 9, 1, -1, 2, 3}, {0, 1}), 0, false},
        {"a change beyond the WDM channels is none", extended({kUnitB, 7, 6, kUnitA, 3, 2}, {0, 9, 1, -1, 4, 5}, {1, 0}), 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto before = applied();
        const auto wait = waitNotification(panel);
        EXPECT_EQ(setExtended(k.routing), k.error);
        EXPECT_EQ(wait->done(), k.notified);
        CancelIo(panel);
        const auto after = applied();
        if (k.error) {
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "nothing changed";
        }
    }
    // WDM channels 1 to 6 of the last valid routing (7, 6, 0, 9 beyond the stream, 1, unused) on
    // the second unit's slots after the first unit's 8; capture on the first unit's channels 3, 2.
    const auto r = applied();
    EXPECT_EQ(r.Routing.PlaybackLeft, 7u);
    EXPECT_EQ(std::vector<LONG>(r.PlaybackExtra, r.PlaybackExtra + 6), (std::vector<LONG>{0, 9, 1, -1, -1, -1}));
    EXPECT_EQ(std::vector<LONG>(r.CaptureExtra, r.CaptureExtra + 6), (std::vector<LONG>(6, -1)));
    EXPECT_EQ(wdmChannels(transmit()), (plain(8) + std::vector<int>{3, 5, 0, 0, 0, 0, 2, 1, 0, 4}));
    EXPECT_EQ(wdmChannels(receiveOf(kUnitA)), (std::vector<int>{0, 0, 2, 1}));
    EXPECT_EQ(wdmChannels(receiveOf(kUnitB)), plain(8));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\AudioAssignment", 0, KEY_READ, &key), ERROR_SUCCESS);
    JMDBUS_WDM_ROUTING_EXTENDED map{};
    DWORD size = sizeof map;
    EXPECT_EQ(RegQueryValueExW(key, u"Map", nullptr, nullptr, reinterpret_cast<BYTE*>(&map), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(std::memcmp(&map, &r, sizeof map), 0);
}

// The stored routing is read when units join while the WDM endpoints have no channels, in its
// 80-byte form or the old two-channel form, and applied when the units are enabled.
TEST_F(RoutingTest, TheStoredRoutingIsLoadedWhenUnitsJoin)
{
    struct Case {
        const char* name;
        bool old;
        std::vector<int> playback;  // the second unit's 10 slots
    };
    for (const Case& k :
         {Case{"extended", false, {0, 0, 1, 2, 3, 0, 5, 0, 0, 0}}, Case{"two-channel", true, {0, 0, 1, 2, 3, 4, 5, 6, 0, 0}}}) {
        SCOPED_TRACE(k.name);
        const JMDBUS_WDM_ROUTING pair{kUnitB, 2, 3, kUnitB, 1, 0};
        const auto map = extended(pair, {4, -1, 6}, {});
        if (k.old) storeMap(&pair, sizeof pair);
        else storeMap(&map, sizeof map);
        addUnits(m, {unit(kUnitA, 1, 5, 8, 8), unit(kUnitB, 2, 6, 8, 10)});
        EXPECT_EQ(wdmChannels(transmit()), plain(8) + k.playback);
        EXPECT_EQ(wdmChannels(receiveOf(kUnitB)), (std::vector<int>{2, 1} + plain(6)));
        remove(m, {kUnitA, kUnitB});
    }
}

}  // namespace
}  // namespace jmdbus::testing
