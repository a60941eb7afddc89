// Records of the jmdbus asynchronous-transaction, address-range and IEC 61883 / FCP families.
//
// Little-endian. Records that hold a caller's address (the configuration-ROM read of the local host
// information and the address-range allocation) come in a 32-bit and a 64-bit form; the driver
// serves the form of the calling process's bitness. Records with a variable data area are given
// as their fixed part; the data follow at the named offset. Three records are packed below their
// natural alignment (JMDBUS_HOST_INFO_CONFIG_ROM64, JMDBUS_ADDRESS_RANGE_READ_DATA,
// JMDBUS_ADDRESS_RANGE_EVENT): read and write their fields by value, never through a reference
// or pointer to the field.
#pragma once

#include <jmbase/types.h>

#include <jmbase/layout.h>

// Node address (16 bits): node number in bits 0-5 (63 = broadcast), bus number in bits 6-15.
inline constexpr USHORT JMDBUS_LOCAL_BUS = 1023;
inline constexpr USHORT JmdNodeAddress(USHORT bus, USHORT node)
{
    return static_cast<USHORT>((bus << 6) | (node & 0x3F));
}

// IOCTL_JMDBUS_ASYNC_READ and IOCTL_JMDBUS_ASYNC_WRITE: this fixed part, then the data.
struct JMDBUS_ASYNC_TRANSFER {
    ULONG Reserved;              // 0
    ULONG UseCurrentGeneration;  // 4: nonzero: the driver's generation, Generation ignored
    ULONG NodeAddress;           // 8: low 16 bits
    ULONG OffsetHigh;            // 12: high 16 bits of the 48-bit offset
    ULONG OffsetLow;             // 16
    ULONG Length;                // 20: data bytes
    ULONG BlockSize;             // 24: 0 = the bus driver chooses
    ULONG Flags;                 // 28: passed through
    ULONG Generation;            // 32
};
JM_RECORD(JMDBUS_ASYNC_TRANSFER, 36);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, Reserved, 0);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, UseCurrentGeneration, 4);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, NodeAddress, 8);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, OffsetHigh, 12);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, OffsetLow, 16);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, Length, 20);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, BlockSize, 24);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, Flags, 28);
JM_FIELD(JMDBUS_ASYNC_TRANSFER, Generation, 32);
inline constexpr ULONG JMDBUS_ASYNC_TRANSFER_DATA_OFFSET = sizeof(JMDBUS_ASYNC_TRANSFER);
// Smallest buffer the read and write codes accept.
inline constexpr ULONG JMDBUS_ASYNC_TRANSFER_MIN_LENGTH = 40;

// IEEE 1394 extended transaction codes of JMDBUS_ASYNC_LOCK::LockType.
inline constexpr ULONG JMDBUS_LOCK_MASK_SWAP = 1;
inline constexpr ULONG JMDBUS_LOCK_COMPARE_SWAP = 2;
inline constexpr ULONG JMDBUS_LOCK_FETCH_ADD = 3;
inline constexpr ULONG JMDBUS_LOCK_LITTLE_ADD = 4;
inline constexpr ULONG JMDBUS_LOCK_BOUNDED_ADD = 5;
inline constexpr ULONG JMDBUS_LOCK_WRAP_ADD = 6;

// IOCTL_JMDBUS_ASYNC_LOCK, in and out.
struct JMDBUS_ASYNC_LOCK {
    ULONG Reserved;              // 0
    ULONG UseCurrentGeneration;  // 4
    ULONG NodeAddress;           // 8
    ULONG OffsetHigh;            // 12
    ULONG OffsetLow;             // 16
    ULONG ArgumentLength;        // 20: 4 or 8; 0 without argument
    ULONG DataLength;            // 24: 4 or 8
    ULONG LockType;              // 28: JMDBUS_LOCK_*
    ULONG Flags;                 // 32: passed through
    ULONG Argument[2];           // 36: bus byte order as placed by the caller
    ULONG Data[2];               // 44
    ULONG Generation;            // 52
    ULONG Result[2];             // 56: old value, written by the bus driver
};
JM_RECORD(JMDBUS_ASYNC_LOCK, 64);
JM_FIELD(JMDBUS_ASYNC_LOCK, Reserved, 0);
JM_FIELD(JMDBUS_ASYNC_LOCK, UseCurrentGeneration, 4);
JM_FIELD(JMDBUS_ASYNC_LOCK, NodeAddress, 8);
JM_FIELD(JMDBUS_ASYNC_LOCK, OffsetHigh, 12);
JM_FIELD(JMDBUS_ASYNC_LOCK, OffsetLow, 16);
JM_FIELD(JMDBUS_ASYNC_LOCK, ArgumentLength, 20);
JM_FIELD(JMDBUS_ASYNC_LOCK, DataLength, 24);
JM_FIELD(JMDBUS_ASYNC_LOCK, LockType, 28);
JM_FIELD(JMDBUS_ASYNC_LOCK, Flags, 32);
JM_FIELD(JMDBUS_ASYNC_LOCK, Argument, 36);
JM_FIELD(JMDBUS_ASYNC_LOCK, Data, 44);
JM_FIELD(JMDBUS_ASYNC_LOCK, Generation, 52);
JM_FIELD(JMDBUS_ASYNC_LOCK, Result, 56);

// Levels of IOCTL_JMDBUS_GET_LOCAL_HOST_INFO (those of the bus interface).
inline constexpr ULONG JMDBUS_HOST_INFO_UNIQUE_ID = 1;
inline constexpr ULONG JMDBUS_HOST_INFO_CAPABILITIES = 2;
inline constexpr ULONG JMDBUS_HOST_INFO_CONFIG_ROM = 5;
inline constexpr ULONG JMDBUS_HOST_INFO_CSR_CONTENTS = 6;
// JMDBUS_LOCAL_HOST_INFO::Status.
inline constexpr ULONG JMDBUS_HOST_INFO_STATUS_SUCCESS = 0;
inline constexpr ULONG JMDBUS_HOST_INFO_STATUS_BUFFER_TOO_SMALL = 122;

// IOCTL_JMDBUS_GET_LOCAL_HOST_INFO: this head (input at least 16 bytes), then the level data.
struct JMDBUS_LOCAL_HOST_INFO {
    ULONG Status;     // 0: JMDBUS_HOST_INFO_STATUS_*
    ULONG Level;      // 4: JMDBUS_HOST_INFO_*
    ULONG Reserved;   // 8: not read by the driver
    ULONG LevelData;  // 12: first word of the level data
};
JM_RECORD(JMDBUS_LOCAL_HOST_INFO, 16);
JM_FIELD(JMDBUS_LOCAL_HOST_INFO, Status, 0);
JM_FIELD(JMDBUS_LOCAL_HOST_INFO, Level, 4);
JM_FIELD(JMDBUS_LOCAL_HOST_INFO, Reserved, 8);
JM_FIELD(JMDBUS_LOCAL_HOST_INFO, LevelData, 12);
inline constexpr ULONG JMDBUS_HOST_INFO_DATA_OFFSET = offsetof(JMDBUS_LOCAL_HOST_INFO, LevelData);

// Level 1: the host's 64-bit unique id, low word first.
struct JMDBUS_HOST_INFO_UNIQUE_ID_DATA {
    ULONG Status;        // 0
    ULONG Level;         // 4
    ULONG Reserved;      // 8
    ULONG UniqueIdLow;   // 12
    ULONG UniqueIdHigh;  // 16
};
JM_RECORD(JMDBUS_HOST_INFO_UNIQUE_ID_DATA, 20);
JM_FIELD(JMDBUS_HOST_INFO_UNIQUE_ID_DATA, UniqueIdLow, 12);
JM_FIELD(JMDBUS_HOST_INFO_UNIQUE_ID_DATA, UniqueIdHigh, 16);

// Level 5, 32-bit caller: the bus driver writes the ROM into the caller's buffer.
struct JMDBUS_HOST_INFO_CONFIG_ROM32 {
    ULONG Status;         // 0
    ULONG Level;          // 4
    ULONG Reserved;       // 8
    ULONG BufferAddress;  // 12
    ULONG BufferLength;   // 16
};
JM_RECORD(JMDBUS_HOST_INFO_CONFIG_ROM32, 20);
JM_FIELD(JMDBUS_HOST_INFO_CONFIG_ROM32, BufferAddress, 12);
JM_FIELD(JMDBUS_HOST_INFO_CONFIG_ROM32, BufferLength, 16);

// Level 5, 64-bit caller. The address sits at offset 12, so the record is 4-byte packed.
#pragma pack(push, 4)
struct JMDBUS_HOST_INFO_CONFIG_ROM64 {
    ULONG Status;           // 0
    ULONG Level;            // 4
    ULONG Reserved;         // 8
    ULONG64 BufferAddress;  // 12
    ULONG BufferLength;     // 20
};
#pragma pack(pop)
JM_RECORD(JMDBUS_HOST_INFO_CONFIG_ROM64, 24);
JM_FIELD(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress, 12);
JM_FIELD(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferLength, 20);

// Level 6: read host registers; the bytes read follow at JMDBUS_HOST_INFO_CSR_DATA_OFFSET.
struct JMDBUS_HOST_INFO_CSR {
    ULONG Status;       // 0
    ULONG Level;        // 4
    ULONG Reserved;     // 8: the library writes the buffer length - 16
    USHORT OffsetHigh;  // 12: 0xFFFF
    USHORT Reserved1;   // 14
    ULONG OffsetLow;    // 16
    ULONG ByteCount;    // 20
};
JM_RECORD(JMDBUS_HOST_INFO_CSR, 24);
JM_FIELD(JMDBUS_HOST_INFO_CSR, OffsetHigh, 12);
JM_FIELD(JMDBUS_HOST_INFO_CSR, Reserved1, 14);
JM_FIELD(JMDBUS_HOST_INFO_CSR, OffsetLow, 16);
JM_FIELD(JMDBUS_HOST_INFO_CSR, ByteCount, 20);
inline constexpr ULONG JMDBUS_HOST_INFO_CSR_DATA_OFFSET = sizeof(JMDBUS_HOST_INFO_CSR);

// IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS: the speed map at 0, the topology map after it.
inline constexpr ULONG JMDBUS_SPEED_MAP_OFFSET = 0;
inline constexpr ULONG JMDBUS_SPEED_MAP_SIZE = 4040;
inline constexpr ULONG JMDBUS_TOPOLOGY_MAP_OFFSET = JMDBUS_SPEED_MAP_OFFSET + JMDBUS_SPEED_MAP_SIZE;
inline constexpr ULONG JMDBUS_SPEED_TOPOLOGY_MAPS_MIN_LENGTH = 4056;

// IOCTL_JMDBUS_SEND_PHY_PACKET: a PHY configuration packet, its quadlet then the inverse.
inline constexpr ULONG JMDBUS_PHY_FORCE_ROOT = 0x8000;
struct JMDBUS_PHY_PACKET {
    ULONG Quadlet;  // 0
    ULONG Inverse;  // 4
};
JM_RECORD(JMDBUS_PHY_PACKET, 8);
JM_FIELD(JMDBUS_PHY_PACKET, Quadlet, 0);
JM_FIELD(JMDBUS_PHY_PACKET, Inverse, 4);

// IOCTL_JMDBUS_GET_NODE_ADDRESS answers 0xFFC0 | node number (bus bits all ones).
inline constexpr USHORT JMDBUS_NODE_ADDRESS_LOCAL_BUS = 0xFFC0;

// ---- Address ranges ----

// JMDBUS_ALLOCATE_ADDRESS_RANGE*::Kind.
inline constexpr ULONG JMDBUS_ADDRESS_RANGE_RAW = 3;  // the driver answers every request itself
// Access type bits (passed through) and the notify mask / event kinds.
inline constexpr ULONG JMDBUS_RANGE_ACCESS_READ = 0x1;
inline constexpr ULONG JMDBUS_RANGE_ACCESS_WRITE = 0x2;
inline constexpr ULONG JMDBUS_RANGE_ACCESS_LOCK = 0x4;
inline constexpr ULONG JMDBUS_RANGE_ACCESS_BROADCAST = 0x8;
inline constexpr ULONG JMDBUS_RANGE_EVENT_READ = 0x1;
inline constexpr ULONG JMDBUS_RANGE_EVENT_WRITE = 0x2;
inline constexpr ULONG JMDBUS_RANGE_EVENT_LOCK = 0x4;

// Store size of a range allocated without a required offset, and its address slots.
inline constexpr ULONG JMDBUS_RANGE_DEFAULT_LENGTH = 4096;
inline constexpr ULONG JMDBUS_RANGE_SLOT_COUNT = 64;
inline constexpr USHORT JMDBUS_RANGE_SLOT_OFFSET_HIGH = 0xFFFF;
inline constexpr ULONG JMDBUS_RANGE_SLOT_OFFSET_LOW = 0x00040000;
inline constexpr ULONG JMDBUS_RANGE_SLOT_STRIDE = 0x1000;

// The bus interface's address-range descriptor, as copied into the caller's array.
struct JMDBUS_ADDRESS_RANGE_DESCRIPTOR {
    USHORT OffsetHigh;  // 0
    USHORT Length;      // 2
    ULONG OffsetLow;    // 4
};
JM_RECORD(JMDBUS_ADDRESS_RANGE_DESCRIPTOR, 8);
JM_FIELD(JMDBUS_ADDRESS_RANGE_DESCRIPTOR, OffsetHigh, 0);
JM_FIELD(JMDBUS_ADDRESS_RANGE_DESCRIPTOR, Length, 2);
JM_FIELD(JMDBUS_ADDRESS_RANGE_DESCRIPTOR, OffsetLow, 4);

// IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, 32-bit caller (input at least 48 bytes).
struct JMDBUS_ALLOCATE_ADDRESS_RANGE32 {
    ULONG Kind;                 // 0: JMDBUS_ADDRESS_RANGE_RAW or other
    ULONG Flags;                // 4: passed through
    ULONG Length;               // 8: ignored (4096) without a required offset
    ULONG MaxSegmentSize;       // 12: passed through
    ULONG AccessType;           // 16: JMDBUS_RANGE_ACCESS_*
    ULONG NotifyMask;           // 20: JMDBUS_RANGE_EVENT_*
    USHORT RequiredOffsetHigh;  // 24: 0 = the driver chooses
    USHORT Reserved0;           // 26
    ULONG RequiredOffsetLow;    // 28
    ULONG RangeCount;           // 32: out
    ULONG DescriptorArray;      // 36: caller's address, 0 = none
    ULONG64 RangeHandle;        // 40: out
};
JM_RECORD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, 48);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, Kind, 0);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, Flags, 4);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, Length, 8);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, MaxSegmentSize, 12);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, AccessType, 16);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, NotifyMask, 20);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, RequiredOffsetHigh, 24);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, Reserved0, 26);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, RequiredOffsetLow, 28);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, RangeCount, 32);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, DescriptorArray, 36);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE32, RangeHandle, 40);

// IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, 64-bit caller (input at least 56 bytes).
struct JMDBUS_ALLOCATE_ADDRESS_RANGE64 {
    ULONG Kind;                 // 0
    ULONG Flags;                // 4
    ULONG Length;               // 8
    ULONG MaxSegmentSize;       // 12
    ULONG AccessType;           // 16
    ULONG NotifyMask;           // 20
    USHORT RequiredOffsetHigh;  // 24
    USHORT Reserved0;           // 26
    ULONG RequiredOffsetLow;    // 28
    ULONG RangeCount;           // 32: out
    ULONG Reserved1;            // 36
    ULONG64 DescriptorArray;    // 40: caller's address, 0 = none
    ULONG64 RangeHandle;        // 48: out
};
JM_RECORD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, 56);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, Kind, 0);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RequiredOffsetHigh, 24);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RequiredOffsetLow, 28);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeCount, 32);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, Reserved1, 36);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray, 40);
JM_FIELD(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeHandle, 48);

// IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA and the input of IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA
// (input at least 24 bytes). For a write the bytes to store follow this head.
struct JMDBUS_ADDRESS_RANGE_DATA {
    ULONG64 RangeHandle;  // 0
    ULONG Length;         // 8
    ULONG Offset;         // 12: within the range
};
JM_RECORD(JMDBUS_ADDRESS_RANGE_DATA, 16);
JM_FIELD(JMDBUS_ADDRESS_RANGE_DATA, RangeHandle, 0);
JM_FIELD(JMDBUS_ADDRESS_RANGE_DATA, Length, 8);
JM_FIELD(JMDBUS_ADDRESS_RANGE_DATA, Offset, 12);
inline constexpr ULONG JMDBUS_ADDRESS_RANGE_WRITE_DATA_OFFSET = sizeof(JMDBUS_ADDRESS_RANGE_DATA);
inline constexpr ULONG JMDBUS_ADDRESS_RANGE_DATA_MIN_LENGTH = 24;

// Output of IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA: the same head, the last requester, then the bytes.
#pragma pack(push, 2)
struct JMDBUS_ADDRESS_RANGE_READ_DATA {
    ULONG64 RangeHandle;   // 0
    ULONG Length;          // 8
    ULONG Offset;          // 12
    USHORT LastRequester;  // 16: node address
};
#pragma pack(pop)
JM_RECORD(JMDBUS_ADDRESS_RANGE_READ_DATA, 18);
JM_FIELD(JMDBUS_ADDRESS_RANGE_READ_DATA, RangeHandle, 0);
JM_FIELD(JMDBUS_ADDRESS_RANGE_READ_DATA, Length, 8);
JM_FIELD(JMDBUS_ADDRESS_RANGE_READ_DATA, Offset, 12);
JM_FIELD(JMDBUS_ADDRESS_RANGE_READ_DATA, LastRequester, 16);
inline constexpr ULONG JMDBUS_ADDRESS_RANGE_READ_DATA_OFFSET = sizeof(JMDBUS_ADDRESS_RANGE_READ_DATA);

// IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT (input at least 24 bytes): this head, then the whole store.
#pragma pack(push, 2)
struct JMDBUS_ADDRESS_RANGE_EVENT {
    ULONG64 RangeHandle;  // 0: in
    ULONG Offset;         // 8: out, within the range
    ULONG Kind;           // 12: out, JMDBUS_RANGE_EVENT_*
    ULONG Length;         // 16: out
    USHORT Requester;     // 20: out, node address (0 = none)
};
#pragma pack(pop)
JM_RECORD(JMDBUS_ADDRESS_RANGE_EVENT, 22);
JM_FIELD(JMDBUS_ADDRESS_RANGE_EVENT, RangeHandle, 0);
JM_FIELD(JMDBUS_ADDRESS_RANGE_EVENT, Offset, 8);
JM_FIELD(JMDBUS_ADDRESS_RANGE_EVENT, Kind, 12);
JM_FIELD(JMDBUS_ADDRESS_RANGE_EVENT, Length, 16);
JM_FIELD(JMDBUS_ADDRESS_RANGE_EVENT, Requester, 20);
inline constexpr ULONG JMDBUS_ADDRESS_RANGE_EVENT_STORE_OFFSET = sizeof(JMDBUS_ADDRESS_RANGE_EVENT);
inline constexpr ULONG JMDBUS_ADDRESS_RANGE_EVENT_MIN_INPUT = 24;

// ---- IEC 61883 / FCP ----

inline constexpr ULONG JMDBUS_FCP_FRAME_MAX = 512;

// IOCTL_JMDBUS_61883_GET_FCP_REQUEST / _RESPONSE and SEND_FCP_REQUEST / _RESPONSE.
struct JMDBUS_FCP_FRAME {
    USHORT NodeAddress;                 // 0: the other node
    USHORT Reserved;                    // 2
    ULONG Length;                       // 4: frame bytes
    UCHAR Frame[JMDBUS_FCP_FRAME_MAX];  // 8
};
JM_RECORD(JMDBUS_FCP_FRAME, 520);
JM_FIELD(JMDBUS_FCP_FRAME, NodeAddress, 0);
JM_FIELD(JMDBUS_FCP_FRAME, Reserved, 2);
JM_FIELD(JMDBUS_FCP_FRAME, Length, 4);
JM_FIELD(JMDBUS_FCP_FRAME, Frame, 8);

// Output of IOCTL_JMDBUS_WAIT_FCP_EVENT: the four words the class driver hands to the
// notification routine, in order.
struct JMDBUS_FCP_NOTIFICATION {
    ULONG Words[4];  // 0
};
JM_RECORD(JMDBUS_FCP_NOTIFICATION, 16);
JM_FIELD(JMDBUS_FCP_NOTIFICATION, Words, 0);
