// IEC 61883 and FCP services: FCP frames sent and read through the 61883 class driver, and the
// waits for its notifications. The pass-through requests that would forward caller handles or
// pointers are refused.
#pragma once

#include <kit/kit.h>

#include <61883.h>

#include "device/support/request.h"
#include "services/service_host.h"

namespace jmdbus {

class FcpServices {
public:
    FcpServices(IServiceHost& host, kit::RemoveLock& removeLock);
    FcpServices(const FcpServices&) = delete;
    FcpServices& operator=(const FcpServices&) = delete;

    [[nodiscard]] NTSTATUS waitEvent(IoctlRequest& r);
    [[nodiscard]] NTSTATUS getFrame(IoctlRequest& r, bool response);
    [[nodiscard]] NTSTATUS sendFrame(IoctlRequest& r, bool response);

    // Registration of the notification routine with the class driver (start and stop).
    [[nodiscard]] NTSTATUS setNotification(bool registerRoutine);

    // The handle's notification waits end with STATUS_CANCELLED and its FCP reads are cancelled at
    // the lower driver.
    void cancelOf(PFILE_OBJECT file);
    // Every wait ends with status and every FCP read is cancelled (removal).
    void endAll(NTSTATUS status);

private:
    struct FcpRead;
    static VOID notificationRoutine(PVOID context, PAV61883_NOTIFICATION notification);
    [[nodiscard]] static NTSTATUS readDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static VOID readCancel(PDEVICE_OBJECT device, PIRP irp);
    void releaseRead(FcpRead* read);
    // Ends the caller's request of a read that is done.
    void finishUser(FcpRead* read);
    // Cancels the lower request of every FCP read whose handle is file (all with null).
    void cancelReads(PFILE_OBJECT file);

    IServiceHost& host_;
    kit::PendingIrpList waits_;
    kit::SpinLock readsLock_;
    LIST_ENTRY reads_;
};

}  // namespace jmdbus
