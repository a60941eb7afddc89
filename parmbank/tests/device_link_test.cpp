// The unit list and the editor port: names as the list shows them, a port held elsewhere, absent
// units, a unit with two editor ports, a name that fills its block; the port observer's answers.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>
#include <optional>

#include "device_link.h"
#include "parmbank/testing/unit_bed.h"
#include "simbed/machine_buses.h"

namespace parmbank {
namespace {

using testing::UnitBed;

// Gives DeviceLink a receiver with fixed answers: value writes report success, blob loads report
// failure, meters are dropped, and status kinds are kept in order of arrival without their data.
class NullSink final : public SysExSink {
public:
    bool WriteValue(uint16_t, uint16_t, uint16_t, int32_t, uint32_t) override { return true; }
    bool LoadSceneBlob(const uint8_t*, size_t) override { return false; }
    bool LoadAllBlob(const uint8_t*, size_t) override { return false; }
    void OnMeter(const int32_t*, int32_t) override {}
    void OnStatus(ModelStatusKind kind, const void*, int32_t) override { status.push_back(kind); }
    std::vector<ModelStatusKind> status;
};

// On text that doesn't parse, the parser's message is recorded as a test failure and the
// description is still returned, so the test goes on.
sim::units::BedDescription Bed(const char* text)
{
    sim::units::BedDescription d;
    std::string error;
    EXPECT_TRUE(sim::units::BedDescription::parse(text, d, &error)) << error;
    return d;
}

// A test calls start first and creates the link afterwards, since the link has to be made inside
// the client's process. The sink is declared ahead of the link because the link is constructed on
// it and must be destroyed first.
class Link : public ::testing::Test {
protected:
    void start(const sim::units::BedDescription& d = sim::units::BedDescription::standard())
    {
        bed.emplace(d);
        ASSERT_TRUE(bed->ready()) << bed->error();
        scope.emplace(bed->process());
        ticking = bed->ticking();
    }
    // Undoes start in reverse: the link goes while the process scope and the running clock are
    // still there, and the bed outlives them as a member.
    void TearDown() override
    {
        link.reset();
        ticking.reset();
        scope.reset();
    }
    std::vector<std::string> refresh()
    {
        std::vector<std::string> names;
        EXPECT_TRUE(link->RefreshDevices(&names));
        return names;
    }
    std::optional<UnitBed> bed;
    std::optional<sim::ProcessScope> scope;
    std::unique_ptr<UnitBed::Ticking> ticking;
    NullSink sink;
    std::unique_ptr<DeviceLink> link;
};

TEST_F(Link, TwoUnitsOfOneNameAreListedInIdOrderTheSecondNumbered)
{
    start();
    bed->transfer("HT470DS")->setNickname("Studio");
    bed->transfer("HT470R")->setNickname("Studio");
    bed->buses().bed().bus().resetBus();  // the names are read again
    // Gives the bed clock time after the bus reset before the link lists the units.
    bed->pass(std::chrono::seconds(2));
    link = std::make_unique<DeviceLink>(sink);
    EXPECT_EQ(refresh(), (std::vector<std::string>{"Studio", "Studio (2)"}));
    const auto entries = link->entries();
    ASSERT_EQ(entries.size(), 2u);
    // deviceId2 is the high half of the 64-bit id. The cast must come before the shift, as
    // shifting a 32-bit value by 32 is undefined.
    const uint64_t first = uint64_t(entries[0].deviceId2) << 32 | entries[0].deviceId;
    const uint64_t second = uint64_t(entries[1].deviceId2) << 32 | entries[1].deviceId;
    EXPECT_LT(first, second);
    EXPECT_EQ(entries[0].maxPayload, 512u);
}

TEST_F(Link, AUnitWhosePortAnotherClientHoldsIsMarkedAndTheConnectedOneIsNotProbed)
{
    start();
    IVekAsync* other = nullptr;
    // A second root object, separate from the link's own, plays the other client.
    ASSERT_EQ(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IVekAsync, reinterpret_cast<void**>(&other)), S_OK);
    const auto [rLow, rHigh] = bed->idWords("HT470R");
    IVekAsyncDev* dev = nullptr;
    ASSERT_EQ(other->OpenDev(rLow, rHigh, &dev), S_OK);
    VekAsyncPortList ports{};
    ASSERT_EQ(dev->GetPorts(&ports), S_OK);
    // The entries are allocated by GetPorts and belong to the caller.
    CoTaskMemFree(ports.entries);
    IVekAsyncPort* held = nullptr;
    ASSERT_EQ(dev->OpenPort(0, &held), S_OK);  // the R's "EDIT" port

    link = std::make_unique<DeviceLink>(sink);
    const auto [low, high] = bed->idWords("HT470DS");
    ASSERT_TRUE(link->Open(low, high));
    // Taken after Open, so the link's own connection is already counted and a probe during the
    // refresh would raise the number.
    const uint64_t connectsBefore = bed->transfer("HT470DS")->stats().connects;
    // The mark is an exclamation mark and a space ahead of the name; the unit the link itself has
    // open stays unmarked.
    EXPECT_EQ(refresh(), (std::vector<std::string>{"HT470DS", "! HT470R"}));
    EXPECT_EQ(bed->transfer("HT470DS")->stats().connects, connectsBefore);
    EXPECT_FALSE(link->Open(rLow, rHigh));  // held elsewhere
    link->Close();
    held->Release();
    dev->Release();
    other->Release();
}

TEST_F(Link, OpenWithTheIdsOfAnAbsentUnitFails)
{
    start();
    link = std::make_unique<DeviceLink>(sink);
    EXPECT_FALSE(link->Open(0x1234, 0x5678));
    // A failed Open leaves no port behind.
    EXPECT_EQ(link->port(), nullptr);
}

TEST_F(Link, AUnitWithTwoEditorPortsGivesTwoEntriesAndOpenTakesTheLowerPort)
{
    start(Bed("host pc\nunit HT470DS HT470DS edit_ports=2\n"));
    link = std::make_unique<DeviceLink>(sink);
    const auto names = refresh();
    EXPECT_EQ(names, (std::vector<std::string>{"HT470DS", "HT470DS (2)"}));
    const auto entries = link->entries();
    ASSERT_EQ(entries.size(), 2u);
    // The entries share the device id and differ in the port, yet Open takes device ids alone, so
    // it has to choose between them.
    EXPECT_EQ(entries[0].deviceId, entries[1].deviceId);
    EXPECT_LT(entries[0].portId, entries[1].portId);
    const auto [low, high] = bed->idWords("HT470DS");
    ASSERT_TRUE(link->Open(low, high));
    EXPECT_TRUE(bed->transfer("HT470DS")->connected(entries[0].portId));
    EXPECT_FALSE(bed->transfer("HT470DS")->connected(entries[1].portId));
}

// A root object that lists one unit with a name filling its whole block and no zero.
struct LinkPort final : IVekAsyncPort {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constants because the port is a member of LinkDev, and that a member of
    // LinkRoot; releasing them frees nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncPortObserver*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Output(ULONG, ULONG, const BYTE*, ULONG_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reset(ULONG) override { return S_OK; }
};
struct LinkDev final : IVekAsyncDev {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetPorts(VekAsyncPortList* list) override
    {
        list->count = 1;
        // Comes from the COM task allocator because the receiver of the list frees it with
        // CoTaskMemFree.
        list->entries = static_cast<VekAsyncPortInfo*>(CoTaskMemAlloc(sizeof(VekAsyncPortInfo)));
        *list->entries = {3, VEK_PORT_EDIT, 64};
        return S_OK;
    }
    // Hands out the same port for whatever id is asked.
    HRESULT STDMETHODCALLTYPE OpenPort(ULONG, IVekAsyncPort** out) override
    {
        *out = &port;
        return S_OK;
    }
    LinkPort port;
};
// Lives on the test's stack, so Release counts down without deleting. The count starts at 1 for
// the test's own reference, which lets the test see whether the link gave back what it took.
struct LinkRoot final : IVekAsync {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
    HRESULT STDMETHODCALLTYPE GetDevs(VekAsyncDevList* list) override
    {
        // Returns before touching the list, so a failing call hands over no memory.
        if (fail) return E_FAIL;
        list->count = 2;
        list->entries = static_cast<VekAsyncDevInfo*>(CoTaskMemAlloc(2 * sizeof(VekAsyncDevInfo)));
        std::memset(list->entries, 0, 2 * sizeof(VekAsyncDevInfo));
        list->entries[0] = {7, 0, kUnitVendor, kModelHt470r, 0, 0, 0, 256, {}};
        // Has to follow the assignment above, whose empty initializer zeroes the name. Without a
        // terminating zero, a reader that looked for one would run past the block.
        std::memset(list->entries[0].name, 'N', sizeof list->entries[0].name);
        list->entries[1] = {8, 0, kUnitVendor, 0x10000d, 0, 0, 0, 0, {}};  // a TARVO: not listed
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDev(ULONG, ULONG, IVekAsyncDev** out) override
    {
        *out = &dev;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncObserver*) override { return S_OK; }
    LinkDev dev;
    long refs = 1;
    bool fail = false;
};

TEST(LinkNames, ANameThatFillsItsBlockIsCutAtTheBlockAndAFailingListFails)
{
    LinkRoot root;
    NullSink sink;
    {
        // The inner scope destroys the link before the reference count is checked.
        DeviceLink link(sink, &root);
        std::vector<std::string> names;
        ASSERT_TRUE(link.RefreshDevices(&names));
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], std::string(256, 'N'));
        EXPECT_EQ(link.entries()[0].portId, 3u);
        // Port id 3 and payload 64 are the values LinkDev reports, so the entry comes from the
        // port list.
        EXPECT_EQ(link.entries()[0].maxPayload, 64u);
        root.fail = true;
        names.clear();
        EXPECT_FALSE(link.RefreshDevices(&names));
        // The names were cleared beforehand, so this shows that the failed refresh added none.
        EXPECT_TRUE(names.empty());
    }
    // Back at the starting count: the link has released each reference it added to the root.
    EXPECT_EQ(root.refs, 1);
}

}  // namespace
}  // namespace parmbank
