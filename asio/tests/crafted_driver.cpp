// A stand-in for the bus driver (tests only) whose records carry counts past every limit: 1000
// channels with names that fill their 32 bytes, 100 rates, nine units of 1000 clock sources and
// 50 streams. The ASIO driver must read them within bounds.
#include <kit/kit.h>
#include <kit/testing/test_driver.h>

#include <jmdbus/jmdbus.h>

namespace {

// Answers the bus driver's device-control requests with fixed records and keeps no state between
// them. The requests for client, buffer and system records succeed as soon as both buffer lengths
// fit, so a client gets through its whole life, from version check to close, while its own parsing
// meets the oversized counts. The driver class below puts this device on the bus driver's
// interface GUID.
class CraftedDevice final : public kit::PnpDevice {
public:
    CraftedDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}

protected:
    NTSTATUS onCreate(PIRP irp) override { return completeRequest(irp, STATUS_SUCCESS, 0); }
    NTSTATUS onCleanup(PIRP irp) override { return completeRequest(irp, STATUS_SUCCESS, 0); }
    NTSTATUS onClose(PIRP irp) override { return completeRequest(irp, STATUS_SUCCESS, 0); }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }
    // Input and output share one system buffer, so each case checks the lengths before it touches
    // the buffer. Every path must complete the IRP exactly once and return that result.
    NTSTATUS onDeviceControl(PIRP irp) override
    {
        kit::Irp r(irp);
        auto* b = static_cast<PUCHAR>(r.systemBuffer());
        const ULONG in = r.inputLength(), out = r.outputLength();
        // Overwrites the first four bytes of the caller's record with v, hence the check of both
        // lengths.
        const auto status = [&](ULONG v) {
            if (in < 4 || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            RtlCopyMemory(b, &v, 4);
            return completeRequest(irp, STATUS_SUCCESS, 4);
        };
        switch (r.ioctlCode()) {
        case IOCTL_JMDBUS_GET_VERSION: {
            if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            const ULONG v = JMDBUS_INTERFACE_VERSION;
            RtlCopyMemory(b, &v, 4);
            return completeRequest(irp, STATUS_SUCCESS, 4);
        }
        case IOCTL_JMDBUS_ASIO_GET_INFO64:
        case IOCTL_JMDBUS_ASIO_OPEN64: {
            if (in < sizeof(JMDBUS_ASIO_CLIENT_INFO64) || out < sizeof(JMDBUS_ASIO_CLIENT_INFO64))
                return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            // The record is not cleared: fields not set here go back as the caller sent them.
            auto* c = reinterpret_cast<JMDBUS_ASIO_CLIENT_INFO64*>(b);
            c->SampleRate = 48000;
            c->RateCount = 100;
            // Runs over the array's real size, not RateCount, so this driver stays in bounds
            // itself.
            for (ULONG& rate : c->Rates) rate = 48000;
            c->BufferLength = 512;
            c->OutputCount = 1000;
            // The largest positive signed 32-bit value: times a 32-byte name it is 0xFFFFFFFE0,
            // which 32 bits cut to 0xFFFFFFE0.
            c->InputCount = 0x7FFFFFFF;
            // No zero byte anywhere in the array, so a reader that looks for a terminator runs on
            // from name to name.
            RtlFillMemory(c->OutputNames, sizeof c->OutputNames, 'A');
            RtlFillMemory(c->InputNames, sizeof c->InputNames, 'B');
            c->Samples32Bit = 0;
            c->Status = JMDBUS_ASIO_STATUS_SUCCESS;
            return completeRequest(irp, STATUS_SUCCESS, sizeof *c);
        }
        case IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64: {
            if (in < sizeof(JMDBUS_ASIO_BUFFER_INFO64) || out < sizeof(JMDBUS_ASIO_BUFFER_INFO64))
                return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            reinterpret_cast<JMDBUS_ASIO_BUFFER_INFO64*>(b)->Status = 0;
            return completeRequest(irp, STATUS_SUCCESS, sizeof(JMDBUS_ASIO_BUFFER_INFO64));
        }
        // Accepted in any order, since nothing is tracked.
        case IOCTL_JMDBUS_ASIO_START:
        case IOCTL_JMDBUS_ASIO_STOP:
        case IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS:
        case IOCTL_JMDBUS_ASIO_CLOSE:
            return status(0);
        case IOCTL_JMDBUS_GET_GENERATION:
            // The same number as Header.Generation below, so the two answers agree.
            return status(7);
        case IOCTL_JMDBUS_GET_SYSTEM_INFO: {
            if (in < sizeof(JMDBUS_SYSTEM_INFO) || out < sizeof(JMDBUS_SYSTEM_INFO))
                return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            auto* s = reinterpret_cast<JMDBUS_SYSTEM_INFO*>(b);
            RtlZeroMemory(s, sizeof *s);
            s->Header.Generation = 7;
            s->Header.WordClockMaster = 5;
            s->Header.RateList.Count = 100;
            s->DeviceCount = 9;
            for (JMDBUS_DEVICE_ENTRY& d : s->Devices) {
                d.DeviceId = 0x1234;
                RtlFillMemory(d.DeviceName, sizeof d.DeviceName, 'D');
                d.ClockSources.Count = 1000;
                // Below the claimed Count (999 < 1000), so a check against Count alone lets it
                // through.
                d.ClockSources.CurrentIndex = 999;
                RtlFillMemory(d.ClockSources.Names, sizeof d.ClockSources.Names, 'S');
                d.StreamCount = 50;
            }
            return completeRequest(irp, STATUS_SUCCESS, sizeof *s);
        }
        default:
            return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        }
    }
};

class CraftedDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        return kit::testing::addTestDevice<CraftedDevice>(driverObject(), pdo, GUID_DEVINTERFACE_JMDBUS);
    }
};

}  // namespace

KIT_DRIVER(CraftedDriver)
