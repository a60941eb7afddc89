// Test support for the hardware pane: the IO module with its own pane (the component, the setup
// model and the unit controllers) in the stand-in host's mixer model, with units of the tests'
// transfer library (tests/fakeunits.h), each unit with a recording parameter memory of its own, and
// pane parts of the test's: embedded panes that answer IJemoraPlugin and record what they are told.
// The test program carries the built skin ("HT.SRF"), so the host reads it and makes the pane's
// windows from it.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <parmbank/param_table.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakeunits.h"
#include "htpanes/hwcontroller.h"
#include "htpanes/hwsetup.h"
#include "htpanes/jemorazucomponent.h"
#include "quellmark/jemora.h"
#include "vst3host/testing/hostbed.h"

namespace htpanestest {

using parmbank::testing::RecordingParmBank;
using vst3host::testing::HostBed;

inline constexpr const char* kHwDriver = "Jemora Quellmark FW ASIO";
inline constexpr uint64_t kHt470ds = kDesk;
inline constexpr uint64_t kHt470r = kRack;

// The host's set-up: each unit's ports named "<unit name> <channel>", four output buses of the
// first unit (Analog 1/2 and 3/4, ADAT 1/2, coaxial S/PDIF), one of the second, an input bus, and
// the control room on, its control-room channel playing through the first unit's Analog 5/6
// ("Speakers", the speakers selected) or 3/4 ("Near"), its headphones through Analog 7/8.
inline std::string hwSetupText(const std::vector<std::string>& units)
{
    std::string t;
    for (const std::string& u : units)
        for (const std::string& n : channelNames()) t += "port\tin\t" + u + " " + n + "\nport\tout\t" + u + " " + n + "\n";
    const std::string a = units.at(0) + " ";
    t += "bus\tout\tMain Out\t" + a + "Analog 1\t" + a + "Analog 2\n";
    t += "bus\tout\tOut 3/4\t" + a + "Analog 3\t" + a + "Analog 4\n";
    t += "bus\tout\tADAT Out\t" + a + "ADAT 1\t" + a + "ADAT 2\n";
    t += "bus\tout\tCoax Out\t" + a + "S/PDIF (coax) L\t" + a + "S/PDIF (coax) R\n";
    if (units.size() > 1) t += "bus\tout\tRack Out\t" + units[1] + " Analog 1\t" + units[1] + " Analog 2\n";
    t += "bus\tin\tIn 1/2\t" + a + "Analog 1\t" + a + "Analog 2\n";
    t += "room\tControlRoomChannel\tControl Room\t" + a + "Analog 5\t" + a + "Analog 6\n";
    t += "room\tSpeakerOutChannel\tSpeakers\t" + a + "Analog 5\t" + a + "Analog 6\n";
    t += "room\tSpeakerOutChannel\tNear\t" + a + "Analog 3\t" + a + "Analog 4\n";
    t += "room\tHeadphoneChannel\tPhones\t" + a + "Analog 7\t" + a + "Analog 8\n";
    t += "control-room\ton\n";
    return t;
}

// A unit entry of the driver with the five digital I/O modes the family's units list.
inline zusystem::ZuSystemUnit hwUnit(uint64_t id, const char* model, uint32_t mode = 0)
{
    zusystem::ZuSystemUnit u = unitEntry(id, model, model, 5);
    for (int i = 0; i < 5; ++i) std::snprintf(u.digitalIoModeNames[i], sizeof u.digitalIoModeNames[i], "%s", kDioModeNames[i]);
    u.digitalIoMode = mode;
    return u;
}

// An embedded plug-in pane of the test's: its class name and what it was told.
struct FakePanePlugin final : IJemoraPlugin {
    FakePanePlugin(std::string n, std::atomic<int>& live) : name(std::move(n)), live_(live) { ++live_; }
    ~FakePanePlugin() { --live_; }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IJemoraPlugin::iid)) {
            *obj = static_cast<IJemoraPlugin*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++refs; }
    uint32 release() override
    {
        const uint32 n = --refs;
        if (n == 0) delete this;
        return n;
    }
    int32 getEffectKind() override { return 2; }
    int32 getPaneKind() override { return 1; }
    tresult setActive(TBool state) override
    {
        active = state;
        told.push_back(state ? "active" : "inactive");
        return kResultOk;
    }
    tresult connectParmBank(IZuParmBank* m, int32, int32) override
    {
        memory = m;
        told.push_back(m ? "connected" : "disconnected");
        return kResultOk;
    }
    Vst::IComponentHandler* getComponentHandler() override { return nullptr; }

    std::string name;
    bool active = false;
    IZuParmBank* memory = nullptr;
    std::vector<std::string> told;
    std::atomic<uint32> refs{1};

private:
    std::atomic<int>& live_;
};

// The pane's parts: no input-channel controllers (their class is the channel strips' own), panes
// of the test's, their windows made from the skin's embedded-pane template.
class FakeParts final : public PaneParts {
public:
    ~FakeParts()
    {
        for (FakePanePlugin* p : loaded) p->release();
    }
    IPluginBase* newInputChannelController(JemoraZuComponent*, FUnknown*) override { return nullptr; }
    void attachStripPane(IPluginBase*, FUnknown*) override {}
    void disconnectStripPane(IPluginBase*) override {}
    void setReverbPaneShown(IPluginBase*, uint64, bool) override {}
    FUnknown* loadPane(FUnknown*, const EmbeddedPaneClass& cls) override
    {
        if (refuseLoads) return nullptr;
        auto* p = new FakePanePlugin(cls.name, live);
        p->addRef();  // kept for the test's look
        loaded.push_back(p);
        return static_cast<IJemoraPlugin*>(p);
    }
    IJemoraPlugin* panePlugin(FUnknown* pane) override
    {
        return pane ? static_cast<FakePanePlugin*>(static_cast<IJemoraPlugin*>(pane)) : nullptr;
    }
    IHostWindow* openPaneWindow(FUnknown*, IHostTemplateLoader* loader) override
    {
        IHostWindow* w = nullptr;
        if (!loader || loader->createWindow("JemoraVstEditor", nullptr, &w) != kResultOk) return nullptr;
        return w;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const FakePanePlugin* p : loaded) n.push_back(p->name);
        return n;
    }
    bool refuseLoads = false;
    std::vector<FakePanePlugin*> loaded;
    std::atomic<int> live{0};
};

// The IO module with its own pane, the host deciding the master driver.
class HwModule final : public WIX_RHO {
public:
    HwModule(Driver& d, IVekAsync* transfer, PaneParts* parts) : driver_(d), transfer_(transfer), parts_(parts) {}
    using WIX_RHO::hostAttachedFlag;
    using WIX_RHO::reverbPaneShown;

protected:
    CZuDriverLib* createDriverLib() override { return new CZuDriverLib(new LiveClient(driver_)); }
    IVekAsync* createTransferLibrary() override
    {
        transfer_->AddRef();
        return transfer_;
    }
    void sleepMs(uint32) override {}
    PaneParts* paneParts() override { return parts_; }

private:
    Driver& driver_;
    IVekAsync* transfer_;
    PaneParts* parts_;
};

struct HwBed : ::testing::Test {
    std::unique_ptr<HostBed> bed;
    Counts counts;
    std::vector<FakeDevice> devices;
    Driver driver;
    FakeAsync* transfer = nullptr;
    HwModule* module = nullptr;
    FreshBanks banks;
    FakeParts parts;
    DWORD cookie = 0;

    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &banks, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    }
    void TearDown() override
    {
        stop();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
    }
    void stop()
    {
        if (module) {
            bed->mixer().setCanTerminate(true);
            (void)module->terminate();
            module->release();
        }
        if (transfer) transfer->Release();
        module = nullptr;
        transfer = nullptr;
        EXPECT_EQ(counts.live.load(), 0);
    }
    // The units in the host, started up and attached (the host's set-up names the units' ports).
    void start(const std::vector<zusystem::ZuSystemUnit>& units)
    {
        std::vector<std::string> names;
        for (const zusystem::ZuSystemUnit& u : units) {
            names.push_back(u.unitName);
            devices.push_back(device(u.deviceId));
        }
        bed = std::make_unique<HostBed>(hwSetupText(names));
        ASSERT_TRUE(bed->listAsioDriver(kHwDriver));
        bed->setMasterDriver(kHwDriver);
        driver.set(units);
        transfer = new FakeAsync(counts, devices);
        module = new HwModule(driver, transfer, &parts);
        ASSERT_EQ(module->initialize(bed->hostContext()), kResultOk);
        ASSERT_FALSE(module->isDisabled());
        ASSERT_EQ(module->unitCount(), static_cast<int32>(units.size()));
        for (int32 i = 0; i < module->unitCount(); ++i) module->unit(i)->setReady();
        for (int i = 0; i < 8 && !module->hostAttachedFlag(); ++i) module->onIdle();
        ASSERT_TRUE(module->hostAttachedFlag());
        ASSERT_NE(pane(), nullptr);
    }
    JemoraZuComponent* pane() { return module ? module->hardwarePane() : nullptr; }
    JemoraZuHardwareInstanceController* controller(int32 slot) { return pane()->hardwareController(slot); }
    vst3host::TemplateLoader& templates() { return bed->integration().templates(); }
    // The last window the host made (null before any).
    vst3host::TemplateLoader::Window* lastWindow()
    {
        auto& w = templates().windows();
        return w.empty() ? nullptr : w.back().get();
    }
    RecordingParmBank* bank(int32 unit) { return banks.of(module->unit(unit)->parmBank()); }
    int32 unitValue(int32 unit, uint16 id, uint16 channel = 0) { return module->unit(unit)->getParameter(id, channel); }
    // The unit's writes of one parameter since the memory's log was last cleared.
    std::vector<int32> writes(int32 unit, uint16 id)
    {
        std::vector<int32> out;
        for (const parmbank::testing::WriteRecord& w : bank(unit)->writes())
            if (w.paramId == id) out.push_back(w.value);
        return out;
    }
    IValue* value(int32 slot, const char* name)
    {
        IValue* v = nullptr;
        return controller(slot)->getValue(name, &v) == kResultOk ? v : nullptr;
    }
    IValue* paneValue(const char* name)
    {
        IValue* v = nullptr;
        return pane()->getValue(name, &v) == kResultOk ? v : nullptr;
    }
    // The list value's entries.
    static std::vector<std::string> entries(IValue* v)
    {
        std::vector<std::string> out;
        auto* list = queried<IValueList>(v);
        if (!list) return out;
        for (int32 i = 0; i < list->getCount(); ++i) out.emplace_back(list->getEntry(i));
        list->release();
        return out;
    }
};

}  // namespace htpanestest
