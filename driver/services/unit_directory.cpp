/*
 * Installs the driver's unit directory in the host's configuration ROM and takes it out again.
 * add() builds the image in nonpaged pool, describes it with an MDL and sends both in an IRB
 * through the service host. The handle that comes back marks the directory as installed, and
 * remove() needs it to undo the addition.
 */
#include "services/unit_directory.h"

#include "device/support/irb.h"

namespace jmdbus {
namespace {

constexpr ULONG kDirectoryTag = PoolTag("Jcrm");

}  // namespace

UnitDirectory::~UnitDirectory()
{
    freeBuffer();
}

void UnitDirectory::freeBuffer()
{
    // The MDL describes the buffer, so it goes first. Both checks let this run after a partly
    // completed add().
    if (mdl_) IoFreeMdl(mdl_);
    if (buffer_) ExFreePoolWithTag(buffer_, kDirectoryTag);
    mdl_ = nullptr;
    buffer_ = nullptr;
}

NTSTATUS UnitDirectory::add()
{
    PAGED_CODE();
    if (handle_) return STATUS_SUCCESS;
    freeBuffer();
    buffer_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kUnitDirectoryBytes, kDirectoryTag));
    if (!buffer_) return STATUS_INSUFFICIENT_RESOURCES;
    buildUnitDirectory(buffer_);
    mdl_ = IoAllocateMdl(buffer_, kUnitDirectoryBytes, FALSE, FALSE, nullptr);
    if (!mdl_) {
        freeBuffer();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MmBuildMdlForNonPagedPool(mdl_);
    IrbBlock irb(REQUEST_SET_LOCAL_HOST_PROPERTIES);
    if (!irb) {
        freeBuffer();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    SET_LOCAL_HOST_PROPS3 props{};
    props.fulFlags = SLHP_FLAG_ADD_CROM_DATA;
    props.nLength = kUnitDirectoryBytes;
    props.Mdl = mdl_;
    irb->u.SetLocalHostProperties.nLevel = SET_LOCAL_HOST_PROPERTIES_MODIFY_CROM;
    irb->u.SetLocalHostProperties.Information = &props;
    const NTSTATUS s = host_.submitIrb(irb.get());
    // Success without a handle counts as failure, since remove() would have nothing to name the
    // entry by.
    if (!NT_SUCCESS(s) || !props.hCromData) {
        freeBuffer();
        return NT_SUCCESS(s) ? STATUS_UNSUCCESSFUL : s;
    }
    handle_ = props.hCromData;
    return STATUS_SUCCESS;
}

NTSTATUS UnitDirectory::remove()
{
    PAGED_CODE();
    if (!handle_) return STATUS_SUCCESS;
    IrbBlock irb(REQUEST_SET_LOCAL_HOST_PROPERTIES);
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    SET_LOCAL_HOST_PROPS3 props{};
    props.fulFlags = SLHP_FLAG_REMOVE_CROM_DATA;
    props.hCromData = handle_;
    irb->u.SetLocalHostProperties.nLevel = SET_LOCAL_HOST_PROPERTIES_MODIFY_CROM;
    irb->u.SetLocalHostProperties.Information = &props;
    const NTSTATUS s = host_.submitIrb(irb.get());
    // On failure the handle, buffer and MDL all stay, so remove() can be called again.
    if (!NT_SUCCESS(s)) return s;
    handle_ = nullptr;
    freeBuffer();
    return STATUS_SUCCESS;
}

}  // namespace jmdbus
