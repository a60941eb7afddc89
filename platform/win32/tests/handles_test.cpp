#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "sim/machine.h"
#include "sim/syncobjects.h"
#include "sim/syscalls.h"

namespace {

struct Handles : ::testing::Test {
    sim::Machine machine;
    sim::Ref<sim::Process> a = machine.createProcess(u"a.exe");
    sim::Ref<sim::Process> b = machine.createProcess(u"b.exe", 32);
};

TEST_F(Handles, InvalidHandlesFailWith6)
{
    sim::ProcessScope scope(a);
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE bogus[] = {nullptr, closed, reinterpret_cast<HANDLE>(0x1234), reinterpret_cast<HANDLE>(0x7ff0)};
    for (HANDLE h : bogus) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // A handle of the wrong kind is invalid for the call.
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_FALSE(SetEvent(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\HandleTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(key), 0), WAIT_FAILED);  // keys are not waitable
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    RegCloseKey(key);
    CloseHandle(m);
}

TEST_F(Handles, EachProcessHasItsOwnTableIdAndBitness)
{
    HANDLE inA;
    DWORD pidA, pidB;
    {
        sim::ProcessScope scope(a);
        inA = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        pidA = GetCurrentProcessId();
        EXPECT_EQ(sim::systemCalls().processBitness(), 64);
    }
    {
        sim::ProcessScope scope(b);
        pidB = GetCurrentProcessId();
        EXPECT_EQ(sim::systemCalls().processBitness(), 32);
        EXPECT_EQ(WaitForSingleObject(inA, 0), WAIT_FAILED);  // that value means nothing in b
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_NE(pidA, pidB);
    EXPECT_EQ(a->handles().count(), 1u);
    EXPECT_EQ(b->handles().count(), 0u);
}

TEST_F(Handles, DuplicateIntoAnotherProcessSharesTheObject)
{
    sim::ProcessScope scope(a);
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A handle to process b in a's table, then duplicate e into b (closing the source).
    HANDLE toB = reinterpret_cast<HANDLE>(a->handles().insert(sim::Ref<sim::Object>(b.get()), PROCESS_ALL_ACCESS));
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, toB, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(e));  // closed by the duplicate
    {
        sim::ProcessScope inB(b);
        EXPECT_TRUE(SetEvent(dup));
        EXPECT_EQ(WaitForSingleObject(dup, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(CloseHandle(dup));
    }
    // A real handle to the current thread from its pseudo handle.
    HANDLE self = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(WaitForSingleObject(self, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the thread still runs
    EXPECT_TRUE(CloseHandle(self));
    EXPECT_TRUE(CloseHandle(toB));
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));  // pseudo handles close as a no-op
}

TEST_F(Handles, ProcessExitClosesItsHandlesAndSignalsIt)
{
    HANDLE e;
    {
        sim::ProcessScope scope(b);
        e = CreateEventW(nullptr, TRUE, FALSE, u"JmExitTest");
    }
    (void)e;
    sim::ProcessScope scope(a);
    HANDLE toB = reinterpret_cast<HANDLE>(a->handles().insert(sim::Ref<sim::Object>(b.get()), PROCESS_ALL_ACCESS));
    EXPECT_EQ(WaitForSingleObject(toB, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    b->exit(3);
    EXPECT_EQ(WaitForSingleObject(toB, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(b->handles().count(), 0u);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"JmExitTest"), nullptr);  // its last handle went with it
    CloseHandle(toB);
}

// What ObReferenceObjectByHandle gives a driver for a user's event handle: the event's own header,
// which the kernel side signals and which leads back to the object.
TEST_F(Handles, KernelViewOfAUserEventIsTheSameObject)
{
    sim::ProcessScope scope(a);
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    sim::Ref<sim::Object> object;
    ASSERT_EQ(a->handles().reference(reinterpret_cast<sim::HandleValue>(e), &sim::kEventType, EVENT_MODIFY_STATE, object), 0u);
    sim::DispatcherHeader* header = object->dispatcherHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->object, object.get());
    std::thread kernel([&] { sim::setEvent(*header); });
    EXPECT_EQ(WaitForSingleObject(e, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    kernel.join();
    // The reference keeps the object alive after the user closes its handle.
    CloseHandle(e);
    EXPECT_EQ(sim::readState(*header), 0);
    sim::setEvent(*header);
    EXPECT_EQ(sim::readState(*header), 1);
}

}  // namespace
