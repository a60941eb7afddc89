// Asynchronous transactions, the local host's information, bus resets and their waits, PHY
// packets, the node address and the isochronous resource registers for user-mode clients: each
// control code becomes one request block of the 1394 stack.
#pragma once

#include <kit/kit.h>

#include "device/support/request.h"
#include "services/service_host.h"

namespace jmdbus {

class AsyncServices {
public:
    AsyncServices(IServiceHost& host, kit::RemoveLock& removeLock);
    ~AsyncServices();
    AsyncServices(const AsyncServices&) = delete;
    AsyncServices& operator=(const AsyncServices&) = delete;

    [[nodiscard]] NTSTATUS asyncLock(IoctlRequest& r);
    [[nodiscard]] NTSTATUS asyncRead(IoctlRequest& r);
    [[nodiscard]] NTSTATUS asyncWrite(IoctlRequest& r);
    [[nodiscard]] NTSTATUS waitBusReset(IoctlRequest& r);
    [[nodiscard]] NTSTATUS busReset(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getLocalHostInfo(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getSpeedTopologyMaps(IoctlRequest& r);
    [[nodiscard]] NTSTATUS sendPhyPacket(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getNodeAddress(IoctlRequest& r);
    [[nodiscard]] NTSTATUS queryChannelsAvailable(IoctlRequest& r);
    [[nodiscard]] NTSTATUS allocateChannel(IoctlRequest& r);
    [[nodiscard]] NTSTATUS freeChannel(IoctlRequest& r);
    [[nodiscard]] NTSTATUS queryBandwidthAvailable(IoctlRequest& r);
    [[nodiscard]] NTSTATUS allocateBandwidth(IoctlRequest& r);
    [[nodiscard]] NTSTATUS freeBandwidth(IoctlRequest& r);

    // The bus-reset notification routine registered with the 1394 stack (DISPATCH_LEVEL).
    static VOID busResetRoutine(PVOID context);

    // The handle's bus-reset waits end with STATUS_CANCELLED (its cleanup and close).
    void cancelWaitsOf(PFILE_OBJECT file);
    // Every wait ends with status (removal).
    void endAllWaits(NTSTATUS status);

private:
    struct ResetContext;
    // A handle that has waited for a bus reset: the count of reset completions it has been told of.
    struct ResetWaiter {
        LIST_ENTRY link;
        PFILE_OBJECT file;
        ULONG seen;
    };
    void onBusReset();
    void completeResetWaits(USHORT nodeAddress);
    // The handle's record (the caller holds the list's lock); null: none.
    ResetWaiter* waiterOf(PFILE_OBJECT file);
    // Makes the record at the handle's first wait.
    void rememberWaiter(PFILE_OBJECT file);
    // The handle's queued wait, taken out and completed, when the handle was not told of the last
    // reset completion (it had no wait queued then, or its wait was on its way into the queue).
    void catchUp(PFILE_OBJECT file);
    // Marks the handle told of `serial` (unless it was told of a later one).
    void markSeen(PFILE_OBJECT file, ULONG serial);
    void forgetWaiters(PFILE_OBJECT file);
    [[nodiscard]] NTSTATUS transfer(IoctlRequest& r, bool write);
    [[nodiscard]] static NTSTATUS generationDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    [[nodiscard]] static NTSTATUS addressDone(PDEVICE_OBJECT, PIRP irp, PVOID context);

    IServiceHost& host_;
    kit::RemoveLock& removeLock_;
    kit::PendingIrpList resetWaits_;
    // Reset completions so far and the node address of the last one; the handles that waited
    // (their list's lock guards all three).
    ULONG resetSerial_ = 0;
    USHORT lastResetAddress_ = 0;
    kit::LockedList<ResetWaiter, &ResetWaiter::link> waiters_;
};

}  // namespace jmdbus
