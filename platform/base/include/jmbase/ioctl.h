// Device I/O control code layout.
#pragma once

#include "types.h"

// Packs a control code into 32 bits and takes it apart again: device type from bit 16, access in
// bits 14 and 15, function in bits 2 to 13, method in bits 0 and 1. CTL_CODE doesn't mask its
// arguments, so a function above 0xFFF would run into the access bits.
#define CTL_CODE(DeviceType, Function, Method, Access)                                                                   \
    ((static_cast<ULONG>(DeviceType) << 16) | (static_cast<ULONG>(Access) << 14) | (static_cast<ULONG>(Function) << 2) | \
     static_cast<ULONG>(Method))

#define DEVICE_TYPE_FROM_CTL_CODE(code) ((static_cast<ULONG>(code) & 0xffff0000u) >> 16)
#define METHOD_FROM_CTL_CODE(code) (static_cast<ULONG>(code) & 3u)
#define FUNCTION_FROM_CTL_CODE(code) ((static_cast<ULONG>(code) >> 2) & 0xfffu)

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2

#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_UNKNOWN 0x00000022
