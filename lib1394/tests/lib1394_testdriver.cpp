// The library tests' driver (tests only): see lib1394_testdriver.h.
#include <kit/kit.h>
#include <kit/testing/test_driver.h>

#include <jmdbus/jmdbus.h>

#include "lib1394_testdriver.h"

namespace {

// Lets a test see what the library sends to the bus driver. Each control code lands in
// onDeviceControl, which first serves the test's own three codes and returns, so asking for the
// state or the last input leaves the record alone. Any other code is recorded in state_ and last_
// before it is answered. Both live as long as the device object and are used without a lock, so
// calls must not overlap.
constexpr ULONG kTag = PoolTag("Jl1t");
constexpr ULONG kRecordBytes = 24000;  // the longest input recorded (a device table is 23928 bytes)

// The tests call it from one thread at a time.
class L1394TestDevice final : public kit::PnpDevice {
public:
    L1394TestDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo) {}
    ~L1394TestDevice() override
    {
        if (last_) ExFreePoolWithTag(last_, kTag);
    }

protected:
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }
    NTSTATUS onDeviceControl(PIRP irp) override
    {
        kit::Irp r(irp);
        auto* b = static_cast<PUCHAR>(r.systemBuffer());
        const ULONG in = r.inputLength(), out = r.outputLength();
        switch (r.ioctlCode()) {
        case IOCTL_L1394TEST_SET_VERSION:
            if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            RtlCopyMemory(&state_.version, b, 4);
            return completeRequest(irp, STATUS_SUCCESS, 0);
        case IOCTL_L1394TEST_STATE:
            if (out < sizeof state_) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            RtlCopyMemory(b, &state_, sizeof state_);
            return completeRequest(irp, STATUS_SUCCESS, sizeof state_);
        case IOCTL_L1394TEST_LAST_INPUT: {
            // The shorter of record and output wins: 24 bytes recorded and room for 10 give 10.
            // With nothing recorded yet the answer is a success of 0 bytes.
            const ULONG n = state_.lastInputLength < out ? state_.lastInputLength : out;
            if (n && last_) RtlCopyMemory(b, last_, n);
            return completeRequest(irp, STATUS_SUCCESS, n);
        }
        default:
            break;
        }
        // A bus-driver code: its input is recorded.
        state_.lastCode = r.ioctlCode();
        // Capped so that the copy below cannot run past last_: an input of 30000 bytes is
        // recorded, and reported, as 24000.
        state_.lastInputLength = in < kRecordBytes ? in : kRecordBytes;
        // Allocated at the first bus-driver code and then reused; after a failed allocation the
        // next such code tries again.
        if (!last_) last_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kRecordBytes, kTag));
        // Has to come before the switch: these codes are buffered, so the answers below are
        // written over the input in the same memory.
        if (last_ && state_.lastInputLength) RtlCopyMemory(last_, b, state_.lastInputLength);
        switch (r.ioctlCode()) {
        case IOCTL_JMDBUS_GET_VERSION:
            if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            RtlCopyMemory(b, &state_.version, 4);
            return completeRequest(irp, STATUS_SUCCESS, 4);
        case IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE: {
            if (in < sizeof(JMDBUS_ALLOCATE_ADDRESS_RANGE64)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            // The counter goes up first, so the handles run 0x101, 0x102 and so on, and none
            // repeats an earlier one.
            const ULONG64 handle = 0x100 + ++state_.allocations;
            ULONG64 array;
            RtlCopyMemory(&array, b + offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray), 8);
            // A null array skips only the descriptors; the count and a new handle are still
            // returned.
            if (array) {
                // The pieces adjoin, at 0x40000 and 0x40800, and are the same for every grant.
                JMDBUS_ADDRESS_RANGE_DESCRIPTOR d[2] = {{0xFFFF, USHORT(kL1394TestPieceLength), 0x00040000},
                                                        {0xFFFF, USHORT(kL1394TestPieceLength), 0x00040000 + kL1394TestPieceLength}};
                auto* dst = reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(array));
                const NTSTATUS s = ProbeForWrite(dst, sizeof d, 1);
                if (!NT_SUCCESS(s)) return completeRequest(irp, s, 0);
                RtlCopyMemory(dst, d, sizeof d);
            }
            const ULONG count = 2;
            RtlCopyMemory(b + offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeCount), &count, 4);
            RtlCopyMemory(b + offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeHandle), &handle, 8);
            state_.lastAllocated = handle;
            return completeRequest(irp, STATUS_SUCCESS, out);
        }
        case IOCTL_JMDBUS_FREE_ADDRESS_RANGE:
            if (in < 8) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
            // The handle is noted without comparing it to those granted, so a repeated or unknown
            // one counts too.
            RtlCopyMemory(&state_.lastFreed, b, 8);
            ++state_.frees;
            return completeRequest(irp, STATUS_SUCCESS, 0);
        default:
            // Everything else succeeds with its buffer as it came.
            return completeRequest(irp, STATUS_SUCCESS, out);
        }
    }

private:
    L1394TEST_STATE state_{36, 0, 0, 0, 0, 0, 0, 0};
    PUCHAR last_ = nullptr;
};

class L1394TestDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        return kit::testing::addTestDevice<L1394TestDevice>(driverObject(), pdo, GUID_DEVINTERFACE_JMDBUS, 0,
                                                            kit::testing::InterfaceFailure::Refused);
    }
};

}  // namespace

KIT_DRIVER(L1394TestDriver)
