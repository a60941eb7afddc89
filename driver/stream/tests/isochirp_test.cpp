// The IRP forms of the requests: a synchronous IRB, and the detach and re-attach chain that
// recycles a completed group, against a lower device that completes every request at once.
#include "harness.h"
#include "stream/isochirp.h"

namespace {

using namespace jmdbus::testing;

// One request as the lower device received it. Count, descriptor and handle are filled for detach
// and attach requests; any other function leaves them zero or null.
struct Seen {
    ULONG function;
    ULONG count;
    PISOCH_DESCRIPTOR first;
    HANDLE resource;
};

// A one-level device stack that answers every IRP inside the call. The dispatch routine gets no
// test context, so the record and the chosen detach result are static; the constructor resets both
// so that nothing carries over from an earlier test.
struct LowerDevice {
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT device{};
    static inline std::vector<Seen> seen;
    static inline NTSTATUS detachStatus = STATUS_SUCCESS;

    LowerDevice()
    {
        seen.clear();
        detachStatus = STATUS_SUCCESS;
        driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &dispatch;
        device.DriverObject = &driver;
        device.StackSize = 1;
    }
    static NTSTATUS dispatch(PDEVICE_OBJECT, PIRP irp)
    {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        auto* irb = static_cast<PIRB>(s->Parameters.Others.Argument1);
        NTSTATUS status = STATUS_SUCCESS;
        // A request with the wrong major code, control code or no IRB fails and is not recorded,
        // so the size checks on the record also cover how the IRPs were built.
        if (s->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL || s->Parameters.DeviceIoControl.IoControlCode != IOCTL_1394_CLASS ||
            irb == nullptr) {
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            Seen r{irb->FunctionNumber, 0, nullptr, nullptr};
            if (irb->FunctionNumber == REQUEST_ISOCH_DETACH_BUFFERS) {
                r = {irb->FunctionNumber, irb->u.IsochDetachBuffers.nNumberOfDescriptors, irb->u.IsochDetachBuffers.pIsochDescriptor,
                     irb->u.IsochDetachBuffers.hResource};
                status = detachStatus;
            } else if (irb->FunctionNumber == REQUEST_ISOCH_ATTACH_BUFFERS) {
                r = {irb->FunctionNumber, irb->u.IsochAttachBuffers.nNumberOfDescriptors, irb->u.IsochAttachBuffers.pIsochDescriptor,
                     irb->u.IsochAttachBuffers.hResource};
            } else if (irb->FunctionNumber == REQUEST_ISOCH_QUERY_CYCLE_TIME) {
                const ULONG t = JmdMakeCycleTime(3, 100, 5);
                memcpy(&irb->u.IsochQueryCycleTime.CycleTime, &t, 4);
            }
            // Recorded before the IRP completes: an attach sent from the detach's completion
            // routine re-enters this function, and would otherwise land in the record ahead of its
            // detach.
            seen.push_back(r);
        }
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // Returns the local copy, as the IRP may already be freed once it has been completed.
        return status;
    }
};

// The pool check is declared first and so destroyed last, after the engine has gone.
struct IrpPaths : ::testing::Test {
    PoolBalance pool;
    FakeHost host;
    CJmrFWStreamEngine engine{&host};
    LowerDevice lower;
};

TEST_F(IrpPaths, SynchronousIrb)
{
    IRB irb{};
    irb.FunctionNumber = REQUEST_ISOCH_QUERY_CYCLE_TIME;
    EXPECT_EQ(JmdSubmitIrbSync(&lower.device, &irb), STATUS_SUCCESS);
    ULONG t;
    memcpy(&t, &irb.u.IsochQueryCycleTime.CycleTime, 4);
    EXPECT_EQ(t, JmdMakeCycleTime(3, 100, 5));
    EXPECT_EQ(JmdSubmitIrbSync(nullptr, &irb), STATUS_INVALID_PARAMETER);
}

TEST_F(IrpPaths, DetachThenAttachTheSameGroup)
{
    JMDBUS_STREAM_ENTRY e = MakeEntry(1, 0, 2, 0, 4, 8);
    CJmrFWStream* s = nullptr;
    ASSERT_EQ(engine.createStream(true, &e, JMD_SPEED_S400, 48000, &s), 0u);
    // An arbitrary value that is only compared, to show that both requests carry the stream's
    // handle.
    s->resourceHandle = reinterpret_cast<HANDLE>(0x55);
    {
        // From the completion routine, at DISPATCH_LEVEL.
        EngineLock lock(engine);
        // The ring has 4 * 8 = 32 descriptors, so 16 and 8 name the third buffer.
        ASSERT_TRUE(JmdDetachGroupAsync(&lower.device, s, 16, 8));
    }
    ASSERT_EQ(LowerDevice::seen.size(), 2u);
    EXPECT_EQ(LowerDevice::seen[0].function, ULONG(REQUEST_ISOCH_DETACH_BUFFERS));
    EXPECT_EQ(LowerDevice::seen[1].function, ULONG(REQUEST_ISOCH_ATTACH_BUFFERS));
    for (const Seen& r : LowerDevice::seen) {
        EXPECT_EQ(r.count, 8u);
        EXPECT_EQ(r.first, &s->descriptors[16]);
        EXPECT_EQ(r.resource, reinterpret_cast<HANDLE>(0x55));
    }
    // A failed detach attaches nothing; a group outside the ring is refused.
    LowerDevice::seen.clear();
    LowerDevice::detachStatus = STATUS_UNSUCCESSFUL;
    // True although the detach fails: the result tells that the request was sent, not how it
    // ended.
    ASSERT_TRUE(JmdDetachGroupAsync(&lower.device, s, 0, 8));
    ASSERT_EQ(LowerDevice::seen.size(), 1u);
    // Index 32 is one past the last descriptor, and 30 + 4 = 34 runs over the end; such a group is
    // refused, not wrapped.
    EXPECT_FALSE(JmdDetachGroupAsync(&lower.device, s, 32, 1));
    EXPECT_FALSE(JmdDetachGroupAsync(&lower.device, s, 30, 4));
    engine.destroyStream(s);
}

}  // namespace
