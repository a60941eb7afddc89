// IEC 61883 class interface: the 64-byte request a driver sends down the stack with
// IOCTL_61883_CLASS (function at 0, version at 4, the function's parameters from 16).
#pragma once

#include <jmbase/layout.h>

#include <cstddef>

#include "1394.h"

// Internal device control code of the 61883 class interface (FILE_DEVICE_UNKNOWN, 0x91, METHOD_IN_DIRECT).
#define IOCTL_61883_CLASS CTL_CODE(FILE_DEVICE_UNKNOWN, 0x91, METHOD_IN_DIRECT, FILE_ANY_ACCESS)
static_assert(IOCTL_61883_CLASS == 0x220245u, "IOCTL_61883_CLASS");

#define CURRENT_61883_DDI_VERSION 3

// Function numbers.
#define Av61883_GetUnitInfo 0
#define Av61883_SetUnitInfo 1
#define Av61883_SetUnitDirectory 2
#define Av61883_GetPlugHandle 3
#define Av61883_GetPlugState 4
#define Av61883_Connect 5
#define Av61883_Disconnect 6
#define Av61883_AttachFrame 7
#define Av61883_CancelFrame 8
#define Av61883_Talk 9
#define Av61883_Listen 10
#define Av61883_Stop 11
#define Av61883_SendFcpRequest 12
#define Av61883_GetFcpResponse 13
#define Av61883_GetFcpRequest 14
#define Av61883_SendFcpResponse 15
#define Av61883_SetFcpNotify 16
#define Av61883_CreatePlug 17
#define Av61883_DeletePlug 18
#define Av61883_SetPlug 19
#define Av61883_BusResetNotify 20
#define Av61883_SendCmpResponse 21
#define Av61883_SetNotification 22
#define Av61883_MAX 23

// One FCP frame (command or response), up to 512 bytes.
#define FCP_FRAME_MAX 512
typedef struct _FCP_FRAME {
    UCHAR ctype : 4;
    UCHAR cts : 4;
    UCHAR payload[FCP_FRAME_MAX - 1];
} FCP_FRAME, *PFCP_FRAME;

// Av61883_SendFcpRequest / Av61883_SendFcpResponse: the frame goes to the node's FCP
// command or response register.
typedef struct _FCP_SEND_REQUEST {
    NODE_ADDRESS NodeAddress;
    ULONG Length;
    PFCP_FRAME Frame;
} FCP_SEND_REQUEST, *PFCP_SEND_REQUEST, FCP_SEND_RESPONSE, *PFCP_SEND_RESPONSE;

// Av61883_GetFcpResponse / Av61883_GetFcpRequest: pends until a frame arrives (or the
// request is cancelled); NodeAddress and Length are written, Length in = the frame capacity.
typedef struct _FCP_GET_RESPONSE {
    NODE_ADDRESS NodeAddress;
    ULONG Length;
    PFCP_FRAME Frame;
} FCP_GET_RESPONSE, *PFCP_GET_RESPONSE, FCP_GET_REQUEST, *PFCP_GET_REQUEST;

// Av61883_SetFcpNotify.
#define DEREGISTER_FCP_NOTIFY 0x00000000
#define REGISTER_FCP_RESPONSE_NOTIFY 0x00000001
#define REGISTER_FCP_REQUEST_NOTIFY 0x00000002

typedef struct _SET_FCP_NOTIFY {
    ULONG Flags;
    NODE_ADDRESS NodeAddress;
} SET_FCP_NOTIFY, *PSET_FCP_NOTIFY;

// Av61883_SetNotification: a routine the class calls with a 16-byte record whenever an FCP
// frame arrives.
#define AV61883_NOTIFY_REGISTER 0x00000001
#define AV61883_NOTIFY_DEREGISTER 0x00000002

#define AV61883_NOTIFY_FCP_REQUEST 1   // a frame arrived in the host's FCP command register
#define AV61883_NOTIFY_FCP_RESPONSE 2  // a frame arrived in the host's FCP response register

typedef struct _AV61883_NOTIFICATION {
    ULONG NotificationType;  // AV61883_NOTIFY_FCP_*
    ULONG NodeAddress;       // sender, low 16 bits
    ULONG Length;            // frame length in bytes
    ULONG Generation;        // bus generation at arrival
} AV61883_NOTIFICATION, *PAV61883_NOTIFICATION;

typedef VOID (*PAV61883_NOTIFICATION_ROUTINE)(PVOID Context, PAV61883_NOTIFICATION Notification);

typedef struct _SET_NOTIFICATION {
    ULONG Flags;  // AV61883_NOTIFY_REGISTER / _DEREGISTER
    PAV61883_NOTIFICATION_ROUTINE NotificationRoutine;
    PVOID Context;
} SET_NOTIFICATION, *PSET_NOTIFICATION;

// The request. Parameters of the functions that are only recorded (connect, plugs, unit
// directory, ...) travel as the opaque 48 bytes of Parameters.
#define AV61883_PARAMETER_BYTES 48

typedef struct _AV_61883_REQUEST {
    ULONG Function;
    ULONG Version;
    ULONG Flags;
    ULONG Reserved;
    union {
        FCP_SEND_REQUEST SendRequest;
        FCP_SEND_RESPONSE SendResponse;
        FCP_GET_RESPONSE GetResponse;
        FCP_GET_REQUEST GetRequest;
        SET_FCP_NOTIFY SetFcpNotify;
        SET_NOTIFICATION SetNotification;
        UCHAR Parameters[AV61883_PARAMETER_BYTES];
    };
} AV_61883_REQUEST, *PAV_61883_REQUEST;

JM_RECORD(FCP_FRAME, 512);
JM_FIELD(FCP_SEND_REQUEST, Length, 4);
JM_RECORD(AV61883_NOTIFICATION, 16);
JM_FIELD(AV_61883_REQUEST, Function, 0);
JM_FIELD(AV_61883_REQUEST, Version, 4);
JM_FIELD(AV_61883_REQUEST, SendRequest, 16);
JM_RECORD_LAYOUT(AV_61883_REQUEST, 64);
