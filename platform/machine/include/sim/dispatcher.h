// The dispatcher: waitable state shared by the user-mode and kernel stand-ins.
//
// A DispatcherHeader is plain data, embeddable by value and trivially destructible, so that kernel
// objects (KEVENT, KMUTEX, KSEMAPHORE, KTIMER) can live in a driver's own memory and be initialised
// without a destructor call. Machine objects (an event made by CreateEvent) hold the same header, so a
// handle's object and the kernel's view of it are one. All dispatcher state changes happen under one
// dispatcher lock; each waiting thread sleeps on its own futex word and is handed its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "jmbase/base.h"
#include "sim/clock.h"

namespace sim {

class Object;
struct ThreadContext;
struct WaitBlock;

enum class DispatcherType : std::uint8_t {
    NotificationEvent = 0,     // manual reset
    SynchronizationEvent = 1,  // auto reset
    Mutant = 2,
    Process = 3,
    Semaphore = 5,
    Thread = 6,
    NotificationTimer = 8,
    SynchronizationTimer = 9,
};

struct DispatcherHeader {
    DispatcherType type;
    std::uint8_t abandoned;  // mutant: its owner ended without releasing it
    std::uint8_t reserved[2];
    std::int32_t signalState;  // events, timers, threads, processes: 0 or 1; semaphores: the count
    std::int32_t limit;        // semaphores: the maximum count
    std::uint32_t recursion;   // mutants: how often the owner holds it
    ThreadContext* owner;      // mutants: the owning thread
    Object* object;            // the machine object holding this header; null when embedded in driver memory
    WaitBlock* waitHead;       // waiting threads, first come first served
    WaitBlock* waitTail;
    DispatcherHeader* ownedNext;  // mutants: links in the owner's list
    DispatcherHeader* ownedPrev;
};
static_assert(std::is_standard_layout_v<DispatcherHeader> && std::is_trivially_destructible_v<DispatcherHeader>);

// One per object of a wait in progress; lives on the waiting thread's stack.
struct WaitBlock {
    ThreadContext* thread;
    DispatcherHeader* object;
    WaitBlock* next;
    WaitBlock* prev;
    std::uint32_t index;
};

inline constexpr std::uint32_t kMaximumWaitObjects = 64;

enum class WaitMode : std::uint8_t { Any, All };

JM_API void initializeEvent(DispatcherHeader& h, bool manualReset, bool signalled, Object* object = nullptr) noexcept;
JM_API void initializeMutant(DispatcherHeader& h, ThreadContext* initialOwner, Object* object = nullptr) noexcept;
JM_API void initializeSemaphore(DispatcherHeader& h, std::int32_t count, std::int32_t limit, Object* object = nullptr) noexcept;
JM_API void initializeTimer(DispatcherHeader& h, bool notification, Object* object = nullptr) noexcept;
// Threads and processes: unsignalled until they end.
JM_API void initializeTermination(DispatcherHeader& h, DispatcherType type, Object* object = nullptr) noexcept;

// Events. Each returns the previous signal state.
JM_API std::int32_t setEvent(DispatcherHeader& h) noexcept;
JM_API std::int32_t resetEvent(DispatcherHeader& h) noexcept;
// Releases the waiters present now (all for manual reset, one for auto reset) and leaves it reset.
JM_API std::int32_t pulseEvent(DispatcherHeader& h) noexcept;
JM_API std::int32_t readState(const DispatcherHeader& h) noexcept;

// Mutants: STATUS_MUTANT_NOT_OWNED when thread is not the owner. previous: recursion before release.
JM_API NTSTATUS releaseMutant(DispatcherHeader& h, ThreadContext& thread, std::int32_t* previous = nullptr) noexcept;
// Semaphores: STATUS_SEMAPHORE_LIMIT_EXCEEDED past the maximum, STATUS_INVALID_PARAMETER for adjustment <= 0.
JM_API NTSTATUS releaseSemaphore(DispatcherHeader& h, std::int32_t adjustment, std::int32_t* previous) noexcept;
// Timers: signalled when due (a synchronization timer then releases one waiter), reset when set again.
JM_API void signalTimer(DispatcherHeader& h) noexcept;
JM_API void resetTimer(DispatcherHeader& h) noexcept;
// Threads and processes: signalled for good.
JM_API void signalTermination(DispatcherHeader& h) noexcept;

// Waits until one (Any) or all (All) of the objects are signalled for thread, or until the clock reaches
// deadline (absolute clock ns; kNever for no limit; a deadline already passed tests and returns).
// Returns STATUS_WAIT_0 + i (Any: the lowest signalled index), STATUS_ABANDONED_WAIT_0 + i (a mutant whose
// owner ended; for All the lowest abandoned index), STATUS_TIMEOUT, or STATUS_INVALID_PARAMETER (count 0
// with a finite deadline is a plain delay and returns STATUS_TIMEOUT; more than 64 objects or a duplicate
// in an All wait is invalid). The objects must stay alive during the wait.
JM_API NTSTATUS waitForObjects(ThreadContext& thread, DispatcherHeader* const* objects, std::uint32_t count, WaitMode mode, Clock& clock,
                               std::int64_t deadline) noexcept;

// The calling thread's block hook (null: none): told, on this thread, when one of its waitForObjects
// waits is about to sleep (true; on a manual clock its time-out is armed by then) and when that wait
// is over (false). The kernel layer sets one on its worker threads.
using BlockHook = void (*)(bool blocked) noexcept;
JM_API void setBlockHook(BlockHook hook) noexcept;

// Ends thread's wait in progress, and every wait it starts later, with status (the simhost daemon's
// thread serving a client thread whose connection ended). A mutant it owns stays owned until the
// thread ends.
JM_API void terminateWaits(ThreadContext& thread, NTSTATUS status) noexcept;

// A wait that a simhost daemon thread begins for its client thread and does not sleep in: whoever
// satisfies it (a signaller, its time-out, terminateWaits) stores the status in the client's wake word
// in shared memory and wakes the client with one futex wake; the daemon thread is not woken. It lives
// with the daemon thread's connection until endRemoteWait.
struct RemoteWait {
    WaitBlock blocks[kMaximumWaitObjects];
    Clock* clock = nullptr;
    Clock::TimerId timer = 0;
    bool active = false;
};

// Begins thread's wait on the objects (which must stay alive until endRemoteWait): returns the status
// when it is over at once (satisfied, timed out, waits terminated, or STATUS_INVALID_PARAMETER), which
// the caller reports itself; else kWaitPending: word gets the status when the wait ends (deadline as in
// waitForObjects). thread must not wait otherwise until endRemoteWait.
JM_API NTSTATUS beginRemoteWait(ThreadContext& thread, RemoteWait& wait, DispatcherHeader* const* objects, std::uint32_t count,
                                WaitMode mode, Clock& clock, std::int64_t deadline, std::atomic<std::int32_t>* word) noexcept;
// Ends a wait begun with beginRemoteWait: one still pending ends now with status (its word told too).
// Returns the wait's status. No effect on a wait that is not active.
JM_API NTSTATUS endRemoteWait(ThreadContext& thread, RemoteWait& wait, NTSTATUS status) noexcept;
// Stores value in a shared word and wakes every process sleeping on it.
JM_API void storeAndWakeShared(std::atomic<std::int32_t>& word, std::int32_t value) noexcept;

// Gives up every mutant thread owns as abandoned (thread exit, or a client that died).
JM_API void abandonOwnedMutants(ThreadContext& thread) noexcept;
// Before a mutant's memory goes away: an owned mutant is given up as abandoned.
JM_API void detachMutant(DispatcherHeader& h) noexcept;

// Number of threads waiting on h (for tests and diagnostics).
JM_API std::uint32_t waiterCount(const DispatcherHeader& h) noexcept;

}  // namespace sim
