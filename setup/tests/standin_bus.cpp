// A stand-in for the bus driver on "V1394\JMDBUS" (the installation tools' tests only): it enables
// the bus driver's interface and answers the requests the tools send as the test sets it, another
// interface version, a configuration command ending with a status, or opens refused; it lists
// one unit. Like the
// real driver it refuses buffers too small for its records and requests it does not know.
#include <jmdbus/jmdbus.h>

#include <cstring>

#include "kit/kit.h"

namespace {

volatile LONG gVersion = JMDBUS_INTERFACE_VERSION;
volatile LONG gCommandStatus = JMDBUS_STATUS_SUCCESS;
volatile LONG gRemoveCommands = 0;
volatile LONG gRefusedOpens = 0;  // the next opens refused, whichever device they reach
constexpr ULONG64 kListedUnit = 0x00A0DE0000000101ull;

class StandInBus final : public kit::PnpDevice {
public:
    StandInBus(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}

protected:
    NTSTATUS onCreate(PIRP irp) override
    {
        for (LONG left = InterlockedCompareExchange(&gRefusedOpens, 0, 0); left > 0;
             left = InterlockedCompareExchange(&gRefusedOpens, 0, 0))
            if (InterlockedCompareExchange(&gRefusedOpens, left - 1, left) == left) return completeRequest(irp, STATUS_ACCESS_DENIED, 0);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    NTSTATUS onDeviceControl(PIRP irp) override
    {
        kit::Irp r(irp);
        void* buffer = r.systemBuffer();
        const ULONG in = r.inputLength(), out = r.outputLength();
        switch (r.ioctlCode()) {
        case IOCTL_JMDBUS_GET_VERSION: {
            if (!buffer || out < sizeof(ULONG)) return completeRequest(irp, STATUS_BUFFER_TOO_SMALL, 0);
            const ULONG version = static_cast<ULONG>(InterlockedCompareExchange(&gVersion, 0, 0));
            std::memcpy(buffer, &version, sizeof version);
            return completeRequest(irp, STATUS_SUCCESS, sizeof version);
        }
        case IOCTL_JMDBUS_GET_DRIVER_STATUS: {
            if (!buffer || out < sizeof(JMDBUS_DRIVER_STATUS)) return completeRequest(irp, STATUS_BUFFER_TOO_SMALL, 0);
            auto* status = static_cast<JMDBUS_DRIVER_STATUS*>(buffer);
            std::memset(status, 0, sizeof *status);
            status->OpenHandles = static_cast<ULONG>(openHandles());
            return completeRequest(irp, STATUS_SUCCESS, sizeof *status);
        }
        case IOCTL_JMDBUS_GET_SYSTEM_INFO: {
            if (!buffer || out < sizeof(JMDBUS_SYSTEM_INFO)) return completeRequest(irp, STATUS_BUFFER_TOO_SMALL, 0);
            auto* info = static_cast<JMDBUS_SYSTEM_INFO*>(buffer);
            std::memset(info, 0, sizeof *info);
            info->DeviceCount = 1;
            info->Devices[0].DeviceId = kListedUnit;
            info->Devices[0].DeviceNumber = 1;
            return completeRequest(irp, STATUS_SUCCESS, sizeof *info);
        }
        case IOCTL_JMDBUS_CONFIG_COMMAND: {
            if (!buffer || in < sizeof(JMDBUS_CONFIG_COMMAND) || out < sizeof(JMDBUS_CONFIG_COMMAND))
                return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            auto* command = static_cast<JMDBUS_CONFIG_COMMAND*>(buffer);
            if (command->SubCommand == JMDBUS_CMD_REMOVE_DEVICES && command->DeviceCount == 1 &&
                command->Devices[0].DeviceId == kListedUnit)
                InterlockedIncrement(&gRemoveCommands);
            command->Status = static_cast<ULONG>(InterlockedCompareExchange(&gCommandStatus, 0, 0));
            return completeRequest(irp, STATUS_SUCCESS, sizeof *command);
        }
        default:
            return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    }
};

class StandInDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        StandInBus* d = nullptr;
        NTSTATUS s = kit::Device::create<StandInBus>(driverObject(), nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                                                     DO_BUFFERED_IO | DO_POWER_PAGABLE, &d, pdo);
        if (!NT_SUCCESS(s)) return s;
        if (!d->lowerDevice()) {
            d->destroy();
            return STATUS_NO_SUCH_DEVICE;
        }
        s = d->registerInterface(GUID_DEVINTERFACE_JMDBUS);
        if (!NT_SUCCESS(s)) {
            d->destroy();
            return s;
        }
        d->deviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
};

}  // namespace

KIT_DRIVER(StandInDriver)

// The interface version GET_VERSION answers and the status every configuration command ends with.
extern "C" JM_EXPORT void JmTestBusAnswer(LONG version, LONG commandStatus)
{
    InterlockedExchange(&gVersion, version);
    InterlockedExchange(&gCommandStatus, commandStatus);
}

// The next count opens of a stand-in device are refused.
extern "C" JM_EXPORT void JmTestBusRefuseOpens(LONG count)
{
    InterlockedExchange(&gRefusedOpens, count);
}

// The REMOVE_DEVICES commands that named the listed unit, and only it.
extern "C" JM_EXPORT LONG JmTestBusRemoveCommands()
{
    return InterlockedCompareExchange(&gRemoveCommands, 0, 0);
}
