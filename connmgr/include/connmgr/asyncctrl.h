// The unit command channel: the connection manager's client of the transfer library. One port
// entry per unit the library reports; on each connected command unit the port of type 0x80000000
// is kept open and watched, and "ZuSC" messages go out with a request/reply exchange (3000 ms
// waits, one repeat, echoes checked and repeated every 500 ms for 2000 ms). Register-space units
// (no such port) are answered without messages. The owner serialises every call; only the
// observer runs on the library's threads.
#pragma once

#include <windows.h>

#include <jmdasync/jmdasync.h>

#include <mutex>
#include <set>
#include <vector>

#include "connmgr/records.h"

namespace connmgr {

using ZuUnitList = std::vector<ZuUnitEntry*>;

inline constexpr DWORD kReplyWaitMs = 3000;
inline constexpr DWORD kEchoRetryMs = 500;
inline constexpr DWORD kEchoLimitMs = 2000;
inline constexpr DWORD kDeviceListRetryMs = 500;
inline constexpr ULONG kDeviceListTries = 6;

// A manual-reset event.
class CZuCMEvent {
public:
    CZuCMEvent() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CZuCMEvent()
    {
        if (h_) CloseHandle(h_);
    }
    CZuCMEvent(const CZuCMEvent&) = delete;
    CZuCMEvent& operator=(const CZuCMEvent&) = delete;
    void Set() { SetEvent(h_); }
    void Reset() { ResetEvent(h_); }
    bool Wait(DWORD ms) { return WaitForSingleObject(h_, ms) == WAIT_OBJECT_0; }
    bool valid() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

class CZuAsyncCtrl;

class CZuAsyncPortObserver final : public IVekAsyncPortObserver {
public:
    CZuAsyncPortObserver(CZuAsyncCtrl* owner, IVekAsyncPort* port, IUnknown* outer = nullptr) : owner_(owner), port_(port), outer_(outer) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Event(IVekAsyncPort* port, ULONG code, ULONG_PTR detail, ULONG_PTR context) override;

private:
    ~CZuAsyncPortObserver() = default;
    LONG refs_ = 1;
    CZuAsyncCtrl* owner_;
    IVekAsyncPort* port_;
    IUnknown* outer_;
};

struct ZuPortEntry {
    ULONG64 unitId = 0;
    UCHAR portOpen = 0;
    IVekAsyncDev* dev = nullptr;
    CZuAsyncPortObserver* observer = nullptr;
    IVekAsyncPort* port = nullptr;
};

class CZuAsyncCtrl {
public:
    CZuAsyncCtrl() = default;
    virtual ~CZuAsyncCtrl();
    CZuAsyncCtrl(const CZuAsyncCtrl&) = delete;
    CZuAsyncCtrl& operator=(const CZuAsyncCtrl&) = delete;

    // Creates the library's root object (CoCreateInstance; any failure 4649), or takes the given
    // one (a reference of its own), then RefreshPorts.
    [[nodiscard]] ULONG Create(ZuUnitList& units, IVekAsync* root = nullptr);
    void ReleasePorts();
    // Releases the ports and the root; not created afterwards.
    void ReleaseLibrary();
    bool created() const { return created_; }

    [[nodiscard]] ULONG RefreshPorts(ZuUnitList& units);
    // One exchange; a query's reply (whole, head included) copied into reply when given.
    [[nodiscard]] ULONG SendCommand(ULONG64 unitId, UCHAR value, UCHAR klass, UCHAR command, bool query,
                                    std::vector<BYTE>* reply = nullptr);
    [[nodiscard]] ULONG BeginUnitSetup(ZuUnitList& units);
    [[nodiscard]] ULONG EndUnitSetup(ZuUnitList& units);
    [[nodiscard]] ULONG SetUnitValue(UCHAR value, ULONG64 unitId);
    [[nodiscard]] ULONG ReadClockStatus(ZuUnitEntry& entry);
    [[nodiscard]] ULONG ReadModeTables(ZuUnitList& units);
    [[nodiscard]] ULONG QueryUnit(ZuUnitEntry& entry, UCHAR command, std::vector<BYTE>* reply = nullptr);
    // The unit's current mode (0, 3); a unit without command port reads as mode 0.
    [[nodiscard]] ULONG QueryUnitMode(ZuUnitEntry& entry, ULONG* mode);
    // The rate command (0, 4) with the rate's table index; 4603 for a rate outside the table.
    [[nodiscard]] ULONG SetUnitRate(ULONG64 unitId, ULONG rate);

    // The observer's side: what arrived on a port (only the port of the exchange in flight counts).
    void OnReply(IVekAsyncPort* port, const BYTE* data, ULONG length);
    void OnNoReply(IVekAsyncPort* port);

    // State for tests.
    const std::vector<ZuPortEntry*>& entries() const { return entries_; }
    ZuPortEntry* entryOf(ULONG64 unitId) const;

private:
    static ZuUnitEntry* unitOf(ZuUnitList& units, ULONG64 id);
    ULONG openCommandPort(ZuPortEntry& e, ZuUnitList& units, bool* found);
    void releasePort(ZuPortEntry& e);
    void freeDeviceList();
    ULONG exchange(ZuPortEntry& e, const ZuCommandMessage& m, ULONG length, bool query, std::vector<BYTE>* reply);

    IVekAsync* root_ = nullptr;
    bool created_ = false;
    CZuCMEvent event_;
    std::mutex replyLock_;
    std::vector<BYTE> sent_;
    IVekAsyncPort* sentPort_ = nullptr;  // the port sent_ went out on
    std::vector<BYTE> reply_;
    bool hasReply_ = false;
    VekAsyncDevList devices_ = {0, nullptr};
    std::vector<ZuPortEntry*> entries_;
    std::set<ULONG64> seen_;
};

}  // namespace connmgr
