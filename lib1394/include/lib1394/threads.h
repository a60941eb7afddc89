// The threads that keep the bus driver's event requests pending and the message thread that turns
// their completions into handler calls, one at a time: CPostThread (the message thread with the four
// handler lists and their locks), CBusResetThread (per interface a bus-reset watcher and a release
// watcher), the address-range thread of an address space and the notification and device-request
// threads of the PC transporter.
#pragma once

#include "lib1394/abi.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "lib1394/records.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

class C1394Ctrl;
class C1394NodeTable;
struct JmdBusInterfaceList;

// Thread messages posted to CPostThread (the loop takes 1124..1223).
inline constexpr UINT kMsgFirst = 1124;
inline constexpr UINT kMsgBusReset = 1125;        // wParam interface index, lParam bus number
inline constexpr UINT kMsgNotification = 1127;    // wParam interface index, lParam code
inline constexpr UINT kMsgDeviceRequest = 1128;   // wParam interface index, lParam code 1..7
inline constexpr UINT kMsgReleaseRequest = 1129;  // wParam interface index
inline constexpr UINT kMsgQuit = 1223;

// Exit codes of the threads.
inline constexpr DWORD kAddressRangeThreadExit = 65505;
inline constexpr DWORD kBusResetThreadExit = 65506;
inline constexpr DWORD kPostThreadExit = 65507;
inline constexpr DWORD kReleaseThreadExit = 65508;

// Indices of the handler lists (and of their locks).
inline constexpr ULONG kBusResetList = 0;
inline constexpr ULONG kNotificationList = 1;
inline constexpr ULONG kDeviceRequestList = 2;
inline constexpr ULONG kReleaseList = 3;
inline constexpr ULONG kListCount = 4;

// ---- Address-range thread ----

inline constexpr ULONG kAddressRangeRequests = 15;

struct C1394AddressRangeThread {
    C1394AddressSpace* space = nullptr;
    ULONG64 rangeHandle = 0;
    ULONG rangeSize = 0;  // bytes of the range's store (4096)
    WCHAR path[kInterfacePathLength] = {};
    DWORD postThreadId = 0;
    ULONG requestCount = kAddressRangeRequests;
    HANDLE readyEvent = nullptr;  // set once every request is pending
    std::atomic<LONG> stop{0};
    // Filled by the thread.
    std::atomic<HANDLE> port{nullptr};
    DWORD threadId = 0;
    HANDLE thread = nullptr;
};

// Starts the thread and waits up to 5000 ms until its requests are pending; 0 or the CreateThread error.
[[nodiscard]] ULONG JmdBusStartAddressRangeThread(C1394AddressRangeThread* params);
// Sets the stop flag, wakes the thread through its completion port and waits up to timeoutMs;
// true when the thread has ended (its handle is closed then).
bool JmdBusStopAddressRangeThread(C1394AddressRangeThread* params, DWORD timeoutMs = 5000);

// ---- Notification and device-request threads ----

inline constexpr LONG kEventThreadStop = 2;

struct C1394EventThread {
    DWORD targetThreadId = 0;
    std::atomic<HANDLE> event{nullptr};  // the thread's event (published by it)
    ULONG interfaceIndex = 0;            // posted as wParam
    WCHAR path[kInterfacePathLength] = {};
    ULONG mask = 0;  // sent with every request
    std::atomic<LONG> state{0};
    HANDLE thread = nullptr;
    // Device-request thread: where a request's code word and payload are stored before posting.
    std::atomic<ULONG>* code = nullptr;
    std::atomic<ULONG64>* payload = nullptr;
};

[[nodiscard]] ULONG JmdBusStartDeviceRequestThread(C1394EventThread* params);
[[nodiscard]] ULONG JmdBusStartNotificationThread(C1394EventThread* params);
// The stop request: state 2 and the thread's event signalled; the thread ends as soon as its wait
// returns, issuing nothing more. Waits up to timeoutMs; true when the thread has ended.
bool JmdBusStopEventThread(C1394EventThread* params, DWORD timeoutMs = 5000);
// The messages a notification completion posts (lParam values, in posting order); the count.
ULONG NotificationCodes(ULONG bits, ULONG (&codes)[12]);
// The code word, payload flag and lParam of a device-request bit; false for an unknown bit.
bool DeviceRequestCode(ULONG bit, ULONG* codeWord, bool* withPayload, ULONG* lParam);

// ---- CBusResetThread ----

struct C1394Watcher {
    DWORD threadId = 0;
    DWORD targetThreadId = 0;
    ULONG interfaceIndex = 0;
    HANDLE thread = nullptr;
    std::atomic<HANDLE> event{nullptr};  // the overlapped request's event
    HANDLE readyEvent = nullptr;
    LPTHREAD_START_ROUTINE proc = nullptr;
    WCHAR path[512] = {};
    std::atomic<UCHAR> stop{0};
    std::atomic<UCHAR> closeHandle{0};
    std::atomic<UCHAR> exited{0};
};

class CBusResetThread {
public:
    // Enumerates the interfaces and starts both watchers of each; throws the first failure (an
    // enumeration error, FWERR_NO_DRIVER when there is no interface) as an unsigned value.
    CBusResetThread(C1394Ctrl* ctrl, DWORD targetThreadId);
    virtual ~CBusResetThread();                                                  // 0: stops every watcher
    virtual ULONG StartWatchers(ULONG interfaceIndex, const WCHAR* path);        // 1
    virtual ULONG Realign();                                                     // 2
    virtual void StopInterface(const C1394InterfaceRecord* record);              // 3
    virtual void SetInterfaceIndex(const WCHAR* path, ULONG interfaceIndex);     // 4
    virtual ULONG GetBusResetInterfaceIndex(ULONG i);                            // 5
    virtual ULONG StartBusResetWatcher(LONG interfaceIndex, const WCHAR* path);  // 6 (-1: looked up by path)
    virtual ULONG StartReleaseWatcher(LONG interfaceIndex, const WCHAR* path);   // 7
    virtual ULONG AlignBusResetWatchers(const JmdBusInterfaceList& list);        // 8
    virtual ULONG AlignReleaseWatchers(const JmdBusInterfaceList& list);         // 9
    virtual void StopReleaseWatcherOf(const WCHAR* path);                        // 10
    virtual void StopBusResetWatcherOf(const WCHAR* path);                       // 11
    virtual void StopBusResetWatcher(ULONG i, bool closeHandle = true);          // 12
    virtual void StopReleaseWatcher(ULONG i, bool closeHandle = true);           // 13

    // The handlers kept the interface: its release watcher waits for the next release request.
    void ReleaseAnswered(ULONG interfaceIndex);
    ULONG busResetWatcherCount() const { return ULONG(busReset_.size()); }
    ULONG releaseWatcherCount() const { return ULONG(release_.size()); }

private:
    ULONG start(std::vector<C1394Watcher*>& list, LPTHREAD_START_ROUTINE proc, LONG interfaceIndex, const WCHAR* path);
    void stop(std::vector<C1394Watcher*>& list, ULONG i, bool closeHandle);
    void stopOf(std::vector<C1394Watcher*>& list, const WCHAR* path);
    void detach(std::vector<C1394Watcher*>& list, ULONG i, bool closeHandle, std::vector<C1394Watcher*>& stopped);
    void finish(C1394Watcher* w);
    ULONG align(std::vector<C1394Watcher*>& list, LPTHREAD_START_ROUTINE proc, const JmdBusInterfaceList& interfaces);

    C1394Ctrl* ctrl_;
    DWORD target_;
    CRITICAL_SECTION lock_;  // the arrays (changed by the client's threads and the message thread)
    std::vector<C1394Watcher*> busReset_;
    std::vector<C1394Watcher*> release_;
    std::vector<C1394Watcher*> lingering_;  // stopped in vain: kept until their threads have ended
};

// ---- CPostThread ----

class CPostThread {
public:
    explicit CPostThread(C1394Ctrl* ctrl);
    virtual ~CPostThread();                                             // 0
    virtual ULONG Start();                                              // 1
    virtual void Stop();                                                // 2
    virtual DWORD GetThreadId();                                        // 3
    virtual ULONG AddBusResetSet(C1394HandlerSet* set);                 // 4
    virtual ULONG RemoveBusResetSet(C1394HandlerSet* set);              // 5
    virtual ULONG AddNotificationSet(C1394HandlerSet* set);             // 6
    virtual ULONG RemoveNotificationSet(C1394HandlerSet* set);          // 7
    virtual ULONG AddDeviceRequestSet(C1394HandlerSet* set);            // 8
    virtual ULONG RemoveDeviceRequestSet(C1394HandlerSet* set);         // 9
    virtual ULONG AddReleaseSet(C1394HandlerSet* set);                  // 10
    virtual ULONG RemoveReleaseSet(C1394HandlerSet* set);               // 11
    virtual CRITICAL_SECTION* GetLock(ULONG index);                     // 12
    virtual HANDLE GetReadyEvent();                                     // 13
    virtual ULONG RestartWatchers();                                    // 14
    virtual void StopWatchers(const C1394InterfaceRecord* rec);         // 15
    virtual void SetWatcherIndex(const WCHAR* path, ULONG index);       // 16
    virtual bool CallFirstHandler(C1394HandlerSet* set, ULONG code);    // 17
    virtual bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam);  // 18

    // Frees an entry of a set of list `index` (the caller holds that list's lock): at once, or after
    // the walk that is calling that list's handlers now.
    void DisposeEntry(ULONG index, C1394HandlerEntry* entry);
    CBusResetThread* watchers() { return watchers_; }

private:
    static DWORD WINAPI run(LPVOID self);
    void loop();
    ULONG add(ULONG index, C1394HandlerSet* set);
    ULONG remove(ULONG index, C1394HandlerSet* set);

    C1394Ctrl* ctrl_;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD threadId_ = 0;
    CBusResetThread* watchers_ = nullptr;
    std::vector<C1394HandlerSet*> lists_[kListCount];
    CRITICAL_SECTION locks_[kListCount];
    ULONG walking_[kListCount] = {};
    std::vector<C1394HandlerEntry*> deferred_[kListCount];
};

}  // namespace LIB1394_ABI
}  // namespace lib1394
