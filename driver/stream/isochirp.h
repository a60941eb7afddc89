// Requests to the lower 1394 device on IRPs: a synchronous IRB (PASSIVE_LEVEL) and the
// asynchronous detach and re-attach of a completed descriptor group that recycles a stream's
// buffers from its completion routine (DISPATCH_LEVEL).
#pragma once

#include <wdm.h>

#include "1394.h"
#include "stream/jmrstream.h"

inline constexpr ULONG JMD_IRB_TAG = PoolTag("Jirb");

// Sends `irb` with IOCTL_1394_CLASS as internal device control and waits for it.
[[nodiscard]] NTSTATUS JmdSubmitIrbSync(PDEVICE_OBJECT lower, PIRB irb);

// Detaches `count` descriptors of the stream from `first` (REQUEST_ISOCH_DETACH_BUFFERS on a
// new IRP); when that completes successfully the same descriptors are attached again on a
// second new IRP. Each IRP and the request block are freed by their completion; a failed
// detach attaches nothing. FALSE when out of pool (nothing was sent).
BOOLEAN JmdDetachGroupAsync(PDEVICE_OBJECT lower, CJmrFWStream* stream, ULONG first, ULONG count);
