// A bus driver's child device (the physical device object it reports in its bus relations), with
// the Plug and Play and power handling every simple child shares: start and the stop/remove
// queries succeed, a removal after the bus left the child out of its relations deletes it, ids,
// description and capabilities come from the derived class. Requests of other kinds go to
// onRequest.
#pragma once

#include <atomic>

#include "kit/device.h"

namespace kit {

// Answers a Plug and Play query with a copy of text in paged pool (IoStatus.Information); a
// multi-string gets its second terminator.
[[nodiscard]] NTSTATUS answerPnpString(PIRP irp, PCWSTR text, bool multi);

class ChildDevice : public Device {
public:
    explicit ChildDevice(PDEVICE_OBJECT self) noexcept : Device(self) {}

    [[nodiscard]] NTSTATUS dispatch(PIRP irp) final;

    // In the bus's relations: a child the bus leaves out is deleted at its next removal.
    std::atomic<bool> reported{true};
    // Between start and removal.
    std::atomic<bool> started{false};

protected:
    // Every request but Plug and Play and power; completes it. The default refuses it.
    [[nodiscard]] virtual NTSTATUS onRequest(PIRP irp) { return Irp(irp).complete(STATUS_NOT_SUPPORTED); }
    // QUERY_ID: answers with answerPnpString, or returns the request's status to leave it as it came.
    [[nodiscard]] virtual NTSTATUS onQueryId(PIRP irp, BUS_QUERY_ID_TYPE type)
    {
        (void)type;
        return Irp(irp).status();
    }
    // The description of QUERY_DEVICE_TEXT, or null to leave the request as it came.
    virtual PCWSTR description() { return nullptr; }
    // QUERY_CAPABILITIES after the shared answer (surprise removal OK, removable, no unique id).
    virtual void onQueryCapabilities(PDEVICE_CAPABILITIES capabilities) { (void)capabilities; }
    // A Plug and Play request of another minor code; returns the status to complete it with.
    [[nodiscard]] virtual NTSTATUS onOtherPnp(PIRP irp) { return Irp(irp).status(); }
    // Every removal, before anything else: what the drivers above registered is dropped here.
    virtual void onRemove() {}
    // A removal after the bus left the child out: the bus forgets it; the child is deleted next.
    virtual void onGone() {}

private:
    [[nodiscard]] NTSTATUS pnp(PIRP irp);
};

// Adds the reported ones of children (ChildDevice* or null entries) to the bus relations in
// Information, keeping what an upper driver put there; the answer of PnpDevice::onBusRelations.
template <class Children>
[[nodiscard]] NTSTATUS reportChildren(PIRP irp, const Children& children, ULONG tag)
{
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    const ULONG kept = old ? old->Count : 0;
    ULONG count = kept;
    for (ChildDevice* c : children) count += c && c->reported ? 1 : 0;
    auto* rel =
        static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT), tag));
    if (!rel) return STATUS_INSUFFICIENT_RESOURCES;
    rel->Count = 0;
    for (ULONG i = 0; i < kept; ++i) rel->Objects[rel->Count++] = old->Objects[i];
    for (ChildDevice* c : children) {
        if (!c || !c->reported) continue;
        ObReferenceObject(c->deviceObject());
        rel->Objects[rel->Count++] = c->deviceObject();
    }
    if (old) ExFreePool(old);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
    return STATUS_SUCCESS;
}

}  // namespace kit
