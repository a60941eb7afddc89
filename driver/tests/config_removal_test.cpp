// The removal check: only the connection manager's handles may be asked to close; a refused or
// cancelled removal leaves the streams running as before.
#include "config_fixture.h"

#include <future>

namespace jmdbus::testing {
namespace {

// The tests need the device's node as well as its path: removals are requested on nodes of the
// scripted bus, while handles are opened by interface path.
struct RemovalTest : ConfigTest {
    // The jmdbus device on the scripted bus (the first virtual device).
    sim::Ref<sim::DeviceNode> device(size_t index = 0)
    {
        // An index past the last child gives an empty Ref instead of reading out of range. The
        // tests dereference the result, so they depend on the device being on the bus.
        const auto children = bus->children();
        return children.size() > index ? children[index] : sim::Ref<sim::DeviceNode>();
    }
    // Connects a unit through a handle of the manager that is closed again.
    void connectUnit(const std::u16string& on)
    {
        HANDLE h = CreateFileW((on + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        addUnits(h, {unit(kUnitA, 1, 5)});
        // The handle has to go before a removal is tried. Left open, it would be a manager handle
        // that nobody closes, and the removal would wait for it until it is refused.
        CloseHandle(h);
    }
};

TEST_F(RemovalTest, WithOnlyTheManagerOpenTheReleaseWaitCompletesAndTheRemovalGoesOn)
{
    connectUnit(path);
    ConnectionManagerHelper::Options options;
    options.closeOnRelease = true;
    ConnectionManagerHelper helper(path, options);
    ASSERT_TRUE(helper.ok());
    const auto node = device();
    // The removal completes only after the helper has closed its handles, so it must not block
    // this thread. The verdict is collected from the future once the release is seen.
    auto done = machine.devices().requestRemovalAsync(*node);
    EXPECT_TRUE(helper.waitForRelease());
    EXPECT_TRUE(done.get());
    EXPECT_EQ(node->state(), sim::DeviceState::Removed);
    EXPECT_EQ(probe->stops, 1) << "the streams were stopped for the removal";
    EXPECT_EQ(probe->restarts, 0);
    EXPECT_TRUE(helper.requests().empty()) << "its wait does not accept release requests";
}

TEST_F(RemovalTest, AnyOtherHandleRefusesAtOnceAndNoStreamIsTouched)
{
    connectUnit(path);
    ConnectionManagerHelper::Options options;
    options.closeOnRelease = true;
    ConnectionManagerHelper helper(path, options);
    for (const char16_t* name : {u"\\jmdcpl", u"\\jmdcmx", u""}) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        HANDLE other = client(name);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(machine.devices().requestRemoval(*device()));
        // Closing each handle before the next is opened leaves one foreign handle at a time, so
        // each refusal belongs to the name in the trace.
        close(other);
    }
    EXPECT_EQ(probe->stops, 0);
    EXPECT_FALSE(helper.waitForRelease(100));
    EXPECT_NE(device()->state(), sim::DeviceState::Removed);
}

TEST_F(RemovalTest, TheManagersNameIsComparedIgnoringCase)
{
    ConnectionManagerHelper::Options options;
    options.closeOnRelease = true;
    // Were the comparison case-sensitive, this handle would count as a foreign one and the removal
    // would be refused at once, as in the test before.
    options.name = u"\\JmdCM";
    ConnectionManagerHelper helper(path, options);
    ASSERT_TRUE(helper.ok());
    auto done = machine.devices().requestRemovalAsync(*device());
    EXPECT_TRUE(helper.waitForRelease());
    EXPECT_TRUE(done.get());
}

TEST_F(RemovalTest, APendingCommandRefusesTheRemoval)
{
    connectUnit(path);
    ConnectionManagerHelper helper(path);
    helper.setAnswer(ConnectionManagerHelper::Answer::Silent);
    // The command goes through a handle with the manager's name, so the handle itself is no ground
    // for a refusal and only the pending command remains as one.
    HANDLE asking = client(u"\\jmdcm");
    auto c = command(JMDBUS_CMD_SET_SAMPLE_RATE);
    // The rate must differ from the running 48000: setting the running rate completes at once and
    // would leave nothing pending.
    c->SampleRate = 96000;
    const auto pending = start(asking, *c);
    ASSERT_TRUE(helper.waitForRequests(1));
    EXPECT_FALSE(machine.devices().requestRemoval(*device()));
    EXPECT_EQ(probe->stops, 0);
    CancelIo(asking);
    EXPECT_EQ(pending->result(asking).error, DWORD(ERROR_OPERATION_ABORTED));
}

TEST_F(RemovalTest, AManagerThatKeepsItsHandlesIsRefusedAndTheStreamsRestart)
{
    connectUnit(path);
    ConnectionManagerHelper helper(path);  // no release wait: it never closes
    sim::ManualClock clock(machine);
    auto done = machine.devices().requestRemovalAsync(*device());
    // The driver looks again every 500 ms, so 20 sleeps make 10 s of simulated time. The removal
    // must still be waiting before each step and is refused after the last.
    for (int sleep = 0; sleep < 20; ++sleep) {
        // The clock may move only once the driver has set its next timer. An earlier step would
        // pass unnoticed and the count of sleeps would no longer fit.
        ASSERT_TRUE(clock.waitForTimers(1)) << sleep;
        EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still waiting after " << sleep << " sleeps";
        clock.advance(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(done.get());
    EXPECT_EQ(probe->stops, 1);
    EXPECT_EQ(probe->restarts, 1);
    EXPECT_EQ(probe->unlockedRestarts, 0) << "the streams restarted without the device mutex";
    EXPECT_NE(device()->state(), sim::DeviceState::Removed);
}

TEST_F(RemovalTest, AStreamThatWillNotStopRefusesTheRemovalAndTheStreamsRestart)
{
    connectUnit(path);
    ConnectionManagerHelper::Options options;
    options.closeOnRelease = true;
    ConnectionManagerHelper helper(path, options);
    HANDLE m = client(u"\\jmdcm", false);
    const ULONG g = generation(m);
    close(m);
    probe->stopFailures = 1;
    EXPECT_FALSE(machine.devices().requestRemoval(*device()));
    EXPECT_EQ(probe->restarts, 1);
    EXPECT_EQ(probe->unlockedRestarts, 0);
    EXPECT_FALSE(helper.waitForRelease(100)) << "no release request after a failed stop";
    HANDLE again = client(u"\\jmdcm", false);
    // The generation rises by exactly one, for the single stream that would not stop.
    EXPECT_EQ(generation(again), g + 1);
}

TEST_F(RemovalTest, ACancelledRemovalRestartsTheStreams)
{
    // Two virtual devices on the bus: the first lets the removal pass, the second refuses it (a
    // control panel holds it), so the first is told the removal is cancelled.
    connectUnit(path);
    addVirtualDevice();
    const auto paths = interfacePaths(GUID_DEVINTERFACE_JMDBUS);
    ASSERT_EQ(paths.size(), 2u);
    ASSERT_EQ(paths[0], path) << "the first device's interface is listed first";
    HANDLE panel = CreateFileW((paths[1] + u"\\jmdcpl").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(panel, INVALID_HANDLE_VALUE);
    handles.emplace_back(sim::currentProcessRef(), panel);
    // The request goes to the bus node, so both devices below it are asked.
    EXPECT_FALSE(machine.devices().requestRemoval(*bus));
    EXPECT_EQ(probe->stops, 1) << "the first device stopped its streams";
    EXPECT_EQ(probe->restarts, 1) << "and started them again when the removal was cancelled";
    EXPECT_EQ(probe->unlockedRestarts, 0) << "the streams restarted without the device mutex";
}

}  // namespace
}  // namespace jmdbus::testing
