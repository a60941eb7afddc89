// The unit access: a unit's record against a recording parameter memory (made by the COM runtime as
// ParmBank is), its observers' routing into a test IO module, the port observer's data rules, the
// port threads, and with ParmBank on a bed of simulated units the mixer reset and a unit's report
// through its host-extension port.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "htext/testing/bankfactory.h"
#include "htext/unitaccess.h"
#include "htext/wixrho.h"
#include "parmbank/param_table.h"
#include "sim/machine.h"
#include "sim/process.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using htext::testing::BankFactory;
using parmbank::testing::RecordingParmBank;

// A parameter memory that logs the calls the unit record makes on it (by name, in order) and
// hands everything else to a recording bank; SetValueDirect can be made to fail from its n-th call.
class CallLogBank final : public IZuParmBank, public IModelService {
public:
    // The inner bank is held by reference and not owned, so it has to outlive this object; the
    // fixture declares it first.
    explicit CallLogBank(RecordingParmBank& inner) : inner_(inner) {}
    // Tests compare this list as a whole, so logging one more method changes the expected lists
    // wherever that method is called.
    std::vector<std::string> calls;
    // With 8, calls 1 to 7 reach the inner bank, and the 8th and all later ones fail.
    int failSetValueDirectFrom = -1;  // 1-based; -1 never
    // Counts from construction on, failed calls included, so set it back to 0 before choosing
    // where to fail.
    int setValueDirectCalls = 0;
    // Starts at 1 for the fixture's own hold on the bank. The count is back at 1 when users have
    // released as often as they took.
    std::atomic<ULONG> refs{1};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // There is an IUnknown in each of the two bases. Answering with the IZuParmBank one every
        // time keeps a single COM identity.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IZuParmBank)) {
            *out = static_cast<IZuParmBank*>(this);
        } else if (IsEqualIID(iid, IID_IModelService)) {
            // This is the one query that is logged, because its place between Connect and
            // StartMeters is checked.
            calls.push_back("QueryInterface(IModelService)");
            *out = static_cast<IModelService*>(this);
        } else {
            *out = nullptr;
            // The out pointer is null by now and no reference is taken on a refusal.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Does not delete at zero, because the bank is a member of the fixture and not a heap object.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

// The name is turned into the log entry with #name. params and args bring their own parentheses,
// which is why a method without arguments passes () twice.
#define QM_LOGGED(name, params, args)              \
    HRESULT STDMETHODCALLTYPE name params override \
    {                                              \
        calls.push_back(#name);                    \
        return inner_.name args;                   \
    }
// For methods whose calls are forwarded without an entry, so they never show up in the lists the
// tests compare.
#define QM_PLAIN(name, params, args)               \
    HRESULT STDMETHODCALLTYPE name params override \
    {                                              \
        return inner_.name args;                   \
    }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 mode, UINT32 a, UINT32 b) override
    {
        // The numbers are logged in decimal, so 0x1234 and 0x5678 appear as 4660 and 22136.
        calls.push_back("Initialize(" + std::to_string(mode) + "," + std::to_string(a) + "," + std::to_string(b) + ")");
        return inner_.Initialize(mode, a, b);
    }
    HRESULT STDMETHODCALLTYPE Connect(UINT32 low, UINT32 high) override
    {
        calls.push_back("Connect(" + std::to_string(low) + "," + std::to_string(high) + ")");
        return inner_.Connect(low, high);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(UINT16 id, UINT16 channel, IMemObserver* o) override
    {
        // Only the id goes into the entry; the channel and the observer are left out.
        calls.push_back("Unadvise(" + std::to_string(id) + ")");
        return inner_.Unadvise(id, channel, o);
    }
    HRESULT STDMETHODCALLTYPE SetValueDirect(UINT16 id, UINT16 channel, INT32 value, UINT16 element, UINT32 flags) override
    {
        // Counted before the check, so the failing call has a number too.
        ++setValueDirectCalls;
        // Returns before the inner bank is reached, so a failed write is missing from
        // inner.writes().
        if (failSetValueDirectFrom > 0 && setValueDirectCalls >= failSetValueDirectFrom) return E_FAIL;
        return inner_.SetValueDirect(id, channel, value, element, flags);
    }
    // Moving a line of this list from QM_PLAIN to QM_LOGGED adds its name to calls in whatever
    // order the unit record makes them.
    QM_PLAIN(GetValue, (UINT16 a, UINT16 b, void* c, UINT16 d), (a, b, c, d))
    QM_PLAIN(SetValue, (UINT16 a, UINT16 b, INT32 c, UINT16 d, UINT32 e, bool f), (a, b, c, d, e, f))
    QM_PLAIN(GetRange, (UINT16 a, int* b, int* c, int* d), (a, b, c, d))
    QM_PLAIN(GetDefaultValue, (UINT16 a, int* b, int* c, UINT16 d), (a, b, c, d))
    QM_PLAIN(GetValueText, (UINT16 a, UINT16 b, INT32 c, char16_t** d), (a, b, c, d))
    QM_PLAIN(ParseValueText, (UINT16 a, UINT16 b, const char16_t* c, int* d), (a, b, c, d))
    QM_PLAIN(GetSceneData, (void** a, int* b, bool c), (a, b, c))
    QM_PLAIN(SetSceneData, (const void* a, int b, int c), (a, b, c))
    QM_PLAIN(GetMorphingTable, (void** a, int* b), (a, b))
    QM_PLAIN(SetMorphingTable, (const parmbank::MorphTableEntry* a), (a))
    QM_PLAIN(Reserved, (UINT32 a, UINT32 b, UINT32 c), (a, b, c))
    QM_PLAIN(Advise, (UINT16 a, UINT16 b, IMemObserver* c), (a, b, c))
    QM_PLAIN(IsModified, (), ())
    QM_PLAIN(IsMorphEdited, (UINT16 a), (a))
    QM_LOGGED(Disconnect, (), ())
    QM_PLAIN(IsConnected, (), ())
    QM_PLAIN(ClearModified, (), ())
    QM_PLAIN(SetAllData, (const void* a, int b), (a, b))
    QM_PLAIN(SetValueAllChannels, (UINT16 a, INT32 b, bool c), (a, b, c))
    QM_PLAIN(SetBusGroupValue, (UINT16 a, UINT16 b, INT32 c, bool d), (a, b, c, d))
    QM_PLAIN(GetStripSceneData, (void** a, int* b, UINT32 c), (a, b, c))
    QM_PLAIN(GetReferenceValue, (UINT16 a, UINT16 b, void* c, UINT16 d), (a, b, c, d))
    QM_PLAIN(SetValues, (const parmbank::ParamChangeItem* a, UINT16 b), (a, b))
    QM_PLAIN(AdviseMeter, (IMeterObserver * a), (a))
    QM_PLAIN(UnadviseMeter, (IMeterObserver * a), (a))
    QM_LOGGED(StopMeters, (), ())
    QM_LOGGED(StartMeters, (), ())
    QM_PLAIN(SendCommand, (parmbank::ModelCommandKind a, const void* b, INT32 c), (a, b, c))
    QM_LOGGED(AdviseStatus, (IStatusObserver * a), (a))
    QM_LOGGED(UnadviseStatus, (IStatusObserver * a), (a))
    QM_PLAIN(Open, (UINT32 a, UINT32 b), (a, b))
    QM_PLAIN(Close, (), ())
    QM_PLAIN(SendCommandEx, (parmbank::ModelCommandKind a, const void* b, INT32 c, bool d), (a, b, c, d))
#undef QM_LOGGED
#undef QM_PLAIN

private:
    RecordingParmBank& inner_;
};

// The IO module's hooks, recorded.
class TestIoModule final : public IoModuleCore {
public:
    // One recorded hook call. The channel is -1 for the hooks that are not given one, "forward"
    // and "value".
    struct Call {
        std::string hook;
        int32 channel;
        int32 id;
        int32 value;
    };
    // Guards calls and replies. Replies can come from a port thread while the test thread waits or
    // reads.
    std::mutex m;
    // Signalled when a reply is added; record() does not signal it.
    std::condition_variable changed;
    std::vector<Call> calls;
    // Copies of the requests, so they can still be read after the requests themselves are deleted.
    std::vector<CReqParam> replies;
    // This and masterSelected start with the values that let port data through; a test flips one
    // to block it.
    bool applying = false;
    bool masterSelected = true;
    int cleared = 0;

    void forwardUnitSetting(uint32, uint32, int32 id, int32 value) override { record({"forward", -1, id, value}); }
    void onUnitSettingChanged(int32 channel, uint32, uint32, int32 id, int32 value) override { record({"setting", channel, id, value}); }
    void onUnitValueChanged(uint32, uint32, int32 id, int32 value) override { record({"value", -1, id, value}); }
    bool isApplyingProjectSetup() override { return applying; }
    bool isMasterDriverSelected() override { return masterSelected; }
    void clearPendingMessages() override
    {
        // Counts the call and then passes it on, so the base class still does its own clearing.
        ++cleared;
        IoModuleCore::clearPendingMessages();
    }
    // Takes over the request: it stores a copy and then deletes the original, so the caller must
    // not touch it afterwards.
    void queueUnitReply(CReqParam* request) override
    {
        {
            std::lock_guard g(m);
            replies.push_back(*request);
        }
        // The lock is already released here, so a woken waiter can take it at once.
        changed.notify_all();
        delete request;
    }
    // Waits until at least n replies are there. The condition is checked before sleeping, so
    // replies that came earlier count, and after 20 seconds without enough of them the result is
    // false.
    bool waitForReplies(std::size_t n)
    {
        std::unique_lock g(m);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return replies.size() >= n; });
    }
    // Hands over the recorded calls and leaves the list empty, so each round of a loop sees only
    // its own events.
    std::vector<Call> take()
    {
        std::lock_guard g(m);
        return std::exchange(calls, {});
    }
    // Ends the IO module as the host does.
    void end()
    {
        (void)terminate();  // always kResultOk
        // Gives back the reference that came with new. The module pointer is not to be used after
        // this, so tests read its replies first.
        release();
    }

private:
    void record(Call c)
    {
        std::lock_guard g(m);
        calls.push_back(std::move(c));
    }
};

// Registers a class factory that hands out the logging bank, so a CVekDevInfo gets it through COM
// without knowing. inner, bank and factory each refer to the one before, which fixes their order.
struct UnitAccess : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"unitaccess_test.exe");
    sim::ProcessScope scope{process};
    RecordingParmBank inner;
    CallLogBank bank{inner};
    BankFactory factory{&bank};
    DWORD cookie = 0;

    void SetUp() override
    {
        inner.setHeldByTest(true);
        // S_OK, not S_FALSE, also says that COM was not already initialised on this thread.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The cookie is needed to revoke the registration; a test that swaps the factory must
        // leave a valid one here.
        ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    }
    void TearDown() override
    {
        // Revoked while COM is still initialised. The reference count is read last, when the
        // factory's registration is gone as well.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
        EXPECT_EQ(bank.refs.load(), 1u);  // every reference the records took was given back
    }
};

TEST_F(UnitAccess, ConstructionAndDestructionCallTheMemoryInOrder)
{
    {
        // The inner block makes the unit's destructor run before its calls are compared.
        CVekDevInfo unit(1, 0x1234, 0x5678);
        ASSERT_EQ(unit.parmBank(), static_cast<IZuParmBank*>(&bank));
        EXPECT_EQ(unit.modelService(), static_cast<IModelService*>(&bank));
        EXPECT_EQ(unit.model(), kModelOther);
        EXPECT_EQ(unit.masterLevel(0), 103);
        EXPECT_EQ(unit.masterLevel(7), 103);
        // Connecting is not enough to be ready; that takes a status report.
        EXPECT_FALSE(unit.ready());
        EXPECT_TRUE(inner.connected());
        EXPECT_EQ(inner.connectedIds(), std::make_pair(uint32_t{0x1234}, uint32_t{0x5678}));
        // The whole order is checked. Advise is forwarded without an entry, so a subscription made
        // here would not appear in the list.
        const std::vector<std::string> made = {"Initialize(1,4660,22136)", "Connect(4660,22136)", "QueryInterface(IModelService)",
                                               "StartMeters", "AdviseStatus"};
        EXPECT_EQ(bank.calls, made);
        // Emptied so that the second list holds the destructor's calls alone.
        bank.calls.clear();
    }
    // The observers are taken off first and the connection is closed last, so no report can arrive
    // for a unit that is half gone.
    const std::vector<std::string> ended = {"Unadvise(201)",  "Unadvise(200)", "Unadvise(202)",
                                            "UnadviseStatus", "StopMeters",    "Disconnect"};
    EXPECT_EQ(bank.calls, ended);
    EXPECT_FALSE(inner.connected());
    EXPECT_EQ(factory.made, 1);
}

TEST_F(UnitAccess, WithoutAParameterMemoryEveryOperationIsQuiet)
{
    // This factory is found but has no bank to hand out, so creating the memory fails.
    BankFactory refusing{nullptr};
    DWORD second = 0;
    // The usual factory has to go first, so that the class id leads to the refusing one only.
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &refusing, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &second), S_OK);
    {
        CVekDevInfo unit(0, 1, 2);
        EXPECT_EQ(unit.parmBank(), nullptr);
        EXPECT_EQ(unit.getParameter(parmbank::SysExtFxMode, 0), 0);
        // This call reports the missing memory. The other operations here return nothing or 0, so
        // a caller cannot tell that nothing was done.
        EXPECT_EQ(unit.clearChannelParameters(), E_FAIL);
        unit.resetUnitParameters();
        unit.loadReverbDefaults();
        EXPECT_EQ(unit.reverbType(), 0);
    }
    // The factory was asked once, so the null memory comes from its refusal and not from a missing
    // registration.
    EXPECT_EQ(refusing.made, 1);
    ASSERT_EQ(CoRevokeClassObject(second), S_OK);
    // Puts the usual factory back and renews cookie, which TearDown revokes.
    ASSERT_EQ(CoRegisterClassObject(CLSID_ParmBank, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
}

TEST_F(UnitAccess, SettingRequestModelAndSlots)
{
    CVekDevInfo unit(2, 9, 9);
    const uint8_t header[] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x08};
    EXPECT_EQ(std::memcmp(unit.settingRequest(), header, sizeof header), 0);
    EXPECT_EQ(unit.settingRequest()[16], 0xF7);
    // Without a marked channel there is nothing to request.
    EXPECT_FALSE(unit.prepareSettingRequest());
    unit.settingChannels()[5] = 1;
    EXPECT_TRUE(unit.prepareSettingRequest());
    // Preparing the request uses up the marks, so a second call without new ones returns false.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(unit.settingChannels()[i], 0) << i;
    EXPECT_FALSE(unit.prepareSettingRequest());

    struct Case {
        const char* name;
        uint8_t model;
    };
    // The whole name has to match, case included. One unit runs through all rows, so "HT470D"
    // after "HT470R" also shows that an unknown name replaces the earlier model with 255.
    for (const Case& c : {Case{"HT470DS", 0}, Case{"HT470R", 1}, Case{"HT470D", 255}, Case{"ht470ds", 255}, Case{"HT470DSX", 255},
                          Case{"", 255}, Case{nullptr, 255}}) {
        unit.setModel(c.name);
        // Streaming a null char pointer is undefined, hence the substitute text.
        EXPECT_EQ(unit.model(), c.model) << (c.name ? c.name : "null");
    }

    std::strcpy(unit.outputSlot(3).name, "Main L");
    unit.outputSlot(3).reverbLevel = 5;
    // Names are compared in full: the beginning "Main" does not match, and null is answered with
    // false.
    EXPECT_TRUE(unit.hasOutputSlotNamed("Main L"));
    EXPECT_FALSE(unit.hasOutputSlotNamed("Main"));
    EXPECT_FALSE(unit.hasOutputSlotNamed(nullptr));
    unit.clearOutputSlots();
    EXPECT_FALSE(unit.hasOutputSlotNamed("Main L"));
    // Clearing wipes the levels along with the names.
    EXPECT_EQ(unit.outputSlot(3).reverbLevel, 0);

    std::strcpy(unit.ioModeName, "External FX");
    char out[8];
    unit.getIoModeName(out, sizeof out);
    // Seven characters and the terminator fill the eight bytes.
    EXPECT_STREQ(out, "Externa");  // cut to the caller's buffer

    unit.loadReverbDefaults();
    int def = -1, isSigned = 0;
    // The expected value is read from the memory itself, so the check follows the parameter table
    // when a default changes.
    ASSERT_EQ(inner.GetDefaultValue(parmbank::FxRevTime, &def, &isSigned, 0), S_OK);
    EXPECT_EQ(unit.reverbValue(0), def);
    ASSERT_EQ(inner.unitReports(parmbank::SysExtFxMode, 0, 2), S_OK);
    EXPECT_EQ(unit.getParameter(parmbank::SysExtFxMode, 0), 2);
}

TEST_F(UnitAccess, ClearChannelParametersStopsAtTheFirstFailure)
{
    CVekDevInfo unit(0, 1, 1);
    // Drops whatever construction wrote, so the indexes below start with the first write of the
    // clearing.
    inner.clearLogs();
    EXPECT_EQ(unit.clearChannelParameters(), S_OK);
    auto writes = inner.writes();
    // The place of a write is (bus * 20 + channel) * 2, plus 1 for the pan, counted from 0. Bus 9,
    // channel 19, pan gives 199 * 2 + 1 = 399.
    ASSERT_EQ(writes.size(), 400u);  // 10 buses x 20 channels x (level, pan)
    EXPECT_EQ(writes[0].paramId, parmbank::ChSendBus1Level);
    EXPECT_EQ(writes[1].paramId, parmbank::ChSendBus1Pan);
    EXPECT_EQ(writes[2].channel, 1);
    EXPECT_EQ(writes[399].paramId, parmbank::ChSendBus10Pan);
    EXPECT_EQ(writes[399].channel, 19);

    inner.clearLogs();
    // The complete run above has already counted 400 calls.
    bank.setValueDirectCalls = 0;
    // Counted from 0 this is write 7 = (0 * 20 + 3) * 2 + 1, hence the 8th call.
    bank.failSetValueDirectFrom = 8;  // channel 3's pan of bus 1
    EXPECT_EQ(unit.clearChannelParameters(), E_FAIL);
    EXPECT_EQ(bank.setValueDirectCalls, 8);  // nothing after the failure
    writes = inner.writes();
    ASSERT_EQ(writes.size(), 7u);
    // The writes before the failure stay in place; nothing is rolled back.
    EXPECT_EQ(writes.back().paramId, parmbank::ChSendBus1Level);
    EXPECT_EQ(writes.back().channel, 3);
}

TEST_F(UnitAccess, MemoryObserverRoutesByIdIntoTheIoModule)
{
    CmyMemObserver observer(7, 8);
    // Without an IO module nothing happens.
    EXPECT_EQ(observer.OnValueChanged(parmbank::SysExtFxMode, 0, 1, nullptr), S_OK);

    // The observer is not handed the module. It finds the living one at each event, so creating
    // and ending a module is enough to switch the routing on and off.
    auto* module = new TestIoModule;
    // The ids sit on the edges of the forwarded ranges, and the settings list holds their
    // neighbours: 150 and 159 against 149 and 160, 171 and 180 against 170 and 181, 197 and 198
    // against 196 and 199.
    const uint16_t forwarded[] = {202, 130, 150, 155, 159, 171, 175, 180, 197, 198};
    const uint16_t settings[] = {0, 129, 131, 149, 160, 170, 181, 196, 199, 200, 201, 226};
    for (uint16_t id : forwarded) {
        SCOPED_TRACE(id);
        EXPECT_EQ(observer.OnValueChanged(id, 3, id + 1, u"text"), S_OK);
        const auto calls = module->take();
        // One event makes exactly two calls, the special hook first and the general "value" hook
        // after it.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].hook, "forward");
        EXPECT_EQ(calls[0].id, id);
        EXPECT_EQ(calls[0].value, id + 1);
        EXPECT_EQ(calls[1].hook, "value");
    }
    for (uint16_t id : settings) {
        SCOPED_TRACE(id);
        // The negative values show that the sign survives the way through the hooks.
        EXPECT_EQ(observer.OnValueChanged(id, 4, -id, nullptr), S_OK);
        const auto calls = module->take();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].hook, "setting");
        EXPECT_EQ(calls[0].channel, 4);
        EXPECT_EQ(calls[0].value, -id);
        EXPECT_EQ(calls[1].hook, "value");
        EXPECT_EQ(calls[1].id, id);
    }
    module->end();
    EXPECT_EQ(observer.OnValueChanged(parmbank::SysExtFxMode, 0, 1, nullptr), S_OK);  // ended: nothing
    // Its interfaces: IUnknown and its own.
    void* p = nullptr;
    EXPECT_EQ(observer.QueryInterface(IID_IMemObserver, &p), S_OK);
    // Gives back the reference the query took. One is left, so the observer on the stack is not
    // destroyed by its own count.
    EXPECT_EQ(observer.Release(), 1u);
    EXPECT_EQ(observer.QueryInterface(IID_IStatusObserver, &p), E_NOINTERFACE);
    // p still held the pointer of the successful query, so null here was written by the refusal.
    EXPECT_EQ(p, nullptr);
}

TEST_F(UnitAccess, StatusThreeMarksTheUnitReady)
{
    CVekDevInfo unit(0, 0x11, 0x22);
    ASSERT_NE(unit.statusObserver(), nullptr);
    // Without an IO module the unit is not found.
    inner.reportStatus(parmbank::ModelStatusKind::FirmwareVersions, nullptr, parmbank::kFirmwareVersionsValue);
    // A report that finds no unit is lost, not kept for later; it has to come again once the unit
    // is added.
    EXPECT_FALSE(unit.ready());
    auto* module = new TestIoModule;
    // The status is led to the unit through the module's list, so the unit must be in it.
    ASSERT_TRUE(module->addUnit(&unit));
    inner.reportStatus(parmbank::ModelStatusKind::PortDisconnected, nullptr, 0);
    // Sent once before and once after the unit is ready, this kind neither sets nor clears the
    // mark.
    EXPECT_FALSE(unit.ready());  // kind 4 leaves it
    inner.reportStatus(parmbank::ModelStatusKind::FirmwareVersions, nullptr, parmbank::kFirmwareVersionsValue);
    EXPECT_TRUE(unit.ready());
    inner.reportStatus(parmbank::ModelStatusKind::PortDisconnected, nullptr, 0);
    EXPECT_TRUE(unit.ready());  // never cleared
    // The module is ended while the unit, which lives on the stack, still exists.
    module->end();
}

// A data event of the given bytes through the observer.
HRESULT deliver(CVekAsyncPortObserver& observer, std::vector<uint8_t> bytes)
{
    // Only points at the bytes, which live until this function returns, so the observer has to
    // copy what it queues.
    VekAsyncData data{static_cast<ULONG>(bytes.size()), bytes.data()};
    return observer.Event(nullptr, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&data), 0);
}

// Builds filler bytes with the kind at index 6. A message of six bytes or fewer has no such place
// and is left as filler.
std::vector<uint8_t> message(std::size_t length, uint8_t kind = 0x04)
{
    std::vector<uint8_t> m(length, 0x11);
    if (length > 6) m[6] = kind;
    return m;
}

TEST_F(UnitAccess, PortDataIsQueuedOnlyBetween8And512BytesAndNotOfKind03)
{
    // No port thread runs on this event, so queued requests stay and can be counted.
    CPortEvent event(1);
    CVekAsyncPortObserver observer(&event, 1);
    auto* module = new TestIoModule;
    struct Case {
        std::size_t length;
        uint8_t kind;
        bool queued;
    };
    // Both limits are inclusive: 8 and 512 pass, 7 and 513 do not. Kind 03 is dropped even at
    // lengths that would pass.
    const Case cases[] = {
        {0, 0x04, false},  {1, 0x04, false},   {7, 0x04, false}, {8, 0x04, true},    {9, 0x04, true},
        {512, 0x05, true}, {513, 0x04, false}, {9, 0x03, false}, {512, 0x03, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes of kind " + std::to_string(c.kind));
        const int32 before = event.requests().count();
        EXPECT_EQ(deliver(observer, message(c.length, c.kind)), S_OK);
        // Has to stop the test on failure, because the new request is read at index before.
        ASSERT_EQ(event.requests().count(), before + (c.queued ? 1 : 0));
        if (c.queued) {
            const CReqParam* r = event.requests().at(before);
            EXPECT_EQ(r->length, c.length);
            // This flag is what makes the port thread hand the request on.
            EXPECT_EQ(r->flags, CReqParam::kUnitData);
            EXPECT_EQ(r->portIndex, 1);
            EXPECT_EQ(r->data[6], c.kind);
        }
    }
    // A null data pointer, or other event types, are ignored.
    VekAsyncData empty{9, nullptr};
    // The length 9 alone would be accepted, so the pointer needs a check of its own.
    EXPECT_EQ(observer.Event(nullptr, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&empty), 0), S_OK);
    EXPECT_EQ(observer.Event(nullptr, VAE_PORT_DISCONNECTED, 0, 0), S_OK);
    const int32 queued = event.requests().count();

    // While a project setup is applied, or another master driver is chosen, the replies are emptied.
    module->applying = true;
    // The event is still answered with S_OK, although the message is thrown away.
    EXPECT_EQ(deliver(observer, message(9)), S_OK);
    EXPECT_EQ(module->cleared, 1);
    module->applying = false;
    module->masterSelected = false;
    EXPECT_EQ(deliver(observer, message(9)), S_OK);
    EXPECT_EQ(module->cleared, 2);
    // Unchanged in both directions: nothing was added, and clearing the module's messages leaves
    // the port's own queue alone.
    EXPECT_EQ(event.requests().count(), queued);
    module->end();
    EXPECT_EQ(deliver(observer, message(9)), S_OK);  // no IO module: nothing
    EXPECT_EQ(event.requests().count(), queued);

    CVekAsyncPortObserver orphan(nullptr, 0);
    // There is no IO module at this point either, yet the result differs from the one above, so
    // the missing event is noticed before the missing module.
    EXPECT_EQ(deliver(orphan, message(9)), E_FAIL);
}

TEST_F(UnitAccess, PortDataOfEveryShortLengthIsDroppedUnread)
{
    CPortEvent event(0);
    CVekAsyncPortObserver observer(&event, 0);
    auto* module = new TestIoModule;
    for (ULONG length = 0; length < 8; ++length) {
        // The bytes are not there at all: reading one would be found by AddressSanitizer.
        auto* bytes = new uint8_t[length == 0 ? 1 : length];
        // The block is as long as the message, so looking at index 6 of a message of 1 to 6 bytes
        // would leave it. The length has to be tested before the kind.
        std::memset(bytes, 0x03, length);
        VekAsyncData data{length, bytes};
        EXPECT_EQ(observer.Event(nullptr, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&data), 0), S_OK);
        delete[] bytes;
    }
    EXPECT_EQ(event.requests().count(), 0);
    module->end();
}

TEST_F(UnitAccess, PortThreadHandsOverEveryRequestOfOneWakeUp)
{
    // Created before the thread starts, since a thread that finds no module ends at once.
    auto* module = new TestIoModule;
    CPortEvent event(2);
    EXPECT_STREQ(event.name(), "PortEvent 2");
    {
        // The queue is changed under its lock. The block releases it before the thread is started,
        // which needs the queue too.
        FGuard guard(event.lock());
        for (int i = 0; i < 3; ++i) {
            auto* r = new CReqParam;
            r->flags = i == 1 ? 0 : CReqParam::kUnitData;  // the second carries nothing for the owner
            // A port number that is wrong on purpose, to show that the thread puts in its own.
            r->portIndex = 9;
            r->length = 8;
            // The requests are marked 0x40, 0x41 and 0x42, so the replies show which ones came
            // through and in what order.
            r->data[0] = static_cast<uint8_t>(0x40 + i);
            ASSERT_TRUE(event.requests().add(r));
        }
    }
    // Given before the thread exists, so the signal has to last until someone waits. A thread that
    // took one request per signal would leave the others behind, and the wait below would run out.
    event.event().signal();  // one wake-up for all three
    FPortThread thread(&event, 2);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(module->waitForReplies(2));
    // Once the thread has stopped nobody else writes to replies, so they are read below without
    // the lock.
    EXPECT_TRUE(thread.stop(20000));
    ASSERT_EQ(module->replies.size(), 2u);
    EXPECT_EQ(module->replies[0].data[0], 0x40);
    EXPECT_EQ(module->replies[1].data[0], 0x42);
    EXPECT_EQ(module->replies[0].portIndex, 2);  // stamped with the thread's port
    // The request without the flag is taken off the queue as well, although it is not handed on.
    EXPECT_EQ(event.requests().count(), 0);
    module->end();

    // Without an IO module the thread ends at once.
    FPortThread idle(&event, 2);
    ASSERT_TRUE(idle.start());
    // It needs no stop() here, because it finds no module and finishes by itself.
    EXPECT_TRUE(idle.waitDead(20000));
}

TEST_F(UnitAccess, TheServiceAnswersOnlyWhileItsIoModuleLives)
{
    EXPECT_EQ(liveService(), nullptr);
    auto* module = new TestIoModule;
    IJemoraService* service = liveService();
    ASSERT_NE(service, nullptr);
    // This reference keeps the service object alive beyond the module's end, which the last checks
    // depend on.
    service->addRef();  // a plug-in that keeps it
    IZuParmBank* made = nullptr;
    // The service answers 0 for success and 1 for failure; a null out pointer is a failure.
    EXPECT_EQ(service->createParmBank(nullptr), 1);
    ASSERT_EQ(service->createParmBank(&made), 0);
    EXPECT_EQ(made, static_cast<IZuParmBank*>(&bank));
    // A memory made by the service is initialised with zeros where a unit record passes its two id
    // words.
    EXPECT_EQ(bank.calls.front(), "Initialize(1,0,0)");
    EXPECT_EQ(service->releaseParmBank(nullptr), 1);
    // Gives back the reference from createParmBank; without it the count in TearDown would not
    // return to 1.
    EXPECT_EQ(service->releaseParmBank(made), 0);
    EXPECT_EQ(service->attachExternalEffect(nullptr), static_cast<tresult>(0x80004005));
    module->end();
    EXPECT_EQ(liveService(), nullptr);
    // The kept service fails instead of reaching freed memory.
    made = nullptr;
    // The pointer was set to null before the call, so the check after it shows that no memory was
    // handed out.
    EXPECT_EQ(service->createParmBank(&made), 1);
    EXPECT_EQ(made, nullptr);
    // The module has already let go of the service, so the reference taken above was the last.
    EXPECT_EQ(service->release(), 0u);
}

#ifdef JM_HAVE_PARMBANK

// ParmBank and the transfer library on the default bed, the unit record made by the real
// CoCreateInstance.
struct UnitOnBed : ::testing::Test {
    parmbank::testing::UnitBed bed;
    // A failed ASSERT in SetUp keeps the test body from running on a bed that did not start.
    void SetUp() override { ASSERT_TRUE(bed.ready()) << bed.error(); }
};

TEST_F(UnitOnBed, ResetSendsTheSceneWithoutSendsAndClearsTheSolos)
{
    const auto [low, high] = bed.idWords("HT470DS");
    std::unique_ptr<CVekDevInfo> unit;
    // The unit is made, changed and destroyed inside bed.run(), so its COM calls are made on the
    // bed's side.
    bed.run([&] { unit = std::make_unique<CVekDevInfo>(0, low, high); });
    ASSERT_NE(unit->parmBank(), nullptr);
    // The connection is not taken as complete when the constructor returns; settle() waits for it.
    ASSERT_TRUE(bed.settle([&] { return unit->parmBank()->IsConnected() == S_OK; }));
    // Sends and solos set on the unit first.
    bed.run([&] {
        EXPECT_EQ(unit->parmBank()->SetValue(parmbank::ChSendBus3Level, 4, 90, 0, 0, true), S_OK);
        EXPECT_EQ(unit->parmBank()->SetValue(parmbank::ChSendBus2SoloOnf, 5, 1, 0, 0, true), S_OK);
        EXPECT_EQ(unit->parmBank()->SetValue(parmbank::DawSendBus4SoloOnf, 0, 1, 0, 0, true), S_OK);
    });
    // The values must have arrived at the simulated unit before the reset. Otherwise a zero read
    // later might only mean that they had never been written.
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", parmbank::ChSendBus3Level, 4) == 90; }));
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", parmbank::DawSendBus4SoloOnf, 0) == 1; }));
    bed.run([&] { unit->resetUnitParameters(); });
    // The three values have to be zero in the same look, not one after the other.
    EXPECT_TRUE(bed.settle([&] {
        return bed.unitValue("HT470DS", parmbank::ChSendBus3Level, 4) == 0 &&
               bed.unitValue("HT470DS", parmbank::ChSendBus2SoloOnf, 5) == 0 &&
               bed.unitValue("HT470DS", parmbank::DawSendBus4SoloOnf, 0) == 0;
    }));
    // Left to the end of the scope, the destructor would run outside bed.run().
    bed.run([&] { unit.reset(); });
}

TEST_F(UnitOnBed, AReportOnTheHostExtensionPortReachesTheReplies)
{
    const auto [low, high] = bed.idWords("HT470DS");
    sim::ProcessScope inBed(bed.process());  // the queue's event and the port thread in the client's process
    auto* module = new TestIoModule;
    CPortEvent event(0);
    // On the heap because it is reference counted: the port may hold it too, and the Release() at
    // the end gives up the test's own reference.
    auto* observer = new CVekAsyncPortObserver(&event, 0);
    FPortThread thread(&event, 0);
    ASSERT_TRUE(thread.start());
    IVekAsync* root = nullptr;
    IVekAsyncDev* dev = nullptr;
    IVekAsyncPort* port = nullptr;
    bed.run([&] {
        ASSERT_EQ(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IVekAsync, reinterpret_cast<void**>(&root)), S_OK);
        ASSERT_EQ(root->OpenDev(low, high, &dev), S_OK);
        VekAsyncPortList ports{};
        ASSERT_EQ(dev->GetPorts(&ports), S_OK);
        // The count stands for "not found", since a valid index has to be below it.
        ULONG index = ports.count;
        for (ULONG i = 0; i < ports.count; ++i)
            if (ports.entries[i].type == VEK_PORT_HOST_EXTENSION) index = ports.entries[i].index;
        // The caller owns the list it was given. It is freed after the search and before the next
        // ASSERT, so a missing port does not leak it.
        CoTaskMemFree(ports.entries);
        ASSERT_LT(index, ports.count);
        ASSERT_EQ(dev->OpenPort(index, &port), S_OK);
        ASSERT_EQ(port->Advise(kPortObserverMask, observer), S_OK);
    });
    // An ASSERT inside the lambda only leaves the lambda, so the test has to check for itself that
    // the port was opened.
    ASSERT_NE(port, nullptr);
    // The 0x02 comes back at index 7 of the expected bytes. Index 6 there is 0x04 and the length
    // is 9, so the observer's rules let the message through.
    ASSERT_TRUE(bed.transfer("HT470DS")->reportInputSelection(0x02));
    ASSERT_TRUE(bed.settle([&] {
        std::lock_guard g(module->m);
        return !module->replies.empty();
    }));
    {
        // The port thread is still running, so the replies are read under the lock.
        std::lock_guard g(module->m);
        const CReqParam& r = module->replies[0];
        ASSERT_EQ(r.length, 9u);
        const uint8_t expected[] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x04, 0x02, 0xF7};
        EXPECT_EQ(std::memcmp(r.data, expected, sizeof expected), 0);
        EXPECT_EQ(r.portIndex, 0);
    }
    bed.run([&] {
        (void)port->Advise(0, nullptr);  // off the port before it goes
        // The port goes before its device and the device before the root, the reverse of how they
        // were opened.
        port->Release();
        dev->Release();
        root->Release();
    });
    // The thread is stopped after the port has been let go, so no new data follows, and before the
    // module it hands replies to is ended.
    EXPECT_TRUE(thread.stop(20000));
    module->end();
    observer->Release();
}

#endif

}  // namespace
