// The connection's data that the enabler engine works on, held by the connection controller: the
// device-object tree, the chosen bus and its nodes, the unit list, the remembered units, the
// driver's device table and system record, and the flags the engine reads and writes. The
// callbacks the engine registers and the worker procedure it starts come from the owner.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "connmgr/asyncctrl.h"
#include "connmgr/device.h"

namespace connmgr {

struct ZuBusRecord {
    ULONG busId = 0;
    ULONG nodeCount = 0;
    ULONG generation = 0;
};

inline constexpr ULONG kNoId = 0xFFFFFFFFu;

struct ZuConnectionData {
    // The device-object tree (owned: the interfaces, buses and the unit entries' devices).
    CZu* root = nullptr;
    std::vector<CZuInterface*> interfaces;
    std::vector<CZuBus*> buses;
    std::vector<ZuBusRecord> busRecords;
    ULONG chosenInterface = kNoId;
    ULONG chosenBus = kNoId;
    lib1394::C1394NodeRecord* nodes[lib1394::kMaxNodes] = {};
    ULONG nodeCount = 0;
    UCHAR noBusChosen = 1;  // written under flagLock

    ZuUnitList units;  // in bus order, the host's entry among them
    std::vector<ZuRememberedUnit> remembered;
    ULONG64 masterId = 0;  // the word-clock master the preferences remember

    // The driver's device table as last read, and the system record.
    ULONG tableCount = 0;
    ZuUnitRecord table[kMaxUnits] = {};
    ZuSystemRecord system = {};

    std::atomic<UCHAR> unitAcknowledged{0};  // written under flagLock
    UCHAR devicesNeedEnabling = 0;
    UCHAR closing = 0;
    UCHAR notYetConnected = 1;
    ULONG systemChannel = 0;  // the host's transmit channel; 0 none yet
    ULONG masterClockStatus = 0;
    DWORD lastClockNotification = 0;  // tick count; 0 none
    HANDLE workerThread = nullptr;

    std::mutex flagLock;

    // The owner's callbacks and their argument (the connection).
    void* owner = nullptr;
    lib1394::C1394BusResetCallback onBusReset = nullptr;
    lib1394::TransporterCallback onUnitNotification = nullptr;
    lib1394::C1394CodeCallback onDeviceRequest = nullptr;
    LPTHREAD_START_ROUTINE workerProcedure = nullptr;

    // How the engine makes device objects (tests make doubles); defaults: the wrappers.
    std::function<CZuInterface*(CZu*, lib1394::C1394InterfaceRecord*)> makeInterface;
    std::function<CZuBus*(CZuInterface*, lib1394::C1394BusRecord*)> makeBus;
    std::function<CZuDevice*(CZuBus*, lib1394::C1394NodeRecord*)> makeDevice;

    void setFlag(UCHAR& flag, UCHAR value)
    {
        std::lock_guard g(flagLock);
        flag = value;
    }
    void setAcknowledged(UCHAR value)
    {
        std::lock_guard g(flagLock);
        unitAcknowledged = value;
    }
};

}  // namespace connmgr
