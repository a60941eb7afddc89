// Device I/O through the daemon, with the tests' driver loaded into it and real client processes:
// one interface for all, requests pended by one client and completed by another, overlapped ends to
// the caller's event or completion port, CancelIo, a dead client's records released, and user memory
// the driver reaches only through the arena.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "simhost/testing/daemon.h"
#include "sim/text.h"
#include "simtestclient.h"

namespace {

using simhost::testing::Child;
using simhost::testing::ClientScope;
using simhost::testing::Daemon;

struct DeviceTest : ::testing::Test {
    Daemon daemon;
    std::unique_ptr<ClientScope> client;
    HANDLE device = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        ASSERT_TRUE(daemon.start({"--device", sim::utf16ToUtf8(kSimTestHardwareId) + "=" + SIMTEST_DRIVER})) << daemon.logText();
        client = std::make_unique<ClientScope>(daemon.socket);
        ASSERT_TRUE(*client) << client->error;
        device = simhost::testing::openDevice(true);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << daemon.logText();
    }
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
        client.reset();
        // The driver unloads at the daemon's stop with no pool left and no kernel rule broken.
        EXPECT_EQ(daemon.stop(), 0);
        const std::string log = daemon.logText();
        EXPECT_EQ(log.find("kernel:"), std::string::npos) << log;
    }

    // Polls the driver's state until pred holds (the daemon ends a dead client on its own time).
    template <class Pred>
    SIMTEST_STATE stateWhen(Pred pred)
    {
        SIMTEST_STATE s{};
        for (int i = 0; i < 500; ++i) {
            s = simhost::testing::driverState(device);
            if (pred(s)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return s;
    }
};

TEST_F(DeviceTest, TwoClientsEnumerateAndOpenTheSameInterface)
{
    const auto paths = simhost::testing::deviceInterfaces();
    ASSERT_EQ(paths.size(), 1u);
    Child other = daemon.client({"dev-enum"});
    EXPECT_EQ(other.readLine(), "interfaces 1");
    EXPECT_EQ(other.readLine(), "path " + sim::utf16ToUtf8(paths.front()));
    const std::string requestor = other.readLine();
    const std::string pid = other.readLine();
    ASSERT_EQ(pid.rfind("pid ", 0), 0u);
    // The driver saw the request come from that client's process.
    EXPECT_EQ(requestor.substr(10), pid.substr(4));
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(simhost::testing::driverState(device).requestor, GetCurrentProcessId());

    // A synchronous request's output comes back.
    HANDLE sync = simhost::testing::openDevice();
    ULONG v = 41, out = 0;
    DWORD bytes = 0;
    ASSERT_TRUE(simhost::testing::control(sync, IOCTL_SIMTEST_INCREMENT, &v, 4, &out, 4, &bytes));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(out, 42u);
    // A driver's error arrives as its Win32 code, with nothing written.
    out = 7;
    EXPECT_FALSE(simhost::testing::control(sync, IOCTL_SIMTEST_INCREMENT, &v, 2, &out, 4, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(out, 7u);
    CloseHandle(sync);
    EXPECT_EQ(simhost::testing::driverState(device).files, 1u);
}

TEST_F(DeviceTest, ARequestPendedByOneClientIsCompletedByTheOther)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONG value = 0;
    ASSERT_FALSE(simhost::testing::control(device, IOCTL_SIMTEST_PEND, nullptr, 0, &value, 4, nullptr, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 50), static_cast<DWORD>(WAIT_TIMEOUT));

    Child other = daemon.client({"dev-release", "500"});
    EXPECT_EQ(other.readLine(), "released 1");
    ASSERT_EQ(WaitForSingleObject(ov.hEvent, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Output and OVERLAPPED are in place once the event is set.
    EXPECT_EQ(value, 500u);
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(device, &ov, &bytes, FALSE));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(other.wait(), 0);

    // A synchronous request that pends on another thread of this client ends the same way.
    std::thread waiter([&] {
        HANDLE sync = simhost::testing::openDevice();
        ULONG v = 0;
        DWORD n = 0;
        EXPECT_TRUE(simhost::testing::control(sync, IOCTL_SIMTEST_PEND, nullptr, 0, &v, 4, &n));
        EXPECT_EQ(v, 900u);
        CloseHandle(sync);
    });
    SIMTEST_STATE s = stateWhen([](const SIMTEST_STATE& s) { return s.pending == 1; });
    ASSERT_EQ(s.pending, 1u);
    Child third = daemon.client({"dev-release", "900"});
    EXPECT_EQ(third.readLine(), "released 1");
    waiter.join();
    CloseHandle(ov.hEvent);
}

TEST_F(DeviceTest, OverlappedEndsReachTheCompletionPortAndCancelIo)
{
    HANDLE port = CreateIoCompletionPort(device, nullptr, 0x77, 0);
    ASSERT_NE(port, nullptr);
    OVERLAPPED a{}, b{};
    ULONG va = 0, vb = 0;
    ASSERT_FALSE(simhost::testing::control(device, IOCTL_SIMTEST_PEND, nullptr, 0, &va, 4, nullptr, &a));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_FALSE(simhost::testing::control(device, IOCTL_SIMTEST_PEND, nullptr, 0, &vb, 4, nullptr, &b));

    Child other = daemon.client({"dev-release", "10"});
    EXPECT_EQ(other.readLine(), "released 2");
    std::vector<OVERLAPPED*> seen;
    for (int i = 0; i < 2; ++i) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* o = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &o, 20000));
        EXPECT_EQ(key, 0x77u);
        EXPECT_EQ(bytes, 4u);
        seen.push_back(o);
    }
    EXPECT_TRUE((seen == std::vector<OVERLAPPED*>{&a, &b}) || (seen == std::vector<OVERLAPPED*>{&b, &a}));
    EXPECT_EQ(va + vb, 21u);
    // A request that completes at once still queues its packet.
    ULONG in = 1, out = 0;
    OVERLAPPED c{};
    const BOOL done = simhost::testing::control(device, IOCTL_SIMTEST_INCREMENT, &in, 4, &out, 4, nullptr, &c);
    EXPECT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* o = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &o, 20000));
    EXPECT_EQ(o, &c);
    EXPECT_EQ(out, 2u);

    // CancelIo ends this thread's pending request as cancelled.
    OVERLAPPED d{};
    ASSERT_FALSE(simhost::testing::control(device, IOCTL_SIMTEST_PEND, nullptr, 0, &va, 4, nullptr, &d));
    ASSERT_TRUE(CancelIo(device));
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &o, 20000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(o, &d);
    EXPECT_EQ(simhost::testing::driverState(device).pending, 0u);
    CloseHandle(port);
}

TEST_F(DeviceTest, AKilledClientLeavesTheDriverNoRecordsOfIt)
{
    ASSERT_NE(simhost::testing::allocateRange(device, nullptr), 0u);  // this client's range stays
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"jm-dev-ready");
    Child holder = daemon.client({"dev-hold", "jm-dev-ready"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0)) << daemon.logText();
    SIMTEST_STATE s = simhost::testing::driverState(device);
    EXPECT_EQ(s.files, 2u);
    EXPECT_EQ(s.pending, 1u);
    EXPECT_EQ(s.ranges, 2u);
    EXPECT_EQ(s.wordsOpen, 1u);
    holder.kill();
    // CLEANUP and CLOSE reached the driver: its request, range and words went with it.
    s = stateWhen([](const SIMTEST_STATE& s) { return s.files == 1 && s.pending == 0 && s.ranges == 1 && s.wordsOpen == 0; });
    EXPECT_EQ(s.files, 1u);
    EXPECT_EQ(s.pending, 0u);
    EXPECT_EQ(s.ranges, 1u);
    EXPECT_EQ(s.wordsOpen, 0u);
    CloseHandle(ready);
}

TEST_F(DeviceTest, SharedWordsLockedByAnMdlAreWrittenByTheDriver)
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Memory outside the arena fails the probe cleanly.
    ULONG stackWords[2] = {5, 5};
    EXPECT_EQ(simhost::testing::openWords(device, e, &stackWords[0], &stackWords[1]), 2u);
    EXPECT_EQ(stackWords[0], 5u);
    EXPECT_EQ(simhost::testing::driverState(device).wordsOpen, 0u);

    auto* words = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(words, nullptr);
    words[0] = 77;
    words[1] = 77;
    ASSERT_EQ(simhost::testing::openWords(device, e, words, words + 1), 0u);
    EXPECT_EQ(words[0], 0u);  // the driver wrote them through its mapping
    EXPECT_EQ(words[1], 0u);
    for (ULONG round = 1; round <= 3; ++round) {
        ULONG fired = 0;
        ASSERT_TRUE(simhost::testing::control(device, IOCTL_SIMTEST_FIRE, nullptr, 0, &fired, 4));
        EXPECT_EQ(fired, 1u);
        // KeSetEvent on this client's event handle woke this client's wait.
        ASSERT_EQ(WaitForSingleObject(e, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(words[1], round);
    }
    CloseHandle(device);
    device = simhost::testing::openDevice(true);
    EXPECT_EQ(simhost::testing::driverState(device).wordsOpen, 0u);
    VirtualFree(const_cast<ULONG*>(words), 0, MEM_RELEASE);
    CloseHandle(e);
}

TEST_F(DeviceTest, CallerBuffersInsideRecordsAreCopiedThroughTheArena)
{
    // GET_LOCAL_HOST_INFO level 5 into a stack buffer.
    BYTE rom[1024] = {};
    BYTE record[24] = {};
    const ULONG level = 5, length = sizeof rom;
    const ULONGLONG address = reinterpret_cast<std::uintptr_t>(rom);
    std::memcpy(record + 4, &level, 4);
    std::memcpy(record + 12, &address, 8);
    std::memcpy(record + 20, &length, 4);
    DWORD bytes = 0;
    ASSERT_TRUE(simhost::testing::control(device, IOCTL_SIMTEST_LOCAL_HOST_INFO, record, sizeof record, record, sizeof record, &bytes));
    ULONG status = 1;
    std::memcpy(&status, record, 4);
    EXPECT_EQ(status, 0u);
    int wrong = 0;
    for (int i = 0; i < 1024; ++i) wrong += rom[i] != static_cast<BYTE>(i ^ 0x5A);
    EXPECT_EQ(wrong, 0);
    // The caller's record gets its own address back.
    ULONGLONG back = 0;
    std::memcpy(&back, record + 12, 8);
    EXPECT_EQ(back, address);

    // ALLOCATE_ADDRESS_RANGE's descriptor array on the stack.
    BYTE descriptors[8] = {};
    ASSERT_NE(simhost::testing::allocateRange(device, descriptors), 0u);
    USHORT high = 0, len = 0;
    std::memcpy(&high, descriptors, 2);
    std::memcpy(&len, descriptors + 2, 2);
    EXPECT_EQ(high, 0xFFFF);
    EXPECT_EQ(len, 4096);
    EXPECT_EQ(simhost::testing::driverState(device).ranges, 1u);
}

TEST_F(DeviceTest, WmDeviceChangeReachesAWindowInAnotherProcess)
{
    Child server = daemon.client({"window-serve", "JmTestNotify", "notify"});
    ASSERT_EQ(server.readLine().rfind("window ", 0), 0u);
    HWND h = FindWindowW(u"JmTestNotify", nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SendMessageW(h, WM_USER + 4, 0, 0), TRUE);
    for (ULONG enable : {1u, 0u}) {
        ASSERT_TRUE(simhost::testing::control(device, IOCTL_SIMTEST_NOTIFY_INTERFACE, &enable, 4, nullptr, 0));
    }
    const std::string arrival = server.readLine(), removal = server.readLine();
    EXPECT_EQ(arrival.rfind("devicechange 0x8000 \\\\?\\", 0), 0u) << arrival;
    EXPECT_NE(arrival.find("{5c3e8a12-2b7d-4e61-8a3f-119d4c702e51}"), std::string::npos) << arrival;
    EXPECT_EQ(removal, "devicechange 0x8004 " + arrival.substr(20));
    PostMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
