// The kernel, Plug and Play and device I/O layers end to end: a client enumerates the test driver's
// interface with SetupAPI and talks to it with DeviceIoControl, synchronously and overlapped.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>

#include "fixture.h"
#include "sim/io.h"

using namespace kit::testing;

namespace {

using DeviceIo = DeviceFixture;

TEST_F(DeviceIo, EnumeratesTheInterfaceAndOpensItWithTheNameAppended)
{
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMTEST, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMTEST, 0, &data));
    EXPECT_EQ(data.Flags, static_cast<DWORD>(SPINT_ACTIVE));
    // A second structure keeps data intact for the detail calls below. Index 1 is one past the
    // single device, which is how a client's enumeration loop ends.
    SP_DEVICE_INTERFACE_DATA past{};
    past.cbSize = sizeof past;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMTEST, 1, &past));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

    DWORD size = 0;
    // The sizing call: with no buffer it fails, yet it reports the number of bytes needed.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The path is the device's instance path with # in place of its backslashes, followed by the
    // interface class GUID in braces.
    const std::u16string expected = u"\\\\?\\V1394#JMDBUS#1&0#{6a1f3c2e-51d4-4b8a-9e07-3d6c218f4410}";
    // The path has 59 characters, so with its terminator it takes (59 + 1) * 2 = 120 bytes after
    // the 4-byte cbSize, 124 in all.
    EXPECT_EQ(size, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (expected.size() + 1) * 2);
    std::vector<BYTE> buffer(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // cbSize holds the size of the fixed structure, which tells the API its layout; the real
    // buffer length is passed separately.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // Two bytes less leaves no room for the terminator, and the call must refuse instead of
    // cutting the path short.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size - 2, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(std::u16string(detail->DevicePath), expected);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // The reference strings: the driver sees what follows the interface's path.
    const struct {
        const GUID* cls;
        std::u16string appended;
        // The name expected in the driver's file object. The second class's link itself ends in a
        // reference string, so an empty suffix still gives \alt and \jmdcpl gives \alt\jmdcpl.
        std::u16string fileName;
    } cases[] = {
        {&GUID_DEVINTERFACE_JMTEST, u"\\jmdcm", u"\\jmdcm"},
        {&GUID_DEVINTERFACE_JMTEST, u"", u""},
        {&GUID_DEVINTERFACE_JMTEST_ALT, u"", u"\\alt"},
        {&GUID_DEVINTERFACE_JMTEST_ALT, u"\\jmdcpl", u"\\alt\\jmdcpl"},
    };
    for (const auto& c : cases) {
        HANDLE h = open(false, c.appended, *c.cls);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        JMTEST_INFO info{};
        DWORD bytes = 0;
        ASSERT_TRUE(control(h, IOCTL_JMTEST_INFO, nullptr, 0, &info, sizeof info, &bytes));
        EXPECT_EQ(bytes, sizeof info);
        EXPECT_EQ(std::u16string(info.fileName), c.fileName);
        EXPECT_EQ(info.requestorProcessId, process->id());
        // The current process equals the requestor because the driver's dispatch routine runs in
        // the context of the calling thread.
        EXPECT_EQ(info.currentProcessId, process->id());
        EXPECT_EQ(info.is32bit, 0u);
        EXPECT_EQ(info.irql, 0u);  // PASSIVE_LEVEL
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(DeviceIo, NamedDeviceOpensThroughItsSymbolicLink)
{
    // The part after the symbolic link's name goes to the driver as the file name, just as with an
    // interface path.
    HANDLE h = CreateFileW(u"\\\\.\\JmTest0\\jmdcm", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    JMTEST_INFO info{};
    ASSERT_TRUE(control(h, IOCTL_JMTEST_INFO, nullptr, 0, &info, sizeof info));
    EXPECT_EQ(std::u16string(info.fileName), u"\\jmdcm");
    CloseHandle(h);
    // No link of this name exists, so the open fails at the name lookup, before any driver is
    // asked.
    EXPECT_EQ(CreateFileW(u"\\\\.\\JmTest7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceIo, TheRequestFaultHookFailsTheNextRequestsOfOneCodeBeforeTheDriver)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Arms two failures for one control code on the device that this path names.
    ASSERT_EQ(sim::failNextRequests(machine, path() + u"\\jmdcm", IOCTL_JMTEST_INCREMENT, 2, STATUS_DEVICE_NOT_READY),
              DWORD(ERROR_SUCCESS));
    ULONG v = 1;
    JMTEST_INFO info{};
    for (int i = 0; i < 2; ++i) {
        // Each pass uses up one of the two failures. The INFO request between them neither fails
        // nor counts, so the second pass still meets a failure.
        EXPECT_FALSE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
        EXPECT_TRUE(control(h, IOCTL_JMTEST_INFO, nullptr, 0, &info, sizeof info));  // other codes pass
    }
    EXPECT_EQ(v, 1u);  // the driver never saw them
    // The third request gets through to the driver, which turns 1 into 2.
    EXPECT_TRUE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
    EXPECT_EQ(v, 2u);
    // Cleared before it is used up; a path that names nothing is refused.
    ASSERT_EQ(sim::failNextRequests(machine, path(), IOCTL_JMTEST_INCREMENT, 5, STATUS_DEVICE_NOT_READY), DWORD(ERROR_SUCCESS));
    // All five armed failures are still unused here, so the success below shows that clearing
    // dropped them.
    sim::clearRequestFaults(machine);
    EXPECT_TRUE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
    EXPECT_EQ(sim::failNextRequests(machine, u"\\\\.\\NoSuchDevice", IOCTL_JMTEST_INCREMENT, 1, STATUS_DEVICE_NOT_READY),
              DWORD(ERROR_FILE_NOT_FOUND));
    CloseHandle(h);
}

TEST_F(DeviceIo, RequestsCarryTheCallersProcessAndBitness)
{
    auto p32 = machine.createProcess(u"jmdasio32host.exe", 32);
    HANDLE h64 = open();
    ASSERT_NE(h64, INVALID_HANDLE_VALUE);
    JMTEST_INFO info{};
    {
        // Makes this thread act for the 32-bit process until the block ends, so the handle opened
        // here goes into that process's table.
        sim::ProcessScope s(p32);
        HANDLE h32 = open(false, u"\\jmdasio32host");
        ASSERT_NE(h32, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(control(h32, IOCTL_JMTEST_INFO, nullptr, 0, &info, sizeof info));
        EXPECT_EQ(info.requestorProcessId, p32->id());
        EXPECT_EQ(info.is32bit, 1u);
        // The driver counts handles per device and not per process: h64 and h32 make two.
        EXPECT_EQ(info.openHandles, 2u);
        CloseHandle(h32);
        // Each process has its own handle table: the 64-bit process's handle means nothing here.
        EXPECT_FALSE(control(h64, IOCTL_JMTEST_INFO, nullptr, 0, &info, sizeof info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    ASSERT_TRUE(control(h64, IOCTL_JMTEST_INFO, nullptr, 0, &info, sizeof info));
    // Back outside the scope the same thread counts as the 64-bit process again, and one handle is
    // left after h32 was closed.
    EXPECT_EQ(info.requestorProcessId, process->id());
    EXPECT_EQ(info.is32bit, 0u);
    EXPECT_EQ(info.openHandles, 1u);
    // The simulator's device node keeps a count of its own, which has to agree with the driver's
    // and fall to 0 after the last close.
    EXPECT_EQ(node->openHandles(), 1);
    CloseHandle(h64);
    EXPECT_EQ(node->openHandles(), 0);
}

// METHOD_BUFFERED: Information bytes come back (capped at the output size); a warning returns FALSE
// with its error and still copies; an error copies nothing.
TEST_F(DeviceIo, BufferedCopyRulesAndStatusMapping)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const struct {
        // The top bits of the status decide the outcome. STATUS_BUFFER_OVERFLOW (0x80000005) is a
        // warning, so its 3 bytes arrive although the call returns FALSE; STATUS_INVALID_PARAMETER
        // (0xC000000D) is an error, so none of its 4 do.
        NTSTATUS status;
        ULONG information;
        BOOL result;
        DWORD error;
        // Smaller than information when the output is too short: 100 reported bytes are cut to the
        // 8 that out can hold.
        DWORD copied;
    } cases[] = {
        {STATUS_SUCCESS, 6, TRUE, 0, 6},
        {STATUS_SUCCESS, 100, TRUE, 0, 8},
        {STATUS_DEVICE_BUSY, 4, FALSE, 170, 4},
        {STATUS_DEVICE_OFF_LINE, 8, FALSE, ERROR_NOT_READY, 8},
        {STATUS_BUFFER_OVERFLOW, 3, FALSE, ERROR_MORE_DATA, 3},
        {STATUS_INVALID_PARAMETER, 4, FALSE, 87, 0},
        {STATUS_ACCESS_DENIED, 4, FALSE, 5, 0},
        {STATUS_CANCELLED, 0, FALSE, 995, 0},
        {STATUS_NOT_IMPLEMENTED, 0, FALSE, ERROR_INVALID_FUNCTION, 0},
        {STATUS_INSUFFICIENT_RESOURCES, 0, FALSE, ERROR_NO_SYSTEM_RESOURCES, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<ULONG>(c.status));
        JMTEST_STATUS_REQUEST q{static_cast<ULONG>(c.status), c.information};
        BYTE out[8];
        // 0xEE marks bytes the request left alone. The driver's data counts up from 0x40, so with
        // 6 bytes copied out[0] to out[5] hold 0x40 to 0x45 and the last two keep 0xEE.
        std::memset(out, 0xEE, sizeof out);
        // An arbitrary start value, so that a count left unwritten shows, above all where 0 is
        // expected after an error.
        DWORD bytes = 12345;
        SetLastError(0);
        EXPECT_EQ(control(h, IOCTL_JMTEST_STATUS, &q, sizeof q, out, sizeof out, &bytes), c.result);
        // The last error means something only after a failure; a successful call need not set it.
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(bytes, c.copied);
        for (DWORD i = 0; i < sizeof out; ++i) EXPECT_EQ(out[i], i < c.copied ? 0x40 + i : 0xEE) << i;
    }
    CloseHandle(h);
}

TEST_F(DeviceIo, PendingRequestCompletesThroughItsEventAndGetOverlappedResult)
{
    HANDLE h = open(true);
    // A second, synchronous handle to the same device serves as the control channel, so releasing
    // a request does not itself become overlapped I/O on h.
    HANDLE other = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // the I/O manager resets it
    ULONG value = 0;
    DWORD bytes = 99;
    EXPECT_FALSE(control(h, IOCTL_JMTEST_PEND, nullptr, 0, &value, sizeof value, &bytes, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    // The event was created signalled, so a timeout here shows that issuing the request reset it.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // With FALSE the call does not wait: a request still pending is reported as
    // ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    // Asks the driver to complete one pending request with the value 777; the result is the number
    // of requests it released.
    EXPECT_EQ(releasePending(other, 1, 777), 1u);
    // A zero timeout is enough, because the request has been completed by the time releasePending
    // returns.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &bytes, FALSE));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(value, 777u);

    // Without an event the file itself is signalled; GetOverlappedResult waits for it.
    OVERLAPPED plain{};
    EXPECT_FALSE(control(h, IOCTL_JMTEST_PEND, nullptr, 0, &value, sizeof value, nullptr, &plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // The main thread blocks in GetOverlappedResult below, so the release has to come from another
    // thread.
    std::thread releaser([&] {
        // A new thread has to enter the client's process first, or the handle other would not be
        // looked up in the right table.
        sim::ProcessScope s(process);
        while (releasePending(other, 1, 5) == 0) std::this_thread::yield();
    });
    ASSERT_TRUE(GetOverlappedResult(h, &plain, &bytes, TRUE));
    releaser.join();
    EXPECT_EQ(value, 5u);

    // A buffered request that completes at once on an overlapped handle still signals its event.
    OVERLAPPED now{};
    now.hEvent = ov.hEvent;
    ULONG v = 41;
    // The driver finishes this request inside its dispatch routine, so the call returns TRUE at
    // once and not ERROR_IO_PENDING, with 41 already raised to 42.
    EXPECT_TRUE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4, &bytes, &now));
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(WaitForSingleObject(now.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(ov.hEvent);
    CloseHandle(other);
    CloseHandle(h);
}

TEST_F(DeviceIo, CompletionPortDeliversTwentyOutstandingRequests)
{
    HANDLE h = open(true);
    HANDLE other = open();
    // Creates a port and ties h to it under key 7, which comes back with the packets of the
    // requests on h.
    HANDLE port = CreateIoCompletionPort(h, nullptr, 7, 0);
    ASSERT_NE(port, nullptr);
    constexpr int kCount = 20;
    OVERLAPPED ov[kCount]{};
    ULONG values[kCount]{};
    for (int i = 0; i < kCount; ++i) {
        // No events are given: the completions are collected from the port.
        EXPECT_FALSE(control(h, IOCTL_JMTEST_PEND, nullptr, 0, &values[i], 4, nullptr, &ov[i]));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    // A count of 0 releases all that are pending. The values rise by one from 1000, so the last of
    // the twenty gets 1019.
    EXPECT_EQ(releasePending(other, 0, 1000), static_cast<ULONG>(kCount));
    std::set<OVERLAPPED*> seen;
    for (int i = 0; i < kCount; ++i) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000));
        EXPECT_EQ(key, 7u);
        EXPECT_EQ(bytes, 4u);
        // insert reports false for a pointer it already holds, so a request that was delivered
        // twice would fail here.
        EXPECT_TRUE(seen.insert(done).second);
        // Arrival order: request i carries value 1000 + i.
        EXPECT_EQ(done, &ov[i]);
        EXPECT_EQ(values[i], 1000u + i);
    }
    // A request that fails at once queues no packet and signals nothing.
    OVERLAPPED failing{};
    failing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONG small = 0;
    // Two bytes of input are too short for a ULONG, so the driver rejects the request in its
    // dispatch routine instead of letting it pend.
    EXPECT_FALSE(control(h, IOCTL_JMTEST_INCREMENT, &small, 2, &small, 4, nullptr, &failing));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(failing.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(HasOverlappedIoCompleted(&failing));
    CloseHandle(failing.hEvent);
    DWORD bytes;
    ULONG_PTR key;
    // Starts non-null, so that the check below shows the call clearing it. A null pointer is what
    // tells an empty port from a packet whose request failed.
    OVERLAPPED* done = &ov[0];
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(done, nullptr);
    // A posted packet is just three values carried through the port: the finished ov[1] comes back
    // as a pointer and no I/O is done with it.
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 3, 9, &ov[1]));
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 0));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(key, 9u);
    EXPECT_EQ(done, &ov[1]);
    CloseHandle(port);
    CloseHandle(other);
    CloseHandle(h);
}

// CancelIo against a completer on another thread: every request ends exactly once (a second
// completion would be reported as a broken rule), none is lost.
TEST_F(DeviceIo, CancelIoRacingACompletionEndsEachRequestOnce)
{
    // h issues the requests and is the handle cancelled, while other carries the release calls and
    // is not affected by CancelIo(h).
    HANDLE h = open(true);
    HANDLE other = open();
    HANDLE port = CreateIoCompletionPort(h, nullptr, 1, 0);
    constexpr int kRounds = 300;
    constexpr int kPerRound = 4;
    int completed = 0, cancelled = 0;
    for (int round = 0; round < kRounds; ++round) {
        OVERLAPPED ov[kPerRound]{};
        ULONG values[kPerRound]{};
        for (int i = 0; i < kPerRound; ++i) ASSERT_FALSE(control(h, IOCTL_JMTEST_PEND, nullptr, 0, &values[i], 4, nullptr, &ov[i]));
        std::thread completer([&] {
            sim::ProcessScope s(process);
            // The count runs from 0 to 4. As 0 means all pending requests, the completer tries for
            // one, two, three or all four of them.
            releasePending(other, static_cast<ULONG>(round % (kPerRound + 1)), 1);
        });
        // Odd rounds give the completer a head start, which varies who wins the race.
        if (round % 2) std::this_thread::yield();
        // Must be called on the thread that issued the requests, since CancelIo leaves other
        // threads' requests alone.
        ASSERT_TRUE(CancelIo(h));
        // Joined before the packets are counted, so no completion is still under way when the port
        // is checked for extras.
        completer.join();
        for (int i = 0; i < kPerRound; ++i) {
            DWORD bytes;
            ULONG_PTR key;
            OVERLAPPED* done = nullptr;
            const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &done, 5000);
            // FALSE with a non-null pointer is the packet of a cancelled request. A null pointer
            // would mean that the wait ran out and a request was lost.
            ASSERT_NE(done, nullptr);
            if (ok) ++completed;
            else {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
                ++cancelled;
            }
        }
        DWORD bytes;
        ULONG_PTR key;
        OVERLAPPED* extra = nullptr;
        // Four packets were taken for four requests, so a fifth would mean that one of them ended
        // twice.
        EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &extra, 0));
        // The driver must have nothing left either: a request still on its list would have
        // outlived its cancel.
        EXPECT_EQ(releasePending(other, 0, 1), 0u);
    }
    // 300 rounds of 4 make 1200 requests, each counted under one of the two outcomes.
    EXPECT_EQ(completed + cancelled, kRounds * kPerRound);
    // Both outcomes must occur at least once; otherwise the two threads did not really race.
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(completed, 0);
    CloseHandle(port);
    CloseHandle(other);
    CloseHandle(h);
}

// A synchronous request lives on its caller's stack, so the caller may return only once the request's
// completion has let go of it: a completion from another thread as the request pends, and one that
// races the caller's wait being cut short (the simhost daemon cuts a thread's waits when its client
// hangs up). A completion still touching the request after the caller returned shows under
// ThreadSanitizer (and as a corrupted stack without it).
TEST_F(DeviceIo, SynchronousRequestOutlivesItsCompletion)
{
    HANDLE h = open();
    HANDLE other = open();
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds test a plain completion from another thread, odd rounds one that races the
        // end of the caller's wait.
        const bool cut = round % 2 == 1;
        std::atomic<bool> started{false}, go{false}, finished{false};
        // A counted reference, so the thread's context stays valid for the main thread to act on.
        sim::Ref<sim::ThreadContext> caller;
        BOOL ok = FALSE;
        DWORD error = 0;
        ULONG value = 0;
        std::thread t([&] {
            sim::ProcessScope s(process);
            caller = sim::Ref<sim::ThreadContext>(&sim::currentThread());
            // Set after caller is stored; the main thread waits for it before it reads caller.
            started = true;
            while (!go.load()) std::this_thread::yield();
            ok = control(h, IOCTL_JMTEST_PEND, nullptr, 0, &value, 4);
            error = GetLastError();
            finished = true;
            // The next request's frame lies where the last one's did.
            ULONG v = round;
            // A late write from the previous completion would land in this call's frame, where it
            // could spoil the expected round + 1.
            EXPECT_TRUE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
            EXPECT_EQ(v, static_cast<ULONG>(round + 1));
        });
        while (!started.load()) std::this_thread::yield();
        // Cut short: every wait of the caller ends at once, so the completion below races its cancel.
        if (cut) sim::terminateWaits(*caller, static_cast<NTSTATUS>(0xC000020C));  // STATUS_CONNECTION_DISCONNECTED
        // Opened after the waits have been cut, so in an odd round the request is issued by a
        // thread whose waits already end at once.
        go = true;
        // The request may not be pending yet when a release is tried, so it is repeated until the
        // caller is done. The caller also finishes without a release if its cancel wins.
        while (!finished.load()) {
            if (releasePending(other, 1, 7) == 0) std::this_thread::yield();
        }
        t.join();
        // An odd round may end either way. If the release won, the call succeeded and delivered 7
        // just as in an even round; otherwise it must report the cancel.
        if (!cut || ok) {
            EXPECT_TRUE(ok) << round;
            EXPECT_EQ(value, 7u);
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        }
        caller = nullptr;
    }
    // A request left on the driver's list would point to a caller that has already returned.
    EXPECT_EQ(releasePending(other, 0, 7), 0u);
    CloseHandle(other);
    CloseHandle(h);
}

TEST_F(DeviceIo, CancelIoCancelsOnlyTheCallingThreadsRequests)
{
    HANDLE h = open(true);
    HANDLE other = open();
    OVERLAPPED mine{}, theirs{};
    mine.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    theirs.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONG a = 0, b = 0;
    // Issued by the main thread, while theirs is issued on the same handle by t, so the issuing
    // thread is all that sets the two apart for CancelIo.
    ASSERT_FALSE(control(h, IOCTL_JMTEST_PEND, nullptr, 0, &a, 4, nullptr, &mine));
    HANDLE issued = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        sim::ProcessScope s(process);
        control(h, IOCTL_JMTEST_PEND, nullptr, 0, &b, 4, nullptr, &theirs);
        SetEvent(issued);
        WaitForSingleObject(finish, INFINITE);  // a thread's requests end with it
    });
    // Waits until the other request has been issued, so that both are pending when CancelIo is
    // called.
    WaitForSingleObject(issued, INFINITE);
    ASSERT_TRUE(CancelIo(h));
    DWORD bytes;
    // TRUE waits for the cancelled request to finish before its result is read.
    EXPECT_FALSE(GetOverlappedResult(h, &mine, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(HasOverlappedIoCompleted(&theirs));
    // One request is left to release, and it is the other thread's: b receives 3.
    EXPECT_EQ(releasePending(other, 0, 3), 1u);
    EXPECT_TRUE(GetOverlappedResult(h, &theirs, &bytes, TRUE));
    EXPECT_EQ(b, 3u);
    SetEvent(finish);
    t.join();

    // A thread that ends, and a process that ends, take their requests with them.
    std::thread ending([&] {
        sim::ProcessScope s(process);
        control(h, IOCTL_JMTEST_PEND, nullptr, 0, &b, 4, nullptr, &theirs);
    });
    // The thread returned right after issuing its request, so joining it is enough to have that
    // request cancelled.
    ending.join();
    ASSERT_TRUE(GetOverlappedResult(h, &theirs, &bytes, TRUE) == FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    auto client = machine.createProcess(u"jmdcpl.exe");
    OVERLAPPED dying{};
    {
        sim::ProcessScope s(client);
        // This handle is not closed by the test; the exit of its process has to do that.
        HANDLE c = open(true, u"\\jmdcpl");
        ASSERT_FALSE(control(c, IOCTL_JMTEST_PEND, nullptr, 0, &b, 4, nullptr, &dying));
    }
    client->exit(1);
    // The status is read straight from the OVERLAPPED, because the handle that GetOverlappedResult
    // would need went away with its process.
    EXPECT_EQ(static_cast<NTSTATUS>(dying.Internal), STATUS_CANCELLED);
    EXPECT_EQ(releasePending(other, 0, 3), 0u);
    // h and other remain, so the exit closed the third handle.
    EXPECT_EQ(node->openHandles(), 2);
    CloseHandle(issued);
    CloseHandle(finish);
    CloseHandle(mine.hEvent);
    CloseHandle(theirs.hEvent);
    CloseHandle(other);
    CloseHandle(h);
}

TEST_F(DeviceIo, CleanupCancelsTheFilesQueuedRequests)
{
    HANDLE h = open(true);
    HANDLE other = open();
    ULONG hold = 1;
    // While the hold is on, the driver keeps the request it has started in service, so later ones
    // pile up behind it in its queue.
    ASSERT_TRUE(control(other, IOCTL_JMTEST_QUEUE_HOLD, &hold, 4, nullptr, 0));
    OVERLAPPED ov[3]{};
    for (auto& o : ov) {
        o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_FALSE(control(h, IOCTL_JMTEST_QUEUE, nullptr, 0, nullptr, 0, nullptr, &o));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    // A request of the other file waits in the queue too and stays.
    OVERLAPPED keep{};
    keep.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A separate file on the same device, so its request shares the queue but has a different file
    // object.
    HANDLE otherOverlapped = open(true);
    ASSERT_FALSE(control(otherOverlapped, IOCTL_JMTEST_QUEUE, nullptr, 0, nullptr, 0, nullptr, &keep));
    // Closing the last handle sends the cleanup request, which cancels what this file object still
    // has waiting.
    CloseHandle(h);
    // The head is in service and stays; the two queued behind it are cancelled.
    EXPECT_EQ(WaitForSingleObject(ov[0].hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    for (int i = 1; i < 3; ++i) {
        // A zero timeout suffices: the cancelled requests were completed before CloseHandle
        // returned.
        ASSERT_EQ(WaitForSingleObject(ov[i].hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(static_cast<NTSTATUS>(ov[i].Internal), STATUS_CANCELLED);
    }
    EXPECT_FALSE(HasOverlappedIoCompleted(&keep));
    hold = 0;
    // Letting go finishes the head request, and the queue then starts the next one still waiting,
    // which is keep.
    ASSERT_TRUE(control(other, IOCTL_JMTEST_QUEUE_HOLD, &hold, 4, nullptr, 0));
    // The request completes although its handle h is closed; the event is a handle of its own and
    // stays usable.
    ASSERT_EQ(WaitForSingleObject(ov[0].hEvent, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(static_cast<NTSTATUS>(ov[0].Internal), STATUS_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(keep.hEvent, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
    for (auto& o : ov) CloseHandle(o.hEvent);
    CloseHandle(keep.hEvent);
    CloseHandle(otherOverlapped);
    CloseHandle(other);
}

TEST_F(DeviceIo, ReadAndWriteOfZeroCompleteAtOnceOthersPassTheQueue)
{
    HANDLE h = open();
    BYTE buffer[10] = {};
    // A start value that shows whether the call writes the count.
    DWORD n = 77;
    EXPECT_TRUE(ReadFile(h, buffer, 0, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // A ten-byte read also ends with 0 bytes: the request succeeds but the driver returns no data.
    EXPECT_TRUE(ReadFile(h, buffer, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(WriteFile(h, buffer, 0, &n, nullptr));
    EXPECT_TRUE(WriteFile(h, buffer, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

TEST_F(DeviceIo, ChildIsEnumeratedStartedAndRemovedThroughInvalidateRelations)
{
    sim::Ref<sim::Process> window = machine.createProcess(u"jmdcm.exe");
    // The window handle is just a number here. It comes back as the recipient of the changes
    // checked at the end.
    const std::uint64_t registration = machine.devices().registerNotification(window->id(), 0x1234, &GUID_DEVINTERFACE_JMTEST_CHILD);
    HANDLE h = open();
    ULONG on = 1;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_CHILD, &on, 4, nullptr, 0));
    // The request merely makes the bus driver report a change. Enumerating and starting the child
    // happens in the background and must finish before the tree is read.
    machine.devices().waitIdle();
    auto children = node->children();
    ASSERT_EQ(children.size(), 1u);
    auto child = children.front();
    EXPECT_EQ(child->state(), sim::DeviceState::Started);
    const sim::DeviceIdentity id = child->identity();
    EXPECT_EQ(id.hardwareIds, std::vector<std::u16string>{kTestChildHardwareId});
    EXPECT_EQ(id.compatibleIds, std::vector<std::u16string>{u"JMTEST\\COMPATIBLECHILD"});
    EXPECT_EQ(id.instanceId, u"C001");
    EXPECT_EQ(id.busType, GUID_BUS_TYPE_JMTEST);
    EXPECT_EQ(id.legacyBusType, 15u);
    EXPECT_TRUE(id.surpriseRemovalOk);
    EXPECT_EQ(child->description(), u"Jemora Test Child");
    EXPECT_EQ(child->service(), u"jmtestchild");

    // Its own function driver serves it.
    HANDLE c = open(false, u"\\t", GUID_DEVINTERFACE_JMTEST_CHILD);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ULONG v = 1;
    ASSERT_TRUE(control(c, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
    // The child's driver adds 100 where the bus driver adds 1, so 101 shows which of the two
    // served the request.
    EXPECT_EQ(v, 101u);
    CloseHandle(c);

    // Counting started devices of the setup class by description, as the connection manager does.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_CLASS_JMTEST, nullptr, nullptr, DIGCF_PRESENT);
    int started = 0, bus = 0;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        WCHAR desc[64] = {};
        DWORD needed = 0;
        // Four bytes hold two characters, too few for the description, so this has to fail before
        // the call with the full buffer succeeds.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<PBYTE>(desc), 4, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_TRUE(
            SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<PBYTE>(desc), sizeof desc, &needed));
        ULONG status = 0, problem = 0;
        ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, info.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
        // A device counts when it is started and has no problem recorded, so one that failed after
        // its start is left out.
        if ((status & DN_STARTED) && !(status & DN_HAS_PROBLEM)) ++started;
        // rfind with position 0 can match at the start only, which makes it a prefix test.
        if (std::u16string(desc).rfind(u"Jemora Test Bus", 0) == 0) ++bus;
    }
    SetupDiDestroyDeviceInfoList(set);
    // The bus device and its child are both started, but only one description begins with the
    // bus's text.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(bus, 1);

    ULONG off = 0;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_CHILD, &off, 4, nullptr, 0));
    // The removal runs in the background too, so the tree, the interface list and the
    // notifications are read after it has settled.
    machine.devices().waitIdle();
    EXPECT_TRUE(node->children().empty());
    EXPECT_EQ(child->state(), sim::DeviceState::Removed);
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMTEST_CHILD).empty());

    const auto changes = machine.devices().takeDeviceChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].event, static_cast<DWORD>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(changes[1].event, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(changes[0].recipient, 0x1234u);
    EXPECT_EQ(changes[0].processId, window->id());
    // Just the bus and device part of the link is compared, since the rest contains the instance.
    EXPECT_EQ(changes[0].name.rfind(u"\\\\?\\JMTEST#CHILD#", 0), 0u);
    const std::vector<BYTE> b = changes[1].broadcast();
    const auto* bc = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(b.data());
    // dbcc_size covers the whole block including the name that follows the fixed part, as a
    // receiving window would expect.
    EXPECT_EQ(bc->dbcc_size, b.size());
    EXPECT_EQ(bc->dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
    EXPECT_EQ(bc->dbcc_classguid, GUID_DEVINTERFACE_JMTEST_CHILD);
    EXPECT_EQ(std::u16string(bc->dbcc_name), changes[1].name);
    EXPECT_TRUE(machine.devices().unregisterNotification(registration));
    CloseHandle(h);
}

// SetupAPI's device removal takes a device out of the tree (its interface goes with it); a
// re-enumeration from the root, located by the configuration manager, brings back the child its bus
// still reports, as a node of its own. A driver that refuses the removal keeps its device.
TEST_F(DeviceIo, RemovedThroughSetupApiAndBackAfterTheRootIsReenumerated)
{
    HANDLE h = open();
    ULONG on = 1;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_CHILD, &on, 4, nullptr, 0));
    machine.devices().waitIdle();
    ASSERT_EQ(node->children().size(), 1u);
    // The reference keeps the node object alive after the device has left the tree, so its state
    // and numbers can still be read below.
    const sim::Ref<sim::DeviceNode> child = node->children().front();
    ASSERT_EQ(interfacePaths(GUID_DEVINTERFACE_JMTEST_CHILD).size(), 1u);

    // The configuration manager finds nodes by instance path, and the root without one.
    DEVINST found = 0;
    // A writable copy, because CM_Locate_DevNodeW takes a non-const string. It serves again after
    // the removal to show that the path no longer resolves.
    std::u16string instance = child->instancePath();
    for (auto& c : instance) c = char16_t(std::tolower(c));  // instance paths compare without case
    EXPECT_EQ(CM_Locate_DevNodeW(&found, instance.data(), CM_LOCATE_DEVNODE_NORMAL), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(found, child->devInst());
    std::u16string unknown = u"JMTEST\\NOTHING\\0";
    EXPECT_EQ(CM_Locate_DevNodeW(&found, unknown.data(), 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
    EXPECT_EQ(CM_Locate_DevNodeW(nullptr, nullptr, 0), static_cast<CONFIGRET>(CR_INVALID_POINTER));
    EXPECT_EQ(CM_Locate_DevNodeW(&found, nullptr, 1), static_cast<CONFIGRET>(CR_INVALID_FLAG));
    DEVINST root = 0;
    // A null path names the root of the device tree, which is the starting point for the
    // re-enumeration.
    ASSERT_EQ(CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(root, machine.devices().root().devInst());

    // The child removed through its device information set.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    // No class filter is given, so the set covers the present devices of all setup classes, the
    // child among them.
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    bool removed = false;
    // The loop runs on after the removal and info is used again below, so the repeated removal
    // counts on the child being the last device listed.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i)
        if (info.DevInst == child->devInst()) removed = SetupDiRemoveDevice(set, &info);
    EXPECT_TRUE(removed);
    EXPECT_EQ(child->state(), sim::DeviceState::Removed);
    EXPECT_TRUE(node->children().empty());
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMTEST_CHILD).empty());
    // Gone from the machine, it can be neither removed again nor found.
    EXPECT_FALSE(SetupDiRemoveDevice(set, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    EXPECT_EQ(CM_Locate_DevNodeW(&found, instance.data(), 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
    // Its cbSize is 0, so it must be refused as malformed before any device is looked up.
    SP_DEVINFO_DATA bad{};
    EXPECT_FALSE(SetupDiRemoveDevice(set, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetupDiRemoveDevice(INVALID_HANDLE_VALUE, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetupDiDestroyDeviceInfoList(set);

    // The root re-enumerated: the bus reports its child again, which starts as a new node.
    EXPECT_EQ(CM_Reenumerate_DevNode(root, 2), static_cast<CONFIGRET>(CR_INVALID_FLAG));
    EXPECT_EQ(CM_Reenumerate_DevNode(0xFFFFFF, CM_REENUMERATE_NORMAL), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
    ASSERT_EQ(CM_Reenumerate_DevNode(root, CM_REENUMERATE_NORMAL), static_cast<CONFIGRET>(CR_SUCCESS));
    machine.devices().waitIdle();
    ASSERT_EQ(node->children().size(), 1u);
    const sim::Ref<sim::DeviceNode> again = node->children().front();
    // The old node is not revived: the same child hardware gets a new device number.
    EXPECT_NE(again->devInst(), child->devInst());
    EXPECT_EQ(again->state(), sim::DeviceState::Started);
    EXPECT_EQ(interfacePaths(GUID_DEVINTERFACE_JMTEST_CHILD).size(), 1u);

    // A driver that refuses the removal keeps its device (and the child below it).
    ULONG refuse = 1;
    // From now on the driver refuses the query that comes before a removal.
    ASSERT_TRUE(control(h, IOCTL_JMTEST_REFUSE_REMOVE, &refuse, 4, nullptr, 0));
    // info still has its cbSize from the first set, so it can be filled again without being reset.
    set = SetupDiGetClassDevsW(&GUID_CLASS_JMTEST, nullptr, nullptr, DIGCF_PRESENT);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i)
        if (info.DevInst == node->devInst()) {
            EXPECT_FALSE(SetupDiRemoveDevice(set, &info));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
        }
    SetupDiDestroyDeviceInfoList(set);
    // A refusal at the query stage must leave the whole subtree as it was, so the child is checked
    // as well.
    EXPECT_EQ(node->state(), sim::DeviceState::Started);
    EXPECT_EQ(again->state(), sim::DeviceState::Started);
    ULONG off = 0;
    // The child goes because its bus stops reporting it, which the refusal set above does not
    // prevent.
    ASSERT_TRUE(control(h, IOCTL_JMTEST_CHILD, &off, 4, nullptr, 0));
    machine.devices().waitIdle();
    CloseHandle(h);
}

TEST_F(DeviceIo, QueryRemoveRefusedWhileHandlesAreOpenIfTheDriverSaysSo)
{
    HANDLE h = open();
    ULONG refuse = 1;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_REFUSE_REMOVE, &refuse, 4, nullptr, 0));
    EXPECT_FALSE(machine.devices().requestRemoval(*node));
    // The refused query was followed by a cancel, so the node is back in the state it had before.
    EXPECT_EQ(node->state(), sim::DeviceState::Started);
    ULONG v = 1;
    EXPECT_TRUE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));  // still in service after the cancel
    CloseHandle(h);
    // With the handle closed the driver no longer objects, though its refuse setting was not
    // changed.
    EXPECT_TRUE(machine.devices().requestRemoval(*node));
    EXPECT_EQ(node->state(), sim::DeviceState::Removed);
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_JMTEST).empty());
}

TEST_F(DeviceIo, QueryRemoveThatWaitsForHandlesRunsOnTheManualClock)
{
    sim::ManualClock clock(machine);
    // Advances 100 ms at a time, each time once the removal check sleeps, until it has answered.
    auto settle = [&](std::future<bool>& f) {
        // A zero wait polls the future without blocking, since the check cannot end until this
        // thread moves the clock.
        while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // The 50 ms are real time: if no timer is armed, the loop gets back to the future,
            // which may just have been answered. The clock moves only when something sleeps on it.
            if (clock.waitForTimers(1, std::chrono::milliseconds(50))) clock.advance(std::chrono::milliseconds(100));
        }
    };
    HANDLE h = open();
    ULONG wait = 2;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_REFUSE_REMOVE, &wait, 4, nullptr, 0));
    // Runs on another thread, because the driver sleeps on the manual clock during its check and
    // this thread has to advance it.
    auto removed = machine.devices().requestRemovalAsync(*node);
    clock.waitForTimers(1);
    clock.advance(std::chrono::milliseconds(300));
    // Waits until the check is asleep again, so the handle is closed while the removal is really
    // waiting for it.
    clock.waitForTimers(1);
    CloseHandle(h);
    settle(removed);
    EXPECT_TRUE(removed.get());
    EXPECT_EQ(node->state(), sim::DeviceState::Removed);

    // With nobody closing, the check gives up after its second.
    node = addDevice(u"2&0");
    h = open();
    ASSERT_TRUE(control(h, IOCTL_JMTEST_REFUSE_REMOVE, &wait, 4, nullptr, 0));
    removed = machine.devices().requestRemovalAsync(*node);
    const std::int64_t started = clock.now();
    // Plug and Play sleeps in the check: settled, though not idle, until the clock moves on.
    ASSERT_TRUE(machine.devices().waitSettled());
    // 20 ms of real time pass without the clock moving, and the check must still be waiting.
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    settle(removed);
    EXPECT_FALSE(removed.get());
    // settle moved the clock ten times by 100 ms, which is exactly the second after which the
    // check gives up.
    EXPECT_EQ(clock.now() - started, 1000 * sim::kNsPerMs);
    EXPECT_EQ(node->state(), sim::DeviceState::Started);
    CloseHandle(h);
}

TEST_F(DeviceIo, UnloadWithPoolLeftIsReported)
{
    // This test leaves pool allocated on purpose, so the fixture is told to expect it.
    expectLeaks = true;
    HANDLE h = open();
    ASSERT_TRUE(control(h, IOCTL_JMTEST_LEAK, nullptr, 0, nullptr, 0));
    CloseHandle(h);
    // The leak report concerns an unloaded driver, so the device has to be removed before the list
    // is read.
    EXPECT_TRUE(machine.devices().requestRemoval(*node));
    const auto leaks = jmnt::poolLeaks(machine);
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_EQ(leaks[0].driver, u"jmtest");
    // The tag's lowest byte comes first in memory: 4A, 6C, 65, 6B are the characters J, l, e, k.
    EXPECT_EQ(leaks[0].tag, 0x6B656C4Au);  // "Jlek" in memory order
    EXPECT_EQ(leaks[0].size, 24u);
}

TEST_F(DeviceIo, TimerDpcAndWorkItemFireInOrderUnderTheManualClock)
{
    sim::ManualClock clock(machine);
    HANDLE h = open();
    HANDLE e1 = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE e2 = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const struct {
        ULONG absolute;
        const char* name;
    } cases[] = {{0, "relative"}, {1, "absolute"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEvent(e1);
        ResetEvent(e2);
        // Due after 50 ms with no period. The DPC signals e1, and the work item it queues signals
        // e2.
        JMTEST_TIMER_REQUEST q{50, 0, c.absolute, 0, reinterpret_cast<ULONGLONG>(e1), reinterpret_cast<ULONGLONG>(e2)};
        ASSERT_TRUE(control(h, IOCTL_JMTEST_TIMER, &q, sizeof q, nullptr, 0));
        // Stopping 1 ms short proves that the timer does not fire early; the next millisecond
        // reaches 50.
        clock.advance(std::chrono::milliseconds(49));
        EXPECT_EQ(WaitForSingleObject(e1, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        clock.advance(std::chrono::milliseconds(1));
        // The DPC ran while the clock advanced; the work item follows on a worker thread.
        EXPECT_EQ(WaitForSingleObject(e1, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        sim::Clock& real = clock.clock();
        (void)real;
        std::thread waiter([&] {
            sim::ProcessScope s(process);
            EXPECT_EQ(WaitForSingleObject(e2, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
        });
        // Once the waiter is joined the work item has run, so its W is in the log before the next
        // case adds its D.
        waiter.join();
    }
    char log[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_LOG, nullptr, 0, log, sizeof log, &n));
    // Each case logs a D from the DPC and then a W from the work item; two cases give DWDW.
    EXPECT_EQ(std::string(log, n), "DWDW");

    // Periodic: one expiry per period.
    JMTEST_TIMER_REQUEST q{10, 10, 0, 0, 0, 0};
    ASSERT_TRUE(control(h, IOCTL_JMTEST_TIMER, &q, sizeof q, nullptr, 0));
    clock.advance(std::chrono::milliseconds(45));
    // Passing a value with the log request also stops the periodic timer.
    ULONG cancel = 1;
    ASSERT_TRUE(control(h, IOCTL_JMTEST_LOG, &cancel, 4, log, sizeof log, &n));
    // In 45 ms the timer expires at 10, 20, 30 and 40, which makes four, and two D entries remain
    // from the cases above.
    EXPECT_EQ(std::count(log, log + n, 'D'), 4 + 2);
    EXPECT_EQ(std::count(log, log + n, '!'), 0);
    CloseHandle(e1);
    CloseHandle(e2);
    CloseHandle(h);
}

TEST_F(DeviceIo, WaitingAtDispatchLevelIsCaught)
{
    HANDLE h = open();
    // The request itself succeeds: the broken rule is recorded by the simulated kernel and not
    // returned to the caller.
    ASSERT_TRUE(control(h, IOCTL_JMTEST_BREAK_IRQL, nullptr, 0, nullptr, 0));
    const auto v = takeViolations();
    ASSERT_EQ(v.size(), 1u);
    // The text is searched for the level's name only, so the rest of the message may change.
    EXPECT_NE(v[0].find("DISPATCH_LEVEL"), std::string::npos);
    CloseHandle(h);
}

TEST_F(DeviceIo, BadInputGetsTheMappedError)
{
    HANDLE h = open();
    ULONG v = 1;
    const struct {
        const char* name;
        HANDLE handle;
        ULONG code;
        const void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
        // The expected last error. Short lengths are turned down by the driver, while a null
        // pointer with a length is refused with ERROR_NOACCESS.
        DWORD error;
    } cases[] = {
        {"short input", h, IOCTL_JMTEST_INCREMENT, &v, 2, &v, 4, ERROR_INVALID_PARAMETER},
        {"short output", h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 3, ERROR_INVALID_PARAMETER},
        {"null input with a length", h, IOCTL_JMTEST_INCREMENT, nullptr, 4, &v, 4, ERROR_NOACCESS},
        {"null output with a length", h, IOCTL_JMTEST_INCREMENT, &v, 4, nullptr, 4, ERROR_NOACCESS},
        {"unknown code", h, JMTEST_CTL_CODE(0x8FF), nullptr, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"not a handle", reinterpret_cast<HANDLE>(0x7770), IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be overwritten with 0, since a failed request returns no bytes.
        DWORD bytes = 5;
        EXPECT_FALSE(control(c.handle, c.code, c.in, c.inSize, c.out, c.outSize, &bytes));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(bytes, 0u);
    }
    // A direct-I/O output buffer that fails the probe ends the request at once, waited or overlapped.
    {
        // With METHOD_OUT_DIRECT the I/O manager probes and locks the output buffer before it
        // calls the driver. The error is therefore ERROR_NOACCESS and not the
        // ERROR_INVALID_PARAMETER that an unknown code gets.
        const ULONG direct = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8FE, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
        void* unmapped = reinterpret_cast<void*>(std::uintptr_t(0x1000));
        DWORD bytes = 5;
        EXPECT_FALSE(control(h, direct, &v, 4, unmapped, 16, &bytes));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
        HANDLE ho = open(true);
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_FALSE(DeviceIoControl(ho, direct, &v, 4, unmapped, 16, nullptr, &ov));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
        // The status must not stay STATUS_PENDING, or HasOverlappedIoCompleted would go on
        // reporting a request that no longer exists.
        EXPECT_NE(ov.Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING)));
        CloseHandle(ov.hEvent);
        CloseHandle(ho);
    }
    HANDLE closed = open();
    CloseHandle(closed);
    EXPECT_FALSE(control(closed, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A well-formed interface path whose instance part matches no device.
    EXPECT_EQ(
        CreateFileW(u"\\\\?\\V1394#JMDBUS#9&9#{6a1f3c2e-51d4-4b8a-9e07-3d6c218f4410}", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A request on a device that went away.
    machine.devices().surpriseRemove(*node);
    machine.devices().waitIdle();
    EXPECT_FALSE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The interface was disabled with the device, so its path no longer resolves and a new open
    // fails by name.
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // REMOVE_DEVICE waits until the last handle is closed.
    EXPECT_EQ(node->state(), sim::DeviceState::SurpriseRemoved);
    // The close is still accepted after the removal and lets the waiting REMOVE_DEVICE go ahead.
    EXPECT_TRUE(CloseHandle(h));
    machine.devices().waitIdle();
    EXPECT_EQ(node->state(), sim::DeviceState::Removed);
}

TEST_F(DeviceIo, MdlOverTheCallersBufferIsProbedAndMapped)
{
    HANDLE h = open();
    std::vector<BYTE> buffer(6000, 0);
    // The range starts at an unaligned address, and 5000 bytes are more than one 4096-byte page,
    // so the mapping has to span pages.
    JMTEST_MDL_REQUEST q{reinterpret_cast<ULONGLONG>(buffer.data() + 3), 5000, 0x5A};
    ASSERT_TRUE(control(h, IOCTL_JMTEST_MDL, &q, sizeof q, nullptr, 0));
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(buffer[3], 0x5A);
    // The last byte written is 3 + 5000 - 1 = 5002; its neighbours at 2 and 5003 show that nothing
    // was written outside the range.
    EXPECT_EQ(buffer[5002], 0x5A);
    EXPECT_EQ(buffer[5003], 0);
    // A null address, an unmapped low one, one in the kernel's half, and one in program code,
    // which may be read but not written.
    const ULONGLONG bad[] = {0, 0x1000, 0xFFFFFFFFFFFF0000ULL, reinterpret_cast<ULONGLONG>(&DeviceIoControl)};
    for (ULONGLONG a : bad) {
        JMTEST_MDL_REQUEST b{a, 16, 1};
        EXPECT_FALSE(control(h, IOCTL_JMTEST_MDL, &b, sizeof b, nullptr, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    }
    CloseHandle(h);
}

TEST_F(DeviceIo, RequestsWaitForD0WhenTheDeviceSleeps)
{
    HANDLE h = open();
    // The device leaves D0 while h stays open, so the next request is parked and a power-up is
    // requested.
    EXPECT_EQ(machine.devices().setDevicePower(*node, 4 /* D3 */), STATUS_SUCCESS);
    ULONG v = 9;
    // The synchronous call returns after the D0 request has passed through and the parked request
    // was run, with 9 raised to 10.
    ASSERT_TRUE(control(h, IOCTL_JMTEST_INCREMENT, &v, 4, &v, 4));
    EXPECT_EQ(v, 10u);
    CloseHandle(h);
}

}  // namespace

namespace {

struct DeviceChangeSeen {
    DWORD event;
    std::u16string name;
};
// Global because the window procedure receives no pointer to the test. The test clears it before
// it counts.
std::vector<DeviceChangeSeen> gDeviceChanges;

LRESULT CALLBACK deviceChangeProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_DEVICECHANGE) {
        const auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(l);
        // The pointer may be null, and other device types have no name at this place, so both
        // cases store an empty name.
        gDeviceChanges.push_back({static_cast<DWORD>(w), b && b->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE ? b->dbcc_name : u""});
        return TRUE;
    }
    // Other messages, among them those sent while the window is created, need the default
    // handling.
    return DefWindowProcW(h, msg, w, l);
}

}  // namespace

TEST_F(DeviceIo, WmDeviceChangeReachesTheRegisteredWindow)
{
    WNDCLASSW c{};
    c.lpfnWndProc = deviceChangeProc;
    c.lpszClassName = u"JmDeviceChangeTest";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND w = CreateWindowExW(0, u"JmDeviceChangeTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_JMTEST_CHILD;
    // The filter names the child's interface class, so arrivals and removals of other classes are
    // not sent to this window.
    HDEVNOTIFY n = RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    // Cleared after the registration, so that just the changes caused below are counted.
    gDeviceChanges.clear();

    HANDLE h = open();
    // Plugs the child in and then out, which should give one arrival and one removal.
    for (ULONG on : {1u, 0u}) {
        ASSERT_TRUE(control(h, IOCTL_JMTEST_CHILD, &on, 4, nullptr, 0));
        // The message is sent once the tree has settled, so the queue is pumped afterwards, in the
        // thread that owns the window.
        machine.devices().waitIdle();
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // runs the sent WM_DEVICECHANGE
    }
    ASSERT_EQ(gDeviceChanges.size(), 2u);
    EXPECT_EQ(gDeviceChanges[0].event, static_cast<DWORD>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(gDeviceChanges[1].event, static_cast<DWORD>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(gDeviceChanges[0].name.rfind(u"\\\\?\\JMTEST#CHILD#", 0), 0u);
    // The removal must carry the same link name as the arrival, since that is how a client tells
    // which device left.
    EXPECT_EQ(gDeviceChanges[1].name, gDeviceChanges[0].name);
    // Delivered to the window: nothing is left in the machine's queue.
    EXPECT_TRUE(machine.devices().takeDeviceChanges().empty());
    // Unregistered while the window still exists; the class can be unregistered only after its
    // window is destroyed.
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    CloseHandle(h);
    DestroyWindow(w);
    UnregisterClassW(u"JmDeviceChangeTest", nullptr);
}
