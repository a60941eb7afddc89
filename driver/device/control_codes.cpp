#include "device/control_codes.h"

#include <jmdbus/jmdbus_ioctl.h>

namespace jmdbus {
namespace {

constexpr bool kAccepted = true;
constexpr bool kAlways = false;

// Accepted-id families first: a code is looked up there first, then among the always-served ones.
constexpr ControlCode kTable[] = {
    // Stream family.
    {IOCTL_JMDBUS_GET_STREAM_INFO, Family::Stream, kAccepted, Handler::Stream},
    {IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, Family::Stream, kAccepted, Handler::Stream},
    {IOCTL_JMDBUS_TX_STREAM_CONTROL, Family::Stream, kAccepted, Handler::Stream},
    // Low-latency family (both bitness forms).
    {IOCTL_JMDBUS_ASIO_OPEN32, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_OPEN64, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_START, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_STOP, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_CLOSE, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_GET_INFO32, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_GET_INFO64, Family::LowLatency, kAccepted, Handler::LowLatency},
    {IOCTL_JMDBUS_ASIO_RELOAD, Family::LowLatency, kAccepted, Handler::LowLatency},
    // Configuration family.
    {IOCTL_JMDBUS_CONFIG_COMMAND, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_WAIT_NOTIFICATION, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_POST_NOTIFICATION, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_GENERATION, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_SYSTEM_INFO, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_SET_BUFFER_SIZE, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_SET_WDM_ROUTING, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_WDM_ROUTING, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_DRIVER_STATUS, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_WAIT_RELEASE_REQUEST, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_DEVICE_ID, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_ENABLE_DEVICE, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_DEVICE_TABLE, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_GET_DEVICE_ENTRY, Family::Config, kAccepted, Handler::Config},
    {IOCTL_JMDBUS_STREAM_PARAMETER, Family::Config, kAccepted, Handler::Config},

    // Interface version and queue family.
    {IOCTL_JMDBUS_GET_VERSION, Family::Queue, kAlways, Handler::GetVersion},
    {IOCTL_JMDBUS_QUEUE_SYNC, Family::Queue, kAlways, Handler::QueueSync},
    // Address ranges.
    {IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, Family::Range, kAlways, Handler::AllocateAddressRange},
    {IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, Family::Range, kAlways, Handler::WaitAddressRangeEvent},
    {IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, Family::Range, kAlways, Handler::WriteAddressRangeData},
    {IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, Family::Range, kAlways, Handler::ReadAddressRangeData},
    {IOCTL_JMDBUS_FREE_ADDRESS_RANGE, Family::Range, kAlways, Handler::FreeAddressRange},
    // Asynchronous transactions and bus services.
    {IOCTL_JMDBUS_ASYNC_LOCK, Family::Async, kAlways, Handler::AsyncLock},
    {IOCTL_JMDBUS_ASYNC_READ, Family::Async, kAlways, Handler::AsyncRead},
    {IOCTL_JMDBUS_ASYNC_WRITE, Family::Async, kAlways, Handler::AsyncWrite},
    {IOCTL_JMDBUS_WAIT_BUS_RESET, Family::Async, kAlways, Handler::WaitBusReset},
    {IOCTL_JMDBUS_BUS_RESET, Family::Async, kAlways, Handler::BusReset},
    {IOCTL_JMDBUS_RESERVED_90B, Family::Async, kAlways, Handler::NotImplemented},
    {IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, Family::Async, kAlways, Handler::GetLocalHostInfo},
    {IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS, Family::Async, kAlways, Handler::GetSpeedTopologyMaps},
    {IOCTL_JMDBUS_SEND_PHY_PACKET, Family::Async, kAlways, Handler::SendPhyPacket},
    {IOCTL_JMDBUS_GET_NODE_ADDRESS, Family::Async, kAlways, Handler::GetNodeAddress},
    {IOCTL_JMDBUS_QUERY_CHANNELS_AVAILABLE, Family::Async, kAlways, Handler::QueryChannelsAvailable},
    {IOCTL_JMDBUS_ALLOCATE_CHANNEL, Family::Async, kAlways, Handler::AllocateChannel},
    {IOCTL_JMDBUS_FREE_CHANNEL, Family::Async, kAlways, Handler::FreeChannel},
    {IOCTL_JMDBUS_QUERY_BANDWIDTH_AVAILABLE, Family::Async, kAlways, Handler::QueryBandwidthAvailable},
    {IOCTL_JMDBUS_ALLOCATE_BANDWIDTH, Family::Async, kAlways, Handler::AllocateBandwidth},
    {IOCTL_JMDBUS_FREE_BANDWIDTH, Family::Async, kAlways, Handler::FreeBandwidth},
    // IEC 61883 and FCP. The requests that would pass caller handles or pointers to the class
    // driver are refused; the FCP frame codes are served.
    {IOCTL_JMDBUS_61883_CONNECT, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_61883_CREATE_PLUG, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_WAIT_FCP_EVENT, Family::Av61883, kAlways, Handler::WaitFcpEvent},
    {IOCTL_JMDBUS_61883_DELETE_PLUG, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_61883_DISCONNECT, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_61883_GET_FCP_REQUEST, Family::Av61883, kAlways, Handler::GetFcpRequest},
    {IOCTL_JMDBUS_61883_GET_FCP_RESPONSE, Family::Av61883, kAlways, Handler::GetFcpResponse},
    {IOCTL_JMDBUS_61883_GET_PLUG_HANDLE, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_61883_GET_PLUG_STATE, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_RESERVED_A0A, Family::Av61883, kAlways, Handler::NotImplemented},
    {IOCTL_JMDBUS_61883_SEND_FCP_REQUEST, Family::Av61883, kAlways, Handler::SendFcpRequest},
    {IOCTL_JMDBUS_61883_SEND_FCP_RESPONSE, Family::Av61883, kAlways, Handler::SendFcpResponse},
    {IOCTL_JMDBUS_61883_SET_FCP_NOTIFY, Family::Av61883, kAlways, Handler::PassThroughRefused},
    {IOCTL_JMDBUS_61883_SET_UNIT_DIRECTORY, Family::Av61883, kAlways, Handler::PassThroughRefused},
};

}  // namespace

const ControlCode* LookupControlCode(ULONG code, bool hardwareIdAccepted)
{
    for (const ControlCode& c : kTable) {
        if (c.code != code) continue;
        if (c.acceptedIdOnly && !hardwareIdAccepted) return nullptr;
        return &c;
    }
    return nullptr;
}

const ControlCode* ControlCodeTable(ULONG* count)
{
    *count = sizeof kTable / sizeof kTable[0];
    return kTable;
}

}  // namespace jmdbus
