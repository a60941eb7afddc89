/*
 * Owns the unit nodes in a list sorted by device number and keeps count of all units and of those
 * not enabled. A node is created by make, belongs to the caller until insertUnlocked accepts it,
 * and is the caller's again after removeUnlocked. Methods ending in Unlocked rely on the caller
 * holding the lock, whereas rollback and clearModified take it themselves. A layout change goes
 * through saveUnlocked first and ends with one of those two.
 */
#include "core/units.h"

namespace jmdbus {
namespace {

constexpr ULONG kNodeTag = PoolTag("Wdm ");

}  // namespace

UnitTable::~UnitTable()
{
    while (!IsListEmpty(&head_)) free(CONTAINING_RECORD(RemoveHeadList(&head_), UnitNode, link));
}

UnitNode* UnitTable::make(const JMDBUS_DEVICE_ENTRY& entry)
{
    auto* node = static_cast<UnitNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(UnitNode), kNodeTag));
    if (!node) return nullptr;
    RtlZeroMemory(node, sizeof *node);
    InitializeListHead(&node->link);
    node->state = JMDBUS_UNIT_STATE_KNOWN;
    node->entry = entry;
    // The saved copy starts out valid, though it is used only once modified is set.
    node->savedEntry = entry;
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
    const ULONG number = node->entry.DeviceNumber;
    PLIST_ENTRY before = &head_;
    for (PLIST_ENTRY e = head_.Flink; e != &head_; e = e->Flink) {
        const ULONG other = CONTAINING_RECORD(e, UnitNode, link)->entry.DeviceNumber;
        // Nothing has been linked or counted at this point, so the caller can simply free the
        // node.
        if (other == number) return false;
        if (other > number) {
            // The first larger number marks the place: 2 goes in front of 3 in the list 1, 3.
            before = e;
            break;
        }
    }
    // Insert in front of before (the head when every number is smaller).
    InsertTailList(before, &node->link);
    __atomic_add_fetch(&unitCount_, 1, __ATOMIC_ACQ_REL);
    if (node->state != JMDBUS_UNIT_STATE_ENABLED) __atomic_add_fetch(&disabledUnitCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

void UnitTable::removeUnlocked(UnitNode* node)
{
    RemoveEntryList(&node->link);
    InitializeListHead(&node->link);
    __atomic_sub_fetch(&unitCount_, 1, __ATOMIC_ACQ_REL);
    // Depends on the state at removal: a node enabled in the meantime has already left this count
    // in enableUnlocked.
    if (node->state != JMDBUS_UNIT_STATE_ENABLED) __atomic_sub_fetch(&disabledUnitCount_, 1, __ATOMIC_ACQ_REL);
}

UnitNode* UnitTable::findUnlocked(ULONG64 deviceId)
{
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
    UnitNode* found = nullptr;
    ULONG i = 0;
    forEachUnlocked([&](UnitNode* n) {
        // The counter advances on each visit, so index 0 matches the first node and an index past
        // the end leaves found null.
        if (i++ != index) return true;
        found = n;
        return false;
    });
    return found;
}

bool UnitTable::enableUnlocked(UnitNode* node)
{
    // A second call must not lower the counter again; false tells the caller that nothing changed.
    if (node->state == JMDBUS_UNIT_STATE_ENABLED) return false;
    node->state = JMDBUS_UNIT_STATE_ENABLED;
    __atomic_sub_fetch(&disabledUnitCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

void UnitTable::saveUnlocked(UnitNode* node)
{
    // A later save within the same command would replace the original entry with one that is
    // already changed.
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
            // Cleared so that the next command saves afresh and a second rollback finds nothing to
            // restore.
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

}  // namespace jmdbus
