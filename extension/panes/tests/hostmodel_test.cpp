// The IO module against the stand-in host's mixer model (vst3host::testing::HostBed): a disabled
// module's idle calls, the first-run ASIO question as a table, the idle stages and their throttles
// on the manual clock, terminate refused, project notifications for another project, the
// "AADM-Lock" after each reset, and the channels of the host's mixer and control room traced to
// the units' ports, buses and parameters.
#include <gtest/gtest.h>
#include <parmbank/param_table.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakeunits.h"
#include "sim/testing.h"
#include "vst3host/testing/hostbed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using vst3host::testing::HostBed;

constexpr const char* kDriver = "Jemora Quellmark FW ASIO";

// One unit "Desk": its ports as the host lists them, a stereo and a mono output bus, an input
// pair, an ADAT output pair, and the control room.
std::string setupText()
{
    std::string t;
    for (const std::string& n : channelNames()) t += "port\tin\tDesk " + n + "\nport\tout\tDesk " + n + "\n";
    t += "bus\tout\tOut 3/4\tDesk Analog 3\tDesk Analog 4\n";
    t += "bus\tout\tOut 5\tDesk Analog 5\n";
    t += "bus\tout\tADAT 7/8\tDesk ADAT 7\tDesk ADAT 8\n";
    t += "bus\tout\tOut 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "bus\tin\tIn 1/2\tDesk Analog 1\tDesk Analog 2\n";
    t += "room\tStudioChannel\tStudio\tDesk Analog 5\tDesk Analog 6\n";
    t += "room\tControlRoomChannel\tControl Room\tDesk Analog 1\tDesk Analog 2\n";
    t += "room\tSpeakerOutChannel\tMain\tDesk Analog 1\tDesk Analog 2\n";
    t += "room\tHeadphoneChannel\tPhones\tDesk Analog 7\tDesk Analog 8\n";
    t += "room\tSpeakerOutChannel\tAlt\tDesk Analog 3\tDesk Analog 4\n";
    t += "control-room\ton\n";
    return t;
}

// The installed date under HKEY_LOCAL_MACHINE "SOFTWARE\JEMORA\Extensions" (empty: the value goes).
void setInstalledDate(const char16_t* date)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\Extensions", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (date && *date) {
        const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(date) + 1) * sizeof(char16_t));
        EXPECT_EQ(RegSetValueExW(key, u"InstalledDate_Zu2", 0, REG_SZ, reinterpret_cast<const BYTE*>(date), bytes), ERROR_SUCCESS);
    } else {
        (void)RegDeleteValueW(key, u"InstalledDate_Zu2");  // absent already is as good
    }
    RegCloseKey(key);
}

struct HostModel : ::testing::Test {
    HostBed bed{setupText()};
    Counts counts;
    std::vector<FakeDevice> devices{device(kDesk)};
    Driver driver;
    FakeAsync* transfer = nullptr;
    TestModule* module = nullptr;

    void SetUp() override
    {
        driver.set({unitEntry(kDesk, "HT470DS", "Desk")});
        ASSERT_TRUE(bed.listAsioDriver("Other ASIO"));
        ASSERT_TRUE(bed.listAsioDriver(kDriver));
        setInstalledDate(nullptr);
    }
    void TearDown() override
    {
        if (module) {
            bed.mixer().setCanTerminate(true);
            (void)module->terminate();
            module->release();
        }
        if (transfer) transfer->Release();
        setInstalledDate(nullptr);
        EXPECT_EQ(counts.live.load(), 0);
    }
    void start()
    {
        transfer = new FakeAsync(counts, devices);
        module = new TestModule(driver, transfer);
        module->useHostsDriverList = true;
        ASSERT_EQ(module->initialize(bed.hostContext()), kResultOk);
    }
    // Started with the family's driver as the master and the unit ready, up to host attachment.
    void startAttached()
    {
        bed.setMasterDriver(kDriver);
        start();
        ASSERT_FALSE(module->isDisabled());
        ASSERT_EQ(module->unitCount(), 1);
        module->unit(0)->setReady();
        for (int i = 0; i < 4 && !module->hostAttachedFlag(); ++i) module->onIdle();
        ASSERT_TRUE(module->hostAttachedFlag());
    }
    std::vector<std::vector<uint8_t>> sent()
    {
        std::lock_guard g(devices[0].port->m);
        return devices[0].port->sent;
    }
    const vst3host::PreferenceStore::Value* pref(const char* key) { return bed.integration().preferences().find("JemoraService", key); }
    FUnknown* outputChannel(const char* name) { return bed.mixer().channel(false, name); }
    FUnknown* roomChannel(const char* display)
    {
        for (int32 i = 0; i < module->hostDeviceCount(); ++i) {
            void* node = nullptr;
            FUnknown* d = module->hostDevice(i);
            if (d->queryInterface(IHostNode::iid, &node) != kResultOk) continue;
            auto* n = static_cast<IHostNode*>(node);
            const bool match = std::string(n->getDisplayName()) == display;
            n->release();
            if (match) return d;
        }
        return nullptr;
    }
};

TEST_F(HostModel, ADisabledModuleMakesNoHostCallWhenIdle)
{
    bed.integration().product().set("Trevia 4", "Trevia 4 4.1");
    start();
    EXPECT_TRUE(module->isDisabled());
    EXPECT_EQ(bed.mixer().idleHandlers(), 0u);
    bed.clearCalls();
    for (int i = 0; i < 5; ++i) module->onIdle();
    EXPECT_TRUE(bed.calls().empty());
}

TEST_F(HostModel, TheFirstRunQuestionAsATable)
{
    struct Case {
        const char* what;
        int setupAsked;    // "SETUP-Zu-ASIO" before (-1: absent)
        int doNotAsk;      // "Zu-ASIO" before (-1: absent)
        const char* date;  // "Zu-DATE2" before (null: absent)
        const char16_t* installed;
        bool alreadyMaster;
        bool yes, tick, refuse;
        bool asked;              // the question was put
        const char* master;      // the host's master driver afterwards
        int zuAsio;              // "Zu-ASIO" afterwards (-1: absent)
        const char* storedDate;  // "Zu-DATE2" afterwards (null: absent)
        bool errorShown;
    } cases[] = {
        {"asked before", 1, -1, nullptr, u"", false, true, false, false, false, "Other ASIO", -1, nullptr, false},
        {"already master", -1, -1, nullptr, u"", true, true, false, false, false, kDriver, -1, nullptr, false},
        {"first run, yes", -1, -1, nullptr, u"", false, true, false, false, true, kDriver, 0, nullptr, false},
        {"first run, no", -1, -1, nullptr, u"", false, false, false, false, true, "Other ASIO", 0, nullptr, false},
        {"the box ticked stores the date", -1, -1, nullptr, u"12.D\u00e9c.2026", false, false, true, false, true, "Other ASIO", 1,
         "12.D\xe9"
         "c.2026",
         false},
        {"not again for the same installation", -1, 1, "2026-01-02", u"2026-01-02", false, true, false, false, false, "Other ASIO", 1,
         "2026-01-02", false},
        {"another installation asks again", -1, 1, "2025-05-05", u"2026-01-02", false, false, false, false, true, "Other ASIO", 0,
         "2025-05-05", false},
        {"a refused select shows the error", -1, -1, nullptr, u"", false, true, false, true, true, "Other ASIO", 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostBed host{setupText()};
        ASSERT_TRUE(host.listAsioDriver("Other ASIO"));
        ASSERT_TRUE(host.listAsioDriver(kDriver));
        host.setMasterDriver(c.alreadyMaster ? kDriver : "Other ASIO");
        vst3host::PreferenceStore& prefs = host.integration().preferences();
        if (c.setupAsked >= 0) prefs.setInt("JemoraService", "SETUP-Zu-ASIO", c.setupAsked);
        if (c.doNotAsk >= 0) prefs.setInt("JemoraService", "Zu-ASIO", c.doNotAsk);
        if (c.date) prefs.setString("JemoraService", "Zu-DATE2", c.date);
        setInstalledDate(c.installed);
        host.integration().alert().setAnswer(c.yes ? vst3host::Alert::Answer::First : vst3host::Alert::Answer::Second);
        host.integration().alert().setDoNotAsk(c.tick);
        host.mixer().refuseSelect(c.refuse);
        std::vector<FakeDevice> devs{device(kDesk)};
        Counts cs;
        auto* t = new FakeAsync(cs, devs);
        auto* m = new TestModule(driver, t);
        m->useHostsDriverList = true;
        ASSERT_EQ(m->initialize(host.hostContext()), kResultOk);
        const auto& shown = host.integration().alert().shown();
        const bool asked = std::any_of(shown.begin(), shown.end(), [](const vst3host::Alert::Shown& s) { return s.question; });
        const bool error = std::any_of(shown.begin(), shown.end(), [](const vst3host::Alert::Shown& s) { return !s.question; });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(error, c.errorShown);
        EXPECT_EQ(host.mixer().masterDriver(), c.master);
        const auto* zuAsio = prefs.find("JemoraService", "Zu-ASIO");
        EXPECT_EQ(zuAsio ? zuAsio->i : -1, c.zuAsio);
        const auto* stored = prefs.find("JemoraService", "Zu-DATE2");
        EXPECT_EQ(stored ? stored->s : std::string("(absent)"), c.storedDate ? std::string(c.storedDate) : std::string("(absent)"));
        if (c.asked) {
            const auto* setup = prefs.find("JemoraService", "SETUP-Zu-ASIO");
            ASSERT_NE(setup, nullptr);
            EXPECT_EQ(setup->i, 1);
        }
        // "Yes" selected the driver: the unit then received the external-effect request.
        std::vector<std::vector<uint8_t>> got;
        {
            std::lock_guard g(devs[0].port->m);
            got = devs[0].port->sent;
        }
        const bool requested = std::count(got.begin(), got.end(), bytes(kFxStateRequest, kFxStateRequestSize)) > 0;
        EXPECT_EQ(requested, std::string(c.master) == kDriver);
        (void)m->terminate();
        m->release();
        t->Release();
        EXPECT_EQ(cs.live.load(), 0);
    }
}

TEST_F(HostModel, IdleStagesOneAtATimeAndTheThrottlesOnTheManualClock)
{
    sim::ManualClock clock;
    startAttached();
    EXPECT_FALSE(module->isDisabled());
    EXPECT_EQ(module->hardwareDeviceHandle() != 0, true);  // master driver, a unit: registered
    // The status check: the first call recorded the time; nothing until 2000 ms have passed.
    const int reads = driver.statusReads;
    module->onIdle();
    EXPECT_EQ(driver.statusReads, reads);
    clock.advance(std::chrono::milliseconds(1999));
    module->onIdle();
    EXPECT_EQ(driver.statusReads, reads);
    clock.advance(std::chrono::milliseconds(1));
    module->onIdle();
    EXPECT_EQ(driver.statusReads, reads + 1);
    module->onIdle();
    EXPECT_EQ(driver.statusReads, reads + 1);
    // A change of the driver's units is the call's one stage: reconnected, nothing after it.
    driver.set({});
    clock.advance(std::chrono::milliseconds(2000));
    bed.clearCalls();
    module->onIdle();
    EXPECT_EQ(module->unitCount(), 0);
    EXPECT_EQ(module->hardwareDeviceHandle(), 0);  // no unit: unregistered
    EXPECT_TRUE(bed.mixer().devices().empty());
}

TEST_F(HostModel, TerminateRefusedLeavesEverythingRunning)
{
    startAttached();
    bed.mixer().setCanTerminate(false);
    EXPECT_EQ(module->terminate(), kResultFalse);
    EXPECT_FALSE(module->isTerminated());
    EXPECT_EQ(module->unitCount(), 1);
    EXPECT_TRUE(module->portThreadRunning(0));
    EXPECT_EQ(bed.mixer().idleHandlers(), 1u);
    EXPECT_FALSE(bed.mixer().devices().empty());
    bed.mixer().setCanTerminate(true);
    EXPECT_EQ(module->terminate(), kResultOk);
    EXPECT_EQ(bed.mixer().idleHandlers(), 0u);
    EXPECT_TRUE(bed.mixer().devices().empty());
    EXPECT_EQ(module->unitCount(), 0);
}

TEST_F(HostModel, ProjectNotificationsForAnotherProjectChangeNothingAndEachResetFreesTheAadmLock)
{
    // A project the host had before the extension started: its next activation is not its first.
    vst3host::Project* earlier = bed.newProject("Earlier");
    bed.deactivateProject();
    setDirectMonitoringMode(true);
    startAttached();
    setDirectMonitoringMode(false);
    ASSERT_TRUE(module->hasAadmLock());
    EXPECT_TRUE(module->aadmLockFree());  // the first reset (start-up) left it
    const int resets = module->count("controller 129");
    EXPECT_GE(resets, 1);
    vst3host::Project* first = bed.newProject("First");
    EXPECT_EQ(module->currentProject(), first->unknown());
    EXPECT_EQ(module->count("controller 129"), resets);  // a first activation asks no reset
    vst3host::Project* second = bed.projects().create("Second");
    // Deactivating, storing or closing the project that is not current changes nothing.
    module->onProjectStore(first->unknown());
    ASSERT_TRUE(module->setupStoredFlag());
    bed.deactivateProject();
    bed.projects().activate(second);
    EXPECT_FALSE(module->setupStoredFlag());
    module->onProjectDeactivated(first->unknown());
    module->onProjectStore(first->unknown());
    module->onProjectClosed(first->unknown());
    EXPECT_EQ(module->currentProject(), second->unknown());
    EXPECT_FALSE(module->setupStoredFlag());
    // The earlier project, told as made now and activated again: reset under "AADM-Lock", left.
    module->onProjectCreated(earlier->unknown());
    bed.projects().activate(earlier);
    EXPECT_EQ(module->count("controller 129"), resets + 1);
    EXPECT_TRUE(module->aadmLockFree());
    EXPECT_TRUE(module->trackListLockFree());
}

TEST_F(HostModel, ChannelsAsTables)
{
    startAttached();
    module->collectHostDevices();
    FUnknown* out34 = outputChannel("Out 3/4");
    FUnknown* out5 = outputChannel("Out 5");
    FUnknown* adat = outputChannel("ADAT 7/8");
    ASSERT_TRUE(out34 && out5 && adat);
    // A stereo output on "Analog 3"/"Analog 4": bus 1, parameters 141, 151 and 172.
    EXPECT_EQ(module->unitIndexOfChannel(0, out34), 0);
    EXPECT_EQ(module->busIndexOfChannel(out34), 1);
    int32 on = 0, level = 0;
    EXPECT_EQ(module->reverbSendParams(out34, &on, &level), 1);
    EXPECT_EQ(on, 141);
    EXPECT_EQ(level, 151);
    EXPECT_EQ(level + (parmbank::MasterBus1Level - parmbank::FxRevBus1Level), 172);
    // A mono output never maps; the ADAT pair is refused in the External FX I/O mode.
    EXPECT_EQ(module->unitIndexOfChannel(0, out5), -1);
    EXPECT_EQ(module->busIndexOfChannel(out5), 10);
    EXPECT_EQ(module->unitIndexOfChannel(0, adat), 0);
    EXPECT_EQ(module->busIndexOfChannel(adat), 7);
    module->unit(0)->externalEffectState = kExternalFxModeBit | 1;
    EXPECT_EQ(module->unitIndexOfChannel(0, adat), -1);
    EXPECT_EQ(module->unitIndexOfChannel(0, out34), 0);
    module->unit(0)->externalEffectState = 0;
    // "outputSelect" = 1: the second "SpeakerOutChannel".
    bed.mixer().setOutputSelect(1);
    FUnknown* alt = roomChannel("Alt");
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(module->selectedSpeakerOut(), alt);
    bed.mixer().setOutputSelect(0);
    EXPECT_EQ(module->selectedSpeakerOut(), roomChannel("Main"));
    bed.mixer().setOutputSelect(5);
    EXPECT_EQ(module->selectedSpeakerOut(), nullptr);
    // The unit's outputs and the owner of a channel.
    EXPECT_EQ(module->unitOfChannel(out34), kDesk);
    char8 text[16];
    EXPECT_FALSE(module->describeChannelPair(out34, text, sizeof text));
    EXPECT_STREQ(text, "03 + 04");
    EXPECT_TRUE(module->describeChannelPair(outputChannel("Out 1/2"), text, sizeof text));
    // With 201 = 1 and 200 = 3 input channel 19 is strip 1, and back.
    CVekDevInfo* u = module->unit(0);
    u->compEqPatchMode = 1;
    u->dioPatchMode = 3;
    ChannelTriple t{1, 19, 20};
    module->mapChannelForIoMode(u, t);
    EXPECT_EQ(t.channel, 1);
    EXPECT_EQ(module->stripToInputIndex(1, u), 19);
    // A headphone source whose channel vanished falls back to slot 0.
    u->outputSlot(0).hostChannel = out34;
    u->outputSlot(3).hostChannel = adat;
    u->headphoneSlots[0] = 3;
    u->headphoneChannels[0] = adat;
    EXPECT_TRUE(module->checkHeadphoneSources(kDesk));
    u->outputSlot(3).hostChannel = nullptr;  // the slot's channel went
    EXPECT_FALSE(module->checkHeadphoneSources(kDesk));
    EXPECT_EQ(u->headphoneSlots[0], 0);
    EXPECT_EQ(u->headphoneChannels[0], out34);
    EXPECT_TRUE(module->checkHeadphoneSources(kDesk));
}

TEST_F(HostModel, APortBelongsToTheLongestUnitNameFollowedByABlank)
{
    devices = {device(kDesk), device(kDesk2)};
    driver.set({unitEntry(kDesk, "HT470DS", "My Desk"), unitEntry(kDesk2, "HT470DS", "My Desk 2")});
    bed.setMasterDriver(kDriver);
    start();
    ASSERT_EQ(module->unitCount(), 2);
    EXPECT_EQ(module->unitOfPortName("My Desk Analog 1"), 0);
    EXPECT_EQ(module->unitOfPortName("My Desk 2 Analog 1"), 1);
    EXPECT_EQ(module->unitOfPortName("My Desk2 Analog 1"), -1);
}

}  // namespace
