// The bus device's control-code table: every code of the interface that a bus device serves, its
// family, the accepted-id rule and the handler kind.
#include "device/control_codes.h"

#include <jmdbus/jmdbus_ioctl.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using jmdbus::Family;
using jmdbus::Handler;

// One expected table row. The name is there only so that a failure can say which code it concerns.
struct Case {
    const char* name;
    ULONG code;
    Family family;
    bool acceptedOnly;
    Handler handler;
};

// Builds a row from bare enumerator names. C(IOCTL_JMDBUS_GET_VERSION, Queue, false, GetVersion)
// becomes the text "IOCTL_JMDBUS_GET_VERSION", the code's value, Family::Queue, false and
// Handler::GetVersion. The # operator takes the argument before macro expansion, so the text is
// the code's name and not its number.
#define C(code, family, accepted, handler)                      \
    Case                                                        \
    {                                                           \
#code, code, Family::family, accepted, Handler::handler \
    }

// The expected table, written out separately from the driver's, so a code added to, removed from
// or changed in the driver needs the same change here. The accepted-id rule follows the family:
// Stream, LowLatency and Config rows need the accepted id, while Queue, Range, Async and Av61883
// rows do not. Refused and reserved codes have rows as well, because they are found by the lookup
// and answered by a handler of their own kind, unlike a code that is not in the table.
const Case kCases[] = {
    C(IOCTL_JMDBUS_GET_VERSION, Queue, false, GetVersion),
    C(IOCTL_JMDBUS_QUEUE_SYNC, Queue, false, QueueSync),
    C(IOCTL_JMDBUS_GET_STREAM_INFO, Stream, true, Stream),
    C(IOCTL_JMDBUS_SET_RX_CHANNEL_MAP, Stream, true, Stream),
    C(IOCTL_JMDBUS_TX_STREAM_CONTROL, Stream, true, Stream),
    C(IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE, Range, false, AllocateAddressRange),
    C(IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, Range, false, WaitAddressRangeEvent),
    C(IOCTL_JMDBUS_WRITE_ADDRESS_RANGE_DATA, Range, false, WriteAddressRangeData),
    C(IOCTL_JMDBUS_READ_ADDRESS_RANGE_DATA, Range, false, ReadAddressRangeData),
    C(IOCTL_JMDBUS_FREE_ADDRESS_RANGE, Range, false, FreeAddressRange),
    C(IOCTL_JMDBUS_ASYNC_LOCK, Async, false, AsyncLock),
    C(IOCTL_JMDBUS_ASYNC_READ, Async, false, AsyncRead),
    C(IOCTL_JMDBUS_ASYNC_WRITE, Async, false, AsyncWrite),
    C(IOCTL_JMDBUS_WAIT_BUS_RESET, Async, false, WaitBusReset),
    C(IOCTL_JMDBUS_BUS_RESET, Async, false, BusReset),
    C(IOCTL_JMDBUS_RESERVED_90B, Async, false, NotImplemented),
    C(IOCTL_JMDBUS_GET_LOCAL_HOST_INFO, Async, false, GetLocalHostInfo),
    C(IOCTL_JMDBUS_GET_SPEED_TOPOLOGY_MAPS, Async, false, GetSpeedTopologyMaps),
    C(IOCTL_JMDBUS_SEND_PHY_PACKET, Async, false, SendPhyPacket),
    C(IOCTL_JMDBUS_GET_NODE_ADDRESS, Async, false, GetNodeAddress),
    C(IOCTL_JMDBUS_QUERY_CHANNELS_AVAILABLE, Async, false, QueryChannelsAvailable),
    C(IOCTL_JMDBUS_ALLOCATE_CHANNEL, Async, false, AllocateChannel),
    C(IOCTL_JMDBUS_FREE_CHANNEL, Async, false, FreeChannel),
    C(IOCTL_JMDBUS_QUERY_BANDWIDTH_AVAILABLE, Async, false, QueryBandwidthAvailable),
    C(IOCTL_JMDBUS_ALLOCATE_BANDWIDTH, Async, false, AllocateBandwidth),
    C(IOCTL_JMDBUS_FREE_BANDWIDTH, Async, false, FreeBandwidth),
    C(IOCTL_JMDBUS_61883_CONNECT, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_61883_CREATE_PLUG, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_WAIT_FCP_EVENT, Av61883, false, WaitFcpEvent),
    C(IOCTL_JMDBUS_61883_DELETE_PLUG, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_61883_DISCONNECT, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_61883_GET_FCP_REQUEST, Av61883, false, GetFcpRequest),
    C(IOCTL_JMDBUS_61883_GET_FCP_RESPONSE, Av61883, false, GetFcpResponse),
    C(IOCTL_JMDBUS_61883_GET_PLUG_HANDLE, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_61883_GET_PLUG_STATE, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_RESERVED_A0A, Av61883, false, NotImplemented),
    C(IOCTL_JMDBUS_61883_SEND_FCP_REQUEST, Av61883, false, SendFcpRequest),
    C(IOCTL_JMDBUS_61883_SEND_FCP_RESPONSE, Av61883, false, SendFcpResponse),
    C(IOCTL_JMDBUS_61883_SET_FCP_NOTIFY, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_61883_SET_UNIT_DIRECTORY, Av61883, false, PassThroughRefused),
    C(IOCTL_JMDBUS_ASIO_OPEN32, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_OPEN64, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_START, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_STOP, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_CLOSE, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_GET_INFO32, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_GET_INFO64, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_ASIO_RELOAD, LowLatency, true, LowLatency),
    C(IOCTL_JMDBUS_CONFIG_COMMAND, Config, true, Config),
    C(IOCTL_JMDBUS_WAIT_NOTIFICATION, Config, true, Config),
    C(IOCTL_JMDBUS_POST_NOTIFICATION, Config, true, Config),
    C(IOCTL_JMDBUS_GET_GENERATION, Config, true, Config),
    C(IOCTL_JMDBUS_GET_SYSTEM_INFO, Config, true, Config),
    C(IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, Config, true, Config),
    C(IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, Config, true, Config),
    C(IOCTL_JMDBUS_SET_BUFFER_SIZE, Config, true, Config),
    C(IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, Config, true, Config),
    C(IOCTL_JMDBUS_SET_SAMPLE_RATE_LIST, Config, true, Config),
    C(IOCTL_JMDBUS_SET_WDM_ROUTING, Config, true, Config),
    C(IOCTL_JMDBUS_GET_WDM_ROUTING, Config, true, Config),
    C(IOCTL_JMDBUS_GET_DRIVER_STATUS, Config, true, Config),
    C(IOCTL_JMDBUS_WAIT_RELEASE_REQUEST, Config, true, Config),
    C(IOCTL_JMDBUS_GET_DEVICE_ID, Config, true, Config),
    C(IOCTL_JMDBUS_ENABLE_DEVICE, Config, true, Config),
    C(IOCTL_JMDBUS_GET_DEVICE_TABLE, Config, true, Config),
    C(IOCTL_JMDBUS_GET_DEVICE_ENTRY, Config, true, Config),
    C(IOCTL_JMDBUS_STREAM_PARAMETER, Config, true, Config),
};

// Checks one direction: each expected row is found in the driver's table with the right contents.
// The next test checks that the table holds nothing more.
TEST(ControlCodeTable, EveryCodeWithItsFamilyAndRule)
{
    for (const Case& c : kCases) {
        // Adds the code's name to any failure reported in this pass of the loop; without it the
        // checks below would not say which row they were on.
        SCOPED_TRACE(c.name);
        // Looking up as an accepted device applies no restriction, so each row must be found this
        // way, whatever its acceptedOnly value.
        const jmdbus::ControlCode* accepted = jmdbus::LookupControlCode(c.code, true);
        // A missing entry ends the whole test here, since the lines below read through the
        // pointer.
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->family, c.family);
        EXPECT_EQ(accepted->acceptedIdOnly, c.acceptedOnly);
        EXPECT_EQ(accepted->handler, c.handler);
        const jmdbus::ControlCode* other = jmdbus::LookupControlCode(c.code, false);
        if (c.acceptedOnly) {
            // For a device that isn't accepted, the lookup hides the entry altogether instead of
            // returning it with a flag, so a caller sees no difference from an unknown code.
            EXPECT_EQ(other, nullptr);
        } else {
            // Compares pointers: both kinds of device must get the very same entry, not a second
            // one with equal contents.
            EXPECT_EQ(other, accepted);
        }
    }
}

TEST(ControlCodeTable, NothingElseIsServed)
{
    ULONG count = 0;
    const jmdbus::ControlCode* table = jmdbus::ControlCodeTable(&count);
    // Equal counts, together with the uniqueness check below and the lookups of the first test,
    // show that the two tables hold the same codes, as long as kCases itself repeats none. An
    // extra entry in the driver's table makes the counts differ.
    EXPECT_EQ(count, sizeof kCases / sizeof kCases[0]);
    std::set<ULONG> codes;
    // insert reports false for a code that is already in the set. A duplicate could otherwise make
    // up the count while some code was missing.
    for (ULONG i = 0; i < count; ++i) EXPECT_TRUE(codes.insert(table[i].code).second) << std::hex << table[i].code;
    // The child-device codes arrive as internal requests on child devices only; codes outside the
    // table, and the same function with another method or access, are not served.
    for (ULONG code :
         {IOCTL_JMDBUS_PDO_ATTACH_MIDI_OUT, IOCTL_JMDBUS_PDO_GET_KIND, 0x222000u, 0x222458u, 0x222014u + 1u, 0x226014u, 0u, 0xFFFFFFFFu}) {
        // In a control code the low two bits are the method and bits 14 and 15 the access.
        // 0x222014 + 1 therefore changes just the method, and 0x226014 just the access, while the
        // function number stays 0x805. Neither may be found, so the lookup has to compare the
        // whole 32-bit value and not the function number alone.
        EXPECT_EQ(jmdbus::LookupControlCode(code, true), nullptr) << std::hex << code;
        // Repeated for a device that isn't accepted, so that neither kind of device is served a
        // code from outside the table.
        EXPECT_EQ(jmdbus::LookupControlCode(code, false), nullptr) << std::hex << code;
    }
}

}  // namespace
