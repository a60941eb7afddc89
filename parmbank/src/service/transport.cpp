#include "transport.h"

#include "parmbank/param_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace parmbank {

namespace {

// How long the direct path waits for each stage before it sends anyway: 250 polls of 20 ms.
constexpr int kDirectPolls = 250;
constexpr DWORD kDirectPoll = 20;
// The pause after a bulk dump, which the unit needs to take it in.
constexpr DWORD kBulkPause = 100;

bool IsBulk(ModelCommandKind kind)
{
    return kind == ModelCommandKind::SceneDump || kind == ModelCommandKind::MorphTableDump;
}

}  // namespace

// --- IntervalThread ------------------------------------------------------------------------------

IntervalThread::IntervalThread(const char* name, DWORD period) : period_(period)
{
    std::snprintf(name_, sizeof name_, "%s-%p", name, static_cast<void*>(this));
    // Made once, before any thread of the stages runs: another stage's thread may wake this one
    // while it is being started (the send observer's first pass wakes the output thread), and a
    // restart leaves the event as it is.
    eventMade_ = event_.create(name_, FALSE);
}

IntervalThread::~IntervalThread()
{
    stop();
}

bool IntervalThread::start()
{
    if (running_) return true;
    if (!eventMade_) return false;
    {
        std::lock_guard g(lock_);
        stop_ = false;
    }
    running_ = true;
    if (!thread_.create(&IntervalThread::entry, this)) {
        running_ = false;
        return false;
    }
    return true;
}

void IntervalThread::stop()
{
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    if (!running_) return;
    event_.signal();
    (void)thread_.join(INFINITE);
    thread_.close();
    running_ = false;
}

bool IntervalThread::stopping() const
{
    std::lock_guard g(lock_);
    return stop_;
}

DWORD WINAPI IntervalThread::entry(LPVOID p)
{
    auto* self = static_cast<IntervalThread*>(p);
    while (!self->stopping()) {
        self->work();
        ++self->passes_;
        (void)self->event_.wait(self->period_);
    }
    return 0;
}

size_t MessageLimit(uint32_t maxPayload)
{
    const uint32_t block = std::min<uint32_t>(maxPayload, 512);
    return block > 16 ? size_t(255) * (block - 16) : 0;
}

// --- SendObserverThread --------------------------------------------------------------------------

SendObserverThread::SendObserverThread(OutThread& out) : IntervalThread("SendOb", kNoPeriod), out_(out), observer_(*this) {}

SendObserverThread::~SendObserverThread()
{
    stop();
}

HRESULT SendObserverThread::Observer::Event(IVekAsyncPort*, ULONG code, ULONG_PTR, ULONG_PTR)
{
    if (code != VAE_PORT_SENDRESULT) return E_FAIL;
    owner.wake();
    return S_OK;
}

void SendObserverThread::work()
{
    out_.clearBusy();
    out_.wake();
}

// --- OutThread -----------------------------------------------------------------------------------

OutThread::OutThread() : IntervalThread("Out", 20), sendObserver_(*this) {}

OutThread::~OutThread()
{
    stop();
    setPort(nullptr, 0);
    sendObserver_.stop();
}

bool OutThread::startAll()
{
    return sendObserver_.start() && start();
}

void OutThread::setPort(IVekAsyncPort* port, uint32_t maxPayload)
{
    IVekAsyncPort* old = nullptr;
    {
        std::lock_guard g(outLock_);
        old = port_;
        port_ = port;
        limit_ = MessageLimit(maxPayload);
        busy_ = false;
        if (port_) port_->AddRef();
    }
    // The observer's Event only signals an event, so a walk of the port's observers never waits
    // for the output lock.
    if (old) {
        (void)old->Advise(0, sendObserver_.observer());
        old->Release();
    }
    if (port) (void)port->Advise(VAE_PORT_SENDRESULT, sendObserver_.observer());
    wake();
}

void OutThread::setHold(bool hold)
{
    std::lock_guard g(outLock_);
    hold_ = hold;
}

void OutThread::clearBusy()
{
    std::lock_guard g(outLock_);
    busy_ = false;
}

size_t OutThread::listed() const
{
    std::lock_guard g(outLock_);
    return list_.size();
}

int32_t OutThread::pendingTotal() const
{
    std::lock_guard g(outLock_);
    return total_;
}

bool OutThread::busy() const
{
    std::lock_guard g(outLock_);
    return busy_;
}

bool OutThread::post(const Bytes& message, bool queued)
{
    if (queued) {
        bool signal;
        {
            std::lock_guard g(outLock_);
            list_.push_back({message});
            total_ += int32_t(message.size());
            signal = !busy_;
        }
        if (signal) wake();
        return true;
    }
    for (int i = 0; i < kDirectPolls && busy(); ++i) Sleep(kDirectPoll);
    for (int i = 0; i < kDirectPolls && listed() != 0; ++i) Sleep(kDirectPoll);
    IVekAsyncPort* port;
    {
        std::lock_guard g(outLock_);
        port = port_;
        if (port) port->AddRef();
    }
    if (!port) return false;
    const HRESULT hr = port->Output(VEK_OUTPUT_BLOCKING, ULONG(message.size()), message.data(), 0);
    port->Release();
    return SUCCEEDED(hr);
}

void OutThread::work()
{
    Bytes buffer;
    std::vector<size_t> ends;
    IVekAsyncPort* port = nullptr;
    {
        std::lock_guard g(outLock_);
        if (hold_ || total_ == 0 || !port_) return;
        // A message the port can never take (longer than its limit) would hold up the list for good:
        // dropped at the head, and the rest go on.
        while (!list_.empty() && limit_ && list_.front().bytes.size() > limit_) {
            char line[96];
            std::snprintf(line, sizeof line, "ParmBank: a message of %zu bytes is longer than the port takes; dropped\n",
                          list_.front().bytes.size());
            OutputDebugStringA(line);
            total_ -= int32_t(list_.front().bytes.size());
            list_.pop_front();
        }
        if (list_.empty()) return;
        buffer.reserve(size_t(total_));
        for (const auto& m : list_) {
            buffer.insert(buffer.end(), m.bytes.begin(), m.bytes.end());
            ends.push_back(buffer.size());
        }
        busy_ = true;
        port = port_;
        port->AddRef();
    }
    // The port is called without the output lock: a send may wait in it (for ring space, for the
    // connection during a bus reset), and the posts of the command thread and the direct path must
    // not wait behind it. Only this thread takes messages off the list, so its first ones are still
    // those copied. Fewer messages from the end until the port takes them; nothing taken keeps the
    // whole list for the next period (no port, a reconnection after a bus reset).
    size_t taken = 0;
    for (size_t n = ends.size(); n > 0 && taken == 0; --n)
        if (SUCCEEDED(port->Output(VEK_OUTPUT_REPORTED, ULONG(ends[n - 1]), buffer.data(), 0))) taken = n;
    port->Release();
    std::lock_guard g(outLock_);
    if (taken == 0) {
        busy_ = false;
        return;
    }
    for (size_t i = 0; i < taken; ++i) list_.pop_front();
    total_ -= int32_t(ends[taken - 1]);
}

// --- Builders ------------------------------------------------------------------------------------

bool SendModelCommand(OutThread& out, const void* data, ModelCommandKind kind, size_t size, bool queued)
{
    Bytes message;
    if (!BuildModelCommand(kind, data, size, &message)) return false;
    return out.post(message, queued);
}

bool BulkSender(BulkContext& context, const void* data, size_t size, uint32_t block)
{
    std::lock_guard g(context.lock);
    if (!context.port || !context.out || !data || size == 0) return false;
    Bytes message;
    if (!BuildBulkDump(block, static_cast<const uint8_t*>(data), size, &message)) return false;
    return context.out->post(message, true);
}

// --- CmdSendThread -------------------------------------------------------------------------------

CmdSendThread::CmdSendThread() : IntervalThread("Send", 200)
{
    bulk_.out = &out_;
}

CmdSendThread::~CmdSendThread()
{
    stop();
    // What is still queued goes through the senders; the output thread then drops what it has
    // not sent.
    std::deque<ModelCommand> rest;
    {
        std::lock_guard g(lock_);
        rest.swap(commands_);
    }
    for (auto& c : rest) {
        if (!SendModelCommand(out_, c.data.data(), c.kind, c.data.size(), true) && IsBulk(c.kind))
            (void)BulkSender(bulk_, c.data.data(), c.data.size(), c.kind == ModelCommandKind::SceneDump ? kBulkScene : kBulkMorphTable);
    }
    setPort(nullptr, 0);
}

bool CmdSendThread::startAll()
{
    return out_.startAll() && start();
}

void CmdSendThread::setPort(IVekAsyncPort* port, uint32_t maxPayload)
{
    {
        std::lock_guard g(bulk_.lock);
        if (bulk_.port) bulk_.port->Release();
        bulk_.port = port;
        if (port) port->AddRef();
    }
    out_.setPort(port, maxPayload);
}

size_t CmdSendThread::queued() const
{
    std::lock_guard g(lock_);
    return commands_.size() + inFlight_;
}

bool CmdSendThread::queue(ModelCommandKind kind, const void* data, int32_t size, bool moreFollows)
{
    if (stopping()) return false;
    if (moreFollows) out_.setHold(true);
    ModelCommand command{kind, {}};
    const bool record = kind == ModelCommandKind::ParamChange || kind == ModelCommandKind::ParamRequest;
    if (data) {
        if (record) {
            if (size_t(std::max(size, 0)) >= sizeof(ParamChangeRecord) || size == 0)
                command.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + sizeof(ParamChangeRecord));
        } else if (IsBulk(kind) || kind == ModelCommandKind::HostText) {
            if (size > 0) command.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        }
    }
    {
        std::lock_guard g(lock_);
        if (stopFlagLocked()) return false;
        bool merged = false;
        ParamChangeRecord r{};
        if (kind == ModelCommandKind::ParamChange && command.data.size() == sizeof r) {
            std::memcpy(&r, command.data.data(), sizeof r);
            if (r.paramId != 0) {
                for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
                    if (IsBulk(it->kind)) break;
                    if (it->kind != ModelCommandKind::ParamChange || it->data.size() != sizeof r) continue;
                    ParamChangeRecord q;
                    std::memcpy(&q, it->data.data(), sizeof q);
                    if (q.channel != r.channel) continue;
                    if (q.paramId == 0 || q.paramId == FxRevType) break;
                    if (q.paramId == r.paramId) {
                        q.value = r.value;
                        q.flags = r.flags;
                        std::memcpy(it->data.data(), &q, sizeof q);
                        merged = true;
                        break;
                    }
                }
            }
        }
        if (!merged) commands_.push_back(std::move(command));
    }
    if (moreFollows) return true;
    wake();
    // The caller waits until the command thread has taken every queued command.
    while (queued() != 0 && !stopping()) Sleep(1);
    out_.setHold(false);
    out_.wake();
    return true;
}

bool CmdSendThread::sendDirect(const ParamChangeRecord& record)
{
    for (int i = 0; i < kDirectPolls * int(kDirectPoll) && queued() != 0; ++i) Sleep(1);
    return SendModelCommand(out_, &record, ModelCommandKind::ParamChange, sizeof record, false);
}

void CmdSendThread::work()
{
    for (;;) {
        ModelCommand c;
        {
            std::lock_guard g(lock_);
            if (commands_.empty() || stopFlagLocked()) return;
            c = std::move(commands_.front());
            commands_.pop_front();
            ++inFlight_;
        }
        const bool bulk = IsBulk(c.kind);
        if (!SendModelCommand(out_, c.data.data(), c.kind, c.data.size(), true) && bulk)
            (void)BulkSender(bulk_, c.data.data(), c.data.size(), c.kind == ModelCommandKind::SceneDump ? kBulkScene : kBulkMorphTable);
        {
            std::lock_guard g(lock_);
            --inFlight_;
        }
        if (bulk) Sleep(kBulkPause);
    }
}

// --- MidiReceiveThread ---------------------------------------------------------------------------

MidiReceiveThread::MidiReceiveThread(SysExSink& sink) : IntervalThread("Receive", 50), sink_(sink) {}

MidiReceiveThread::~MidiReceiveThread()
{
    stop();
}

void MidiReceiveThread::push(const uint8_t* bytes, size_t length)
{
    if (!bytes || length == 0) return;
    {
        std::lock_guard g(lock_);
        if (stopFlagLocked()) return;
        // A unit that sends faster than the decoder drains does not grow the queue without end: past
        // the limit what it sends is dropped (and said so once per overflow) until the queue drains.
        if (queue_.size() >= kReceiveQueueLimit) {
            if (!overflowing_) OutputDebugStringA("ParmBank: the unit sends faster than its messages are decoded; dropped\n");
            overflowing_ = true;
            return;
        }
        overflowing_ = false;
        queue_.emplace_back(bytes, bytes + length);
    }
    wake();
}

size_t MidiReceiveThread::queued() const
{
    std::lock_guard g(lock_);
    return queue_.size();
}

void MidiReceiveThread::work()
{
    for (;;) {
        Bytes m;
        {
            std::lock_guard g(lock_);
            if (queue_.empty() || stopFlagLocked()) return;
            m = std::move(queue_.front());
            queue_.pop_front();
        }
        (void)DispatchDeviceMessage(sink_, m.data(), m.size());
    }
}

}  // namespace parmbank
