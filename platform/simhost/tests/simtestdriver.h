// The interface of the daemon tests' driver (tests only), shared by the driver, the test client and
// the tests. Besides codes of its own it answers three of the bus driver's control codes with the bus
// driver's record layouts (64-bit forms), so that the client's table of user pointers inside records
// is exercised end to end.
#pragma once

#include <jmbase/base.h>
#include <jmdbus/jmdbus.h>

#include <cstddef>
#include <vector>

#include "sim/requestpointers.h"

DEFINE_GUID(GUID_DEVINTERFACE_SIMTEST, 0x5c3e8a10, 0x2b7d, 0x4e61, 0x8a, 0x3f, 0x11, 0x9d, 0x4c, 0x70, 0x2e, 0x51);
// A second interface of the device that IOCTL_SIMTEST_NOTIFY_INTERFACE turns on and off.
DEFINE_GUID(GUID_DEVINTERFACE_SIMTEST_NOTIFY, 0x5c3e8a12, 0x2b7d, 0x4e61, 0x8a, 0x3f, 0x11, 0x9d, 0x4c, 0x70, 0x2e, 0x51);
DEFINE_GUID(GUID_CLASS_SIMTEST, 0x5c3e8a11, 0x2b7d, 0x4e61, 0x8a, 0x3f, 0x11, 0x9d, 0x4c, 0x70, 0x2e, 0x51);
inline constexpr const char16_t* kSimTestHardwareId = u"SIMTEST\\DEVICE";

#define SIMTEST_CTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)

// in u32 v, out u32 v + 1.
inline constexpr ULONG IOCTL_SIMTEST_INCREMENT = SIMTEST_CTL_CODE(0x801);
// out >= 4: pends until IOCTL_SIMTEST_RELEASE (from any client) or until cancelled (CancelIo, the
// file's CLEANUP).
inline constexpr ULONG IOCTL_SIMTEST_PEND = SIMTEST_CTL_CODE(0x802);
// in u32 value: completes every pending request with the u32 value + its index; out u32 how many.
inline constexpr ULONG IOCTL_SIMTEST_RELEASE = SIMTEST_CTL_CODE(0x803);
// out SIMTEST_STATE: what the driver holds.
inline constexpr ULONG IOCTL_SIMTEST_STATE = SIMTEST_CTL_CODE(0x804);
// At DISPATCH_LEVEL: writes the performance counter's low 32 bits into the first shared word of the
// open client (IOCTL_SIMTEST_OPEN_WORDS) and sets its event. out u32: 1 when there was a client.
inline constexpr ULONG IOCTL_SIMTEST_FIRE = SIMTEST_CTL_CODE(0x805);
// in u32 enable: turns the second interface (GUID_DEVINTERFACE_SIMTEST_NOTIFY) on or off.
inline constexpr ULONG IOCTL_SIMTEST_NOTIFY_INTERFACE = SIMTEST_CTL_CODE(0x806);
// The bus driver's codes, with its records (see the bus driver's interface):
//   IOCTL_JMDBUS_GET_LOCAL_HOST_INFO level 5: writes a 1024-byte pattern (byte i = i ^ 0x5A) into the
//   caller's buffer named in the record, after checking it is writable memory of the caller;
inline constexpr ULONG IOCTL_SIMTEST_LOCAL_HOST_INFO = IOCTL_JMDBUS_GET_LOCAL_HOST_INFO;
//   IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE: a range held by the calling file until it is closed or freed;
//   count 1 at 32, the handle at 48, and one descriptor {0xFFFF, 4096, 0x40000 + 0x1000 * n} copied
//   to the caller's array at 40 when it names one;
inline constexpr ULONG IOCTL_SIMTEST_ALLOCATE_RANGE = IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE;
//   IOCTL_JMDBUS_FREE_ADDRESS_RANGE: in u64 handle.
inline constexpr ULONG IOCTL_SIMTEST_FREE_RANGE = IOCTL_JMDBUS_FREE_ADDRESS_RANGE;
//   IOCTL_JMDBUS_ASIO_OPEN (64-bit form, 4480 bytes): takes event 0 (offset 56) and locks and maps the
//   two shared words (4464, 4472) for the calling file, sets both to 0; status at 4460 (0 done, 2 an
//   event or a word could not be taken, 4 a client is open).
inline constexpr ULONG IOCTL_SIMTEST_OPEN_WORDS = IOCTL_JMDBUS_ASIO_OPEN64;

// The addresses in those three records, as the test driver registers them with the machine.
inline const std::vector<sim::RequestPointerRule>& simtestRequestPointerRules()
{
    using Use = sim::RequestPointerRule::Use;
    static const std::vector<sim::RequestPointerRule> rules = {
        {.code = IOCTL_JMDBUS_GET_LOCAL_HOST_INFO,
         .conditionOffset = static_cast<std::int32_t>(offsetof(JMDBUS_LOCAL_HOST_INFO, Level)),
         .conditionValue = JMDBUS_HOST_INFO_CONFIG_ROM,
         .offset = offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress),
         .lengthOffset = static_cast<std::int32_t>(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferLength)),
         .use = Use::CopyOut},
        {.code = IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE,
         .offset = offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray),
         .length = 4096,
         .lengthScale = sizeof(JMDBUS_ADDRESS_RANGE_DESCRIPTOR),
         .outputCountOffset = static_cast<std::int32_t>(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeCount)),
         .use = Use::CopyOut},
        {.code = IOCTL_JMDBUS_ASIO_OPEN64,
         .offset = offsetof(JMDBUS_ASIO_CLIENT_INFO64, SwitchCounterAddress),
         .count = 2,
         .length = 4,
         .use = Use::Kept},
    };
    return rules;
}

#pragma pack(push, 1)
struct SIMTEST_STATE {
    ULONG files;      // file objects between CREATE and CLOSE
    ULONG pending;    // requests pending
    ULONG ranges;     // address ranges held
    ULONG wordsOpen;  // 1 while a client holds the shared words
    ULONG requestor;  // the process id the request came from
};
#pragma pack(pop)
static_assert(sizeof(SIMTEST_STATE) == 20);

inline constexpr ULONG kSimTestAsioRecordSize = sizeof(JMDBUS_ASIO_CLIENT_INFO64);
inline constexpr ULONG kSimTestRangeRecordSize = sizeof(JMDBUS_ALLOCATE_ADDRESS_RANGE64);
