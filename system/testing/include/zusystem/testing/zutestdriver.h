// The system layer's test driver (tests only): a device with the bus driver's interface
// (GUID_DEVINTERFACE_JMDBUS) that answers the driver client as the test sets it up: GET_VERSION with
// a chosen value, GET_GENERATION and GET_SYSTEM_INFO from a snapshot the test sets (counting the
// reads), pended notification waits that the test completes with bits or with an error, and
// configuration commands pended or answered at once. Its own control codes come from the test.
#pragma once

#include <jmbase/base.h>
#include <jmdbus/jmdbus.h>

DEFINE_GUID(GUID_CLASS_ZUTEST, 0x7a2d4c61, 0x1e53, 0x4b8f, 0x9c, 0x20, 0x5d, 0x31, 0xa8, 0x44, 0x0b, 0x72);
inline constexpr const char16_t* kZuTestHardwareId = u"ZUTEST\\JMDBUS";

#define ZUTEST_CTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)

// in u32: the version GET_VERSION answers from now on (37 at start).
inline constexpr ULONG IOCTL_ZUTEST_SET_VERSION = ZUTEST_CTL_CODE(0xE01);
// in JMDBUS_SYSTEM_INFO: the snapshot GET_SYSTEM_INFO answers; its word 0 is what GET_GENERATION answers.
inline constexpr ULONG IOCTL_ZUTEST_SET_SNAPSHOT = ZUTEST_CTL_CODE(0xE02);
// in u32 bits: completes the oldest pending notification wait of every file with the bits.
// out u32: how many completed.
inline constexpr ULONG IOCTL_ZUTEST_RAISE = ZUTEST_CTL_CODE(0xE03);
// in u32 count: completes that many of the oldest pending waits with STATUS_UNSUCCESSFUL. out u32: how many.
inline constexpr ULONG IOCTL_ZUTEST_FAIL_WAITS = ZUTEST_CTL_CODE(0xE04);
// in ZUTEST_COMMAND_MODE: how configuration commands are answered from now on.
inline constexpr ULONG IOCTL_ZUTEST_COMMAND_MODE = ZUTEST_CTL_CODE(0xE05);
// in u32 count, u32 status word: completes that many of the oldest pending commands with the status
// word in their record. out u32: how many.
inline constexpr ULONG IOCTL_ZUTEST_COMPLETE_COMMANDS = ZUTEST_CTL_CODE(0xE06);
// in u32 count: the next count GET_SYSTEM_INFO requests fail with STATUS_INVALID_PARAMETER
// (0xFFFFFFFF: all of them).
inline constexpr ULONG IOCTL_ZUTEST_FAIL_SNAPSHOTS = ZUTEST_CTL_CODE(0xE07);
// out ZUTEST_STATE.
inline constexpr ULONG IOCTL_ZUTEST_STATE = ZUTEST_CTL_CODE(0xE08);
// Zeroes the read counters of ZUTEST_STATE.
inline constexpr ULONG IOCTL_ZUTEST_RESET_COUNTS = ZUTEST_CTL_CODE(0xE09);

struct ZUTEST_COMMAND_MODE {
    ULONG pend;    // 1: commands pend until IOCTL_ZUTEST_COMPLETE_COMMANDS (or cancel); 0: answered at once
    ULONG status;  // the status word written into a command answered at once
};
JM_RECORD(ZUTEST_COMMAND_MODE, 8);

struct ZUTEST_STATE {
    ULONG versionReads;
    ULONG generationReads;
    ULONG snapshotReads;    // GET_SYSTEM_INFO requests, failed ones included
    ULONG commands;         // CONFIG_COMMAND requests
    ULONG pendingWaits;     // notification waits pending now
    ULONG pendingCommands;  // configuration commands pending now
    ULONG files;            // open files
    ULONG lastCommand;      // sub-command of the last CONFIG_COMMAND
    ULONG lastRate;         // its sample rate field
    LONG lastWordClockMaster;
    ULONG64 lastDeviceId;  // its first unit's id
};
JM_RECORD(ZUTEST_STATE, 48);
JM_FIELD(ZUTEST_STATE, lastDeviceId, 40);
