// Opening the bus driver and the process-wide library state, against jmdbus on the default bed.
#include <gtest/gtest.h>

#include "lib1394/testing/lib1394_testing.h"

namespace {

using namespace lib1394;
using namespace lib1394::testing;

// The bus device's count of open handles, asked on a handle of its own (counted too).
ULONG openHandles(jmdbus::testing::BedFixture& bed)
{
    HANDLE h = bed.openBus(u"\\jmdcp");
    if (h == INVALID_HANDLE_VALUE) return ~0u;
    JMDBUS_DRIVER_STATUS s{};
    const auto r = jmdbus::testing::control(h, IOCTL_JMDBUS_GET_DRIVER_STATUS, nullptr, 0, &s, sizeof s);
    CloseHandle(h);
    return r.ok ? s.OpenHandles - 1 : ~0u;
}

class Ctrl : public LibraryBed {};

TEST_F(Ctrl, InterfacePathsEndInTheProcessImageBaseName)
{
    // The fixture's process was created as "jmdcm.exe".
    JmdBusInterfaceList list;
    ASSERT_EQ(JmdBusEnumerateInterfaces(list), 0u);
    ASSERT_EQ(list.count, 1u);
    const std::u16string path(list.paths[0]);
    EXPECT_EQ(path, interfacePath() + u"\\jmdcm");
    EXPECT_TRUE(JmdBusCheckVersion());

    // Another process of the machine, another program.
    auto other = machine.createProcess(u"C:\\Program Files\\Jemora\\jmdcpl.exe");
    sim::ProcessScope s(other);
    ASSERT_EQ(JmdBusEnumerateInterfaces(list), 0u);
    EXPECT_EQ(std::u16string(list.paths[0]), interfacePath() + u"\\jmdcpl");
}

TEST_F(Ctrl, TwoRootObjectsShareOneControlObjectAndTheLastEndsTheThreads)
{
    EXPECT_EQ(openHandles(*this), 0u);
    std::unique_ptr<C1394> first, second;
    ASSERT_EQ(makeLibrary(first), 0u);
    const ULONG handlesOfOne = openHandles(*this);
    // The table's handle, a bus-reset watcher and a release watcher.
    EXPECT_EQ(handlesOfOne, 3u);
    ASSERT_EQ(makeLibrary(second), 0u);
    EXPECT_EQ(first->ctrl(), second->ctrl());
    EXPECT_EQ(first->ctrl()->useCount, 2);
    EXPECT_EQ(openHandles(*this), handlesOfOne);  // the interfaces are opened once

    // The first to go leaves the threads running; the last ends them, each within its time-out:
    // the clock does not move while they stop, so none of their waits timed out.
    first.reset();
    EXPECT_EQ(second->ctrl()->useCount, 1);
    EXPECT_EQ(openHandles(*this), handlesOfOne);
    const std::int64_t before = clock.now();
    second.reset();
    EXPECT_EQ(clock.now(), before);
    EXPECT_EQ(openHandles(*this), 0u);  // nothing left pending or open in the driver
    EXPECT_EQ(C1394Ctrl::Instance(), nullptr);

    // A later root object starts everything anew.
    ASSERT_EQ(makeLibrary(first), 0u);
    EXPECT_EQ(first->ctrl()->useCount, 1);
    EXPECT_EQ(openHandles(*this), handlesOfOne);
}

TEST(CtrlWithoutDriver, NoHostControllerFailsWithNoDriverBeforeAnyHandleIsOpened)
{
    sim::Machine machine{sim::Machine::Options{{}, 1252, true, {}, {}, {}}};
    auto process = machine.createProcess(u"jmdcm.exe");
    sim::ProcessScope scope(process);
    jmnt::attachKernel(machine);
    const std::size_t handles = process->handles().count();
    ULONG status = 0;
    try {
        C1394 lib;
    } catch (ULONG e) {
        status = e;
    }
    EXPECT_EQ(status, FWERR_NO_DRIVER);
    EXPECT_EQ(process->handles().count(), handles);
    EXPECT_EQ(C1394Ctrl::Instance(), nullptr);
}

}  // namespace
