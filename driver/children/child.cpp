// A child device's own requests: Plug and Play (state, identities, texts, capabilities, bus
// information, relations), power, and the dispatch of the child-device control codes.
#include "children/child.h"

#include <jmdbus/jmdbus_ioctl.h>
#include <ntstrsafe.h>


namespace {

constexpr ULONG kIdTag = PoolTag("Jcid");
constexpr ULONG kRelationsTag = PoolTag("Jrel");

constexpr const WCHAR* kAudioDescription = u"Jemora Quellmark FW WDM Audio";
constexpr const WCHAR* kMidiDescriptionFormat = u"Jemora Quellmark FW WDM MIDI for %s";
// Filled with 0 and the adapter number counted from 1: the first adapter's audio child gets J001.
constexpr const WCHAR* kAudioInstanceFormat = u"J%02d%01d";

// A zeroed paged-pool buffer of bytes holding text; the zeroed tail ends a one-string list too.
NTSTATUS answerText(PIRP irp, PCWSTR text, SIZE_T bytes)
{
    SIZE_T n = 0;
    while (text[n]) ++n;
    // The caller's size is only a minimum. Room is kept for the text and two terminators, which a
    // multi-string ID list needs at its end: three characters take at least 5 WCHARs, 10 bytes.
    if (bytes < (n + 2) * sizeof(WCHAR)) bytes = (n + 2) * sizeof(WCHAR);
    auto* b = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, kIdTag));
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(b, bytes);
    RtlCopyMemory(b, text, n * sizeof(WCHAR));
    // The buffer now belongs to the sender of the request, which frees it; nothing here may keep
    // or free it.
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(b);
    return STATUS_SUCCESS;
}

// Leaves the terminator out of the count, as answerText adds its own room for two.
SIZE_T textBytes(PCWSTR text)
{
    SIZE_T n = 0;
    while (text[n]) ++n;
    return n * sizeof(WCHAR);
}

// Stops the completion of the request that queryCapabilities allocated, so that method still owns
// it after the event is set and can read its status and free it.
NTSTATUS capabilitiesDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

CJmrFWBusChild::CJmrFWBusChild(PDEVICE_OBJECT self, jmdbus::ChildDevices* owner) : Device(self), family(owner)
{
    InitializeListHead(&link);
}

// Reads flags that change under the child list's lock, so the caller holds that lock, as dispatch
// does. A playback-only child with just the capture flag set is not in service.
bool CJmrFWBusChild::inService() const noexcept
{
    switch (kind) {
    case JMDBUS_PDO_KIND_AUDIO:
        return hasPlayback || hasCapture;
    case JMDBUS_PDO_KIND_PLAYBACK_ONLY:
        return hasPlayback;
    case JMDBUS_PDO_KIND_CAPTURE_ONLY:
        return hasCapture;
    default:
        return hasPlayback || hasCapture;
    }
}

// Remembers one step back, which is what the two cancel requests restore: started, then stop
// pending, then cancelled gives started again.
void CJmrFWBusChild::setPnpState(ULONG state)
{
    previousPnpState = pnpState;
    pnpState = state;
}

NTSTATUS CJmrFWBusChild::dispatch(PIRP irp)
{
    kit::Irp r(irp);
    if (pnpState == kChildDeleted) {
        // The power manager holds back the next power request until this call, so it is needed
        // even when the request is refused.
        if (r.major() == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
        return r.complete(STATUS_DELETE_PENDING);
    }
    switch (r.major()) {
    case IRP_MJ_PNP:
        return pnp(irp);
    case IRP_MJ_POWER:
        return power(irp);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        bool serving;
        {
            // The lock covers only the reading of the flags and is released before the control
            // code runs.
            kit::SpinLockGuard g(family->childList().lock());
            serving = inService();
        }
        const NTSTATUS s = serving ? family->internalControl(this, irp) : r.complete(STATUS_INVALID_DEVICE_REQUEST);
        // Wakes a thread waiting in ChildDevices for the clients to give back, now that the
        // request may have changed what it waits for.
        family->childActivity();
        return s;
    }
    default:
        return r.complete(STATUS_NOT_SUPPORTED);
    }
}

NTSTATUS CJmrFWBusChild::power(PIRP irp)
{
    kit::Irp r(irp);
    PIO_STACK_LOCATION s = r.stack();
    // Nothing lies below this device to pass a request to, so a minor code not handled here
    // completes with the status it arrived with.
    NTSTATUS status = r.status();
    if (r.minor() == IRP_MN_SET_POWER) {
        if (s->Parameters.Power.Type == SystemPowerState) {
            systemPowerState = s->Parameters.Power.State.SystemState;
        } else {
            // The power manager is told of the new device state; a system state, by contrast, is
            // only recorded.
            PoSetPowerState(deviceObject(), DevicePowerState, s->Parameters.Power.State);
            devicePowerState = s->Parameters.Power.State.DeviceState;
        }
        status = STATUS_SUCCESS;
    } else if (r.minor() == IRP_MN_QUERY_POWER) {
        status = STATUS_SUCCESS;
    }
    // Has to come before the completion, after which the request may no longer be touched.
    PoStartNextPowerIrp(irp);
    return r.complete(status);
}

NTSTATUS CJmrFWBusChild::pnp(PIRP irp)
{
    kit::Irp r(irp);
    PIO_STACK_LOCATION s = r.stack();
    NTSTATUS status = r.status();
    jmdbus::ChildDevices& children = *family;
    switch (r.minor()) {
    case IRP_MN_START_DEVICE:
        setPnpState(kChildStarted);
        devicePowerState = PowerDeviceD0;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        setPnpState(kChildRemovePending);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        bool gone;
        {
            // The test of the mark and the unlinking share one hold of the lock, so no walker of
            // the list can meet the child between the two.
            kit::SpinLockGuard g(family->childList().lock());
            gone = removed;
            if (gone) {
                pnpState = kChildDeleted;
                family->childList().removeUnlocked(this);
            }
        }
        if (!gone) {
            // Still reported: it stays for the next enumeration.
            setPnpState(kChildNotStarted);
            children.childActivity();
            return r.complete(STATUS_SUCCESS);
        }
        r.complete(STATUS_SUCCESS);
        children.childActivity();
        // Last, because the object lives in the device extension and no member may be used once
        // the device is gone.
        destroy();
        return STATUS_SUCCESS;
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        // Only a pending state is undone. A cancel that arrives without its query leaves the state
        // alone.
        if (pnpState == kChildRemovePending) pnpState = previousPnpState;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_STOP_DEVICE:
        setPnpState(kChildStopped);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        setPnpState(kChildStopPending);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (pnpState == kChildStopPending) pnpState = previousPnpState;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        // Other relation types complete with the status they came with. The children of the bus
        // are reported by the bus device, not here.
        if (s->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            auto* rel = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kRelationsTag));
            if (!rel) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            rel->Count = 1;
            rel->Objects[0] = deviceObject();
            // The receiver of the relations drops one reference per listed object, so one is taken
            // for it here.
            ObReferenceObject(deviceObject());
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = queryCapabilities(irp);
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        status = queryText(irp);
        break;
    case IRP_MN_QUERY_ID:
        status = queryId(irp);
        break;
    case IRP_MN_QUERY_BUS_INFORMATION: {
        auto* b = static_cast<PPNP_BUS_INFORMATION>(ExAllocatePoolWithTag(PagedPool, sizeof(PNP_BUS_INFORMATION), kIdTag));
        if (!b) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        b->BusTypeGuid = GUID_BUS_TYPE_JMDBUS;
        b->LegacyBusType = PNPBus;
        b->BusNumber = 0;
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(b);
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        // Refuses to carry a paging, hibernation or crash dump file.
        status = STATUS_UNSUCCESSFUL;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        setPnpState(kChildSurpriseRemoved);
        status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    const NTSTATUS done = r.complete(status);
    children.childActivity();
    return done;
}

// Answers each ID in a pool buffer that passes to the sender. An unknown kind is refused before
// its type is looked at, and an ID type not listed keeps the status it came with.
NTSTATUS CJmrFWBusChild::queryId(PIRP irp)
{
    kit::Irp r(irp);
    const BUS_QUERY_ID_TYPE type = r.stack()->Parameters.QueryId.IdType;
    // The index counts from 0, the number in the IDs from 1.
    const ULONG adapter = family->adapterIndex() + 1;
    if (kind != JMDBUS_PDO_KIND_AUDIO && kind != JMDBUS_PDO_KIND_PLAYBACK_ONLY && kind != JMDBUS_PDO_KIND_CAPTURE_ONLY &&
        kind != JMDBUS_PDO_KIND_MIDI)
        return STATUS_INVALID_PARAMETER;
    WCHAR text[64];
    RtlZeroMemory(text, sizeof text);
    switch (type) {
    case BusQueryDeviceID:
    case BusQueryHardwareIDs:
        if (isAudio()) {
            (void)RtlStringCbPrintfW(text, sizeof text, JMDBUS_AUDIO_HARDWARE_ID_FORMAT, adapter);  // fits the buffer
            // The size of the format serves as the minimum only; answerText enlarges it if the
            // printed text needs more.
            return answerText(irp, text, textBytes(JMDBUS_AUDIO_HARDWARE_ID_FORMAT));
        }
        return answerText(irp, JMDBUS_MIDI_HARDWARE_ID, textBytes(JMDBUS_MIDI_HARDWARE_ID));
    case BusQueryCompatibleIDs: {
        PCWSTR id = isAudio() ? JMDBUS_AUDIO_COMPATIBLE_ID : JMDBUS_MIDI_COMPATIBLE_ID;
        return answerText(irp, id, textBytes(id));
    }
    case BusQueryInstanceID: {
        bool playback, capture;
        {
            // Both flags are copied under one hold of the lock, so the letter chosen below comes
            // from a matching pair.
            kit::SpinLockGuard g(family->childList().lock());
            playback = hasPlayback;
            capture = hasCapture;
        }
        if (isAudio()) {
            // With neither side in service the text stays empty.
            if (playback || capture) (void)RtlStringCbPrintfW(text, sizeof text, kAudioInstanceFormat, 0, adapter);  // fits the buffer
        } else {
            PCWSTR format = playback && capture ? u"B%I64x%01d" : capture ? u"I%I64x%01d" : u"O%I64x%01d";
            (void)RtlStringCbPrintfW(text, sizeof text, format, deviceId, adapter);  // fits the buffer
        }
        return answerText(irp, text, sizeof text);
    }
    default:
        return r.status();
    }
}

NTSTATUS CJmrFWBusChild::queryText(PIRP irp)
{
    kit::Irp r(irp);
    // Only the description is answered, and only when no driver above has already put a text in
    // the request.
    if (r.stack()->Parameters.QueryDeviceText.DeviceTextType != DeviceTextDescription || irp->IoStatus.Information != 0) return r.status();
    if (isAudio()) return answerText(irp, kAudioDescription, textBytes(kAudioDescription));
    WCHAR text[128];
    RtlZeroMemory(text, sizeof text);
    (void)RtlStringCbPrintfW(text, sizeof text, kMidiDescriptionFormat, name);  // a longer name is cut at the buffer's end
    return answerText(irp, text, textBytes(text));
}

// Starts from the power mapping of the parent bus device and overrides what differs for a child.
// It waits for the parent's answer, so it must run where a thread may block.
NTSTATUS CJmrFWBusChild::queryCapabilities(PIRP irp)
{
    kit::Irp r(irp);
    PDEVICE_CAPABILITIES caps = r.stack()->Parameters.DeviceCapabilities.Capabilities;
    if (!caps || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) return STATUS_UNSUCCESSFUL;

    // The capabilities of the bus device's physical device, asked of its whole stack.
    DEVICE_CAPABILITIES parentCaps;
    RtlZeroMemory(&parentCaps, sizeof parentCaps);
    // Size, version and the two all-ones fields, meaning unknown, must be set before the query is
    // sent, because drivers check or fill in the structure.
    parentCaps.Size = sizeof parentCaps;
    parentCaps.Version = 1;
    parentCaps.Address = 0xFFFFFFFF;
    parentCaps.UINumber = 0xFFFFFFFF;
    // The reference keeps the top device in place while the request is under way; each path out
    // below releases it.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(family->busPdo());
    if (!top) return STATUS_UNSUCCESSFUL;
    PIRP q = IoAllocateIrp(top->StackSize, FALSE);
    if (!q) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // A Plug and Play request has to start with this status, so that a stack in which no driver
    // handles it reports a failure rather than success.
    q->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(q);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = &parentCaps;
    // Called on success, error and cancel alike, so the event is set whatever the outcome.
    IoSetCompletionRoutine(q, capabilitiesDone, &done, TRUE, TRUE, TRUE);
    // The event, the request and the structure being filled are used by the lower drivers until
    // completion, so the wait has no time limit. Without STATUS_PENDING the completion routine has
    // already run.
    if (IoCallDriver(top, q) == STATUS_PENDING)
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);  // no time-out, not alertable
    // The final status is read from the request, before it is freed, and not from the call's
    // return value, which may just be pending.
    const NTSTATUS s = q->IoStatus.Status;
    IoFreeIrp(q);
    ObDereferenceObject(top);
    if (!NT_SUCCESS(s)) return s;

    for (int i = 0; i < PowerSystemMaximum; ++i) caps->DeviceState[i] = parentCaps.DeviceState[i];
    caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    // D1 and D2 are declared unsupported below, so a sleeping state may map only to D0 or D3: a
    // parent's D2 for S3 becomes D3, and so does an unspecified entry. Hibernate and shutdown keep
    // the parent's values.
    for (int i = PowerSystemSleeping1; i <= PowerSystemSleeping3; ++i)
        if (caps->DeviceState[i] != PowerDeviceD0) caps->DeviceState[i] = PowerDeviceD3;
    caps->DeviceD1 = FALSE;
    caps->DeviceD2 = FALSE;
    caps->EjectSupported = FALSE;
    // The instance ID is unique only under this parent, so Plug and Play adds a prefix of its own
    // to it.
    caps->UniqueID = FALSE;
    caps->WakeFromD0 = FALSE;
    caps->WakeFromD1 = FALSE;
    caps->WakeFromD2 = FALSE;
    caps->WakeFromD3 = FALSE;
    caps->HardwareDisabled = FALSE;
    caps->Removable = TRUE;
    caps->SilentInstall = TRUE;
    // Lets the child vanish without the user being warned of an unsafe removal.
    caps->SurpriseRemovalOK = TRUE;
    caps->SystemWake = PowerSystemUnspecified;
    caps->DeviceWake = PowerDeviceUnspecified;
    caps->D1Latency = 0;
    caps->D2Latency = 0;
    caps->D3Latency = 0;
    // All ones means that the child has no address on its bus.
    caps->Address = 0xFFFFFFFF;
    return STATUS_SUCCESS;
}
