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
    AsyncServices(const AsyncServices&) = delete;
    AsyncServices& operator=(const AsyncServices&) = delete;

    NTSTATUS asyncLock(IoctlRequest& r);
    NTSTATUS asyncRead(IoctlRequest& r);
    NTSTATUS asyncWrite(IoctlRequest& r);
    NTSTATUS waitBusReset(IoctlRequest& r);
    NTSTATUS busReset(IoctlRequest& r);
    NTSTATUS getLocalHostInfo(IoctlRequest& r);
    NTSTATUS getSpeedTopologyMaps(IoctlRequest& r);
    NTSTATUS sendPhyPacket(IoctlRequest& r);
    NTSTATUS getNodeAddress(IoctlRequest& r);
    NTSTATUS queryChannelsAvailable(IoctlRequest& r);
    NTSTATUS allocateChannel(IoctlRequest& r);
    NTSTATUS freeChannel(IoctlRequest& r);
    NTSTATUS queryBandwidthAvailable(IoctlRequest& r);
    NTSTATUS allocateBandwidth(IoctlRequest& r);
    NTSTATUS freeBandwidth(IoctlRequest& r);

    // The bus-reset notification routine registered with the 1394 stack (DISPATCH_LEVEL).
    static VOID busResetRoutine(PVOID context);

    // The handle's bus-reset waits end with STATUS_CANCELLED (its cleanup and close).
    void cancelWaitsOf(PFILE_OBJECT file);
    // Every wait ends with status (removal).
    void endAllWaits(NTSTATUS status);

private:
    struct ResetContext;
    void onBusReset();
    void completeResetWaits(USHORT nodeAddress);
    NTSTATUS transfer(IoctlRequest& r, bool write);
    static NTSTATUS generationDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS addressDone(PDEVICE_OBJECT, PIRP irp, PVOID context);

    IServiceHost& host_;
    kit::RemoveLock& removeLock_;
    kit::PendingIrpList resetWaits_;
};

}  // namespace jmdbus
