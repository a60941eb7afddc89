// The worker threads between a ParmBank's memory and its unit's editor port: the command thread
// turns queued model commands into system-exclusive messages, the output thread hands them to the
// port in combined sends, the send-observer thread paces it by the port's send results and the
// receive thread decodes what the unit sends. Each thread waits on an auto-reset event of the
// system layer named "<thread name>-<object address>" for its period; every wait and poll runs on
// the machine's clock.
#pragma once

#include <windows.h>

#include <jmdasync/jmdasync.h>
#include <zusystem/zuprimitives.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "parmbank/records.h"
#include "parmbank/sysex.h"

namespace parmbank {

inline constexpr DWORD kNoPeriod = INFINITE;

class IntervalThread {
public:
    IntervalThread(const char* name, DWORD period);
    virtual ~IntervalThread();
    IntervalThread(const IntervalThread&) = delete;
    IntervalThread& operator=(const IntervalThread&) = delete;

    // Starts the thread (false when the event or the thread cannot be made).
    [[nodiscard]] bool start();
    // Sets the stop flag, wakes the thread and waits until it has ended. A derived class calls it
    // first in its destructor, so work() never runs on a half-destroyed object.
    void stop();
    void wake() { event_.signal(); }
    bool stopping() const;
    bool running() const { return running_; }
    // Passes of work() so far (tests).
    uint64_t passes() const { return passes_; }

protected:
    virtual void work() = 0;
    // The stop flag, read with lock_ held.
    bool stopFlagLocked() const { return stop_; }
    mutable std::mutex lock_;  // the stop flag and the derived class's queue

private:
    static DWORD WINAPI entry(LPVOID self);

    const DWORD period_;
    bool stop_ = false;
    zusystem::CZuEvent event_;
    bool eventMade_ = false;
    zusystem::CZuThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> passes_{0};
    char name_[64] = {};
};

// The limit the output stage holds a message to on a port: what the transfer library can split
// into its 255 numbered blocks of at most min(payload, 512) - 16 bytes.
size_t MessageLimit(uint32_t maxPayload);

class OutThread;

// Paces the output thread: woken by the port's send-result event (4), it clears the busy flag and
// wakes the output thread.
class SendObserverThread final : public IntervalThread {
public:
    explicit SendObserverThread(OutThread& out);
    ~SendObserverThread() override;
    IVekAsyncPortObserver* observer() { return &observer_; }

protected:
    void work() override;

private:
    struct Observer final : IVekAsyncPortObserver {
        explicit Observer(SendObserverThread& o) : owner(o) {}
        STDMETHOD(QueryInterface)(REFIID, void** ppv) override
        {
            if (ppv) *ppv = nullptr;
            return E_FAIL;
        }
        STDMETHOD_(ULONG, AddRef)() override { return ULONG(++refs); }
        STDMETHOD_(ULONG, Release)() override { return ULONG(--refs); }
        STDMETHOD(Event)(IVekAsyncPort*, ULONG code, ULONG_PTR, ULONG_PTR) override;
        SendObserverThread& owner;
        std::atomic<long> refs{1};
    };
    OutThread& out_;
    Observer observer_;
};

class OutThread final : public IntervalThread {
public:
    OutThread();
    ~OutThread() override;

    [[nodiscard]] bool startAll();
    // Attaches a port (null detaches); its maximum payload sets the message limit.
    void setPort(IVekAsyncPort* port, uint32_t maxPayload);
    // queued: listed for the next combined send (true). Direct: sent at once on the caller's
    // thread after the list has drained (true when the port took it).
    bool post(const Bytes& message, bool queued);
    void setHold(bool hold);
    void clearBusy();

    // For tests.
    size_t listed() const;
    int32_t pendingTotal() const;
    bool busy() const;
    const SendObserverThread& sendObserver() const { return sendObserver_; }

protected:
    void work() override;

private:
    struct OutMessage {
        Bytes bytes;
    };
    mutable std::mutex outLock_;
    IVekAsyncPort* port_ = nullptr;
    size_t limit_ = 0;
    int32_t total_ = 0;
    bool busy_ = false;
    bool hold_ = false;
    std::deque<OutMessage> list_;
    SendObserverThread sendObserver_;
};

// The bulk sender's context: the port (null while none is attached) and the output stage.
struct BulkContext {
    std::mutex lock;
    IVekAsyncPort* port = nullptr;
    OutThread* out = nullptr;
};

// Builds the message of a command (every kind but the bulk dumps) and hands it to the output
// stage. False for the bulk kinds, an unknown kind, or an output stage that refused it.
bool SendModelCommand(OutThread& out, const void* data, ModelCommandKind kind, size_t size, bool queued);
// Builds a bulk dump of the blob and queues it; false without a port or data.
bool BulkSender(BulkContext& context, const void* data, size_t size, uint32_t block);

struct ModelCommand {
    ModelCommandKind kind;
    std::vector<uint8_t> data;
};

class CmdSendThread final : public IntervalThread {
public:
    // The port may be null (queued messages wait for the next setPort).
    CmdSendThread();
    ~CmdSendThread() override;

    [[nodiscard]] bool startAll();
    [[nodiscard]] bool queue(ModelCommandKind kind, const void* data, int32_t size, bool moreFollows);
    [[nodiscard]] bool sendDirect(const ParamChangeRecord& record);
    void setPort(IVekAsyncPort* port, uint32_t maxPayload);

    OutThread& out() { return out_; }
    size_t queued() const;

protected:
    void work() override;

private:
    std::deque<ModelCommand> commands_;
    size_t inFlight_ = 0;  // taken from the queue, not yet handed to the output stage
    OutThread out_;
    BulkContext bulk_;
};

// The most messages the receive thread holds undecoded.
inline constexpr size_t kReceiveQueueLimit = 4096;

// Receives the unit's messages from the port observer and decodes them into the sink.
class MidiReceiveThread final : public IntervalThread {
public:
    explicit MidiReceiveThread(SysExSink& sink);
    ~MidiReceiveThread() override;
    void push(const uint8_t* bytes, size_t length);
    size_t queued() const;

protected:
    void work() override;

private:
    SysExSink& sink_;
    std::deque<Bytes> queue_;
    bool overflowing_ = false;  // messages dropped since the queue was last below its limit
};

}  // namespace parmbank
