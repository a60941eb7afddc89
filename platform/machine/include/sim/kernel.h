// The seam between the machine's Plug and Play and I/O managers and the kernel layer (platform/nt).
//
// The machine keeps the device tree, the device interfaces, file objects and completion delivery;
// the kernel layer owns driver objects, device objects and IRPs. The machine drives Plug and Play and
// I/O through KernelServices, which the kernel layer installs (registerKernelFactory) and which is
// made for a machine on first use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jmbase/base.h"
#include "sim/requestpointers.h"

namespace sim {

class DeviceNode;
class FileObject;
class Machine;
struct IoRequest;

// A device object of the kernel layer (its DEVICE_OBJECT); opaque to the machine.
using KernelDevice = void*;

// What a bus reports about one of its devices (QUERY_ID, QUERY_DEVICE_TEXT, QUERY_CAPABILITIES,
// QUERY_BUS_INFORMATION), or what the creator of a root-enumerated device gives.
struct DeviceIdentity {
    std::u16string deviceId;    // BusQueryDeviceID, e.g. "V1394\JMDBUS"
    std::u16string instanceId;  // BusQueryInstanceID
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    std::u16string description;  // DeviceTextDescription
    std::u16string location;     // DeviceTextLocationInformation
    bool uniqueId = false;
    bool removable = false;
    bool surpriseRemovalOk = false;
    bool silentInstall = false;
    GUID busType{};
    ULONG legacyBusType = 0;
    ULONG busNumber = 0;
};

// A driver package: the driver binds to devices with one of ids (hardware ids first, then
// compatible ids, in the device's order).
struct DriverInstall {
    std::u16string service;  // "jmdbus": \Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>
    std::string image;       // the shared library with DriverEntry: a path, or a bare name found next to the executable
    std::vector<std::u16string> ids;
    GUID setupClass{};           // the device setup class of the devices it drives
    std::u16string description;  // SPDRP_DEVICEDESC of those devices (empty: the bus's text)
};

enum class IoOperation : std::uint8_t { DeviceControl = 0, Read = 1, Write = 2 };

class JM_API KernelServices {
public:
    virtual ~KernelServices();

    // Plug and Play, called on the PnP manager's thread at PASSIVE_LEVEL.
    // The physical device object of a device the machine itself enumerates (root devices).
    virtual KernelDevice createRootPdo(DeviceNode& node) = 0;
    // Loads the driver (once) and calls its AddDevice for node's physical device object.
    virtual NTSTATUS addDevice(DeviceNode& node, const DriverInstall& install) = 0;
    virtual NTSTATUS startDevice(DeviceNode& node) = 0;
    virtual NTSTATUS queryRemove(DeviceNode& node) = 0;
    virtual void cancelRemove(DeviceNode& node) = 0;
    virtual void surpriseRemoval(DeviceNode& node) = 0;
    // REMOVE_DEVICE; the function and filter devices go away, a driver without devices is unloaded.
    virtual void removeDevice(DeviceNode& node) = 0;
    // BusRelations of node's stack: the physical device objects, each with a reference the caller
    // gives back with releasePdo (or keeps for a new node).
    virtual NTSTATUS queryBusRelations(DeviceNode& node, std::vector<KernelDevice>& children) = 0;
    virtual NTSTATUS queryIdentity(KernelDevice pdo, DeviceIdentity& out) = 0;
    virtual void bindPdo(KernelDevice pdo, DeviceNode* node) = 0;
    virtual void releasePdo(KernelDevice pdo) = 0;
    // SET_POWER with a device power state (1 = D0 ... 4 = D3).
    virtual NTSTATUS setDevicePower(DeviceNode& node, int deviceState) = 0;

    // I/O, called on the client's thread at PASSIVE_LEVEL.
    // The device a file opened on node (or on a named device) is sent to.
    virtual KernelDevice openTarget(KernelDevice device) = 0;
    virtual NTSTATUS create(FileObject& file) = 0;
    // Builds and sends the request's IRP; returns its status (STATUS_PENDING while it is pending).
    virtual NTSTATUS dispatch(IoRequest& request) = 0;
    virtual void cancel(IoRequest& request) = 0;
    // Frees the request's IRP (the request is done with it).
    virtual void release(IoRequest& request) = 0;
    virtual void cleanup(FileObject& file) = 0;
    // The file's last reference went: CLOSE (deferred to a worker when called above PASSIVE_LEVEL).
    virtual void close(FileObject& file) = 0;

    // The address rules the driver of the file's device registered (empty: none).
    virtual std::vector<RequestPointerRule> requestPointerRules(FileObject& file);

    // Machine shutdown, after the device tree is gone: workers stop, drivers unload.
    virtual void shutdown() = 0;
};

// The kernel layer registers how a machine's KernelServices are made (once per program).
JM_API void registerKernelFactory(std::function<KernelServices*(Machine&)> factory);

}  // namespace sim
