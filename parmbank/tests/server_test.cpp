// ParmBank end to end, in process with the default bed, jmdbus, jmdasync and the units' firmware:
// registration and the entry points, the client calling order, what reaches the unit and what the
// unit's changes, replies and meters bring back, link events.
#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <cstring>

#include "bed_suite.h"
#include "parmbank/chunk.h"
#include "parmbank/sysex.h"
#include "simbed/machine_buses.h"
#include "simunits/transfer.h"

namespace parmbank::testing {
namespace {

using namespace std::chrono_literals;

// Reads a string value below HKEY_CLASSES_ROOT; a null name reads the key's default value. A
// missing key and a missing value give different markers, so a test can tell a removed key from an
// incomplete one. A value of another type, or one too long for the buffer, also counts as "<no
// value>".
std::u16string RegString(const std::u16string& key, const WCHAR* name)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
    // The registry may hold a string without its terminator; the zero fill ends any string shorter
    // than the buffer.
    WCHAR buffer[512] = {};
    // RegQueryValueExW counts in bytes, not characters, hence the size of the whole array.
    DWORD size = sizeof buffer, type = 0;
    const LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return e == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<no value>";
}

const std::u16string kClassKey = u"CLSID\\{66432195-4303-443D-8C25-68DB28095E48}";

using Server = BedSuite;

// Takes the fixture's own objects apart to see when the module may unload, then removes and
// restores its registration. The steps build on each other: the counts mean something only once
// the bank and its service are released.
TEST_F(Server, RegistersItsClassBothThreadedAndUnloadsOnlyWithoutObjects)
{
    EXPECT_EQ(RegString(kClassKey, nullptr), u"ParmBank");
    EXPECT_EQ(RegString(kClassKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    const std::u16string path = RegString(kClassKey + u"\\InprocServer32", nullptr);
    EXPECT_NE(path.find(u"ParmBank"), std::u16string::npos) << std::string(path.begin(), path.end());

    // Holds a module reference of the test's own until FreeLibrary at the end, so the function
    // pointers fetched from it stay valid even when the module reports that it can unload.
    HMODULE m = LoadLibraryA(ParmBankModule());
    ASSERT_NE(m, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);  // the fixture's ParmBank lives
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_ParmBank, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // Both members are cleared after their release, so nothing reached through the fixture can
    // touch the dead object.
    service->Release();
    service = nullptr;
    (void)bank->Disconnect();
    bank->Release();
    bank = nullptr;
    // The factory is still held here, so holding a factory does not keep the module loaded; only
    // LockServer does, as the next lines show.
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    factory->Release();

    // Other class ids are not served; removal takes the whole key, registration brings it back.
    auto getClass = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(m, "DllGetClassObject"));
    void* other = nullptr;
    // An interface id serves as a well-formed GUID that names no class.
    EXPECT_EQ(getClass(IID_IZuParmBank, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CallExport(ParmBankModule(), "DllUnregisterServer"), S_OK);
    EXPECT_EQ(RegString(kClassKey, nullptr), u"<no key>");
    EXPECT_EQ(RegString(kClassKey + u"\\InprocServer32", nullptr), u"<no key>");
    // The key is already gone, so a second removal reports an error instead of succeeding quietly.
    EXPECT_EQ(CallExport(ParmBankModule(), "DllUnregisterServer"), SELFREG_E_CLASS);
    // Registration is machine state that outlives this test; it has to be back before anything
    // creates the class through COM again.
    EXPECT_EQ(CallExport(ParmBankModule(), "DllRegisterServer"), S_OK);
    FreeLibrary(m);
}

// In COM aggregation the inner object hands out one private IUnknown for its owner, while every
// other interface forwards its IUnknown calls to the outer object. The outer object here counts
// those calls, which makes the forwarding visible.
TEST_F(Server, AggregatedTheOuterObjectGetsEveryUnknownCall)
{
    // Lives on the stack, so Release only counts and never deletes. The count starts at 1 for the
    // test's own hold.
    struct Outer final : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
        {
            ++queries;
            *ppv = nullptr;
            // Refusing every interface makes a forwarded query recognizable by its result.
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return --refs; }
        ULONG refs = 1;
        int queries = 0;
    } outer;
    IUnknown* inner = nullptr;
    // COM allows an aggregated object to be created only when IID_IUnknown is asked for; that
    // pointer is the private one.
    ASSERT_EQ(CoCreateInstance(CLSID_ParmBank, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    IZuParmBank* aggregated = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IZuParmBank, reinterpret_cast<void**>(&aggregated)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer object's
    ASSERT_EQ(aggregated->Initialize(0, 0, 0), S_OK);
    void* p = nullptr;
    // The object does implement IModelService, as the query through the inner pointer below shows.
    // The refusal proves that the outer object answered.
    EXPECT_EQ(aggregated->QueryInterface(IID_IModelService, &p), E_NOINTERFACE);
    EXPECT_EQ(outer.queries, 1);
    aggregated->Release();
    IModelService* inService = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&inService)), S_OK);
    inService->Release();
    // The outer count went 1, 2, 1, 2, 1: each interface added one reference and its Release took
    // it back.
    EXPECT_EQ(outer.refs, 1u);
    // Comes last, because this private reference is what keeps the inner object alive while its
    // interfaces are in use.
    inner->Release();
}

TEST_F(Server, TheClientCallingOrderReadsTheMemoryAndWritesTheUnit)
{
    // The fixture did: create, Initialize, query IModelService, Connect.
    StatusRecorder status;
    MeterRecorder meters;
    MemRecorder mem;
    ASSERT_EQ(service->AdviseStatus(&status), S_OK);
    ASSERT_EQ(service->AdviseMeter(&meters), S_OK);
    EXPECT_EQ(bank->IsConnected(), S_OK);
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 3, &mem), S_OK);
    // One reference is the recorder's own and one is the bank's, taken by Advise.
    EXPECT_EQ(mem.refs, 2);
    int32_t v = -1;
    ASSERT_EQ(bank->GetValue(ChSendBus1Level, 3, &v, 0), S_OK);
    char16_t* text = nullptr;
    ASSERT_EQ(bank->GetValueText(ChSendBus1Level, 3, v, &text), S_OK);
    ASSERT_NE(text, nullptr);
    // The text is allocated for the caller, who frees it with the COM task allocator.
    CoTaskMemFree(text);

    // Counted before the write, so an earlier change at this address cannot pass for the new one.
    const int before = bed().changesReceived(kDs, ChSendBus1Level, 3);
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 3, 90, 0, 0, true), S_OK);
    EXPECT_TRUE(unitGets(ChSendBus1Level, 3, before));
    // Receiving the change and storing its value are separate steps in the unit, so the value is
    // waited for as well.
    EXPECT_TRUE(bed().settle([&] { return bed().unitValue(kDs, ChSendBus1Level, 3) == 90; }));
    const auto changes = mem.take();  // the writer's own observer heard of its write
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, 90);
    EXPECT_FALSE(changes[0].text.empty());

    ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 3, &mem), S_OK);
    // The recorders are locals: each must be unadvised before the test ends, or the bank would
    // keep a pointer into a dead stack frame.
    EXPECT_EQ(mem.refs, 1);
    ASSERT_EQ(service->UnadviseMeter(&meters), S_OK);
    ASSERT_EQ(service->UnadviseStatus(&status), S_OK);
    ASSERT_EQ(bank->Disconnect(), S_OK);
    EXPECT_EQ(bank->IsConnected(), S_FALSE);
}

// A change made on the unit must reach both observers of channel 2 exactly once, and the observer
// of channel 1 not at all.
TEST_F(Server, APanelChangeReachesEveryObserverOfItsAddressWithItsText)
{
    MemRecorder a, b, other;
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 2, &a), S_OK);
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 2, &b), S_OK);
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 1, &other), S_OK);
    ASSERT_TRUE(bed().endpoint(kDs)->panelChange(ChSendBus1Level, 2, 0, 77));
    ASSERT_TRUE(bed().settle([&] { return a.count() == 1 && b.count() == 1; }));
    char16_t* text = nullptr;
    // The expected text comes from the bank itself, so the test does not depend on how a level is
    // formatted.
    ASSERT_EQ(bank->GetValueText(ChSendBus1Level, 2, 77, &text), S_OK);
    const Change expected{ChSendBus1Level, 2, 77, text};
    CoTaskMemFree(text);
    EXPECT_EQ(a.take(), std::vector<Change>{expected});
    EXPECT_EQ(b.take(), std::vector<Change>{expected});
    EXPECT_EQ(other.count(), 0u);
    int32_t v = 0;
    ASSERT_EQ(bank->GetValue(ChSendBus1Level, 2, &v, 0), S_OK);
    EXPECT_EQ(v, 77);
    for (auto* o : {&a, &b}) ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 2, o), S_OK);
    ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 1, &other), S_OK);
}

// Another client of the unit on a port of its own type (its reply space on a node of its own,
// off the bus): connects, sends one message there, and lets the port go at the end.
class OtherPortClient {
public:
    // Finds the first port of the given type, builds the connect request and sends it. When no
    // port has that type, connected_ stays false and the destructor sends nothing.
    OtherPortClient(std::shared_ptr<sim::units::TransferUnit> transfer, std::uint32_t type) : transfer_(std::move(transfer))
    {
        const auto ports = transfer_->ports();
        while (index_ < ports.size() && ports[index_].type != type) ++index_;
        if (index_ == ports.size()) return;
        packet_.assign(28, 0);
        std::memcpy(packet_.data(), "vACP", 4);
        std::memcpy(&packet_[8], "CReq", 4);
        const std::uint8_t replySpace[] = {0xFF, 0xC3, 0xFF, 0xFF, 0x00, 0x20};
        std::memcpy(&packet_[12], replySpace, sizeof replySpace);
        // A completed write is not enough; the unit must also list the port as connected.
        connected_ = write(packet_) && transfer_->connected(index_);
    }
    // Gives the port back when the client goes out of scope. The checks are EXPECT because
    // GoogleTest's ASSERT macros return from the function and cannot be used in a destructor.
    ~OtherPortClient()
    {
        if (!connected_) return;
        // Reuses the first 24 bytes of the connect request, so the disconnect names the same reply
        // space; only the byte at 5 and the tag at 8 change.
        std::vector<std::uint8_t> disconnect(packet_.begin(), packet_.begin() + 24);
        disconnect[5] = 2;
        std::memcpy(&disconnect[8], "DCRq", 4);
        EXPECT_TRUE(write(disconnect));
        EXPECT_FALSE(transfer_->connected(index_));
    }
    bool connected() const { return connected_; }
    // One data block holding `message` (up to 32 bytes); true once the unit has taken it whole.
    bool send(const std::vector<std::uint8_t>& message)
    {
        // Twelve bytes of header, the message padded to a multiple of four, and a four-byte
        // trailer. The 8-byte message below makes 24 bytes, the 4-byte one 20.
        std::vector<std::uint8_t> data(16 + (message.size() + 3) / 4 * 4, 0);
        std::memcpy(data.data(), "vACP", 4);
        // Byte 11 carries the length without padding, which lets the receiver drop the fill bytes.
        data[4] = 1, data[8] = 1, data[9] = 1, data[11] = std::uint8_t(message.size());
        std::memcpy(&data[12], message.data(), message.size());
        std::memcpy(&data[data.size() - 4], "EndP", 4);
        const auto before = transfer_->stats().messagesIn;
        // If the write does not complete, the counter is not consulted. Exactly one more message
        // means the block was taken as a single whole message.
        return write(data) && transfer_->stats().messagesIn == before + 1;
    }

private:
    bool write(const std::vector<std::uint8_t>& packet)
    {
        // Windows start one step up: port 0 is at one kPortWindowOffset, port 1 at two.
        const std::uint64_t window = (index_ + 1) * sim::units::kPortWindowOffset;
        return transfer_->write(window, packet.data(), std::uint32_t(packet.size()), {}) == sim::units::RCode::Complete;
    }
    // Shared ownership keeps the unit alive until the destructor has written its disconnect.
    std::shared_ptr<sim::units::TransferUnit> transfer_;
    std::uint32_t index_ = 0;
    std::vector<std::uint8_t> packet_;
    bool connected_ = false;
};

// The control panel exchanges unit settings with the unit on a port of its own; a change made on
// the unit afterwards still goes to the parameter memory's port, and so to ParmBank (it went to
// the port that had spoken last, and the mixer's control stayed where it was).
TEST_F(Server, APanelChangeAfterAnotherPortSpokeStillReachesTheObservers)
{
    // Declared first and alive to the end of the test, so its port is still connected when the
    // panel change is made.
    OtherPortClient panel(bed().transfer(kDs), sim::units::kPortControlPanel);
    ASSERT_TRUE(panel.connected());
    // A message the unit does not answer (the client is not on the bus).
    ASSERT_TRUE(panel.send({0xF0, 0x43, 0x30, 0x3E, 0x7F, 0x00, 0x03, 0xF7}));
    MemRecorder observer;
    ASSERT_EQ(bank->Advise(ChSendBus1Level, 3, &observer), S_OK);
    ASSERT_TRUE(bed().endpoint(kDs)->panelChange(ChSendBus1Level, 3, 0, 61));
    EXPECT_TRUE(bed().settle([&] { return observer.count() == 1; })) << "the change did not reach ParmBank";
    int32_t v = 0;
    ASSERT_EQ(bank->GetValue(ChSendBus1Level, 3, &v, 0), S_OK);
    EXPECT_EQ(v, 61);
    ASSERT_EQ(bank->Unadvise(ChSendBus1Level, 3, &observer), S_OK);
}

// The connection manager's commands on its port never reach the parameter memory: the meters stay
// with ParmBank, which asked for them, while the connection manager talks to the unit (they went
// to the connection manager's port, and the mixer's meters stood still).
TEST_F(Server, TheMetersStayWithParmBankWhileTheConnectionManagerSpeaks)
{
    OtherPortClient manager(bed().transfer(kDs), sim::units::kPortConnectionManager);
    ASSERT_TRUE(manager.connected());
    MeterRecorder meters;
    ASSERT_EQ(service->AdviseMeter(&meters), S_OK);
    ASSERT_EQ(service->StartMeters(), S_OK);
    // The meters must be flowing before the other port speaks; otherwise a later silence would
    // prove nothing.
    ASSERT_TRUE(bed().settle([&] { return meters.count() >= 2; }));
    ASSERT_TRUE(manager.send({'N', 'o', 'n', 'e'}));  // no command: unanswered
    // Counted after the manager's message. Asking for three more keeps one meter message already
    // under way from satisfying the wait.
    const size_t before = meters.count();
    EXPECT_TRUE(bed().settle([&] { return meters.count() >= before + 3; })) << "the meters stopped reaching ParmBank";
    ASSERT_EQ(service->StopMeters(), S_OK);
    // Stopping takes effect on the unit later than the call returns, so the test waits for it
    // before the recorder is removed.
    ASSERT_TRUE(bed().settle([&] { return !bed().endpoint(kDs)->metersOn(); }));
    ASSERT_EQ(service->UnadviseMeter(&meters), S_OK);
}

TEST_F(Server, SetValuesLeavesInOneSend)
{
    const auto t = bed().transfer(kDs);
    const uint64_t messagesBefore = t->stats().messagesIn;
    const int before = bed().changesReceived(kDs, ChSendBus2Level, 4);
    const ParamChangeItem items[] = {
        {ChSendBus2Level, 0, 10, 0, 0}, {ChSendBus2Level, 1, 11, 0, 0}, {ChSendBus2Level, 2, 12, 0, 0},
        {ChSendBus2Level, 3, 13, 0, 0}, {ChSendBus2Level, 4, 14, 0, 0},
    };
    ASSERT_EQ(bank->SetValues(items, 5), S_OK);
    // Waits on the last item of the list, then requires that the message counter rose by exactly
    // one for all five.
    ASSERT_TRUE(unitGets(ChSendBus2Level, 4, before));
    EXPECT_EQ(t->stats().messagesIn, messagesBefore + 1);
    // The unit's memory takes the values once its endpoint has handled the message, after the
    // transport recorded it.
    const auto taken = [&] {
        for (uint16_t c = 0; c < 5; ++c)
            if (bed().unitValue(kDs, ChSendBus2Level, c) != 10 + c) return false;
        return true;
    };
    EXPECT_TRUE(bed().settle(taken));
    // Repeats the comparison channel by channel, so a failure names the value that is wrong and
    // not just a timeout.
    for (uint16_t c = 0; c < 5; ++c) EXPECT_EQ(bed().unitValue(kDs, ChSendBus2Level, c), 10 + c);
    EXPECT_EQ(bank->SetValues(nullptr, 1), E_POINTER);
}

// The bulk dumps and store requests among the messages the unit took after `from`.
struct Sent {
    int sceneDumps = 0, morphDumps = 0, storeRequests = 0;
};
// Recognizes messages by their raw bytes. The length is tested first because a dump's kind is read
// at index 13; a store request has exactly 12 bytes, so no message can count as both.
Sent SentSince(UnitBed& bed, size_t from)
{
    Sent s;
    const auto all = bed.editorMessages(kDs);
    for (size_t i = from; i < all.size(); ++i) {
        const auto& m = all[i];
        if (m.size() > 14 && m[2] == 0x00 && m[3] == 0x3E) {
            if (m[13] == kBulkScene) ++s.sceneDumps;
            if (m[13] == kBulkMorphTable) ++s.morphDumps;
        }
        if (m.size() == 12 && m[2] == 0x30 && m[5] == 0x03 && m[6] == 0x02) ++s.storeRequests;
    }
    return s;
}

TEST_F(Server, SceneDataStoreModesSendTheDumpAndTheStoreRequestAsAsked)
{
    void* blob = nullptr;
    int size = 0;
    ASSERT_EQ(bank->GetSceneData(&blob, &size, false), S_OK);
    // Mode 0 loads the scene into the bank only, mode 1 also sends the dump and a store request,
    // and mode 2 sends the dump alone.
    struct Case {
        int mode;
        int dumps;
        int stores;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 0}};
    for (const Case& c : cases) {
        // Start of this round's messages; without it the dump of mode 1 would be counted again in
        // mode 2.
        const size_t from = bed().editorMessages(kDs).size();
        const int marker = bed().changesReceived(kDs, ChSendBus3Level, 0);
        // Sets the modified flag first, so the S_FALSE after SetSceneData shows that loading a
        // scene clears it in each mode.
        ASSERT_EQ(bank->SetValue(ChSendBus3Level, 0, 5 + c.mode, 0, 0, true), S_OK);
        EXPECT_EQ(bank->IsModified(), S_OK);
        ASSERT_EQ(bank->SetSceneData(blob, size, c.mode), S_OK) << c.mode;
        EXPECT_EQ(bank->IsModified(), S_FALSE) << c.mode;
        // A marker change after the scene: everything before it has arrived.
        ASSERT_EQ(bank->SetValue(ChSendBus3Level, 1, 7 + c.mode, 0, 0, true), S_OK);
        // The count is already above zero after the first round, so it is the value that
        // identifies this round's marker: 7, 8 and 9 for modes 0, 1 and 2.
        ASSERT_TRUE(bed().settle(
            [&] { return bed().changesReceived(kDs, ChSendBus3Level, 1) > 0 && bed().unitValue(kDs, ChSendBus3Level, 1) == 7 + c.mode; }));
        (void)marker;
        const Sent s = SentSince(bed(), from);
        EXPECT_EQ(s.sceneDumps, c.dumps) << c.mode;
        EXPECT_EQ(s.storeRequests, c.stores) << c.mode;
    }
    CoTaskMemFree(blob);
    // Missing scene data gives E_FAIL, unlike the E_POINTER of SetValues and SetMorphingTable.
    EXPECT_EQ(bank->SetSceneData(nullptr, 4, 0), E_FAIL);
}

TEST_F(Server, AStoreRequestClearsTheModifiedFlag)
{
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 5, 33, 0, 0, true), S_OK);
    ASSERT_EQ(bank->IsModified(), S_OK);
    ASSERT_EQ(service->SendCommand(ModelCommandKind::StoreRequest, nullptr, 0), S_OK);
    // Checked straight after the call with no settling: sending the request clears the flag, not
    // the unit's reply to it.
    EXPECT_EQ(bank->IsModified(), S_FALSE);
}

// A morph table list has no count; an entry with kMorphListEnd closes it, and that entry's value
// selects how observers are told. Both ways send the table to the unit.
TEST_F(Server, MorphingTableLoadsSendTheTableAndNotifyByTheTerminator)
{
    MemRecorder morph, attack;
    ASSERT_EQ(bank->Advise(FxMorphValue, 0, &morph), S_OK);
    ASSERT_EQ(bank->Advise(FxCompAttack, 0, &attack), S_OK);
    EXPECT_EQ(bank->IsMorphEdited(0), S_FALSE);
    const size_t from = bed().editorMessages(kDs).size();
    int32_t row = 0;
    // The new values are offsets from the current one, so each load is a real change whatever the
    // table holds.
    ASSERT_EQ(bank->GetValue(MorphCompAttack, 0, &row, 0), S_OK);
    // Terminator value 1: every changed value is notified.
    const MorphTableEntry notifyAll[] = {{MorphCompAttack, 0, row + 3, 0, 0}, {kMorphListEnd, 0, 1, 0, 0}};
    ASSERT_EQ(bank->SetMorphingTable(notifyAll), S_OK);
    EXPECT_EQ(bank->IsModified(), S_OK);
    EXPECT_EQ(morph.count(), 0u);
    // Terminator value 0: FxMorphValue of the first entry's channel is written again and sent.
    const int before = bed().changesReceived(kDs, FxMorphValue, 0);
    const MorphTableEntry reapply[] = {{MorphCompAttack, 0, row + 5, 0, 0}, {kMorphListEnd, 0, 0, 0, 0}};
    ASSERT_EQ(bank->SetMorphingTable(reapply), S_OK);
    // The morph value itself is the same as before, yet its observer is called: this path notifies
    // without comparing.
    EXPECT_EQ(morph.count(), 1u);  // forced
    ASSERT_TRUE(unitGets(FxMorphValue, 0, before));
    // One dump at least for each of the two loads, counted from before the first.
    EXPECT_GE(SentSince(bed(), from).morphDumps, 2);
    EXPECT_EQ(bank->SetMorphingTable(nullptr), E_POINTER);

    // A morph-controlled value edited away from what the morph gives.
    int32_t a = 0;
    ASSERT_EQ(bank->GetValue(FxCompAttack, 0, &a, 0), S_OK);
    // One step away from the morph's result is enough to count as edited, and only for channel 0;
    // channel 1 must stay unedited.
    ASSERT_EQ(bank->SetValue(FxCompAttack, 0, a + 1, 0, 0, false), S_OK);
    EXPECT_EQ(bank->IsMorphEdited(0), S_OK);
    EXPECT_EQ(bank->IsMorphEdited(1), S_FALSE);
    ASSERT_EQ(bank->Unadvise(FxMorphValue, 0, &morph), S_OK);
    ASSERT_EQ(bank->Unadvise(FxCompAttack, 0, &attack), S_OK);
}

TEST_F(Server, MetersFlowWhileOnAndStopWhenOff)
{
    MeterRecorder meters;
    ASSERT_EQ(service->AdviseMeter(&meters), S_OK);
    ASSERT_EQ(service->StartMeters(), S_OK);
    ASSERT_TRUE(bed().settle([&] { return meters.count() >= 2; }));
    {
        // Meter messages arrive outside the test's own calls, so the list is read under the
        // recorder's mutex.
        std::lock_guard g(meters.m);
        EXPECT_EQ(meters.messages[0].size(), 80u);
    }
    ASSERT_EQ(service->StopMeters(), S_OK);
    ASSERT_TRUE(bed().settle([&] { return !bed().endpoint(kDs)->metersOn(); }));
    // Lets messages already under way arrive before the count is taken; the second pause is the
    // period in which none may follow.
    bed().pass(200ms);
    const size_t after = meters.count();
    bed().pass(300ms);
    EXPECT_EQ(meters.count(), after);
    ASSERT_EQ(service->UnadviseMeter(&meters), S_OK);
}

TEST_F(Server, TheVersionRequestGivesThreeFirmwareVersions)
{
    StatusRecorder status;
    ASSERT_EQ(service->AdviseStatus(&status), S_OK);
    ASSERT_EQ(service->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), S_OK);
    ASSERT_TRUE(bed().settle([&] { return status.count(ModelStatusKind::FirmwareVersions) == 1; }));
    const auto e = status.all().back();
    EXPECT_EQ(e.value, 12);
    ASSERT_EQ(e.strings.size(), 3u);
    // The unit's version tokens, as its firmware pads them.
    EXPECT_EQ(e.strings[0].substr(0, 5), u"V1.00");
    EXPECT_EQ(e.strings[1].substr(0, 5), u"V1.10");
    EXPECT_EQ(e.strings[2].substr(0, 5), u"V1.02");
    ASSERT_EQ(service->UnadviseStatus(&status), S_OK);
}

// Advising does not merge duplicates, so one request gives two notifications, but a single
// unadvise removes both entries.
TEST_F(Server, AStatusObserverAdvisedTwiceHearsTwiceAndOneUnadviseRemovesBoth)
{
    StatusRecorder status;
    ASSERT_EQ(service->AdviseStatus(&status), S_OK);
    ASSERT_EQ(service->AdviseStatus(&status), S_OK);
    ASSERT_EQ(service->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), S_OK);
    ASSERT_TRUE(bed().settle([&] { return status.count(ModelStatusKind::FirmwareVersions) == 2; }));
    ASSERT_EQ(service->UnadviseStatus(&status), S_OK);
    ASSERT_EQ(service->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), S_OK);
    // An event that must not happen cannot be waited for, so a fixed time passes before the count
    // is checked to be still 2.
    bed().pass(300ms);
    EXPECT_EQ(status.count(ModelStatusKind::FirmwareVersions), 2u);
}

// Reopens through the service while the writes go through the bank; the value arriving at the
// second unit shows that both interfaces share one connection.
TEST_F(Server, CloseThenOpenOnTheOtherUnitReusesTheRunningThreads)
{
    // The threads are the model service's; the same service object answers after the reopen.
    ASSERT_EQ(service->Close(), S_OK);
    const auto [low, high] = bed().idWords(kR);
    ASSERT_EQ(service->Open(low, high), S_OK);
    const int before = bed().changesReceived(kR, ChSendBus1Level, 6);
    ASSERT_EQ(bank->SetValue(ChSendBus1Level, 6, 44, 0, 0, true), S_OK);
    EXPECT_TRUE(bed().settle([&] { return bed().unitValue(kR, ChSendBus1Level, 6) == 44; }));
    // Exactly one more: the write must not be sent twice after the reopening.
    EXPECT_EQ(bed().changesReceived(kR, ChSendBus1Level, 6), before + 1);
}

// Uses a bank that has never been connected, because the fixture's is already open. A failed
// Connect must leave it as it was: not connected, and still refusing commands.
TEST_F(Server, SendCommandBeforeTheFirstOpenFails)
{
    IZuParmBank* fresh = nullptr;
    ASSERT_EQ(bed().createParmBank(&fresh), S_OK);
    IModelService* s = nullptr;
    ASSERT_EQ(fresh->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&s)), S_OK);
    EXPECT_EQ(s->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), E_FAIL);
    EXPECT_EQ(fresh->Connect(0x12345, 0x678), E_FAIL);  // no such unit
    EXPECT_EQ(fresh->IsConnected(), S_FALSE);
    EXPECT_EQ(s->SendCommand(ModelCommandKind::VersionRequest, nullptr, 0), E_FAIL);
    s->Release();
    fresh->Release();
}

// Uses the second unit for three full lifetimes while the fixture's bank stays connected. A
// reference leaked in any round would keep the module from reporting S_OK at the end.
TEST_F(Server, RepeatedCreateConnectDisconnectReleaseLeavesNothingBehind)
{
    for (int i = 0; i < 3; ++i) {
        IZuParmBank* b = nullptr;
        ASSERT_EQ(bed().connectedParmBank(kR, &b), S_OK);
        ASSERT_EQ(b->SetValue(ChSendBus1Level, 7, 20 + i, 0, 0, true), S_OK);
        // Disconnects before the release, the same order the fixture's own bank follows below.
        ASSERT_EQ(b->Disconnect(), S_OK);
        b->Release();
    }
    // Only the fixture's object is left.
    service->Release();
    service = nullptr;
    (void)bank->Disconnect();
    bank->Release();
    bank = nullptr;
    EXPECT_EQ(CallExport(ParmBankModule(), "DllCanUnloadNow"), S_OK);
}

// Link events on beds of their own.
class ServerLink : public ::testing::Test {
protected:
    // The order matters: the bed must be ready before its process scope is entered, and it must be
    // ticking before the bank connects. Each ASSERT ends the setup, leaving the later pointers
    // null.
    void SetUp() override
    {
        ASSERT_TRUE(bed.ready()) << bed.error();
        scope.emplace(bed.process());
        ticking = bed.ticking();
        ASSERT_EQ(bed.connectedParmBank(kDs, &bank), S_OK);
        ASSERT_EQ(bank->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&service)), S_OK);
        ASSERT_EQ(service->AdviseStatus(&status), S_OK);
    }
    // GoogleTest calls this even when SetUp stopped early, hence the null checks. The status
    // recorder is removed before the service goes, and the ticking stops before the scope is left.
    void TearDown() override
    {
        if (service) {
            (void)service->UnadviseStatus(&status);
            service->Release();
        }
        if (bank) bank->Release();
        ticking.reset();
        scope.reset();
    }
    // Declared first and so destroyed last, after everything that uses it.
    UnitBed bed;
    // Optional because it can only be built once the bed has proved ready.
    std::optional<sim::ProcessScope> scope;
    std::unique_ptr<UnitBed::Ticking> ticking;
    IZuParmBank* bank = nullptr;
    IModelService* service = nullptr;
    StatusRecorder status;
};

// After a bus reset the service has to connect to its port again; a refusal must reach the client
// as a status event. The fault is set before the reset so that the first attempt already meets it.
TEST_F(ServerLink, AReconnectionTheUnitRefusesAfterABusResetGivesPortDisconnected)
{
    sim::units::TransferFaults faults;
    faults.refuseAfterReset = true;
    bed.transfer(kDs)->setFaults(faults);
    bed.buses().bed().bus().resetBus();
    // At least one event within 20 seconds; further refused attempts may report again.
    EXPECT_TRUE(bed.settle([&] { return status.count(ModelStatusKind::PortDisconnected) >= 1; }, 20s));
}

// The bank is connected to kDs while kR is pulled, so the device list changes but the bank's own
// port must not be reported as lost.
TEST_F(ServerLink, UnpluggingTheOtherUnitGivesDeviceListChanged)
{
    bed.unit(kR)->unplug();
    EXPECT_TRUE(bed.settle([&] { return status.count(ModelStatusKind::DeviceListChanged) >= 1; }, 20s));
    EXPECT_EQ(status.count(ModelStatusKind::PortDisconnected), 0u);
}

}  // namespace
}  // namespace parmbank::testing
