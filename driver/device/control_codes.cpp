/*
 * Maps each control code the bus device knows to a family, a handler and an access flag, all in
 * one constant table that is never written at run time. A caller passes a code and its hardware-id
 * verdict to the lookup, gets back a pointer to the matching row or null, and can then act on the
 * row's handler. Codes that are answered with a refusal or as not implemented have rows as well,
 * so null is kept for codes that are unknown or closed to this device. A second accessor exposes
 * the same rows as a plain array with a count. Nothing here allocates or locks.
 */
#include "device/control_codes.h"

#include <jmdbus/jmdbus_ioctl.h>

namespace jmdbus {
namespace {

// Value for acceptedIdOnly: the row is served only if the caller reports an accepted hardware id.
// The stream, low-latency and configuration rows carry it, 33 in all. In these families each row
// names its family's single handler, so the handler value alone does not tell two codes apart: the
// three stream codes all give Handler::Stream, and whoever acts on the row still needs the code
// itself.
constexpr bool kAccepted = true;
// False because the field asks whether the row is restricted, not whether it is served: setting it
// to true would close the queue, address-range, asynchronous and 61883 rows to every device
// without an accepted id. These 37 rows mostly name a handler of their own. The exceptions share
// one on purpose: the reserved codes go to NotImplemented and the 61883 requests that carry caller
// handles or pointers go to PassThroughRefused. Removing such a row would turn its specific answer
// into the null of an unknown code.
constexpr bool kAlways = false;

// Accepted-id families first: a code is looked up there first, then among the always-served ones.
constexpr ControlCode kTable[] = {
    // Stream family.
    {.code = IOCTL_JMDBUS_GET_STREAM_INFO, .family = Family::Stream, .acceptedIdOnly = kAccepted, .handler = Handler::Stream},
    {.code = IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, .family = Family::Stream, .acceptedIdOnly = kAccepted, .handler = Handler::Stream},
    {.code = IOCTL_JMDBUS_TX_STREAM_CONTROL, .family = Family::Stream, .acceptedIdOnly = kAccepted, .handler = Handler::Stream},
    // Low-latency family (both bitness forms).
    {.code = IOCTL_JMDBUS_ASIO_OPEN32, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_OPEN64, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_START, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_STOP, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_CLOSE, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_GET_INFO32, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_GET_INFO64, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    {.code = IOCTL_JMDBUS_ASIO_RELOAD, .family = Family::LowLatency, .acceptedIdOnly = kAccepted, .handler = Handler::LowLatency},
    // Configuration family.
    {.code = IOCTL_JMDBUS_CONFIG_COMMAND, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_WAIT_NOTIFICATION, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_POST_NOTIFICATION, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_GENERATION, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_SYSTEM_INFO, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_SET_BUFFER_SIZE, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_SET_WDM_ROUTING, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_WDM_ROUTING, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_DRIVER_STATUS, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_WAIT_RELEASE_REQUEST, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_DEVICE_ID, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_ENABLE_DEVICE, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_DEVICE_TABLE, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_GET_DEVICE_ENTRY, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},
    {.code = IOCTL_JMDBUS_STREAM_PARAMETER, .family = Family::Config, .acceptedIdOnly = kAccepted, .handler = Handler::Config},

    // Interface version and queue family.
    {.code = IOCTL_JMDBUS_GET_VERSION, .family = Family::Queue, .acceptedIdOnly = kAlways, .handler = Handler::GetVersion},
    {.code = IOCTL_JMDBUS_QUEUE_SYNC, .family = Family::Queue, .acceptedIdOnly = kAlways, .handler = Handler::QueueSync},
    // Address ranges.
    {.code = IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE,
     .family = Family::Range,
     .acceptedIdOnly = kAlways,
     .handler = Handler::AllocateAddressRange},
    {.code = IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT,
     .family = Family::Range,
     .acceptedIdOnly = kAlways,
     .handler = Handler::WaitAddressRangeEvent},
    {.code = IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA,
     .family = Family::Range,
     .acceptedIdOnly = kAlways,
     .handler = Handler::WriteAddressRangeData},
    {.code = IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA,
     .family = Family::Range,
     .acceptedIdOnly = kAlways,
     .handler = Handler::ReadAddressRangeData},
    {.code = IOCTL_JMDBUS_FREE_ADDRESS_RANGE, .family = Family::Range, .acceptedIdOnly = kAlways, .handler = Handler::FreeAddressRange},
    // Asynchronous transactions and bus services.
    {.code = IOCTL_JMDBUS_ASYNC_LOCK, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::AsyncLock},
    {.code = IOCTL_JMDBUS_ASYNC_READ, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::AsyncRead},
    {.code = IOCTL_JMDBUS_ASYNC_WRITE, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::AsyncWrite},
    {.code = IOCTL_JMDBUS_WAIT_BUS_RESET, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::WaitBusReset},
    {.code = IOCTL_JMDBUS_BUS_RESET, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::BusReset},
    {.code = IOCTL_JMDBUS_RESERVED_90B, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::NotImplemented},
    {.code = IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::GetLocalHostInfo},
    {.code = IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS,
     .family = Family::Async,
     .acceptedIdOnly = kAlways,
     .handler = Handler::GetSpeedTopologyMaps},
    {.code = IOCTL_JMDBUS_SEND_PHY_PACKET, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::SendPhyPacket},
    {.code = IOCTL_JMDBUS_GET_NODE_ADDRESS, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::GetNodeAddress},
    {.code = IOCTL_JMDBUS_QUERY_CHANNELS_AVAILABLE,
     .family = Family::Async,
     .acceptedIdOnly = kAlways,
     .handler = Handler::QueryChannelsAvailable},
    {.code = IOCTL_JMDBUS_ALLOCATE_CHANNEL, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::AllocateChannel},
    {.code = IOCTL_JMDBUS_FREE_CHANNEL, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::FreeChannel},
    {.code = IOCTL_JMDBUS_QUERY_BANDWIDTH_AVAILABLE,
     .family = Family::Async,
     .acceptedIdOnly = kAlways,
     .handler = Handler::QueryBandwidthAvailable},
    {.code = IOCTL_JMDBUS_ALLOCATE_BANDWIDTH, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::AllocateBandwidth},
    {.code = IOCTL_JMDBUS_FREE_BANDWIDTH, .family = Family::Async, .acceptedIdOnly = kAlways, .handler = Handler::FreeBandwidth},
    // IEC 61883 and FCP. The requests that would pass caller handles or pointers to the class
    // driver are refused; the FCP frame codes are served.
    {.code = IOCTL_JMDBUS_61883_CONNECT, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_61883_CREATE_PLUG, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_WAIT_FCP_EVENT, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::WaitFcpEvent},
    {.code = IOCTL_JMDBUS_61883_DELETE_PLUG, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_61883_DISCONNECT, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_61883_GET_FCP_REQUEST, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::GetFcpRequest},
    {.code = IOCTL_JMDBUS_61883_GET_FCP_RESPONSE, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::GetFcpResponse},
    {.code = IOCTL_JMDBUS_61883_GET_PLUG_HANDLE,
     .family = Family::Av61883,
     .acceptedIdOnly = kAlways,
     .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_61883_GET_PLUG_STATE,
     .family = Family::Av61883,
     .acceptedIdOnly = kAlways,
     .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_RESERVED_A0A, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::NotImplemented},
    {.code = IOCTL_JMDBUS_61883_SEND_FCP_REQUEST, .family = Family::Av61883, .acceptedIdOnly = kAlways, .handler = Handler::SendFcpRequest},
    {.code = IOCTL_JMDBUS_61883_SEND_FCP_RESPONSE,
     .family = Family::Av61883,
     .acceptedIdOnly = kAlways,
     .handler = Handler::SendFcpResponse},
    {.code = IOCTL_JMDBUS_61883_SET_FCP_NOTIFY,
     .family = Family::Av61883,
     .acceptedIdOnly = kAlways,
     .handler = Handler::PassThroughRefused},
    {.code = IOCTL_JMDBUS_61883_SET_UNIT_DIRECTORY,
     .family = Family::Av61883,
     .acceptedIdOnly = kAlways,
     .handler = Handler::PassThroughRefused},
};

}  // namespace

// Walks the table from the top and lets the first row with an equal code decide, for good or ill.
// The id verdict comes from the caller and is not checked here. Example:
// IOCTL_JMDBUS_GET_STREAM_INFO matches the first row, which gives that row when hardwareIdAccepted
// is true and null when it is false; IOCTL_JMDBUS_GET_VERSION matches the 34th row and gives it in
// both cases. The result points into the constant table, so it stays valid while the driver is
// loaded and must not be freed.
const ControlCode* LookupControlCode(ULONG code, bool hardwareIdAccepted)
{
    // The loop variable has to stay a reference, because its address is returned below; a copy
    // would leave the caller with a pointer to a dead local. The scan is linear, so rows need no
    // numeric order and a new code can be added within its family's group.
    for (const ControlCode& c : kTable) {
        if (c.code != code) continue;
        // Returning here, rather than moving on to the next row, makes a restricted code final:
        // even if a later row held the same code with kAlways, a device without an accepted id
        // would not reach it. The caller gets the same null as for an unknown code and cannot tell
        // the two cases apart from the result.
        if (c.acceptedIdOnly && !hardwareIdAccepted) return nullptr;
        return &c;
    }
    // Reached only when no row has the code, whatever the id verdict. The value 0 gets no special
    // treatment; it is compared like any other code.
    return nullptr;
}

// Gives the rows in the order the lookup tries them, without applying the id restriction, so a
// caller that walks them sees the restricted rows too and must look at acceptedIdOnly itself. The
// count pointer is written without a check and must not be null.
const ControlCode* ControlCodeTable(ULONG* count)
{
    *count = sizeof kTable / sizeof kTable[0];
    // The array turns into a pointer to its first row and loses its length, which is why the count
    // goes out separately.
    return kTable;
}

}  // namespace jmdbus
