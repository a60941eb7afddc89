// The connection manager's road to a served unit with the register-space server itself: the 1394
// access library's factory (CreateNodeTransporter) and transporter wrap over jmdhal, registered
// and loaded through CoCreateInstance, on the default bed's HT470DS and HT470R; the factory's
// server table, the server's contract, and a unit configured and streaming both ways.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cstring>
#include <functional>
#include <memory>

#include <lib1394/transporterwrap.h>

#include "sim/text.h"
#include "lib1394/testing/transport_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;
using namespace hal;
namespace su = sim::units;

class EndToEnd : public TransportBed {
public:
    HMODULE module = nullptr;

    void SetUp() override
    {
        TransportBed::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        module = LoadLibraryW(sim::utf8ToUtf16(JM_JMDHAL).c_str());
        ASSERT_NE(module, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override
    {
        ReleaseIdleRegisterSpaceServers();
        EXPECT_EQ(RegisterSpaceServerCount(), 0u);
        if (module) FreeLibrary(module);
        CoFreeUnusedLibraries();
        CoUninitialize();
        TransportBed::TearDown();
    }
    ULONG create(const char* name, CMetaTransporter** out)
    {
        C1394NodeRecord* record = recordOf(*unit(name));
        return whileAdvancing([&] { return CreateNodeTransporter(bus.get(), record, out); });
    }
    std::pair<ULONG64, ULONG> resources()
    {
        ULONG64 mask = 0;
        ULONG units = 0;
        EXPECT_EQ(whileAdvancing([&] { return bus->GetChannelsAvailable(&mask); }), 0u);
        EXPECT_EQ(whileAdvancing([&] { return bus->GetBandwidthAvailable(&units); }), 0u);
        return {mask, units};
    }
};

TEST_F(EndToEnd, FactoryServerTableAndDisposal)
{
    openAll();
    CMetaTransporter* one = nullptr;
    CMetaTransporter* two = nullptr;
    ASSERT_EQ(create("ds", &one), 0u);
    ASSERT_EQ(create("r", &two), 0u);
    EXPECT_NE(dynamic_cast<CTransporterWrap*>(one), nullptr);
    ASSERT_EQ(RegisterSpaceServerCount(), 1u);  // one server for both units
    RegisterSpaceServerEntry* entry = RegisterSpaceServerAt(0);
    EXPECT_EQ(entry->vendorId, 0x00A0DEu);
    EXPECT_EQ(entry->modelId, 0x100014u);
    EXPECT_EQ(entry->references, 2u);
    char text[256] = {};
    ASSERT_EQ(whileAdvancing([&] { return one->GetDeviceString(2, text); }), 0u);
    EXPECT_STREQ(text, "HT470DS");
    ASSERT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(one); }), 0u);
    EXPECT_EQ(entry->references, 1u);
    ASSERT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(two); }), 0u);
    EXPECT_EQ(RegisterSpaceServerCount(), 0u);
    EXPECT_TRUE(whileAdvancing([&] { return IsSupportedUnit(recordOf(*unit("ds")), bus.get()); }));
}

// The contract the tests' server double keeps, as far as it does not hang on the double's hooks.
TEST_F(EndToEnd, TheServersContract)
{
    openAll();
    IHAL_WEX_Zu* server = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_HAL_WEX_Zu, nullptr, CLSCTX_INPROC_SERVER, IID_IHAL_WEX_Zu, reinterpret_cast<void**>(&server)), S_OK);
    HALInfo info{};
    ASSERT_EQ(server->GetHALInfo(&info), S_OK);
    EXPECT_EQ(info.version, 0x02088000u);
    EXPECT_EQ(info.compatibleVersion, 0x02002000u);
    EXPECT_EQ(info.vendorId, 0xA0DEu);
    EXPECT_EQ(info.modelId, 0x100014u);
    ULONG status = 1;
    HALTransporter t = nullptr;
    ASSERT_EQ(whileAdvancing([&] { return server->CreateTransporter(bus.get(), recordOf(*unit("ds")), this, &t, &status); }), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(server->Command(t, 0x20010, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, FWERR_NOT_SUPPORTED);
    EXPECT_EQ(server->Command(nullptr, cmd::kOpen, nullptr, 0, &status), S_OK);
    EXPECT_EQ(status, FWERR_WRONG_TRANSPORTER);
    EXPECT_EQ(whileAdvancing([&] { return server->DisposeTransporter(t); }), S_OK);
    EXPECT_EQ(server->DisposeTransporter(nullptr), S_OK);
    server->Release();
}

// As the connection manager drives a unit: attach, the unit's receive channels routed to a host
// stream, the internal clock, both directions started and stopped, detach; the bus's resource
// manager ends where it started.
TEST_F(EndToEnd, ConfiguresTheUnitAndItsStreamsStart)
{
    openAll();
    const auto initial = resources();
    CMetaTransporter* t = nullptr;
    ASSERT_EQ(create("ds", &t), 0u);
    // Disposed of on every path: the server's library must not go before its transporter.
    std::unique_ptr<CMetaTransporter, std::function<void(CMetaTransporter*)>> owner(
        t, [&](CMetaTransporter* p) { EXPECT_EQ(whileAdvancing([&] { return DisposeNodeTransporter(p); }), 0u); });
    auto* w = dynamic_cast<CTransporterWrap*>(t);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(untilServed([&] { return w->Attach(); }), 0u);

    // The host's stream channel, taken on the bus as the host's talker takes it.
    ULONG generation = 0, host = 0;
    ASSERT_EQ(whileAdvancing([&] { return bus->GetBusGeneration(&generation); }), 0u);
    ASSERT_EQ(whileAdvancing([&] { return bus->AllocateChannel(&host, generation); }), 0u);
    const ULONG plan[7] = {host, 18, 0, 64, 1, 18, 0};
    ASSERT_EQ(untilServed([&] { return w->RequestConnections(plan); }), 0u);

    TransporterClockSources clock{};
    ASSERT_EQ(untilServed([&] { return w->QueryClockSources(&clock); }), 0u);
    EXPECT_EQ(clock.words[3], 3u);
    EXPECT_STREQ(clock.names[0], "Internal");
    EXPECT_EQ(clock.flags[0], 1);
    EXPECT_EQ(clock.values[0], 0x06u);  // 44.1 and 48 kHz
    ASSERT_EQ(untilServed([&] { return w->SetClockSource(0, ULONG(-1), 48000); }), 0u);

    ASSERT_EQ(untilServed([&] { return w->StartStreaming(0); }), 0u);
    ASSERT_EQ(untilServed([&] { return w->StartStreaming(1); }), 0u);
    ULONG channel = 0;
    ASSERT_EQ(untilServed([&] { return w->GetPlugChannel(0, 0, &channel); }), 0u);
    ASSERT_TRUE(settle([&] {
        auto tx = unit("ds")->transmitter();
        return tx && tx->format().channel == channel && tx->stats().dataPackets > 100;
    }));
    ASSERT_TRUE(settle([&] {
        auto rx = unit("ds")->receiver();
        return rx && rx->format().channel == host;
    }));
    // A talker on the host's channel reaches the unit's receiver.
    unit("r")->startTransmit(su::transmitFormat(su::Model::HT470R, host, 48000));
    ASSERT_TRUE(settle([&] { return unit("ds")->receiver()->stats().dataPackets > 100; }));
    unit("r")->stopTransmit();

    ASSERT_EQ(untilServed([&] { return w->StopStreaming(0); }), 0u);
    ASSERT_EQ(untilServed([&] { return w->StopStreaming(1); }), 0u);
    ASSERT_TRUE(settle([&] { return !unit("ds")->transmitter() && !unit("ds")->receiver(); }));
    ASSERT_EQ(untilServed([&] { return w->Detach(); }), 0u);
    owner.reset();
    ASSERT_EQ(whileAdvancing([&] { return bus->FreeChannel(host, generation); }), 0u);
    EXPECT_EQ(resources(), initial);
}

}  // namespace
