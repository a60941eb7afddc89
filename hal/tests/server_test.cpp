// jmdhal as the connection manager reaches it: registration and its removal, the entry points and
// the factory, the identity, transporter creation (and its failure), commands on a transporter of
// the default bed's HT470DS and the dispatcher's refusals.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>
#include <olectl.h>

#include <cstring>
#include <string>

#include <jmwin32/debugoutput.h>

#include "haltransporter/testing/generic_bed.h"

namespace {

using namespace hal;
using namespace lib1394;
namespace su = sim::units;

std::string text(const std::string& key, const char* name)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "(none)";
    char buf[512] = {};
    DWORD size = sizeof buf - 1, type = 0;
    const LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return e == ERROR_SUCCESS ? std::string(buf) : "(none)";
}

const std::string kKey = "CLSID\\{4AC0557E-1D1C-4953-AEA7-897768823978}";

class Server : public haltransporter::testing::GenericBed {
public:
    HMODULE module = nullptr;
    IHAL_WEX_Zu* server = nullptr;

    void SetUp() override
    {
        GenericBed::SetUp();
        if (HasFatalFailure()) return;
        module = LoadLibraryA(JM_JMDHAL);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        if (server) server->Release();
        server = nullptr;
        if (module) FreeLibrary(module);
        CoFreeUnusedLibraries();
        GenericBed::TearDown();
    }
    template <class F>
    F* entry(const char* name)
    {
        return reinterpret_cast<F*>(GetProcAddress(module, name));
    }
    HRESULT call(const char* name) { return entry<HRESULT()>(name)(); }
    void create()
    {
        ASSERT_EQ(call("DllRegisterServer"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_HAL_WEX_Zu, nullptr, CLSCTX_INPROC_SERVER, IID_IHAL_WEX_Zu, reinterpret_cast<void**>(&server)),
                  S_OK);
    }
    // Again while the transporter answers busy: the unit reports the changes a command made (a
    // stream start or stop), and the load that follows refuses commands until it is done.
    ULONG command(HALTransporter t, ULONG code, void* record = nullptr, ULONG size = 0)
    {
        return untilServed([&] {
            ULONG status = 0xDEAD;
            EXPECT_EQ(server->Command(t, code, record, size, &status), S_OK);
            return status;
        });
    }
};

TEST_F(Server, RegistersAndUnregistersWithTheSubkey)
{
    std::string trace;
    jmwin32::setDebugOutputCapture([&](const std::string& t) { trace += t; });
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    EXPECT_EQ(text(kKey, nullptr), "HAL_WEX_Zu");
    EXPECT_NE(text(kKey + "\\InprocServer32", nullptr).find("jmdhal"), std::string::npos);
    EXPECT_EQ(text(kKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    ASSERT_EQ(call("DllUnregisterServer"), S_OK);
    jmwin32::setDebugOutputCapture(nullptr);
    EXPECT_EQ(trace, "DllRegisterServer\nDllUnregisterServer\n");
    EXPECT_EQ(text(kKey + "\\InprocServer32", nullptr), "(none)");
    EXPECT_EQ(text(kKey, nullptr), "(none)");
    EXPECT_EQ(call("DllUnregisterServer"), SELFREG_E_CLASS);
}

TEST_F(Server, EntryPointsFactoryAndIdentity)
{
    auto get = entry<HRESULT(REFCLSID, REFIID, void**)>("DllGetClassObject");
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(IID_IHAL_WEX_Zu, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    IClassFactory* f = nullptr;
    ASSERT_EQ(get(CLSID_HAL_WEX_Zu, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    EXPECT_EQ(call("DllCanUnloadNow"), S_OK);
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    EXPECT_EQ(call("DllCanUnloadNow"), S_FALSE);
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    EXPECT_EQ(call("DllCanUnloadNow"), S_OK);
    IHAL_WEX_Zu* object = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IHAL_WEX_Zu, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(call("DllCanUnloadNow"), S_FALSE);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    for (int i = 0; i < 2; ++i) {
        HALInfo info{};
        ASSERT_EQ(object->GetHALInfo(&info), S_OK);
        EXPECT_EQ(info.version, 0x02088000u);
        EXPECT_EQ(info.compatibleVersion, 0x02002000u);
        EXPECT_EQ(info.vendorId, 0x0000A0DEu);
        EXPECT_EQ(info.modelId, 0x00100014u);
    }
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(call("DllCanUnloadNow"), S_OK);
    f->Release();
}

TEST_F(Server, CreateTransporterFailsWithTheStatusInItsWord)
{
    openAll();
    create();
    // A unit whose key 0x39 names no server.
    su::ModelOptions o;
    o.serverModelId = su::kNoRegisterSpaceServer;
    unit("t")->setRoot(su::modelConfig(su::Model::TARVO, unit("t")->uniqueId(), o).root);
    HALTransporter t = reinterpret_cast<HALTransporter>(1);
    ULONG status = 0;
    EXPECT_EQ(whileAdvancing([&] { return server->CreateTransporter(bus.get(), recordOf(*unit("t")), nullptr, &t, &status); }), E_FAIL);
    EXPECT_EQ(status, FWERR_NOT_FOUND);
    EXPECT_EQ(t, reinterpret_cast<HALTransporter>(1));
}

// Through CoCreateInstance as the connection manager does: the HT470DS of the default bed attached,
// its model read and changed by commands, and the dispatcher's refusals.
TEST_F(Server, CommandsOnTheDefaultBedsHT470DS)
{
    openAll();
    create();
    HALTransporter t = nullptr;
    ULONG status = 99;
    ASSERT_EQ(whileAdvancing([&] { return server->CreateTransporter(bus.get(), recordOf(*unit("ds")), this, &t, &status); }), S_OK);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(command(t, cmd::kOpen), 0u);
    HALFlags attached{9, 9};
    EXPECT_EQ(command(t, cmd::kIsAttached, &attached, 1), 0u);
    EXPECT_EQ(attached.first, 0);
    const ULONG before = command(t, cmd::kGetGeneration);
    ASSERT_EQ(command(t, cmd::kAttach), 0u);
    EXPECT_EQ(command(t, cmd::kGetGeneration), before + 1);  // the counter in the status word
    EXPECT_EQ(command(t, cmd::kIsAttached, &attached, 1), 0u);
    EXPECT_EQ(attached.first, 1);

    char name[256] = {};
    HALKindPointer string{haltransporter::kStringNickname, 0, name};
    EXPECT_EQ(command(t, cmd::kGetDeviceString, &string, sizeof string), 0u);
    EXPECT_STREQ(name, "HT470DS");
    HALWord speed{0};
    EXPECT_EQ(command(t, cmd::kGetMaxSpeed, &speed, 4), 0u);
    EXPECT_EQ(speed.value, 400u);
    HALTwoWords layout{9, 9};
    EXPECT_EQ(command(t, cmd::kGetPlugLayout, &layout, 8), 0u);
    EXPECT_EQ(layout.first, 0u);
    EXPECT_EQ(layout.second, 2u);
    HALThreeWords reinit{0x90002, 0, 0};
    EXPECT_EQ(command(t, cmd::kReinitialize, &reinit, 12), FWERR_NOT_SUPPORTED);
    reinit.first = haltransporter::kReinitializeReload;
    EXPECT_EQ(command(t, cmd::kReinitialize, &reinit, 12), 0u);
    HALQuadlet q{ULONG(kRegisterWindowBase + 0x10), ULONG(kRegisterWindowBase >> 32), 0, 0};
    EXPECT_EQ(command(t, cmd::kReadQuadlet, &q, sizeof q), 0u);
    EXPECT_EQ(q.value, su::kNodeControllerOffset);

    // A gap in the table; the rows this server leaves to the base; a record that is missing.
    HALWord word{0x1234};
    EXPECT_EQ(command(t, 0x20010, &word, 4), FWERR_NOT_SUPPORTED);
    HALThreeWords reset{0, 0, 0x5555};
    EXPECT_EQ(command(t, cmd::kQueryResetState, &reset, 12), FWERR_NOT_SUPPORTED);
    EXPECT_EQ(reset.third, 0x5555u);
    EXPECT_EQ(command(t, cmd::kGetMaxSpeed, nullptr, 0), FWERR_INVALID_PARAMETER);
    // Handles that are not this server's transporters.
    EXPECT_EQ(command(nullptr, cmd::kGetMaxSpeed, &speed, 4), FWERR_WRONG_TRANSPORTER);
    EXPECT_EQ(server->DisposeTransporter(nullptr), S_OK);

    EXPECT_EQ(command(t, cmd::kDetach), 0u);
    EXPECT_EQ(whileAdvancing([&] { return server->DisposeTransporter(t); }), S_OK);
}

// A stream start through the server, as the connection manager sends it: the HT470DS's transmit
// plug gets a channel and its bandwidth from the bus's resource manager, the unit's stream appears
// on that channel, and the stop frees both again.
TEST_F(Server, StreamStartPutsTheUnitsStreamOnTheBus)
{
    openAll();
    create();
    HALTransporter t = nullptr;
    ULONG status = 99;
    ASSERT_EQ(whileAdvancing([&] { return server->CreateTransporter(bus.get(), recordOf(*unit("ds")), this, &t, &status); }), S_OK);
    ASSERT_EQ(command(t, cmd::kOpen), 0u);
    ASSERT_EQ(command(t, cmd::kAttach), 0u);
    auto resources = [&] {
        ULONG64 mask = 0;
        ULONG units = 0;
        EXPECT_EQ(whileAdvancing([&] { return bus->GetChannelsAvailable(&mask); }), 0u);
        EXPECT_EQ(whileAdvancing([&] { return bus->GetBandwidthAvailable(&units); }), 0u);
        return std::make_pair(mask, units);
    };
    const auto initial = resources();

    // The plug's channel register starts invalid: the start takes any free channel and writes it.
    HALPlugIndexValue channel{0, {}, 0, 0};
    ASSERT_EQ(command(t, cmd::kGetPlugChannel, &channel, sizeof channel), 0u);
    EXPECT_EQ(channel.value, ULONG(-1));
    HALFlags dir{0, 0};
    ASSERT_EQ(command(t, cmd::kStartStreaming, &dir, 1), 0u);
    ASSERT_EQ(command(t, cmd::kGetPlugChannel, &channel, sizeof channel), 0u);
    ASSERT_LT(channel.value, 64u);
    HALPlugValue speed{0, 0}, syt{0, 0};
    ASSERT_EQ(command(t, cmd::kGetPlugSpeed, &speed, 8), 0u);
    ASSERT_EQ(command(t, cmd::kGetSytInterval, &syt, 8), 0u);
    EXPECT_EQ(syt.value, 8u);                                               // 48 kHz
    const ULONG units = 135 + (19 * syt.value + 5) * (1600 / speed.value);  // 18 PCM channels and one MIDI channel
    const auto held = resources();
    EXPECT_EQ(held.first, initial.first & ~(1ull << (63 - channel.value)));
    EXPECT_EQ(held.second, initial.second - units);
    HALFlags streaming{0, 9};
    ASSERT_EQ(command(t, cmd::kIsStreaming, &streaming, 2), 0u);
    EXPECT_EQ(streaming.second, 1);
    // The unit's stream on that channel.
    ASSERT_TRUE(settle([&] {
        auto tx = unit("ds")->transmitter();
        return tx && tx->format().channel == channel.value && tx->stats().dataPackets > 100;
    }));
    EXPECT_EQ(unit("ds")->transmitter()->format().pcmChannels, 18u);
    // Started again: a running plug with its channel and bandwidth is left alone.
    ASSERT_EQ(command(t, cmd::kStartStreaming, &dir, 1), 0u);
    EXPECT_EQ(resources(), held);
    // Setters refuse while a direction streams; a channel of -1 changes nothing, one above 63 is refused.
    HALPlugIndexValue next{0, {}, 0, 5};
    EXPECT_EQ(command(t, cmd::kSetPlugChannel, &next, sizeof next), 4620u);
    HALPlugValue faster{0, 800};
    EXPECT_EQ(command(t, cmd::kSetPlugSpeed, &faster, 8), 4620u);

    ASSERT_EQ(command(t, cmd::kStopStreaming, &dir, 1), 0u);
    EXPECT_EQ(resources(), initial);
    ASSERT_TRUE(settle([&] { return unit("ds")->transmitter() == nullptr; }));
    ASSERT_EQ(command(t, cmd::kIsStreaming, &streaming, 2), 0u);
    EXPECT_EQ(streaming.second, 0);
    next.value = ULONG(-1);
    EXPECT_EQ(command(t, cmd::kSetPlugChannel, &next, sizeof next), 0u);
    next.value = 64;
    EXPECT_EQ(command(t, cmd::kSetPlugChannel, &next, sizeof next), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(command(t, cmd::kSetPlugSpeed, &faster, 8), FWERR_INVALID_PARAMETER);  // above the node's 400
    EXPECT_EQ(command(t, cmd::kDetach), 0u);
    EXPECT_EQ(whileAdvancing([&] { return server->DisposeTransporter(t); }), S_OK);
}

}  // namespace
