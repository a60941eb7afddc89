// The unit table of the bus device: one node per unit the connection manager connected (at most
// three), in ascending device-number order, with the counters the configuration family keeps.
#pragma once

#include <kit/kit.h>

#include <jmdbus/jmdbus_config.h>

namespace jmdbus {

// The fields of a unit entry a two-phase command changes.
struct UnitPendingFields {
    ULONG clockSource;    // ClockSources.CurrentIndex
    ULONG digitalIoMode;  // DigitalIoModes.CurrentMode
    CHAR deviceName[JMDBUS_TEXT_LENGTH];
};

struct UnitNode {
    LIST_ENTRY link;
    UCHAR modified;             // savedEntry holds the state before a layout change that may be rolled back
    ULONG state;                // JMDBUS_UNIT_STATE_KNOWN or JMDBUS_UNIT_STATE_ENABLED
    JMDBUS_DEVICE_ENTRY entry;  // the unit as last described, with the driver's result words
    JMDBUS_DEVICE_ENTRY savedEntry;
    // What the pending two-phase command changed (apart from savedEntry, which the direct layout
    // commands keep for their own rollback): the fields before and as the command set them.
    UCHAR pendingSaved;
    UnitPendingFields pendingBefore;
    UnitPendingFields pendingAfter;
    LONG transmitSlot;  // unit slot (0..2) of its MIDI ports on the computer's transmit side; -1 none
    LONG receiveSlot;
    ULONG midiOutUsers;
};

// The nodes and the counters. Every operation that walks or changes the nodes holds the list's spin
// lock; the counters change only with the list.
class UnitTable {
public:
    UnitTable() = default;
    ~UnitTable();
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;

    kit::SpinLock& lock() noexcept { return lock_; }

    ULONG unitCount() const noexcept { return __atomic_load_n(&unitCount_, __ATOMIC_ACQUIRE); }
    ULONG disabledUnitCount() const noexcept { return __atomic_load_n(&disabledUnitCount_, __ATOMIC_ACQUIRE); }

    // A new node (state 0, no slots) holding a copy of entry; null without memory.
    static UnitNode* make(const JMDBUS_DEVICE_ENTRY& entry);
    static void free(UnitNode* node);

    // Inserts node in ascending device-number order. False (node not inserted) when a node with the
    // same device number is there already. Caller holds lock().
    bool insertUnlocked(UnitNode* node);
    // Takes node out of the list (the counters follow). Caller holds lock().
    void removeUnlocked(UnitNode* node);

    // The node with this device id; null: none. Caller holds lock().
    UnitNode* findUnlocked(ULONG64 deviceId);
    // The node at index in list order; null past the end. Caller holds lock().
    UnitNode* atUnlocked(ULONG index);

    // Calls f(node) for each node in list order; f returns false to stop. Caller holds lock().
    template <class F>
    void forEachUnlocked(F f)
    {
        lock_.assertHeld();
        for (PLIST_ENTRY e = head_.Flink; e != &head_;) {
            PLIST_ENTRY next = e->Flink;
            if (!f(CONTAINING_RECORD(e, UnitNode, link))) break;
            e = next;
        }
    }

    // Marks the node enabled; true when its state changed. Caller holds lock().
    bool enableUnlocked(UnitNode* node);

    // Saves the node's entry for the rollback of a layout command (once per command). Caller holds
    // lock().
    static void saveUnlocked(UnitNode* node);
    // Every modified node gets its saved entry back; the modified flags are cleared. Returns whether
    // any node was rolled back.
    bool rollback();
    // Clears every modified flag (the change was confirmed).
    void clearModified();

    // The pending two-phase command is about to change the node's entry (saved once per command),
    // and has changed it. Caller holds lock().
    static void savePendingUnlocked(UnitNode* node);
    static void pendingChangedUnlocked(UnitNode* node);
    // The pending command's sub-command field goes back in every entry that still holds what the
    // command set (a direct command changed it since: that value stays); the saves are dropped.
    // Returns whether an entry changed.
    bool undoPending(ULONG subCommand);
    // The pending command ended without an undo: its saves are dropped.
    void forgetPending();

private:
    kit::SpinLock lock_;
    LIST_ENTRY head_{&head_, &head_};
    ULONG unitCount_ = 0;
    ULONG disabledUnitCount_ = 0;
};

}  // namespace jmdbus
