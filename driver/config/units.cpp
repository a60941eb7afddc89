/*
 * Keeps the units in a doubly linked list sorted by device number, together with two counters that
 * can be read without the lock. The methods ending in Unlocked expect the caller to hold the spin
 * lock, while rollback, clearModified, undoPending and forgetPending take it themselves and so
 * must not be called with it held. Two independent saves live in each node: savedEntry with
 * modified for a whole-entry rollback, and the pending fields for a command that may be undone
 * field by field. For either one, the save has to come before the change to the entry.
 */
#include "config/units.h"

namespace jmdbus {
namespace {

constexpr ULONG kNodeTag = PoolTag("Wdm ");

}  // namespace

// Takes no lock and leaves the counters alone, so nothing else may be using the table by now.
UnitTable::~UnitTable()
{
    while (!IsListEmpty(&head_)) free(CONTAINING_RECORD(RemoveHeadList(&head_), UnitNode, link));
}

UnitNode* UnitTable::make(const JMDBUS_DEVICE_ENTRY& entry)
{
    // Nonpaged, because nodes are read and written under a spin lock, where a page fault cannot be
    // served.
    auto* node = static_cast<UnitNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(UnitNode), kNodeTag));
    if (!node) return nullptr;
    // Pool memory comes uninitialised; zeroing it leaves modified and pendingSaved clear, so a new
    // node has nothing to roll back.
    RtlZeroMemory(node, sizeof *node);
    InitializeListHead(&node->link);
    node->state = JMDBUS_UNIT_STATE_KNOWN;
    node->entry = entry;
    node->savedEntry = entry;
    // Slot 0 is a real slot, so the zeroed memory would claim one; -1 stands for none.
    node->transmitSlot = -1;
    node->receiveSlot = -1;
    return node;
}

void UnitTable::free(UnitNode* node)
{
    if (node) ExFreePoolWithTag(node, kNodeTag);
}

bool UnitTable::insertUnlocked(UnitNode* node)
{
    lock_.assertHeld();
    const ULONG number = node->entry.DeviceNumber;
    PLIST_ENTRY before = &head_;
    for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink) {
        const ULONG other = CONTAINING_RECORD(e, UnitNode, link)->entry.DeviceNumber;
        // The list is sorted, so an equal number turns up before any larger one and the walk
        // cannot pass a duplicate. The caller still owns the refused node.
        if (other == number) return false;
        // With 1 and 4 in the list, number 3 stops at 4 and goes in front of it, giving 1, 3, 4.
        // Number 5 finds nothing larger and goes to the end.
        if (other > number) {
            before = e;
            break;
        }
    }
    // Insert in front of before (the head when every number is smaller).
    InsertTailList(before, &node->link);
    __atomic_add_fetch(&unitCount_, 1, __ATOMIC_ACQ_REL);
    // This counter follows the nodes in the list that are not enabled. The state of a listed node
    // has to change through enableUnlocked, or the decrement on removal no longer matches.
    if (node->state != JMDBUS_UNIT_STATE_ENABLED) __atomic_add_fetch(&disabledUnitCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

void UnitTable::removeUnlocked(UnitNode* node)
{
    lock_.assertHeld();
    RemoveEntryList(&node->link);
    // The links point back at the node itself, so it keeps no pointers into the list it left.
    InitializeListHead(&node->link);
    __atomic_sub_fetch(&unitCount_, 1, __ATOMIC_ACQ_REL);
    if (node->state != JMDBUS_UNIT_STATE_ENABLED) __atomic_sub_fetch(&disabledUnitCount_, 1, __ATOMIC_ACQ_REL);
}

UnitNode* UnitTable::findUnlocked(ULONG64 deviceId)
{
    lock_.assertHeld();
    UnitNode* found = nullptr;
    forEachUnlocked([&](UnitNode* n) {
        if (n->entry.DeviceId != deviceId) return true;
        found = n;
        return false;
    });
    return found;
}

UnitNode* UnitTable::atUnlocked(ULONG index)
{
    lock_.assertHeld();
    UnitNode* found = nullptr;
    ULONG i = 0;
    forEachUnlocked([&](UnitNode* n) {
        if (i++ != index) return true;
        found = n;
        return false;
    });
    return found;
}

bool UnitTable::enableUnlocked(UnitNode* node)
{
    lock_.assertHeld();
    if (node->state == JMDBUS_UNIT_STATE_ENABLED) return false;
    node->state = JMDBUS_UNIT_STATE_ENABLED;
    __atomic_sub_fetch(&disabledUnitCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

void UnitTable::saveUnlocked(UnitNode* node)
{
    // Only the first save of a command counts: if the entry goes from A to B to C, a rollback must
    // return to A and not to B.
    if (node->modified) return;
    node->savedEntry = node->entry;
    node->modified = 1;
}

bool UnitTable::rollback()
{
    kit::SpinLockGuard g(lock_);
    bool any = false;
    forEachUnlocked([&](UnitNode* n) {
        if (n->modified) {
            n->entry = n->savedEntry;
            n->modified = 0;
            any = true;
        }
        return true;
    });
    return any;
}

void UnitTable::clearModified()
{
    kit::SpinLockGuard g(lock_);
    forEachUnlocked([](UnitNode* n) {
        n->modified = 0;
        return true;
    });
}

namespace {

UnitPendingFields pendingFieldsOf(const JMDBUS_DEVICE_ENTRY& e)
{
    UnitPendingFields f;
    f.clockSource = e.ClockSources.CurrentIndex;
    f.digitalIoMode = e.DigitalIoModes.CurrentMode;
    RtlCopyMemory(f.deviceName, e.DeviceName, sizeof f.deviceName);
    return f;
}

}  // namespace

void UnitTable::savePendingUnlocked(UnitNode* node)
{
    if (node->pendingSaved) return;
    // Both copies start equal; pendingAfter moves on once pendingChangedUnlocked runs after the
    // change.
    node->pendingBefore = node->pendingAfter = pendingFieldsOf(node->entry);
    node->pendingSaved = 1;
}

void UnitTable::pendingChangedUnlocked(UnitNode* node)
{
    if (node->pendingSaved) node->pendingAfter = pendingFieldsOf(node->entry);
}

// Compares only the field that belongs to subCommand with what the command set. If the clock
// source went from 2 to 0, an entry still at 0 returns to 2, but one that has since been set to 1
// stays at 1. The save is dropped in either case, also for a sub-command that has no field here.
bool UnitTable::undoPending(ULONG subCommand)
{
    kit::SpinLockGuard g(lock_);
    bool any = false;
    forEachUnlocked([&](UnitNode* n) {
        if (!n->pendingSaved) return true;
        n->pendingSaved = 0;
        JMDBUS_DEVICE_ENTRY& e = n->entry;
        const UnitPendingFields& before = n->pendingBefore;
        const UnitPendingFields& after = n->pendingAfter;
        switch (subCommand) {
        case JMDBUS_CMD_SET_CLOCK_SOURCE:
            if (e.ClockSources.CurrentIndex != after.clockSource) break;
            e.ClockSources.CurrentIndex = before.clockSource;
            any = true;
            break;
        case JMDBUS_CMD_SET_DIGITAL_IO_MODE:
            if (e.DigitalIoModes.CurrentMode != after.digitalIoMode) break;
            e.DigitalIoModes.CurrentMode = before.digitalIoMode;
            any = true;
            break;
        case JMDBUS_CMD_SET_DEVICE_NAME:
            // RtlCompareMemory returns the number of leading bytes that match, so equality is the
            // full size and not 0.
            if (RtlCompareMemory(e.DeviceName, after.deviceName, sizeof e.DeviceName) != sizeof e.DeviceName) break;
            RtlCopyMemory(e.DeviceName, before.deviceName, sizeof e.DeviceName);
            any = true;
            break;
        default:
            break;
        }
        return true;
    });
    return any;
}

void UnitTable::forgetPending()
{
    kit::SpinLockGuard g(lock_);
    forEachUnlocked([](UnitNode* n) {
        n->pendingSaved = 0;
        return true;
    });
}

}  // namespace jmdbus
