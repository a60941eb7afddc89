// The SDK base's reader/writer lock and thread list: readers share the lock and a writer waits for
// them (the waiting threads seen asleep by the machine's thread-state probe), a writer keeps
// readers out; the thread list's snapshot holds the caller and the threads that run, and the new
// list what appeared since, at most 32.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "htext/freadwritelock.h"
#include "htext/fthreadlist.h"
#include "jmdbus/testing/threads_asleep.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace Quellmark;

// The members are destroyed in reverse order, so the scope is left before the process and the
// machine go. The scope covers the thread that runs the test; the std::thread bodies below each
// open one of their own for the same process.
struct Locks : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"locks_test.exe");
    sim::ProcessScope scope{process};
};

TEST_F(Locks, ReadersShareTheLockAndAWriterWaitsForThem)
{
    FReadWriteLock lock;
    ASSERT_TRUE(lock.valid());
    ASSERT_TRUE(lock.lockRead());
    std::atomic<bool> secondReader{false}, writer{false};
    // This thread is joined while the test still holds its own read lock, so a lock that let in
    // one reader at a time would hang here.
    std::thread reader([&] {
        sim::ProcessScope s{process};
        EXPECT_TRUE(lock.lockRead());
        secondReader = true;
        lock.unlockRead();
    });
    reader.join();
    EXPECT_TRUE(secondReader.load()) << "a second reader entered beside the first";
    std::thread writing([&] {
        sim::ProcessScope s{process};
        EXPECT_TRUE(lock.lockWrite());
        writer = true;
        lock.unlockWrite();
    });
    // Without this wait the flag could be false merely because the thread had not started yet.
    // Once the thread is asleep, false means it is blocked in lockWrite.
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep()) << "the writer waits";
    EXPECT_FALSE(writer.load()) << "while a reader holds the lock";
    // The count is 1 for the test's own lock: the second reader has left, and a waiting writer is
    // not counted.
    EXPECT_EQ(lock.readers(), 1);
    lock.unlockRead();
    writing.join();
    EXPECT_TRUE(writer.load());
    EXPECT_EQ(lock.readers(), 0);
}

TEST_F(Locks, AWriterKeepsReadersOut)
{
    FReadWriteLock lock;
    ASSERT_TRUE(lock.lockWrite());
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        sim::ProcessScope s{process};
        EXPECT_TRUE(lock.lockRead());
        reading = true;
        lock.unlockRead();
    });
    ASSERT_TRUE(jmdbus::testing::waitThreadsAsleep()) << "the reader waits";
    EXPECT_FALSE(reading.load());
    lock.unlockWrite();
    reader.join();
    EXPECT_TRUE(reading.load());
    ASSERT_TRUE(lock.lockWrite()) << "free again";
    lock.unlockWrite();
}

// Each thread stays alive until the event is set, so it can be found in a snapshot. The event
// handle must stay open until the last of them has ended.
DWORD WINAPI waitFor(LPVOID event)
{
    return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
}

TEST_F(Locks, TheThreadListsSnapshotAndTheThreadsThatAppearedSince)
{
    // The event resets by hand and starts unset, so one SetEvent at the end frees all 41 threads.
    // An event that resets itself would free only one.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    // This thread starts before the snapshot, so it must be listed there and never counted as new.
    DWORD before = 0;
    HANDLE first = CreateThread(nullptr, 0, waitFor, go, 0, &before);
    ASSERT_NE(first, nullptr);
    FThreadList list;
    ASSERT_TRUE(list.takeSnapshot());
    EXPECT_TRUE(list.contains(GetCurrentThreadId()));
    EXPECT_TRUE(list.contains(before));
    EXPECT_EQ(list.newCount(), 0);
    EXPECT_EQ(list.collectNewThreads(), 0) << "nothing new yet";

    // 40 new threads: the new list keeps the first 32 of them.
    std::vector<HANDLE> threads;
    std::vector<DWORD> ids;
    for (int i = 0; i < 40; ++i) {
        DWORD id = 0;
        threads.push_back(CreateThread(nullptr, 0, waitFor, go, 0, &id));
        ASSERT_NE(threads.back(), nullptr);
        ids.push_back(id);
    }
    // The call returns how many threads it added: 32 of the 40 now, and 0 on the next call
    // although 8 are still unlisted. Index 32 is one past the end and reads as 0.
    EXPECT_EQ(list.collectNewThreads(), FThreadList::kMaxNewThreads);
    EXPECT_EQ(list.newCount(), FThreadList::kMaxNewThreads);
    for (int32 i = 0; i < list.newCount(); ++i)
        EXPECT_NE(std::find(ids.begin(), ids.end(), list.newThreadAt(i)), ids.end()) << list.newThreadAt(i);
    EXPECT_EQ(list.collectNewThreads(), 0) << "the new list is full";
    EXPECT_EQ(list.newThreadAt(FThreadList::kMaxNewThreads), 0u);
    ASSERT_TRUE(list.takeSnapshot());
    EXPECT_EQ(list.newCount(), 0) << "a new snapshot empties the new list";
    for (DWORD id : ids) EXPECT_TRUE(list.contains(id)) << id;

    EXPECT_TRUE(SetEvent(go));
    // The early thread joins the others so that all are waited for, at most 10 seconds each,
    // before the event they wait on is closed.
    threads.push_back(first);
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(t);
    }
    CloseHandle(go);
}

}  // namespace
