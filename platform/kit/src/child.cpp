// The shared Plug and Play and power handling of a bus driver's child device.
#include "kit/child.h"

namespace kit {

NTSTATUS answerPnpString(PIRP irp, PCWSTR text, bool multi)
{
    SIZE_T n = 0;
    while (text[n]) ++n;
    // "PCI" takes 8 bytes, or 10 as a multi-string; zeroing the buffer supplies the terminators.
    // Whoever receives the answer frees it.
    const SIZE_T bytes = (n + (multi ? 2 : 1)) * sizeof(WCHAR);
    auto* b = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, PoolTag("Kpid")));
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(b, bytes);
    RtlCopyMemory(b, text, n * sizeof(WCHAR));
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(b);
    return STATUS_SUCCESS;
}

NTSTATUS ChildDevice::dispatch(PIRP irp)
{
    Irp r(irp);
    if (r.major() == IRP_MJ_POWER) {
        // Must come before the completion, since the IRP is gone afterwards.
        PoStartNextPowerIrp(irp);
        return r.complete(STATUS_SUCCESS);
    }
    if (r.major() == IRP_MJ_PNP) return pnp(irp);
    return onRequest(irp);
}

NTSTATUS ChildDevice::pnp(PIRP irp)
{
    Irp r(irp);
    PIO_STACK_LOCATION s = r.stack();
    // Starting from the status the IRP arrived with means that a query left unanswered is
    // completed unchanged.
    NTSTATUS status = r.status();
    switch (r.minor()) {
    case IRP_MN_START_DEVICE:
        started = true;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        started = false;
        onRemove();
        // A child still reported keeps its device object and can be started again. Otherwise the
        // order is fixed: the bus forgets the child, the IRP is completed, and destroy comes last
        // because it ends this object; no member may be used after it.
        if (!reported) {
            onGone();
            r.complete(STATUS_SUCCESS);
            destroy();
            return STATUS_SUCCESS;
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_ID:
        status = onQueryId(irp, s->Parameters.QueryId.IdType);
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        // Other text types, or a null description, keep the incoming status.
        if (s->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription)
            if (PCWSTR text = description()) status = answerPnpString(irp, text, false);
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES c = s->Parameters.DeviceCapabilities.Capabilities;
        c->SurpriseRemovalOK = TRUE;
        c->Removable = TRUE;
        c->UniqueID = FALSE;
        // Called after the defaults are set, so a derived class can override them.
        onQueryCapabilities(c);
        status = STATUS_SUCCESS;
        break;
    }
    default:
        status = onOtherPnp(irp);
        break;
    }
    return r.complete(status);
}

}  // namespace kit
