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
    void onBusReset();
    void completeResetWaits(USHORT nodeAddress);
    [[nodiscard]] NTSTATUS transfer(IoctlRequest& r, bool write);
    [[nodiscard]] static NTSTATUS generationDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    [[nodiscard]] static NTSTATUS addressDone(PDEVICE_OBJECT, PIRP irp, PVOID context);

    IServiceHost& host_;
    kit::RemoveLock& removeLock_;
    kit::PendingIrpList resetWaits_;
};

}  // namespace jmdbus
