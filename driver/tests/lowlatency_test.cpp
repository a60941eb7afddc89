// The low-latency client on the default bed (the 1394 bus stack with an HT470DS and an HT470R):
// the family's statuses in both record forms, the handle's close, the buffer switches against the
// machine's clock, samples from one unit's stream through the client's buffers to another unit,
// and the outputs following their unit's channels when units leave.
#include <jmdbus/jmdbus.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jmdbus/testing/bed_fixture.h"
#include "jmdbus/testing/bed_units.h"
#include "jmdbus/testing/lowlatency_client.h"
#include "simunits/models.h"

namespace {

using namespace std::chrono_literals;
using jmdbus::testing::LowLatencyTestClient;
using sim::units::Model;

constexpr ULONG kRate = jmdbus::testing::kBedRate;
constexpr ULONG kHostChannel = jmdbus::testing::kBedHostChannel;  // the computer's transmit stream
constexpr ULONG kChannels = jmdbus::testing::kBedUnitChannels;    // PCM channels of both models, each way
constexpr ULONG64 kIdDs = jmdbus::testing::kBedIdDs;
using jmdbus::testing::unitEntry;

struct LowLatencyTest : jmdbus::testing::BedFixture {
    std::vector<std::pair<sim::Ref<sim::Process>, HANDLE>> handles;
    HANDLE manager = INVALID_HANDLE_VALUE;  // the connection manager's handle

    void SetUp() override
    {
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        if (HasFatalFailure()) return;
        manager = open(u"\\jmdcm");
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        for (auto& [owner, h] : handles) {
            sim::ProcessScope s(owner);
            CloseHandle(h);
        }
        handles.clear();
        for (auto& u : buses->bed().units()) {
            u->stopTransmit();
            u->stopReceive();
        }
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(10ms);
        BedFixture::TearDown();
    }

    // A handle of the calling simulated process, closed at the end.
    HANDLE open(const char16_t* name)
    {
        const std::u16string p = interfacePath() + name;
        HANDLE h =
            CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles.emplace_back(sim::currentProcessRef(), h);
        return h;
    }
    void close(HANDLE h)
    {
        CloseHandle(h);
        const sim::Process* owner = &sim::currentProcess();
        std::erase_if(handles, [&](const auto& e) { return e.first.get() == owner && e.second == h; });
    }

    std::shared_ptr<sim::units::Unit> unit(const char* name) { return buses->bed().unit(name); }

    // Sub-commands 0 and 1 as the connection manager sends them (direct), then every unit enabled.
    ULONG configure(ULONG sub, std::initializer_list<JMDBUS_DEVICE_ENTRY> units)
    {
        return jmdbus::testing::configureUnits(manager, sub, units);
    }
    // The HT470DS sends on channel 1; the HT470R on channel 2.
    void addBothUnits() { ASSERT_EQ(jmdbus::testing::addBedUnits(manager), JMDBUS_STATUS_SUCCESS); }

    // Steps the machine's clock, running f after each step.
    void run(std::chrono::nanoseconds total, const std::function<void()>& f = nullptr, std::chrono::nanoseconds step = 1ms)
    {
        for (std::chrono::nanoseconds t{0}; t < total; t += step) {
            clock.advance(step);
            if (f) f();
        }
    }
};

// ---- the family's statuses -------------------------------------------------------------------------

class LowLatencyForms : public LowLatencyTest, public ::testing::WithParamInterface<LowLatencyTestClient::Form> {};

TEST_P(LowLatencyForms, StatusesOfTheClientsStates)
{
    // The client runs in a process of its form; a second client competes from the same process.
    sim::Ref<sim::Process> app = machine.createProcess(u"asiohost.exe", GetParam() == LowLatencyTestClient::Form::Bits32 ? 32 : 64);
    sim::ProcessScope appScope(app);
    HANDLE h = open(u"");
    HANDLE other = open(u"");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LowLatencyTestClient c(h, {GetParam()});
    LowLatencyTestClient second(other, {GetParam()});

    // Before any unit: no stream, an all-zero record; reload without a client does nothing.
    LowLatencyTestClient::Info info;
    ASSERT_TRUE(c.getInfo(&info).ok);
    EXPECT_EQ(info.status, JMDBUS_ASIO_STATUS_NO_STREAM);
    EXPECT_EQ(info.outputCount + info.inputCount + info.bufferLength + info.rateCount, 0u);
    EXPECT_EQ(c.open().status, JMDBUS_ASIO_STATUS_NO_STREAM);
    EXPECT_TRUE(c.reload());
    EXPECT_EQ(c.wait(0), -1);
    EXPECT_EQ(c.createBuffers(512, {0}, {}).status, JMDBUS_ASIO_STATUS_NOT_OPEN);

    {
        sim::ProcessScope s(process);
        addBothUnits();
    }
    ASSERT_TRUE(c.open(&info).done());
    EXPECT_EQ(info.bufferLength, 512u);
    EXPECT_EQ(info.sampleRate, kRate);
    EXPECT_EQ(info.outputCount, 2 * kChannels);
    EXPECT_EQ(info.inputCount, 2 * kChannels);
    EXPECT_STREQ(info.outputNames[kChannels], "HT470R Out 1");
    EXPECT_STREQ(info.inputNames[1], "HT470DS In 2");
    EXPECT_EQ(info.outputDeviceNumbers[0], 1u);
    EXPECT_EQ(info.outputDeviceNumbers[kChannels], 2u);
    EXPECT_EQ(info.samples32Bit, 0);

    using Fill = std::function<void(LowLatencyTestClient::BufferRequest&)>;
    const auto create = [&](ULONG length, Fill fill = nullptr) { return c.createBuffers(length, {0, 1}, {0, 1}, fill).status; };
    struct Step {
        const char* what;
        std::function<ULONG()> op;
        ULONG status;
    };
    const Step steps[] = {
        {"second open", [&] { return second.open().status; }, JMDBUS_ASIO_STATUS_IN_USE},
        {"start without buffers", [&] { return c.start().status; }, JMDBUS_ASIO_STATUS_NO_BUFFERS},
        {"stop without buffers", [&] { return c.stop().status; }, JMDBUS_ASIO_STATUS_NO_BUFFERS},
        {"dispose without buffers", [&] { return c.dispose().status; }, JMDBUS_ASIO_STATUS_NO_BUFFERS},
        {"buffers shorter than at open", [&] { return create(256); }, JMDBUS_ASIO_STATUS_BUFFER_TOO_SHORT},
        {"buffers longer than 4096", [&] { return create(4098); }, JMDBUS_ASIO_STATUS_BUFFER_TOO_SHORT},
        {"used value not j + 1", [&] { return create(512, [](auto& b) { b.outputUsed[1] = 1; }); }, JMDBUS_ASIO_STATUS_BUFFER_FAILED},
        {"output beyond the transmit slots",
         [&] {
             return create(512, [](auto& b) {
                 b.outputUsed[40] = 41;
                 b.outputs[40] = b.outputs[0];
             });
         },
         JMDBUS_ASIO_STATUS_BUFFER_FAILED},
        {"input beyond the inputs",
         [&] {
             return create(512, [](auto& b) {
                 b.inputUsed[50] = 51;
                 b.inputs[50] = b.inputs[0];
             });
         },
         JMDBUS_ASIO_STATUS_BUFFER_FAILED},
        {"output without an address", [&] { return create(512, [](auto& b) { b.outputs[1] = 0; }); }, JMDBUS_ASIO_STATUS_BUFFER_FAILED},
        {"input the driver cannot lock", [&] { return create(512, [](auto& b) { b.inputs[1] = 0x1000; }); },
         JMDBUS_ASIO_STATUS_BUFFER_FAILED},
        {"create", [&] { return create(1024); }, JMDBUS_ASIO_STATUS_SUCCESS},
        {"create twice", [&] { return second.createBuffers(512, {0}, {}).status; }, JMDBUS_ASIO_STATUS_BUFFERS_EXIST},
        {"stop before start", [&] { return c.stop().status; }, JMDBUS_ASIO_STATUS_NOT_RUNNING},
        {"start", [&] { return c.start().status; }, JMDBUS_ASIO_STATUS_SUCCESS},
        {"start twice", [&] { return c.start().status; }, JMDBUS_ASIO_STATUS_RUNNING},
        {"dispose while running", [&] { return c.dispose().status; }, JMDBUS_ASIO_STATUS_RUNNING},
        {"close while running", [&] { return c.close().status; }, JMDBUS_ASIO_STATUS_RUNNING},
        {"stop", [&] { return c.stop().status; }, JMDBUS_ASIO_STATUS_SUCCESS},
        {"stop twice", [&] { return c.stop().status; }, JMDBUS_ASIO_STATUS_NOT_RUNNING},
        {"close with buffers", [&] { return c.close().status; }, JMDBUS_ASIO_STATUS_BUFFERS_EXIST},
        {"dispose", [&] { return c.dispose().status; }, JMDBUS_ASIO_STATUS_SUCCESS},
        {"close", [&] { return c.close().status; }, JMDBUS_ASIO_STATUS_SUCCESS},
        {"close twice", [&] { return c.close().status; }, JMDBUS_ASIO_STATUS_NOT_OPEN},
        {"dispose after close", [&] { return c.dispose().status; }, JMDBUS_ASIO_STATUS_NOT_OPEN},
        {"start after close", [&] { return c.start().status; }, JMDBUS_ASIO_STATUS_NOT_OPEN},
        {"a new client opens", [&] { return second.open().status; }, JMDBUS_ASIO_STATUS_SUCCESS},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.op(), s.status);
    }
    EXPECT_EQ(second.close().status, JMDBUS_ASIO_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(BothForms, LowLatencyForms,
                         ::testing::Values(LowLatencyTestClient::Form::Bits64, LowLatencyTestClient::Form::Bits32),
                         [](const auto& p) { return p.param == LowLatencyTestClient::Form::Bits64 ? "Bits64" : "Bits32"; });

TEST_F(LowLatencyTest, ShortRecordsAreRefused)
{
    addBothUnits();
    struct Case {
        ULONG code;
        DWORD size;
    };
    const Case cases[] = {
        {IOCTL_JMDBUS_ASIO_OPEN64, sizeof(JMDBUS_ASIO_CLIENT_INFO64) - 1},
        {IOCTL_JMDBUS_ASIO_OPEN32, sizeof(JMDBUS_ASIO_CLIENT_INFO32) - 1},
        {IOCTL_JMDBUS_ASIO_GET_INFO64, sizeof(JMDBUS_ASIO_CLIENT_INFO64) - 1},
        {IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, sizeof(JMDBUS_ASIO_BUFFER_INFO64) - 1},
        {IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32, sizeof(JMDBUS_ASIO_BUFFER_INFO32) - 1},
        {IOCTL_JMDBUS_ASIO_START, 3},
        {IOCTL_JMDBUS_ASIO_CLOSE, 0},
    };
    for (const Case& k : cases) {
        std::vector<UCHAR> b(k.size + 1, 0);
        DWORD bytes = 0;
        EXPECT_FALSE(
            DeviceIoControl(manager, k.code, k.size ? b.data() : nullptr, k.size, k.size ? b.data() : nullptr, k.size, &bytes, nullptr))
            << std::hex << k.code;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << std::hex << k.code;
    }
}

// ---- the handle and the events ---------------------------------------------------------------------

TEST_F(LowLatencyTest, ClosingTheHandleReleasesTheClient)
{
    addBothUnits();
    HANDLE h = open(u"");
    auto c = std::make_unique<LowLatencyTestClient>(h);
    ASSERT_TRUE(c->open().done());
    ASSERT_TRUE(c->createBuffers(512, {0, 1}, {0}).done());
    ASSERT_TRUE(c->start().done());
    run(3s);
    ASSERT_GT(c->switchCounter(), 0u);
    // The handle goes without a word of the client: its buffers, events and words are given back
    // (the fixture finds no pool left), and nothing writes the client's words any more.
    close(h);
    const_cast<volatile ULONG&>(*reinterpret_cast<volatile ULONG*>(c->outputBuffer(0))) = 0x1234;
    run(100ms);
    EXPECT_EQ(*static_cast<volatile ULONG*>(c->outputBuffer(0)), 0x1234u);
    const ULONG counter = c->switchCounter();
    run(100ms);
    EXPECT_EQ(c->switchCounter(), counter);
    c.reset();
    LowLatencyTestClient next(open(u""));
    EXPECT_TRUE(next.open().done());
}

TEST_F(LowLatencyTest, ReloadAndConfigurationChangesSignalTheirEvents)
{
    addBothUnits();
    LowLatencyTestClient c(open(u""));
    ASSERT_TRUE(c.open().done());
    EXPECT_TRUE(c.reload());
    EXPECT_EQ(c.wait(0), int(ASIO_EVENT_RESET_REQUEST));
    EXPECT_EQ(c.wait(0), -1);
    // A new buffer size: event 2.
    JMDBUS_BUFFER_SIZE size{1024, 0};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_SET_BUFFER_SIZE, &size, sizeof size, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(c.wait(0), int(ASIO_EVENT_BUFFER_SIZE_CHANGE));
    LowLatencyTestClient::Info info;
    ASSERT_TRUE(c.getInfo(&info).done());
    EXPECT_EQ(info.bufferLength, 1024u);
}

// ---- buffer switches -------------------------------------------------------------------------------

TEST_F(LowLatencyTest, BufferSwitchesComeAtTheRateTheLengthGives)
{
    addBothUnits();
    LowLatencyTestClient c(open(u""));
    ASSERT_TRUE(c.open().done());
    for (ULONG length : {512u, 1024u, 2048u}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(c.createBuffers(length, {0}, {}).done());
        ASSERT_TRUE(c.start().done());
        // The transmit stream talks 2 s after its start; the time line then locks.
        run(3s);
        ASSERT_GT(c.switchCounter(), 0u);
        const ULONG before = c.switchCounter();
        ULONG halves[2] = {};
        ULONG seen = before;
        run(2s, [&] {
            while (c.wait(0) == int(ASIO_EVENT_BUFFER_SWITCH)) {}
            if (c.switchCounter() != seen) {
                seen = c.switchCounter();
                ++halves[c.halfOffset() == 0 ? 0 : 1];
                EXPECT_TRUE(c.halfOffset() == 0 || c.halfOffset() == length / 2) << c.halfOffset();
            }
        });
        // Two seconds of half buffers of length / 2 samples each, give or take one.
        const double expected = 2.0 * kRate / (length / 2);
        EXPECT_NEAR(double(c.switchCounter() - before), expected, 1.5);
        EXPECT_NEAR(double(halves[0]), double(halves[1]), 1.5);
        ASSERT_TRUE(c.stop().done());
        ASSERT_TRUE(c.dispose().done());
    }
}

// ---- samples -------------------------------------------------------------------------------------

// A unit's signal value as its receiver decodes it: channel + 1 in bits 23-16, the sample index
// below.
bool isRunOf(const std::vector<std::int32_t>& samples, ULONG channel, size_t length)
{
    if (samples.size() < length) return false;
    const size_t from = samples.size() - length;
    for (size_t i = from; i < samples.size(); ++i) {
        const ULONG v = ULONG(samples[i]) & 0xFFFFFF;
        if ((v >> 16) != channel + 1) return false;
        if (i > from && ((v - (ULONG(samples[i - 1]) & 0xFFFF)) & 0xFFFF) != 1) return false;
    }
    return true;
}

TEST_F(LowLatencyTest, SamplesOfOneUnitPlayedToTheOtherThroughTheClientsBuffers)
{
    auto ds = unit("HT470DS");
    auto r = unit("HT470R");
    ASSERT_TRUE(ds && r);
    // The HT470DS sends on channel 1; the HT470R hears the whole host stream (both units' slots).
    ASSERT_TRUE(ds->startTransmit(sim::units::transmitFormat(Model::HT470DS, 1, kRate)));
    sim::units::StreamFormat whole = sim::units::receiveFormat(Model::HT470R, kHostChannel, kRate);
    whole.pcmChannels = 2 * kChannels;
    whole.midiPorts = 2;
    auto heard = r->startReceive(whole);
    ASSERT_TRUE(heard);
    addBothUnits();

    LowLatencyTestClient c(open(u""));
    ASSERT_TRUE(c.open().done());
    // Inputs 0 and 5 of the HT470DS go to the HT470R's outputs 0 and 5 (host slots 18 and 23).
    const ULONG length = 512;
    ASSERT_TRUE(c.createBuffers(length, {kChannels + 0, kChannels + 5}, {0, 5}).done());
    ASSERT_TRUE(c.start().done());
    ULONG seen = 0;
    run(4s, [&] {
        while (c.wait(0) >= 0) {}
        if (c.switchCounter() == seen) return;
        seen = c.switchCounter();
        // The half just recorded is the half to play next.
        const size_t offset = c.halfOffset() * sizeof(ULONG);
        for (ULONG k : {0u, 5u})
            std::memcpy(static_cast<UCHAR*>(c.outputBuffer(kChannels + k)) + offset, static_cast<UCHAR*>(c.inputBuffer(k)) + offset,
                        length / 2 * sizeof(ULONG));
    });
    ASSERT_GT(seen, 100u);
    EXPECT_TRUE(isRunOf(heard->samples(kChannels + 0), 0, 4800));
    EXPECT_TRUE(isRunOf(heard->samples(kChannels + 5), 5, 4800));
    // The HT470DS's own slots stay silent, and the host stream stays well formed.
    for (std::int32_t v : heard->samples(0)) ASSERT_EQ(v, 0);
    const auto stats = heard->stats();
    EXPECT_EQ(stats.dbcErrors, 0u);
    EXPECT_EQ(stats.formatErrors, 0u);
    ASSERT_TRUE(c.stop().done());
    ASSERT_TRUE(c.dispose().done());
    ASSERT_TRUE(c.close().done());
}

TEST_F(LowLatencyTest, OutputsKeepTheirUnitsChannelWhenTheUnitBeforeLeaves)
{
    auto r = unit("HT470R");
    ASSERT_TRUE(r);
    addBothUnits();
    LowLatencyTestClient c(open(u""));
    ASSERT_TRUE(c.open().done());
    // Output 3 of the HT470R (host slot 21) carries a constant.
    const ULONG length = 512;
    ASSERT_TRUE(c.createBuffers(length, {kChannels + 3}, {}).done());
    ASSERT_TRUE(c.start().done());
    constexpr LONG kValue = 0x123400;  // as 24 bits
    const auto fill = [&] {
        while (c.wait(0) >= 0) {}
        auto* out = static_cast<LONG*>(c.outputBuffer(kChannels + 3));
        for (ULONG i = 0; i < length; ++i) out[i] = kValue << 8;
    };
    run(3s, fill);

    // The HT470DS leaves: the HT470R's channels are slots 0 to 17 now, and its output 3 with them.
    ASSERT_EQ(configure(JMDBUS_CMD_REMOVE_DEVICES, {unitEntry(kIdDs, 1, 1, "HT470DS")}), JMDBUS_STATUS_SUCCESS);
    auto heard = r->startReceive(sim::units::receiveFormat(Model::HT470R, kHostChannel, kRate));
    ASSERT_TRUE(heard);
    run(3s, fill);
    const auto samples = heard->samples(3);
    ASSERT_GT(samples.size(), 4800u);
    for (size_t i = samples.size() - 4800; i < samples.size(); ++i) ASSERT_EQ(samples[i], kValue) << i;
    for (std::int32_t v : heard->samples(2)) ASSERT_EQ(v, 0);
    EXPECT_EQ(heard->stats().formatErrors, 0u);
    // The client goes before its shared memory does.
    EXPECT_TRUE(c.stop().done());
    EXPECT_TRUE(c.dispose().done());
    EXPECT_TRUE(c.close().done());
}

}  // namespace
