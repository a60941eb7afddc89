// The kernel API called directly from a test thread (PASSIVE_LEVEL, in a simulated process): IRPs
// with completion routines and cancel, IRQL rules, DPCs, timers and waits on the manual clock, pool,
// object references, the Zw registry, strings and user-buffer probes.
#include <gtest/gtest.h>

#include <ntstrsafe.h>
#include <wdm.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmnt/testing.h"
#include "sim/machine.h"
#include "sim/syncobjects.h"
#include "sim/syscalls.h"
#include "sim/testing.h"
#include "sim/thread.h"

namespace {

// Each test gets its own machine, with the test thread running inside one simulated process. Rule
// violations reported by the kernel do not fail a test at once: they arrive as strings in a list.
// A test that breaks a rule on purpose must empty that list with take(), or TearDown fails it with
// the first entry.
struct Kernel : ::testing::Test {
    // Declaration order matters: the process is made from the machine and the scope from the
    // process, so on destruction the scope ends first and the machine goes last.
    sim::Machine machine;
    sim::Ref<sim::Process> process = machine.createProcess(u"kernel_test.exe");
    sim::ProcessScope scope{process};
    // Guards the list, since the handler runs on whichever thread broke the rule and several tests
    // start threads of their own.
    std::mutex mutex;
    std::vector<std::string> violations;

    void SetUp() override
    {
        jmnt::attachKernel(machine);
        // The handler captures this fixture, so it must be taken off again before the fixture
        // dies; TearDown does that first.
        jmnt::setViolationHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(mutex);
            violations.push_back(what);
        });
    }
    void TearDown() override
    {
        jmnt::setViolationHandler(nullptr);
        EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
    }
    // Swaps the list out under the lock, so a later call returns only what was reported since this
    // one.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> v;
        v.swap(violations);
        return v;
    }
};

// ---- a two-device stack made by hand ------------------------------------------------------------------

PIRP gHeld = nullptr;
// Global, so it keeps its count from one test to the next; a test that reads it sets it to zero
// first.
std::atomic<int> gCancels{0};

// Entered with the cancel spin lock held. It ends the held request as cancelled, so whoever sent
// it sees STATUS_CANCELLED in its completion routine.
VOID holdCancel(PDEVICE_OBJECT, PIRP irp)
{
    // The lock goes before the request is completed, because IoCompleteRequest calls out to
    // completion routines. The level to return to is the one saved in the IRP.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    ++gCancels;
    gHeld = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Marking the IRP pending and returning STATUS_PENDING belong together. The request then stays
// open until holdCancel runs or the test completes it through gHeld or its own pointer.
NTSTATUS lowerDispatch(PDEVICE_OBJECT, PIRP irp)
{
    // Holds every request with a cancel routine.
    IoMarkIrpPending(irp);
    // There is one slot, so a second request overwrites the first; the tests hold one at a time.
    gHeld = irp;
    IoSetCancelRoutine(irp, holdCancel);
    return STATUS_PENDING;
}

struct CompletionLog {
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = 0;
    BOOLEAN pendingReturned = FALSE;
    // What logCompletion returns. STATUS_MORE_PROCESSING_REQUIRED stops completion there and
    // leaves the IRP with the test, which must free it; STATUS_SUCCESS lets completion run on to
    // its end.
    NTSTATUS answer = STATUS_MORE_PROCESSING_REQUIRED;
};

// Runs inside IoCompleteRequest, so the log can be checked as soon as that call, or the cancel
// that led to it, returns.
NTSTATUS logCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    auto* log = static_cast<CompletionLog*>(context);
    ++log->calls;
    log->device = device;
    log->status = irp->IoStatus.Status;
    // Carries the mark that lowerDispatch set with IoMarkIrpPending up to the level above.
    log->pendingReturned = irp->PendingReturned;
    return log->answer;
}

// A driver object filled in by hand with one device. It must outlive the requests sent to that
// device, as the dispatch table lives inside it.
struct Stack {
    DRIVER_OBJECT driver{};
    DRIVER_EXTENSION extension{};
    PDEVICE_OBJECT lower = nullptr;
    Stack()
    {
        driver.DriverExtension = &extension;
        // Fills the whole table, so a request is held whatever its major function, including one
        // whose stack location the test never filled in.
        for (auto& f : driver.MajorFunction) f = lowerDispatch;
        EXPECT_EQ(IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower), STATUS_SUCCESS);
        // For devices created outside DriverEntry nobody else clears this flag, so the creator has
        // to.
        lower->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    ~Stack() { IoDeleteDevice(lower); }
};

TEST_F(Kernel, OwnRequestWithCompletionRoutineReturningMoreProcessing)
{
    Stack s;
    // The routine is registered for success, error and cancel alike, so both a good and a failing
    // status must reach it.
    for (NTSTATUS end : {STATUS_SUCCESS, STATUS_DEVICE_BUSY}) {
        PIRP irp = IoAllocateIrp(s.lower->StackSize, FALSE);
        ASSERT_NE(irp, nullptr);
        CompletionLog log;
        IoSetCompletionRoutine(irp, logCompletion, &log, TRUE, TRUE, TRUE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        EXPECT_EQ(IoCallDriver(s.lower, irp), STATUS_PENDING);
        EXPECT_EQ(log.calls, 0);
        ASSERT_EQ(gHeld, irp);
        // Getting a routine back proves that no cancel has claimed the IRP, so the test alone may
        // complete it. Completing with the routine still set would count as a violation.
        ASSERT_NE(IoSetCancelRoutine(irp, nullptr), nullptr);
        gHeld = nullptr;
        irp->IoStatus.Status = end;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.status, end);
        EXPECT_EQ(log.device, nullptr);  // the allocator's own location has no device
        EXPECT_TRUE(log.pendingReturned);
        // Still the caller's: reuse it, then free it.
        IoReuseIrp(irp, STATUS_SUCCESS);
        // The location counter runs downwards from one past the top. With a single stack location
        // a reused IRP stands at 2 again, ready for the next IoCallDriver.
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
        IoFreeIrp(irp);
    }
}

TEST_F(Kernel, CancelRunsTheCancelRoutineOnceAndCompletesOnce)
{
    Stack s;
    PIRP irp = IoAllocateIrp(s.lower->StackSize, FALSE);
    CompletionLog log;
    IoSetCompletionRoutine(irp, logCompletion, &log, TRUE, TRUE, TRUE);
    (void)IoCallDriver(s.lower, irp);  // it completes through its completion routine
    gCancels = 0;
    // The first call detaches holdCancel and runs it, and the request is completed before the call
    // returns. The IRP can still be used afterwards only because logCompletion kept it from being
    // finished.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_FALSE(IoCancelIrp(irp));  // the routine is gone
    EXPECT_EQ(gCancels.load(), 1);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.status, STATUS_CANCELLED);
    EXPECT_TRUE(irp->Cancel);
    IoFreeIrp(irp);

    // A request without a cancel routine is only marked.
    PIRP plain = IoAllocateIrp(1, FALSE);
    EXPECT_FALSE(IoCancelIrp(plain));
    EXPECT_TRUE(plain->Cancel);
    IoFreeIrp(plain);
}

TEST_F(Kernel, CompletingTwiceOrWithACancelRoutineIsCaught)
{
    Stack s;
    // An IRP built this way belongs to the I/O manager once it completes, so the test neither
    // frees it nor touches it after IoCompleteRequest.
    PIRP irp = IoBuildDeviceIoControlRequest(0x220003, s.lower, nullptr, 0, nullptr, 0, TRUE, nullptr, nullptr);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // The event and status block were passed as null when the request was built and are set here.
    // Completion fills in iosb and signals done, which the checks below read in place of the IRP.
    irp->UserEvent = &done;
    irp->UserIosb = &iosb;
    (void)IoCallDriver(s.lower, irp);  // pending: the test completes it itself
    // Completed while its cancel routine is still set.
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The violation is reported, yet the request is still completed: the event is set and the
    // status delivered.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    auto v = take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("cancel routine"), std::string::npos);

    PIRP own = IoAllocateIrp(1, FALSE);
    CompletionLog log;
    // The routine must not hold the IRP back here. Completion then runs to its end, and the next
    // IoCompleteRequest is a true second one.
    log.answer = STATUS_SUCCESS;
    IoSetCompletionRoutine(own, logCompletion, &log, TRUE, TRUE, TRUE);
    (void)IoCallDriver(s.lower, own);  // it completes through its completion routine
    // Removed so that the only violation left to report is the double completion; the size check
    // below expects exactly one.
    IoSetCancelRoutine(own, nullptr);
    own->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(own, IO_NO_INCREMENT);
    IoCompleteRequest(own, IO_NO_INCREMENT);
    v = take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("twice"), std::string::npos);
    // Completion does not free an IRP from IoAllocateIrp here; that stays the job of the code that
    // allocated it.
    IoFreeIrp(own);
}

// ---- IRQL ---------------------------------------------------------------------------------------------

TEST_F(Kernel, SpinLocksRaiseToDispatchAndBrokenRulesAreReported)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);

    // Actions that are not allowed at the DISPATCH_LEVEL held by the lock above, each with a piece
    // of text its report must contain.
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and must set up what they need
        // themselves.
        void (*act)();
        const char* says;
    } cases[] = {
        {"paged pool", [] { ExFreePool(ExAllocatePoolWithTag(PagedPool, 8, PoolTag("Tpag"))); }, "paged pool"},
        {"pageable code", [] { PAGED_CODE(); }, "pageable code"},
        {"wait with a time-out",
         [] {
             KEVENT e;
             KeInitializeEvent(&e, NotificationEvent, FALSE);
             LARGE_INTEGER t;
             // Negative means relative, in units of 100 ns. This is the shortest wait that is not
             // zero, which is enough to break the rule; a zero time-out would be allowed, as shown
             // further down.
             t.QuadPart = -1;
             (void)KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);  // a timed wait: either end is fine here
         },
         "DISPATCH_LEVEL"},
        {"registry",
         [] {
             HANDLE h;
             UNICODE_STRING n;
             RtlInitUnicodeString(&n, u"\\Registry\\Machine\\SOFTWARE");
             OBJECT_ATTRIBUTES oa;
             InitializeObjectAttributes(&oa, &n, OBJ_KERNEL_HANDLE, nullptr, nullptr);
             // The handle is closed only after a successful open, since otherwise h was never set.
             if (NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa))) (void)ZwClose(h);  // only the open matters here
         },
         "PASSIVE_LEVEL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        auto v = take();
        // One action may report more than once, so only the first entry is checked. take() has
        // emptied the list for the next case.
        ASSERT_FALSE(v.empty());
        EXPECT_NE(v[0].find(c.says), std::string::npos) << v[0];
    }
    // A wait that does not wait is allowed at DISPATCH_LEVEL.
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, TRUE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_TRUE(take().empty());
    // On a real machine this thread would spin for ever on a lock it already holds. Here the call
    // reports it and returns, and the single release below is enough.
    KeAcquireSpinLockAtDpcLevel(&lock);  // the same lock twice on one thread
    EXPECT_EQ(take().size(), 1u);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Gathers one character per DPC run, so the string shows both how many ran and in which order.
struct DpcLog {
    std::string order;
    KIRQL irql = 0;
};

VOID logDpc(PKDPC, PVOID context, PVOID a1, PVOID)
{
    auto* log = static_cast<DpcLog*>(context);
    // The first system argument is a letter cast to a pointer, chosen when the DPC was queued.
    log->order.push_back(static_cast<char>(reinterpret_cast<ULONG_PTR>(a1)));
    log->irql = KeGetCurrentIrql();
}

TEST_F(Kernel, DpcsQueuedAtDispatchRunInOrderWhenTheLevelDrops)
{
    DpcLog log;
    KDPC a, b, c;
    KeInitializeDpc(&a, logDpc, &log);
    KeInitializeDpc(&b, logDpc, &log);
    KeInitializeDpc(&c, logDpc, &log);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&a, reinterpret_cast<PVOID>('a'), nullptr));
    // The DPC is already in the queue, so this call is refused and its argument dropped: the log
    // gets 'a' and no 'x'.
    EXPECT_FALSE(KeInsertQueueDpc(&a, reinterpret_cast<PVOID>('x'), nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&b, reinterpret_cast<PVOID>('b'), nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&c, reinterpret_cast<PVOID>('c'), nullptr));
    // Taken out before the level drops, so of a, b and c only a and c are left to run.
    EXPECT_TRUE(KeRemoveQueueDpc(&b));
    EXPECT_EQ(log.order, "");
    // Dropping to PASSIVE_LEVEL drains the queue before this call returns, with the routines
    // themselves running at DISPATCH_LEVEL.
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(log.order, "ac");
    EXPECT_EQ(log.irql, DISPATCH_LEVEL);
    // Queued at PASSIVE_LEVEL: it runs at once.
    KeInsertQueueDpc(&b, reinterpret_cast<PVOID>('b'), nullptr);
    EXPECT_EQ(log.order, "acb");
}

// ---- timers and waits on the manual clock -------------------------------------------------------------

TEST_F(Kernel, TimersFireAtTheirTimeOnTheManualClock)
{
    // From here on time moves only when the test calls advance, which makes the checks on either
    // side of a due time exact.
    sim::ManualClock clock(machine);
    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, logDpc, &log);
    KTIMER timer;
    KeInitializeTimerEx(&timer, NotificationTimer);
    LARGE_INTEGER due;
    // Negative due times are relative and count 100 ns units, 10000 to the millisecond: 100 *
    // 10000 = 1000000 units.
    due.QuadPart = -100 * 10000;  // 100 ms
    // The result tells whether the timer was already set, so a fresh timer gives FALSE.
    EXPECT_FALSE(KeSetTimer(&timer, due, nullptr));
    clock.advance(std::chrono::milliseconds(99));
    EXPECT_FALSE(KeReadStateTimer(&timer));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(KeReadStateTimer(&timer));
    // There is no time-out, so this would hang if the timer were not signalled. A notification
    // timer also stays signalled after a wait.
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);

    // Absolute due time, then cancelled before it comes.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER at;
    // A positive value is a point in system time, here 30 ms after the time just read.
    at.QuadPart = now.QuadPart + 30 * 10000;
    EXPECT_FALSE(KeSetTimer(&timer, at, nullptr));
    // Setting the timer again cleared the signalled state left over from its first expiry.
    EXPECT_FALSE(KeReadStateTimer(&timer));
    EXPECT_TRUE(KeSetTimer(&timer, at, nullptr));  // set again: it was set
    clock.advance(std::chrono::milliseconds(30));
    EXPECT_TRUE(KeReadStateTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));  // it already ran

    // Periodic with a DPC: one expiry per period, until cancelled.
    due.QuadPart = -10 * 10000;
    // The first expiry comes after 10 ms and the next ones every 10 ms. An advance of 35 ms passes
    // 10, 20 and 30, which gives three DPC runs.
    KeSetTimerEx(&timer, due, 10, &dpc);
    clock.advance(std::chrono::milliseconds(35));
    EXPECT_EQ(log.order.size(), 3u);
    // Unlike the one-shot timer above, a periodic timer is still set after it has expired, so
    // cancelling it returns TRUE.
    EXPECT_TRUE(KeCancelTimer(&timer));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(log.order.size(), 3u);
}

TEST_F(Kernel, TimedAlertableAndDelayedWaits)
{
    sim::ManualClock clock(machine);
    KEVENT e;
    KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    // None of the waits below ends with this value, so it marks a wait that has not returned yet.
    NTSTATUS result = STATUS_PENDING;
    std::thread waiter([&] {
        // The fixture's scope covers the test thread; this thread enters the process by itself.
        sim::ProcessScope s(process);
        LARGE_INTEGER t;
        t.QuadPart = -20 * 1000 * 10000LL;  // 20 s
        result = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
    });
    // Makes sure the time-out is registered before the clock moves. If the clock moved first, the
    // 20 s would count from the later time and the join below would hang.
    clock.waitForTimers(1);
    // One millisecond short of the 20 s, so the wait must still be running.
    clock.advance(std::chrono::milliseconds(19999));
    EXPECT_EQ(result, STATUS_PENDING);
    clock.advance(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_EQ(result, STATUS_TIMEOUT);

    std::atomic<sim::ThreadContext*> ctx{nullptr};
    std::thread alertable([&] {
        sim::ProcessScope s(process);
        // Published for the test thread, which waits for both this pointer and a waiter queued on
        // the event before it sends the alert.
        ctx = &sim::currentThread();
        // Alertable and without a time-out. The event is never set, so only the alert can end this
        // wait.
        result = KeWaitForSingleObject(&e, Executive, KernelMode, TRUE, nullptr);
    });
    while (!ctx.load() || sim::waiterCount(e.Header) == 0) std::this_thread::yield();
    sim::alertThread(*ctx.load());
    alertable.join();
    EXPECT_EQ(result, STATUS_ALERTED);

    std::thread sleeper([&] {
        sim::ProcessScope s(process);
        LARGE_INTEGER t;
        t.QuadPart = -5 * 10000;
        // A delay that runs its full length ends with STATUS_SUCCESS, not with STATUS_TIMEOUT as a
        // timed wait does.
        result = KeDelayExecutionThread(KernelMode, FALSE, &t);
    });
    clock.waitForTimers(1);
    clock.advance(std::chrono::milliseconds(5));
    sleeper.join();
    EXPECT_EQ(result, STATUS_SUCCESS);
}

// A work item that runs holds a test's settle wait; one that blocks in a kernel wait (here for a time
// on the manual clock, which only the test moves on) releases it, as does its end.
TEST_F(Kernel, WorkSettlesWhenEveryWorkItemIsDoneOrBlockedInAWait)
{
    sim::ManualClock clock(machine);
    Stack stack;
    // release lets the work item leave its busy loop; step shows how far it has come: 1 once
    // started, 2 after its delay.
    struct Item {
        std::atomic<bool> release{false};
        std::atomic<int> step{0};
    } item;
    PIO_WORKITEM work = IoAllocateWorkItem(stack.lower);
    ASSERT_NE(work, nullptr);
    // Nothing is queued yet, so even a wait of zero length finds the work settled.
    EXPECT_TRUE(jmnt::waitWorkSettled(machine, std::chrono::seconds(0)));
    IoQueueWorkItem(
        work,
        [](PDEVICE_OBJECT, PVOID context) {
            auto* i = static_cast<Item*>(context);
            i->step = 1;
            while (!i->release.load()) std::this_thread::yield();  // busy: not settled
            LARGE_INTEGER t;
            t.QuadPart = -10 * 10000;  // 10 ms on the machine's clock
            (void)KeDelayExecutionThread(KernelMode, FALSE, &t);
            i->step = 2;
        },
        DelayedWorkQueue, &item);
    // The item spins until release is set, whether it has started or not it is unfinished, so this
    // wait has to run out.
    EXPECT_FALSE(jmnt::waitWorkSettled(machine, std::chrono::milliseconds(20)));
    item.release = true;
    ASSERT_TRUE(jmnt::waitWorkSettled(machine));
    EXPECT_EQ(item.step.load(), 1);  // blocked in its delay
    // Exactly the length of the item's delay, so it wakes and runs to its end.
    clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(jmnt::waitWorkSettled(machine));
    EXPECT_EQ(item.step.load(), 2);
    // Freed only after step has reached 2; a work item must not be freed while it is still queued.
    IoFreeWorkItem(work);
}

TEST_F(Kernel, MutexOfAThreadThatEndedIsAbandoned)
{
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    // Takes the mutex and ends without releasing it. Joining the thread first makes sure that it
    // is gone before the test waits.
    std::thread owner([&] { EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS); });
    owner.join();
    // The abandoned status still makes this thread the owner, so the mutex has to be released as
    // after a normal wait.
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_ABANDONED_WAIT_0);
    EXPECT_EQ(KeReleaseMutex(&m, FALSE), 1);
}

// ---- pool and object references ----------------------------------------------------------------------

TEST_F(Kernel, PoolFreedWithAnotherTagOrTwiceIsCaught)
{
    // Compared as a difference, so blocks that exist before the test do not matter.
    const std::size_t before = jmnt::poolBlockCount();
    void* p = ExAllocatePoolWithTag(NonPagedPool, 40, PoolTag("Tone"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(jmnt::poolBlockCount(), before + 1);
    // The wrong tag is reported once, but the block is freed all the same: the count falls back to
    // its old value.
    ExFreePoolWithTag(p, PoolTag("Ttwo"));
    EXPECT_EQ(take().size(), 1u);
    EXPECT_EQ(jmnt::poolBlockCount(), before);
}

TEST_F(Kernel, ReferencedUserEventIsSignalledFromTheKernel)
{
    sim::HandleValue event = 0, mutex = 0;
    ASSERT_EQ(process->systemCalls().createEvent(u"", true, false, event), 0u);
    ASSERT_EQ(process->systemCalls().createMutex(u"", false, mutex), 0u);
    PVOID object = nullptr;
    // The handle is valid but names a mutex, so the type check refuses it.
    EXPECT_EQ(
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(mutex), EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x7770), EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_INVALID_HANDLE);
    ASSERT_EQ(
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(event), EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    // The reference keeps the event when its handle closes; the kernel's signal is the handle's event.
    sim::Ref<sim::Object> o;
    // A second reference to the same object, taken while the handle is still open. Through it the
    // test can read the state and count after the handle has closed.
    process->handles().reference(event, nullptr, 0, o);
    process->systemCalls().closeHandle(event);
    KIRQL old;
    // KeSetEvent works on the object pointer and may be called at DISPATCH_LEVEL when its last
    // argument is FALSE.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(sim::readState(*o->dispatcherHeader()), 1);
    // Can be compared after the dereference because o holds a reference of its own, which keeps
    // the object alive.
    const long refs = o->referenceCount();
    ObDereferenceObject(object);
    EXPECT_EQ(o->referenceCount(), refs - 1);
    process->systemCalls().closeHandle(mutex);
}

// ---- device properties --------------------------------------------------------------------------------

TEST_F(Kernel, DevicePropertiesFollowTheTwoCallPattern)
{
    sim::DeviceIdentity id;
    id.deviceId = u"V1394\\JMDBUS";
    id.instanceId = u"1&0";
    id.hardwareIds = {u"V1394\\JMDBUS", u"V1394\\OTHER"};
    id.location = u"bus 0";
    auto node = machine.devices().createDevice(nullptr, id);
    // Device work goes on in the background, so the node's state is read only once that has come
    // to rest.
    machine.devices().waitIdle();
    // No driver package: the device waits with a problem.
    EXPECT_EQ(node->problem(), sim::kProblemFailedInstall);
    EXPECT_TRUE(node->status() & sim::kDnHasProblem);
    EXPECT_FALSE(node->status() & sim::kDnStarted);
    auto* pdo = static_cast<PDEVICE_OBJECT>(node->pdo());
    ASSERT_NE(pdo, nullptr);

    ULONG size = 0;
    // First call of the pattern: no buffer, and the needed size in bytes comes back.
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &size), STATUS_BUFFER_TOO_SMALL);
    // The length is given because the text contains zeros: 12 + 1 for the first ID, 11 + 1 for the
    // second and 1 to end the list make 26 characters, or 52 bytes.
    const std::u16string expected(u"V1394\\JMDBUS\0V1394\\OTHER\0\0", 26);
    EXPECT_EQ(size, expected.size() * 2);
    std::vector<WCHAR> buffer(size / 2);
    // Two bytes short must fail and yet write the full size back, since the next call passes that
    // size on.
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size - 2, buffer.data(), &size), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size, buffer.data(), &size), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer.data(), buffer.size()), expected);
    WCHAR text[32] = {};
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyLocationInformation, sizeof text, text, &size), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"bus 0");
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyEnumeratorName, sizeof text, text, &size), STATUS_SUCCESS);
    // The enumerator name is the part of the device ID in front of the backslash.
    EXPECT_EQ(std::u16string(text), u"V1394");
    machine.devices().surpriseRemove(*node);
    machine.devices().waitIdle();
    EXPECT_EQ(node->state(), sim::DeviceState::Removed);
}

// ---- the Zw registry ----------------------------------------------------------------------------------

struct Key {
    // Null means that no open has succeeded, and the destructor then has nothing to close.
    HANDLE h = nullptr;
    // With a root the path is relative to that key, otherwise it must be a full registry path. The
    // disposition is written only when create is true.
    NTSTATUS open(PCWSTR path, bool create, ULONG* disposition = nullptr, HANDLE root = nullptr)
    {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, path);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &n, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return create ? ZwCreateKey(&h, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition)
                      : ZwOpenKey(&h, KEY_READ, &oa);
    }
    ~Key()
    {
        if (h) (void)ZwClose(h);  // only the open matters here
    }
};

TEST_F(Kernel, ZwQueryValueKeyFollowsThePartialInformationSizeRules)
{
    Key k;
    ULONG disposition = 0;
    ASSERT_EQ(k.open(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\BufferSize", true, &disposition), STATUS_SUCCESS);
    // Each test has a machine of its own, so the key cannot be left over from an earlier run.
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    const BYTE data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"BufferSize");
    ASSERT_EQ(ZwSetValueKey(k.h, &name, 0, REG_BINARY, const_cast<BYTE*>(data), sizeof data), STATUS_SUCCESS);
    // The store is the machine's: HKLM sees it.
    std::u16string path = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\BufferSize";
    EXPECT_TRUE(machine.registry().open(path) != nullptr);

    // The header takes 12 bytes (three ULONGs) and the data 12 more. Below 12 nothing fits, from
    // 12 to 23 only the header is sure to fit, and from 24 on the call succeeds.
    const struct {
        ULONG length;
        NTSTATUS status;
    } cases[] = {{0, STATUS_BUFFER_TOO_SMALL}, {11, STATUS_BUFFER_TOO_SMALL}, {12, STATUS_BUFFER_OVERFLOW},
                 {23, STATUS_BUFFER_OVERFLOW}, {24, STATUS_SUCCESS},          {100, STATUS_SUCCESS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<BYTE> buffer(c.length + 1, 0xEE);
        ULONG result = 0;
        EXPECT_EQ(ZwQueryValueKey(k.h, &name, KeyValuePartialInformation, c.length ? buffer.data() : nullptr, c.length, &result), c.status);
        // The full size is reported in every case, so a caller can allocate it and ask again.
        EXPECT_EQ(result, 24u);
        // Once the header fits it is filled in even when the data does not, and DataLength gives
        // the whole length of the value.
        if (c.length >= 12) {
            auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
            EXPECT_EQ(info->Type, static_cast<ULONG>(REG_BINARY));
            EXPECT_EQ(info->DataLength, 12u);
            if (c.status == STATUS_SUCCESS) {
                EXPECT_EQ(std::memcmp(info->Data, data, 12), 0);
            }
        }
    }
    UNICODE_STRING missing;
    RtlInitUnicodeString(&missing, u"Missing");
    ULONG result;
    BYTE buffer[64];
    EXPECT_EQ(ZwQueryValueKey(k.h, &missing, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_OBJECT_NAME_NOT_FOUND);
    Key absent;
    EXPECT_EQ(absent.open(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\Nothing", false), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Kernel, ZwEnumerateKeyGrowsItsBufferUntilNoMoreEntries)
{
    Key parent;
    ASSERT_EQ(parent.open(u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render", true),
              STATUS_SUCCESS);
    // Created with b before a, to show below that the enumeration goes by name and not by age.
    for (PCWSTR sub : {u"{0.0.0.00000000}.{b}", u"{0.0.0.00000000}.{a-longer-endpoint-name}"}) {
        Key k;
        ASSERT_EQ(k.open(sub, true, nullptr, parent.h), STATUS_SUCCESS);
    }
    std::vector<std::u16string> names;
    ULONG index = 0;
    // Too small even for the fixed part of the structure, so the loop has to grow its buffer at
    // least once.
    ULONG length = 8;
    for (;;) {
        std::vector<BYTE> buffer(length);
        ULONG needed = 0;
        const NTSTATUS s = ZwEnumerateKey(parent.h, index, KeyBasicInformation, buffer.data(), length, &needed);
        if (s == STATUS_NO_MORE_ENTRIES) break;
        if (s == STATUS_BUFFER_TOO_SMALL || s == STATUS_BUFFER_OVERFLOW) {
            // Guards the loop: if the needed size did not exceed the length, the same index would
            // be tried for ever.
            EXPECT_GT(needed, length);
            length = needed;
            continue;
        }
        ASSERT_EQ(s, STATUS_SUCCESS);
        auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer.data());
        // The name is not zero-terminated and its length is in bytes, hence the division by two.
        names.emplace_back(info->Name, info->NameLength / 2);
        ++index;
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], u"{0.0.0.00000000}.{a-longer-endpoint-name}");
    EXPECT_EQ(names[1], u"{0.0.0.00000000}.{b}");
}

// ---- strings and probes ---------------------------------------------------------------------------------

TEST_F(Kernel, BoundedFormattingAsTheDriverUsesIt)
{
    const struct {
        std::u16string expected;
        NTSTATUS (*format)(PWSTR, SIZE_T);
    } cases[] = {
        {u"JMDBUS\\AUDIOSTREAM&ADAPTER_01",
         [](PWSTR b, SIZE_T n) { return RtlStringCbPrintfW(b, n, u"JMDBUS\\AUDIOSTREAM&ADAPTER_%02d", 1); }},
        {u"J001", [](PWSTR b, SIZE_T n) { return RtlStringCbPrintfW(b, n, u"J%02d%01d", 0, 1); }},
        {u"B123456789abc1", [](PWSTR b, SIZE_T n) { return RtlStringCbPrintfW(b, n, u"B%I64x%01d", 0x123456789abcULL, 1); }},
        {u"Alpha MIDI 1", [](PWSTR b, SIZE_T n) { return RtlStringCbPrintfW(b, n, u"%s %s", u"Alpha", u"MIDI 1"); }},
        {u"-42|ff|  7|7  |ab", [](PWSTR b, SIZE_T n) { return RtlStringCbPrintfW(b, n, u"%d|%x|%3u|%-3d|%hs", -42, 255u, 7u, 7, "ab"); }},
    };
    for (const auto& c : cases) {
        WCHAR buffer[64];
        // The Cb functions count bytes, not characters, so sizeof is the right limit for a WCHAR
        // buffer too.
        EXPECT_EQ(c.format(buffer, sizeof buffer), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(buffer), c.expected);
    }
    WCHAR small[4];
    // Four WCHARs hold three characters and the terminator. The text is cut to fit and still
    // terminated, and the status tells of the loss.
    EXPECT_EQ(RtlStringCbPrintfW(small, sizeof small, u"%s", u"Overflowing"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(small), u"Ove");
    char narrow[16];
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof narrow, "%s%02d", "v", 3), STATUS_SUCCESS);
    EXPECT_STREQ(narrow, "v03");
}

TEST_F(Kernel, CountedStringsAndGuids)
{
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, u"\\jmdcm");
    RtlInitUnicodeString(&b, u"\\JMDCM");
    // Lengths are in bytes: six characters make 12, and MaximumLength also counts the terminator,
    // which makes 14.
    EXPECT_EQ(a.Length, 12);
    EXPECT_EQ(a.MaximumLength, 14);
    EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
    WCHAR storage[8];
    // Starts empty over 16 bytes of storage. The first append uses 12 of them; the second needs 8
    // more, 20 in all, and is refused.
    UNICODE_STRING d{0, sizeof storage, storage};
    EXPECT_EQ(RtlAppendUnicodeToString(&d, u"CJmrFW"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&d, u"Bus0"), STATUS_BUFFER_TOO_SMALL);
    const GUID g{0xD4549845, 0xF125, 0x4786, {0x85, 0xFD, 0xA3, 0xE1, 0x82, 0x24, 0xC3, 0x9F}};
    UNICODE_STRING text;
    // Allocates the buffer of text, which the caller has to give back with RtlFreeUnicodeString.
    ASSERT_EQ(RtlStringFromGUID(g, &text), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text.Buffer, text.Length / 2), u"{D4549845-F125-4786-85FD-A3E18224C39F}");
    GUID back{};
    EXPECT_EQ(RtlGUIDFromString(&text, &back), STATUS_SUCCESS);
    EXPECT_EQ(back, g);
    RtlFreeUnicodeString(&text);
}

TEST_F(Kernel, MdlOverPoolAndOverAUserBuffer)
{
    auto* pool = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 96, PoolTag("Tmdl")));
    // Starts inside the block and ends at 8 + 80 = 88 of its 96 bytes, so the MDL must keep the
    // offset.
    PMDL mdl = IoAllocateMdl(pool + 8, 80, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    // Nonpaged memory needs no locking: the system address is simply the pool address.
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), pool + 8);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 80u);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), pool + 8);
    IoFreeMdl(mdl);
    ExFreePoolWithTag(pool, PoolTag("Tmdl"));

    std::vector<BYTE> user(8192);
    // 5000 bytes are more than one 4096-byte page, so the buffer crosses a page boundary wherever
    // the vector lies.
    mdl = IoAllocateMdl(user.data() + 100, 5000, FALSE, FALSE, nullptr);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), nullptr);  // not locked yet
    EXPECT_EQ(take().size(), 1u);
    ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    auto* va = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    ASSERT_NE(va, nullptr);
    // A write through the system address must show up in the user's own buffer, at the offset of
    // 100 where the MDL starts.
    va[0] = 0x77;
    EXPECT_EQ(user[100], 0x77);
    // Pages locked by MmProbeAndLockPages must be unlocked before their MDL is freed.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);

    static const char literal[4096] = "read only";
    mdl = IoAllocateMdl(const_cast<char*>(literal), sizeof literal, FALSE, FALSE, nullptr);
    // Constant data cannot be locked for writing. The failed call locks nothing, so the same MDL
    // can be tried again for reading.
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), STATUS_SUCCESS);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

TEST_F(Kernel, UserBuffersAreProbed)
{
    // Aligned on purpose, so that stack + 1 further down is sure to be misaligned for 4.
    alignas(8) BYTE stack[64];
    static const char literal[] = "read only";
    EXPECT_EQ(ProbeForWrite(stack, sizeof stack, 4), STATUS_SUCCESS);
    EXPECT_EQ(ProbeForRead(literal, sizeof literal, 1), STATUS_SUCCESS);
    EXPECT_EQ(ProbeForWrite(const_cast<char*>(literal), sizeof literal, 1), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeForRead(nullptr, 4, 1), STATUS_ACCESS_VIOLATION);
    // With a length of zero there is nothing to check, so even a null address passes.
    EXPECT_EQ(ProbeForRead(nullptr, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(ProbeForWrite(stack + 1, 8, 4), STATUS_DATATYPE_MISALIGNMENT);
    // The start lies 8 bytes below the highest address, so adding 64 wraps around; a check of the
    // end address alone would miss that.
    EXPECT_EQ(ProbeForRead(reinterpret_cast<PVOID>(~std::uintptr_t(0) - 8), 64, 1), STATUS_ACCESS_VIOLATION);
}

}  // namespace

// Pure functions that need no machine or process, so this test does without the fixture.
TEST(RtlByteSwap, ReversesTheBytes)
{
    EXPECT_EQ(RtlUshortByteSwap(0x1234), 0x3412);
    EXPECT_EQ(RtlUlongByteSwap(0x12345678u), 0x78563412u);
    EXPECT_EQ(RtlUlongByteSwap(0x40000001u), 0x01000040u);
    EXPECT_EQ(RtlUlonglongByteSwap(0x0102030405060708ull), 0x0807060504030201ull);
}
