/*
 * Builds the 1394 bus requests that add or remove the virtual device, as zeroed records that
 * differ only in number and flags, and reads the device id back out of such a record.
 */
#include "jmdsetup/records.h"

#include <cstring>
#include <string>

namespace jmdsetup {

namespace {

VirtualDeviceRequest request(ULONG number, ULONG flags)
{
    VirtualDeviceRequest r;
    std::memset(&r, 0, sizeof r);
    r.Request.RequestNumber = number;
    r.Request.Flags = flags;
    // The id starts in the record's last byte and goes on in the room after it.
    constexpr std::size_t idAt = offsetof(VirtualDeviceRequest, Request.u.AddVirtualDevice.DeviceId);
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + idAt, kVirtualDeviceId, sizeof kVirtualDeviceId);
    return r;
}

}  // namespace

VirtualDeviceRequest addRequest()
{
    // Only the add request is persistent; both use the local host's EUI.
    return request(IEEE1394_API_ADD_VIRTUAL_DEVICE, IEEE1394_REQUEST_FLAG_PERSISTENT | IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI);
}

VirtualDeviceRequest removeRequest()
{
    return request(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI);
}

std::string deviceIdOf(const VirtualDeviceRequest& r)
{
    constexpr std::size_t idAt = offsetof(VirtualDeviceRequest, Request.u.AddVirtualDevice.DeviceId);
    const char* id = reinterpret_cast<const char*>(&r) + idAt;
    const std::size_t room = sizeof r - idAt;
    // The search stops at the record's end. An id without a terminator fills the room and gives an
    // empty string.
    const std::size_t n = strnlen(id, room);
    return n == room ? std::string() : std::string(id, n);
}

}  // namespace jmdsetup
