// The "vACP" packets of the transfer protocol and the unit's big-endian structures, as packed
// records of bytes with named accessors.
#pragma once

#include <jmbase/layout.h>
#include <jmbase/types.h>

#include <cstring>

namespace jmdasync {

inline constexpr BYTE kMagic[4] = {'v', 'A', 'C', 'P'};
inline constexpr BYTE kKindControl = 0;
inline constexpr BYTE kKindData = 1;
inline constexpr BYTE kTypeConnectRequest = 0;
inline constexpr BYTE kTypeConnectResponse = 1;
inline constexpr BYTE kTypeDisconnectRequest = 2;
inline constexpr BYTE kTypeDisconnectResponse = 3;
inline constexpr ULONG kReplySpaceBytes = 512;
// The 12 bytes of AsyncDataHeader and the 4 of the closing "EndP"; padding of the payload comes on
// top.
inline constexpr ULONG kFrameBytes = 16;
inline constexpr ULONG kMaxPayload = kReplySpaceBytes - kFrameBytes;  // 496
inline constexpr ULONG kResponseBytes = 20;
inline constexpr ULONG kResponseConflict = 0x80;
// Lies above what the one-byte code of an AsyncResponse can hold, so no answer from the unit can
// be taken for it.
inline constexpr ULONG kResponseBusReset = 0x100;  // set only by the port's own bus-reset handler

// Bytes rather than a USHORT, so the type needs no alignment, adds no padding to a record and
// reads the same on any host: 0x1234 is stored as 0x12, 0x34.
struct Be16 {
    BYTE b[2];
    USHORT get() const { return USHORT(b[0] << 8 | b[1]); }
    void set(USHORT v)
    {
        b[0] = BYTE(v >> 8);
        b[1] = BYTE(v);
    }
};
struct Be32 {
    BYTE b[4];
    // Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    ULONG get() const { return ULONG(b[0]) << 24 | ULONG(b[1]) << 16 | ULONG(b[2]) << 8 | b[3]; }
    void set(ULONG v)
    {
        b[0] = BYTE(v >> 24);
        b[1] = BYTE(v >> 16);
        b[2] = BYTE(v >> 8);
        b[3] = BYTE(v);
    }
};

// Tells the unit where to write: the 48-bit reply address is split into its upper 16 and lower 32
// bits, followed by the size of the space behind it. The order and sizes of the fields are the
// wire format, so none may be added or moved.
struct AsyncConnectRequest {
    BYTE magic[4];
    BYTE kind;
    BYTE type;
    BYTE zero[2];
    BYTE command[4];  // "CReq"
    Be16 nodeId;
    Be16 replyHigh;
    Be32 replyLow;
    Be32 replySize;
    BYTE trailer[4];  // "EndP"
};
JM_RECORD(AsyncConnectRequest, 28);
JM_FIELD(AsyncConnectRequest, command, 8);
JM_FIELD(AsyncConnectRequest, nodeId, 12);
JM_FIELD(AsyncConnectRequest, replyHigh, 14);
JM_FIELD(AsyncConnectRequest, replyLow, 16);
JM_FIELD(AsyncConnectRequest, replySize, 20);
JM_FIELD(AsyncConnectRequest, trailer, 24);

// Has the layout of the connect request without replySize, so the trailer moves up to offset 20
// and the record is 4 bytes shorter.
struct AsyncDisconnectRequest {
    BYTE magic[4];
    BYTE kind;
    BYTE type;
    BYTE zero[2];
    BYTE command[4];  // "DCRq"
    Be16 nodeId;
    Be16 replyHigh;
    Be32 replyLow;
    BYTE trailer[4];
};
JM_RECORD(AsyncDisconnectRequest, 24);
JM_FIELD(AsyncDisconnectRequest, nodeId, 12);
JM_FIELD(AsyncDisconnectRequest, replyLow, 16);
JM_FIELD(AsyncDisconnectRequest, trailer, 20);

struct AsyncResponse {
    BYTE magic[4];
    BYTE kind;
    BYTE type;
    BYTE unexamined[9];
    BYTE code;
    BYTE tail[4];
};
JM_RECORD(AsyncResponse, 20);
JM_FIELD(AsyncResponse, type, 5);
JM_FIELD(AsyncResponse, code, 15);

// The frame's head; the payload, zero padding to a multiple of 4 and "EndP" follow.
struct AsyncDataHeader {
    BYTE magic[4];
    BYTE kind;
    BYTE zero;
    BYTE zero2[2];
    BYTE blockCount;
    BYTE blockNumber;
    Be16 length;
};
JM_RECORD(AsyncDataHeader, 12);
JM_FIELD(AsyncDataHeader, blockCount, 8);
JM_FIELD(AsyncDataHeader, blockNumber, 9);
JM_FIELD(AsyncDataHeader, length, 10);

// Rounds the payload up to whole quadlets and adds the frame: 5 bytes give 8 + 16 = 24, and the
// full 496 give 512, exactly the reply space.
inline constexpr ULONG DataPacketBytes(ULONG payload)
{
    return (payload + 3) / 4 * 4 + kFrameBytes;
}

inline AsyncConnectRequest MakeConnectRequest(USHORT nodeId, ULONG64 reply)
{
    // Value initialisation matters: the zero bytes are not set below and would otherwise go out as
    // stack contents.
    AsyncConnectRequest r{};
    std::memcpy(r.magic, kMagic, 4);
    r.kind = kKindControl;
    r.type = kTypeConnectRequest;
    std::memcpy(r.command, "CReq", 4);
    r.nodeId.set(nodeId);
    // Keeps bits 32 to 47 of the address; anything above them is cut off.
    r.replyHigh.set(USHORT(reply >> 32));
    r.replyLow.set(ULONG(reply));
    r.replySize.set(kReplySpaceBytes);
    std::memcpy(r.trailer, "EndP", 4);
    return r;
}

inline AsyncDisconnectRequest MakeDisconnectRequest(USHORT nodeId, ULONG64 reply)
{
    AsyncDisconnectRequest r{};
    std::memcpy(r.magic, kMagic, 4);
    r.kind = kKindControl;
    r.type = kTypeDisconnectRequest;
    std::memcpy(r.command, "DCRq", 4);
    r.nodeId.set(nodeId);
    r.replyHigh.set(USHORT(reply >> 32));
    r.replyLow.set(ULONG(reply));
    std::memcpy(r.trailer, "EndP", 4);
    return r;
}

// Writes a data packet of `length` payload bytes into out (room for DataPacketBytes(length)); its size.
inline ULONG BuildDataPacket(BYTE* out, ULONG count, ULONG number, const BYTE* payload, ULONG length)
{
    AsyncDataHeader h{};
    std::memcpy(h.magic, kMagic, 4);
    h.kind = kKindData;
    // Count and number are one byte each on the wire, so a message can have at most 255 blocks;
    // larger values would lose their upper bits here.
    h.blockCount = BYTE(count);
    h.blockNumber = BYTE(number);
    h.length.set(USHORT(length));
    std::memcpy(out, &h, sizeof h);
    // The check lets an empty block be built with a null payload.
    if (length) std::memcpy(out + sizeof h, payload, length);
    // For length 5, padded is 8: the payload ends at offset 17, three zero bytes follow, "EndP"
    // stands at 20 and the result is 24. The header's length stays 5, which is how the receiver
    // tells payload from padding.
    const ULONG padded = (length + 3) / 4 * 4;
    std::memset(out + sizeof h + length, 0, padded - length);
    std::memcpy(out + sizeof h + padded, "EndP", 4);
    return padded + kFrameBytes;
}

// The unit's structures (offsets of the quadlets read).
inline constexpr ULONG kInfoNameOffset = 16;        // TransferInfoBlock: UnitNameBlock offset
inline constexpr ULONG kInfoDescriptorOffset = 24;  // TransferInfoBlock: TransferDescriptorTable offset
inline constexpr ULONG kDescriptorBytes = 20;
inline constexpr ULONG kNameTextOffsetWord = 20;  // UnitNameBlock
inline constexpr ULONG kPortEntryBytes = 10;
// Used for two comparisons in recognition: the vendor quadlet of a transfer descriptor, and the
// specifier of the ROM unit entry that has kDeviceSpecVersion as its version.
inline constexpr ULONG kTransferVendor = 0x00A0DE;
inline constexpr ULONG kTransferProtocol = 0x200;
inline constexpr ULONG kTransferSpecId = 0x00A02D;
inline constexpr ULONG kTransferVersion = 0x000300;
inline constexpr ULONG kDeviceSpecVersion = 0xFFFFFF;
inline constexpr ULONG kMaxDescriptors = 256;
inline constexpr ULONG kMaxPortTableBytes = 4096;

// Entries are 10 bytes long, so every second one starts off a quadlet boundary; the byte-wise
// accessors make that harmless.
struct PortTableEntryBytes {
    Be32 type;
    Be32 offset;
    Be16 maxPacket;
};
JM_RECORD(PortTableEntryBytes, 10);
JM_FIELD(PortTableEntryBytes, offset, 4);
JM_FIELD(PortTableEntryBytes, maxPacket, 8);

}  // namespace jmdasync
