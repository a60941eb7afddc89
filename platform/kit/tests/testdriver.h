// The interface of the test driver (tests only): the control codes and their records, shared by the
// driver and the tests.
#pragma once

#include <jmbase/layout.h>

#include <jmbase/base.h>

#include <cstddef>

// The function device's interface, and a second one registered with the reference string "alt".
DEFINE_GUID(GUID_DEVINTERFACE_JMTEST, 0x6a1f3c2e, 0x51d4, 0x4b8a, 0x9e, 0x07, 0x3d, 0x6c, 0x21, 0x8f, 0x44, 0x10);
DEFINE_GUID(GUID_DEVINTERFACE_JMTEST_ALT, 0x6a1f3c2f, 0x51d4, 0x4b8a, 0x9e, 0x07, 0x3d, 0x6c, 0x21, 0x8f, 0x44, 0x10);
// The child's function driver registers this one.
DEFINE_GUID(GUID_DEVINTERFACE_JMTEST_CHILD, 0x6a1f3c30, 0x51d4, 0x4b8a, 0x9e, 0x07, 0x3d, 0x6c, 0x21, 0x8f, 0x44, 0x10);
// Setup class of the test devices and bus type of the child.
DEFINE_GUID(GUID_CLASS_JMTEST, 0x6a1f3c31, 0x51d4, 0x4b8a, 0x9e, 0x07, 0x3d, 0x6c, 0x21, 0x8f, 0x44, 0x10);
DEFINE_GUID(GUID_BUS_TYPE_JMTEST, 0x6a1f3c32, 0x51d4, 0x4b8a, 0x9e, 0x07, 0x3d, 0x6c, 0x21, 0x8f, 0x44, 0x10);

inline constexpr const char16_t* kTestHardwareId = u"V1394\\JMDBUS";
inline constexpr const char16_t* kTestChildHardwareId = u"JMTEST\\CHILD";

#define JMTEST_CTL_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)

// in u32 v, out u32 v + 1 (Information 4); input or output shorter than 4: STATUS_INVALID_PARAMETER.
inline constexpr ULONG IOCTL_JMTEST_INCREMENT = JMTEST_CTL_CODE(0x801);
// in JMTEST_STATUS_REQUEST: the request ends with that status and Information; the output is filled
// with the bytes 0x40, 0x41, ... first.
inline constexpr ULONG IOCTL_JMTEST_STATUS = JMTEST_CTL_CODE(0x802);
// out >= 4: pends until IOCTL_JMTEST_RELEASE completes it (or it is cancelled).
inline constexpr ULONG IOCTL_JMTEST_PEND = JMTEST_CTL_CODE(0x803);
// in JMTEST_RELEASE_REQUEST: completes up to count pending requests (0: all) in arrival order, each with
// u32 value + its index; out u32: how many were completed.
inline constexpr ULONG IOCTL_JMTEST_RELEASE = JMTEST_CTL_CODE(0x804);
// in u32: 1 reports a child device, 0 stops reporting it (IoInvalidateDeviceRelations).
inline constexpr ULONG IOCTL_JMTEST_CHILD = JMTEST_CTL_CODE(0x805);
// Passes through the serialised device queue; the head waits while the queue is held.
inline constexpr ULONG IOCTL_JMTEST_QUEUE = JMTEST_CTL_CODE(0x806);
// in u32: 1 holds the queue's head request, 0 completes the held head and lets the queue run.
inline constexpr ULONG IOCTL_JMTEST_QUEUE_HOLD = JMTEST_CTL_CODE(0x807);
// in JMTEST_TIMER_REQUEST: arms the timer; its DPC appends 'D' to the log and sets event 1 (at
// DISPATCH_LEVEL), then queues a work item that appends 'W' and sets event 2.
inline constexpr ULONG IOCTL_JMTEST_TIMER = JMTEST_CTL_CODE(0x808);
// out: the log (Information = its length); in u32 1 also cancels the timer first.
inline constexpr ULONG IOCTL_JMTEST_LOG = JMTEST_CTL_CODE(0x809);
// Breaks an IRQL rule: waits with a time-out at DISPATCH_LEVEL.
inline constexpr ULONG IOCTL_JMTEST_BREAK_IRQL = JMTEST_CTL_CODE(0x80A);
// Allocates pool (tag "Jlek", 24 bytes) and forgets it.
inline constexpr ULONG IOCTL_JMTEST_LEAK = JMTEST_CTL_CODE(0x80B);
// out JMTEST_INFO.
inline constexpr ULONG IOCTL_JMTEST_INFO = JMTEST_CTL_CODE(0x80C);
// in JMTEST_MDL_REQUEST: locks the caller's buffer for writing, maps it and fills it with the byte.
inline constexpr ULONG IOCTL_JMTEST_MDL = JMTEST_CTL_CODE(0x80D);
// in u32: 1 refuses QUERY_REMOVE while handles are open; 2 first waits up to 1 s (100 ms steps) for them to close.
inline constexpr ULONG IOCTL_JMTEST_REFUSE_REMOVE = JMTEST_CTL_CODE(0x80E);

#pragma pack(push, 1)
struct JMTEST_STATUS_REQUEST {
    ULONG status;
    ULONG information;
};
JM_RECORD(JMTEST_STATUS_REQUEST, 8);

struct JMTEST_RELEASE_REQUEST {
    ULONG count;
    ULONG value;
};
JM_RECORD(JMTEST_RELEASE_REQUEST, 8);

struct JMTEST_TIMER_REQUEST {
    ULONG dueMs;
    ULONG periodMs;
    ULONG absolute;  // 1: the due time is given as absolute system time
    ULONG reserved;
    ULONGLONG event1;  // event handles of the calling process
    ULONGLONG event2;
};
JM_RECORD(JMTEST_TIMER_REQUEST, 32);
JM_FIELD(JMTEST_TIMER_REQUEST, event1, 16);

struct JMTEST_INFO {
    ULONG requestorProcessId;
    ULONG is32bit;
    ULONG currentProcessId;
    ULONG openHandles;
    ULONG irql;
    WCHAR fileName[64];
};
JM_RECORD(JMTEST_INFO, 148);
JM_FIELD(JMTEST_INFO, fileName, 20);

struct JMTEST_MDL_REQUEST {
    ULONGLONG address;
    ULONG length;
    ULONG fill;
};
JM_RECORD(JMTEST_MDL_REQUEST, 16);
#pragma pack(pop)
