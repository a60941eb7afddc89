// Address ranges of the host's 1394 address space owned by user-mode clients: allocation over the
// 64 address slots, the backing store, the raw-mode answers to the units' requests, the waits that
// hand every access to the client, the client's reads and writes of the store, and freeing. A range
// belongs to the process that allocated it.
#pragma once

#include <kit/kit.h>

#include <1394.h>

#include "device/support/request.h"
#include "services/service_host.h"

namespace jmdbus {

struct AddressRange;

class AddressRanges {
public:
    AddressRanges(IServiceHost& host, kit::RemoveLock& removeLock);
    ~AddressRanges();
    AddressRanges(const AddressRanges&) = delete;
    AddressRanges& operator=(const AddressRanges&) = delete;

    [[nodiscard]] NTSTATUS allocate(IoctlRequest& r);
    [[nodiscard]] NTSTATUS wait(IoctlRequest& r);
    [[nodiscard]] NTSTATUS writeData(IoctlRequest& r);
    [[nodiscard]] NTSTATUS readData(IoctlRequest& r);
    [[nodiscard]] NTSTATUS free(IoctlRequest& r);

    // The handle's event waits end with STATUS_CANCELLED.
    void cancelWaitsOf(PFILE_OBJECT file);
    void endAllWaits(NTSTATUS status);
    // Frees every range of a process (the cleanup of its last handle on the bus device).
    void freeOwnedBy(ULONG processId);
    // Frees every range (removal of the bus device).
    void freeAll();

    // The 1394 stack's callback for an access of a range (DISPATCH_LEVEL).
    static VOID onAddressRangeAccess(PNOTIFICATION_INFO info);

private:
    enum SlotState : LONG { kSlotFree = 0, kSlotUsed = 1, kSlotRefused = 2, kSlotTrying = 3 };

    // Looks a range up by handle under the list lock and runs f(range) there; STATUS_INVALID_PARAMETER
    // for an unknown handle, STATUS_ACCESS_DENIED for a range of another process.
    template <class F>
    [[nodiscard]] NTSTATUS withRange(ULONG64 handle, ULONG processId, F f);
    [[nodiscard]] NTSTATUS release(AddressRange* range);
    void retire(AddressRange* range);
    void reapRetired(bool all);
    void access(AddressRange* range, PNOTIFICATION_INFO info);

    IServiceHost& host_;
    kit::SpinLock lock_;  // the range list and the retired list
    LIST_ENTRY ranges_;
    LIST_ENTRY retired_;
    LONG slots_[64] = {};
    kit::PendingIrpList waits_;
};

}  // namespace jmdbus
