/*
 * Wraps kernel primitives in small classes: growable counted strings, synchronous IRP forwarding,
 * a lock that drains before removal, cancellable pending requests, DPC and timer callbacks, and
 * registry access. The request parts interlock: a pended IRP stays linked in the list until one
 * party unlinks it under the list's spin lock, and that party completes it and then gives back the
 * remove-lock acquisition it carried. Removal can therefore wait in releaseAndWait until the last
 * such request has ended. Strings and registry calls report failure through NTSTATUS, and
 * subkeyName hands its result over through CountedString::assign.
 */
#include "kit/basics.h"

namespace kit {

// ---- CountedString --------------------------------------------------------------------------------

NTSTATUS CountedString::reserve(SIZE_T characters)
{
    // Room for the terminator is counted here but never in Length. The byte limit keeps
    // MaximumLength within a USHORT: 32766 characters need 65534 bytes and pass, 32767 need 65536
    // and are refused.
    const SIZE_T bytes = (characters + 1) * sizeof(WCHAR);
    if (bytes > 0xFFFE) return STATUS_INVALID_PARAMETER;
    if (bytes <= s_.MaximumLength) return STATUS_SUCCESS;
    auto* b = static_cast<PWSTR>(ExAllocatePoolWithTag(pool_, bytes, tag_));
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    if (s_.Buffer) {
        RtlCopyMemory(b, s_.Buffer, s_.Length);
        ExFreePoolWithTag(s_.Buffer, tag_);
    }
    // Covers the first allocation too, where Length is 0 and nothing was copied, so the buffer is
    // terminated from the start.
    b[s_.Length / sizeof(WCHAR)] = 0;
    s_.Buffer = b;
    s_.MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

void CountedString::clear()
{
    if (s_.Buffer) ExFreePoolWithTag(s_.Buffer, tag_);
    s_ = UNICODE_STRING{0, 0, nullptr};
}

NTSTATUS CountedString::assign(PCWSTR text)
{
    // Only the length is reset, so the existing buffer is reused when it is large enough. A null
    // text gives an empty string.
    s_.Length = 0;
    return append(text);
}

NTSTATUS CountedString::assign(PCUNICODE_STRING text)
{
    s_.Length = 0;
    return append(text);
}

NTSTATUS CountedString::append(PCWSTR text)
{
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, text);
    return append(&u);
}

NTSTATUS CountedString::append(PCUNICODE_STRING text)
{
    // Adding a null or empty text still goes through reserve, because the terminator written at
    // the end needs a buffer. Appending "cde" to "ab" gives n = 3, reserves 5 characters (12
    // bytes) and leaves Length at 10.
    const SIZE_T n = text ? text->Length / sizeof(WCHAR) : 0;
    if (NTSTATUS s = reserve(length() + n); !NT_SUCCESS(s)) return s;
    if (n) RtlCopyMemory(s_.Buffer + length(), text->Buffer, n * sizeof(WCHAR));
    s_.Length = static_cast<USHORT>(s_.Length + n * sizeof(WCHAR));
    s_.Buffer[length()] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CountedString::appendNumber(ULONG value, ULONG base)
{
    // Base 2 is the longest case: 32 digits for a ULONG plus a terminator, 33 of the 34 places.
    WCHAR digits[34];
    UNICODE_STRING u{0, sizeof digits, digits};
    if (NTSTATUS s = RtlIntegerToUnicodeString(value, base, &u); !NT_SUCCESS(s)) return s;
    return append(&u);
}

bool CountedString::equals(PCWSTR text, bool ignoreCase) const
{
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, text);
    return RtlEqualUnicodeString(&s_, &u, ignoreCase) != FALSE;
}

// ---- Irp ------------------------------------------------------------------------------------------

namespace {

// Stops completion processing at this driver, so the IRP still belongs to the caller of
// forwardAndWait, who can read its status and has to complete it.
NTSTATUS signalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS Irp::forwardAndWait(PDEVICE_OBJECT lower) const
{
    // The event lives on this stack, so the function must not return while the lower driver could
    // still signal it. The KernelMode wait also keeps the stack from being paged out. Call it only
    // where blocking is allowed.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp_);
    IoSetCompletionRoutine(irp_, signalDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp_) == STATUS_PENDING) {
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable: ends when signalled
    }
    return irp_->IoStatus.Status;
}

// ---- RemoveLock -----------------------------------------------------------------------------------

RemoveLock::RemoveLock() : count_(1), removed_(0)
{
    // The count starts at 1, the lock's own share, so it cannot reach zero and signal idle_ before
    // releaseAndWait gives that share up.
    KeInitializeEvent(&idle_, NotificationEvent, FALSE);
}

NTSTATUS RemoveLock::acquire()
{
    // Counting first and testing afterwards matters: tested the other way round, removal could
    // begin and finish its wait between the two steps. A refused caller has its count taken back
    // here and must not call release.
    InterlockedIncrement(&count_);
    if (__atomic_load_n(&removed_, __ATOMIC_ACQUIRE)) {
        if (InterlockedDecrement(&count_) == 0) KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void RemoveLock::release()
{
    if (InterlockedDecrement(&count_) == 0) KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
}

void RemoveLock::releaseAndWait()
{
    // The caller must hold one acquisition itself. With one other request outstanding the count is
    // 3 (own share, caller, request); the two releases leave 1, and the wait ends when that
    // request releases.
    __atomic_store_n(&removed_, 1, __ATOMIC_RELEASE);
    release();                                                                   // the caller's acquisition
    release();                                                                   // the lock's own count
    (void)KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable: ends when idle
}

// ---- PendingIrpList -------------------------------------------------------------------------------

PendingIrpList::PendingIrpList(RemoveLock* removeLock) : removeLock_(removeLock)
{
    InitializeListHead(&head_);
}

void PendingIrpList::unlink(PIRP irp)
{
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    // An entry linked to itself is the mark for "no longer in the list", which pend and
    // cancelRoutine test under lock_ to see whether someone else already took the request.
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    --count_;
}

NTSTATUS PendingIrpList::pend(PIRP irp)
{
    irp->IoStatus.Information = 0;
    // Lets the static cancelRoutine find its list from nothing but the IRP.
    irp->Tail.Overlay.DriverContext[0] = this;
    IoMarkIrpPending(irp);
    {
        SpinLockGuard g(lock_);
        InsertTailList(&head_, &irp->Tail.Overlay.ListEntry);
        ++count_;
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoSetCancelRoutine(irp, cancelRoutine);
    // A non-null result means the cancel routine was still in place and will not run, so the
    // cancellation has to be finished here. A null result means another party already removed the
    // routine and deals with the request.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before the routine was in place: nobody else will complete it.
        IoReleaseCancelSpinLock(irql);
        // The request may have been taken from the list in the meantime; only the one who unlinks
        // it may complete it, otherwise it would be completed twice.
        bool mine = false;
        {
            SpinLockGuard g(lock_);
            if (irp->Tail.Overlay.ListEntry.Flink != &irp->Tail.Overlay.ListEntry) {
                unlink(irp);
                mine = true;
            }
        }
        if (mine) complete(irp, STATUS_CANCELLED, 0);
        // The IRP is already marked pending, so STATUS_PENDING is returned even though it was
        // completed with STATUS_CANCELLED.
        return STATUS_PENDING;
    }
    IoReleaseCancelSpinLock(irql);
    return STATUS_PENDING;
}

VOID PendingIrpList::cancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    // The I/O manager calls this with the cancel spin lock held. It is dropped before lock_ is
    // taken, so the two are not nested and completion runs under neither.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<PendingIrpList*>(irp->Tail.Overlay.DriverContext[0]);
    bool mine = false;
    {
        SpinLockGuard g(self->lock_);
        if (irp->Tail.Overlay.ListEntry.Flink != &irp->Tail.Overlay.ListEntry) {
            self->unlink(irp);
            mine = true;
        }
    }
    if (mine) self->complete(irp, STATUS_CANCELLED, 0);
}

void PendingIrpList::complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Comes last: this release may let a waiting removal go on and delete the device that contains
    // the list. The IRP must not be touched after IoCompleteRequest either.
    if (removeLock_) removeLock_->release();
}

ULONG PendingIrpList::completeAll(NTSTATUS status, PFILE_OBJECT file)
{
    ULONG n = 0;
    // Requests are taken and completed one by one until none matches; a null file matches every
    // request.
    while (PIRP irp = take([file](PIRP i) { return !file || IoGetCurrentIrpStackLocation(i)->FileObject == file; })) {
        complete(irp, status, 0);
        ++n;
    }
    return n;
}

ULONG PendingIrpList::count()
{
    SpinLockGuard g(lock_);
    return count_;
}

// ---- Dpc and Timer --------------------------------------------------------------------------------

Dpc::Dpc(Routine fn, void* context) : fn_(fn), context_(context)
{
    // The object's own address is registered as context, so it must neither move nor be destroyed
    // while the DPC can still run.
    KeInitializeDpc(&dpc_, thunk, this);
}

VOID Dpc::thunk(PKDPC, PVOID context, PVOID a1, PVOID a2)
{
    auto* self = static_cast<Dpc*>(context);
    self->fn_(self->context_, a1, a2);
}

Timer::Timer(Routine fn, void* context) : fn_(fn), context_(context)
{
    KeInitializeTimerEx(&timer_, NotificationTimer);
    KeInitializeDpc(&dpc_, thunk, this);
}

VOID Timer::thunk(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<Timer*>(context);
    self->fn_(self->context_);
}

bool Timer::start(ULONG dueMs, ULONG periodMs)
{
    LARGE_INTEGER due;
    // Negative due times are relative, in units of 100 ns: 5 ms becomes -50000. The cast comes
    // before the negation because negating a ULONG would wrap.
    due.QuadPart = -static_cast<LONGLONG>(dueMs) * 10000;
    // Zero would count as an absolute time, so the shortest relative delay is used instead.
    if (due.QuadPart == 0) due.QuadPart = -1;
    return startAt(due, periodMs);
}

bool Timer::startAt(LARGE_INTEGER due, ULONG periodMs)
{
    // True means the timer was already set and this call replaced its due time. A period of 0
    // makes it fire once.
    return KeSetTimerEx(&timer_, due, static_cast<LONG>(periodMs), &dpc_) != FALSE;
}

// ---- RegistryKey ----------------------------------------------------------------------------------

NTSTATUS RegistryKey::open(PCWSTR path, ACCESS_MASK access, RegistryKey* parent)
{
    // Runs before the parent's handle is read, so parent must be a different key object. Without a
    // parent the path has to be a full registry path.
    close();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent ? parent->handle_ : nullptr, nullptr);
    return ZwOpenKey(&handle_, access, &oa);
}

NTSTATUS RegistryKey::create(PCWSTR path, ACCESS_MASK access, RegistryKey* parent, bool* created)
{
    close();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent ? parent->handle_ : nullptr, nullptr);
    ULONG disposition = 0;
    const NTSTATUS s = ZwCreateKey(&handle_, access, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    // On failure disposition normally stays 0, which reads as not created.
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
    return s;
}

void RegistryKey::close()
{
    if (handle_) (void)ZwClose(handle_);  // a handle the key opened: nothing to do when the close fails
    handle_ = nullptr;
}

NTSTATUS RegistryKey::queryValue(PCWSTR name, PVOID data, ULONG capacity, ULONG* size, ULONG* type)
{
    if (size) *size = 0;
    if (!handle_) return STATUS_INVALID_HANDLE;
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG needed = 0;
    // Asks for the size only, so "buffer too small" is the expected answer; anything else, such as
    // a missing value, goes back to the caller with size 0.
    NTSTATUS s = ZwQueryValueKey(handle_, &n, KeyValuePartialInformation, nullptr, 0, &needed);
    if (s != STATUS_BUFFER_TOO_SMALL && s != STATUS_BUFFER_OVERFLOW) return s;
    // Set before the capacity check, so a caller with too small a buffer learns the data size it
    // needs. For a DWORD, needed is 16, the header 12 and the size 4.
    if (size) *size = needed - header;
    if (needed - header > capacity) return STATUS_BUFFER_OVERFLOW;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, needed, PoolTag("KReg")));
    if (!info) return STATUS_INSUFFICIENT_RESOURCES;
    s = ZwQueryValueKey(handle_, &n, KeyValuePartialInformation, info, needed, &needed);
    if (NT_SUCCESS(s)) {
        // The value can change between the two queries, so the length is checked again before
        // copying.
        if (info->DataLength <= capacity) RtlCopyMemory(data, info->Data, info->DataLength);
        else s = STATUS_BUFFER_OVERFLOW;
        if (type) *type = info->Type;
        if (size) *size = info->DataLength;
    }
    ExFreePoolWithTag(info, PoolTag("KReg"));
    return s;
}

NTSTATUS RegistryKey::queryDword(PCWSTR name, ULONG& value)
{
    ULONG v = 0, size = 0;
    const NTSTATUS s = queryValue(name, &v, sizeof v, &size);
    if (!NT_SUCCESS(s)) return s;
    // Shorter data is refused here, longer data already in queryValue; value is written only on
    // success. The registry type is not checked.
    if (size != sizeof v) return STATUS_INVALID_PARAMETER;
    value = v;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryKey::setValue(PCWSTR name, ULONG type, const void* data, ULONG size)
{
    if (!handle_) return STATUS_INVALID_HANDLE;
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    return ZwSetValueKey(handle_, &n, 0, type, const_cast<void*>(data), size);
}

NTSTATUS RegistryKey::subkeyName(ULONG index, CountedString& name)
{
    if (!handle_) return STATUS_INVALID_HANDLE;
    ULONG length = sizeof(KEY_BASIC_INFORMATION) + 16;
    for (;;) {
        auto* info = static_cast<PKEY_BASIC_INFORMATION>(ExAllocatePoolWithTag(PagedPool, length, PoolTag("KReg")));
        if (!info) return STATUS_INSUFFICIENT_RESOURCES;
        ULONG needed = 0;
        NTSTATUS s = ZwEnumerateKey(handle_, index, KeyBasicInformation, info, length, &needed);
        if (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL) {
            ExFreePoolWithTag(info, PoolTag("KReg"));
            // Without a larger size to try, the loop would repeat the same call forever.
            if (needed <= length) return STATUS_UNSUCCESSFUL;
            length = needed;
            continue;
        }
        if (NT_SUCCESS(s)) {
            // The enumerated name has no terminator and NameLength is in bytes, so it is wrapped
            // as a counted string and copied before info is freed. An index past the last subkey
            // returns STATUS_NO_MORE_ENTRIES.
            UNICODE_STRING u{static_cast<USHORT>(info->NameLength), static_cast<USHORT>(info->NameLength), info->Name};
            s = name.assign(&u);
        }
        ExFreePoolWithTag(info, PoolTag("KReg"));
        return s;
    }
}

}  // namespace kit
