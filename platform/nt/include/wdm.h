// The kernel API subset of the simulated machine (driver and device objects, IRPs, cancel, IRQL and
// spin locks, dispatcher objects, timers, DPCs, work items, pool, MDLs, object references, the Zw
// registry, Plug and Play and power). Our own declarations with the familiar names; kernel code
// includes <wdm.h> or <ntddk.h>.
//
// Differences a driver author must know:
// - There are no structured exceptions: MmProbeAndLockPages, ProbeForRead and ProbeForWrite return
//   the NTSTATUS the exception would have carried (STATUS_ACCESS_VIOLATION) instead of raising it.
// - IRQL rules are checked: waiting, paged pool, the Zw registry and PAGED_CODE() above the allowed
//   level are reported as an IRQL violation (in debug and test builds the process stops, unless a test
//   installed its own handler, jmnt/testing.h).
#pragma once

#include <jmbase/layout.h>

#include <cstddef>
#include <cstring>

#include "jmbase/base.h"
#include "jmbase/interlocked.h"
#include "sim/dispatcher.h"

#define NTAPI
// C linkage keeps the plain function names, so a driver built as its own library can find them,
// and rules out overloads among these functions.
#define NTKERNELAPI extern "C" JM_API
#define NTSYSAPI extern "C" JM_API
// The same with [[nodiscard]]: the standard attribute has to come before the export attribute.
#define NTKERNELAPI_NODISCARD extern "C" [[nodiscard]] JM_API
// Used for functions whose status must not be lost: the compiler warns when a caller ignores the
// result, so dropping one has to be written out, for instance with a cast to void.
#define NTSYSAPI_NODISCARD extern "C" [[nodiscard]] JM_API
#define DECLSPEC_IMPORT
#ifndef IN
#define IN
#endif
#ifndef OUT
#define OUT
#endif
#ifndef OPTIONAL
#define OPTIONAL
#endif
#ifndef ANYSIZE_ARRAY
#define ANYSIZE_ARRAY 1
#endif
// The cast makes the offset signed. For a record with a trailing array, use this rather than
// sizeof: for KEY_VALUE_PARTIAL_INFORMATION the offset of Data is 12, while sizeof is 16 because
// of padding.
#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
// Steps back from a member to the record that holds it, with no check at all. Given a list head
// instead of an entry, it yields a pointer to a record that does not exist, so compare with the
// head first.
#define CONTAINING_RECORD(address, type, field) (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - offsetof(type, field)))

using CCHAR = char;
using CSHORT = short;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
using KPROCESSOR_MODE = CCHAR;
using ACCESS_MASK = DWORD;
using PACCESS_MASK = ACCESS_MASK*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using LOGICAL = ULONG;

// The levels are ordered numbers and rules compare them: paged memory may be touched at 0 and 1,
// but not from DISPATCH_LEVEL upwards.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

// Says on whose behalf a call is made. UserMode marks handles and addresses as coming from a
// process, so they are checked; KernelMode means that the kernel itself supplies them.
#define KernelMode 0
#define UserMode 1

// Checks that the caller may touch pageable code and data (IRQL at most APC_LEVEL).
NTKERNELAPI VOID JmCheckPagedCode(const char* function);
// A macro, so that __func__ names the function that contains it and the report points there.
#define PAGED_CODE() JmCheckPagedCode(__func__)
#ifndef ASSERT
// The expression is dropped without being evaluated, so it must have no side effects the code
// relies on. A definition made before this header is included takes precedence.
#define ASSERT(e) ((void)0)
#endif
NTKERNELAPI ULONG DbgPrint(PCSTR format, ...);
// The argument carries its own parentheses: KdPrint(("n=%d\n", n)) becomes DbgPrint ("n=%d\n", n).
// With single parentheses it does not compile as intended.
#define KdPrint(x) DbgPrint x

// ---- lists ---------------------------------------------------------------------------------------
struct _LIST_ENTRY {
    // Lists are circular and doubly linked, and the links live inside the records. The head is an
    // entry too, but belongs to no record. Nothing here locks, so the caller must guard a list
    // that several threads use.
    _LIST_ENTRY* Flink;
    _LIST_ENTRY* Blink;
};
using LIST_ENTRY = _LIST_ENTRY;
using PLIST_ENTRY = LIST_ENTRY*;

// An empty list is a head that points at itself both ways. Zeroed memory is not an empty list:
// IsListEmpty would compare null with the head and say FALSE. Call this before any other list
// function.
inline VOID InitializeListHead(PLIST_ENTRY head)
{
    head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
// Returns TRUE when the list is now empty. With only A in it both neighbours are the head, so f ==
// b; with A and B, removing A gives B and the head, so FALSE. The entry keeps its old links, so
// removing it a second time would write through stale neighbours, unless it was initialized as a
// head in between.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry)
{
    PLIST_ENTRY f = entry->Flink, b = entry->Blink;
    b->Flink = f;
    f->Blink = b;
    return f == b;
}
// On an empty list this returns the head itself, not null, so test IsListEmpty first or compare
// the result with the head. Together with InsertTailList it gives first in, first out.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY e = head->Flink;
    RemoveEntryList(e);
    return e;
}
// Takes the entry added last by InsertTailList. An empty list gives back the head here too.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    PLIST_ENTRY e = head->Blink;
    RemoveEntryList(e);
    return e;
}
inline VOID InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // The old last entry is read before head->Blink is overwritten. In an empty list it is the
    // head itself, so the same four writes make entry both first and last.
    PLIST_ENTRY b = head->Blink;
    entry->Flink = head;
    entry->Blink = b;
    b->Flink = entry;
    head->Blink = entry;
}
// Puts the entry in front of all others, which also serves to give back one that was just taken
// with RemoveHeadList.
inline VOID InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY f = head->Flink;
    entry->Flink = f;
    entry->Blink = head;
    f->Blink = entry;
    head->Flink = entry;
}

// ---- strings and memory --------------------------------------------------------------------------
struct _UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    // Need not end with a terminator, so code must go by Length. For "abc" held with its
    // terminator, Length is 6 and MaximumLength 8; divide by sizeof(WCHAR) to get characters.
    PWSTR Buffer;
};
using UNICODE_STRING = _UNICODE_STRING;
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// The narrow counterpart of UNICODE_STRING: here a byte is a character, so both lengths count the
// same thing.
struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using ANSI_STRING = _STRING;
using PANSI_STRING = ANSI_STRING*;

#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
// The length comes before the value, the reverse of memset, and the macro swaps them. Passing them
// in memset order compiles and fills the wrong amount.
#define RtlFillMemory(d, n, v) std::memset((d), (v), (n))
// The ranges must not overlap, since this is memcpy; use RtlMoveMemory when they may.
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) std::memmove((d), (s), (n))
// True when equal, the opposite sense of the zero that memcmp returns for equal memory.
#define RtlEqualMemory(a, b, n) (std::memcmp((a), (b), (n)) == 0)
// Returns how many leading bytes match, so equal buffers give length and not 0.
NTSYSAPI SIZE_T NTAPI RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length);

// Byte order reversal (bus and stream data are big-endian, the processor little-endian).
inline USHORT RtlUshortByteSwap(USHORT v)
{
    // The operands are widened to int, so v << 8 keeps bits above 16 until the cast cuts them:
    // 0x1234 gives 0x12 | 0x123400, which becomes 0x3412.
    return static_cast<USHORT>((v >> 8) | (v << 8));
}
inline ULONG RtlUlongByteSwap(ULONG v)
{
    // The masks keep each middle byte apart from its neighbours: 0x11223344 gives 0x11, 0x2200,
    // 0x330000 and 0x44000000, together 0x44332211.
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
inline ULONGLONG RtlUlonglongByteSwap(ULONGLONG v)
{
    // Each half is reversed and the halves change places: 0x0102030405060708 gives 0x08070605
    // above 0x04030201, that is 0x0807060504030201.
    return (ULONGLONG(RtlUlongByteSwap(ULONG(v))) << 32) | RtlUlongByteSwap(ULONG(v >> 32));
}

// Only points destination at source and sets the lengths; no text is copied, so source must live
// as long as the string is used. Do not pass the result to RtlFreeUnicodeString.
NTSYSAPI VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
NTSYSAPI VOID NTAPI RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
// Copies into the buffer the destination already has, and cuts the text off silently when
// MaximumLength is too small. The append functions below report that case instead.
NTSYSAPI VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSYSAPI LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
NTSYSAPI BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value);
// Allocates "{XXXXXXXX-...}" in paged pool; free with RtlFreeUnicodeString.
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlStringFromGUID(REFGUID guid, PUNICODE_STRING string);
NTSYSAPI_NODISCARD NTSTATUS NTAPI RtlGUIDFromString(PCUNICODE_STRING string, GUID* guid);
NTSYSAPI VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING string);

// ---- pool ----------------------------------------------------------------------------------------
// A pool tag from its four characters as they appear in memory: PoolTag("Jfob").
constexpr ULONG PoolTag(const char (&t)[5])
{
    // The parameter type [5] accepts four characters and their terminator, nothing else. The UCHAR
    // casts keep a character above 127 from spreading its sign bit over the others. "Jfob" gives
    // 0x626F664A, which lies in memory as J, f, o, b.
    return static_cast<ULONG>(static_cast<UCHAR>(t[0])) | static_cast<ULONG>(static_cast<UCHAR>(t[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(t[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(t[3])) << 24;
}
// Paged pool must not be allocated or touched above APC_LEVEL, so anything used under a spin lock
// or in a DPC has to come from a nonpaged type.
enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2, NonPagedPoolNx = 512 };
using POOL_TYPE = _POOL_TYPE;

// The result can be null and must be checked. The tag is what identifies a block that a driver
// leaves behind, so give each kind of allocation its own.
NTKERNELAPI PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
NTKERNELAPI PVOID NTAPI ExAllocatePool(POOL_TYPE type, SIZE_T size);
NTKERNELAPI VOID NTAPI ExFreePoolWithTag(PVOID p, ULONG tag);
NTKERNELAPI VOID NTAPI ExFreePool(PVOID p);

// ---- IRQL and spin locks -------------------------------------------------------------------------
NTKERNELAPI KIRQL NTAPI KeGetCurrentIrql();
// Raising and lowering form a pair: keep the level written to oldIrql and hand just that to
// KeLowerIrql. While raised to DISPATCH_LEVEL the thread must not wait or use paged pool.
NTKERNELAPI VOID NTAPI KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
NTKERNELAPI VOID NTAPI KeLowerIrql(KIRQL newIrql);
NTKERNELAPI KIRQL NTAPI KeRaiseIrqlToDpcLevel();
NTKERNELAPI VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK lock);
// Returns the level from before the lock was taken. The same value goes to KeReleaseSpinLock, so
// keep it in a local of the holder and not in shared data that another holder could overwrite.
NTKERNELAPI KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock);
#define KeAcquireSpinLock(lock, oldIrql) (*(oldIrql) = KeAcquireSpinLockRaiseToDpc(lock))
NTKERNELAPI VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
// For code that already runs at DISPATCH_LEVEL, such as a DPC. It does not change the level, so it
// must be paired with KeReleaseSpinLockFromDpcLevel and not with KeReleaseSpinLock.
NTKERNELAPI VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
NTKERNELAPI VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// ---- dispatcher objects and waits ----------------------------------------------------------------
using DISPATCHER_HEADER = sim::DispatcherHeader;

// A notification event stays set and releases every waiter until it is reset. A synchronization
// event releases one waiter and resets itself. Timers make the same distinction below.
enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
using EVENT_TYPE = _EVENT_TYPE;
enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
using TIMER_TYPE = _TIMER_TYPE;
enum _KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest };
using KWAIT_REASON = _KWAIT_REASON;
// WaitAll is satisfied when all objects are signaled; WaitAny by the first, and its status then
// tells the index of that object.
enum _WAIT_TYPE { WaitAll = 0, WaitAny = 1 };
using WAIT_TYPE = _WAIT_TYPE;

struct _KEVENT {
    // The header is the first member here, as in the mutex, semaphore and timer, so the wait
    // functions can take any of them as a plain PVOID. Nothing may be put before it.
    DISPATCHER_HEADER Header;
};
using KEVENT = _KEVENT;
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

// Unlike an event, a mutex belongs to a thread: the owner may take it again, and must release it
// as many times as it took it.
struct _KMUTANT {
    DISPATCHER_HEADER Header;
};
using KMUTANT = _KMUTANT;
using KMUTEX = KMUTANT;
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
};
using KSEMAPHORE = _KSEMAPHORE;
using PKSEMAPHORE = KSEMAPHORE*;

struct _KWAIT_BLOCK {
    // Storage for the kernel while a wait lasts; drivers do not read it. Six pointer-sized fields
    // per block.
    ULONG_PTR Reserved[6];
};
using KWAIT_BLOCK = _KWAIT_BLOCK;
using PKWAIT_BLOCK = KWAIT_BLOCK*;
// A wait on up to three objects may pass null wait blocks. For more, up to the 64 below, the
// caller supplies an array with one block per object.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

NTKERNELAPI VOID NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the state from before the call, so a caller can tell whether it was the one that set the
// event.
NTKERNELAPI LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
// The same effect as KeClearEvent, but it also reports the previous state; use the other when that
// is of no interest.
NTKERNELAPI LONG NTAPI KeResetEvent(PRKEVENT event);
NTKERNELAPI VOID NTAPI KeClearEvent(PRKEVENT event);
NTKERNELAPI LONG NTAPI KeReadStateEvent(PRKEVENT event);
NTKERNELAPI VOID NTAPI KeInitializeMutex(PRKMUTEX mutex, ULONG level);
NTKERNELAPI LONG NTAPI KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
NTKERNELAPI LONG NTAPI KeReadStateMutex(PRKMUTEX mutex);
NTKERNELAPI VOID NTAPI KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
// adjustment is how much the count grows. The count must not pass the limit given at
// initialization.
NTKERNELAPI LONG NTAPI KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
// object: a KEVENT, KMUTEX, KSEMAPHORE, KTIMER, or an object from ObReferenceObjectByHandle.
// timeout: null = none; negative = relative, positive = absolute system time, in 100 ns units.
// Returns STATUS_SUCCESS, STATUS_TIMEOUT, STATUS_ABANDONED_WAIT_0, STATUS_ALERTED (alertable).
NTKERNELAPI_NODISCARD NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                                           PLARGE_INTEGER timeout);
NTKERNELAPI_NODISCARD NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON reason,
                                                              KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                                              PKWAIT_BLOCK waitBlocks);
// A mutex is waited for like any other object, so the name is only an alias. Ownership starts when
// the wait succeeds.
#define KeWaitForMutexObject KeWaitForSingleObject
// The interval follows the sign rule of the wait timeouts: -100000 waits 10 ms, since 10 ms are
// 100,000 units of 100 ns.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// ---- time ----------------------------------------------------------------------------------------
// The machine's clock: the performance counter runs at 10 MHz; system time is 100 ns units since 1601.
NTKERNELAPI LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
NTKERNELAPI VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER time);
NTKERNELAPI ULONGLONG NTAPI KeQueryInterruptTime();
NTKERNELAPI ULONG NTAPI KeQueryTimeIncrement();

// ---- DPCs and timers -----------------------------------------------------------------------------
struct _KDPC;
using PKDEFERRED_ROUTINE = VOID (*)(_KDPC* dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);
using KDEFERRED_ROUTINE = VOID(_KDPC*, PVOID, PVOID, PVOID);
struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    volatile USHORT Number;
    // Links the DPC into the queue, so one object can be queued once at a time. Its memory must
    // stay valid until the routine has started or KeRemoveQueueDpc has taken it out.
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    // Fixed by KeInitializeDpc, while the two system arguments come from each KeInsertQueueDpc
    // call; the routine receives all three.
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    volatile PVOID DpcData;  // non-null while queued
};
using KDPC = _KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;

struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;
    // May be null: the timer then only signals its waiters and runs no routine.
    PKDPC Dpc;
    // Milliseconds, unlike the 100 ns units of the due time; 0 means that the timer fires once.
    LONG Period;
    volatile ULONG64 Scheduled;  // the clock's timer id while armed
    ULONG64 Generation;
};
using KTIMER = _KTIMER;
using PKTIMER = KTIMER*;

NTKERNELAPI VOID NTAPI KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// FALSE when the DPC was already queued. The new arguments are then ignored, so data for the
// routine that must not be lost has to be kept elsewhere.
NTKERNELAPI BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// Takes out a DPC that has not started, but does not wait for one that is running. Before freeing
// what the routine uses, also call KeFlushQueuedDpcs.
NTKERNELAPI BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC dpc);
NTKERNELAPI VOID NTAPI KeFlushQueuedDpcs();
NTKERNELAPI VOID NTAPI KeInitializeTimer(PKTIMER timer);
NTKERNELAPI VOID NTAPI KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime: negative relative or positive absolute (100 ns units); period in ms (0: one shot).
// TRUE when the timer was already set.
NTKERNELAPI BOOLEAN NTAPI KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
// The two times have different units: a first expiry after 10 ms and then one every 10 ms needs a
// dueTime of -100000 and a period of 10.
NTKERNELAPI BOOLEAN NTAPI KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
// Returns whether the timer was still set. A DPC that it already queued is not taken back, so
// cancelling alone is not enough before the timer's memory is freed.
NTKERNELAPI BOOLEAN NTAPI KeCancelTimer(PKTIMER timer);
NTKERNELAPI BOOLEAN NTAPI KeReadStateTimer(PKTIMER timer);

// ---- objects -------------------------------------------------------------------------------------
struct _OBJECT_TYPE;
using POBJECT_TYPE = _OBJECT_TYPE*;
// A pointer to the type pointer: callers pass *ExEventObjectType to ObReferenceObjectByHandle, so
// that a handle to some other kind of object is refused.
extern "C" JM_API POBJECT_TYPE* ExEventObjectType;
extern "C" JM_API POBJECT_TYPE* IoFileObjectType;
extern "C" JM_API POBJECT_TYPE* ExSemaphoreObjectType;

struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using OBJECT_HANDLE_INFORMATION = _OBJECT_HANDLE_INFORMATION;
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

#define SYNCHRONIZE 0x00100000L
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_QUERY_STATE 0x0001
#ifndef EVENT_ALL_ACCESS  // also in <windows.h>, for code that includes both
// Comes to 0x1F0003: the standard rights 0xF0000, SYNCHRONIZE 0x100000, and the query and modify
// bits 0x3.
#define EVENT_ALL_ACCESS (0x000F0000L | SYNCHRONIZE | 0x3)
#endif
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002

// handle: a handle of the calling process (the requestor of the request being served) or, with
// KernelMode, a kernel handle. The object is referenced; ObDereferenceObject gives it back.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                                               PVOID* object, POBJECT_HANDLE_INFORMATION info);
NTKERNELAPI LONG_PTR NTAPI ObfReferenceObject(PVOID object);
// Each reference needs exactly one of these. The object may be destroyed by the last, so do not
// use the pointer afterwards.
NTKERNELAPI LONG_PTR NTAPI ObfDereferenceObject(PVOID object);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)

// ---- processes -----------------------------------------------------------------------------------
NTKERNELAPI HANDLE NTAPI PsGetCurrentProcessId();
NTKERNELAPI HANDLE NTAPI PsGetCurrentThreadId();

// ---- I/O -----------------------------------------------------------------------------------------
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
struct _FILE_OBJECT;
struct _MDL;
using PDEVICE_OBJECT = _DEVICE_OBJECT*;
using PDRIVER_OBJECT = _DRIVER_OBJECT*;
using PIRP = _IRP*;
using PFILE_OBJECT = _FILE_OBJECT*;
using PMDL = _MDL*;

struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    // Mostly the number of bytes transferred, which decides how much of a buffered result is
    // copied back to the caller. It is pointer-sized because some Plug and Play requests return a
    // pointer in it.
    ULONG_PTR Information;
};
using IO_STATUS_BLOCK = _IO_STATUS_BLOCK;
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using DRIVER_INITIALIZE = NTSTATUS(PDRIVER_OBJECT, PUNICODE_STRING);
using PDRIVER_INITIALIZE = DRIVER_INITIALIZE*;
using DRIVER_ADD_DEVICE = NTSTATUS(PDRIVER_OBJECT, PDEVICE_OBJECT);
using PDRIVER_ADD_DEVICE = DRIVER_ADD_DEVICE*;
using DRIVER_UNLOAD = VOID(PDRIVER_OBJECT);
using PDRIVER_UNLOAD = DRIVER_UNLOAD*;
using DRIVER_DISPATCH = NTSTATUS(PDEVICE_OBJECT, PIRP);
using PDRIVER_DISPATCH = DRIVER_DISPATCH*;
using DRIVER_STARTIO = VOID(PDEVICE_OBJECT, PIRP);
using PDRIVER_STARTIO = DRIVER_STARTIO*;
using DRIVER_CANCEL = VOID(PDEVICE_OBJECT, PIRP);
using PDRIVER_CANCEL = DRIVER_CANCEL*;
using IO_COMPLETION_ROUTINE = NTSTATUS(PDEVICE_OBJECT, PIRP, PVOID);
using PIO_COMPLETION_ROUTINE = IO_COMPLETION_ROUTINE*;

// These codes are also the indices into MajorFunction of the driver object.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_QUERY_EA 0x07
#define IRP_MJ_SET_EA 0x08
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a
#define IRP_MJ_SET_VOLUME_INFORMATION 0x0b
#define IRP_MJ_DIRECTORY_CONTROL 0x0c
#define IRP_MJ_FILE_SYSTEM_CONTROL 0x0d
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_LOCK_CONTROL 0x11
// Sent when the last handle to the open is closed, whereas IRP_MJ_CLOSE follows when the last
// reference is gone. Requests still queued for that open are cancelled here, since each of them
// delays the close.
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_CREATE_MAILSLOT 0x13
#define IRP_MJ_QUERY_SECURITY 0x14
#define IRP_MJ_SET_SECURITY 0x15
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_DEVICE_CHANGE 0x18
#define IRP_MJ_QUERY_QUOTA 0x19
#define IRP_MJ_SET_QUOTA 0x1a
#define IRP_MJ_PNP 0x1b
// The highest valid code, not the number of codes, so tables need one entry more: 0x1b + 1 is 28.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes mean something only together with the major one: 0x02 is IRP_MN_REMOVE_DEVICE under
// IRP_MJ_PNP, but IRP_MN_SET_POWER under IRP_MJ_POWER.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_EJECT 0x11
#define IRP_MN_SET_LOCK 0x12
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define DO_VERIFY_VOLUME 0x00000002
// Reads and writes find their data in AssociatedIrp.SystemBuffer with this flag, in MdlAddress
// with DO_DIRECT_IO, and with neither only as a raw address in UserBuffer. A filter copies the
// flag of the device below it.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
// Set by IoCreateDevice. A device made in AddDevice has to clear it itself once it is ready, or it
// cannot be opened.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_BUS_ENUMERATED_DEVICE 0x00001000
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000

#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080
#define FILE_DEVICE_SECURE_OPEN 0x00000100

// Kept in the Control byte of a stack location. The three invoke flags choose the outcomes for
// which the completion routine there is called.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// A boost for the thread that waits for the request, passed to IoCompleteRequest.
#define IO_NO_INCREMENT 0
#define IO_SOUND_INCREMENT 8

enum _DEVICE_RELATION_TYPE { BusRelations = 0, EjectionRelations, PowerRelations, RemovalRelations, TargetDeviceRelation };
using DEVICE_RELATION_TYPE = _DEVICE_RELATION_TYPE;
enum _BUS_QUERY_ID_TYPE {
    BusQueryDeviceID = 0,
    // This and BusQueryCompatibleIDs are answered with a list of strings that ends in an extra
    // terminator; the device and instance ids are single strings.
    BusQueryHardwareIDs,
    BusQueryCompatibleIDs,
    BusQueryInstanceID,
    BusQueryDeviceSerialNumber,
    BusQueryContainerID
};
using BUS_QUERY_ID_TYPE = _BUS_QUERY_ID_TYPE;
enum _DEVICE_TEXT_TYPE { DeviceTextDescription = 0, DeviceTextLocationInformation };
using DEVICE_TEXT_TYPE = _DEVICE_TEXT_TYPE;
enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    // Not a state but the count, 7, which sizes the DeviceState table of the capabilities.
    PowerSystemMaximum
};
using SYSTEM_POWER_STATE = _SYSTEM_POWER_STATE;
// The numbers rise as power falls: D0 is fully on and D3 is off. A comparison for "more power"
// therefore runs the other way round.
enum _DEVICE_POWER_STATE { PowerDeviceUnspecified = 0, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, PowerDeviceMaximum };
using DEVICE_POWER_STATE = _DEVICE_POWER_STATE;
enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState };
using POWER_STATE_TYPE = _POWER_STATE_TYPE;
// Both members share the same storage and nothing in the union tells them apart. The
// POWER_STATE_TYPE passed beside it says which one to read.
union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};
using POWER_STATE = _POWER_STATE;
enum _POWER_ACTION { PowerActionNone = 0 };
using POWER_ACTION = _POWER_ACTION;
enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PNPBus = 15 };
using INTERFACE_TYPE = _INTERFACE_TYPE;

struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    // The single-bit fields take 23 bits and Reserved the other 9, so together they fill exactly
    // one ULONG. A new flag must take its bit from Reserved to keep the size.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved1 : 1;
    ULONG WakeFromInterrupt : 1;
    ULONG SecureDevice : 1;
    ULONG ChildOfVgaEnabledBridge : 1;
    ULONG DecodeIoOnBoot : 1;
    ULONG Reserved : 9;
    ULONG Address;
    ULONG UINumber;
    // Indexed by system state: the entry for a state is the highest power the device can keep
    // while the system is in it.
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
using DEVICE_CAPABILITIES = _DEVICE_CAPABILITIES;
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;
// Fixes the layout at build time: 16 bytes up to UINumber, 28 for the seven device states, 8 for
// the two wake states and 12 for the latencies make 64.
JM_RECORD(DEVICE_CAPABILITIES, 64);

struct _DEVICE_RELATIONS {
    ULONG Count;
    // Declared with one element but holding Count of them. With 8-byte pointers the array starts
    // at offset 8, so two devices need 8 + 2 * 8 = 24 bytes. Each device in it carries a reference
    // for the receiver to drop.
    PDEVICE_OBJECT Objects[1];
};
using DEVICE_RELATIONS = _DEVICE_RELATIONS;
using PDEVICE_RELATIONS = DEVICE_RELATIONS*;

struct _PNP_BUS_INFORMATION {
    GUID BusTypeGuid;
    INTERFACE_TYPE LegacyBusType;
    ULONG BusNumber;
};
using PNP_BUS_INFORMATION = _PNP_BUS_INFORMATION;
using PPNP_BUS_INFORMATION = PNP_BUS_INFORMATION*;

// An IRP has one of these per driver in the stack, each with the parameters for that driver. The
// completion routine and context must stay the last members, since
// IoCopyCurrentIrpStackLocationToNext copies everything before them.
struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // The members overlap, so read only the one that belongs to the major and minor code of this
    // location. Writing another overwrites it.
    union {
        struct {
            PVOID SecurityContext;
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            // The caller's own address, used by control codes that transfer neither buffered nor
            // direct. It is valid only in the caller's process and must be probed before use.
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            DEVICE_RELATION_TYPE Type;
        } QueryDeviceRelations;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            BUS_QUERY_ID_TYPE IdType;
        } QueryId;
        struct {
            DEVICE_TEXT_TYPE DeviceTextType;
            ULONG LocaleId;
        } QueryDeviceText;
        struct {
            // TRUE when the special use of the device begins, FALSE when it ends, so a driver can
            // keep a count.
            BOOLEAN InPath;
            BOOLEAN Reserved[3];
            ULONG Type;
        } UsageNotification;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        // A view of the same storage as four plain pointers, for requests that have no member of
        // their own.
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    // Holds the routine of the driver above, not of the driver this location is for:
    // IoSetCompletionRoutine writes to the next lower location.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using IO_STACK_LOCATION = _IO_STACK_LOCATION;
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    // Set in DriverEntry by a Plug and Play driver and called for each device it is to serve.
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
};
using DRIVER_EXTENSION = _DRIVER_EXTENSION;
using PDRIVER_EXTENSION = DRIVER_EXTENSION*;

struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;  // the driver's device objects, linked by NextDevice
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;  // the kernel's record of the loaded driver
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_STARTIO DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // 28 entries, indexed by major code. DriverEntry fills in those that the driver handles.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};
using DRIVER_OBJECT = _DRIVER_OBJECT;

struct _DEVOBJ_EXTENSION;
struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    // The device attached above this one, null at the top of a stack. NextDevice is a different
    // chain: it links the devices of one driver, whatever stacks they are in.
    PDEVICE_OBJECT AttachedDevice;
    PIRP CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    // The driver's own data, with the size given to IoCreateDevice. It goes away with the device,
    // so nothing may still use it by then.
    PVOID DeviceExtension;
    ULONG DeviceType;
    // The number of stack locations a request sent to this device needs. Attaching above another
    // device makes it one more than that device's, and IoAllocateIrp must be given at least this
    // many.
    CCHAR StackSize;
    ULONG AlignmentRequirement;
    _DEVOBJ_EXTENSION* DeviceObjectExtension;  // the kernel's record of the device
};
using DEVICE_OBJECT = _DEVICE_OBJECT;

struct _FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    // This and FsContext2 are for the driver to keep its state of one open, set at create and
    // released at close.
    PVOID FsContext;
    PVOID FsContext2;
    UNICODE_STRING FileName;  // what followed the device's path when it was opened ("\jmdcm")
    ULONG Flags;
    PVOID Kernel;  // the kernel's record of the open
};
using FILE_OBJECT = _FILE_OBJECT;

struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        _IRP* MasterIrp;
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    // Must be filled in before IoCompleteRequest, as the result is taken from here.
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    // The number that goes with CurrentStackLocation. The two must move together, as
    // IoSkipCurrentIrpStackLocation does.
    CHAR CurrentLocation;
    // Set when the request is cancelled, before the cancel routine is called. A driver that sets a
    // routine late must check this afterwards, since the cancel may already have passed by.
    BOOLEAN Cancel;
    // The level to pass to IoReleaseCancelSpinLock; a cancel routine is entered with that lock
    // held and has to release it.
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    // Changed only by atomic exchange, see IoSetCancelRoutine. A plain read followed by a write
    // could let the driver and a cancel both believe they own the request.
    volatile PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    union {
        struct {
            union {
                // Free for the driver that currently holds the request. The contents do not
                // survive passing it on.
                PVOID DriverContext[4];
            };
            PVOID Thread;
            // Lets a driver queue the request it holds. CONTAINING_RECORD(entry, IRP,
            // Tail.Overlay.ListEntry) leads back to the IRP.
            LIST_ENTRY ListEntry;
            PIO_STACK_LOCATION CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
    // The kernel's record of where the request came from.
    PVOID Origin;
    ULONG RequestorProcessId;
    UCHAR RequestorBitness;
};
using IRP = _IRP;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp)
{
    return irp->Tail.Overlay.CurrentStackLocation;
}
// Minus one, because the locations are used from the highest address down. The lowest driver has
// no next location, so it must not call this.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp)
{
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Steps back up by one, so that the step down in IoCallDriver hands the next driver this same
// location: from 3 up to 4, and down to 3 again. A driver that skips cannot also set a completion
// routine, since it has no location of its own below.
inline VOID IoSkipCurrentIrpStackLocation(PIRP irp)
{
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION n = IoGetNextIrpStackLocation(irp);
    // Stops before CompletionRoutine and Context. If they were copied, the routine of the driver
    // above would be called a second time for the lower location.
    std::memcpy(n, s, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    // Control was copied with the rest; the pending and invoke bits describe the location above
    // and must not apply to this one.
    n->Control = 0;
}
// Call this before the request is queued or otherwise within reach of another thread, because it
// may be completed and freed at once. The dispatch routine must then return STATUS_PENDING.
inline VOID IoMarkIrpPending(PIRP irp)
{
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
inline VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess, BOOLEAN onError,
                                   BOOLEAN onCancel)
{
    PIO_STACK_LOCATION n = IoGetNextIrpStackLocation(irp);
    n->CompletionRoutine = routine;
    n->Context = context;
    // Starts from zero so that earlier bits do not linger: success and error without cancel give
    // 0x40 | 0x80 = 0xC0. It must follow IoCopyCurrentIrpStackLocationToNext, which clears Control
    // and would turn the routine off again.
    n->Control = 0;
    if (onSuccess) n->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) n->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) n->Control |= SL_INVOKE_ON_CANCEL;
}
// The exchange settles who finishes the request: of a driver that swaps in null and a cancel that
// does the same, just one gets the routine back. A driver that had set a routine and receives null
// must leave the request to the cancel side.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine)
{
    return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_SEQ_CST);
}

NTKERNELAPI_NODISCARD NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, ULONG type,
                                                    ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
NTKERNELAPI VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT device);
// Returns the device that was on top of the stack before, which may be higher than target.
// Requests are passed down to this result, and IoDetachDevice takes it as well; null means that
// the attach failed.
NTKERNELAPI PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
NTKERNELAPI VOID NTAPI IoDetachDevice(PDEVICE_OBJECT target);
NTKERNELAPI PDEVICE_OBJECT NTAPI IoGetAttachedDeviceReference(PDEVICE_OBJECT device);
NTKERNELAPI_NODISCARD NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING device);
NTKERNELAPI_NODISCARD NTSTATUS NTAPI IoDeleteSymbolicLink(PUNICODE_STRING link);

// Moves to the next stack location and calls that driver's dispatch routine. The request may be
// complete and freed on return, so use only the status afterwards.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
#define IoCallDriver(d, i) IofCallDriver((d), (i))
// Walks back up the stack and calls the completion routines on the way. The caller must hold no
// spin lock that those routines might take, and must not touch the request again.
NTKERNELAPI VOID NTAPI IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IoCompleteRequest(i, b) IofCompleteRequest((i), (b))
// The caller gets no location of its own: it fills in the next one, which the first driver called
// receives. Its completion routine frees the request and returns STATUS_MORE_PROCESSING_REQUIRED,
// so that completion goes no further.
NTKERNELAPI PIRP NTAPI IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
NTKERNELAPI VOID NTAPI IoFreeIrp(PIRP irp);
// Makes a request from IoAllocateIrp ready to be sent again, with status as its first IoStatus.
// Only the driver that allocated it may do this, and only when it is not in use.
NTKERNELAPI VOID NTAPI IoReuseIrp(PIRP irp, NTSTATUS status);
// A request the caller waits for: event is set and iosb written when it completes (then it is freed).
NTKERNELAPI PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength, PVOID output,
                                                     ULONG outputLength, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK iosb);
// TRUE means that a cancel routine was called, not that the request has completed; wait for the
// completion as usual.
NTKERNELAPI BOOLEAN NTAPI IoCancelIrp(PIRP irp);
NTKERNELAPI VOID NTAPI IoAcquireCancelSpinLock(PKIRQL irql);
NTKERNELAPI VOID NTAPI IoReleaseCancelSpinLock(KIRQL irql);
// The process that issued the request (its id, and whether it is a 32-bit process).
NTKERNELAPI ULONG NTAPI IoGetRequestorProcessId(PIRP irp);
NTKERNELAPI BOOLEAN NTAPI IoIs32bitProcess(PIRP irp);

// ---- work items ----------------------------------------------------------------------------------
struct _IO_WORKITEM;
using PIO_WORKITEM = _IO_WORKITEM*;
using IO_WORKITEM_ROUTINE = VOID(PDEVICE_OBJECT, PVOID);
using PIO_WORKITEM_ROUTINE = IO_WORKITEM_ROUTINE*;
enum _WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue, HyperCriticalWorkQueue };
using WORK_QUEUE_TYPE = _WORK_QUEUE_TYPE;
NTKERNELAPI PIO_WORKITEM NTAPI IoAllocateWorkItem(PDEVICE_OBJECT device);
NTKERNELAPI VOID NTAPI IoFreeWorkItem(PIO_WORKITEM item);
// Takes work from DISPATCH_LEVEL to a system thread at PASSIVE_LEVEL, where it may wait and use
// paged memory. An item can be queued again only after its routine has begun, and must not be
// freed while queued.
NTKERNELAPI VOID NTAPI IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue, PVOID context);

// ---- MDLs and user buffers -----------------------------------------------------------------------
struct _MDL {
    _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID Process;  // the process whose address StartVa is (user addresses)
    // Meaningful only while the flags say that the buffer is mapped or comes from nonpaged pool;
    // MmGetSystemAddressForMdlSafe takes care of that.
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
using MDL = _MDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008

// Named after what happens to the memory, not to the device: a read request fills the buffer and
// therefore needs IoWriteAccess.
enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess, IoModifyAccess };
using LOCK_OPERATION = _LOCK_OPERATION;
enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
using MEMORY_CACHING_TYPE = _MEMORY_CACHING_TYPE;
enum _MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
using MM_PAGE_PRIORITY = _MM_PAGE_PRIORITY;
#define MdlMappingNoExecute 0x40000000

// Only describes the range; the pages are neither checked nor locked yet. Lock them with
// MmProbeAndLockPages, or use MmBuildMdlForNonPagedPool for pool memory.
NTKERNELAPI PMDL NTAPI IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, PIRP irp);
NTKERNELAPI VOID NTAPI IoFreeMdl(PMDL mdl);
NTKERNELAPI VOID NTAPI MmBuildMdlForNonPagedPool(PMDL mdl);
// Locks the pages an MDL describes. mode UserMode: the address is the requestor's and is probed first.
// Returns STATUS_SUCCESS or STATUS_ACCESS_VIOLATION (where Windows raises it).
NTKERNELAPI_NODISCARD NTSTATUS NTAPI MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
// Only for an MDL that was locked successfully, and before IoFreeMdl. An MDL built for nonpaged
// pool was not locked and must not be passed here.
NTKERNELAPI VOID NTAPI MmUnlockPages(PMDL mdl);
NTKERNELAPI PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, PVOID address,
                                                     ULONG bugCheck, ULONG priority);
NTKERNELAPI VOID NTAPI MmUnmapLockedPages(PVOID address, PMDL mdl);
// The system address of the MDL's buffer (mapping locked user pages when needed); null on failure.
NTKERNELAPI PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
inline ULONG MmGetMdlByteCount(PMDL mdl)
{
    return mdl->ByteCount;
}
inline PVOID MmGetMdlVirtualAddress(PMDL mdl)
{
    // StartVa 0x10000 with ByteOffset 0x234 gives 0x10234. For a user buffer this is an address in
    // the requestor's process, so code on another thread needs MmGetSystemAddressForMdlSafe
    // instead.
    return static_cast<PCHAR>(mdl->StartVa) + mdl->ByteOffset;
}
// Checks that a user address range of the requestor may be read / written (alignment in bytes).
// Returns STATUS_SUCCESS, STATUS_ACCESS_VIOLATION or STATUS_DATATYPE_MISALIGNMENT.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI ProbeForRead(const volatile VOID* address, SIZE_T length, ULONG alignment);
NTKERNELAPI_NODISCARD NTSTATUS NTAPI ProbeForWrite(volatile VOID* address, SIZE_T length, ULONG alignment);

// ---- registry ------------------------------------------------------------------------------------
struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    // When set, ObjectName is relative to this key; otherwise it must be a full path.
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using OBJECT_ATTRIBUTES = _OBJECT_ATTRIBUTES;
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
#define OBJ_INHERIT 0x00000002L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_KERNEL_HANDLE 0x00000200L
// p is evaluated six times, so pass a plain pointer. The do-while makes it one statement that fits
// an unbraced if. Only the pointer to the name is stored, so the string must last until the call
// that uses the attributes.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = nullptr;  \
    } while (0)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#ifndef KEY_READ  // also in <windows.h>, for code that includes both
// The standard read right 0x20000 with query value 0x1, enumerate 0x8 and notify 0x10. KEY_WRITE
// adds set value 0x2 and create subkey 0x4 to 0x20000 instead.
#define KEY_READ 0x20019
#endif
#ifndef KEY_WRITE
#define KEY_WRITE 0x20006
#endif
#ifndef KEY_ALL_ACCESS
#define KEY_ALL_ACCESS 0xF003F
#endif
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

enum _KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation = 0, KeyValueFullInformation, KeyValuePartialInformation };
using KEY_VALUE_INFORMATION_CLASS = _KEY_VALUE_INFORMATION_CLASS;
enum _KEY_INFORMATION_CLASS { KeyBasicInformation = 0, KeyNodeInformation, KeyFullInformation };
using KEY_INFORMATION_CLASS = _KEY_INFORMATION_CLASS;

struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    // The first byte of DataLength bytes. For a REG_DWORD the buffer needs 12 + 4 = 16 bytes. A
    // string's terminator is there only if it was stored, so do not rely on it.
    UCHAR Data[1];
};
using KEY_VALUE_PARTIAL_INFORMATION = _KEY_VALUE_PARTIAL_INFORMATION;
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
JM_FIELD(KEY_VALUE_PARTIAL_INFORMATION, Data, 12);

struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;  // bytes
    // Not terminated, so go by NameLength. A key name of five characters has a NameLength of 10
    // and fills 16 + 10 = 26 bytes.
    WCHAR Name[1];
};
using KEY_BASIC_INFORMATION = _KEY_BASIC_INFORMATION;
using PKEY_BASIC_INFORMATION = KEY_BASIC_INFORMATION*;
JM_FIELD(KEY_BASIC_INFORMATION, Name, 16);

// Kernel handles (OBJ_KERNEL_HANDLE or not: all live in the System process's handle table).
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG titleIndex,
                                              PUNICODE_STRING className, ULONG options, PULONG disposition);
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                                                  ULONG length, PULONG resultLength);
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwSetValueKey(HANDLE key, PUNICODE_STRING name, ULONG titleIndex, ULONG type, PVOID data, ULONG size);
// index counts from 0 until STATUS_NO_MORE_ENTRIES. Subkeys added or removed during the loop shift
// the numbers, so one may be missed or seen twice.
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length,
                                                 PULONG resultLength);
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwDeleteValueKey(HANDLE key, PUNICODE_STRING name);
NTSYSAPI_NODISCARD NTSTATUS NTAPI ZwClose(HANDLE handle);

// ---- Plug and Play -------------------------------------------------------------------------------
enum _DEVICE_REGISTRY_PROPERTY {
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID,
    DevicePropertyCompatibleIDs,
    DevicePropertyBootConfiguration,
    DevicePropertyBootConfigurationTranslated,
    DevicePropertyClassName,
    DevicePropertyClassGuid,
    DevicePropertyDriverKeyName,
    DevicePropertyManufacturer,
    DevicePropertyFriendlyName,
    DevicePropertyLocationInformation,
    DevicePropertyPhysicalDeviceObjectName,
    DevicePropertyBusTypeGuid,
    DevicePropertyLegacyBusType,
    DevicePropertyBusNumber,
    DevicePropertyEnumeratorName
};
using DEVICE_REGISTRY_PROPERTY = _DEVICE_REGISTRY_PROPERTY;

// Two-call pattern: a too small (or null) buffer gives STATUS_BUFFER_TOO_SMALL with resultLength set.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                                         PULONG resultLength);
// The interface's symbolic link comes back in link (allocated; RtlFreeUnicodeString frees it).
NTKERNELAPI_NODISCARD NTSTATUS NTAPI IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* interfaceClass, PUNICODE_STRING reference,
                                                               PUNICODE_STRING link);
// Takes the link that IoRegisterDeviceInterface returned, so keep that string until the interface
// has been disabled. Registering alone does not enable it.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable);
// Only announces a change and returns; the new list is then asked for with
// IRP_MN_QUERY_DEVICE_RELATIONS. A bus driver updates its own list before calling this.
NTKERNELAPI VOID NTAPI IoInvalidateDeviceRelations(PDEVICE_OBJECT pdo, DEVICE_RELATION_TYPE type);

// ---- power ---------------------------------------------------------------------------------------
using REQUEST_POWER_COMPLETE = VOID(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID, PIO_STATUS_BLOCK);
using PREQUEST_POWER_COMPLETE = REQUEST_POWER_COMPLETE*;
// Returns the previous state. Report a rise in power after the device has reached it, and a fall
// before the device is turned down.
NTKERNELAPI POWER_STATE NTAPI PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);
NTKERNELAPI VOID NTAPI PoStartNextPowerIrp(PIRP irp);
// Used for power requests in place of IoCallDriver. The stack location must be prepared first, by
// a skip or a copy, in the same way.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
// Sends a power request to the top of pdo's stack on a worker; completion is called when it is done.
NTKERNELAPI_NODISCARD NTSTATUS NTAPI PoRequestPowerIrp(PDEVICE_OBJECT pdo, UCHAR minor, POWER_STATE state,
                                                       PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* irp);
