// The library's threads: the message thread with its handler lists, the watchers of bus resets and
// release requests, the address-range thread and the notification and device-request threads.
#include "lib1394/threads.h"

#include <winuser.h>

#include <cstring>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/c1394.h"
#include "lib1394/ctrl.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
inline namespace LIB1394_ABI {

namespace {

template <class T>
T get(const void* base, ULONG offset)
{
    T v;
    std::memcpy(&v, static_cast<const BYTE*>(base) + offset, sizeof v);
    return v;
}
template <class T>
void put(void* base, ULONG offset, T value)
{
    std::memcpy(static_cast<BYTE*>(base) + offset, &value, sizeof value);
}

void copyPath(WCHAR* dst, ULONG capacity, const WCHAR* src)
{
    ULONG i = 0;
    for (; src && src[i] && i + 1 < capacity; ++i) dst[i] = src[i];
    dst[i] = 0;
}

bool samePath(const WCHAR* a, const WCHAR* b)
{
    for (ULONG i = 0;; ++i) {
        if (a[i] != b[i]) return false;
        if (!a[i]) return true;
    }
}

// Waits for a request that was cancelled (or completed meanwhile) to be over, so that its buffer
// and OVERLAPPED may go.
void drain(HANDLE h, OVERLAPPED& ov)
{
    DWORD n = 0;
    (void)GetOverlappedResult(h, &ov, &n, TRUE);  // only the end matters, not its status
}

}  // namespace

// ---- Address-range thread ----

namespace {

struct RangeRequest {
    OVERLAPPED ov;
    BYTE* buffer;
    bool issued;
};

bool issueRangeWait(HANDLE h, RangeRequest& r, ULONG64 rangeHandle, ULONG size)
{
    HANDLE ev = r.ov.hEvent;
    std::memset(&r.ov, 0, sizeof r.ov);
    r.ov.hEvent = ev;
    ResetEvent(ev);
    std::memset(r.buffer, 0, size + kRangeDataOverhead);
    put<ULONG64>(r.buffer, offsetof(JMDBUS_ADDRESS_RANGE_EVENT, RangeHandle), rangeHandle);
    put<ULONG>(r.buffer, offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Length), size);
    const BOOL ok = DeviceIoControl(h, IOCTL_JMDBUS_WAIT_ADDRESS_RANGE_EVENT, r.buffer, size + kRangeDataOverhead, r.buffer,
                                    size + kRangeDataOverhead, nullptr, &r.ov);
    r.issued = !ok && GetLastError() == ERROR_IO_PENDING;
    if (ok) drain(h, r.ov);
    return r.issued;
}

DWORD WINAPI addressRangeProc(LPVOID p)
{
    auto* t = static_cast<C1394AddressRangeThread*>(p);
    HANDLE h = JmdBusOpen(t->path, true);
    if (h == INVALID_HANDLE_VALUE) return kAddressRangeThreadExit;
    HANDLE port = CreateIoCompletionPort(h, nullptr, 0, 0);
    const ULONG count = t->requestCount > kAddressRangeRequests ? kAddressRangeRequests : t->requestCount;
    const ULONG size = t->rangeSize;
    RangeRequest requests[kAddressRangeRequests] = {};
    bool ok = port != nullptr;
    for (ULONG i = 0; i < count && ok; ++i) {
        requests[i].ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        requests[i].buffer = static_cast<BYTE*>(AllocZeroed(size + kRangeDataOverhead));
        ok = requests[i].ov.hEvent && requests[i].buffer && issueRangeWait(h, requests[i], t->rangeHandle, size);
    }
    if (ok) {
        t->port.store(port);
        SetEvent(t->readyEvent);
        for (;;) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* ov = nullptr;
            const BOOL got = GetQueuedCompletionStatus(port, &bytes, &key, &ov, INFINITE);
            if (t->stop.load()) break;
            if (!ov) break;  // the wait itself failed
            RangeRequest* r = nullptr;
            for (ULONG i = 0; i < count; ++i)
                if (&requests[i].ov == ov) r = &requests[i];
            if (!r) continue;
            r->issued = false;
            if (!got) break;  // the request failed: the handle or the range is gone
            const ULONG offset = get<ULONG>(r->buffer, offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Offset));
            const ULONG length = get<ULONG>(r->buffer, offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Length));
            const USHORT requester = get<USHORT>(r->buffer, offsetof(JMDBUS_ADDRESS_RANGE_EVENT, Requester));
            // An event whose access runs past the store or the data returned is dropped.
            const ULONG64 end = ULONG64(offset) + length;
            if (end <= size && JMDBUS_ADDRESS_RANGE_EVENT_STORE_OFFSET + end <= bytes) {
                C1394AddressSpace* space = t->space;
                const ULONG64 address = space->base + offset;
                if (space->callback)
                    space->callback(space, USHORT(requester >> 6), USHORT(requester & 0x3F), ULONG(address), ULONG(address >> 32), length,
                                    r->buffer + JMDBUS_ADDRESS_RANGE_EVENT_STORE_OFFSET + offset, space->context);
            }
            if (!issueRangeWait(h, *r, t->rangeHandle, size)) break;
        }
    }
    (void)CancelIo(h);  // ends this thread's pending waits; each is drained below
    for (ULONG i = 0; i < count; ++i) {
        if (requests[i].issued) drain(h, requests[i].ov);
        if (requests[i].ov.hEvent) CloseHandle(requests[i].ov.hEvent);
        FreeZeroed(requests[i].buffer);
    }
    t->port.store(nullptr);
    if (port) CloseHandle(port);
    CloseHandle(h);
    return kAddressRangeThreadExit;
}

}  // namespace

ULONG JmdBusStartAddressRangeThread(C1394AddressRangeThread* t)
{
    if (!t || !t->readyEvent) return FWERR_INVALID_PARAMETER;
    t->requestCount = kAddressRangeRequests;
    t->stop.store(0);
    t->thread = CreateThread(nullptr, 0, addressRangeProc, t, 0, &t->threadId);
    if (!t->thread) return GetLastError();
    HANDLE both[2] = {t->readyEvent, t->thread};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, 5000);
    if (r == WAIT_OBJECT_0 + 1) {
        // The thread could not open the interface or queue its waits.
        CloseHandle(t->thread);
        t->thread = nullptr;
        return 110;  // ERROR_OPEN_FAILED
    }
    return 0;
}

bool JmdBusStopAddressRangeThread(C1394AddressRangeThread* t, DWORD timeoutMs)
{
    if (!t || !t->thread) return true;
    t->stop.store(1);
    if (HANDLE port = t->port.load()) (void)PostQueuedCompletionStatus(port, 0, 0, nullptr);  // the thread may be past its port
    if (WaitForSingleObject(t->thread, timeoutMs) != WAIT_OBJECT_0) return false;
    CloseHandle(t->thread);
    t->thread = nullptr;
    return true;
}

// ---- Notification and device-request threads ----

ULONG NotificationCodes(ULONG bits, ULONG (&codes)[12])
{
    if (bits & JMDBUS_NOTIFY_FAILED) {
        codes[0] = JMDBUS_NOTIFY_FAILED;
        return 1;
    }
    if (bits & JMDBUS_NOTIFY_TIMED_OUT) {
        codes[0] = JMDBUS_NOTIFY_TIMED_OUT;
        return 1;
    }
    if (bits & JMDBUS_NOTIFY_REFUSED) {
        codes[0] = JMDBUS_NOTIFY_REFUSED;
        return 1;
    }
    ULONG n = 0;
    for (ULONG b = 0; b < 12; ++b)
        if (bits & (1u << b)) codes[n++] = b + 1;
    return n;
}

bool DeviceRequestCode(ULONG bit, ULONG* codeWord, bool* withPayload, ULONG* lParam)
{
    static constexpr struct {
        ULONG bit, code;
        bool payload;
    } kTable[] = {{0x1, 1, false},   {0x2, 1024, false},  {0x4, 2, true},    {0x8, 16, true},
                  {0x10, 64, false}, {0x20, 2048, false}, {0x40, 4096, true}};
    for (ULONG i = 0; i < 7; ++i) {
        if (kTable[i].bit != bit) continue;
        *codeWord = kTable[i].code;
        *withPayload = kTable[i].payload;
        *lParam = i + 1;
        return true;
    }
    return false;
}

namespace {

enum class EventKind { Notification, DeviceRequest };

DWORD eventThread(C1394EventThread* t, EventKind kind)
{
    HANDLE h = t->path[0] ? JmdBusOpen(t->path, true) : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return FWERR_INVALID_HANDLE;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ev) {
        CloseHandle(h);
        return FWERR_REGISTRY;
    }
    t->event.store(ev);
    DWORD exitCode = 0;
    for (;;) {
        if (!ResetEvent(ev)) {
            exitCode = FWERR_REGISTRY;
            break;
        }
        if (t->state.load() == kEventThreadStop) break;
        OVERLAPPED ov{};
        ov.hEvent = ev;
        JMDBUS_DEVICE_REQUEST request{};
        ULONG bits = t->mask;
        request.Request = t->mask;
        void* buffer = kind == EventKind::DeviceRequest ? static_cast<void*>(&request) : static_cast<void*>(&bits);
        const ULONG size = kind == EventKind::DeviceRequest ? sizeof request : sizeof bits;
        const ULONG code = kind == EventKind::DeviceRequest ? IOCTL_JMDBUS_WAIT_DEVICE_REQUEST : IOCTL_JMDBUS_WAIT_NOTIFICATION;
        const BOOL done = DeviceIoControl(h, code, buffer, size, buffer, size, nullptr, &ov);
        if (done || GetLastError() != ERROR_IO_PENDING) break;
        // Issuing the request reset the event: a stop request made meanwhile is seen here.
        if (t->state.load() == kEventThreadStop || WaitForSingleObject(ev, INFINITE) != WAIT_OBJECT_0 ||
            t->state.load() == kEventThreadStop) {
            // A stop request: the request is cancelled, nothing more is issued.
            (void)CancelIo(h);  // the drain below waits for the cancelled request
            drain(h, ov);
            break;
        }
        DWORD n = 0;
        if (!GetOverlappedResult(h, &ov, &n, TRUE)) continue;  // failed (cancelled): issued again
        if (kind == EventKind::Notification) {
            ULONG codes[12];
            const ULONG count = NotificationCodes(bits, codes);
            for (ULONG i = 0; i < count; ++i) PostThreadMessageW(t->targetThreadId, kMsgNotification, t->interfaceIndex, codes[i]);
        } else {
            for (ULONG b = 0; b < 7; ++b) {
                const ULONG bit = 1u << b;
                if (!(request.Request & bit)) continue;
                ULONG word = 0, lParam = 0;
                bool payload = false;
                if (!DeviceRequestCode(bit, &word, &payload, &lParam)) continue;
                if (t->code) t->code->store(word);
                if (payload && t->payload) t->payload->store(request.Payload);
                PostThreadMessageW(t->targetThreadId, kMsgDeviceRequest, t->interfaceIndex, lParam);
            }
        }
    }
    if (!CancelIo(h)) exitCode = FWERR_REGISTRY;
    if (!CloseHandle(h)) exitCode = FWERR_REGISTRY;
    return exitCode;
}

DWORD WINAPI deviceRequestProc(LPVOID p)
{
    return eventThread(static_cast<C1394EventThread*>(p), EventKind::DeviceRequest);
}
DWORD WINAPI notificationProc(LPVOID p)
{
    return eventThread(static_cast<C1394EventThread*>(p), EventKind::Notification);
}

ULONG startEventThread(C1394EventThread* t, LPTHREAD_START_ROUTINE proc)
{
    if (!t || t->targetThreadId == 0) return FWERR_INVALID_PARAMETER;
    t->state.store(0);
    DWORD id = 0;
    t->thread = CreateThread(nullptr, 0, proc, t, 0, &id);
    return t->thread ? 0 : GetLastError();
}

}  // namespace

ULONG JmdBusStartDeviceRequestThread(C1394EventThread* t)
{
    return startEventThread(t, deviceRequestProc);
}

ULONG JmdBusStartNotificationThread(C1394EventThread* t)
{
    return startEventThread(t, notificationProc);
}

bool JmdBusStopEventThread(C1394EventThread* t, DWORD timeoutMs)
{
    if (!t || !t->thread) return true;
    t->state.store(kEventThreadStop);
    if (HANDLE ev = t->event.load()) SetEvent(ev);
    if (WaitForSingleObject(t->thread, timeoutMs) != WAIT_OBJECT_0) return false;
    CloseHandle(t->thread);
    t->thread = nullptr;
    if (HANDLE ev = t->event.exchange(nullptr)) CloseHandle(ev);
    return true;
}

// ---- Watchers ----

namespace {

DWORD watch(C1394Watcher* w, ULONG code, UINT message, DWORD exitCode)
{
    HANDLE h = JmdBusOpen(w->path, true);
    if (h == INVALID_HANDLE_VALUE) {
        w->exited.store(1);
        return exitCode;
    }
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ev) {
        CloseHandle(h);
        w->exited.store(1);
        return exitCode;
    }
    w->event.store(ev);
    bool first = true;
    for (;;) {
        ResetEvent(ev);
        if (w->stop.load()) break;
        OVERLAPPED ov{};
        ov.hEvent = ev;
        USHORT address = 0;
        const bool withBuffer = code == IOCTL_JMDBUS_WAIT_BUS_RESET;
        const BOOL done = DeviceIoControl(h, code, withBuffer ? &address : nullptr, withBuffer ? 2 : 0, withBuffer ? &address : nullptr,
                                          withBuffer ? 2 : 0, nullptr, &ov);
        if (done || GetLastError() != ERROR_IO_PENDING) break;
        if (first) {
            SetEvent(w->readyEvent);
            first = false;
        }
        // The completion or the stop request sets the event; issuing the request reset it, so a stop
        // request made meanwhile is seen before the wait.
        if (!w->stop.load()) (void)WaitForSingleObject(ev, INFINITE);
        if (w->stop.load()) {
            (void)CancelIo(h);  // the drain waits for the cancelled request
            drain(h, ov);
            break;
        }
        DWORD n = 0;
        if (!GetOverlappedResult(h, &ov, &n, TRUE)) break;
        if (message == kMsgBusReset) {
            PostThreadMessageW(w->targetThreadId, kMsgBusReset, w->interfaceIndex, address >> 6);
        } else {
            w->closeHandle.store(1);
            ResetEvent(ev);
            // A stop that came since the completion set the event before this reset: its flag is
            // seen here, or its event after the reset.
            if (w->stop.load()) break;
            PostThreadMessageW(w->targetThreadId, kMsgReleaseRequest, w->interfaceIndex, 0);
            // The next wait goes out only once the handlers have answered (ReleaseAnswered) or the
            // watcher is stopped: the driver completes every release wait it holds, also one that
            // arrives while it is completing them.
            (void)WaitForSingleObject(ev, INFINITE);  // set by the answer or by the stop request
            if (w->stop.load()) break;
        }
    }
    // The handle is closed on every way out: the bus device's removal waits for it. The event is
    // left to freeWatcher, after the thread has ended: a stopper may still signal it.
    CloseHandle(h);
    w->exited.store(1);
    return exitCode;
}

DWORD WINAPI busResetProc(LPVOID p)
{
    return watch(static_cast<C1394Watcher*>(p), IOCTL_JMDBUS_WAIT_BUS_RESET, kMsgBusReset, kBusResetThreadExit);
}
DWORD WINAPI releaseProc(LPVOID p)
{
    return watch(static_cast<C1394Watcher*>(p), IOCTL_JMDBUS_WAIT_RELEASE_REQUEST, kMsgReleaseRequest, kReleaseThreadExit);
}

void freeWatcher(C1394Watcher* w)
{
    if (HANDLE ev = w->event.exchange(nullptr)) CloseHandle(ev);
    if (w->thread) CloseHandle(w->thread);
    if (w->readyEvent) CloseHandle(w->readyEvent);
    delete w;
}

}  // namespace

CBusResetThread::CBusResetThread(C1394Ctrl* ctrl, DWORD targetThreadId) : ctrl_(ctrl), target_(targetThreadId)
{
    InitializeCriticalSection(&lock_);
    JmdBusInterfaceList list;
    ULONG e = JmdBusEnumerateInterfaces(list);
    if (e == 0 && list.count == 0) e = status::kNoDriver;
    if (e == ERROR_NO_MORE_ITEMS) e = status::kNoDriver;
    for (ULONG i = 0; e == 0 && i < list.count; ++i) {
        e = StartBusResetWatcher(LONG(i), list.paths[i]);
        if (e == 0 && LIB1394_FULL_OPERATIONS)
            e = StartReleaseWatcher(LONG(i), list.paths[i]);  // the smaller build has no release requests
    }
    if (e != 0) {
        // The watchers started so far end with the failed construction.
        while (!busReset_.empty()) StopBusResetWatcher(ULONG(busReset_.size() - 1));
        while (!release_.empty()) StopReleaseWatcher(ULONG(release_.size() - 1));
        DeleteCriticalSection(&lock_);
        throw static_cast<ULONG>(e);
    }
}

CBusResetThread::~CBusResetThread()
{
    std::vector<C1394Watcher*> stopped;
    {
        CCriticalSectionLocker g(&lock_);
        while (!busReset_.empty()) detach(busReset_, ULONG(busReset_.size() - 1), true, stopped);
        while (!release_.empty()) detach(release_, ULONG(release_.size() - 1), true, stopped);
    }
    for (C1394Watcher* w : stopped) finish(w);
    for (C1394Watcher* w : lingering_) {
        if (w->exited.load() || WaitForSingleObject(w->thread, 10000) == WAIT_OBJECT_0) freeWatcher(w);
        // else: its thread still runs and owns the record; it is left to it.
    }
    DeleteCriticalSection(&lock_);
}

ULONG CBusResetThread::start(std::vector<C1394Watcher*>& list, LPTHREAD_START_ROUTINE proc, LONG interfaceIndex, const WCHAR* path)
{
    auto* w = new (std::nothrow) C1394Watcher;
    if (!w) return FWERR_OUT_OF_MEMORY;
    w->targetThreadId = target_;
    w->proc = proc;
    w->interfaceIndex = interfaceIndex >= 0 ? ULONG(interfaceIndex) : ctrl_->GetNodeTable()->findInterfaceIndex(path);
    copyPath(w->path, 512, path);
    w->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w->readyEvent) {
        const ULONG e = GetLastError();
        delete w;
        return e ? e : FWERR_REGISTRY;
    }
    w->thread = CreateThread(nullptr, 0, proc, w, 0, &w->threadId);
    if (!w->thread) {
        const ULONG e = GetLastError();
        freeWatcher(w);
        return e ? e : FWERR_REGISTRY;
    }
    HANDLE both[2] = {w->readyEvent, w->thread};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, 10000);
    if (r == WAIT_TIMEOUT) {
        // Told to stop; the record stays until its thread has ended.
        w->stop.store(1);
        if (HANDLE ev = w->event.load()) SetEvent(ev);
        CCriticalSectionLocker g(&lock_);
        try {
            lingering_.push_back(w);
        } catch (const std::bad_alloc&) {
            // Without room in the list the record is left to its thread.
        }
        return WAIT_TIMEOUT;
    }
    CCriticalSectionLocker g(&lock_);
    try {
        list.push_back(w);
    } catch (const std::bad_alloc&) {
        w->stop.store(1);
        if (HANDLE ev = w->event.load()) SetEvent(ev);
        if (WaitForSingleObject(w->thread, 10000) == WAIT_OBJECT_0) freeWatcher(w);
        return FWERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Takes watcher i out of list and tells it to stop (the caller holds lock_) and keeps it in stopped,
// for finish to end without the lock: its thread may be posting to the message thread, whose calls
// (ReleaseAnswered, SetInterfaceIndex) take lock_. Without room in stopped it is ended at once.
void CBusResetThread::detach(std::vector<C1394Watcher*>& list, ULONG i, bool closeHandle, std::vector<C1394Watcher*>& stopped)
{
    if (i >= list.size()) return;
    C1394Watcher* w = list[i];
    list.erase(list.begin() + i);
    w->stop.store(1);
    if (closeHandle) w->closeHandle.store(1);
    if (!w->exited.load())
        if (HANDLE ev = w->event.load()) SetEvent(ev);
    try {
        stopped.push_back(w);
    } catch (const std::bad_alloc&) {
        finish(w);
    }
}

// Waits (at most 10 s) for a detached watcher's thread and frees its record; one that does not
// end in time stays listed as lingering until its thread has ended.
void CBusResetThread::finish(C1394Watcher* w)
{
    const bool ended = w->exited.load() || WaitForSingleObject(w->thread, 10000) == WAIT_OBJECT_0;
    if (ended) {
        WaitForSingleObject(w->thread, INFINITE);  // marked exited: only its return is left
        freeWatcher(w);
        return;
    }
    CCriticalSectionLocker g(&lock_);
    try {
        lingering_.push_back(w);
    } catch (const std::bad_alloc&) {
        // Left to its thread.
    }
}

void CBusResetThread::stop(std::vector<C1394Watcher*>& list, ULONG i, bool closeHandle)
{
    std::vector<C1394Watcher*> stopped;
    {
        CCriticalSectionLocker g(&lock_);
        detach(list, i, closeHandle, stopped);
    }
    for (C1394Watcher* w : stopped) finish(w);
}

ULONG CBusResetThread::StartWatchers(ULONG interfaceIndex, const WCHAR* path)
{
    const ULONG e = StartBusResetWatcher(LONG(interfaceIndex), path);
    return e ? e : StartReleaseWatcher(LONG(interfaceIndex), path);
}

ULONG CBusResetThread::align(std::vector<C1394Watcher*>& list, LPTHREAD_START_ROUTINE proc, const JmdBusInterfaceList& interfaces)
{
    // The watchers of interfaces no longer listed are taken out and the missing interfaces noted
    // under the lock; the waits for the stopped threads and the starts (whose interface index
    // comes from the node table, under its own lock, which the table's rescan holds while it
    // takes this one) run without it.
    std::vector<C1394Watcher*> stopped;
    std::vector<ULONG> missing;
    bool noRoom = false;
    {
        CCriticalSectionLocker g(&lock_);
        for (ULONG i = ULONG(list.size()); i-- > 0;) {
            bool listed = false;
            for (ULONG k = 0; k < interfaces.count && !listed; ++k) listed = samePath(list[i]->path, interfaces.paths[k]);
            if (!listed) detach(list, i, true, stopped);
        }
        try {
            for (ULONG k = 0; k < interfaces.count; ++k) {
                bool has = false;
                for (const C1394Watcher* w : list) has = has || samePath(w->path, interfaces.paths[k]);
                if (!has) missing.push_back(k);
            }
        } catch (const std::bad_alloc&) {
            noRoom = true;
        }
    }
    for (C1394Watcher* w : stopped) finish(w);
    if (noRoom) return FWERR_OUT_OF_MEMORY;
    for (const ULONG k : missing) {
        bool has = false;
        {
            CCriticalSectionLocker g(&lock_);  // another align may have started it meanwhile
            for (const C1394Watcher* w : list) has = has || samePath(w->path, interfaces.paths[k]);
        }
        if (has) continue;
        const ULONG e = start(list, proc, -1, interfaces.paths[k]);
        if (e) return e;
    }
    return 0;
}

ULONG CBusResetThread::Realign()
{
    JmdBusInterfaceList list;
    const ULONG e = JmdBusEnumerateInterfaces(list);
    if (e != 0 && e != ERROR_NO_MORE_ITEMS) return e;
    if (e == ERROR_NO_MORE_ITEMS) list.count = 0;
    const ULONG a = AlignBusResetWatchers(list);
    return a ? a : AlignReleaseWatchers(list);
}

void CBusResetThread::StopInterface(const C1394InterfaceRecord* record)
{
    if (!record) return;
    StopBusResetWatcherOf(record->path);
    StopReleaseWatcherOf(record->path);
}

void CBusResetThread::ReleaseAnswered(ULONG interfaceIndex)
{
    CCriticalSectionLocker g(&lock_);
    for (C1394Watcher* w : release_)
        if (w->interfaceIndex == interfaceIndex)
            if (HANDLE ev = w->event.load()) SetEvent(ev);
}

void CBusResetThread::SetInterfaceIndex(const WCHAR* path, ULONG interfaceIndex)
{
    CCriticalSectionLocker g(&lock_);
    for (C1394Watcher* w : busReset_)
        if (samePath(w->path, path)) w->interfaceIndex = interfaceIndex;
    for (C1394Watcher* w : release_)
        if (samePath(w->path, path)) w->interfaceIndex = interfaceIndex;
}

ULONG CBusResetThread::GetBusResetInterfaceIndex(ULONG i)
{
    CCriticalSectionLocker g(&lock_);
    return i < busReset_.size() ? busReset_[i]->interfaceIndex : ~0u;
}

ULONG CBusResetThread::StartBusResetWatcher(LONG interfaceIndex, const WCHAR* path)
{
    return start(busReset_, busResetProc, interfaceIndex, path);
}

ULONG CBusResetThread::StartReleaseWatcher(LONG interfaceIndex, const WCHAR* path)
{
    return start(release_, releaseProc, interfaceIndex, path);
}

ULONG CBusResetThread::AlignBusResetWatchers(const JmdBusInterfaceList& list)
{
    return align(busReset_, busResetProc, list);
}

ULONG CBusResetThread::AlignReleaseWatchers(const JmdBusInterfaceList& list)
{
    return align(release_, releaseProc, list);
}

void CBusResetThread::stopOf(std::vector<C1394Watcher*>& list, const WCHAR* path)
{
    std::vector<C1394Watcher*> stopped;
    {
        CCriticalSectionLocker g(&lock_);
        for (ULONG i = ULONG(list.size()); i-- > 0;)
            if (samePath(list[i]->path, path)) detach(list, i, true, stopped);
    }
    for (C1394Watcher* w : stopped) finish(w);
}

void CBusResetThread::StopReleaseWatcherOf(const WCHAR* path)
{
    stopOf(release_, path);
}

void CBusResetThread::StopBusResetWatcherOf(const WCHAR* path)
{
    stopOf(busReset_, path);
}

void CBusResetThread::StopBusResetWatcher(ULONG i, bool closeHandle)
{
    stop(busReset_, i, closeHandle);
}

void CBusResetThread::StopReleaseWatcher(ULONG i, bool closeHandle)
{
    stop(release_, i, closeHandle);
}

// ---- CPostThread ----

CPostThread::CPostThread(C1394Ctrl* ctrl) : ctrl_(ctrl)
{
    for (auto& l : locks_) InitializeCriticalSection(&l);
}

CPostThread::~CPostThread()
{
    Stop();
    if (thread_) {
        (void)WaitForSingleObject(thread_, INFINITE);  // a handler that outlasted the stop
        CloseHandle(thread_);
        thread_ = nullptr;
        delete watchers_;
        watchers_ = nullptr;
    }
    for (ULONG i = 0; i < kListCount; ++i) {
        for (C1394HandlerEntry* e : deferred_[i]) delete e;
        DeleteCriticalSection(&locks_[i]);
    }
}

DWORD WINAPI CPostThread::run(LPVOID self)
{
    static_cast<CPostThread*>(self)->loop();
    return kPostThreadExit;
}

void CPostThread::loop()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, kMsgFirst, kMsgQuit, PM_NOREMOVE);  // makes the thread's queue
    SetEvent(ready_);
    while (GetMessageW(&msg, nullptr, kMsgFirst, kMsgQuit) > 0) {
        if (msg.message == kMsgQuit) break;
        C1394NodeTable* table = ctrl_->GetNodeTable();
        switch (msg.message) {
        case kMsgBusReset: {
            const USHORT bus = USHORT(msg.lParam);
            const ULONG index = ULONG(msg.wParam);
            if (table->refreshBus(bus, index) != 0) break;
            // A root correction makes the handlers wait for the reset that follows it.
            // (The transfer library's build never forces another root.)
            if (!LIB1394_FULL_OPERATIONS || !table->needsForceRoot(bus, index) || !table->forceRoot(bus, index))
                (void)Dispatch(msg.message, msg.wParam, msg.lParam);
            break;
        }
        case kMsgNotification:
        case kMsgDeviceRequest:
            (void)Dispatch(msg.message, msg.wParam, msg.lParam);  // no answer to give
            break;
        case kMsgReleaseRequest: {
            C1394InterfaceRecord* record = nullptr;
            for (ULONG i = 0; i < kMaxInterfaces && !record; ++i) {
                C1394InterfaceRecord* r = table->interfaceRecord(i);
                if (r && r->index == ULONG(msg.wParam)) record = r;
            }
            if (Dispatch(msg.message, msg.wParam, reinterpret_cast<LPARAM>(record)) && record) {
                StopWatchers(record);
                table->markInterfaceGone(record->index);
            } else if (watchers_) {
                watchers_->ReleaseAnswered(ULONG(msg.wParam));
            }
            break;
        }
        default:
            break;
        }
    }
}

ULONG CPostThread::Start()
{
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready_) return GetLastError();
    thread_ = CreateThread(nullptr, 0, run, this, 0, &threadId_);
    if (!thread_) {
        const ULONG e = GetLastError();
        CloseHandle(ready_);
        ready_ = nullptr;
        return e;
    }
    const DWORD r = WaitForSingleObject(ready_, 10000);
    CloseHandle(ready_);
    ready_ = nullptr;
    if (r != WAIT_OBJECT_0) return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
    try {
        watchers_ = new CBusResetThread(ctrl_, threadId_);
    } catch (ULONG e) {
        return e;
    } catch (...) {
        return 317;  // ERROR_MR_MID_NOT_FOUND: any other failure of the watchers
    }
    return 0;
}

void CPostThread::Stop()
{
    // The message thread ends first: it answers release requests through the watchers, which go
    // only once it has ended. A thread still in a handler after 5 s keeps them; the destructor
    // waits for it before anything it uses is freed.
    if (thread_) {
        PostThreadMessageW(threadId_, kMsgQuit, 0, 0);
        if (WaitForSingleObject(thread_, 5000) != WAIT_OBJECT_0) return;
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    delete watchers_;
    watchers_ = nullptr;
}

DWORD CPostThread::GetThreadId()
{
    return threadId_;
}

ULONG CPostThread::add(ULONG index, C1394HandlerSet* set)
{
    if (!set) return FWERR_INVALID_PARAMETER;
    CCriticalSectionLocker g(&locks_[index]);
    try {
        lists_[index].push_back(set);
    } catch (const std::bad_alloc&) {
        return FWERR_OUT_OF_MEMORY;
    }
    return 0;
}

ULONG CPostThread::remove(ULONG index, C1394HandlerSet* set)
{
    CCriticalSectionLocker g(&locks_[index]);
    auto& l = lists_[index];
    for (auto it = l.begin(); it != l.end(); ++it) {
        if (*it != set) continue;
        l.erase(it);
        return 0;
    }
    return status::kHandlerNotFound;
}

ULONG CPostThread::AddBusResetSet(C1394HandlerSet* s)
{
    return add(kBusResetList, s);
}
ULONG CPostThread::RemoveBusResetSet(C1394HandlerSet* s)
{
    return remove(kBusResetList, s);
}
ULONG CPostThread::AddNotificationSet(C1394HandlerSet* s)
{
    return add(kNotificationList, s);
}
ULONG CPostThread::RemoveNotificationSet(C1394HandlerSet* s)
{
    return remove(kNotificationList, s);
}
ULONG CPostThread::AddDeviceRequestSet(C1394HandlerSet* s)
{
    return add(kDeviceRequestList, s);
}
ULONG CPostThread::RemoveDeviceRequestSet(C1394HandlerSet* s)
{
    return remove(kDeviceRequestList, s);
}
ULONG CPostThread::AddReleaseSet(C1394HandlerSet* s)
{
    return add(kReleaseList, s);
}
ULONG CPostThread::RemoveReleaseSet(C1394HandlerSet* s)
{
    return remove(kReleaseList, s);
}

CRITICAL_SECTION* CPostThread::GetLock(ULONG index)
{
    return index < kListCount ? &locks_[index] : nullptr;
}

HANDLE CPostThread::GetReadyEvent()
{
    return ready_;
}

ULONG CPostThread::RestartWatchers()
{
    return watchers_ ? watchers_->Realign() : FWERR_NOT_INITIALIZED;
}

void CPostThread::StopWatchers(const C1394InterfaceRecord* rec)
{
    if (watchers_) watchers_->StopInterface(rec);
}

void CPostThread::SetWatcherIndex(const WCHAR* path, ULONG index)
{
    if (watchers_) watchers_->SetInterfaceIndex(path, index);
}

bool CPostThread::CallFirstHandler(C1394HandlerSet* set, ULONG code)
{
    if (!set || set->entries.empty() || !set->entries.front()->code) return false;
    set->entries.front()->code(code, set->entries.front()->context);
    return true;
}

void CPostThread::DisposeEntry(ULONG index, C1394HandlerEntry* entry)
{
    if (!entry || index >= kListCount) return;
    CCriticalSectionLocker g(&locks_[index]);
    if (walking_[index] == 0) {
        delete entry;
        return;
    }
    entry->removed = true;
    try {
        deferred_[index].push_back(entry);
    } catch (const std::bad_alloc&) {
        // Kept alive rather than freed under the walk.
    }
}

bool CPostThread::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    ULONG index;
    switch (message) {
    case kMsgBusReset:
        index = kBusResetList;
        break;
    case kMsgNotification:
        index = kNotificationList;
        break;
    case kMsgDeviceRequest:
        index = kDeviceRequestList;
        break;
    case kMsgReleaseRequest:
        index = kReleaseList;
        break;
    default:
        return true;
    }
    CCriticalSectionLocker g(&locks_[index]);
    // A copy of the entries: an entry removed meanwhile (also by its own handler) is skipped, and
    // freed when the walk is over.
    std::vector<C1394HandlerEntry*> walk;
    try {
        for (const C1394HandlerSet* s : lists_[index]) {
            if (message == kMsgBusReset && (s->interfaceIndex != ULONG(wParam) || USHORT(s->busNumber) != USHORT(lParam))) continue;
            if ((message == kMsgNotification || message == kMsgDeviceRequest) && s->interfaceIndex != ULONG(wParam)) continue;
            walk.insert(walk.end(), s->entries.begin(), s->entries.end());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++walking_[index];
    bool result = true;
    for (C1394HandlerEntry* e : walk) {
        if (e->removed || !e->any) continue;
        if (message == kMsgBusReset) {
            e->busReset(e->context);
        } else if (message == kMsgReleaseRequest) {
            if (!e->release(reinterpret_cast<C1394InterfaceRecord*>(lParam), e->context)) {
                result = false;
                break;
            }
        } else {
            e->code(ULONG(lParam), e->context);
        }
    }
    if (--walking_[index] == 0) {
        for (C1394HandlerEntry* e : deferred_[index]) delete e;
        deferred_[index].clear();
    }
    return result;
}

}  // namespace LIB1394_ABI
}  // namespace lib1394
