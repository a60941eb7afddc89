// Test support for the input-channel panes and the LED wink: the IO module on the stand-in host's
// mixer model (vst3host::testing::HostBed) with one unit "Desk" of the tests' transfer library and
// a recording parameter memory, its input buses (pairs, monos, S/PDIF, a repeated pair, ADAT, a
// reversed pair), and pane controllers of the test's that keep their values by tag.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <parmbank/param_table.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakeunits.h"
#include "htext/testing/bankfactory.h"
#include "htpanes/inputpanes.h"
#include "parmbank/testing/recording_bank.h"
#include "vst3host/testing/hostbed.h"

namespace htpanestest {

using parmbank::testing::RecordingParmBank;
using vst3host::testing::HostBed;

inline constexpr const char* kPaneDriver = "Jemora Quellmark FW ASIO";

inline std::string paneSetupText()
{
    std::string t;
    for (const std::string& n : channelNames()) t += "port\tin\tDesk " + n + "\nport\tout\tDesk " + n + "\n";
    t += "bus\tout\tOut 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "bus\tin\tIn 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "bus\tin\tIn 3\tDesk Analog 3\n";
    t += "bus\tin\tCoax L\tDesk S/PDIF (coax) L\n";
    t += "bus\tin\tCoax\tDesk S/PDIF (coax) L\tDesk S/PDIF (coax) R\n";
    t += "bus\tin\tAgain 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "bus\tin\tADAT 1/2\tDesk ADAT 1\tDesk ADAT 2\n";
    t += "bus\tin\tIn 6/5\tDesk Analog 6\tDesk Analog 5\n";
    t += "bus\tin\tIn 3/4\tDesk Analog 3\tDesk Analog 4\n";
    t += "bus\tin\tIn 1\tDesk Analog 1\n";
    return t;
}

// The pane controller a channel shows: its values by tag.
class FakePane final : public IPlugController {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPlugController::iid)) {
            *obj = static_cast<IPlugController*>(this);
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
    tresult getValue(const char8*, IValue** value) override
    {
        if (value) *value = nullptr;
        return kResultFalse;
    }
    tresult valueChanged(IValue*, int32) override { return kResultOk; }
    std::map<int32, int32> values;
    std::atomic<uint32> refs{1};
};

class PaneModule : public TestModule {
public:
    using TestModule::TestModule;
    std::map<int32, int32> unitWide;  // the hardware controller's values by parameter
    int32 made = 0;
    std::vector<IPlugController*> removed;
    bool reverbShown = false;

protected:
    bool hardwarePaneExists() override { return true; }
    IPlugController* createInputChannelController(FUnknown*) override
    {
        ++made;
        return new FakePane;
    }
    void removeInputChannelController(IPlugController* c) override { removed.push_back(c); }
    int32 paneValue(IPlugController* c, int32 tag) override
    {
        auto& v = static_cast<FakePane*>(c)->values;
        return v.count(tag) ? v[tag] : 0;
    }
    void setPaneValue(IPlugController* c, int32 tag, int32 value) override { static_cast<FakePane*>(c)->values[tag] = value; }
    bool reverbPaneShown(CVekDevInfo*) override { return reverbShown; }
    bool hardwareControllerValue(CVekDevInfo*, int32 id, int32* value) override
    {
        if (!unitWide.count(id)) return false;
        *value = unitWide[id];
        return true;
    }
};

struct PaneBed : ::testing::Test {
    HostBed bed{paneSetupText()};
    Counts counts;
    std::vector<FakeDevice> devices{device(kDesk)};
    Driver driver;
    FakeAsync* transfer = nullptr;
    PaneModule* module = nullptr;
    RecordingParmBank bank;
    htext::testing::BankFactory factory{&bank};
    DWORD cookie = 0;

    void SetUp() override
    {
        bank.setHeldByTest(true);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
        ASSERT_TRUE(bed.listAsioDriver("Other ASIO"));
        ASSERT_TRUE(bed.listAsioDriver(kPaneDriver));
        bed.setMasterDriver(kPaneDriver);
    }
    void TearDown() override
    {
        if (module) {
            (void)module->terminate();
            module->release();
        }
        if (transfer) transfer->Release();
        EXPECT_EQ(counts.live.load(), 0);
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
    }
    // The IO module the bed starts (a test's own kind of pane module).
    virtual PaneModule* makeModule() { return new PaneModule(driver, transfer); }
    // Started, the unit ready, the host attached, and the panes built for the host's inputs.
    // before runs after start-up (whose reset sends the unit its scene) and before the panes.
    void start(int32 compEqPatchMode = 0, const std::function<void()>& before = {})
    {
        transfer = new FakeAsync(counts, devices);
        module = makeModule();
        module->useHostsDriverList = true;
        module->livePanes = true;
        ASSERT_EQ(module->initialize(bed.hostContext()), kResultOk);
        ASSERT_EQ(module->unitCount(), 1);
        module->unit(0)->setReady();
        for (int i = 0; i < 4 && !module->hostAttachedFlag(); ++i) module->onIdle();
        ASSERT_TRUE(module->hostAttachedFlag());
        module->releaseAllPanes();
        ASSERT_EQ(bank.SetValue(parmbank::SysCompEqPatchMode, 0, compEqPatchMode, 0, 0, false), S_OK);
        module->unit(0)->compEqPatchMode = compEqPatchMode;  // as the unit's report of 201 sets it
        if (before) before();
        bank.clearLogs();
        (void)module->rebuildPanes(true);
    }
    FUnknown* input(const char* name) { return bed.mixer().channel(true, name); }
    CCustomPanData* record(const char* name)
    {
        for (int32 i = 0; i < module->paneCount(); ++i)
            if (module->pane(i)->channel == input(name)) return module->pane(i);
        return nullptr;
    }
    FakePane* pane(const char* name) { return static_cast<FakePane*>(module->findInputChannelController(input(name))); }
    // The last write of (id, channel) to the unit, -1 when none.
    int32 written(uint16 id, uint16 channel)
    {
        int32 v = -1;
        for (const auto& w : bank.writes())
            if (w.paramId == id && w.channel == channel && w.sendToDevice) v = w.value;
        return v;
    }
};

}  // namespace htpanestest
