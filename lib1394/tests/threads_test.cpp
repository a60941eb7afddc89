// The library's threads on the default bed: a unit's writes into an address space, notifications,
// release requests, the stop of the event threads and handlers that remove themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "lib1394/testing/lib1394_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;

// One call of the address space callback, with its arguments kept as they came and the data
// copied, so the test can examine it after the callback has returned.
struct Access {
    C1394AddressSpace* space;
    USHORT bus, node;
    ULONG low, high, length;
    std::vector<BYTE> data;
};

// Collects writes from the library's thread for the test thread. count() takes the mutex itself,
// so it must not be called while the caller holds m.
struct Accesses {
    std::mutex m;
    std::vector<Access> seen;
    static void record(C1394AddressSpace* space, USHORT bus, USHORT node, ULONG low, ULONG high, ULONG length, const BYTE* data, void* ctx)
    {
        auto* self = static_cast<Accesses*>(ctx);
        std::lock_guard g(self->m);
        self->seen.push_back({space, bus, node, low, high, length, std::vector<BYTE>(data, data + length)});
    }
    size_t count()
    {
        std::lock_guard g(m);
        return seen.size();
    }
};

class Threads : public LibraryBed {
public:
    // The unit writes bytes to the host at address, as it answers the computer.
    sim::ieee1394::AsyncResponse unitWrite(sim::units::Unit& unit, ULONG64 address, const std::vector<BYTE>& data)
    {
        sim::ieee1394::AsyncRequest r;
        // A four-byte write travels as a quadlet write, any other length as a block write, so the
        // test cases exercise both kinds of request.
        r.tcode = data.size() == 4 ? sim::ieee1394::TCode::WriteQuadlet : sim::ieee1394::TCode::WriteBlock;
        // 0xFFC0 is the local bus number 1023 in the upper ten bits; the host's phy id fills the
        // lower six. It is looked up for each write because a bus reset can change it.
        r.destination = USHORT(0xFFC0 | buses->bed().bus().phyIdOf(host()));
        r.offset = address;
        r.data = data;
        std::atomic<bool> done{false};
        sim::ieee1394::AsyncResponse answer;
        // The answer is stored before done is set, so once done reads true the answer is complete.
        // Both are locals captured by reference, which is why the function waits before it
        // returns.
        unit.sendRequest(r, [&](const sim::ieee1394::AsyncResponse& a) {
            answer = a;
            done = true;
        });
        EXPECT_TRUE(settle([&] { return done.load(); }));
        return answer;
    }
    sim::Ref<sim::DeviceNode> busDeviceNode()
    {
        // rfind with position 0 matches only at the start, so this is a prefix test on the
        // instance path. With no such child the result is empty, and the callers assert on it.
        for (const auto& c : buses->hostNode(0)->children())
            if (c->instancePath().rfind(u"V1394\\JMDBUS", 0) == 0) return c;
        return {};
    }
};

TEST_F(Threads, AUnitsWritesReachTheAddressSpaceCallback)
{
    openAll();
    Accesses accesses;
    C1394AddressSpace* space = nullptr;
    ASSERT_EQ(iface->AllocateAddressSpace(4096, Accesses::record, &accesses, &space), 0u);
    ULONG64 base = 0;
    ASSERT_EQ(iface->GetAddressSpaceAddress(space, &base), 0u);
    // The fixed base is what lets the loop below expect low addresses of 0x00040000 plus the
    // offset.
    ASSERT_EQ(base, 0xFFFF00040000ull);  // the driver's first address slot
    auto unit = units()[0];
    struct Case {
        ULONG offset;
        ULONG length;
    };
    // The cases 0xFFC with 4 bytes and 4088 with 8 both end exactly at 4096, the last byte of the
    // range. The others cover its first quadlet, an inner block and a larger block of 512 bytes.
    const Case cases[] = {{0x40, 8}, {0, 4}, {0xFFC, 4}, {4088, 8}, {0x100, 512}};
    for (const Case& c : cases) {
        std::vector<BYTE> bytes(c.length);
        // The pattern depends on the offset: at 0x40 the bytes start 0x41, 0x44, 0x47. The later
        // read of the store relies on that first value.
        for (ULONG i = 0; i < c.length; ++i) bytes[i] = BYTE(c.offset + 3 * i + 1);
        // The count is taken before the write, so the wait below ends only for a new access and
        // not for one left from an earlier case.
        const size_t before = accesses.count();
        EXPECT_TRUE(unitWrite(*unit, base + c.offset, bytes).ok()) << c.offset;
        ASSERT_TRUE(settle([&] { return accesses.count() > before; })) << c.offset;
        std::lock_guard g(accesses.m);
        const Access& a = accesses.seen.back();
        EXPECT_EQ(a.space, space);
        EXPECT_EQ(a.bus, kLocalBusNumber);
        EXPECT_EQ(a.node, unit->phyId());
        EXPECT_EQ(a.low, 0x00040000u + c.offset);
        EXPECT_EQ(a.high, 0xFFFFu);
        EXPECT_EQ(a.length, c.length);
        EXPECT_EQ(a.data, bytes);
    }
    // The bytes stay in the range's store, readable and writable by the client.
    BYTE stored[8] = {};
    ASSERT_EQ(iface->ReadAddressSpace(space, 0x40, 8, stored), 0u);
    EXPECT_EQ(stored[0], BYTE(0x41));
    const BYTE mine[2] = {0xAB, 0xCD};
    ASSERT_EQ(iface->WriteAddressSpace(space, 0x10, 2, mine), 0u);
    ASSERT_EQ(iface->ReadAddressSpace(space, 0x10, 2, stored), 0u);
    EXPECT_EQ(stored[1], 0xCD);
    ASSERT_EQ(iface->DisposeAddressSpace(space), 0u);
}

// The context is a pair of the mutex and the list of codes, since the codes arrive on another
// thread than the one that checks them.
void countCode(ULONG code, void* context)
{
    auto* codes = static_cast<std::pair<std::mutex, std::vector<ULONG>>*>(context);
    std::lock_guard g(codes->first);
    codes->second.push_back(code);
}

TEST_F(Threads, NotificationsArePostedPerBitAndTheEventThreadsStopOnRequest)
{
    openAll();
    C1394Ctrl* ctrl = lib->ctrl();
    std::pair<std::mutex, std::vector<ULONG>> codes;
    C1394HandlerSet set;
    set.interfaceIndex = 0;
    // The entry is allocated here and put into a set on the stack. At the end the set has to leave
    // the library's list before this function returns, and only then is the entry handed over for
    // disposal.
    auto* entry = new C1394HandlerEntry;
    entry->code = countCode;
    entry->context = &codes;
    set.entries.push_back(entry);
    {
        CCriticalSectionLocker g(ctrl->GetLock(kNotificationList));
        ASSERT_EQ(ctrl->AddNotificationHandler(&set), 0u);
    }
    C1394EventThread notify, requests;
    std::atomic<ULONG> code{0};
    std::atomic<ULONG64> payload{0};
    for (C1394EventThread* t : {&notify, &requests}) {
        // The event threads do not call handlers themselves but post to this thread, and the
        // interface index, 0 here and in the set, ties their events to the handler.
        t->targetThreadId = ctrl->GetPostThreadId();
        t->interfaceIndex = 0;
        std::memcpy(t->path, iface->GetRecord()->path, sizeof t->path);
    }
    notify.mask = JMDBUS_NOTIFY_ALL_CHANGES;
    // 0x7F covers the seven request bits from 0x1 to 0x40, the same ones DeviceRequestCode
    // translates.
    requests.mask = 0x7F;
    requests.code = &code;
    requests.payload = &payload;
    ASSERT_EQ(JmdBusStartNotificationThread(&notify), 0u);
    ASSERT_EQ(JmdBusStartDeviceRequestThread(&requests), 0u);
    C1394EventThread missing;
    EXPECT_EQ(JmdBusStartNotificationThread(&missing), FWERR_INVALID_PARAMETER);  // no target thread

    // The notification wait is pending once the thread has opened its handle; posts that find no
    // wait pending are lost, so the test posts until one arrives.
    HANDLE h = openBus(u"\\jmdcpl");
    // From here until both threads are stopped the checks do not return on failure, because
    // leaving the function early would destroy notify and requests while their threads still use
    // them.
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    auto received = [&] {
        std::lock_guard g(codes.first);
        return codes.second.size();
    };
    // A code is the bit's position plus one: 0x5 has bits 0 and 2 set and gives 1 and 3. Repeated
    // posts may complete more than once, so the test waits for at least two codes and looks at the
    // first two.
    EXPECT_TRUE(settle([&] { return JmdBusPostNotification(h, 0x5) == 0 && received() >= 2; }));
    {
        std::lock_guard g(codes.first);
        EXPECT_GE(codes.second.size(), 2u);
        if (codes.second.size() >= 2) {
            EXPECT_EQ(codes.second[0], 1u);
            EXPECT_EQ(codes.second[1], 3u);
        }
        codes.second.clear();
    }
    // Every completion of 0x5 posts 1 then 3.
    auto has12 = [&] {
        std::lock_guard g(codes.first);
        return std::find(codes.second.begin(), codes.second.end(), 12u) != codes.second.end();
    };
    // Bit 11 gives code 12. Completions of the earlier posts may still arrive after the list was
    // cleared, so the check below also accepts 1 and 3.
    EXPECT_TRUE(settle([&] { return JmdBusPostNotification(h, 0x800) == 0 && has12(); }));
    {
        std::lock_guard g(codes.first);
        for (ULONG c : codes.second) EXPECT_TRUE(c == 1 || c == 3 || c == 12) << c;
    }

    // Stopped while their waits are pending: they end without the clock moving, nothing issued more.
    const std::int64_t now = clock.now();
    EXPECT_TRUE(JmdBusStopEventThread(&notify));
    EXPECT_TRUE(JmdBusStopEventThread(&requests));
    EXPECT_EQ(clock.now(), now);
    JMDBUS_DRIVER_STATUS s{};
    // Asked only after the stops, so a handle left open by one of the two event threads would
    // raise the count above 4.
    ASSERT_TRUE(jmdbus::testing::control(h, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &s, sizeof s).ok);
    EXPECT_EQ(s.OpenHandles, 4u);  // the probe, the table's handle and the two watchers
    CloseHandle(h);
    {
        CCriticalSectionLocker g(ctrl->GetLock(kNotificationList));
        ASSERT_EQ(ctrl->RemoveNotificationHandler(&set), 0u);
        ctrl->GetPostThread()->DisposeEntry(kNotificationList, entry);
    }
}

TEST(ThreadCodes, NotificationAndDeviceRequestTables)
{
    struct N {
        ULONG bits;
        std::vector<ULONG> codes;
    };
    // Bits 0 to 11 each give their position plus one, in rising order, so twelve codes are the
    // most the array must hold. A high bit replaces them all: 0x20000800 gives only 0x20000000,
    // and 0x90000002 shows bit 31 winning over bit 28. Bit 12 gives nothing.
    const N notifications[] = {{0x5, {1, 3}},
                               {0x90000002, {0x80000000}},
                               {0x10000001, {0x10000000}},
                               {0x20000800, {0x20000000}},
                               {0xFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                               {0x1000, {}}};
    for (const N& n : notifications) {
        ULONG codes[12];
        const ULONG count = NotificationCodes(n.bits, codes);
        EXPECT_EQ(std::vector<ULONG>(codes, codes + count), n.codes) << std::hex << n.bits;
    }
    struct R {
        ULONG bit, word;
        bool payload;
        ULONG lParam;
    };
    // lParam is the bit's position plus one, but the word follows no such rule and has to come
    // from a table. Only 0x4, 0x8 and 0x40 carry a payload.
    const R requests[] = {{0x1, 1, false, 1},   {0x2, 1024, false, 2},  {0x4, 2, true, 3},    {0x8, 16, true, 4},
                          {0x10, 64, false, 5}, {0x20, 2048, false, 6}, {0x40, 4096, true, 7}};
    for (const R& r : requests) {
        ULONG word = 0, lParam = 0;
        bool payload = false;
        ASSERT_TRUE(DeviceRequestCode(r.bit, &word, &payload, &lParam));
        EXPECT_EQ(word, r.word);
        EXPECT_EQ(payload, r.payload);
        EXPECT_EQ(lParam, r.lParam);
    }
    ULONG word = 0, lParam = 0;
    bool payload = false;
    EXPECT_FALSE(DeviceRequestCode(0x80, &word, &payload, &lParam));
}

// A release handler with a preset answer: true agrees to the removal, false refuses it. It also
// keeps the record it was asked about and the number of times it was asked.
struct ReleaseAnswers {
    std::atomic<int> asked{0};
    bool answer = true;
    C1394InterfaceRecord* record = nullptr;
    static bool handler(C1394InterfaceRecord* record, void* ctx)
    {
        auto* self = static_cast<ReleaseAnswers*>(ctx);
        self->record = record;
        ++self->asked;
        return self->answer;
    }
};

TEST_F(Threads, ARefusedReleaseKeepsTheInterfaceAndItsWatchers)
{
    openAll();
    ReleaseAnswers yes, no;
    no.answer = false;
    ASSERT_EQ(lib->AddBusResetHandler(ReleaseAnswers::handler, &yes), 0u);
    ASSERT_EQ(lib->AddBusResetHandler(ReleaseAnswers::handler, &yes), 0u);  // the same pair once
    ASSERT_EQ(lib->AddBusResetHandler(ReleaseAnswers::handler, &no), 0u);
    int unknown = 0;
    // A registration is identified by function and context together, so the known function with a
    // foreign context is not found.
    EXPECT_EQ(lib->RemoveBusResetHandler(ReleaseAnswers::handler, &unknown), FWERR_NOT_FOUND);
    auto node = busDeviceNode();
    ASSERT_TRUE(node);
    auto done = machine.devices().requestRemovalAsync(*node);
    ASSERT_TRUE(settle([&] { return done.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(done.get());  // the driver waited for handles that stayed open
    // One call for yes although it was added twice, and one for no: both handlers are asked, and a
    // single refusal is enough to keep the interface.
    EXPECT_EQ(yes.asked.load(), 1);
    EXPECT_EQ(no.asked.load(), 1);
    EXPECT_EQ(yes.record, iface->GetRecord());
    EXPECT_TRUE(iface->IsPresent());
    // A refusal must leave exactly one watcher of each kind: zero would mean the interface is no
    // longer followed, two that a watcher was started again beside the old one.
    EXPECT_EQ(lib->ctrl()->GetPostThread()->watchers()->busResetWatcherCount(), 1u);
    EXPECT_EQ(lib->ctrl()->GetPostThread()->watchers()->releaseWatcherCount(), 1u);
    // The watchers still follow bus resets.
    std::atomic<int> resets{0};
    ASSERT_EQ(bus->AddBusResetHandler([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &resets), 0u);
    resetAndSettle([&] { return resets.load() == 1; });
    ULONG count = 0;
    EXPECT_EQ(bus->GetDevices(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(lib->RemoveBusResetHandler(ReleaseAnswers::handler, &no), 0u);
}

TEST_F(Threads, WhenEveryHandlerAgreesTheBusDeviceIsRemoved)
{
    openAll();
    ReleaseAnswers yes;
    ASSERT_EQ(lib->AddBusResetHandler(ReleaseAnswers::handler, &yes), 0u);
    auto node = busDeviceNode();
    ASSERT_TRUE(node);
    auto done = machine.devices().requestRemovalAsync(*node);
    ASSERT_TRUE(settle([&] { return done.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(done.get());
    EXPECT_EQ(node->state(), sim::DeviceState::Removed);
    EXPECT_EQ(yes.asked.load(), 1);
    EXPECT_FALSE(iface->IsPresent());
    // The objects outlive the device, so their calls must report its absence instead of using the
    // old handles.
    EXPECT_EQ(iface->GetBuses(0, nullptr, nullptr), FWERR_NOT_PRESENT);
    EXPECT_EQ(bus->GetDevices(0, nullptr, nullptr), FWERR_NOT_PRESENT);
    EXPECT_EQ(lib->ctrl()->GetPostThread()->watchers()->busResetWatcherCount(), 0u);
    // Starts at 1 so that the 0 below must have been written by the call.
    ULONG count = 1;
    ASSERT_EQ(lib->GetInterfaces(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// Removes its own registration from inside the call, so the library has to cope with its handler
// list changing while it goes through it. removed starts at ~0u, which tells a handler that has
// not run from one whose removal returned 0.
struct SelfRemover {
    C1394Bus* bus = nullptr;
    std::atomic<int> calls{0};
    std::atomic<ULONG> removed{~0u};
    static void handler(void* ctx)
    {
        auto* self = static_cast<SelfRemover*>(ctx);
        ++self->calls;
        self->removed = self->bus->RemoveBusResetHandler(handler, ctx);
    }
};

TEST_F(Threads, AHandlerThatRemovesItselfRunsOnceAndTheOthersGoOn)
{
    openAll();
    SelfRemover first, second;
    first.bus = second.bus = bus.get();
    std::atomic<int> plain{0};
    ASSERT_EQ(bus->AddBusResetHandler(SelfRemover::handler, &first), 0u);
    // The plain handler stands between the two that remove themselves, so it would be the one
    // skipped if a removal disturbed the walk.
    ASSERT_EQ(bus->AddBusResetHandler([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &plain), 0u);
    ASSERT_EQ(bus->AddBusResetHandler(SelfRemover::handler, &second), 0u);
    // Waiting for the last one added is enough only because handlers run in the order of
    // registration; the checks below need the other two to have finished.
    resetAndSettle([&] { return second.removed.load() != ~0u; });
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(first.removed.load(), 0u);
    EXPECT_EQ(second.removed.load(), 0u);
    EXPECT_EQ(plain.load(), 1);
    // A second reset reaches only the plain handler, whose count goes to 2 while the removed ones
    // stay at 1.
    resetAndSettle([&] { return plain.load() == 2; });
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);
}

}  // namespace
