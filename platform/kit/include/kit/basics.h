// Small kernel classes: counted strings, spin locks, intrusive lists with spin locks, IRPs, the
// remove lock, pending-request lists with cancel, timers, DPCs and registry keys.
#pragma once

#include <wdm.h>

#include "jmnt/checks.h"

#include <new>

namespace kit {

// Placement in pool: new (NonPagedPool, PoolTag("Jfob")) T(...); free with kit::destroy.
struct PoolPlacement {
    POOL_TYPE type;
    ULONG tag;
};

template <class T, class... Args>
T* allocate(POOL_TYPE type, ULONG tag, Args&&... args)
{
    void* p = ExAllocatePoolWithTag(type, sizeof(T), tag);
    return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}

template <class T>
void destroy(T* p, ULONG tag)
{
    if (!p) return;
    p->~T();
    ExFreePoolWithTag(p, tag);
}

// A UNICODE_STRING that owns its buffer (pool).
class CountedString {
public:
    explicit CountedString(POOL_TYPE pool = PagedPool, ULONG tag = PoolTag("KStr")) : pool_(pool), tag_(tag) {}
    ~CountedString() { clear(); }
    CountedString(const CountedString&) = delete;
    CountedString& operator=(const CountedString&) = delete;

    [[nodiscard]] NTSTATUS assign(PCWSTR text);
    [[nodiscard]] NTSTATUS assign(PCUNICODE_STRING text);
    [[nodiscard]] NTSTATUS append(PCWSTR text);
    [[nodiscard]] NTSTATUS append(PCUNICODE_STRING text);
    [[nodiscard]] NTSTATUS appendNumber(ULONG value, ULONG base = 10);
    bool equals(PCWSTR text, bool ignoreCase) const;
    void clear();

    PUNICODE_STRING get() noexcept { return &s_; }
    PCUNICODE_STRING get() const noexcept { return &s_; }
    operator PUNICODE_STRING() noexcept { return &s_; }
    PCWSTR text() const noexcept { return s_.Buffer ? s_.Buffer : u""; }
    USHORT length() const noexcept { return s_.Length / sizeof(WCHAR); }
    bool empty() const noexcept { return s_.Length == 0; }

private:
    [[nodiscard]] NTSTATUS reserve(SIZE_T characters);
    POOL_TYPE pool_;
    ULONG tag_;
    UNICODE_STRING s_{0, 0, nullptr};
};

class SpinLock {
public:
    SpinLock() { KeInitializeSpinLock(&lock_); }
    void lock() { KeAcquireSpinLock(&lock_, &irql_); }
    void unlock() { KeReleaseSpinLock(&lock_, irql_); }
    PKSPIN_LOCK get() noexcept { return &lock_; }
    // Debug builds: reports a broken kernel rule unless the calling thread holds the lock (where
    // code relies on its caller holding it).
    void assertHeld() const
    {
#ifndef NDEBUG
        if (!jmnt::spinLockHeld(&lock_)) jmnt::reportViolation("code that needs a spin lock runs without it");
#endif
    }

private:
    KSPIN_LOCK lock_;
    KIRQL irql_ = PASSIVE_LEVEL;
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& l) : l_(l) { l_.lock(); }
    ~SpinLockGuard() { l_.unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& l_;
};

// An intrusive list of T (linked through its LIST_ENTRY member Link) guarded by a spin lock. The
// unlocked operations are for callers that hold lock() themselves.
template <class T, LIST_ENTRY T::*Link>
class LockedList {
public:
    LockedList() { InitializeListHead(&head_); }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    SpinLock& lock() noexcept { return lock_; }
    void insertTail(T* item)
    {
        SpinLockGuard g(lock_);
        insertTailUnlocked(item);
    }
    void insertHead(T* item)
    {
        SpinLockGuard g(lock_);
        InsertHeadList(&head_, &(item->*Link));
        ++count_;
    }
    // Null when empty.
    T* removeHead()
    {
        SpinLockGuard g(lock_);
        return removeHeadUnlocked();
    }
    void remove(T* item)
    {
        SpinLockGuard g(lock_);
        removeUnlocked(item);
    }
    bool isEmpty()
    {
        SpinLockGuard g(lock_);
        return IsListEmpty(&head_);
    }
    ULONG count()
    {
        SpinLockGuard g(lock_);
        return count_;
    }
    // Calls f(item) for each item under the lock; f returns false to stop.
    template <class F>
    void forEach(F f)
    {
        SpinLockGuard g(lock_);
        for (PLIST_ENTRY e = head_.Flink; e != &head_;) {
            PLIST_ENTRY next = e->Flink;
            if (!f(item(e))) break;
            e = next;
        }
    }
    // Removes and returns the first item for which f(item) holds (null: none).
    template <class F>
    T* removeFirst(F f)
    {
        SpinLockGuard g(lock_);
        for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink) {
            if (f(item(e))) {
                removeUnlocked(item(e));
                return item(e);
            }
        }
        return nullptr;
    }

    // The first item for which f(item) holds (null: none); the caller holds lock().
    template <class F>
    T* findUnlocked(F f)
    {
        lock_.assertHeld();
        for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink)
            if (f(item(e))) return item(e);
        return nullptr;
    }

    void insertTailUnlocked(T* item)
    {
        lock_.assertHeld();
        InsertTailList(&head_, &(item->*Link));
        ++count_;
    }
    T* removeHeadUnlocked()
    {
        lock_.assertHeld();
        if (IsListEmpty(&head_)) return nullptr;
        --count_;
        return item(RemoveHeadList(&head_));
    }
    void removeUnlocked(T* item)
    {
        lock_.assertHeld();
        RemoveEntryList(&(item->*Link));
        InitializeListHead(&(item->*Link));
        --count_;
    }

private:
    static T* item(PLIST_ENTRY e)
    {
        const auto offset = reinterpret_cast<std::size_t>(&(static_cast<T*>(nullptr)->*Link));
        return reinterpret_cast<T*>(reinterpret_cast<PCHAR>(e) - offset);
    }
    SpinLock lock_;
    LIST_ENTRY head_;
    ULONG count_ = 0;
};

// A request: accessors for its current stack location, buffers and requestor.
class Irp {
public:
    explicit Irp(PIRP irp) noexcept : irp_(irp) {}
    PIRP get() const noexcept { return irp_; }
    operator PIRP() const noexcept { return irp_; }
    PIO_STACK_LOCATION stack() const noexcept { return IoGetCurrentIrpStackLocation(irp_); }
    PIO_STACK_LOCATION next() const noexcept { return IoGetNextIrpStackLocation(irp_); }
    UCHAR major() const noexcept { return stack()->MajorFunction; }
    UCHAR minor() const noexcept { return stack()->MinorFunction; }
    ULONG ioctlCode() const noexcept { return stack()->Parameters.DeviceIoControl.IoControlCode; }
    ULONG inputLength() const noexcept { return stack()->Parameters.DeviceIoControl.InputBufferLength; }
    ULONG outputLength() const noexcept { return stack()->Parameters.DeviceIoControl.OutputBufferLength; }
    ULONG readLength() const noexcept { return stack()->Parameters.Read.Length; }
    ULONG writeLength() const noexcept { return stack()->Parameters.Write.Length; }
    PVOID systemBuffer() const noexcept { return irp_->AssociatedIrp.SystemBuffer; }
    PFILE_OBJECT fileObject() const noexcept { return stack()->FileObject; }
    [[nodiscard]] NTSTATUS status() const noexcept { return irp_->IoStatus.Status; }
    void setStatus(NTSTATUS s) noexcept { irp_->IoStatus.Status = s; }
    ULONG_PTR information() const noexcept { return irp_->IoStatus.Information; }
    void setInformation(ULONG_PTR n) noexcept { irp_->IoStatus.Information = n; }
    ULONG requestorProcessId() const noexcept { return IoGetRequestorProcessId(irp_); }
    bool is32bitRequestor() const noexcept { return IoIs32bitProcess(irp_) != FALSE; }
    // Completes with status (Information unchanged) and returns status (which may be dropped).
    NTSTATUS complete(NTSTATUS status) const
    {
        irp_->IoStatus.Status = status;
        IoCompleteRequest(irp_, IO_NO_INCREMENT);
        return status;
    }
    // Sends the request to lower with this location copied, waits for it (PASSIVE_LEVEL) and keeps
    // it: the caller completes it afterwards.
    [[nodiscard]] NTSTATUS forwardAndWait(PDEVICE_OBJECT lower) const;

private:
    PIRP irp_;
};

// The remove lock: every request holds it while it runs; removal waits until all have let go, and
// after that every acquisition fails.
class RemoveLock {
public:
    RemoveLock();
    [[nodiscard]] NTSTATUS acquire();
    void release();
    // At REMOVE_DEVICE, by the holder of one acquisition: refuses new ones, gives up the caller's and
    // waits until every other holder has released.
    void releaseAndWait();
    bool removing() const noexcept { return __atomic_load_n(&removed_, __ATOMIC_ACQUIRE) != 0; }

private:
    LONG count_;
    LONG removed_;
    KEVENT idle_;
};

// Pending requests with the cancel pattern: a request sits in the list with a cancel routine; it is
// completed exactly once, by whoever takes it out (a completer that cleared the cancel routine, or the
// cancel routine). A completed request releases its hold on removeLock (when given).
class PendingIrpList {
public:
    explicit PendingIrpList(RemoveLock* removeLock = nullptr);
    PendingIrpList(const PendingIrpList&) = delete;
    PendingIrpList& operator=(const PendingIrpList&) = delete;

    // Marks irp pending and leaves it in the list; returns STATUS_PENDING (a request cancelled before its
    // cancel routine was in place is completed with STATUS_CANCELLED at once).
    [[nodiscard]] NTSTATUS pend(PIRP irp);
    // Takes the first request for which f(irp) holds and whose cancel routine could be cleared; the
    // caller completes it with complete(). Null: none.
    template <class F>
    PIRP take(F f)
    {
        for (;;) {
            bool cancelling = false;
            PIRP irp = nullptr;
            {
                SpinLockGuard g(lock_);
                for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink) {
                    PIRP candidate = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
                    if (!f(candidate)) continue;
                    if (IoSetCancelRoutine(candidate, nullptr) == nullptr) {
                        cancelling = true;  // its cancel routine runs and completes it
                        continue;
                    }
                    unlink(candidate);
                    irp = candidate;
                    break;
                }
            }
            if (irp || !cancelling) return irp;
            return nullptr;
        }
    }
    PIRP takeFirst()
    {
        return take([](PIRP) { return true; });
    }
    // Completes a request taken from the list and releases the remove lock.
    void complete(PIRP irp, NTSTATUS status, ULONG_PTR information);
    // Completes every request (of file, or all) with status.
    ULONG completeAll(NTSTATUS status, PFILE_OBJECT file = nullptr);
    ULONG count();

private:
    static VOID cancelRoutine(PDEVICE_OBJECT device, PIRP irp);
    void unlink(PIRP irp);
    SpinLock lock_;
    LIST_ENTRY head_;
    ULONG count_ = 0;
    RemoveLock* removeLock_;
};

// A DPC calling fn(context, argument1, argument2) at DISPATCH_LEVEL.
class Dpc {
public:
    using Routine = void (*)(void* context, PVOID argument1, PVOID argument2);
    Dpc(Routine fn, void* context);
    // False when it is already queued.
    bool request(PVOID argument1 = nullptr, PVOID argument2 = nullptr) { return KeInsertQueueDpc(&dpc_, argument1, argument2) != FALSE; }
    bool cancel() { return KeRemoveQueueDpc(&dpc_) != FALSE; }
    PKDPC get() noexcept { return &dpc_; }

private:
    static VOID thunk(PKDPC, PVOID context, PVOID a1, PVOID a2);
    KDPC dpc_;
    Routine fn_;
    void* context_;
};

// A kernel timer whose expiry runs fn(context) in a DPC.
class Timer {
public:
    using Routine = void (*)(void* context);
    Timer(Routine fn, void* context);
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // Relative due time in milliseconds; period 0: once. True when it was set already.
    bool start(ULONG dueMs, ULONG periodMs = 0);
    // Relative or absolute due time in 100 ns units as KeSetTimer takes it.
    bool startAt(LARGE_INTEGER due, ULONG periodMs = 0);
    // True when it was set (and will not run now).
    bool cancel() { return KeCancelTimer(&timer_) != FALSE; }
    bool signalled() { return KeReadStateTimer(&timer_) != FALSE; }
    PKTIMER get() noexcept { return &timer_; }

private:
    static VOID thunk(PKDPC, PVOID context, PVOID, PVOID);
    KTIMER timer_;
    KDPC dpc_;
    Routine fn_;
    void* context_;
};

// A registry key opened with ZwOpenKey/ZwCreateKey; closed when destroyed.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // path: absolute ("\Registry\Machine\...") or, with parent, relative to it.
    [[nodiscard]] NTSTATUS open(PCWSTR path, ACCESS_MASK access = KEY_READ, RegistryKey* parent = nullptr);
    [[nodiscard]] NTSTATUS create(PCWSTR path, ACCESS_MASK access = KEY_ALL_ACCESS, RegistryKey* parent = nullptr, bool* created = nullptr);
    void close();
    bool isOpen() const noexcept { return handle_ != nullptr; }
    HANDLE handle() const noexcept { return handle_; }

    // Reads a value's data into data (capacity bytes): STATUS_BUFFER_OVERFLOW when it does not fit (size
    // then tells what it needs). type may be null.
    [[nodiscard]] NTSTATUS queryValue(PCWSTR name, PVOID data, ULONG capacity, ULONG* size, ULONG* type = nullptr);
    [[nodiscard]] NTSTATUS queryDword(PCWSTR name, ULONG& value);
    [[nodiscard]] NTSTATUS setValue(PCWSTR name, ULONG type, const void* data, ULONG size);
    [[nodiscard]] NTSTATUS setDword(PCWSTR name, ULONG value) { return setValue(name, REG_DWORD, &value, sizeof value); }
    // The name of subkey index (growing its buffer as the size rules ask); STATUS_NO_MORE_ENTRIES past the end.
    [[nodiscard]] NTSTATUS subkeyName(ULONG index, CountedString& name);

private:
    HANDLE handle_ = nullptr;
};

}  // namespace kit
