// The transfer library's objects: the root object CVekAsync (unit recognition and the device
// lists), the device object CVekAsyncDev (port table) and the port object CVekAsyncPort
// (handshake, reconnection, sending and receiving).
#pragma once

#include <jmcom/server.h>
#include <jmdasync/jmdasync.h>
#include <lib1394/lib1394.h>

#include <map>
#include <memory>
#include <vector>

#include "packets.h"
#include "workers.h"

namespace jmdasync {

using lib1394::C1394;
using lib1394::C1394Bus;
using lib1394::C1394Device;
using lib1394::C1394Interface;

inline constexpr ULONG64 kUnknown64 = ~0ull;
inline constexpr ULONG kUnknown32 = ~0u;
inline constexpr ULONG kNameBlockBytes = 264;

// GetTickCount widened to 64 bits (high word 0).
ULONG64 Tick();
// The module's live root objects and server locks (DllCanUnloadNow).
sim::com::ServerCounts& ServerCounts();

struct VekAsyncDeviceRecord {
    C1394Device* device = nullptr;
    ULONG uniqueIdLow = 0;
    ULONG uniqueIdHigh = 0;
    ULONG64 descriptorTable = kUnknown64;
    ULONG maxBlock = 4;
    ULONG portTableOffset = kUnknown32;
    ULONG portTableSize = kUnknown32;
    ULONG64 nameBlock = kUnknown64;
    ULONG vendorId = kUnknown32;
    ULONG modelId = kUnknown32;
    BYTE name[kNameBlockBytes] = {};  // the tail of VekAsyncDevInfo (offsets 16..279)
};

class CVekAsync;
class CVekAsyncPort;

struct PortTableEntry {
    ULONG type = 0;
    ULONG offset = 0;
    ULONG maxPacket = 0;
};

class CVekAsyncDev final : public IVekAsyncDev {
public:
    CVekAsyncDev(CVekAsync* root, const VekAsyncDeviceRecord& record);
    virtual ~CVekAsyncDev();

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetPorts)(VekAsyncPortList* list) override;
    STDMETHOD(OpenPort)(ULONG index, IVekAsyncPort** out) override;

    ULONG OwnRelease();
    C1394Device* device() const { return device_; }
    ULONG uniqueIdLow() const { return uidLow_; }
    ULONG uniqueIdHigh() const { return uidHigh_; }
    CVekAsync* root() const { return root_; }
    [[nodiscard]] HRESULT ReadPortTable();

private:
    LONG ref_ = 1;
    CVekAsync* root_;
    std::vector<PortTableEntry> table_;
    C1394Device* device_;
    ULONG uidLow_, uidHigh_;
    ULONG64 descriptorTable_;
    ULONG maxBlock_, portTableOffset_, portTableSize_;
    bool tableRead_ = false;
    bool valid_ = false;
    CCriticalSection lock_;
    ULONG64 portTableAddress_ = kUnknown64;
};

struct BusResetContext {
    CVekAsync* root = nullptr;
    C1394Bus* bus = nullptr;
    bool operator==(const BusResetContext& o) const { return root == o.root && bus == o.bus; }
};

class CVekAsync final : public IVekAsync {
public:
    CVekAsync();
    virtual ~CVekAsync();
    [[nodiscard]] HRESULT Initialize();

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetDevs)(VekAsyncDevList* list) override;
    STDMETHOD(OpenDev)(ULONG low, ULONG high, IVekAsyncDev** out) override;
    STDMETHOD(Advise)(ULONG mask, IVekAsyncObserver* observer) override;

    LONG refCount() const { return ref_; }
    ULONG64 GetLastBusResetTime(C1394Bus* bus);
    void SetLastBusResetTime(C1394Bus* bus, ULONG64 tick);

    // Recognition (exposed for the tests' and the fuzz target's use through the library).
    [[nodiscard]] HRESULT GetVekAsyncDeviceInfo(C1394Device* device, VekAsyncDeviceRecord** out);
    [[nodiscard]] static HRESULT GetDeviceNickname(VekAsyncDeviceRecord* record);
    [[nodiscard]] static HRESULT FindTransferDescriptor(VekAsyncDeviceRecord* record);

private:
    struct BusLists {
        std::vector<C1394Device*> present;
        std::vector<C1394Device*> absent;
    };

    void Destroy_CVekAsync();
    HRESULT InitializeBuses();
    HRESULT InitializeC1394IFAndBusObjects();
    void UninitializeBuses();
    void ReleaseAll();
    HRESULT UpdateDeviceList(C1394Bus* bus, bool* changed);
    HRESULT GetIEEE1394DeviceOIDs(C1394Bus* bus, std::vector<lib1394::C1394NodeRecord*>& nodes);
    HRESULT MoveDeviceInfo(C1394Device* device, bool present);
    static bool IsSameDevice(C1394Device* a, C1394Device* b);
    static void CallbackBusReset(void* context);
    void BusResetProc(C1394Bus* bus);
    void NotifyObservers(ULONG code);

    LONG ref_ = 1;
    C1394* lib_ = nullptr;
    std::vector<C1394Interface*> interfaces_;
    std::vector<C1394Bus*> buses_;
    std::map<C1394Bus*, BusLists> lists_;
    std::vector<VekAsyncDeviceRecord*> presentRecords_;
    std::vector<VekAsyncDeviceRecord*> absentRecords_;
    std::vector<CVekAsyncDev*> devs_;
    std::map<C1394Bus*, ULONG64> lastReset_;  // under resetLock_, which is never held for long
    bool busesInitialised_ = false;
    CCriticalSection lock_;
    CCriticalSection resetLock_;
    std::atomic<bool> destroying_{false};
    CComSingleEvent updateIdle_;
    CQueueWorker<BusResetContext> worker_;
    std::vector<BusResetContext*> contexts_;
    // Observers, walked as snapshots: a removal waits until no walk can call the entry.
    std::map<IVekAsyncObserver*, ULONG> observers_;
    CCriticalSection observerLock_;
    CCriticalSection walkLock_;  // held by a walk; a removal from another thread waits on it
    DWORD walkingThread_ = 0;
    IUnknown* marshaler_ = nullptr;
    bool counted_ = false;
};

struct PortBinding {
    CVekAsyncDev* dev = nullptr;
    C1394Device* device = nullptr;
    ULONG64 address = 0;
    ULONG maxPacket = 0;
};

class CVekAsyncPort final : public IVekAsyncPort {
public:
    CVekAsyncPort();
    virtual ~CVekAsyncPort();
    [[nodiscard]] HRESULT Initialize();

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(Advise)(ULONG mask, IVekAsyncPortObserver* observer) override;
    STDMETHOD(Output)(ULONG type, ULONG size, const BYTE* data, ULONG_PTR context) override;
    STDMETHOD(Reset)(ULONG flags) override;

    [[nodiscard]] HRESULT Open(const PortBinding& binding);
    // Receive path entry (the reply space's callback): the written bytes.
    void ReceiveData(USHORT sourceNode, ULONG length, const BYTE* data);

private:
    struct SendBlock {
        ULONG type;
        ULONG length;
        ULONG count;
        ULONG number;
        ULONG_PTR context;
    };

    void Destroy_CVekAsyncPort();
    HRESULT Connect();
    HRESULT Disconnect();
    HRESULT DisconnectWithoutCondition();
    bool GetLocalNodeID(USHORT* bus, USHORT* node);
    bool UnitNodeId(USHORT* nodeId);
    static void CallbackBusReset(void* context);
    static void CallbackReceiveData(lib1394::C1394AddressSpace* space, USHORT bus, USHORT node, ULONG offsetLow, ULONG offsetHigh,
                                    ULONG length, const BYTE* data, void* context);
    void BusResetProc();
    void NotifyReconnectError();
    void NotifySendResult(bool ok, ULONG type, ULONG_PTR context);
    void NotifyReceiveError();
    void Notify(ULONG bit, ULONG code, ULONG_PTR detail, ULONG_PTR context);
    bool Present();
    C1394Interface* Interface();

    // Send side.
    HRESULT QueueSendData(ULONG size, ULONG type, const BYTE* data, ULONG_PTR context);
    void SendDataToPort();
    void DropSendMessage(const SendBlock& failed);
    HRESULT StopSending();
    bool WaitForConnection();
    bool ResetSince(LONG connection);
    ULONG Payload() const;

    // Receive side.
    void HandOverBlock(ULONG length, const BYTE* packet);
    void StoreReceivedBlock();
    void ProcessReceivedData();
    void DiscardMessage();
    void AdvanceReceiveQueue();

    LONG ref_ = 1;
    CCriticalSection mainLock_;
    PortBinding binding_;
    bool bound_ = false;
    std::atomic<LONG> connectGeneration_{-1};
    std::atomic<bool> connectionLost_{false};
    CComSingleEvent connected_;
    std::atomic<ULONG64> lastConnectTime_{kUnknown64};
    std::atomic<ULONG64> lastBusResetTime_{kUnknown64};
    lib1394::C1394AddressSpace* space_ = nullptr;
    ULONG64 spaceAddress_ = kUnknown64;
    CComSingleEvent response_;
    std::atomic<ULONG> responseCode_{0};
    CComSingleEvent cancel_;
    CCriticalSection connectionLock_;
    std::atomic<bool> destroying_{false};
    std::atomic<USHORT> unitNode_{0xFFFF};  // the unit's node id, refreshed at every connect

    // Send side.
    std::atomic<LONG> sendResult_{S_OK};
    std::atomic<bool> blockingInterrupted_{false};
    std::atomic<bool> blockingOutput_{false};  // a blocking Output is queueing or waiting for its message
    LONG messageConnection_ = -1;              // the connection block 1 of the message being sent went on
    std::atomic<bool> sendStop_{false}, queueAbort_{false}, queueing_{false}, stopping_{false}, ringWaitAbort_{false};
    std::deque<SendBlock> sendQueue_;
    CCriticalSection sendQueueLock_;
    BYTE ring_[8192] = {};
    ULONG ringRead_ = 0, ringWrite_ = 0, ringFree_ = 8192;
    CComSingleEvent ringSpace_, sendDone_, queueingDone_, interrupted_, stopDone_;
    SendBlock interruptedBlock_{ULONG(-1), 0, 0, 0, 0};

    // Receive side.
    ULONG pendingLength_ = 0;
    const BYTE* pendingBlock_ = nullptr;
    std::atomic<bool> waitFirst_{false};
    BYTE queue_[16][512] = {};
    ULONG queueLength_[16] = {};
    ULONG head_ = 0, tail_ = 0, freeSlots_ = 16;
    CCriticalSection receiveQueueLock_;
    std::vector<BYTE> assembly_, deliveryCopy_;
    ULONG assembled_ = 0;
    ULONG prevNumOfBlocks_ = 0, prevBlockNumber_ = 0;
    CCriticalSection receiveLock_, deliveryLock_;
    CComSingleEvent blockConsumed_, slotFree_, blockArrived_;
    std::atomic<bool> discard_{false}, deliveryAbort_{false};

    // Observers.
    std::map<IVekAsyncPortObserver*, ULONG> observers_;
    CCriticalSection observerLock_;
    // A walk of the observers holds its lock while it calls them, and a removal from another thread
    // waits on both. The data walk has a lock of its own: an observer may make a blocking Output
    // from its data event, and that Output waits for the send worker, which reports the messages
    // queued ahead of it through the other walk.
    CCriticalSection walkLock_, dataWalkLock_;
    std::atomic<DWORD> walkingThread_{0}, dataWalkingThread_{0};
    ULONG dataObservers_ = 0;

    // Workers.
    CQueueWorker<CVekAsyncPort*> busResetWorker_;
    CPortWorker sendWorker_;
    CPortWorker readWorker_;
    CPortWorker deliveryWorker_;
    bool workersStarted_ = false;
};

}  // namespace jmdasync
