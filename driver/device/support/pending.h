// Completing waits from a pending list so that each handle gets at most one completion per pass:
// further waits of a handle that was served stay pending for the next pass.
#pragma once

#include <kit/kit.h>

namespace jmdbus {

inline PFILE_OBJECT fileOf(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->FileObject;
}

// Takes from list, in list order, the first wait of each file object for which accept(irp) holds
// (waits being cancelled are left to their cancel routine), then, with no lock held, fills each one
// (fill(irp) returns its Information) and completes it with STATUS_SUCCESS. Returns how many.
template <class Accept, class Fill>
ULONG completeOncePerFile(kit::PendingIrpList& list, Accept accept, Fill fill)
{
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    for (;;) {
        PIRP irp = list.take([&](PIRP candidate) {
            if (!accept(candidate)) return false;
            const PFILE_OBJECT file = fileOf(candidate);
            for (PLIST_ENTRY e = taken.Flink; e != &taken; e = e->Flink) {
                if (fileOf(CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry)) == file) return false;
            }
            return true;
        });
        if (!irp) break;
        InsertTailList(&taken, &irp->Tail.Overlay.ListEntry);
    }
    ULONG n = 0;
    while (!IsListEmpty(&taken)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
        InitializeListHead(&irp->Tail.Overlay.ListEntry);
        const ULONG_PTR information = fill(irp);
        list.complete(irp, STATUS_SUCCESS, information);
        ++n;
    }
    return n;
}

// Output length of a buffered control request.
inline ULONG outputLengthOf(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

}  // namespace jmdbus
