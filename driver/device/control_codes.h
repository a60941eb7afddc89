// The bus device's table of control codes: which family serves each code and whether it is served
// only by a bus device whose hardware id was accepted.
#pragma once

#include <jmbase/types.h>

namespace jmdbus {

enum class Family : UCHAR {
    Queue,       // interface version and the serialised queue
    Stream,      // stream control codes
    Async,       // asynchronous transactions and bus services
    Range,       // address ranges
    Av61883,     // IEC 61883 and FCP
    LowLatency,  // the low-latency (ASIO) client
    Config,      // configuration family
};

// What a code does once the family is found.
enum class Handler : UCHAR {
    GetVersion,
    QueueSync,
    NotImplemented,  // a family of a later build, or a reserved code
    AsyncLock,
    AsyncRead,
    AsyncWrite,
    WaitBusReset,
    BusReset,
    GetLocalHostInfo,
    GetSpeedTopologyMaps,
    SendPhyPacket,
    GetNodeAddress,
    QueryChannelsAvailable,
    AllocateChannel,
    FreeChannel,
    QueryBandwidthAvailable,
    AllocateBandwidth,
    FreeBandwidth,
    AllocateAddressRange,
    WaitAddressRangeEvent,
    WriteAddressRangeData,
    ReadAddressRangeData,
    FreeAddressRange,
    WaitFcpEvent,
    GetFcpRequest,
    GetFcpResponse,
    SendFcpRequest,
    SendFcpResponse,
    PassThroughRefused,  // 61883 requests that would forward caller handles or pointers
    Config,              // the configuration family
    Stream,              // the stream control codes
    LowLatency,          // the low-latency (ASIO) client
};

struct ControlCode {
    ULONG code;
    Family family;
    bool acceptedIdOnly;
    Handler handler;
};

// The entry of code as a bus device sees it: with an accepted hardware id every family, otherwise
// only the always-served ones. Null: not served (STATUS_INVALID_PARAMETER).
const ControlCode* LookupControlCode(ULONG code, bool hardwareIdAccepted);

// The whole table, for tests.
const ControlCode* ControlCodeTable(ULONG* count);

}  // namespace jmdbus
