// SetupAPI and the configuration manager: snapshots of the machine's devices and device interfaces.
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "common.h"

using namespace sim;
using namespace sim::win32;

namespace {

// Answers device queries from a snapshot that SetupDiGetClassDevsW takes of the simulated machine
// and hands out as an opaque handle. The enumeration calls walk that snapshot by index and fill in
// the caller's structures, which later calls use to find the same device or interface again:
// devices by DevInst, interfaces by the index kept in Reserved. The snapshot does not follow later
// changes of the machine, and it lives until SetupDiDestroyDeviceInfoList deletes it. The CM_
// functions use no snapshot and ask the machine directly through systemCalls().
constexpr std::uint64_t kSetMagic = 0x5445534F464E4944ULL;

// What an HDEVINFO points to. Both lists are filled while the set is created and stay unchanged
// afterwards, so an index handed to the caller keeps its meaning until the set is destroyed.
struct DeviceInfoSet {
    std::uint64_t magic = kSetMagic;
    bool interfaceSet = false;
    std::vector<DeviceInfo> devices;
    std::vector<DeviceInterfaceInfo> interfaces;
};

// Turns a handle back into its set, or null for a null handle, INVALID_HANDLE_VALUE or an object
// without the magic value. The exported calls report that null as ERROR_INVALID_HANDLE.
DeviceInfoSet* setOf(HDEVINFO h)
{
    auto* s = static_cast<DeviceInfoSet*>(h);
    if (!s || h == INVALID_HANDLE_VALUE || s->magic != kSetMagic) return nullptr;
    return s;
}

// Linear search by DevInst; the returned pointer refers into the set and is valid as long as the
// set is. Null means that the set does not hold the device, even if the machine does.
const DeviceInfo* deviceOf(DeviceInfoSet& s, DWORD devInst)
{
    for (const auto& d : s.devices)
        if (d.devInst == devInst) return &d;
    return nullptr;
}

}  // namespace

extern "C" {

// Builds the set in one of two ways: with DIGCF_DEVICEINTERFACE, ClassGuid is an interface class
// and the devices follow from the interfaces found; without it, ClassGuid is a setup class that
// filters the devices themselves. Failure is INVALID_HANDLE_VALUE, not null.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags)
{
    const bool all = (Flags & DIGCF_ALLCLASSES) != 0;
    // Past this check a null ClassGuid implies all, which is what allows the setup class
    // comparison below to dereference it.
    if (!ClassGuid && !all) return fail<HDEVINFO>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // The caller owns the set through the returned handle and gives it back with
    // SetupDiDestroyDeviceInfoList.
    auto* s = new DeviceInfoSet;
    std::vector<DeviceInfo> devices;
    systemCalls().enumerateDevices(nullptr, devices);
    if (Flags & DIGCF_DEVICEINTERFACE) {
        s->interfaceSet = true;
        if (ClassGuid) systemCalls().enumerateInterfaces(*ClassGuid, (Flags & DIGCF_PRESENT) != 0, s->interfaces);
        // The devices that have those interfaces.
        for (const auto& d : devices) {
            for (const auto& i : s->interfaces) {
                if (i.devInst == d.devInst) {
                    s->devices.push_back(d);
                    // One match is enough: a device with two interfaces of the class is still
                    // listed once.
                    break;
                }
            }
        }
    } else {
        for (const auto& d : devices)
            if (all || d.setupClass == *ClassGuid) s->devices.push_back(d);
        // Devices that are not connected are known by their records.
        if (!(Flags & DIGCF_PRESENT)) appendRecordedDevices(all ? nullptr : ClassGuid, s->devices);
    }
    SetLastError(ERROR_SUCCESS);
    return s;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    s->magic = 0;
    delete s;
    return TRUE;
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. The caller must set cbSize beforehand,
// as it is checked before anything is written.
BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA data)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (index >= s->devices.size()) return fail<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
    data->ClassGuid = s->devices[index].setupClass;
    data->DevInst = s->devices[index].devInst;
    data->Reserved = index;
    return TRUE;
}

// Index counts the interfaces that pass the class and device filter, not positions in the set.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA device, const GUID* cls, DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!cls) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    DWORD n = 0;
    for (std::size_t i = 0; i < s->interfaces.size(); ++i) {
        const auto& iface = s->interfaces[i];
        if (!(iface.interfaceClass == *cls) || (device && iface.devInst != device->DevInst)) continue;
        // With interfaces of classes A, B, A and a query for A, index 1 skips position 0, never
        // counts position 1 and stops at position 2.
        if (n++ != index) continue;
        data->InterfaceClassGuid = iface.interfaceClass;
        data->Flags = iface.enabled ? SPINT_ACTIVE : 0;
        // The position in the full list, 2 in that case, which lets the detail calls find the
        // interface without repeating the filter.
        data->Reserved = i;
        return TRUE;
    }
    return fail<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
}

// Meant to be called twice: first with a null detail and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but delivers the size, then with a buffer of that size.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                      PDWORD required, PSP_DEVINFO_DATA device)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved >= s->interfaces.size())
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const auto& iface = s->interfaces[data->Reserved];
    // In bytes, with the terminator: a path of 10 characters takes 22 bytes after the start of
    // DevicePath.
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (iface.path.size() + 1) * sizeof(WCHAR));
    if (required) *required = needed;
    // cbSize holds the size of the fixed structure, not that of the buffer allocated for it; the
    // buffer's size comes in the size parameter.
    if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (!detail && size) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (!detail || size < needed) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(detail->DevicePath, iface.path.c_str(), (iface.path.size() + 1) * sizeof(WCHAR));
    if (device) {
        // By now the path has been copied, so a wrong cbSize here fails the call with detail
        // already filled.
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
        const DeviceInfo* d = deviceOf(*s, iface.devInst);
        // A device that is missing from the set still gets its DevInst, with a zero class GUID.
        device->ClassGuid = d ? d->setupClass : GUID{};
        device->DevInst = iface.devInst;
    }
    return TRUE;
}

// Text properties are gathered in value and copied out by the common code at the end; the
// configuration flags are a DWORD and return from their own case. Required and type are filled in
// before the buffer is checked, so a call without a buffer learns both.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO h, PSP_DEVINFO_DATA device, DWORD property, PDWORD type, PBYTE buffer, DWORD size,
                                       PDWORD required)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const DeviceInfo* d = deviceOf(*s, device->DevInst);
    if (!d) return fail<BOOL>(ERROR_NO_SUCH_DEVINST, FALSE);
    std::u16string value;
    DWORD valueType = REG_SZ;
    // Ends each string with a zero; the terminator copied after value then closes the list. The
    // ids "AB" and "C" give 5 characters in value and 12 bytes in the result.
    auto multi = [&](const std::vector<std::u16string>& list) {
        for (const auto& id : list) {
            value += id;
            value.push_back(0);
        }
        valueType = REG_MULTI_SZ;
    };
    switch (property) {
    case SPDRP_DEVICEDESC:
        if (d->description.empty()) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
        value = d->description;
        break;
    case SPDRP_HARDWAREID:
        if (d->hardwareIds.empty()) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
        multi(d->hardwareIds);
        break;
    case SPDRP_COMPATIBLEIDS:
        if (d->compatibleIds.empty()) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
        multi(d->compatibleIds);
        break;
    case SPDRP_CLASSGUID:
        value = formatGuid16(d->setupClass);
        break;
    case SPDRP_CONFIGFLAGS: {
        DWORD flags = 0;
        // No recorded flags is reported as an absent property, not as flags of 0.
        if (!recordConfigFlags(d->instancePath, flags)) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
        if (required) *required = sizeof flags;
        if (type) *type = REG_DWORD;
        if (!buffer || size < sizeof flags) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
        std::memcpy(buffer, &flags, sizeof flags);
        return TRUE;
    }
    default:
        return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
    }
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
    if (required) *required = bytes;
    if (type) *type = valueType;
    if (!buffer || size < bytes) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(buffer, value.c_str(), bytes);
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO h, PSP_DEVINFO_DATA device, PWSTR out, DWORD size, PDWORD required)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const DeviceInfo* d = deviceOf(*s, device->DevInst);
    if (!d) return fail<BOOL>(ERROR_NO_SUCH_DEVINST, FALSE);
    // Counted in characters with the terminator, unlike the byte counts of the property and detail
    // calls.
    const DWORD n = static_cast<DWORD>(d->instancePath.size() + 1);
    if (required) *required = n;
    if (!out || size < n) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(out, d->instancePath.c_str(), n * sizeof(WCHAR));
    return TRUE;
}

// Removes the device from the machine, not from the set: the set must contain it, and goes on
// listing it after a successful removal.
BOOL SetupDiRemoveDevice(HDEVINFO h, PSP_DEVINFO_DATA device)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!deviceOf(*s, device->DevInst)) return fail<BOOL>(ERROR_NO_SUCH_DEVINST, FALSE);
    if (const DWORD e = systemCalls().removeDevice(device->DevInst)) return fail<BOOL>(e, FALSE);
    return TRUE;
}

// Success writes devInst; on every failure the caller's value stays as it was.
CONFIGRET CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W id, ULONG flags)
{
    if (!devInst) return CR_INVALID_POINTER;
    if (flags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;
    DWORD found = 0;
    const std::u16string path = id ? std::u16string(id) : std::u16string();
    if (systemCalls().locateDevice(path, found) != ERROR_SUCCESS) return CR_NO_SUCH_DEVNODE;
    *devInst = found;
    return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG flags)
{
    if (flags & ~ULONG(CM_REENUMERATE_SYNCHRONOUS)) return CR_INVALID_FLAG;
    // Whatever error the machine returns, the caller sees CR_NO_SUCH_DEVNODE.
    return systemCalls().reenumerateDevice(devInst) == ERROR_SUCCESS ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG)
{
    if (!status || !problem) return CR_INVALID_POINTER;
    // Locals take the results first, so a failed query leaves both outputs untouched.
    ULONG s = 0, p = 0;
    if (systemCalls().deviceStatus(devInst, s, p) != ERROR_SUCCESS) return CR_NO_SUCH_DEVNODE;
    *status = s;
    *problem = p;
    return CR_SUCCESS;
}

// The 8-bit forms beside the wide ones: the enumerator is ignored as in the wide form; the path is
// the wide path in the system code page.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND hwndParent, DWORD Flags)
{
    return SetupDiGetClassDevsW(ClassGuid, nullptr, hwndParent, Flags);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                      PDWORD required, PSP_DEVINFO_DATA device)
{
    DeviceInfoSet* s = setOf(h);
    if (!s) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved >= s->interfaces.size())
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const auto& iface = s->interfaces[data->Reserved];
    // Passing -1 as the length makes the count include the terminator. The size is measured rather
    // than derived from the wide length, because a character may take more than one byte in the
    // system code page.
    const int length = WideCharToMultiByte(CP_ACP, 0, iface.path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return fail<BOOL>(ERROR_NO_UNICODE_TRANSLATION, FALSE);
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + static_cast<DWORD>(length));
    if (required) *required = needed;
    if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (!detail && size) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (!detail || size < needed) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    WideCharToMultiByte(CP_ACP, 0, iface.path.c_str(), -1, detail->DevicePath, length, nullptr, nullptr);
    if (device) {
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
        const DeviceInfo* d = deviceOf(*s, iface.devInst);
        device->ClassGuid = d ? d->setupClass : GUID{};
        device->DevInst = iface.devInst;
    }
    return TRUE;
}

}  // extern "C"
