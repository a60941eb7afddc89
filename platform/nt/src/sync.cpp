// Dispatcher objects, waits, time, DPCs, timers and object references.
#include <mutex>
#include <unordered_set>

#include "jmnt/checks.h"
#include "kernel.h"
#include "sim/syncobjects.h"
#include "sim/thread.h"

using namespace nt;

namespace {

// System time at machine start (100 ns units since 1601): 2026-01-01.
constexpr LONGLONG kBootSystemTime = 134116992000000000LL;

// Turns an NT timeout in 100 ns units into a deadline on the machine's clock, which counts
// nanoseconds from machine start. Null means forever, a negative value is relative to now, and a
// positive one is an absolute system time.
std::int64_t deadlineOf(sim::Clock& clock, const LARGE_INTEGER* timeout)
{
    if (!timeout) return sim::kNever;
    const LONGLONG t = timeout->QuadPart;
    if (t < 0) {
        const LONGLONG rel = -t;
        // A timeout of -10,000,000 becomes now plus 1,000,000,000 ns, one second. The range test
        // comes before the multiplication because rel * 100 could overflow; such huge waits become
        // kNever.
        return sim::Clock::saturatingAdd(clock.now(), rel > INT64_MAX / 100 ? sim::kNever : rel * 100);
    }
    if (t == 0) return clock.now();
    const LONGLONG since = t - kBootSystemTime;
    // An absolute time at or before machine start yields deadline 0, which has already been
    // reached. One that is 50,000,000 units after it yields 5,000,000,000 ns, five seconds after
    // start.
    return since <= 0 ? 0 : (since > INT64_MAX / 100 ? sim::kNever : since * 100);
}

// At DISPATCH_LEVEL or above a thread may poll but not block, so only an explicit zero timeout
// passes. A null timeout means waiting forever and is reported.
void checkWait(const LARGE_INTEGER* timeout, const char* what)
{
    const bool zero = timeout && timeout->QuadPart == 0;
    if (thread().irql >= DISPATCH_LEVEL && !zero) violation(std::string(what) + " at IRQL DISPATCH_LEVEL or above");
}

// Each object pointer is used directly as a DispatcherHeader, so the header must be the first
// thing at that address. count must not exceed MAXIMUM_WAIT_OBJECTS; the callers ensure this, and
// the one extra slot is for the alert.
NTSTATUS waitFor(PVOID* objects, ULONG count, bool all, BOOLEAN alertable, PLARGE_INTEGER timeout)
{
    Kernel& k = current();
    sim::Clock& clock = k.clock();
    sim::DispatcherHeader* headers[MAXIMUM_WAIT_OBJECTS + 1];
    for (ULONG i = 0; i < count; ++i) headers[i] = static_cast<sim::DispatcherHeader*>(objects[i]);
    sim::ThreadContext& t = sim::currentThread();
    ULONG n = count;
    // The thread's alert goes last so the caller's objects keep indexes 0 to count - 1. With two
    // objects, a result of STATUS_WAIT_0 + 2 is the alert and becomes STATUS_ALERTED. It is left
    // out of a WaitAll, where it would be one more object that had to be signaled.
    if (alertable && !all) headers[n++] = &t.alert;
    const NTSTATUS s = sim::waitForObjects(t, headers, n, all ? sim::WaitMode::All : sim::WaitMode::Any, clock, deadlineOf(clock, timeout));
    if (alertable && !all && s == STATUS_WAIT_0 + static_cast<NTSTATUS>(count)) return STATUS_ALERTED;
    return s;
}

// Guards gDeviceObjects, which holds plain addresses and keeps no device alive.
std::mutex gObjectsMutex;
std::unordered_set<const void*> gDeviceObjects;

}  // namespace

namespace nt {

bool isDeviceObject(const void* p) noexcept
{
    std::lock_guard<std::mutex> g(gObjectsMutex);
    return gDeviceObjects.count(p) != 0;
}

// An address must be removed when its device goes away; otherwise another object later placed
// there would be taken for a device by the Ob calls.
void registerDeviceObject(const void* p, bool add) noexcept
{
    std::lock_guard<std::mutex> g(gObjectsMutex);
    if (add) gDeviceObjects.insert(p);
    else gDeviceObjects.erase(p);
}

// Only queues; running the DPC is left to a drain. DpcData serves as both the queued mark and the
// pointer to the owning Kernel. A DPC that is already queued is refused and keeps its first pair
// of arguments.
bool Kernel::insertDpc(PKDPC dpc, PVOID a1, PVOID a2)
{
    {
        std::lock_guard<std::mutex> g(dpcMutex_);
        if (dpc->DpcData) return false;
        dpc->DpcData = this;
        dpc->SystemArgument1 = a1;
        dpc->SystemArgument2 = a2;
        InsertTailList(&dpcQueue_, &dpc->DpcListEntry);
        // The count changes under the mutex together with the list, but is also read without the
        // mutex by the drain and flush loops, hence the atomic.
        dpcCount_.fetch_add(1, std::memory_order_release);
    }
    return true;
}

// Fails once the DPC has been taken for running, because drainDpcs clears DpcData before it calls
// the routine.
bool Kernel::removeDpc(PKDPC dpc)
{
    std::lock_guard<std::mutex> g(dpcMutex_);
    if (!dpc->DpcData) return false;
    RemoveEntryList(&dpc->DpcListEntry);
    dpc->DpcData = nullptr;
    dpcCount_.fetch_sub(1, std::memory_order_release);
    return true;
}

void Kernel::drainDpcs()
{
    // One thread at a time runs the machine's DPCs, in queue order, at DISPATCH_LEVEL.
    for (;;) {
        bool expected = false;
        // A thread that loses this exchange leaves at once, so a return from drainDpcs does not
        // prove that the queue is empty or that a given DPC has finished. flushDpcs waits for
        // that.
        if (!draining_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
        KernelScope scope(this);
        const KIRQL saved = thread().irql;
        thread().irql = DISPATCH_LEVEL;
        for (;;) {
            PKDPC dpc;
            PVOID a1, a2;
            {
                std::lock_guard<std::mutex> g(dpcMutex_);
                if (IsListEmpty(&dpcQueue_)) break;
                PLIST_ENTRY e = RemoveHeadList(&dpcQueue_);
                dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
                // The arguments are copied out before DpcData is cleared. From then on the DPC may
                // be queued again, by its own routine or another thread, with new arguments.
                a1 = dpc->SystemArgument1;
                a2 = dpc->SystemArgument2;
                dpc->DpcData = nullptr;
                dpcCount_.fetch_sub(1, std::memory_order_release);
            }
            // Runs without dpcMutex_, so the routine can queue or remove DPCs without deadlocking.
            // The DPC is not touched after the call, which lets a routine free the memory that
            // holds it.
            dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
            if (thread().irql != DISPATCH_LEVEL) {
                violation("a DPC returned at an IRQL other than DISPATCH_LEVEL");
                // Puts the level back so the next routine in the queue starts at the expected
                // IRQL.
                thread().irql = DISPATCH_LEVEL;
            }
        }
        thread().irql = saved;
        draining_.store(false, std::memory_order_release);
        // A DPC can be queued after the list was found empty but before draining_ was cleared. The
        // thread that queued it lost the exchange and left, so this thread looks again and goes
        // round if the count is not zero.
        if (dpcCount_.load(std::memory_order_acquire) == 0) return;
    }
}

void Kernel::flushDpcs()
{
    if (thread().irql < DISPATCH_LEVEL) drainDpcs();
    // Both conditions are needed: the count drops before a routine is called, so a zero count
    // alone would miss a DPC that is still running on another thread.
    while (dpcCount_.load(std::memory_order_acquire) != 0 || draining_.load(std::memory_order_acquire)) {
        if (thread().irql < DISPATCH_LEVEL) drainDpcs();
        std::this_thread::yield();
    }
}

}  // namespace nt

extern "C" {

// Each names a variable that holds the type, as on Windows (drivers pass *ExEventObjectType).
static POBJECT_TYPE gEventObjectType = reinterpret_cast<POBJECT_TYPE>(const_cast<sim::ObjectType*>(&sim::kEventType));
// These pointers are the simulator's type descriptors under an opaque type.
// ObReferenceObjectByHandle casts them back, so drivers can pass them on but must not look inside.
static POBJECT_TYPE gSemaphoreObjectType = reinterpret_cast<POBJECT_TYPE>(const_cast<sim::ObjectType*>(&sim::kSemaphoreType));
static POBJECT_TYPE gFileObjectType = reinterpret_cast<POBJECT_TYPE>(const_cast<sim::ObjectType*>(&sim::kFileType));
POBJECT_TYPE* ExEventObjectType = &gEventObjectType;
POBJECT_TYPE* ExSemaphoreObjectType = &gSemaphoreObjectType;
POBJECT_TYPE* IoFileObjectType = &gFileObjectType;

// ---- events, mutexes, semaphores, waits ------------------------------------------------------------

VOID NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    // A NotificationEvent stays signaled until it is reset, while a SynchronizationEvent resets
    // itself after releasing one waiter.
    sim::initializeEvent(event->Header, type == NotificationEvent, state != FALSE);
}

LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
{
    // DISPATCH_LEVEL itself is allowed, so a DPC routine can signal an event.
    if (thread().irql > DISPATCH_LEVEL) violation("KeSetEvent above DISPATCH_LEVEL");
    return sim::setEvent(event->Header);
}

LONG NTAPI KeResetEvent(PRKEVENT event)
{
    return sim::resetEvent(event->Header);
}

VOID NTAPI KeClearEvent(PRKEVENT event)
{
    sim::resetEvent(event->Header);
}

LONG NTAPI KeReadStateEvent(PRKEVENT event)
{
    return sim::readState(event->Header);
}

VOID NTAPI KeInitializeMutex(PRKMUTEX mutex, ULONG)
{
    // The null owner means the mutex starts out free; the level argument is ignored.
    sim::initializeMutant(mutex->Header, nullptr);
}

LONG NTAPI KeReleaseMutex(PRKMUTEX mutex, BOOLEAN)
{
    std::int32_t previous = 0;
    // Ownership is judged by the current thread's context. When the release is refused, the
    // violation is reported and 0 is returned instead of a previous state.
    if (sim::releaseMutant(mutex->Header, sim::currentThread(), &previous) != STATUS_SUCCESS) {
        violation("KeReleaseMutex of a mutex the thread does not own");
        return 0;
    }
    return previous;
}

LONG NTAPI KeReadStateMutex(PRKMUTEX mutex)
{
    return sim::readState(mutex->Header);
}

VOID NTAPI KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit)
{
    sim::initializeSemaphore(semaphore->Header, count, limit);
}

LONG NTAPI KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN)
{
    // Stays 0 if the release is refused, so that is what the caller gets after the violation
    // report.
    std::int32_t previous = 0;
    if (sim::releaseSemaphore(semaphore->Header, adjustment, &previous) != STATUS_SUCCESS)
        violation("KeReleaseSemaphore beyond the semaphore's limit");
    return previous;
}

NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN alertable, PLARGE_INTEGER timeout)
{
    checkWait(timeout, "KeWaitForSingleObject");
    // The address of the parameter serves as an array of one object, so a single wait shares the
    // path of a multiple wait.
    return waitFor(&object, 1, false, alertable, timeout);
}

NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN alertable,
                                        PLARGE_INTEGER timeout, PKWAIT_BLOCK)
{
    checkWait(timeout, "KeWaitForMultipleObjects");
    // Must come before waitFor, whose header array has room for MAXIMUM_WAIT_OBJECTS plus the
    // alert and is not checked there.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) return STATUS_INVALID_PARAMETER;
    return waitFor(objects, count, type == WaitAll, alertable, timeout);
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN alertable, PLARGE_INTEGER interval)
{
    checkWait(interval, "KeDelayExecutionThread");
    Kernel& k = current();
    sim::ThreadContext& t = sim::currentThread();
    sim::DispatcherHeader* alert = &t.alert;
    // A delay is a wait with no objects, which only the deadline can end; an alertable one also
    // waits on the thread's alert. The timeout is the normal outcome here, so it is reported as
    // STATUS_SUCCESS.
    const NTSTATUS s = sim::waitForObjects(t, alertable ? &alert : nullptr, alertable ? 1 : 0, sim::WaitMode::Any, k.clock(),
                                           deadlineOf(k.clock(), interval));
    if (alertable && s == STATUS_WAIT_0) return STATUS_ALERTED;
    return STATUS_SUCCESS;
}

// ---- time ----------------------------------------------------------------------------------------

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER frequency)
{
    // Matches the counter's unit of 100 ns: one second of clock time is 1,000,000,000 ns, which
    // divided by 100 gives 10,000,000 ticks.
    if (frequency) frequency->QuadPart = 10'000'000;
    LARGE_INTEGER v;
    v.QuadPart = current().clock().now() / 100;
    return v;
}

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER time)
{
    // The inverse of the absolute branch in deadlineOf. Both must use the same base, or a due time
    // computed from this value would fire at the wrong moment.
    time->QuadPart = kBootSystemTime + current().clock().now() / 100;
}

ULONGLONG NTAPI KeQueryInterruptTime()
{
    // Counts from machine start, without the system time base.
    return static_cast<ULONGLONG>(current().clock().now() / 100);
}

ULONG NTAPI KeQueryTimeIncrement()
{
    return 156250;  // 15.625 ms in 100 ns units
}

// ---- DPCs ----------------------------------------------------------------------------------------

VOID NTAPI KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    // Zeroing also clears DpcData, which marks the DPC as not queued. Doing this to a queued DPC
    // would wipe the links that the queue still runs through.
    std::memset(dpc, 0, sizeof *dpc);
    dpc->Type = 19;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC dpc, PVOID a1, PVOID a2)
{
    Kernel& k = current();
    if (!k.insertDpc(dpc, a1, a2)) return FALSE;
    // Below DISPATCH_LEVEL the DPC normally runs on this thread before the call returns, unless
    // another thread is already draining. At DISPATCH_LEVEL it stays queued for a later drain.
    if (thread().irql < DISPATCH_LEVEL) k.drainDpcs();
    return TRUE;
}

BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC dpc)
{
    // DpcData is read without the mutex only to find the Kernel. removeDpc tests it again under
    // the mutex, since the DPC may have started in between.
    auto* k = static_cast<Kernel*>(dpc->DpcData);
    return k && k->removeDpc(dpc) ? TRUE : FALSE;
}

VOID NTAPI KeFlushQueuedDpcs()
{
    if (thread().irql > PASSIVE_LEVEL) violation("KeFlushQueuedDpcs above PASSIVE_LEVEL");
    current().flushDpcs();
}

// ---- timers --------------------------------------------------------------------------------------

VOID NTAPI KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    // Leaves Scheduled at 0, which means not armed. An armed timer must not be initialized again,
    // because the id needed to cancel its callback would be lost.
    std::memset(timer, 0, sizeof *timer);
    sim::initializeTimer(timer->Header, type == NotificationTimer);
}

VOID NTAPI KeInitializeTimer(PKTIMER timer)
{
    KeInitializeTimerEx(timer, NotificationTimer);
}

}  // extern "C"

namespace {

// Declared ahead because the two functions call each other: firing a periodic timer arms it again.
void armTimer(Kernel& k, PKTIMER timer, std::int64_t deadline, ULONG64 generation);

// Runs on the clock's thread (or the thread advancing a manual clock).
void fireTimer(Kernel* k, PKTIMER timer, ULONG64 generation, std::int64_t deadline)
{
    KernelScope scope(k);
    const KIRQL saved = thread().irql;
    thread().irql = DISPATCH_LEVEL;
    {
        std::lock_guard<std::mutex> g(k->timerMutex);
        // Setting or cancelling a timer raises its generation, which makes callbacks scheduled
        // earlier stale. One armed at generation 3 does nothing if KeCancelTimer has since made it
        // 4, even if it was already waiting for the mutex.
        if (timer->Generation == generation) {
            if (timer->Period > 0) {
                // The next deadline is counted from the last deadline, not from now, so late
                // callbacks do not make the timer drift. Keeping the generation lets a single
                // cancel stop the whole series.
                armTimer(*k, timer, deadline + static_cast<std::int64_t>(timer->Period) * sim::kNsPerMs, generation);
            } else {
                // A one-shot timer is no longer pending, so a later cancel or set reports FALSE.
                timer->Scheduled = 0;
            }
            sim::signalTimer(timer->Header);
            if (timer->Dpc) {
                LARGE_INTEGER now;
                now.QuadPart = kBootSystemTime + k->clock().now() / 100;
                // The DPC receives the low and high halves of the system time as its two
                // arguments. If it is still queued from an earlier tick, this insert is refused
                // and the earlier time stands.
                k->insertDpc(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now.u.LowPart)),
                             reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(now.u.HighPart))));
            }
        }
    }
    thread().irql = saved;
    // Comes after the mutex is released because a DPC routine may itself set or cancel a timer,
    // which takes timerMutex. drainDpcs raises the IRQL on its own.
    if (k->dpcsPending()) k->drainDpcs();
}

// Call with timerMutex held, as Scheduled is written here. The callback keeps the raw timer
// pointer, so the timer must outlive it; generation and deadline are captured as they were at
// arming.
void armTimer(Kernel& k, PKTIMER timer, std::int64_t deadline, ULONG64 generation)
{
    Kernel* kp = &k;
    timer->Scheduled = k.clock().schedule(deadline, [kp, timer, generation, deadline] { fireTimer(kp, timer, generation, deadline); });
}

}  // namespace

extern "C" {

BOOLEAN NTAPI KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    if (thread().irql > DISPATCH_LEVEL) violation("KeSetTimer above DISPATCH_LEVEL");
    Kernel& k = current();
    ULONG64 old;
    {
        std::lock_guard<std::mutex> g(k.timerMutex);
        old = timer->Scheduled;
        timer->Scheduled = 0;
        // Raised in the same locked step that clears Scheduled, so a callback that has already
        // left the clock's queue finds itself stale.
        ++timer->Generation;
    }
    // The mutex is released for this call, since fireTimer takes the same mutex from the clock's
    // side.
    if (old) k.clock().cancel(old);
    std::lock_guard<std::mutex> g(k.timerMutex);
    // The timer becomes unsignaled before it is armed, so waiters block until the new due time.
    sim::resetTimer(timer->Header);
    timer->Dpc = dpc;
    // Zero means one-shot, and a negative period is treated the same way.
    timer->Period = period < 0 ? 0 : period;
    timer->DueTime.QuadPart = static_cast<ULONGLONG>(dueTime.QuadPart);
    armTimer(k, timer, deadlineOf(k.clock(), &dueTime), timer->Generation);
    // Tells whether the timer was still pending when it was set again, not whether the new setting
    // worked.
    return old != 0 ? TRUE : FALSE;
}

BOOLEAN NTAPI KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN NTAPI KeCancelTimer(PKTIMER timer)
{
    if (thread().irql > DISPATCH_LEVEL) violation("KeCancelTimer above DISPATCH_LEVEL");
    Kernel& k = current();
    ULONG64 old;
    {
        std::lock_guard<std::mutex> g(k.timerMutex);
        old = timer->Scheduled;
        timer->Scheduled = 0;
        ++timer->Generation;
    }
    // A timer that already fired or was never set has nothing to cancel, and its signal state is
    // left as it is.
    if (!old) return FALSE;
    // The clock has the last word: if it no longer holds the callback, the result is FALSE even
    // though Scheduled was set.
    return k.clock().cancel(old) ? TRUE : FALSE;
}

BOOLEAN NTAPI KeReadStateTimer(PKTIMER timer)
{
    return sim::readState(timer->Header) != 0 ? TRUE : FALSE;
}

// ---- object references ---------------------------------------------------------------------------

NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode, PVOID* object,
                                         POBJECT_HANDLE_INFORMATION info)
{
    *object = nullptr;
    Kernel& k = current();
    // Kernel-mode handles are looked up in the System process, where the Zw calls put theirs; for
    // other modes the current process's table is used.
    sim::Process& process = mode == KernelMode ? k.machine().systemProcess() : sim::currentProcess();
    const auto* wanted = reinterpret_cast<const sim::ObjectType*>(type);
    sim::Ref<sim::Object> o;
    const auto h = static_cast<sim::HandleValue>(reinterpret_cast<std::uintptr_t>(handle));
    // Access is checked against the handle for user-mode callers only, as on Windows.
    const DWORD e = process.handles().reference(h, wanted, mode == KernelMode ? 0 : (access & 0x00FFFFFF & ~0x00100000u), o);
    if (e == ERROR_ACCESS_DENIED) return STATUS_ACCESS_DENIED;
    if (e != ERROR_SUCCESS) {
        // The second lookup asks for no type and no access. If it succeeds, the handle exists but
        // has the wrong type; if it fails, there is no such handle.
        sim::Ref<sim::Object> any;
        if (process.handles().reference(h, nullptr, 0, any) == ERROR_SUCCESS) return STATUS_OBJECT_TYPE_MISMATCH;
        return STATUS_INVALID_HANDLE;
    }
    // Callers receive this header rather than the object itself. It can go straight into the
    // KeWait calls, and its object field leads back to the counted object in the Ob functions
    // below.
    sim::DispatcherHeader* header = o->dispatcherHeader();
    if (!header) return STATUS_OBJECT_TYPE_MISMATCH;
    if (info) {
        sim::HandleTable::Entry entry;
        process.handles().query(h, entry);
        info->GrantedAccess = entry.access;
        info->HandleAttributes = 0;
    }
    // Detaching comes after the last failure return, so on the earlier exits o drops its reference
    // by itself.
    o.detach();  // the reference the caller gives back with ObDereferenceObject
    *object = header;
    return STATUS_SUCCESS;
}

LONG_PTR NTAPI ObfReferenceObject(PVOID object)
{
    // Devices must be picked out first: they are counted by their own functions, and the cast
    // below would misread them as dispatcher headers.
    if (isDeviceObject(object)) {
        referenceDevice(static_cast<PDEVICE_OBJECT>(object));
        return static_cast<PDEVICE_OBJECT>(object)->ReferenceCount;
    }
    auto* h = static_cast<sim::DispatcherHeader*>(object);
    // A header with a null object field has no counted object behind it, so there is nothing to
    // reference.
    if (!h || !h->object) {
        violation("ObReferenceObject of something that is not an object");
        return 0;
    }
    h->object->addRef();
    return h->object->referenceCount();
}

LONG_PTR NTAPI ObfDereferenceObject(PVOID object)
{
    if (isDeviceObject(object)) {
        dereferenceDevice(static_cast<PDEVICE_OBJECT>(object));
        return 0;
    }
    auto* h = static_cast<sim::DispatcherHeader*>(object);
    if (!h || !h->object) {
        violation("ObDereferenceObject of something that is not an object");
        return 0;
    }
    // This may drop the last reference, so h is not read afterwards. The function returns 0 on
    // each path rather than the remaining count.
    h->object->release();
    return 0;
}

}  // extern "C"

namespace jmnt {

// Compares the owner with the same thread context that KeReleaseMutex uses, so true means a
// release by this thread would be accepted as the owner's. A null mutex gives false.
bool mutexOwned(const KMUTEX* mutex)
{
    // Only the calling thread can make itself the owner, so a relaxed read answers for it.
    return mutex && __atomic_load_n(&mutex->Header.owner, __ATOMIC_RELAXED) == &sim::currentThread();
}

}  // namespace jmnt
