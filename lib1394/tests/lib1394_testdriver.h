// The 1394 access library tests' own driver on the bus driver's interface class: it answers the
// interface version with a version of the test's choice (36 at first), grants every address range
// in two pieces, counts the frees, and records the input of the last bus-driver code it received.
#pragma once

#include <jmbase/base.h>

inline constexpr const char16_t* kL1394TestHardwareId = u"ROOT\\L1394TEST";
DEFINE_GUID(GUID_CLASS_L1394TEST, 0x3b1e61a0, 0x4c1d, 0x49a8, 0x8e, 0x21, 0x5a, 0x0f, 0x7c, 0x33, 0x91, 0x02);

#define L1394TEST_CTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
// in u32: the version GET_VERSION answers from now on.
inline constexpr ULONG IOCTL_L1394TEST_SET_VERSION = L1394TEST_CTL_CODE(0xE01);
// out L1394TEST_STATE.
inline constexpr ULONG IOCTL_L1394TEST_STATE = L1394TEST_CTL_CODE(0xE02);
// out: the input bytes of the last bus-driver code (Information = their count, at most the output).
inline constexpr ULONG IOCTL_L1394TEST_LAST_INPUT = L1394TEST_CTL_CODE(0xE03);

struct L1394TEST_STATE {
    ULONG version;
    ULONG allocations;      // address ranges granted
    ULONG frees;            // IOCTL_JMDBUS_FREE_ADDRESS_RANGE received
    ULONG lastCode;         // the last bus-driver code
    ULONG lastInputLength;  // and its input length
    ULONG reserved;
    ULONG64 lastAllocated;  // range handle of the last grant
    ULONG64 lastFreed;      // range handle of the last free
};
static_assert(sizeof(L1394TEST_STATE) == 40);

inline constexpr ULONG kL1394TestPieceLength = 2048;
