// The daemon tests' driver (tests only): per-file records, pending requests that another client
// completes, address ranges owned by files, and shared words locked by MDLs and written at
// DISPATCH_LEVEL together with a client's event.
#include <jmnt/requests.h>
#include <kit/kit.h>
#include <kit/testing/test_driver.h>

#include "simtestdriver.h"

namespace {

// Each pool block here is allocated and freed with this same tag, as ExFreePoolWithTag expects.
constexpr ULONG kTag = PoolTag("Jsim");

// One allocated address range, linked into ranges_. The file pointer is only compared, never
// followed, and cleanup of that file removes its ranges. Handles count up from 1, which leaves 0
// free to mean no range.
struct Range {
    LIST_ENTRY link;
    PFILE_OBJECT file;
    ULONGLONG handle;
};

// Requests arrive in onDeviceControl, and what they leave behind (pended IRPs, ranges, the event
// with its two words) is tied to the file that made it, so onCleanup can undo it per file. Two
// locks split the state: rangeLock_ covers the range list and handle counter, lock_ covers the
// event and words that fire uses.
class SimTestDevice final : public kit::PnpDevice {
public:
    SimTestDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo), pending_(&removeLock())
    {
        KeInitializeSpinLock(&lock_);
        InitializeListHead(&ranges_);
    }
    // A null file makes freeRanges drop every range, whoever owns it. closeWords does nothing
    // harmful if cleanup already ran it, since it finds only null fields.
    ~SimTestDevice() override
    {
        freeRanges(nullptr);
        closeWords();
        // A non-null Buffer doubles as the mark that the notify interface was registered.
        // IoRegisterDeviceInterface allocated that string, so it must be released here.
        if (notifyLink_.Buffer) {
            (void)IoSetDeviceInterfaceState(&notifyLink_, FALSE);  // the device goes either way
            RtlFreeUnicodeString(&notifyLink_);
        }
    }

protected:
    NTSTATUS onCreate(PIRP irp) override
    {
        InterlockedIncrement(&files_);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    // Runs when the last handle to the file is closed. Pended requests must be ended here rather
    // than in onClose, because close arrives only after the file's outstanding IRPs have
    // completed.
    NTSTATUS onCleanup(PIRP irp) override
    {
        PFILE_OBJECT file = kit::Irp(irp).fileObject();
        pending_.completeAll(STATUS_CANCELLED, file);
        freeRanges(file);
        if (wordsFile_ == file) closeWords();
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    // The count drops here and not at cleanup, so a file whose handles are closed still counts
    // until its last reference goes.
    NTSTATUS onClose(PIRP irp) override
    {
        InterlockedDecrement(&files_);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    // Without a file argument this ends the pended requests of all clients, not just one file's.
    NTSTATUS onRemove(PIRP) override
    {
        pending_.completeAll(STATUS_DELETE_PENDING);
        return STATUS_SUCCESS;
    }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }
    NTSTATUS onDeviceControl(PIRP irp) override;

private:
    NTSTATUS localHostInfo(PIRP irp, PUCHAR b, ULONG in);
    NTSTATUS allocateRange(PIRP irp, PUCHAR b, ULONG in);
    NTSTATUS freeRange(PIRP irp, PUCHAR b, ULONG in);
    NTSTATUS openWords(PIRP irp, PUCHAR b, ULONG in);
    NTSTATUS fire(PIRP irp, PUCHAR b, ULONG out);

    ULONG countRanges()
    {
        kit::SpinLockGuard g(rangeLock_);
        ULONG n = 0;
        for (PLIST_ENTRY e = ranges_.Flink; e != &ranges_; e = e->Flink) ++n;
        return n;
    }
    // Frees the ranges of one file, or all of them when file is null. Each pass unlinks one match
    // under the lock, frees it after the lock is released, then starts again from the list head,
    // because the list may have changed meanwhile. It ends when a full pass finds no match.
    void freeRanges(PFILE_OBJECT file)
    {
        for (;;) {
            Range* victim = nullptr;
            {
                kit::SpinLockGuard g(rangeLock_);
                for (PLIST_ENTRY e = ranges_.Flink; e != &ranges_; e = e->Flink) {
                    Range* r = CONTAINING_RECORD(e, Range, link);
                    if (file && r->file != file) continue;
                    RemoveEntryList(&r->link);
                    victim = r;
                    break;
                }
            }
            if (!victim) return;
            ExFreePoolWithTag(victim, kTag);
        }
    }
    // Takes the fields into locals and clears them under lock_, so fire sees either a complete set
    // or none. Since fire writes the words only while holding that lock, nobody is still using the
    // mappings once it is released and the pages can be unlocked.
    void closeWords()
    {
        KIRQL irql;
        KeAcquireSpinLock(&lock_, &irql);
        PKEVENT event = event_;
        PMDL mdls[2] = {mdls_[0], mdls_[1]};
        event_ = nullptr;
        mdls_[0] = mdls_[1] = nullptr;
        words_[0] = words_[1] = nullptr;
        wordsFile_ = nullptr;
        KeReleaseSpinLock(&lock_, irql);
        if (event) ObDereferenceObject(event);
        // Unlocking also removes the system mapping that words_ pointed to, so it must come before
        // the MDL is freed. The slots are null when no words were open.
        for (PMDL m : mdls) {
            if (!m) continue;
            MmUnlockPages(m);
            IoFreeMdl(m);
        }
    }

    kit::PendingIrpList pending_;
    kit::SpinLock rangeLock_;
    LIST_ENTRY ranges_;
    ULONGLONG nextRange_ = 1;
    volatile LONG files_ = 0;
    KSPIN_LOCK lock_;  // the client's event and words
    // Also the busy mark: while it is set, openWords turns further callers away, so one file at a
    // time holds the words.
    PFILE_OBJECT wordsFile_ = nullptr;
    PKEVENT event_ = nullptr;
    PMDL mdls_[2] = {nullptr, nullptr};
    // System-space views of the client's pages, so fire can write them at DISPATCH_LEVEL and in
    // whatever process happens to be current.
    volatile ULONG* words_[2] = {nullptr, nullptr};
    UNICODE_STRING notifyLink_ = {};
};

// The system buffer b holds the input and then receives the output, so each case copies what it
// needs out of b before writing its result there.
NTSTATUS SimTestDevice::onDeviceControl(PIRP irp)
{
    kit::Irp r(irp);
    auto* b = static_cast<PUCHAR>(r.systemBuffer());
    const ULONG in = r.inputLength(), out = r.outputLength();
    switch (r.ioctlCode()) {
    case IOCTL_SIMTEST_INCREMENT: {
        if (in < 4 || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG v;
        RtlCopyMemory(&v, b, 4);
        ++v;
        RtlCopyMemory(b, &v, 4);
        return completeRequest(irp, STATUS_SUCCESS, 4);
    }
    // The output size is checked now because RELEASE later writes 4 bytes into this request's
    // buffer without looking at its length.
    case IOCTL_SIMTEST_PEND:
        if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        return pending_.pend(irp);
    case IOCTL_SIMTEST_RELEASE: {
        if (in < 4 || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG value;
        RtlCopyMemory(&value, b, 4);
        ULONG done = 0;
        // Completes the pended requests of all files, each with the next value. With value 100 and
        // three pending they receive 100, 101 and 102, and the caller gets 3; with none pending it
        // gets 0.
        while (PIRP p = pending_.takeFirst()) {
            const ULONG v = value + done++;
            RtlCopyMemory(p->AssociatedIrp.SystemBuffer, &v, 4);
            pending_.complete(p, STATUS_SUCCESS, 4);
        }
        RtlCopyMemory(b, &done, 4);
        return completeRequest(irp, STATUS_SUCCESS, 4);
    }
    case IOCTL_SIMTEST_STATE: {
        if (out < sizeof(SIMTEST_STATE)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        SIMTEST_STATE s{};
        s.files = static_cast<ULONG>(files_);
        s.pending = pending_.count();
        s.ranges = countRanges();
        s.wordsOpen = wordsFile_ ? 1 : 0;
        s.requestor = IoGetRequestorProcessId(irp);
        RtlCopyMemory(b, &s, sizeof s);
        return completeRequest(irp, STATUS_SUCCESS, sizeof s);
    }
    case IOCTL_SIMTEST_FIRE:
        return fire(irp, b, out);
    case IOCTL_SIMTEST_LOCAL_HOST_INFO:
        return localHostInfo(irp, b, in);
    case IOCTL_SIMTEST_ALLOCATE_RANGE:
        return allocateRange(irp, b, in);
    case IOCTL_SIMTEST_FREE_RANGE:
        return freeRange(irp, b, in);
    case IOCTL_SIMTEST_OPEN_WORDS:
        return openWords(irp, b, in);
    case IOCTL_SIMTEST_NOTIFY_INTERFACE: {
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG enable;
        RtlCopyMemory(&enable, b, 4);
        NTSTATUS s = STATUS_SUCCESS;
        // Registers only on the first call; later calls reuse the link and just switch the
        // interface on or off. Any nonzero value enables it.
        if (!notifyLink_.Buffer) s = IoRegisterDeviceInterface(pdo(), &GUID_DEVINTERFACE_SIMTEST_NOTIFY, nullptr, &notifyLink_);
        if (NT_SUCCESS(s)) s = IoSetDeviceInterfaceState(&notifyLink_, enable ? TRUE : FALSE);
        return completeRequest(irp, s, 0);
    }
    default:
        return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    }
}

// Answers at two levels: a bad record or pointer fails the IRP, while a too short buffer succeeds
// with 122 in the record's first word. Only level 5 writes data; other levels return status 0 and
// touch nothing else.
NTSTATUS SimTestDevice::localHostInfo(PIRP irp, PUCHAR b, ULONG in)
{
    if (in < 24) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    ULONG level;
    RtlCopyMemory(&level, b + 4, 4);
    ULONG status = 0;
    if (level == 5) {
        ULONGLONG address;
        ULONG length;
        RtlCopyMemory(&address, b + 12, 8);
        RtlCopyMemory(&length, b + 20, 4);
        auto* dst = reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(address));
        if (length < 1024) {
            status = 122;
        } else {
            // The caller's buffer is written in place, as the bus driver does.
            const NTSTATUS s = ProbeForWrite(dst, 1024, 1);
            if (!NT_SUCCESS(s)) return completeRequest(irp, s, 0);
            // A fixed pattern the client can check: byte 0 is 0x5A, byte 1 is 0x5B, and it repeats
            // every 256 bytes.
            for (ULONG i = 0; i < 1024; ++i) dst[i] = static_cast<UCHAR>(i ^ 0x5A);
        }
    }
    RtlCopyMemory(b, &status, 4);
    return completeRequest(irp, STATUS_SUCCESS, kit::Irp(irp).outputLength());
}

NTSTATUS SimTestDevice::allocateRange(PIRP irp, PUCHAR b, ULONG in)
{
    if (in < kSimTestRangeRecordSize) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    auto* range = static_cast<Range*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Range), kTag));
    if (!range) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    range->file = kit::Irp(irp).fileObject();
    ULONGLONG array;
    RtlCopyMemory(&array, b + 40, 8);
    {
        // The lock keeps two concurrent calls from getting the same handle. A handle is used up
        // even if the probe below fails.
        kit::SpinLockGuard g(rangeLock_);
        range->handle = nextRange_++;
    }
    if (array) {
        const USHORT high = 0xFFFF, length = 4096;
        // Gives each range its own 4096-byte block: handle 1 yields 0x41000, handle 2 yields
        // 0x42000.
        const ULONG low = 0x40000 + 0x1000 * static_cast<ULONG>(range->handle);
        auto* dst = reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(array));
        const NTSTATUS s = ProbeForWrite(dst, 8, 1);
        if (!NT_SUCCESS(s)) {
            // The range is not in the list yet, so it has to be freed here; no cleanup would find
            // it.
            ExFreePoolWithTag(range, kTag);
            return completeRequest(irp, s, 0);
        }
        RtlCopyMemory(dst, &high, 2);
        RtlCopyMemory(dst + 2, &length, 2);
        RtlCopyMemory(dst + 4, &low, 4);
    }
    {
        kit::SpinLockGuard g(rangeLock_);
        InsertTailList(&ranges_, &range->link);
    }
    const ULONG count = 1;
    RtlCopyMemory(b + 32, &count, 4);
    RtlCopyMemory(b + 48, &range->handle, 8);
    return completeRequest(irp, STATUS_SUCCESS, kit::Irp(irp).outputLength());
}

// Unlinks under the lock and frees after it, as freeRanges does. An unknown handle, including one
// already freed, gives STATUS_INVALID_PARAMETER.
NTSTATUS SimTestDevice::freeRange(PIRP irp, PUCHAR b, ULONG in)
{
    if (in < 8) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    ULONGLONG handle;
    RtlCopyMemory(&handle, b, 8);
    Range* victim = nullptr;
    {
        kit::SpinLockGuard g(rangeLock_);
        for (PLIST_ENTRY e = ranges_.Flink; e != &ranges_; e = e->Flink) {
            Range* r = CONTAINING_RECORD(e, Range, link);
            if (r->handle != handle) continue;
            RemoveEntryList(&r->link);
            victim = r;
            break;
        }
    }
    if (!victim) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    ExFreePoolWithTag(victim, kTag);
    return completeRequest(irp, STATUS_SUCCESS, 0);
}

// Once the record size is accepted the IRP succeeds, and the outcome goes into the record at
// offset 4460: 0 opened, 4 already open, 2 refused. Everything is acquired into locals first and
// published only when complete, so a failure leaves the device's fields unchanged.
NTSTATUS SimTestDevice::openWords(PIRP irp, PUCHAR b, ULONG in)
{
    if (in < kSimTestAsioRecordSize) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    ULONG status = 0;
    if (wordsFile_) {
        status = 4;
    } else {
        ULONGLONG handle, addresses[2];
        RtlCopyMemory(&handle, b + 56, 8);
        RtlCopyMemory(&addresses[0], b + 4464, 8);
        RtlCopyMemory(&addresses[1], b + 4472, 8);
        PVOID object = nullptr;
        PMDL mdls[2] = {nullptr, nullptr};
        volatile ULONG* words[2] = {nullptr, nullptr};
        // The handle means something only in the caller's process, so it must be resolved during
        // this request. The reference taken here keeps the event alive even if the client closes
        // its handle; closeWords drops it.
        NTSTATUS s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle)), EVENT_MODIFY_STATE,
                                               *ExEventObjectType, UserMode, &object, nullptr);
        for (int i = 0; i < 2 && NT_SUCCESS(s); ++i) {
            mdls[i] = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(addresses[i])), 4, FALSE, FALSE, nullptr);
            if (!mdls[i]) {
                s = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            s = MmProbeAndLockPages(mdls[i], UserMode, IoWriteAccess);
            if (!NT_SUCCESS(s)) {
                // This MDL was never locked, so it is freed and cleared here. The failure path
                // below unlocks every MDL it still finds, which is only right for locked ones.
                IoFreeMdl(mdls[i]);
                mdls[i] = nullptr;
                break;
            }
            words[i] = static_cast<volatile ULONG*>(MmGetSystemAddressForMdlSafe(mdls[i], NormalPagePriority));
            // Here the pages are already locked, so the MDL stays in its slot for the failure path
            // to unlock and free.
            if (!words[i]) s = STATUS_INSUFFICIENT_RESOURCES;
        }
        // The words are zeroed before they are published, so the first fire makes the second word
        // 1.
        if (NT_SUCCESS(s)) {
            *words[0] = 0;
            *words[1] = 0;
            KIRQL irql;
            KeAcquireSpinLock(&lock_, &irql);
            event_ = static_cast<PKEVENT>(object);
            mdls_[0] = mdls[0];
            mdls_[1] = mdls[1];
            words_[0] = words[0];
            words_[1] = words[1];
            wordsFile_ = kit::Irp(irp).fileObject();
            KeReleaseSpinLock(&lock_, irql);
        } else {
            status = 2;
            if (object) ObDereferenceObject(object);
            for (PMDL m : mdls) {
                if (!m) continue;
                MmUnlockPages(m);
                IoFreeMdl(m);
            }
        }
    }
    RtlCopyMemory(b + 4460, &status, 4);
    return completeRequest(irp, STATUS_SUCCESS, kit::Irp(irp).outputLength());
}

// Holding lock_ throughout keeps closeWords from unmapping the words in the middle of a write.
// With nothing open it still succeeds and reports 0 instead of 1.
NTSTATUS SimTestDevice::fire(PIRP irp, PUCHAR b, ULONG out)
{
    if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    ULONG fired = 0;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);  // DISPATCH_LEVEL, as in the stream engine's callbacks
    if (event_ && words_[0]) {
        *words_[1] = *words_[1] + 1;
        *words_[0] = static_cast<ULONG>(KeQueryPerformanceCounter(nullptr).QuadPart);
        // Set after both words are written, so a client woken by the event finds the new values.
        // The FALSE wait argument lets this be called at DISPATCH_LEVEL.
        KeSetEvent(event_, IO_NO_INCREMENT, FALSE);
        fired = 1;
    }
    KeReleaseSpinLock(&lock_, irql);
    RtlCopyMemory(b, &fired, 4);
    return completeRequest(irp, STATUS_SUCCESS, 4);
}

class SimTestDriver final : public kit::Driver {
public:
    // The pointer rules are registered at driver entry, before addDevice creates a device that
    // could receive requests.
    NTSTATUS onDriverEntry(PUNICODE_STRING) override
    {
        const auto& rules = simtestRequestPointerRules();
        jmnt::registerRequestPointerRules(driverObject(), rules.data(), rules.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        return kit::testing::addTestDevice<SimTestDevice>(driverObject(), pdo, GUID_DEVINTERFACE_SIMTEST);
    }
};

}  // namespace

KIT_DRIVER(SimTestDriver)
