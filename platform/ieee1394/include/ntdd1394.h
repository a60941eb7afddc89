// The 1394 bus driver's user-mode request: IOCTL_IEEE1394_API_REQUEST on "\\.\1394BUS<n>"
// adds or removes a virtual device on that host controller.
#pragma once

#include <jmbase/layout.h>

#include <cstddef>

#include "jmbase/base.h"

#define IOCTL_IEEE1394_API_REQUEST CTL_CODE(FILE_DEVICE_UNKNOWN, 0x100, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(IOCTL_IEEE1394_API_REQUEST == 0x220400u, "IOCTL_IEEE1394_API_REQUEST");

// Request numbers.
#define IEEE1394_API_ADD_VIRTUAL_DEVICE 0x00000001
#define IEEE1394_API_REMOVE_VIRTUAL_DEVICE 0x00000002

// Request flags.
#define IEEE1394_REQUEST_FLAG_UNICODE 0x00000001             // the device id is UTF-16 (not supported)
#define IEEE1394_REQUEST_FLAG_PERSISTENT 0x00000002          // the device comes back when the machine starts again
#define IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI 0x00000004  // instance id = the host's EUI-64

#pragma pack(push, 1)
typedef struct _IEEE1394_VDEV_PNP_REQUEST {
    ULONG fulFlags;  // virtual-device flags (0)
    ULONG Reserved;
    ULARGE_INTEGER InstanceId;  // used unless IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI
    UCHAR DeviceId;             // first byte of the zero-terminated 8-bit device id ("JMDBUS")
} IEEE1394_VDEV_PNP_REQUEST, *PIEEE1394_VDEV_PNP_REQUEST;

typedef struct _IEEE1394_API_REQUEST {
    ULONG RequestNumber;  // IEEE1394_API_*
    ULONG Flags;          // IEEE1394_REQUEST_FLAG_*
    union {
        IEEE1394_VDEV_PNP_REQUEST AddVirtualDevice;
        IEEE1394_VDEV_PNP_REQUEST RemoveVirtualDevice;
    } u;
} IEEE1394_API_REQUEST, *PIEEE1394_API_REQUEST;
#pragma pack(pop)

// The buffer the installation tools send: the record with room for the device id.
#define IEEE1394_API_REQUEST_BUFFER_BYTES 38
// Longest device id the stack takes (the id names the hardware id "V1394\<id>").
#define IEEE1394_MAX_DEVICE_ID_CHARS 31

JM_FIELD(IEEE1394_API_REQUEST, Flags, 4);
JM_FIELD(IEEE1394_API_REQUEST, u.AddVirtualDevice.fulFlags, 8);
JM_FIELD(IEEE1394_API_REQUEST, u.AddVirtualDevice.InstanceId, 16);
JM_FIELD(IEEE1394_API_REQUEST, u.AddVirtualDevice.DeviceId, 24);
JM_RECORD(IEEE1394_API_REQUEST, 25);
