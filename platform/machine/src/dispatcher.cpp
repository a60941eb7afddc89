#include "sim/dispatcher.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>

#include "sim/ref.h"
#include "sim/thread.h"

namespace sim {
namespace {

// The dispatcher lock: every signal state, wait list and owned-mutant list changes under it.
std::mutex gDispatcherLock;

thread_local BlockHook tBlockHook = nullptr;

void futexWake(std::atomic<std::int32_t>* word) noexcept
{
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void futexWakeShared(std::atomic<std::int32_t>* word) noexcept
{
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void futexWait(std::atomic<std::int32_t>* word, std::int32_t expected, std::int64_t steadyDeadline) noexcept
{
    if (steadyDeadline == kNever) {
        syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
        return;
    }
    if (steadyDeadline < 0) steadyDeadline = 0;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(steadyDeadline / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(steadyDeadline % kNsPerSecond);
    // Absolute CLOCK_MONOTONIC deadline, the steady clock's base.
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
}

inline void cpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Threads whose wait was completed under the lock; woken after the lock is released. A simhost
// client's wake word is taken under the lock too (its connection may clear it afterwards).
class WakeList {
public:
    WakeList() = default;
    WakeList(const WakeList&) = delete;
    WakeList& operator=(const WakeList&) = delete;
    ~WakeList() { flush(); }
    // remote: the wait was a remote wait whose word finish() just told (the daemon thread is not
    // sleeping in it: only the client is woken).
    void add(ThreadContext& t, std::atomic<std::int32_t>* remote) noexcept
    {
        highest_ = std::max(highest_, t.priority.load(std::memory_order_relaxed));
        if (count_ == kCapacity) {
            // Still under the lock, where the thread cannot go away.
            if (remote) futexWakeShared(remote);
            else futexWake(&t.waitState);
            return;
        }
        t.addRef();
        items_[count_] = &t;
        remote_[count_] = remote;
        ++count_;
    }
    void flush() noexcept
    {
        for (std::size_t i = 0; i < count_; ++i) {
            // (A client's word may be unmapped by now: a futex wake on it then fails harmlessly.)
            if (remote_[i]) futexWakeShared(remote_[i]);
            else futexWake(&items_[i]->waitState);
            items_[i]->release();
        }
        count_ = 0;
        // A readied thread of higher priority runs before this one goes on, as the Windows dispatcher
        // preempts for it: when the host put it on this processor, it would otherwise wait here
        // until this thread blocks or its time slice ends (the rest of a DPC's work, say).
        if (highest_ != kNoWake && highest_ > currentThreadPriority()) sched_yield();
        highest_ = kNoWake;
    }

private:
    static constexpr std::size_t kCapacity = 16;
    static constexpr int kNoWake = INT_MIN;
    ThreadContext* items_[kCapacity];
    std::atomic<std::int32_t>* remote_[kCapacity];
    std::size_t count_ = 0;
    int highest_ = kNoWake;  // the highest priority among the threads readied
};

bool isSignalledFor(const DispatcherHeader& h, const ThreadContext& t) noexcept
{
    switch (h.type) {
    case DispatcherType::Mutant:
        return h.owner == nullptr || h.owner == &t;
    case DispatcherType::Semaphore:
        return h.signalState > 0;
    default:
        return h.signalState != 0;
    }
}

// Whether any waiter could be satisfied by h at all.
bool isAvailable(const DispatcherHeader& h) noexcept
{
    if (h.type == DispatcherType::Mutant) return h.owner == nullptr;
    return h.signalState > 0;
}

void linkOwned(DispatcherHeader& h, ThreadContext& t) noexcept
{
    h.owner = &t;
    h.ownedPrev = nullptr;
    h.ownedNext = t.ownedMutants;
    if (t.ownedMutants) t.ownedMutants->ownedPrev = &h;
    t.ownedMutants = &h;
}

void unlinkOwned(DispatcherHeader& h) noexcept
{
    ThreadContext* t = h.owner;
    if (!t) return;
    if (h.ownedPrev) h.ownedPrev->ownedNext = h.ownedNext;
    else t->ownedMutants = h.ownedNext;
    if (h.ownedNext) h.ownedNext->ownedPrev = h.ownedPrev;
    h.ownedNext = h.ownedPrev = nullptr;
    h.owner = nullptr;
}

// Consumes h's signal for t. True when the acquisition reports an abandoned mutant.
bool acquire(DispatcherHeader& h, ThreadContext& t) noexcept
{
    switch (h.type) {
    case DispatcherType::SynchronizationEvent:
    case DispatcherType::SynchronizationTimer:
        h.signalState = 0;
        return false;
    case DispatcherType::Semaphore:
        --h.signalState;
        return false;
    case DispatcherType::Mutant: {
        const bool abandoned = h.abandoned != 0;
        h.abandoned = 0;
        if (h.owner == nullptr) {
            linkOwned(h, t);
            h.recursion = 1;
        } else {
            ++h.recursion;
        }
        return abandoned;
    }
    default:
        return false;
    }
}

void unlinkBlock(WaitBlock& b) noexcept
{
    DispatcherHeader& h = *b.object;
    if (b.prev) b.prev->next = b.next;
    else h.waitHead = b.next;
    if (b.next) b.next->prev = b.prev;
    else h.waitTail = b.prev;
    b.next = b.prev = nullptr;
}

// Ends t's wait with status and queues its wake-up (wake null: t is the calling thread, nothing to wake).
void finish(ThreadContext& t, NTSTATUS status, WakeList* wake) noexcept
{
    for (std::uint32_t i = 0; i < t.waitCount; ++i) unlinkBlock(t.waitBlocks[i]);
    t.waitBlocks = nullptr;
    t.waitCount = 0;
    t.waitState.store(status, std::memory_order_release);
    std::atomic<std::int32_t>* remote = std::exchange(t.remoteWake, nullptr);
    if (remote) remote->store(status, std::memory_order_release);
    if (wake) wake->add(t, remote);
}

// Satisfies t's wait when its objects allow it now; returns the status or kWaitPending.
NTSTATUS satisfy(ThreadContext& t, DispatcherHeader* const* objects, std::uint32_t count, WaitMode mode) noexcept
{
    if (mode == WaitMode::Any) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (isSignalledFor(*objects[i], t)) {
                const bool abandoned = acquire(*objects[i], t);
                return (abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0) + static_cast<NTSTATUS>(i);
            }
        }
        return kWaitPending;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!isSignalledFor(*objects[i], t)) return kWaitPending;
    }
    int abandonedIndex = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (acquire(*objects[i], t) && abandonedIndex < 0) abandonedIndex = static_cast<int>(i);
    }
    return abandonedIndex >= 0 ? STATUS_ABANDONED_WAIT_0 + abandonedIndex : STATUS_WAIT_0;
}

bool trySatisfyWaiter(ThreadContext& t, WakeList& wake) noexcept
{
    DispatcherHeader* objects[kMaximumWaitObjects];
    for (std::uint32_t i = 0; i < t.waitCount; ++i) objects[i] = t.waitBlocks[i].object;
    const NTSTATUS s = satisfy(t, objects, t.waitCount, t.waitMode);
    if (s == kWaitPending) return false;
    finish(t, s, &wake);
    return true;
}

// Hands h's signal to its waiters in arrival order while it lasts.
void wakeWaiters(DispatcherHeader& h, WakeList& wake) noexcept
{
restart:
    for (WaitBlock* b = h.waitHead; b; b = b->next) {
        if (!isAvailable(h)) return;
        if (trySatisfyWaiter(*b->thread, wake)) goto restart;
    }
}

void timeOut(ThreadContext& t, std::uint64_t sequence) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    if (t.waitSequence != sequence || t.waitState.load(std::memory_order_relaxed) != kWaitPending) return;
    finish(t, STATUS_TIMEOUT, &wake);
}

// Queues t on each object (under the lock); the wait's sequence number.
std::uint64_t linkWait(ThreadContext& t, WaitBlock* blocks, DispatcherHeader* const* objects, std::uint32_t count, WaitMode mode) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i) {
        WaitBlock& b = blocks[i];
        b.thread = &t;
        b.object = objects[i];
        b.index = i;
        b.next = nullptr;
        b.prev = objects[i]->waitTail;
        if (b.prev) b.prev->next = &b;
        else objects[i]->waitHead = &b;
        objects[i]->waitTail = &b;
    }
    t.waitBlocks = blocks;
    t.waitCount = count;
    t.waitMode = mode;
    t.waitState.store(kWaitPending, std::memory_order_relaxed);
    return ++t.waitSequence;
}

bool hasDuplicate(DispatcherHeader* const* objects, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t j = i + 1; j < count; ++j)
            if (objects[i] == objects[j]) return true;
    return false;
}

}  // namespace

void initializeEvent(DispatcherHeader& h, bool manualReset, bool signalled, Object* object) noexcept
{
    h = DispatcherHeader{};
    h.type = manualReset ? DispatcherType::NotificationEvent : DispatcherType::SynchronizationEvent;
    h.signalState = signalled ? 1 : 0;
    h.object = object;
}

void initializeMutant(DispatcherHeader& h, ThreadContext* initialOwner, Object* object) noexcept
{
    h = DispatcherHeader{};
    h.type = DispatcherType::Mutant;
    h.signalState = 1;
    h.object = object;
    if (initialOwner) {
        std::lock_guard<std::mutex> g(gDispatcherLock);
        linkOwned(h, *initialOwner);
        h.recursion = 1;
    }
}

void initializeSemaphore(DispatcherHeader& h, std::int32_t count, std::int32_t limit, Object* object) noexcept
{
    h = DispatcherHeader{};
    h.type = DispatcherType::Semaphore;
    h.signalState = count;
    h.limit = limit;
    h.object = object;
}

void initializeTimer(DispatcherHeader& h, bool notification, Object* object) noexcept
{
    h = DispatcherHeader{};
    h.type = notification ? DispatcherType::NotificationTimer : DispatcherType::SynchronizationTimer;
    h.object = object;
}

void initializeTermination(DispatcherHeader& h, DispatcherType type, Object* object) noexcept
{
    h = DispatcherHeader{};
    h.type = type;
    h.object = object;
}

std::int32_t setEvent(DispatcherHeader& h) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    const std::int32_t previous = h.signalState;
    h.signalState = 1;
    wakeWaiters(h, wake);
    return previous;
}

std::int32_t resetEvent(DispatcherHeader& h) noexcept
{
    std::lock_guard<std::mutex> g(gDispatcherLock);
    const std::int32_t previous = h.signalState;
    h.signalState = 0;
    return previous;
}

std::int32_t pulseEvent(DispatcherHeader& h) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    const std::int32_t previous = h.signalState;
    h.signalState = 1;
    wakeWaiters(h, wake);
    h.signalState = 0;
    return previous;
}

std::int32_t readState(const DispatcherHeader& h) noexcept
{
    std::lock_guard<std::mutex> g(gDispatcherLock);
    if (h.type == DispatcherType::Mutant) return h.owner ? 1 - static_cast<std::int32_t>(h.recursion) : 1;
    return h.signalState;
}

NTSTATUS releaseMutant(DispatcherHeader& h, ThreadContext& thread, std::int32_t* previous) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    if (h.owner != &thread) return STATUS_MUTANT_NOT_OWNED;
    if (previous) *previous = static_cast<std::int32_t>(h.recursion);
    if (--h.recursion == 0) {
        unlinkOwned(h);
        wakeWaiters(h, wake);
    }
    return STATUS_SUCCESS;
}

NTSTATUS releaseSemaphore(DispatcherHeader& h, std::int32_t adjustment, std::int32_t* previous) noexcept
{
    if (adjustment <= 0) return STATUS_INVALID_PARAMETER;
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    if (h.signalState > h.limit - adjustment) return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    if (previous) *previous = h.signalState;
    h.signalState += adjustment;
    wakeWaiters(h, wake);
    return STATUS_SUCCESS;
}

void signalTimer(DispatcherHeader& h) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    h.signalState = 1;
    wakeWaiters(h, wake);
}

void resetTimer(DispatcherHeader& h) noexcept
{
    std::lock_guard<std::mutex> g(gDispatcherLock);
    h.signalState = 0;
}

void signalTermination(DispatcherHeader& h) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    h.signalState = 1;
    wakeWaiters(h, wake);
}

void terminateWaits(ThreadContext& thread, NTSTATUS status) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    thread.waitsTerminated = status;
    // A wait in progress (also a plain delay) ends now; a thread not waiting sees the status on its next wait.
    if (thread.waitState.load(std::memory_order_relaxed) == kWaitPending) finish(thread, status, &wake);
}

void setBlockHook(BlockHook hook) noexcept
{
    tBlockHook = hook;
}

void storeAndWakeShared(std::atomic<std::int32_t>& word, std::int32_t value) noexcept
{
    word.store(value, std::memory_order_release);
    futexWakeShared(&word);
}

void abandonOwnedMutants(ThreadContext& thread) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    while (DispatcherHeader* h = thread.ownedMutants) {
        unlinkOwned(*h);
        h->recursion = 0;
        h->abandoned = 1;
        wakeWaiters(*h, wake);
    }
}

void detachMutant(DispatcherHeader& h) noexcept
{
    WakeList wake;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    if (h.owner) {
        unlinkOwned(h);
        h.recursion = 0;
        h.abandoned = 1;
        wakeWaiters(h, wake);
    }
}

std::uint32_t waiterCount(const DispatcherHeader& h) noexcept
{
    std::lock_guard<std::mutex> g(gDispatcherLock);
    std::uint32_t n = 0;
    for (const WaitBlock* b = h.waitHead; b; b = b->next) ++n;
    return n;
}

NTSTATUS waitForObjects(ThreadContext& t, DispatcherHeader* const* objects, std::uint32_t count, WaitMode mode, Clock& clock,
                        std::int64_t deadline) noexcept
{
    if (count > kMaximumWaitObjects) return STATUS_INVALID_PARAMETER;
    if (mode == WaitMode::All && hasDuplicate(objects, count)) return STATUS_INVALID_PARAMETER;
    WaitBlock blocks[kMaximumWaitObjects];
    std::uint64_t sequence;
    Clock::TimerId timer = 0;
    {
        std::unique_lock<std::mutex> lock(gDispatcherLock);
        if (t.waitsTerminated != 0) return t.waitsTerminated;
        if (count > 0) {
            const NTSTATUS s = satisfy(t, objects, count, mode);
            if (s != kWaitPending) return s;
        }
        if (deadline != kNever && clock.now() >= deadline) return STATUS_TIMEOUT;
        sequence = linkWait(t, blocks, objects, count, mode);
    }

    // Arms the manual clock's time-out for this wait (under the lock, so no advance can slip past it).
    auto armManualTimeout = [&] {
        std::lock_guard<std::mutex> g(gDispatcherLock);
        if (t.waitSequence != sequence || t.waitState.load(std::memory_order_relaxed) != kWaitPending) return;
        timer = clock.schedule(deadline, [tc = Ref<ThreadContext>(&t), sequence] { timeOut(*tc, sequence); });
        if (clock.now() >= deadline) finish(t, STATUS_TIMEOUT, nullptr);
    };

    if (deadline != kNever && clock.isManual()) armManualTimeout();

    for (int spin = 0; spin < 200 && t.waitState.load(std::memory_order_acquire) == kWaitPending; ++spin) cpuRelax();

    bool told = false;  // the block hook knows this wait sleeps
    auto aboutToSleep = [&] {
        if (told || !tBlockHook) return;
        told = true;
        tBlockHook(true);
    };
    for (;;) {
        if (t.waitState.load(std::memory_order_acquire) != kWaitPending) break;
        if (deadline == kNever || timer != 0) {
            aboutToSleep();
            futexWait(&t.waitState, kWaitPending, kNever);
            continue;
        }
        if (clock.isManual()) {
            armManualTimeout();
            continue;
        }
        aboutToSleep();
        futexWait(&t.waitState, kWaitPending, clock.steadyTimeFor(deadline));
        if (t.waitState.load(std::memory_order_acquire) == kWaitPending && clock.now() >= deadline) {
            std::lock_guard<std::mutex> g(gDispatcherLock);
            if (t.waitState.load(std::memory_order_relaxed) == kWaitPending) finish(t, STATUS_TIMEOUT, nullptr);
        }
    }
    if (told) tBlockHook(false);
    if (timer != 0) clock.cancel(timer);
    // The result may have been seen before the signaller left the lock (it still walks the object's
    // wait list): once it has, the waiter may free the object it waited on (a request's event on its
    // stack, a KEVENT in a driver's frame).
    {
        std::lock_guard<std::mutex> g(gDispatcherLock);
    }
    return t.waitState.load(std::memory_order_acquire);
}

NTSTATUS beginRemoteWait(ThreadContext& t, RemoteWait& wait, DispatcherHeader* const* objects, std::uint32_t count, WaitMode mode,
                         Clock& clock, std::int64_t deadline, std::atomic<std::int32_t>* word) noexcept
{
    if (count == 0 || count > kMaximumWaitObjects || !word) return STATUS_INVALID_PARAMETER;
    if (mode == WaitMode::All && hasDuplicate(objects, count)) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(gDispatcherLock);
    if (t.waitsTerminated != 0) return t.waitsTerminated;
    const NTSTATUS s = satisfy(t, objects, count, mode);
    if (s != kWaitPending) return s;
    if (deadline != kNever && clock.now() >= deadline) return STATUS_TIMEOUT;
    const std::uint64_t sequence = linkWait(t, wait.blocks, objects, count, mode);
    t.remoteWake = word;
    wait.active = true;
    wait.clock = &clock;
    wait.timer = 0;
    // The time-out is a timer of the clock (under the lock, so no manual advance slips past it).
    if (deadline != kNever) wait.timer = clock.schedule(deadline, [tc = Ref<ThreadContext>(&t), sequence] { timeOut(*tc, sequence); });
    return kWaitPending;
}

NTSTATUS endRemoteWait(ThreadContext& t, RemoteWait& wait, NTSTATUS status) noexcept
{
    if (!wait.active) return status;
    NTSTATUS result;
    {
        WakeList wake;
        std::lock_guard<std::mutex> g(gDispatcherLock);
        if (t.waitState.load(std::memory_order_relaxed) == kWaitPending && t.waitBlocks == wait.blocks) finish(t, status, &wake);
        result = t.waitState.load(std::memory_order_relaxed);
    }
    wait.active = false;
    // A time-out that fires now finds the wait over (its sequence has passed).
    if (wait.timer != 0) wait.clock->cancel(wait.timer);
    wait.timer = 0;
    return result;
}

}  // namespace sim
