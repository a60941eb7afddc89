// The external effects (CExternalFX) inside the IO module on the stand-in host: units of the
// test's transfer library and driver, each with a recording parameter memory of its own, the
// host's "External FX" ports, and plug-ins that reach the IO module through the service as the
// channel-strip and reverb processors do (attach from the processor, connect from the controller,
// detach at the processor's end). The host's component handler records each routing with its ports.
#include <gtest/gtest.h>
#include <objbase.h>

#include <memory>
#include <string>
#include <vector>

#include "fakeunits.h"
#include "htext/testing/bankfactory.h"
#include "htext/wixrho.h"
#include "htpanes/externalfx.h"
#include "parmbank/izuparmbank.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/recording_bank.h"
#include "vst3host/host.h"
#include "vst3host/testing/hostbed.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using namespace htpanestest;
using htext::testing::BankFactory;
using parmbank::testing::RecordingParmBank;
using vst3host::testing::HostBed;

constexpr tresult kFail = static_cast<tresult>(E_FAIL);
constexpr const char* kFxDriver = "Jemora Quellmark FW ASIO";
// The results of a plug-in's attach and connect.
using Results = std::pair<tresult, tresult>;
const Results kBothOk{kResultOk, kResultOk};
const Results kBothFail{kFail, kFail};

// An external-effect processor as the extension sees it: its kinds, what it was told, and the
// host's component handler of its controller (none: no controller connected).
class Plugin final : public IJemoraPlugin {
public:
    Plugin(int32 kind, int32 pane = 0, bool withController = true) : kind_(kind), pane_(pane), withController_(withController) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IJemoraPlugin::iid)) {
            *obj = static_cast<IJemoraPlugin*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 2; }
    uint32 release() override { return 1; }
    int32 getEffectKind() override { return kind_; }
    int32 getPaneKind() override { return pane_; }
    tresult setActive(TBool state) override
    {
        active = state != 0;
        return kResultOk;
    }
    tresult connectParmBank(IZuParmBank* memory, int32 channel, int32 flags) override
    {
        connections.push_back({memory, channel, flags});
        return kResultOk;
    }
    Vst::IComponentHandler* getComponentHandler() override { return withController_ ? &handler : nullptr; }

    struct Connection {
        IZuParmBank* memory;
        int32 channel;
        int32 flags;
    };
    std::vector<Connection> connections;
    bool active = false;
    vst3host::ComponentHandler handler;

    // The ports of the last routing, as {outputs, inputs} of its one configuration each.
    std::vector<std::string> routedOutputs() const
    {
        const auto& r = handler.routings();
        return r.empty() || r.back().outputs.size() != 1 ? std::vector<std::string>{} : r.back().outputs[0];
    }
    std::vector<std::string> routedInputs() const
    {
        const auto& r = handler.routings();
        return r.empty() || r.back().inputs.size() != 1 ? std::vector<std::string>{} : r.back().inputs[0];
    }

private:
    int32 kind_, pane_;
    bool withController_;
};

struct UnitSpec {
    std::string name;
    const char* model;    // "HT470DS" or "HT470R"
    int32 ioMode;         // SysDioPatchMode
    int32 type;           // SysExtFxMode
    bool fxPorts = true;  // the host lists its "External FX" ports
};

uint64_t unitId(int index)
{
    return 0x0003DB0001000001ull + static_cast<uint64_t>(index);
}

std::string fxPort(const std::string& unit, int32 slot)
{
    return unit + " External FX " + std::to_string(slot + 1);
}

// The host's ports: each unit's first analog input and output, and its eight "External FX" inputs
// and outputs when it has them.
std::string portsText(const std::vector<UnitSpec>& units)
{
    std::string t;
    for (const UnitSpec& u : units) {
        t += "port\tin\t" + u.name + " Analog 1\nport\tout\t" + u.name + " Analog 1\n";
        if (!u.fxPorts) continue;
        for (int32 s = 0; s < kExtFxSlotCount; ++s) t += "port\tin\t" + fxPort(u.name, s) + "\nport\tout\t" + fxPort(u.name, s) + "\n";
    }
    return t;
}

// The IO module started on the stand-in host with the family's driver as the master, its units
// ready and the host attached; COM's ParmBank class is the test's queue while it lives.
struct Rig {
    explicit Rig(const std::vector<UnitSpec>& specs, const std::string& extraPorts = {}) : units(specs), bed(portsText(specs) + extraPorts)
    {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoRegisterClassObject(CLSID_ParmBank, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        std::vector<zusystem::ZuSystemUnit> entries;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            entries.push_back(unitEntry(unitId(static_cast<int>(i)), specs[i].model, specs[i].name.c_str()));
            devices.push_back(device(unitId(static_cast<int>(i))));
            banks.push_back(newBank());
            factory.next.push_back(banks.back().get());
        }
        driver.set(entries);
        EXPECT_TRUE(bed.listAsioDriver("Other ASIO"));
        EXPECT_TRUE(bed.listAsioDriver(kFxDriver));
        bed.setMasterDriver(kFxDriver);
        transfer = new FakeAsync(counts, devices);
        module = new TestModule(driver, transfer);
        module->useHostsDriverList = true;
        module->runExternalEffects = true;
        EXPECT_EQ(module->initialize(bed.hostContext()), kResultOk);
        EXPECT_FALSE(module->isDisabled());
        EXPECT_EQ(module->unitCount(), static_cast<int32>(specs.size()));
        // The units' settings, once their memories are built.
        for (std::size_t i = 0; i < specs.size(); ++i) setModes(*banks[i], specs[i].ioMode, specs[i].type);
        makeReady();
        EXPECT_TRUE(module->hostAttachedFlag());
        fx = module->externalEffects();
        EXPECT_NE(fx, nullptr);
        service = liveService();
        EXPECT_NE(service, nullptr);
    }
    ~Rig()
    {
        bed.mixer().setCanTerminate(true);
        (void)module->terminate();
        module->release();
        transfer->Release();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
        EXPECT_EQ(counts.live.load(), 0);
        for (const auto& b : banks) EXPECT_EQ(b->refCount(), 1u) << "a memory's reference kept";
    }
    static std::unique_ptr<RecordingParmBank> newBank()
    {
        auto bank = std::make_unique<RecordingParmBank>();
        bank->setHeldByTest(true);
        return bank;
    }
    static void setModes(RecordingParmBank& bank, int32 ioMode, int32 type)
    {
        EXPECT_EQ(bank.SetValue(parmbank::SysDioPatchMode, 0, ioMode, 0, 0, false), S_OK);
        EXPECT_EQ(bank.SetValue(parmbank::SysExtFxMode, 0, type, 0, 0, false), S_OK);
    }
    // Every unit ready, and the idle stages run up to host attachment (start-up rebinds).
    void makeReady()
    {
        for (int32 i = 0; i < module->unitCount(); ++i) module->unit(i)->setReady();
        for (int i = 0; i < 4 && !(module->startupFinished() && module->hostAttachedFlag()); ++i) module->onIdle();
    }
    IZuParmBank* memory(int index) { return static_cast<IZuParmBank*>(banks[static_cast<std::size_t>(index)].get()); }
    // The processor's initialize and the controller's connection, as the plug-in makes them.
    Results insert(Plugin& p) { return {service->attachExternalEffect(&p), service->connectExternalEffect(&p)}; }

    std::vector<UnitSpec> units;
    HostBed bed;
    BankFactory factory;  // the units' memories, in the order they are made
    DWORD cookie = 0;
    std::vector<std::unique_ptr<RecordingParmBank>> banks;
    Counts counts;
    std::vector<FakeDevice> devices;
    Driver driver;
    FakeAsync* transfer = nullptr;
    TestModule* module = nullptr;
    CExternalFX* fx = nullptr;
    IJemoraService* service = nullptr;
};

// Where a plug-in is expected: on unit 0's slots from firstSlot (channel for its memory), or
// nowhere (firstSlot -1).
struct Step {
    int32 kind;
    int32 firstSlot;
    int32 channel;
};
constexpr Step unbound(int32 kind)
{
    return {kind, -1, -1};
}

void expectPlaced(Rig& rig, Plugin& p, const Step& s, Results results)
{
    const tagExtFxUnit* record = rig.fx->record(0);
    EXPECT_TRUE(rig.fx->isRegistered(&p));
    if (s.firstSlot < 0) {
        EXPECT_EQ(results.first, kFail);
        EXPECT_EQ(results.second, kFail);
        EXPECT_FALSE(rig.fx->isBound(&p));
        EXPECT_FALSE(p.active);
        ASSERT_EQ(p.connections.size(), 1u) << "only taken off any memory";
        EXPECT_EQ(p.connections[0].memory, nullptr);
        EXPECT_TRUE(p.handler.routings().empty());
        for (const tagExtFxSlot& slot : record->slots) EXPECT_NE(slot.plugin, &p);
        return;
    }
    const int32 count = s.kind == 0 ? 1 : 2;
    EXPECT_EQ(results.first, kResultOk);
    EXPECT_EQ(results.second, kResultOk);
    EXPECT_TRUE(rig.fx->isBound(&p));
    EXPECT_TRUE(p.active);
    ASSERT_EQ(p.connections.size(), 1u);
    EXPECT_EQ(p.connections[0].memory, rig.memory(0));
    EXPECT_EQ(p.connections[0].channel, s.channel);
    EXPECT_EQ(p.connections[0].flags, 0);
    std::vector<std::string> ports;
    for (int32 k = 0; k < count; ++k) {
        const tagExtFxSlot& slot = record->slots[s.firstSlot + k];
        EXPECT_EQ(slot.plugin, &p) << "slot " << s.firstSlot + k;
        EXPECT_EQ(slot.inputConfig != nullptr, k == 0);
        ports.push_back(fxPort(rig.units[0].name, s.firstSlot + k));
    }
    ASSERT_EQ(p.handler.routings().size(), 1u);
    EXPECT_EQ(p.routedOutputs(), ports);
    EXPECT_EQ(p.routedInputs(), ports);
}

TEST(ExternalEffects, ModelTypeAndKindAsATable)
{
    struct Case {
        const char* what;
        const char* model;
        int32 ioMode, type;
        std::vector<Step> steps;  // plug-ins inserted in this order
    };
    const Case cases[] = {
        {"HT470R: one reverb in slots 0 and 1, a second stays unbound", "HT470R", 4, 0, {{2, 0, 0}, unbound(3)}},
        {"HT470R of any type: strips never bind", "HT470R", 4, 3, {unbound(0), unbound(1), {4, 0, 0}}},
        {"HT470DS type 0: eight mono strips 0-7, a ninth fails, stereo strips and reverbs never",
         "HT470DS",
         4,
         0,
         {unbound(1), unbound(2), {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {0, 6, 6}, {0, 7, 7}, unbound(0)}},
        {"HT470DS type 1: four stereo strips",
         "HT470DS",
         4,
         1,
         {unbound(0), {1, 0, 0}, {1, 2, 2}, {1, 4, 4}, {1, 6, 6}, unbound(1), unbound(4)}},
        {"HT470DS type 2: the reverb in 6 and 7 on channel 0, mono strips 0-5",
         "HT470DS",
         4,
         2,
         {{4, 6, 0}, {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, unbound(0), unbound(3), unbound(1)}},
        {"HT470DS type 3: three stereo strips and the reverb",
         "HT470DS",
         4,
         3,
         {{1, 0, 0}, {1, 2, 2}, {1, 4, 4}, unbound(1), {2, 6, 0}, unbound(0)}},
        {"an I/O mode other than 4 takes nothing", "HT470DS", 3, 0, {unbound(0), unbound(1)}},
        {"an HT470R in I/O mode 2 takes nothing", "HT470R", 2, 0, {unbound(2)}},
        {"a kind above 4 never binds", "HT470DS", 4, 2, {unbound(5), unbound(-1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({{"Desk", c.model, c.ioMode, c.type}});
        ASSERT_EQ(rig.fx->recordCount(), 1);
        EXPECT_EQ(rig.fx->record(0)->ioMode, c.ioMode);
        EXPECT_EQ(rig.fx->record(0)->extFxType, c.type);
        std::vector<std::unique_ptr<Plugin>> plugins;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("plug-in " + std::to_string(i));
            plugins.push_back(std::make_unique<Plugin>(c.steps[i].kind));
            const auto results = rig.insert(*plugins.back());
            expectPlaced(rig, *plugins.back(), c.steps[i], results);
        }
        for (auto& p : plugins) (void)rig.service->detachExternalEffect(p.get());  // what is left is retried and freed
        EXPECT_EQ(rig.fx->registeredCount(), 0);
    }
}

TEST(ExternalEffects, TheUnitRecordsAndTheirPorts)
{
    Rig rig({{"Desk", "HT470DS", 4, 2}, {"Rack", "HT470R", 3, 1}});
    ASSERT_EQ(rig.fx->recordCount(), 2);
    const tagExtFxUnit* desk = rig.fx->record(0);
    const tagExtFxUnit* rack = rig.fx->record(1);
    EXPECT_STREQ(desk->unitName, "Desk");
    EXPECT_EQ(desk->model, kModelHT470DS);
    EXPECT_EQ(desk->unitId, unitId(0));
    EXPECT_EQ(desk->ioMode, 4);
    EXPECT_EQ(desk->extFxType, 2);
    EXPECT_STREQ(rack->unitName, "Rack");
    EXPECT_EQ(rack->model, kModelHT470R);
    EXPECT_EQ(rack->unitId, unitId(1));
    EXPECT_EQ(rack->ioMode, 3);
    EXPECT_EQ(rack->extFxType, 1);
    // Each unit's input ports, in the host's order; the analog port is not an external one.
    for (int32 s = 0; s < kExtFxSlotCount; ++s) {
        EXPECT_EQ(desk->slots[s].portName, fxPort("Desk", s));
        EXPECT_EQ(rack->slots[s].portName, fxPort("Rack", s));
        EXPECT_EQ(desk->slots[s].plugin, nullptr);
    }
    // Shown at the start; hidden at the end, the unit's other ports untouched.
    EXPECT_TRUE(rig.bed.called("port \"Desk External FX 1\" setHidden 0"));
    rig.bed.clearCalls();
    rig.bed.mixer().setCanTerminate(true);
    ASSERT_EQ(rig.module->terminate(), kResultOk);
    for (int32 s = 0; s < kExtFxSlotCount; ++s) EXPECT_TRUE(rig.bed.called("port \"" + fxPort("Rack", s) + "\" setHidden 1"));
    EXPECT_FALSE(rig.bed.called("port \"Desk Analog 1\" setHidden 1"));
}

// A unit's name followed by a blank begins its ports' names, the longest such name winning: "My
// Desk 2 External FX 1" is "My Desk 2"'s, though "My Desk" and a blank begin it too.
TEST(ExternalEffects, UnitNamesThatBeginEachOther)
{
    Rig rig({{"My Desk", "HT470DS", 4, 0}, {"My Desk 2", "HT470DS", 4, 0}});
    ASSERT_EQ(rig.fx->recordCount(), 2);
    for (int32 s = 0; s < kExtFxSlotCount; ++s) {
        EXPECT_EQ(rig.fx->record(0)->slots[s].portName, fxPort("My Desk", s));
        EXPECT_EQ(rig.fx->record(1)->slots[s].portName, fxPort("My Desk 2", s));
    }
    // Nine mono strips: eight on "My Desk", the ninth on "My Desk 2"'s first slot and memory.
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (int i = 0; i < 9; ++i) {
        plugins.push_back(std::make_unique<Plugin>(0));
        EXPECT_EQ(rig.insert(*plugins.back()), kBothOk);
    }
    Plugin& ninth = *plugins.back();
    ASSERT_EQ(ninth.connections.size(), 1u);
    EXPECT_EQ(ninth.connections[0].memory, rig.memory(1));
    EXPECT_EQ(ninth.connections[0].channel, 0);
    EXPECT_EQ(ninth.routedInputs(), std::vector<std::string>{"My Desk 2 External FX 1"});
    EXPECT_EQ(rig.fx->record(1)->slots[0].plugin, &ninth);
    for (auto& p : plugins) EXPECT_EQ(rig.service->detachExternalEffect(p.get()), kResultOk);
}

// A port name longer than the slot's field is given to no slot; one that just fits is.
TEST(ExternalEffects, PortNamesLongerThanTheirFieldMatchNothing)
{
    const auto padded = [](std::size_t length) {
        std::string n = "Desk External FX 1 ";
        n.resize(length, 'x');
        return n;
    };
    const std::string tooLong = padded(kExtFxNameSize);   // 128 characters: no room for the end
    const std::string fits = padded(kExtFxNameSize - 1);  // 127
    Rig rig({{"Desk", "HT470DS", 4, 0, false}},
            "port\tin\t" + tooLong + "\nport\tout\t" + tooLong + "\nport\tin\t" + fits + "\nport\tout\t" + fits + "\n" +
                portsText({{"Desk", "HT470DS", 4, 0}}).substr(std::string("port\tin\tDesk Analog 1\nport\tout\tDesk Analog 1\n").size()));
    const tagExtFxUnit* record = rig.fx->record(0);
    EXPECT_EQ(record->slots[0].portName, fits);
    for (int32 s = 1; s < kExtFxSlotCount; ++s) EXPECT_EQ(record->slots[s].portName, fxPort("Desk", s - 1));
    Plugin p(0);
    EXPECT_EQ(rig.insert(p), kBothOk);
    EXPECT_EQ(p.routedInputs(), std::vector<std::string>{fits});
    EXPECT_EQ(rig.service->detachExternalEffect(&p), kResultOk);
}

// A unit without named slots is passed over; a plug-in of a custom pane or without a controller
// takes no slot.
TEST(ExternalEffects, WhatIsPassedOver)
{
    Rig rig({{"Desk", "HT470DS", 4, 0, false}, {"Side", "HT470DS", 4, 0}});
    EXPECT_EQ(rig.fx->record(0)->slots[0].portName[0], 0);
    Plugin strip(0);
    EXPECT_EQ(rig.insert(strip), kBothOk);
    ASSERT_EQ(strip.connections.size(), 1u);
    EXPECT_EQ(strip.connections[0].memory, rig.memory(1));
    EXPECT_EQ(rig.fx->record(0)->slots[0].plugin, nullptr);
    EXPECT_EQ(rig.fx->record(1)->slots[0].plugin, &strip);

    // Pane kind 1 is never attached; its detach is 0 and touches nothing; another pane kind fails.
    Plugin pane(0, 1);
    EXPECT_EQ(rig.service->attachExternalEffect(&pane), kFail);
    EXPECT_TRUE(pane.connections.empty());
    EXPECT_EQ(rig.service->detachExternalEffect(&pane), kResultOk);
    Plugin other(0, 2);
    EXPECT_EQ(rig.service->detachExternalEffect(&other), kFail);
    EXPECT_EQ(rig.service->attachExternalEffect(nullptr), kFail);

    // Without a controller there is no routing: the plug-in waits, claiming nothing.
    Plugin lone(0, 0, false);
    EXPECT_EQ(rig.insert(lone), Results(kResultOk, kFail));
    EXPECT_TRUE(rig.fx->isRegistered(&lone));
    EXPECT_FALSE(rig.fx->isBound(&lone));
    EXPECT_FALSE(lone.active);
    EXPECT_EQ(rig.fx->record(1)->slots[1].plugin, nullptr);
    EXPECT_EQ(rig.service->detachExternalEffect(&lone), kResultOk);
    EXPECT_EQ(rig.service->detachExternalEffect(&strip), kResultOk);
}

TEST(ExternalEffects, ConnectOfARegisteredPluginRoutesItAgainAndFails)
{
    Rig rig({{"Desk", "HT470DS", 4, 3}});
    Plugin strip(1);
    EXPECT_EQ(rig.insert(strip), kBothOk);
    ASSERT_EQ(strip.handler.routings().size(), 1u);
    EXPECT_EQ(rig.service->connectExternalEffect(&strip), kFail);
    ASSERT_EQ(strip.handler.routings().size(), 2u);
    EXPECT_EQ(strip.routedOutputs(), (std::vector<std::string>{"Desk External FX 1", "Desk External FX 2"}));
    EXPECT_EQ(strip.routedInputs(), (std::vector<std::string>{"Desk External FX 1", "Desk External FX 2"}));
    EXPECT_TRUE(rig.fx->isBound(&strip));
    EXPECT_EQ(rig.fx->registeredCount(), 1);
    EXPECT_EQ(rig.service->detachExternalEffect(&strip), kResultOk);
}

// Detach frees the slots (the routing emptied, the plug-in off the memory) and lets a waiting
// plug-in take them.
TEST(ExternalEffects, DetachFreesTheSlotsForAWaitingPlugin)
{
    Rig rig({{"Rack", "HT470R", 4, 0}});
    Plugin first(2), second(3);
    EXPECT_EQ(rig.insert(first), kBothOk);
    EXPECT_EQ(rig.insert(second), kBothFail);
    EXPECT_EQ(rig.service->detachExternalEffect(&first), kResultOk);
    EXPECT_FALSE(rig.fx->isRegistered(&first));
    EXPECT_EQ(first.routedOutputs(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(first.routedInputs(), (std::vector<std::string>{"", ""}));
    ASSERT_EQ(first.connections.size(), 2u);
    EXPECT_EQ(first.connections[1].memory, nullptr);
    EXPECT_EQ(first.connections[1].flags, 0);
    EXPECT_TRUE(rig.fx->isBound(&second));
    EXPECT_TRUE(second.active);
    EXPECT_EQ(second.connections.back().memory, rig.memory(0));
    EXPECT_EQ(rig.fx->record(0)->slots[0].plugin, &second);
    EXPECT_EQ(rig.fx->record(0)->slots[1].plugin, &second);
    EXPECT_EQ(second.routedInputs(), (std::vector<std::string>{"Rack External FX 1", "Rack External FX 2"}));
    EXPECT_EQ(rig.service->detachExternalEffect(&second), kResultOk);
    EXPECT_EQ(rig.fx->record(0)->slots[0].plugin, nullptr);
    EXPECT_EQ(rig.fx->record(0)->slots[1].plugin, nullptr);
}

// The host's master driver changed away: the rebind leaves every plug-in registered, inactive and
// unbound. A detach of a plug-in nobody registered still retries the waiting ones.
TEST(ExternalEffects, RebindWithoutTheMasterDriverAndDetachOfAnUnknownPlugin)
{
    Rig rig({{"Desk", "HT470DS", 4, 0}});
    Plugin a(0), b(0);
    EXPECT_EQ(rig.insert(a), kBothOk);
    EXPECT_EQ(rig.insert(b), kBothOk);
    rig.bed.setMasterDriver("Other ASIO");
    EXPECT_FALSE(rig.module->masterDriverFlag());
    for (Plugin* p : {&a, &b}) {
        EXPECT_TRUE(rig.fx->isRegistered(p));
        EXPECT_FALSE(rig.fx->isBound(p));
        EXPECT_FALSE(p->active);
        EXPECT_EQ(p->connections.back().memory, nullptr);
        EXPECT_EQ(p->routedInputs(), std::vector<std::string>{""});
    }
    ASSERT_EQ(rig.fx->recordCount(), 1);
    for (const tagExtFxSlot& slot : rig.fx->record(0)->slots) EXPECT_EQ(slot.plugin, nullptr);

    Plugin unknown(0);
    EXPECT_EQ(rig.service->detachExternalEffect(&unknown), kResultOk) << "the last retry's result";
    EXPECT_TRUE(rig.fx->isBound(&a));
    EXPECT_TRUE(rig.fx->isBound(&b));
    EXPECT_EQ(a.routedInputs(), std::vector<std::string>{"Desk External FX 1"});
    EXPECT_EQ(b.routedInputs(), std::vector<std::string>{"Desk External FX 2"});
    EXPECT_EQ(b.connections.back().channel, 1);
    for (Plugin* p : {&a, &b}) EXPECT_EQ(rig.service->detachExternalEffect(p), kResultOk);
    EXPECT_EQ(rig.service->detachExternalEffect(&unknown), kFail) << "nothing left to retry";
}

// A rebind naming a unit tells that unit's plug-ins so (the flag of their memory release) and binds
// every plug-in again.
TEST(ExternalEffects, RebindNamingAUnit)
{
    Rig rig({{"Desk", "HT470DS", 4, 0}, {"Rack", "HT470R", 4, 0}});
    Plugin strip(0), reverb(2);
    EXPECT_EQ(rig.insert(strip), kBothOk);
    EXPECT_EQ(rig.insert(reverb), kBothOk);
    rig.module->rebindUnitExternalEffects(unitId(1));
    ASSERT_EQ(strip.connections.size(), 3u);
    EXPECT_EQ(strip.connections[1].memory, nullptr);
    EXPECT_EQ(strip.connections[1].flags, 0);
    EXPECT_EQ(strip.connections[2].memory, rig.memory(0));
    ASSERT_EQ(reverb.connections.size(), 3u);
    EXPECT_EQ(reverb.connections[1].memory, nullptr);
    EXPECT_EQ(reverb.connections[1].flags, 1);
    EXPECT_EQ(reverb.connections[2].memory, rig.memory(1));
    EXPECT_TRUE(rig.fx->isBound(&strip) && rig.fx->isBound(&reverb));
    EXPECT_EQ(rig.fx->record(1)->slots[0].plugin, &reverb);
    for (Plugin* p : {&strip, &reverb}) EXPECT_EQ(rig.service->detachExternalEffect(p), kResultOk);
}

// A retried plug-in whose unit has no parameter memory (the unit came back without one) is not
// bound: it waits, and the rebind after the unit came back with its memory binds it.
TEST(ExternalEffects, ARetryOnAUnitWithoutMemoryWaits)
{
    Rig rig({{"Rack", "HT470R", 4, 0}});
    Plugin first(2), second(4);
    EXPECT_EQ(rig.insert(first), kBothOk);
    EXPECT_EQ(rig.insert(second), kBothFail);
    // The unit is scanned again (the driver lists it with another mode count) and its memory
    // cannot be made: every plug-in is taken off, the records stay until start-up ends.
    rig.factory.next.push_back(nullptr);
    rig.driver.set({unitEntry(unitId(0), "HT470R", "Rack", 5)});
    EXPECT_TRUE(rig.module->checkUnitStatus());
    ASSERT_EQ(rig.module->unitCount(), 1);
    ASSERT_EQ(rig.module->unit(0)->parmBank(), nullptr);
    EXPECT_FALSE(rig.fx->isBound(&first));
    EXPECT_FALSE(first.active);
    ASSERT_EQ(rig.fx->recordCount(), 1);

    const std::size_t before = second.connections.size();
    EXPECT_EQ(rig.service->detachExternalEffect(&first), kFail) << "the waiting plug-in's retry";
    EXPECT_FALSE(rig.fx->isBound(&second));
    EXPECT_FALSE(second.active);
    EXPECT_EQ(second.connections.size(), before) << "no memory given";
    EXPECT_EQ(rig.fx->record(0)->slots[0].plugin, nullptr);

    // Back with a memory: start-up's rebind binds it.
    auto bank = Rig::newBank();
    rig.factory.next.push_back(bank.get());
    rig.driver.set({unitEntry(unitId(0), "HT470R", "Rack", 4)});
    EXPECT_TRUE(rig.module->checkUnitStatus());
    Rig::setModes(*bank, 4, 0);
    rig.makeReady();
    EXPECT_TRUE(rig.fx->isBound(&second));
    EXPECT_TRUE(second.active);
    EXPECT_EQ(second.connections.back().memory, static_cast<IZuParmBank*>(bank.get()));
    EXPECT_EQ(second.routedInputs(), (std::vector<std::string>{"Rack External FX 1", "Rack External FX 2"}));
    EXPECT_EQ(rig.service->detachExternalEffect(&second), kResultOk);
    rig.banks.push_back(std::move(bank));
}

#ifdef JM_HAVE_PARMBANK

// On the bed of simulated units with ParmBank and the transfer library: the HT470DS switched to
// the External FX I/O mode is read from its own memory, and a mono strip gets that memory and the
// unit's first External FX ports.
TEST(ExternalEffectsOnBed, AStripOnTheUnitsOwnMemory)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    HostBed host(portsText({{"HT470DS", "HT470DS", 4, 0}, {"HT470R", "HT470R", 4, 0}}));
    ASSERT_TRUE(host.listAsioDriver(kFxDriver));
    host.setMasterDriver(kFxDriver);
    Driver driver;
    std::vector<zusystem::ZuSystemUnit> entries;
    for (const char* n : {"HT470DS", "HT470R"}) {
        const auto [low, high] = bed.idWords(n);
        entries.push_back(unitEntry((static_cast<uint64_t>(high) << 32) | low, n, n));
    }
    driver.set(entries);
    TestModule* module = nullptr;
    bed.run([&] {
        module = new TestModule(driver, nullptr);
        module->useHostsDriverList = true;
        module->runExternalEffects = true;
        EXPECT_EQ(module->initialize(host.hostContext()), kResultOk);
    });
    ASSERT_FALSE(module->isDisabled());
    ASSERT_EQ(module->unitCount(), 2);
    EXPECT_TRUE(bed.settle([&] { return module->unit(0)->ready() && module->unit(1)->ready(); }, std::chrono::seconds(60)));
    bed.run([&] {
        EXPECT_EQ(module->unit(0)->parmBank()->SetValue(parmbank::SysDioPatchMode, 0, 4, 0, 0, true), S_OK);
        EXPECT_EQ(module->unit(0)->parmBank()->SetValue(parmbank::SysExtFxMode, 0, 0, 0, 0, true), S_OK);
    });
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", parmbank::SysDioPatchMode, 0) == 4; }));
    bool finished = false;
    bed.run([&] { finished = module->finishStartup(); });  // its rebind builds the records
    ASSERT_TRUE(finished);
    CExternalFX* fx = module->externalEffects();
    ASSERT_NE(fx, nullptr);
    ASSERT_EQ(fx->recordCount(), 2);
    EXPECT_EQ(fx->record(0)->ioMode, 4);
    EXPECT_EQ(fx->record(0)->model, kModelHT470DS);
    EXPECT_EQ(fx->record(1)->model, kModelHT470R);

    Plugin strip(0), reverb(2);
    IJemoraService* service = liveService();
    ASSERT_NE(service, nullptr);
    bed.run([&] {
        EXPECT_EQ(service->attachExternalEffect(&strip), kResultOk);
        EXPECT_EQ(service->connectExternalEffect(&strip), kResultOk);
        EXPECT_EQ(service->attachExternalEffect(&reverb), kFail) << "the HT470R is not in External FX";
    });
    ASSERT_EQ(strip.connections.size(), 1u);
    EXPECT_EQ(strip.connections[0].memory, module->unit(0)->parmBank());
    EXPECT_EQ(strip.connections[0].channel, 0);
    EXPECT_EQ(strip.routedInputs(), std::vector<std::string>{"HT470DS External FX 1"});
    bed.run([&] {
        EXPECT_EQ(service->detachExternalEffect(&strip), kResultOk);
        host.mixer().setCanTerminate(true);
        (void)module->terminate();
        module->release();
    });
    EXPECT_TRUE(bed.violations().empty());
}

#endif

}  // namespace
