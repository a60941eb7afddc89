// IEEE 1394 bus driver interface: the request block (IRB) that a driver sends down the
// stack with IOCTL_1394_CLASS, its request structures, and the records they carry.
// Layout rules: little-endian, natural alignment of the 64-bit build; sizes that callers
// rely on are asserted at the end. Kernel types are forward-declared here and completed
// by the kernel layer with the same tags.
#pragma once

#include <jmbase/layout.h>

#include <cstddef>

#include "jmbase/base.h"

struct _MDL;
struct _IRP;
struct _DEVICE_OBJECT;
struct _KEVENT;
typedef struct _MDL MDL, *PMDL;
typedef struct _IRP IRP, *PIRP;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _KEVENT KEVENT, *PKEVENT;

// Internal device control code of the 1394 class interface (FILE_DEVICE_UNKNOWN, 0x87, METHOD_IN_DIRECT).
#define IOCTL_1394_CLASS CTL_CODE(FILE_DEVICE_UNKNOWN, 0x87, METHOD_IN_DIRECT, FILE_ANY_ACCESS)
static_assert(IOCTL_1394_CLASS == 0x22021Du, "IOCTL_1394_CLASS");

// The statuses the stack answers with (STATUS_INVALID_GENERATION, STATUS_INVALID_ADDRESS,
// STATUS_DEVICE_DATA_ERROR, STATUS_DEVICE_PROTOCOL_ERROR, STATUS_ADDRESS_ALREADY_EXISTS) are in
// jmbase/status.h with the others.

// ---------------------------------------------------------------------------------------
// Request numbers (IRB FunctionNumber).
#define REQUEST_ASYNC_READ 0
#define REQUEST_ASYNC_WRITE 1
#define REQUEST_ASYNC_LOCK 2
#define REQUEST_ISOCH_ALLOCATE_BANDWIDTH 3
#define REQUEST_ISOCH_ALLOCATE_CHANNEL 4
#define REQUEST_ISOCH_ALLOCATE_RESOURCES 5
#define REQUEST_ISOCH_ATTACH_BUFFERS 6
#define REQUEST_ISOCH_DETACH_BUFFERS 7
#define REQUEST_ISOCH_FREE_BANDWIDTH 8
#define REQUEST_ISOCH_FREE_CHANNEL 9
#define REQUEST_ISOCH_FREE_RESOURCES 10
#define REQUEST_ISOCH_LISTEN 11
#define REQUEST_ISOCH_STOP 12
#define REQUEST_ISOCH_TALK 13
#define REQUEST_ISOCH_QUERY_CYCLE_TIME 14
#define REQUEST_ISOCH_QUERY_RESOURCES 15
#define REQUEST_ISOCH_SET_CHANNEL_BANDWIDTH 16
#define REQUEST_ALLOCATE_ADDRESS_RANGE 17
#define REQUEST_FREE_ADDRESS_RANGE 18
#define REQUEST_GET_LOCAL_HOST_INFO 19
#define REQUEST_GET_ADDR_FROM_DEVICE_OBJECT 20
#define REQUEST_CONTROL 21
#define REQUEST_GET_SPEED_BETWEEN_DEVICES 22
#define REQUEST_SET_DEVICE_XMIT_PROPERTIES 23
#define REQUEST_GET_CONFIGURATION_INFO 24
#define REQUEST_BUS_RESET 25
#define REQUEST_GET_GENERATION_COUNT 26
#define REQUEST_SEND_PHY_CONFIGURATION_PACKET 27
#define REQUEST_GET_SPEED_TOPOLOGY_MAPS 28
#define REQUEST_BUS_RESET_NOTIFICATION 29
#define REQUEST_ASYNC_STREAM 30
#define REQUEST_SET_LOCAL_HOST_PROPERTIES 31
#define REQUEST_ISOCH_MODIFY_STREAM_PROPERTIES 32
#define REQUEST_MAX 33

// ---------------------------------------------------------------------------------------
// Speeds (flag form, as requests carry them) and the speed codes of maps and self-IDs.
#define SPEED_FLAGS_100 0x01
#define SPEED_FLAGS_200 0x02
#define SPEED_FLAGS_400 0x04
#define SPEED_FLAGS_800 0x08
#define SPEED_FLAGS_1600 0x10
#define SPEED_FLAGS_3200 0x20
#define SPEED_FLAGS_FASTEST 0x80000000

#define SCODE_100_RATE 0
#define SCODE_200_RATE 1
#define SCODE_400_RATE 2

// Maximum payload of one asynchronous or isochronous packet by speed.
#define ASYNC_PAYLOAD_100_RATE 512
#define ASYNC_PAYLOAD_200_RATE 1024
#define ASYNC_PAYLOAD_400_RATE 2048
#define ISOCH_PAYLOAD_100_RATE 1024
#define ISOCH_PAYLOAD_200_RATE 2048
#define ISOCH_PAYLOAD_400_RATE 4096

// ---------------------------------------------------------------------------------------
// Node address (16 bits: node number 0-5, bus number 6-15; bus 1023 = the local bus) and
// 48-bit destination offsets.
typedef struct _NODE_ADDRESS {
    USHORT NA_Node_Number : 6;
    USHORT NA_Bus_Number : 10;
} NODE_ADDRESS, *PNODE_ADDRESS;

#define LOCAL_BUS 0x3FF
#define BROADCAST_NODE 0x3F

typedef struct _ADDRESS_OFFSET {
    USHORT Off_High;
    ULONG Off_Low;
} ADDRESS_OFFSET, *PADDRESS_OFFSET;

typedef struct _IO_ADDRESS {
    NODE_ADDRESS IA_Destination_ID;
    ADDRESS_OFFSET IA_Destination_Offset;
} IO_ADDRESS, *PIO_ADDRESS;

// One range of the host's address space (8 bytes).
typedef struct _ADDRESS_RANGE {
    USHORT AR_Off_High;
    USHORT AR_Length;
    ULONG AR_Off_Low;
} ADDRESS_RANGE, *PADDRESS_RANGE;

// Cycle time register: offset 11-0 (3072 ticks), cycle 24-12 (8000 per second), seconds 31-25.
typedef struct _CYCLE_TIME {
    ULONG CL_CycleOffset : 12;
    ULONG CL_CycleCount : 13;
    ULONG CL_SecondCount : 7;
} CYCLE_TIME, *PCYCLE_TIME;

// ---------------------------------------------------------------------------------------
// Asynchronous transactions.
#define ASYNC_FLAGS_NONINCREMENTING 0x00000001
#define ASYNC_FLAGS_PARTIAL_REQUEST 0x00000002
#define ASYNC_FLAGS_PING 0x00000004
#define ASYNC_FLAGS_NO_STATUS 0x00000008

#define LOCK_TRANSACTION_MASK_SWAP 1
#define LOCK_TRANSACTION_COMPARE_SWAP 2
#define LOCK_TRANSACTION_FETCH_ADD 3
#define LOCK_TRANSACTION_LITTLE_ADD 4
#define LOCK_TRANSACTION_BOUNDED_ADD 5
#define LOCK_TRANSACTION_WRAP_ADD 6

// Transaction codes and response codes of asynchronous packets.
#define TCODE_WRITE_REQUEST_QUADLET 0
#define TCODE_WRITE_REQUEST_BLOCK 1
#define TCODE_WRITE_RESPONSE 2
#define TCODE_READ_REQUEST_QUADLET 4
#define TCODE_READ_REQUEST_BLOCK 5
#define TCODE_READ_RESPONSE_QUADLET 6
#define TCODE_READ_RESPONSE_BLOCK 7
#define TCODE_CYCLE_START 8
#define TCODE_LOCK_REQUEST 9
#define TCODE_ISOCH_DATA_BLOCK 10
#define TCODE_LOCK_RESPONSE 11

#define RCODE_RESPONSE_COMPLETE 0
#define RCODE_CONFLICT_ERROR 4
#define RCODE_DATA_ERROR 5
#define RCODE_TYPE_ERROR 6
#define RCODE_ADDRESS_ERROR 7
#define RCODE_TIMED_OUT 15

// Asynchronous packet as the stack hands it to a raw address-range callback and expects the
// response: the header quadlets in host order, then the data in bus order. A request packet
// carries quadlet data at offset 12 and block data at 16; a response packet carries its data
// (also a quadlet read's) at 16.
#pragma pack(push, 1)
typedef struct _ASYNC_PACKET {
    USHORT AP_Priority : 4;
    USHORT AP_tCode : 4;
    USHORT AP_rt : 2;
    USHORT AP_tLabel : 6;
    NODE_ADDRESS AP_Destination_ID;
    union {
        USHORT AP_Offset_High;  // requests
        struct {
            USHORT AP_Reserved : 12;
            USHORT AP_Rcode : 4;  // responses
        } Response;
    } u1;
    NODE_ADDRESS AP_Source_ID;
    ULONG AP_Offset_Low;  // requests; 0 in responses
    union {
        ULONG AP_Quadlet_Data;  // quadlet write request, bytes in bus order
        struct {
            USHORT AP_Extended_Tcode;  // lock requests and responses
            USHORT AP_Data_Length;     // block requests and responses
        } Block;
    } u2;
} ASYNC_PACKET, *PASYNC_PACKET;
#pragma pack(pop)

// ---------------------------------------------------------------------------------------
// Address ranges.
#define ACCESS_FLAGS_TYPE_READ 0x00000001
#define ACCESS_FLAGS_TYPE_WRITE 0x00000002
#define ACCESS_FLAGS_TYPE_LOCK 0x00000004
#define ACCESS_FLAGS_TYPE_BROADCAST 0x00000008

#define NOTIFY_FLAGS_NEVER 0x00000000
#define NOTIFY_FLAGS_AFTER_READ 0x00000001
#define NOTIFY_FLAGS_AFTER_WRITE 0x00000002
#define NOTIFY_FLAGS_AFTER_LOCK 0x00000004

#define BIG_ENDIAN_ADDRESS_RANGE 0x00000001
#define ALLOCATE_ADDRESS_FLAGS_USE_BIG_ENDIAN BIG_ENDIAN_ADDRESS_RANGE
#define ALLOCATE_ADDRESS_FLAGS_USE_COMMON_BUFFER 0x00000002

typedef ULONG RCODE;

// What the stack hands to an address range's callback after (backed mode) or for (raw mode)
// each access. In raw mode (no MDL at allocation) the callback builds the response packet
// and stores its address and length through ResponsePacket and ResponseLength, describes it
// with ResponseMdl, and sets ResponseCode; leaving ResponsePacket null sends no response.
typedef struct _NOTIFICATION_INFO {
    PMDL Mdl;                      // backed mode: the range's MDL
    ULONG ulOffset;                // offset of the access within the range
    ULONG nLength;                 // bytes accessed
    ULONG fulNotificationOptions;  // NOTIFY_FLAGS_AFTER_READ, _WRITE or _LOCK
    PVOID Context;                 // the allocation's context
    PVOID Fifo;                    // FIFO mode is not supported: always null
    PVOID RequestPacket;           // the request as an ASYNC_PACKET followed by its data
    PMDL ResponseMdl;
    PVOID* ResponsePacket;
    PULONG ResponseLength;
    PKEVENT* ResponseEvent;
    RCODE ResponseCode;
} NOTIFICATION_INFO, *PNOTIFICATION_INFO;

typedef VOID (*PALLOCATE_ADDRESS_RANGE_ROUTINE)(PNOTIFICATION_INFO NotificationInfo);

// ---------------------------------------------------------------------------------------
// Isochronous resources and buffers.
#define ISOCH_ANY_CHANNEL 0xFFFFFFFF
#define ISOCH_MAX_CHANNEL 63

#define RESOURCE_USED_IN_LISTENING 0x00000001
#define RESOURCE_USED_IN_TALKING 0x00000002
#define RESOURCE_BUFFERS_CIRCULAR 0x00000004
#define RESOURCE_STRIP_ADDITIONAL_QUADLETS 0x00000008
#define RESOURCE_TIME_STAMP_ON_COMPLETION 0x00000010
#define RESOURCE_SYNCH_ON_TIME 0x00000020
#define RESOURCE_USE_PACKET_BASED 0x00000040

#define DESCRIPTOR_SYNCH_ON_SY 0x00000001
#define DESCRIPTOR_SYNCH_ON_TAG 0x00000002
#define DESCRIPTOR_SYNCH_ON_TIME 0x00000004
#define DESCRIPTOR_USE_SY_TAG_IN_FIRST 0x00000008
#define DESCRIPTOR_TIME_STAMP_ON_COMPLETION 0x00000010
#define DESCRIPTOR_PRIORITY_TIME_DELIVERY 0x00000020
#define DESCRIPTOR_HEADER_SCATTER_GATHER 0x00000040

typedef VOID (*PBUS_ISOCH_DESCRIPTOR_ROUTINE)(PVOID Context1, PVOID Context2);

// One buffer handed to an isochronous resource. Transmit: one packet, ulLength bytes of
// payload (the CIP header included). Receive (packet-based): ulLength / slot bytes of
// packet slots, one packet per slot: u16 time stamp (cycle 12-0, low seconds 15-13) at 0,
// the isochronous header in host order at 4 (data length in bits 31-16), the payload from 8.
typedef struct _ISOCH_DESCRIPTOR {
    ULONG fulFlags;
    PMDL Mdl;
    ULONG ulLength;
    ULONG nMaxBytesPerFrame;
    ULONG ulSynch;
    ULONG ulTag;
    CYCLE_TIME CycleTime;  // written on completion
    PBUS_ISOCH_DESCRIPTOR_ROUTINE Callback;
    PVOID Context1;
    PVOID Context2;
    NTSTATUS status;  // written on completion
    ULONG_PTR DeviceReserved[8];
    ULONG_PTR BusReserved[8];
    ULONG_PTR PortReserved[16];
} ISOCH_DESCRIPTOR, *PISOCH_DESCRIPTOR;

// ---------------------------------------------------------------------------------------
// Local host information (REQUEST_GET_LOCAL_HOST_INFO levels and their records).
#define GET_HOST_UNIQUE_ID 1
#define GET_HOST_CAPABILITIES 2
#define GET_POWER_SUPPLIED 3
#define GET_PHYS_ADDR_ROUTINE 4
#define GET_HOST_CONFIG_ROM 5
#define GET_HOST_CSR_CONTENTS 6
#define GET_HOST_DMA_CAPABILITIES 7

#define HOST_INFO_PACKET_BASED 0x00000001
#define HOST_INFO_STREAM_BASED 0x00000002
#define HOST_INFO_SUPPORTS_ISOCH_STRIPPING 0x00000004
#define HOST_INFO_SUPPORTS_START_ON_CYCLE 0x00000008
#define HOST_INFO_SUPPORTS_RETURNING_ISO_HDR 0x00000010
#define HOST_INFO_SUPPORTS_ISO_HDR_INSERTION 0x00000020

typedef struct _GET_LOCAL_HOST_INFO1 {
    LARGE_INTEGER UniqueId;
} GET_LOCAL_HOST_INFO1, *PGET_LOCAL_HOST_INFO1;

typedef struct _GET_LOCAL_HOST_INFO2 {
    ULONG HostCapabilities;
    ULONG MaxAsyncReadRequest;
    ULONG MaxAsyncWriteRequest;
} GET_LOCAL_HOST_INFO2, *PGET_LOCAL_HOST_INFO2;

typedef struct _GET_LOCAL_HOST_INFO3 {
    ULONG deciWattsSupplied;
    ULONG Voltage;
} GET_LOCAL_HOST_INFO3, *PGET_LOCAL_HOST_INFO3;

// Level 5: the configuration ROM image (1024 bytes, bus byte order) into the caller's buffer.
// A length below the image size fails with STATUS_INVALID_BUFFER_SIZE and returns the size.
typedef struct _GET_LOCAL_HOST_INFO5 {
    PVOID ConfigRom;
    ULONG ConfigRomLength;
} GET_LOCAL_HOST_INFO5, *PGET_LOCAL_HOST_INFO5;

// Level 6: bytes of the host's CSR space (core registers, ROM, topology and speed maps).
typedef struct _GET_LOCAL_HOST_INFO6 {
    ADDRESS_OFFSET CsrBaseAddress;
    ULONG CsrDataLength;
    PUCHAR CsrDataBuffer;
} GET_LOCAL_HOST_INFO6, *PGET_LOCAL_HOST_INFO6;

// ---------------------------------------------------------------------------------------
// Speed and topology maps (bus byte order as on the bus: every header field and every
// self-ID is big-endian; the records are copied unchanged).
typedef struct _SELF_ID {
    ULONG SID_Quadlet;
} SELF_ID, *PSELF_ID;

typedef struct _TOPOLOGY_MAP {
    USHORT TOP_Length;  // quadlets after the first
    USHORT TOP_CRC;
    ULONG TOP_Generation;
    USHORT TOP_Node_Count;
    USHORT TOP_Self_ID_Count;
    SELF_ID TOP_Self_ID_Array[1];
} TOPOLOGY_MAP, *PTOPOLOGY_MAP;

#define SPEED_MAP_CODES 4032
typedef struct _SPEED_MAP {
    USHORT SPD_Length;
    USHORT SPD_CRC;
    ULONG SPD_Generation;
    UCHAR SPD_Speed_Code[SPEED_MAP_CODES];  // [64 * from + to], SCODE_* values
} SPEED_MAP, *PSPEED_MAP;

// PHY configuration packet, first quadlet in host order, then its bitwise inverse.
typedef struct _PHY_CONFIGURATION_PACKET {
    ULONG PCP_Phys_ID : 6;
    ULONG PCP_Packet_ID : 2;
    ULONG PCP_Gap_Count : 6;
    ULONG PCP_Set_Gap_Count : 1;
    ULONG PCP_Force_Root : 1;
    ULONG PCP_Reserved1 : 8;
    ULONG PCP_Reserved2 : 8;
    ULONG PCP_Inverse;
} PHY_CONFIGURATION_PACKET, *PPHY_CONFIGURATION_PACKET;

// ---------------------------------------------------------------------------------------
// Bus reset and its notification; local node address; local host properties.
#define BUS_RESET_FLAGS_PERFORM_RESET 0x00000001
#define BUS_RESET_FLAGS_FORCE_ROOT 0x00000002

#define REGISTER_NOTIFICATION_ROUTINE 0x00000001
#define DEREGISTER_NOTIFICATION_ROUTINE 0x00000002

typedef VOID (*PBUS_BUS_RESET_NOTIFICATION)(PVOID Context);

#define USE_LOCAL_NODE 0x00000001

#define SET_LOCAL_HOST_PROPERTIES_GAP_COUNT 1
#define SET_LOCAL_HOST_PROPERTIES_MODIFY_CROM 2

#define SLHP_FLAG_ADD_CROM_DATA 0x01
#define SLHP_FLAG_REMOVE_CROM_DATA 0x02

typedef struct _SET_LOCAL_HOST_PROPS2 {
    ULONG GapCountLowerBound;
} SET_LOCAL_HOST_PROPS2, *PSET_LOCAL_HOST_PROPS2;

// Adds a unit directory (length bytes, bus byte order, CRCs filled) to the host's
// configuration ROM, or removes the one named by hCromData.
typedef struct _SET_LOCAL_HOST_PROPS3 {
    ULONG fulFlags;
    HANDLE hCromData;
    ULONG nLength;
    PMDL Mdl;
} SET_LOCAL_HOST_PROPS3, *PSET_LOCAL_HOST_PROPS3;

// ---------------------------------------------------------------------------------------
// The request block.
#define IRB_FLAG_USE_PRE_CALCULATED_VALUE 0x00000001
#define IRB_FLAG_RESERVED 0xFFFFFFFE

#define IRB_BUS_RESERVED_SZ 8
#define IRB_PORT_RESERVED_SZ 8

typedef struct _IRB {
    ULONG FunctionNumber;
    ULONG Flags;
    ULONG_PTR BusReserved[IRB_BUS_RESERVED_SZ];
    ULONG_PTR PortReserved[IRB_PORT_RESERVED_SZ];
    union {
        struct {
            IO_ADDRESS DestinationAddress;
            ULONG nNumberOfBytesToRead;
            ULONG nBlockSize;  // 0 = the stack chooses the packet size
            ULONG fulFlags;
            PMDL Mdl;
            ULONG ulGeneration;
            UCHAR chPriority;
            UCHAR nSpeed;
            UCHAR tCode;
            UCHAR Reserved;
            ULONG ElapsedTime;
        } AsyncRead;

        struct {
            IO_ADDRESS DestinationAddress;
            ULONG nNumberOfBytesToWrite;
            ULONG nBlockSize;
            ULONG fulFlags;
            PMDL Mdl;
            ULONG ulGeneration;
            UCHAR chPriority;
            UCHAR nSpeed;
            UCHAR tCode;
            UCHAR Reserved;
            ULONG ElapsedTime;
        } AsyncWrite;

        struct {
            IO_ADDRESS DestinationAddress;
            ULONG nNumberOfArgBytes;   // 0, 4 or 8
            ULONG nNumberOfDataBytes;  // 4 or 8
            ULONG fulTransactionType;  // LOCK_TRANSACTION_*
            ULONG fulFlags;
            ULONG Arguments[2];   // bus byte order
            ULONG DataValues[2];  // bus byte order
            PVOID pBuffer;        // receives the old value (nNumberOfDataBytes bytes)
            ULONG ulGeneration;
            UCHAR chPriority;
            UCHAR nSpeed;
            UCHAR tCode;
            UCHAR Reserved;
            ULONG ElapsedTime;
        } AsyncLock;

        struct {
            ULONG nMaxBytesPerFrameRequested;
            ULONG fulSpeed;
            HANDLE hBandwidth;             // out
            ULONG BytesPerFrameAvailable;  // out
            ULONG SpeedSelected;           // out
            ULONG nBandwidthUnitsRequired;
        } IsochAllocateBandwidth;

        struct {
            ULONG nRequestedChannel;          // 0..63 or ISOCH_ANY_CHANNEL
            ULONG Channel;                    // out
            LARGE_INTEGER ChannelsAvailable;  // out: channel c is bit 63 - c
        } IsochAllocateChannel;

        struct {
            ULONG fulSpeed;
            ULONG fulFlags;  // RESOURCE_*
            ULONG nChannel;
            ULONG nMaxBytesPerFrame;
            ULONG nNumberOfBuffers;
            ULONG nMaxBufferSize;
            ULONG nQuadletsToStrip;
            HANDLE hResource;  // out
            ULARGE_INTEGER ChannelMask;
        } IsochAllocateResources;

        struct {
            HANDLE hResource;
            ULONG nNumberOfDescriptors;
            PISOCH_DESCRIPTOR pIsochDescriptor;
        } IsochAttachBuffers;

        struct {
            HANDLE hResource;
            ULONG nNumberOfDescriptors;
            PISOCH_DESCRIPTOR pIsochDescriptor;
        } IsochDetachBuffers;

        struct {
            HANDLE hBandwidth;
        } IsochFreeBandwidth;

        struct {
            ULONG nChannel;
        } IsochFreeChannel;

        struct {
            HANDLE hResource;
        } IsochFreeResources;

        struct {
            HANDLE hResource;
            ULONG fulFlags;
            CYCLE_TIME StartTime;
        } IsochListen;

        struct {
            HANDLE hResource;
            ULONG fulFlags;
        } IsochStop;

        struct {
            HANDLE hResource;
            ULONG fulFlags;
            CYCLE_TIME StartTime;
        } IsochTalk;

        struct {
            CYCLE_TIME CycleTime;  // out
        } IsochQueryCycleTime;

        struct {
            ULONG fulSpeed;
            ULONG BytesPerFrameAvailable;     // out
            LARGE_INTEGER ChannelsAvailable;  // out: channel c is bit 63 - c
        } IsochQueryResources;

        struct {
            PMDL Mdl;  // null = raw mode: the callback answers every request
            ULONG fulFlags;
            ULONG nLength;
            ULONG MaxSegmentSize;          // 0 = one segment
            ULONG fulAccessType;           // ACCESS_FLAGS_TYPE_*
            ULONG fulNotificationOptions;  // NOTIFY_FLAGS_*
            PVOID Callback;                // PALLOCATE_ADDRESS_RANGE_ROUTINE
            PVOID Context;
            ADDRESS_OFFSET Required1394Offset;  // 0 = from the stack's pool
            PVOID FifoSListHead;                // FIFO mode is not supported: must be null
            PVOID FifoSpinLock;
            ULONG AddressesReturned;           // out
            PADDRESS_RANGE p1394AddressRange;  // out: AddressesReturned entries
            HANDLE hAddressRange;              // out
            PVOID DeviceExtension;
        } AllocateAddressRange;

        struct {
            ULONG nAddressesToFree;
            PADDRESS_RANGE p1394AddressRange;
            PHANDLE pAddressRange;
            PVOID DeviceExtension;
        } FreeAddressRange;

        struct {
            ULONG nLevel;       // GET_HOST_*
            PVOID Information;  // the level's record
        } GetLocalHostInformation;

        struct {
            ULONG fulFlags;            // USE_LOCAL_NODE
            NODE_ADDRESS NodeAddress;  // out
        } Get1394AddressFromDeviceObject;

        struct {
            ULONG fulFlags;  // BUS_RESET_FLAGS_*
        } BusReset;

        struct {
            ULONG GenerationCount;  // out
        } GetGenerationCount;

        struct {
            PHY_CONFIGURATION_PACKET PhyConfigurationPacket;
        } SendPhyConfigurationPacket;

        struct {
            PSPEED_MAP SpeedMap;  // caller's buffers; the stack writes the maps there
            PTOPOLOGY_MAP TopologyMap;
        } GetSpeedTopologyMaps;

        struct {
            ULONG fulFlags;  // REGISTER_/DEREGISTER_NOTIFICATION_ROUTINE
            PBUS_BUS_RESET_NOTIFICATION ResetRoutine;
            PVOID ResetContext;
        } BusResetNotification;

        struct {
            ULONG nLevel;       // SET_LOCAL_HOST_PROPERTIES_*
            PVOID Information;  // SET_LOCAL_HOST_PROPS2 or _PROPS3
        } SetLocalHostProperties;
    } u;
} IRB, *PIRB;

JM_RECORD(NODE_ADDRESS, 2);
JM_RECORD_LAYOUT(ADDRESS_OFFSET, 8);
JM_RECORD(ADDRESS_RANGE, 8);
JM_FIELD(ADDRESS_RANGE, AR_Length, 2);
JM_FIELD(ADDRESS_RANGE, AR_Off_Low, 4);
JM_RECORD(CYCLE_TIME, 4);
JM_RECORD(ASYNC_PACKET, 16);
JM_FIELD(ASYNC_PACKET, AP_Source_ID, 6);
JM_FIELD(ASYNC_PACKET, AP_Offset_Low, 8);
JM_FIELD(ASYNC_PACKET, u2, 12);
JM_RECORD(SPEED_MAP, 4040);
JM_FIELD(TOPOLOGY_MAP, TOP_Self_ID_Array, 12);
JM_RECORD(PHY_CONFIGURATION_PACKET, 8);
JM_RECORD_LAYOUT(GET_LOCAL_HOST_INFO6, 24);
JM_FIELD(IRB, FunctionNumber, 0);
JM_FIELD(IRB, Flags, 4);
