// One buffered control request as the handlers see it: the system buffer and its lengths, the
// handle and the requesting process. Handlers set information for a success and return the status,
// or STATUS_PENDING once the request sits in a pending list.
#pragma once

#include <wdm.h>

namespace jmdbus {

struct IoctlRequest {
    PIRP irp = nullptr;
    PUCHAR buffer = nullptr;  // system buffer: the input, then the output
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    PFILE_OBJECT file = nullptr;
    ULONG processId = 0;        // the requestor
    bool is32bit = false;       // the requestor is a 32-bit process
    ULONG_PTR information = 0;  // returned on success

    // Bytes the system buffer holds.
    ULONG bufferLength() const noexcept { return inputLength > outputLength ? inputLength : outputLength; }
    // header + data fit in the buffer (no overflow).
    bool holds(ULONG64 header, ULONG64 data) const noexcept { return header + data <= bufferLength(); }

    template <class T>
    T read(ULONG offset) const
    {
        T v;
        RtlCopyMemory(&v, buffer + offset, sizeof v);
        return v;
    }
    template <class T>
    void write(ULONG offset, T v) const
    {
        RtlCopyMemory(buffer + offset, &v, sizeof v);
    }
};

}  // namespace jmdbus
