// The installation tools' request to the Windows 1394 bus driver: IOCTL_IEEE1394_API_REQUEST with a
// 38-byte buffer, the bus driver's record followed by room for the device id "JMDBUS".
#pragma once

#include <jmbase/layout.h>

#include <cstddef>
#include <cstdint>

#include "ntdd1394.h"

namespace jmdsetup {

// The device id of the bus driver's virtual device.
inline constexpr char kVirtualDeviceId[] = "JMDBUS";

#pragma pack(push, 1)
struct VirtualDeviceRequest {
    IEEE1394_API_REQUEST Request;  // 0: its DeviceId is the id's first byte (offset 24)
    char DeviceIdRest[13];         // 25: the rest of the id, zero-terminated and zero-padded
};
#pragma pack(pop)
JM_RECORD(VirtualDeviceRequest, IEEE1394_API_REQUEST_BUFFER_BYTES);
JM_FIELD(VirtualDeviceRequest, Request.RequestNumber, 0);
JM_FIELD(VirtualDeviceRequest, Request.Flags, 4);
JM_FIELD(VirtualDeviceRequest, Request.u.AddVirtualDevice.fulFlags, 8);
JM_FIELD(VirtualDeviceRequest, Request.u.AddVirtualDevice.Reserved, 12);
JM_FIELD(VirtualDeviceRequest, Request.u.AddVirtualDevice.InstanceId, 16);
JM_FIELD(VirtualDeviceRequest, Request.u.AddVirtualDevice.DeviceId, 24);
JM_FIELD(VirtualDeviceRequest, DeviceIdRest, 25);

// The adder's request: add, persistent, on the local host's EUI-64.
VirtualDeviceRequest addRequest();
// The installer's request: remove, on the local host's EUI-64.
VirtualDeviceRequest removeRequest();
// The device id a request carries (up to its terminating zero; empty when none ends inside it).
std::string deviceIdOf(const VirtualDeviceRequest& r);

}  // namespace jmdsetup
