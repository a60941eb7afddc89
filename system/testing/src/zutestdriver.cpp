// The system layer's test driver: see zutestdriver.h.
#include <kit/kit.h>
#include <kit/testing/test_driver.h>

#include "zusystem/testing/zutestdriver.h"

namespace {

// Answers the driver client's requests and the test's own control codes on one device. The test's
// codes set the canned replies or complete what is parked. Client waits, and client commands in
// pend mode, stay in waits_ and commands_ until a test code, cleanup, removal or a cancel ends
// them.
class ZuTestDevice final : public kit::PnpDevice {
public:
    ZuTestDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo) : PnpDevice(self, pdo), waits_(&removeLock()), commands_(&removeLock())
    {
        KeInitializeSpinLock(&lock_);
        // Until the test sets a snapshot, the generation reads as 0 and the system record is all
        // zeroes.
        RtlZeroMemory(&snapshot_, sizeof snapshot_);
        RtlZeroMemory(&state_, sizeof state_);
    }

protected:
    NTSTATUS onCreate(PIRP irp) override
    {
        // files moves by interlocked steps instead of under lock_; no code holding the lock writes
        // it, so the two ways do not overwrite each other.
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&state_.files));
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    // Cleanup comes when the last handle closes, close only when the last reference to the file
    // object goes. A parked request keeps such a reference, so without this step the close, and
    // the drop in files, would not come.
    NTSTATUS onCleanup(PIRP irp) override
    {
        // The file's pending requests end with it.
        PFILE_OBJECT file = kit::Irp(irp).fileObject();
        waits_.completeAll(STATUS_CANCELLED, file);
        commands_.completeAll(STATUS_CANCELLED, file);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    NTSTATUS onClose(PIRP irp) override
    {
        InterlockedDecrement(reinterpret_cast<volatile LONG*>(&state_.files));
        return completeRequest(irp, STATUS_SUCCESS, 0);
    }
    // Ends the parked requests of all files, not of one as in cleanup, and returns a status
    // without completing the removal request itself.
    NTSTATUS onRemove(PIRP) override
    {
        waits_.completeAll(STATUS_DELETE_PENDING);
        commands_.completeAll(STATUS_DELETE_PENDING);
        return STATUS_SUCCESS;
    }
    void onQueryCapabilities(PDEVICE_CAPABILITIES c) override { c->SurpriseRemovalOK = TRUE; }
    NTSTATUS onDeviceControl(PIRP irp) override;

private:
    // The state record is written and copied under the spin lock: requests of several threads of
    // the client (and the test's own) reach the device at once.
    void count(ULONG& counter)
    {
        // Spin locks are not recursive: calling this with lock_ already held would hang the
        // processor.
        KIRQL irql;
        KeAcquireSpinLock(&lock_, &irql);
        ++counter;
        KeReleaseSpinLock(&lock_, irql);
    }
    // Does not check the length; each caller first makes sure the input reaches offset + 4.
    ULONG readU32(kit::Irp& r, ULONG offset)
    {
        ULONG v = 0;
        RtlCopyMemory(&v, static_cast<PUCHAR>(r.systemBuffer()) + offset, sizeof v);
        return v;
    }
    NTSTATUS answerU32(PIRP irp, kit::Irp& r, ULONG v)
    {
        // Too little room for the number still counts as success, with 0 bytes returned, so a test
        // can raise or complete requests without asking how many there were.
        if (r.outputLength() < sizeof v) return completeRequest(irp, STATUS_SUCCESS, 0);
        RtlCopyMemory(r.systemBuffer(), &v, sizeof v);
        return completeRequest(irp, STATUS_SUCCESS, sizeof v);
    }

    kit::PendingIrpList waits_;
    kit::PendingIrpList commands_;
    KSPIN_LOCK lock_;
    JMDBUS_SYSTEM_INFO snapshot_;
    ZUTEST_STATE state_;
    ULONG version_ = JMDBUS_INTERFACE_VERSION;
    // At start commands are answered at once with success.
    ZUTEST_COMMAND_MODE mode_{0, JMDBUS_STATUS_SUCCESS};
    ULONG failSnapshots_ = 0;
};

NTSTATUS ZuTestDevice::onDeviceControl(PIRP irp)
{
    kit::Irp r(irp);
    auto* buffer = static_cast<PUCHAR>(r.systemBuffer());
    const ULONG in = r.inputLength(), out = r.outputLength();
    KIRQL irql;
    switch (r.ioctlCode()) {
    case IOCTL_JMDBUS_GET_VERSION:
        // Counted before the length check, so refused requests count too.
        count(state_.versionReads);
        if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        return answerU32(irp, r, version_);
    case IOCTL_JMDBUS_GET_GENERATION: {
        count(state_.generationReads);
        if (out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        KeAcquireSpinLock(&lock_, &irql);
        const ULONG g = snapshot_.Header.Generation;
        KeReleaseSpinLock(&lock_, irql);
        return answerU32(irp, r, g);
    }
    case IOCTL_JMDBUS_GET_SYSTEM_INFO: {
        count(state_.snapshotReads);
        if (in < sizeof(JMDBUS_SYSTEM_INFO) || out < sizeof(JMDBUS_SYSTEM_INFO)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        KeAcquireSpinLock(&lock_, &irql);
        bool fail = false;
        if (failSnapshots_) {
            fail = true;
            if (failSnapshots_ != 0xFFFFFFFFu) --failSnapshots_;
        }
        // Copied straight into the request's buffer under the lock, so a snapshot being replaced
        // by another thread is never seen half old, half new.
        if (!fail) RtlCopyMemory(buffer, &snapshot_, sizeof snapshot_);
        KeReleaseSpinLock(&lock_, irql);
        if (fail) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        return completeRequest(irp, STATUS_SUCCESS, sizeof(JMDBUS_SYSTEM_INFO));
    }
    case IOCTL_JMDBUS_WAIT_NOTIFICATION:
        if (in < 4 || out < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        // Once parked, the request may be completed by another thread at any moment, so nothing
        // may touch irp after this call.
        return waits_.pend(irp);
    case IOCTL_JMDBUS_CONFIG_COMMAND: {
        count(state_.commands);
        if (in < sizeof(JMDBUS_CONFIG_COMMAND) || out < sizeof(JMDBUS_CONFIG_COMMAND))
            return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        JMDBUS_CONFIG_COMMAND* c = reinterpret_cast<JMDBUS_CONFIG_COMMAND*>(buffer);
        // The fields are noted before the request can be parked, while its buffer is still certain
        // to exist. The mode is copied in the same hold of the lock, so pend and status belong to
        // the same setting.
        KeAcquireSpinLock(&lock_, &irql);
        state_.lastCommand = c->SubCommand;
        state_.lastRate = c->SampleRate;
        state_.lastWordClockMaster = c->WordClockMaster;
        state_.lastDeviceId = c->Devices[0].DeviceId;
        const ZUTEST_COMMAND_MODE mode = mode_;
        KeReleaseSpinLock(&lock_, irql);
        if (mode.pend) return commands_.pend(irp);
        c->Status = mode.status;
        return completeRequest(irp, STATUS_SUCCESS, sizeof(JMDBUS_CONFIG_COMMAND));
    }
    case IOCTL_ZUTEST_SET_VERSION:
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        version_ = readU32(r, 0);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_ZUTEST_SET_SNAPSHOT:
        if (in < sizeof(JMDBUS_SYSTEM_INFO)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        KeAcquireSpinLock(&lock_, &irql);
        // Replacing the snapshot wakes no wait; the test raises the notification separately.
        RtlCopyMemory(&snapshot_, buffer, sizeof snapshot_);
        KeReleaseSpinLock(&lock_, irql);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_ZUTEST_RAISE: {
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        const ULONG bits = readU32(r, 0);
        // One wait per file, as the bus driver completes them.
        constexpr ULONG kFiles = 32;
        PFILE_OBJECT done[kFiles];
        ULONG n = 0;
        while (n < kFiles) {
            // Skips files already served in this round. With two waits from file A and one from
            // file B, A's first and B's complete, A's second stays parked, and the answer is 2.
            PIRP w = waits_.take([&](PIRP candidate) {
                PFILE_OBJECT f = IoGetCurrentIrpStackLocation(candidate)->FileObject;
                for (ULONG i = 0; i < n; ++i)
                    if (done[i] == f) return false;
                return true;
            });
            if (!w) break;
            // Noted before completion, since the request must not be read afterwards.
            done[n++] = IoGetCurrentIrpStackLocation(w)->FileObject;
            RtlCopyMemory(w->AssociatedIrp.SystemBuffer, &bits, sizeof bits);
            waits_.complete(w, STATUS_SUCCESS, sizeof bits);
        }
        return answerU32(irp, r, n);
    }
    case IOCTL_ZUTEST_FAIL_WAITS: {
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        const ULONG wanted = readU32(r, 0);
        ULONG n = 0;
        // Stops early when the list runs dry: 5 wanted with 2 parked answers 2. Unlike a raise,
        // one file can lose several waits here.
        while (n < wanted) {
            PIRP w = waits_.takeFirst();
            if (!w) break;
            waits_.complete(w, STATUS_UNSUCCESSFUL, 0);
            ++n;
        }
        return answerU32(irp, r, n);
    }
    case IOCTL_ZUTEST_COMMAND_MODE:
        if (in < sizeof mode_) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        KeAcquireSpinLock(&lock_, &irql);
        // Applies to commands that arrive later; those already parked stay parked even when pend
        // goes back to 0.
        RtlCopyMemory(&mode_, buffer, sizeof mode_);
        KeReleaseSpinLock(&lock_, irql);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_ZUTEST_COMPLETE_COMMANDS: {
        if (in < 8) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        const ULONG wanted = readU32(r, 0), status = readU32(r, 4);
        ULONG n = 0;
        while (n < wanted) {
            PIRP c = commands_.takeFirst();
            if (!c) break;
            auto* record = static_cast<JMDBUS_CONFIG_COMMAND*>(c->AssociatedIrp.SystemBuffer);
            record->Status = status;
            // The request itself succeeds even when the status word reports an error, and the full
            // record size makes the system copy the record back to the caller.
            commands_.complete(c, STATUS_SUCCESS, sizeof(JMDBUS_CONFIG_COMMAND));
            ++n;
        }
        return answerU32(irp, r, n);
    }
    case IOCTL_ZUTEST_FAIL_SNAPSHOTS:
        if (in < 4) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        KeAcquireSpinLock(&lock_, &irql);
        // Replaces what was left of an earlier count: 2 fails the next two well-sized requests and
        // lets the third through, 0 ends the failures.
        failSnapshots_ = readU32(r, 0);
        KeReleaseSpinLock(&lock_, irql);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_ZUTEST_STATE: {
        if (out < sizeof(ZUTEST_STATE)) return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
        KeAcquireSpinLock(&lock_, &irql);
        ZUTEST_STATE s = state_;
        KeReleaseSpinLock(&lock_, irql);
        // The pending counts are taken from the lists on request; state_ does not keep them up to
        // date.
        s.pendingWaits = waits_.count();
        s.pendingCommands = commands_.count();
        RtlCopyMemory(buffer, &s, sizeof s);
        return completeRequest(irp, STATUS_SUCCESS, sizeof s);
    }
    case IOCTL_ZUTEST_RESET_COUNTS:
        KeAcquireSpinLock(&lock_, &irql);
        // The open file count and the last command's fields keep their values.
        state_.versionReads = state_.generationReads = state_.snapshotReads = state_.commands = 0;
        KeReleaseSpinLock(&lock_, irql);
        return completeRequest(irp, STATUS_SUCCESS, 0);
    default:
        return completeRequest(irp, STATUS_INVALID_PARAMETER, 0);
    }
}

class ZuTestDriver final : public kit::Driver {
public:
    NTSTATUS addDevice(PDEVICE_OBJECT pdo) override
    {
        // The system picks the device name, so several instances do not collide; the client finds
        // the device by the interface GUID.
        return kit::testing::addTestDevice<ZuTestDevice>(driverObject(), pdo, GUID_DEVINTERFACE_JMDBUS, FILE_AUTOGENERATED_DEVICE_NAME);
    }
};

}  // namespace

KIT_DRIVER(ZuTestDriver)
