/*
 * Plays the manager's half of the two-phase commands with one worker thread. The constructor opens
 * the handle, starts the worker and returns once the first waits have been issued. For each
 * request the worker copies the record, issues the next wait, runs the test's push callback,
 * answers, then appends the result to the list the test's waits watch. Test and worker share the
 * answer mode, callback, list and flags under one mutex, which is not held during driver calls or
 * the callback.
 */
#include "jmdbus/testing/cmhelper.h"

#include <chrono>

namespace jmdbus::testing {
namespace {

// One request on an overlapped handle, waited for. Returns the Win32 error (0: success).
DWORD control(HANDLE h, ULONG code, void* in, DWORD inSize, void* out, DWORD outSize)
{
    // An event of its own per call: waits stay pending on the same handle, so completion must be
    // told apart by event, not by handle.
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(h, code, in, inSize, out, outSize, &bytes, &ov);
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
        error = ok ? 0 : GetLastError();
    }
    CloseHandle(ov.hEvent);
    return error;
}

// A wait left pending on the helper's handle.
struct Wait {
    // The driver writes into ov and record while the wait is pending, so a Wait must stay in place
    // until finish() has returned.
    OVERLAPPED ov{};
    JMDBUS_DEVICE_REQUEST record{};
    bool pending = false;

    Wait() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Wait() { CloseHandle(ov.hEvent); }
    // Starts the wait; false when the driver answered at once with an error.
    bool start(HANDLE h, ULONG code, ULONG mask)
    {
        // Reuses ov and wipes record, so the previous wait must be finished and its record copied
        // out first.
        ResetEvent(ov.hEvent);
        record = {};
        record.Request = mask;
        DWORD bytes = 0;
        const bool withRecord = code == IOCTL_JMDBUS_WAIT_DEVICE_REQUEST;
        const BOOL ok = DeviceIoControl(h, code, withRecord ? &record : nullptr, withRecord ? sizeof record : 0,
                                        withRecord ? &record : nullptr, withRecord ? sizeof record : 0, &bytes, &ov);
        pending = ok || GetLastError() == ERROR_IO_PENDING;
        // A request completed on the spot then reaches the worker's loop the same way as one
        // completed later.
        if (ok) SetEvent(ov.hEvent);
        return pending;
    }
    // The outcome once the event is set (0: success).
    DWORD finish(HANDLE h)
    {
        // Blocks until the operation ends, so after CancelIo it also serves to drain a cancelled
        // wait.
        DWORD bytes = 0;
        pending = false;
        return GetOverlappedResult(h, &ov, &bytes, TRUE) ? 0 : GetLastError();
    }
};

}  // namespace

ConnectionManagerHelper::ConnectionManagerHelper(const std::u16string& interfacePath, Options options) : options_(options)
{
    const std::u16string path = interfacePath + options_.name;
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    // Requests posted after the constructor find the manager waiting.
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait(g, [&] { return ready_; });
}

ConnectionManagerHelper::~ConnectionManagerHelper()
{
    // The worker is joined before either handle is closed, because it still uses both while it
    // cancels and drains its waits.
    if (worker_) {
        SetEvent(stop_);
        WaitForSingleObject(worker_, INFINITE);
        CloseHandle(worker_);
    }
    if (stop_) CloseHandle(stop_);
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

void ConnectionManagerHelper::setAnswer(Answer answer)
{
    std::lock_guard<std::mutex> g(mutex_);
    answer_ = answer;
}

void ConnectionManagerHelper::setPush(PushFn push)
{
    std::lock_guard<std::mutex> g(mutex_);
    push_ = std::move(push);
}

DWORD ConnectionManagerHelper::sendDirect(JMDBUS_CONFIG_COMMAND& c)
{
    c.Direct = JMDBUS_COMMAND_DIRECT;
    return control(handle_, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c);
}

DWORD ConnectionManagerHelper::answer(ULONG bit, bool failed)
{
    JMDBUS_DEVICE_REQUEST r{};
    r.Request = bit | (failed ? JMDBUS_REQUEST_FAILED : 0);
    return control(handle_, IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST, &r, sizeof r, &r, sizeof r);
}

bool ConnectionManagerHelper::waitForRequests(size_t n, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> g(mutex_);
    // n counts from construction, not from the previous call: after two handled requests, pass 3
    // to wait for the next one.
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool ConnectionManagerHelper::waitForRelease(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return released_; });
}

std::vector<ConnectionManagerHelper::Request> ConnectionManagerHelper::requests()
{
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

DWORD WINAPI ConnectionManagerHelper::run(LPVOID self)
{
    static_cast<ConnectionManagerHelper*>(self)->loop();
    return 0;
}

void ConnectionManagerHelper::loop()
{
    Wait request;
    Wait release;
    request.start(handle_, IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, options_.mask);
    if (options_.closeOnRelease) release.start(handle_, IOCTL_JMDBUS_WAIT_RELEASE_REQUEST, 0);
    {
        std::lock_guard<std::mutex> g(mutex_);
        ready_ = true;
    }
    changed_.notify_all();
    for (;;) {
        HANDLE events[3] = {stop_, request.ov.hEvent, release.ov.hEvent};
        // The release event is last so that a count of 2 leaves it out. With several events set
        // the lowest index wins, so stop goes before a request.
        const DWORD n = options_.closeOnRelease ? 3 : 2;
        const DWORD which = WaitForMultipleObjects(n, events, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 + 1) {
            const DWORD error = request.finish(handle_);
            if (error != 0) break;  // cancelled or refused: the driver is going away
            Request got;
            // Copied now because start() below clears the record.
            got.bit = request.record.Request;
            got.payload = request.record.Payload;
            // Waiting again before answering, as the manager's request thread does: a command
            // sent after the answer finds the manager waiting.
            const bool again = request.start(handle_, IOCTL_JMDBUS_WAIT_DEVICE_REQUEST, options_.mask);
            Answer how;
            PushFn push;
            {
                std::lock_guard<std::mutex> g(mutex_);
                // Taken before the callback runs: a setAnswer() made inside it applies from the
                // next request on.
                how = answer_;
                push = push_;
            }
            if (push) push(got, *this);
            // A release-handles request is recorded but never answered here.
            if (how != Answer::Silent && got.bit != JMDBUS_REQUEST_RELEASE_HANDLES) {
                got.answerError = answer(got.bit, how == Answer::Fail);
                got.answered = true;
            }
            {
                std::lock_guard<std::mutex> g(mutex_);
                // Added after the answer, so a test woken by the count sees the final answerError.
                requests_.push_back(got);
            }
            changed_.notify_all();
            if (!again) break;
            continue;
        }
        if (which == WAIT_OBJECT_0 + 2) {
            release.finish(handle_);
            // The driver asks for the handle: the pending wait goes, then the handle.
            CancelIo(handle_);
            // The cancelled wait is drained before the handle closes and its record leaves the
            // stack.
            if (request.pending) request.finish(handle_);
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
            {
                std::lock_guard<std::mutex> g(mutex_);
                released_ = true;
            }
            changed_.notify_all();
            return;
        }
        break;  // stop
    }
    // CancelIo reaches only I/O issued by the calling thread, so the worker must do this itself,
    // not the destructor.
    CancelIo(handle_);
    if (request.pending) request.finish(handle_);
    if (release.pending) release.finish(handle_);
}

}  // namespace jmdbus::testing
