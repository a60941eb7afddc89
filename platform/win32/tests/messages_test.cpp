// Thread message queues, completion ports without a device, device-change registrations and the
// NTSTATUS to Win32 table.
#include <gtest/gtest.h>

#include <dbt.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "sim/machine.h"
#include "sim/testing.h"

namespace {

// The process is kept in a member so that worker threads can enter the same one with a
// ProcessScope of their own.
struct Messages : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"messages_test.exe");
    sim::ProcessScope scope{process};
};

TEST_F(Messages, PostingNeedsAQueueAndGetMessageHonoursItsRange)
{
    std::atomic<DWORD> id{0};
    // Three manual-reset events fix the order: the main thread first fails to post, then the
    // worker makes its queue, then the messages are posted, and only then does the worker read
    // them.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE posted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<UINT> got;
    std::thread t([&] {
        sim::ProcessScope s(process);
        id = GetCurrentThreadId();
        WaitForSingleObject(go, INFINITE);
        MSG m;
        // Peeking is what gives the thread its queue. Nothing has been posted yet, so only this
        // side effect matters.
        PeekMessageW(&m, nullptr, 1124, 1223, PM_NOREMOVE);  // makes the queue
        SetEvent(ready);
        WaitForSingleObject(posted, INFINITE);
        // Only 1124..1223: 0x8064 waits in the queue.
        while (GetMessageW(&m, nullptr, 1124, 1223) > 0) {
            got.push_back(m.message);
            // 1223 is the last message posted in the range. Another GetMessageW would block,
            // because the 0x8064 left in the queue does not match the filter.
            if (m.message == 1223) break;
        }
        // The message posted first is still there with its parameter: the filtered reads passed
        // over it without removing it.
        EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, 0x8064u);
        EXPECT_EQ(m.wParam, 5u);
        EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        PostQuitMessage(3);
        // GetMessageW returns 0 for WM_QUIT, and wParam carries the exit code given to
        // PostQuitMessage.
        EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
        EXPECT_EQ(m.wParam, 3u);
    });
    while (id.load() == 0) std::this_thread::yield();
    // The thread has no queue yet.
    EXPECT_FALSE(PostThreadMessageW(id, 1125, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    SetEvent(go);
    WaitForSingleObject(ready, INFINITE);
    EXPECT_TRUE(PostThreadMessageW(id, 0x8064, 5, 0));
    EXPECT_TRUE(PostThreadMessageW(id, 1127, 1, 2));
    EXPECT_TRUE(PostThreadMessageW(id, 1128, 1, 3));
    EXPECT_TRUE(PostThreadMessageW(id, 1223, 0, 0));
    SetEvent(posted);
    t.join();
    // Reading got needs no lock, as the thread has been joined. Messages within the range keep the
    // order in which they were posted.
    EXPECT_EQ(got, (std::vector<UINT>{1127, 1128, 1223}));
    // The queue went with its thread.
    EXPECT_FALSE(PostThreadMessageW(id, 1125, 0, 0));
    CloseHandle(go);
    CloseHandle(ready);
    CloseHandle(posted);
}

TEST_F(Messages, CompletionPortPostAndTimeOutOnTheManualClock)
{
    sim::ManualClock clock(machine);
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port, nullptr);
    // Both start at values the test does not expect, so the checks fail if the waiter never stores
    // its own.
    BOOL result = TRUE;
    DWORD error = 0;
    std::thread waiter([&] {
        sim::ProcessScope s(process);
        DWORD bytes;
        ULONG_PTR key;
        LPOVERLAPPED ov;
        result = GetQueuedCompletionStatus(port, &bytes, &key, &ov, 3000);
        // The last error belongs to the thread, so it has to be read here and not after the join.
        error = GetLastError();
    });
    // The clock may move only once the waiter's timeout is registered. If it moved earlier, the
    // 3000 ms would start afterwards and the join would never return.
    clock.waitForTimers(1);
    clock.advance(std::chrono::milliseconds(3000));
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, static_cast<DWORD>(WAIT_TIMEOUT));

    OVERLAPPED ov{};
    // A packet without an OVERLAPPED is still a success. Only the return value tells it from a
    // timeout, which also leaves no packet.
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 16, 2, &ov));
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED got;
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
    EXPECT_EQ(got, nullptr);
    // Packets come out in the order they were posted, each with its own byte count, key and
    // pointer.
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(got, &ov);
    // A handle that is not a port.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(PostQueuedCompletionStatus(e, 0, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(e);
    CloseHandle(port);
}

TEST_F(Messages, DeviceNotificationFilterIsChecked)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The handle names no window made here, and registration still succeeds, so the failures below
    // come from the filter.
    HDEVNOTIFY n = RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(0x10), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    // The first call ended the registration, so the same handle is refused the second time.
    EXPECT_FALSE(UnregisterDeviceNotification(n));
    filter.dbcc_devicetype = 2;
    EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(0x10), &filter, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(0x10), nullptr, 0), nullptr);
}

TEST(StatusMapping, TheStatusesTheDriverAnswersWith)
{
    // Several statuses share an error, so the mapping cannot be reversed: 5 stands for access
    // denied, delete pending and already committed. The last row is a status with no meaning of
    // its own, which gives 317.
    const struct {
        NTSTATUS status;
        ULONG error;
    } cases[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_PENDING, 997},
        {STATUS_INVALID_PARAMETER, 87},
        {STATUS_NOT_IMPLEMENTED, 1},
        {STATUS_NOT_SUPPORTED, 50},
        {STATUS_INVALID_DEVICE_REQUEST, 1},
        {STATUS_DEVICE_BUSY, 170},
        {STATUS_DEVICE_OFF_LINE, 21},
        {STATUS_ACCESS_DENIED, 5},
        {STATUS_NO_SUCH_DEVICE, 2},
        {STATUS_CANCELLED, 995},
        {STATUS_IO_TIMEOUT, 121},
        {STATUS_INSUFFICIENT_RESOURCES, 1450},
        {STATUS_DELETE_PENDING, 5},
        {STATUS_NOT_FOUND, 1168},
        {STATUS_UNSUCCESSFUL, 31},
        {STATUS_BUFFER_TOO_SMALL, 122},
        {STATUS_BUFFER_OVERFLOW, 234},
        {STATUS_INVALID_HANDLE, 6},
        {STATUS_ACCESS_VIOLATION, 998},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},
        // The 1394 stack's.
        {STATUS_INVALID_GENERATION, 1111},
        {STATUS_INVALID_ADDRESS, 487},
        {STATUS_DEVICE_DATA_ERROR, 23},
        {STATUS_DEVICE_PROTOCOL_ERROR, 1117},
        {STATUS_ADDRESS_ALREADY_EXISTS, 183},
        {STATUS_ALREADY_COMMITTED, 5},
        {STATUS_INVALID_BUFFER_SIZE, 1784},
        {STATUS_DEVICE_NOT_CONNECTED, 1167},
        {JM_NTSTATUS(0xC0DEC0DE), 317},
    };
    // NTSTATUS is signed and failures are negative. The cast and std::hex print them in the usual
    // form, such as c0000001.
    for (const auto& c : cases) EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error) << std::hex << static_cast<ULONG>(c.status);
}

}  // namespace
