// CPCTransporter against jmdbus on the bed: the configuration family, the handler lists and the
// two-phase road of another client's change.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "sim/io.h"
#include "lib1394/testing/transport_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;

constexpr ULONG64 kUnitA = 0x0003DB0001000001ull;
constexpr ULONG64 kUnitB = 0x0003DB0001000002ull;

std::unique_ptr<PCDeviceEntry[]> entries()
{
    auto u = std::make_unique<PCDeviceEntry[]>(3);
    std::memset(u.get(), 0, sizeof(PCDeviceEntry) * 3);
    const ULONG64 ids[] = {kUnitA, kUnitB};
    for (ULONG i = 0; i < 2; ++i) {
        PCDeviceEntry& e = u[i];
        e.deviceId = ids[i];
        e.deviceNumber = i + 1;
        e.modelId = 0x100012 - i;
        std::strcpy(e.vendorText, i ? "HT470R" : "HT470DS");
        std::strcpy(e.modelText, "Model text");
        std::strcpy(e.deviceName, i ? "Rack" : "Desk");
        e.clockSourceCount = 2;
        std::strcpy(e.clockSourceNames[0], "Internal");
        std::strcpy(e.clockSourceNames[1], "Word clock");
        e.digitalIoModeCount = 2;
        std::strcpy(e.digitalIoModeNames[1], "ADAT");
        e.receive.channel = 5 + i;
        e.receive.channelCount = 8;
        e.receive.portCount = 1;
        std::strcpy(e.receive.channelNames[7], "In 8");
        e.transmit.channel = 0;
        e.transmit.channelCount = 8;
        e.transmit.portCount = 1;
        // The connection manager's 64 per-channel words, zero bytes and all.
        for (int k = 0; k < 256; ++k) {
            e.receive.name[k] = char((k * 7 + i) & 0xFF);
            e.transmit.name[k] = char((k * 13 + i) & 0xFF);
        }
    }
    return u;
}

const PCStreamSettings kSettings = {800, 48000, -1, 4, 8, 4, 8};

struct Codes {
    std::mutex m;
    std::vector<ULONG> codes;
    std::vector<DWORD> threads;
    void add(ULONG code)
    {
        std::lock_guard g(m);
        codes.push_back(code);
        threads.push_back(GetCurrentThreadId());
    }
    bool has(ULONG code)
    {
        std::lock_guard g(m);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};
void onCode(ULONG code, void* user)
{
    static_cast<Codes*>(user)->add(code);
}

class PCTransporter : public TransportBed {
public:
    C1394NodeRecord* localRecord()
    {
        C1394NodeRecord* r = nullptr;
        EXPECT_EQ(bus->GetLocalDeviceOID(&r), 0u);
        return r;
    }
    std::unique_ptr<CPCTransporter> open()
    {
        ULONG status = 0;
        auto pc = make<CPCTransporter>(&status, bus.get(), localRecord());
        EXPECT_EQ(status, 0u);
        if (pc) {
            EXPECT_EQ(whileAdvancing([&] { return pc->Open(); }), 0u);
        }
        return pc;
    }
    ULONG add(CPCTransporter& pc, ULONG count = 2, PCStreamSettings s = kSettings)
    {
        auto u = entries();
        return whileAdvancing([&] { return pc.AddDevices(count, u.get(), &s); });
    }
    ULONG table(CPCTransporter& pc, ULONG* count, PCDeviceEntry* out, PCStreamSettings* s)
    {
        return whileAdvancing([&] { return pc.GetDeviceTable(count, out, s); });
    }
    ULONG unitsInDriver(CPCTransporter& pc)
    {
        ULONG count = 99;
        auto out = std::make_unique<PCDeviceEntry[]>(3);
        PCStreamSettings s{};
        EXPECT_EQ(table(pc, &count, out.get(), &s), 0u);
        return count;
    }
    // The bus driver's isochronous contexts on the host controller that run (talk or listen).
    size_t runningStreams()
    {
        size_t n = 0;
        for (const auto& s : host().isochStreams()) n += s.running ? 1 : 0;
        return n;
    }
};

TEST_F(PCTransporter, ConstructionRemovesUnitsAnEarlierRunLeft)
{
    openAll();
    {
        auto first = open();
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(add(*first), 0u);
        EXPECT_EQ(unitsInDriver(*first), 2u);
        ASSERT_EQ(whileAdvancing([&] { return first->Close(); }), 0u);
    }
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(unitsInDriver(*pc), 0u);
}

TEST_F(PCTransporter, DeviceTableRoundTrip)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(add(*pc), 0u);
    ULONG count = 0;
    auto out = std::make_unique<PCDeviceEntry[]>(3);
    PCStreamSettings s{};
    ASSERT_EQ(table(*pc, &count, out.get(), &s), 0u);
    ASSERT_EQ(count, 2u);
    auto in = entries();
    for (ULONG i = 0; i < 2; ++i) {
        const PCDeviceEntry& e = out[i];
        EXPECT_EQ(e.deviceId, in[i].deviceId);
        EXPECT_EQ(e.modelId, in[i].modelId);
        EXPECT_EQ(e.valid, 1u);
        const auto* raw = reinterpret_cast<const char*>(&e);
        EXPECT_STREQ(raw + 16, in[i].vendorText);
        EXPECT_STREQ(raw + 48, "Model text");
        EXPECT_STREQ(raw + 80, in[i].deviceName);
        EXPECT_EQ(e.receive.channel, in[i].receive.channel);
        EXPECT_EQ(e.receive.channelCount, 8u);
        EXPECT_STREQ(e.receive.channelNames[7], "In 8");
        EXPECT_EQ(e.transmit.channelCount, 8u);
        EXPECT_EQ(std::memcmp(e.receive.name, in[i].receive.name, 256), 0) << "the per-channel words come back unchanged";
        EXPECT_EQ(std::memcmp(e.transmit.name, in[i].transmit.name, 256), 0);
        EXPECT_STREQ(e.clockSourceNames[1], "Word clock");
        EXPECT_STREQ(e.digitalIoModeNames[1], "ADAT");
    }
    // The 28-byte settings: the speed as given, the driver's rate and master, the stream words.
    EXPECT_EQ(s.busSpeed, 800u);
    EXPECT_EQ(s.sampleRate, 48000u);
    EXPECT_EQ(s.wordClockMaster, -1);
    EXPECT_EQ(s.receiveBuffers, 4u);
    EXPECT_EQ(s.receivePackets, 8u);
    EXPECT_EQ(s.transmitBuffers, 4u);
    EXPECT_EQ(s.transmitPackets, 8u);
    // The name cache holds the words byte for byte.
    EXPECT_EQ(std::memcmp(pc->nameCache(1).transmitName, in[1].transmit.name, 256), 0);
}

TEST_F(PCTransporter, LimitsAndTheNameCacheAreRefusedBeforeSending)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    const ULONG generation = whileAdvancing([&] { return pc->GetGeneration(); });
    PCStreamSettings bad = kSettings;
    bad.sampleRate = 32000;
    EXPECT_EQ(add(*pc, 2, bad), FWERR_INVALID_PARAMETER);
    bad = kSettings;
    bad.busSpeed = 300;
    EXPECT_EQ(add(*pc, 2, bad), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(add(*pc, 0), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(whileAdvancing([&] { return pc->GetGeneration(); }), generation);  // nothing sent
    // Two connected, two more would need a fourth name-cache line.
    ASSERT_EQ(add(*pc), 0u);
    auto more = entries();
    more[0].deviceId = 0x0003DB0001000003ull;
    more[1].deviceId = 0x0003DB0001000004ull;
    EXPECT_EQ(whileAdvancing([&] { return pc->AddDevices(2, more.get(), &kSettings); }), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(unitsInDriver(*pc), 2u);
    // Removing them empties the cache and forgets rate and speed.
    const ULONG64 ids[] = {kUnitA, kUnitB};
    ASSERT_EQ(whileAdvancing([&] { return pc->RemoveDevices(2, ids); }), 0u);
    EXPECT_EQ(unitsInDriver(*pc), 0u);
    EXPECT_EQ(pc->nameCache(0).deviceId, 0u);
    ULONG syt = 5;
    EXPECT_EQ(pc->GetSytInterval(0, &syt), FWERR_RATE_UNAVAILABLE);
    EXPECT_EQ(syt, 0u);
    EXPECT_EQ(whileAdvancing([&] { return pc->RemoveDevices(1, ids); }), FWERR_INVALID_PARAMETER);  // none left
}

TEST_F(PCTransporter, PushDeviceState)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    Codes codes;
    ASSERT_EQ(pc->AddNotificationHandler(&onCode, &codes), 0u);
    ASSERT_EQ(pc->AddNotificationHandler(&onCode, &codes), 0u);  // one entry
    ASSERT_EQ(add(*pc), 0u);
    const ULONG generation = whileAdvancing([&] { return pc->GetGeneration(); });
    auto u = entries();
    // The two bits that carry no command: nothing sent.
    ASSERT_EQ(whileAdvancing([&] { return pc->PushDeviceState(0x800 | 0x1000, 2, u.get(), &kSettings); }), 0u);
    EXPECT_EQ(whileAdvancing([&] { return pc->GetGeneration(); }), generation);
    // A new name reaches the driver and its notification the handler (code 9: bit 0x100).
    std::strcpy(u[1].deviceName, "Stage");
    ASSERT_EQ(whileAdvancing([&] { return pc->PushDeviceState(PC_CHANGE_DEVICE_NAME, 2, u.get(), &kSettings); }), 0u);
    ASSERT_TRUE(settle([&] { return codes.has(9); }));
    ULONG count = 0;
    auto out = std::make_unique<PCDeviceEntry[]>(3);
    PCStreamSettings s{};
    ASSERT_EQ(table(*pc, &count, out.get(), &s), 0u);
    EXPECT_STREQ(out[1].deviceName, "Stage");
    // A unit without its id refuses the whole call.
    u[0].deviceId = 0;
    EXPECT_EQ(whileAdvancing([&] { return pc->PushDeviceState(PC_CHANGE_DEVICE_NAME, 2, u.get(), &kSettings); }), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(pc->RemoveNotificationHandler(&onCode, &codes), 0u);
    EXPECT_EQ(pc->RemoveNotificationHandler(&onCode, &codes), FWERR_NOT_FOUND);
}

// Another client's sample-rate change: the device request reaches the handler on the message
// thread, the manager pushes the rest of its state and completes the request, the client's command
// completes and the sample-rate notification follows.
TEST_F(PCTransporter, TheTwoPhaseRoad)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    Codes requests, notes;
    ASSERT_EQ(pc->AddDeviceRequestHandler(&onCode, &requests), 0u);
    ASSERT_EQ(pc->AddNotificationHandler(&onCode, &notes), 0u);
    ASSERT_EQ(add(*pc), 0u);
    ULONG64 target = 7;
    EXPECT_EQ(pc->GetDeviceRequestTarget(&target), FWERR_NO_REQUEST_TARGET);  // nothing pending

    HANDLE panel = openBus(u"\\jmdcpl", true);
    ASSERT_NE(panel, INVALID_HANDLE_VALUE);
    auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
    std::memset(c.get(), 0, sizeof *c);
    c->SubCommand = JMDBUS_CMD_SET_SAMPLE_RATE;
    c->SampleRate = 96000;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    // The driver pends the command for the manager only while the manager's device-request wait
    // is pending (else it carries the command out at once), and tells a notification only to a
    // wait pending when it comes: on a loaded machine the library's threads may not have issued
    // them yet when the calls before return.
    waitForPendingWaits(IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, 1);
    waitForPendingWaits(IOCTL_JMDBUS_WAIT_NOTIFICATION, 1);
    const BOOL done = DeviceIoControl(panel, IOCTL_JMDBUS_CONFIG_COMMAND, c.get(), sizeof *c, c.get(), sizeof *c, &bytes, &ov);
    ASSERT_TRUE(!done && GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(settle([&] { return requests.has(1); }));
    {
        std::lock_guard g(requests.m);
        EXPECT_EQ(requests.threads[0], lib->ctrl()->GetPostThreadId());
    }
    EXPECT_EQ(pc->pendingRequest(), PC_CHANGE_SAMPLE_RATE);
    EXPECT_EQ(pc->GetDeviceRequestTarget(&target), FWERR_NO_REQUEST_TARGET);
    EXPECT_EQ(target, 7u);
    // The pending change itself is not pushed; the word-clock master is.
    auto u = entries();
    PCStreamSettings s = kSettings;
    s.sampleRate = 96000;
    waitForPendingWaits(IOCTL_JMDBUS_WAIT_NOTIFICATION, 1);
    ASSERT_EQ(whileAdvancing([&] { return pc->PushDeviceState(PC_CHANGE_SAMPLE_RATE | PC_CHANGE_WORD_CLOCK_MASTER, 2, u.get(), &s); }), 0u);
    ASSERT_TRUE(settle([&] { return notes.has(4); }));
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), DWORD(WAIT_TIMEOUT));
    // A unit removed while the request is pending: the manager posts the devices bit itself.
    waitForPendingWaits(IOCTL_JMDBUS_WAIT_NOTIFICATION, 1);  // the watcher waits again after the last one
    const ULONG64 second = kUnitB;
    ASSERT_EQ(whileAdvancing([&] { return pc->RemoveDevices(1, &second); }), 0u);
    ASSERT_TRUE(settle([&] { return notes.has(1); }));
    EXPECT_EQ(unitsInDriver(*pc), 1u);
    waitForPendingWaits(IOCTL_JMDBUS_WAIT_NOTIFICATION, 1);
    ASSERT_EQ(whileAdvancing([&] { return pc->CompleteDeviceRequest(1, 0); }), 0u);
    EXPECT_EQ(pc->pendingRequest(), kNoPendingRequest);
    ASSERT_TRUE(settle([&] { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }));
    ASSERT_TRUE(GetOverlappedResult(panel, &ov, &bytes, TRUE));
    EXPECT_EQ(c->Status, JMDBUS_STATUS_SUCCESS);
    ASSERT_TRUE(settle([&] { return notes.has(2); }));
    CloseHandle(ov.hEvent);
    CloseHandle(panel);
    EXPECT_EQ(whileAdvancing([&] { return pc->CompleteDeviceRequest(8, 0); }), FWERR_INVALID_PARAMETER);
}

// Without a pending device request the driver raises the devices bit of a removal itself: the
// manager posts nothing. A fault armed on the next posted notification must still be armed after.
TEST_F(PCTransporter, RemoveDevicesWithoutAPendingRequestPostsNothing)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    Codes notes;
    ASSERT_EQ(pc->AddNotificationHandler(&onCode, &notes), 0u);
    ASSERT_EQ(add(*pc), 0u);
    ASSERT_EQ(pc->pendingRequest(), kNoPendingRequest);
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_POST_NOTIFICATION, 1, STATUS_DEVICE_NOT_READY),
              DWORD(ERROR_SUCCESS));
    waitForPendingWaits(IOCTL_JMDBUS_WAIT_NOTIFICATION, 1);
    const ULONG64 second = kUnitB;
    ASSERT_EQ(whileAdvancing([&] { return pc->RemoveDevices(1, &second); }), 0u);
    EXPECT_EQ(unitsInDriver(*pc), 1u);
    EXPECT_TRUE(settle([&] { return notes.has(1); }));  // the driver's own
    // The armed fault is still there: this post is the first one the driver is sent.
    EXPECT_NE(JmdBusPostNotification(iface->driverHandle(), JMDBUS_NOTIFY_DEVICES), 0u);
    sim::clearRequestFaults(machine);
}

TEST_F(PCTransporter, RequestTargets)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    Codes requests;
    ASSERT_EQ(pc->AddDeviceRequestHandler(&onCode, &requests), 0u);
    ASSERT_EQ(add(*pc), 0u);
    HANDLE panel = openBus(u"\\jmdcpl", true);
    ASSERT_NE(panel, INVALID_HANDLE_VALUE);
    const struct {
        const char* what;
        ULONG sub;
        ULONG code;  // the request code the handler gets
        ULONG pending;
        ULONG64 target;
    } cases[] = {
        {"clock source", JMDBUS_CMD_SET_CLOCK_SOURCE, 3, PC_CHANGE_CLOCK_SOURCE, kUnitB},
        {"digital I/O mode", JMDBUS_CMD_SET_DIGITAL_IO_MODE, 4, PC_CHANGE_DIGITAL_IO_MODE, 0},
        {"identify", JMDBUS_CMD_IDENTIFY_DEVICE, 7, PC_CHANGE_IDENTIFY_DEVICE, kUnitB},
    };
    for (const auto& k : cases) {
        auto c = std::make_unique<JMDBUS_CONFIG_COMMAND>();
        std::memset(c.get(), 0, sizeof *c);
        c->SubCommand = k.sub;
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = kUnitB;
        c->Devices[0].ClockSources.CurrentIndex = 1;
        c->Devices[0].DigitalIoModes.CurrentMode = 1;
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        (void)DeviceIoControl(panel, IOCTL_JMDBUS_CONFIG_COMMAND, c.get(), sizeof *c, c.get(), sizeof *c, &bytes, &ov);
        ASSERT_TRUE(settle([&] { return requests.has(k.code); })) << k.what;
        EXPECT_EQ(pc->pendingRequest(), k.pending) << k.what;
        ULONG64 target = 99;
        EXPECT_EQ(pc->GetDeviceRequestTarget(&target), 0u) << k.what;
        EXPECT_EQ(target, k.target) << k.what;
        ASSERT_EQ(whileAdvancing([&] { return pc->CompleteDeviceRequest(k.code, 0); }), 0u);
        ASSERT_TRUE(settle([&] { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; })) << k.what;
        CloseHandle(ov.hEvent);
    }
    CloseHandle(panel);
}

TEST_F(PCTransporter, TheComputersAnswersAndStreaming)
{
    openAll();
    auto pc = open();
    ASSERT_NE(pc, nullptr);
    char text[256] = "x";
    EXPECT_EQ(pc->GetDeviceString(3, text), FWERR_NOT_SUPPORTED);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(pc->GetDeviceString(257, text), 0u);
    EXPECT_STREQ(text, "Raz Ar Areruz");
    EXPECT_EQ(pc->GetDeviceString(2, text), 0u);
    EXPECT_STREQ(text, "Windows");
    std::strcpy(text, "kept");
    EXPECT_EQ(pc->GetDeviceString(9, text), FWERR_NOT_SUPPORTED);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(pc->SetDeviceString(257, "x"), FWERR_NOT_SUPPORTED);
    EXPECT_EQ(pc->SetDeviceString(2, "x"), FWERR_INVALID_PARAMETER);
    ULONG ids[2] = {};
    EXPECT_EQ(pc->GetDeviceIds(3, ids), 0u);
    EXPECT_EQ(ids[0], 0xA02Du);

    ULONG v = 77, list[4] = {}, n = 0;
    const struct {
        const char* what;
        ULONG status;
    } answers[] = {
        {"max speed", pc->GetMaxSpeed(&v)},
        {"plug count", pc->GetPlugCount(0, &n)},
        {"plug speed", pc->GetPlugSpeed(0, &v)},
        {"syt interval without a rate", pc->GetSytInterval(0, &v) == FWERR_RATE_UNAVAILABLE ? 0u : 1u},
        {"clock period while not streaming", pc->GetClockPeriod(0, &v) == FWERR_RATE_UNAVAILABLE ? 0u : 1u},
        {"adjust input phase", pc->AdjustInputPhase(0, list)},
        {"plug mode", pc->GetPlugMode(0, 0, &v)},
        {"channel classes", pc->GetChannelClasses(0, 0, 4, list, &n) == FWERR_NOT_SUPPORTED ? 0u : 1u},
    };
    EXPECT_EQ(answers[0].status, 0u);
    EXPECT_EQ(answers[1].status, FWERR_NOT_SUPPORTED);
    EXPECT_EQ(answers[2].status, FWERR_NOT_SUPPORTED);
    for (size_t i = 3; i < std::size(answers); ++i) EXPECT_EQ(answers[i].status, 0u) << answers[i].what;
    EXPECT_EQ(pc->GetSupportedSampleRates(0, 0, 2, list, &n), 0u);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(list[1], 48000u);
    EXPECT_EQ(list[2], 0u);
    EXPECT_EQ(pc->GetSupportedPlugModes(0, 0, 0, list, &n), 0u);
    EXPECT_EQ(n, 0u);

    // Streaming: the driver's streams start and stop; the rate gives the timing values.
    EXPECT_EQ(pc->StopStreaming(0), 0u);  // not streaming: the driver is not called
    ASSERT_EQ(add(*pc), 0u);
    EXPECT_EQ(runningStreams(), 0u);
    ASSERT_EQ(whileAdvancing([&] { return pc->StartStreaming(0); }), 0u);
    EXPECT_GT(runningStreams(), 0u);
    bool streaming = false;
    EXPECT_EQ(pc->IsStreaming(1, &streaming), 0u);
    EXPECT_TRUE(streaming);
    EXPECT_EQ(pc->GetClockPeriod(0, &v), 0u);
    EXPECT_EQ(v, 512u);
    EXPECT_EQ(pc->GetSytInterval(0, &v), 0u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(pc->GetSytOffset(0, &v), 0u);
    EXPECT_EQ(v, 13320u);
    ASSERT_EQ(whileAdvancing([&] { return pc->StopStreaming(0); }), 0u);
    EXPECT_EQ(pc->IsStreaming(0, &streaming), 0u);
    EXPECT_FALSE(streaming);
    EXPECT_EQ(runningStreams(), 0u);
    // Close ends both threads; the object opens again.
    ASSERT_EQ(whileAdvancing([&] { return pc->Close(); }), 0u);
    EXPECT_EQ(pc->AddNotificationHandler(&onCode, nullptr), FWERR_NOT_OPEN);
    ASSERT_EQ(whileAdvancing([&] { return pc->Open(); }), 0u);
    ASSERT_EQ(whileAdvancing([&] { return pc->Close(); }), 0u);
}

}  // namespace
