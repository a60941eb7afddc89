// Plays the connection manager's side of the bus driver's two-phase configuration commands for
// tests, until the connection manager itself exists: on a handle of its own (opened as "\jmdcm")
// it keeps a device-request wait pending, records every request handed over, lets the test push
// the new state with direct commands, and answers complete, failed, or not at all. It can also keep
// a release wait pending and close its handle when the driver asks for it (removal).
//
// The helper runs one worker thread made with CreateThread, so it belongs to the simulated process
// that creates it. Its waits are untimed: it works on the machine's manual clock.
#pragma once

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace jmdbus::testing {

class ConnectionManagerHelper {
public:
    enum class Answer {
        Complete,  // IOCTL_JMDBUS_COMPLETE_DEVICE_REQUEST with the request bit
        Fail,      // the same with JMDBUS_REQUEST_FAILED set
        Silent,    // no answer: the driver's request time-out decides
    };
    struct Request {
        ULONG bit = 0;          // one JMDBUS_REQUEST_* bit
        ULONG64 payload = 0;    // the device id for clock source and identify, else 0
        DWORD answerError = 0;  // Win32 error of the answer (0: accepted, or not answered)
        bool answered = false;
    };
    struct Options {
        ULONG mask = 0x7F;                 // request bits accepted (0x80: also release requests)
        bool closeOnRelease = false;       // keep a release wait and close the handle when it completes
        std::u16string name = u"\\jmdcm";  // appended to the interface path (the manager's reference string)
    };
    // Called on the worker before the answer; a test pushes the new state here (sendDirect).
    using PushFn = std::function<void(const Request&, ConnectionManagerHelper&)>;

    // Opens interfacePath + options.name (overlapped) and starts waiting. ok() tells whether it did.
    explicit ConnectionManagerHelper(const std::u16string& interfacePath, Options options);
    explicit ConnectionManagerHelper(const std::u16string& interfacePath) : ConnectionManagerHelper(interfacePath, Options{}) {}
    // Stops the worker (its waits are cancelled) and closes the handle.
    ~ConnectionManagerHelper();
    ConnectionManagerHelper(const ConnectionManagerHelper&) = delete;
    ConnectionManagerHelper& operator=(const ConnectionManagerHelper&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE && worker_ != nullptr; }
    // The helper's own handle (the worker closes it after a release when closeOnRelease is set).
    HANDLE handle() const { return handle_; }

    // How the following requests are answered.
    void setAnswer(Answer answer);
    void setPush(PushFn push);

    // Sends a direct configuration command on the helper's handle, as the manager pushes its state;
    // c comes back with the driver's status words. Returns the Win32 error (0: success).
    DWORD sendDirect(JMDBUS_CONFIG_COMMAND& c);
    // Answers a request now (for a test that answers late, after Silent). Returns the Win32 error.
    DWORD answer(ULONG bit, bool failed);

    // Waits (real time, not the machine's clock) until at least n requests were handled: answered,
    // or left unanswered when silent.
    bool waitForRequests(size_t n, DWORD timeoutMs = 5000);
    // Waits until the release request came and, with closeOnRelease, the handle is closed.
    bool waitForRelease(DWORD timeoutMs = 5000);
    std::vector<Request> requests();

private:
    static DWORD WINAPI run(LPVOID self);
    void loop();

    Options options_;
    std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};  // the worker closes it after a release
    HANDLE stop_ = nullptr;
    HANDLE worker_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    Answer answer_ = Answer::Complete;
    PushFn push_;
    std::vector<Request> requests_;
    bool released_ = false;
    bool ready_ = false;  // the first waits are pending
};

}  // namespace jmdbus::testing
