// The test driver for "V1394\JMDBUS": what the tests call in it (found with dlsym once it is loaded).
#pragma once

#include <wdm.h>

#include "1394.h"
#include "61883.h"

extern "C" {
// The virtual device the driver's function device is attached to (null before AddDevice).
using JmTest1394LowerDeviceFn = PDEVICE_OBJECT (*)();
// Sends one IRB down with IOCTL_1394_CLASS in a waited request and returns its status.
using JmTest1394SubmitIrbFn = NTSTATUS (*)(PIRB irb);
// Sends one 61883 request with IOCTL_61883_CLASS in a request of the driver's own; returns the IRP
// (*status written, then done signalled when it completes; the caller frees it with IoFreeIrp after that).
using JmTest1394Send61883Fn = PIRP (*)(PAV_61883_REQUEST request, PKEVENT done, NTSTATUS* status);
}

inline constexpr char kLowerDeviceSymbol[] = "JmTest1394LowerDevice";
inline constexpr char kSubmitIrbSymbol[] = "JmTest1394SubmitIrb";
inline constexpr char kSend61883Symbol[] = "JmTest1394Send61883";
