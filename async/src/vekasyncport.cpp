// The port object: the connect and disconnect handshakes, the reconnection after bus resets,
// sending messages in numbered blocks and putting received blocks together again.
#include "vekasync.h"

#include <jmdasync1394/retry.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "probe.h"

#ifdef JMDASYNC_TEST_HOOKS
#include <atomic>
#endif

namespace jmdasync {

namespace {
constexpr DWORD kResponseWaitMs = 5000;
constexpr DWORD kTimeoutPauseMs = 200;
constexpr DWORD kRetryPauseMs = 20;
constexpr ULONG kMaxRetries = 100;
constexpr ULONG kWriteBusy = 23;  // the write status the port tries again on
constexpr DWORD kReconnectDelayMs = 1000;
constexpr DWORD kConnectionWaitMs = 3000;
constexpr DWORD kStopWaitMs = 3000;
constexpr DWORD kBlockGapMs = 2000;
constexpr ULONG kRingBytes = 8192;
constexpr ULONG kStatusGone = 21;
constexpr ULONG kStatusNoConnection = 29;
constexpr ULONG kSlots = 16;
constexpr ULONG kSlotBytes = 512;
constexpr ULONG kMaxBlocks = 255;
CCriticalSection gLocalNodeLock;
#ifdef JMDASYNC_TEST_HOOKS
std::atomic<ProbeHook> gProbeHook{nullptr};
std::atomic<void*> gProbeHookContext{nullptr};
#endif
}  // namespace

#ifdef JMDASYNC_TEST_HOOKS
void probeStep(ProbeStep step)
{
    if (const ProbeHook hook = gProbeHook.load()) hook(step, gProbeHookContext.load());
}
#endif


CVekAsyncPort::CVekAsyncPort()
    : busResetWorker_([](CVekAsyncPort* const& p) { p->BusResetProc(); }),
      sendWorker_(7, [this] { SendDataToPort(); }),
      readWorker_(4, [this] { StoreReceivedBlock(); }),
      deliveryWorker_(4, [this] { ProcessReceivedData(); })
{
    ringSpace_.Set();
}

CVekAsyncPort::~CVekAsyncPort() = default;

HRESULT CVekAsyncPort::Initialize()
{
    // A port whose workers cannot all start is not handed out.
    if (FAILED(busResetWorker_.StartThread()) || FAILED(sendWorker_.StartThreadSuspended(1)) || FAILED(readWorker_.StartThread()) ||
        FAILED(deliveryWorker_.StartThread()))
        return E_FAIL;
    workersStarted_ = true;
    return S_OK;
}

HRESULT CVekAsyncPort::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IVekAsyncPort)) {
        *ppv = static_cast<IVekAsyncPort*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CVekAsyncPort::AddRef()
{
    return ULONG(InterlockedIncrement(&ref_));
}

ULONG CVekAsyncPort::Release()
{
    const LONG n = InterlockedDecrement(&ref_);
    if (n == 0) Destroy_CVekAsyncPort();
    return ULONG(n);
}

void CVekAsyncPort::Destroy_CVekAsyncPort()
{
    destroying_ = true;
    ringWaitAbort_ = true;
    ringSpace_.Set();
    sendStop_ = true;
    deliveryAbort_ = true;
    cancel_.Set();
    {
        CLock g(connectionLock_);
        if (bound_ && FAILED(Disconnect()) && space_) {
            if (C1394Interface* i = Interface()) (void)i->DisposeAddressSpace(space_);  // the space goes in any case
            space_ = nullptr;
        }
    }
    connected_.Set();
    blockConsumed_.Set();
    slotFree_.Set();
    (void)deliveryWorker_.StopThread();
    (void)readWorker_.StopThread();
    (void)sendWorker_.StopThread();
    (void)busResetWorker_.StopThread();
    DiscardMessage();
    std::map<IVekAsyncPortObserver*, ULONG> observers;
    {
        CLock g(observerLock_);
        observers.swap(observers_);
    }
    for (auto& [o, m] : observers) o->Release();
    if (bound_) {
        (void)binding_.device->GetParent()->RemoveBusResetHandler(&CVekAsyncPort::CallbackBusReset, this);  // gone with the bus
        binding_.dev->Release();
    }
    delete this;
}

bool CVekAsyncPort::Present()
{
    return binding_.device && binding_.device->IsPresent();
}

C1394Interface* CVekAsyncPort::Interface()
{
    return binding_.device ? binding_.device->GetParent()->GetParent() : nullptr;
}

ULONG CVekAsyncPort::Payload() const
{
    return std::min<ULONG>(binding_.maxPacket, kReplySpaceBytes) - kFrameBytes;
}

// ---- Observers ----

HRESULT CVekAsyncPort::Advise(ULONG mask, IVekAsyncPortObserver* observer)
{
    if (!observer || mask > 15) return E_INVALIDARG;
    IVekAsyncPortObserver* released = nullptr;
    {
        CLock g(observerLock_);
        auto it = observers_.find(observer);
        const ULONG before = dataObservers_;
        if (it == observers_.end()) {
            if (mask == 0) return S_OK;
            observers_.emplace(observer, mask);
            observer->AddRef();
        } else if (mask != 0) {
            it->second = mask;
        } else {
            released = it->first;
            observers_.erase(it);
        }
        dataObservers_ = 0;
        for (auto& [o, m] : observers_) dataObservers_ += (m & VAE_PORT_DATA) ? 1 : 0;
        if (before == 0 && dataObservers_ > 0) waitFirst_ = true;
    }
    if (released) {
        if (walkingThread_ != GetCurrentThreadId()) CLock wait(walkLock_);
        if (dataWalkingThread_ != GetCurrentThreadId()) CLock wait(dataWalkLock_);
        released->Release();
    }
    return S_OK;
}

// Calls every observer with the bit in its mask, on a snapshot holding references.
void CVekAsyncPort::Notify(ULONG bit, ULONG code, ULONG_PTR detail, ULONG_PTR context)
{
    std::vector<IVekAsyncPortObserver*> snapshot;
    CLock walk(walkLock_);
    const DWORD outer = walkingThread_;
    walkingThread_ = GetCurrentThreadId();
    {
        CLock g(observerLock_);
        for (auto& [o, m] : observers_)
            if (m & bit) {
                o->AddRef();
                snapshot.push_back(o);
            }
    }
    for (IVekAsyncPortObserver* o : snapshot) {
        bool still;
        {
            CLock g(observerLock_);
            auto it = observers_.find(o);
            still = it != observers_.end() && (it->second & bit);
        }
        if (still) (void)o->Event(this, code, detail, context);  // results are ignored
        o->Release();
    }
    walkingThread_ = outer;
}

void CVekAsyncPort::NotifyReconnectError()
{
    Notify(VAE_PORT_DISCONNECTED, VAE_PORT_DISCONNECTED, 0, 0);
}

void CVekAsyncPort::NotifyReceiveError()
{
    Notify(VAE_PORT_RECEIVEERROR, VAE_PORT_RECEIVEERROR, 0, 0);
}

void CVekAsyncPort::NotifySendResult(bool ok, ULONG type, ULONG_PTR context)
{
    sendResult_ = ok ? S_OK : E_FAIL;
    if (type == VEK_OUTPUT_BLOCKING) sendDone_.Set();
    else if (type == VEK_OUTPUT_REPORTED) Notify(VAE_PORT_SENDRESULT, VAE_PORT_SENDRESULT, ok ? 1 : 0, context);
}

// ---- Connection ----

HRESULT CVekAsyncPort::Open(const PortBinding& binding)
{
    if (binding.maxPacket < sizeof(AsyncConnectRequest)) return E_FAIL;
    binding_ = binding;
    binding_.dev->AddRef();
    bound_ = true;
    if (binding_.device->GetParent()->AddBusResetHandler(&CVekAsyncPort::CallbackBusReset, this) != 0) return E_FAIL;
    HRESULT hr = sendWorker_.ResumeSuspended();
    if (FAILED(hr)) return hr;
    CLock g(connectionLock_);
    hr = Connect();
    return hr == S_FALSE ? E_FAIL : hr;
}

bool CVekAsyncPort::GetLocalNodeID(USHORT* bus, USHORT* node)
{
    CLock g(gLocalNodeLock);
    C1394Interface* iface = Interface();
    lib1394::C1394BusRecord* record = nullptr;
    if (!iface || iface->GetLocalBus(&record) != 0) return false;
    bool ok = false;
    try {
        C1394Bus local(iface, record);
        if (local.Open() == 0) {
            lib1394::C1394NodeRecord* n = nullptr;
            if (local.GetLocalDeviceOID(&n) == 0) {
                C1394Device d(&local, n);
                USHORT id = 0;
                ULONG value = 0;
                if (d.Open() == 0 && d.GetNodeID(&id) == 0 && local.GetBusID(bus, &value) == 0) {
                    *node = USHORT(id & 0x3F);
                    ok = true;
                }
                (void)d.Close();  // temporary
            }
            (void)local.Close();  // temporary
        }
    } catch (ULONG) {
        return false;
    }
    return ok;
}

bool CVekAsyncPort::UnitNodeId(USHORT* nodeId)
{
    return binding_.device && binding_.device->GetNodeID(nodeId) == 0;
}

HRESULT CVekAsyncPort::Connect()
{
    CComSingleEvent pause;
    if (!bound_) return E_FAIL;
    bool allocated = false;
    HRESULT result = E_FAIL;
    auto end = [&](HRESULT r) {
        if ((FAILED(r) || r == S_FALSE) && allocated && space_) {
            if (C1394Interface* i = Interface()) (void)i->DisposeAddressSpace(space_);  // this attempt's space
            space_ = nullptr;
            spaceAddress_ = kUnknown64;
        }
        if (FAILED(r) || r == S_FALSE) connectionLost_ = true;
        return r;
    };
    C1394Interface* iface = Interface();
    if (!space_) {
        if (!iface || iface->AllocateAddressSpace(kReplySpaceBytes, &CVekAsyncPort::CallbackReceiveData, this, &space_) != 0) {
            space_ = nullptr;
            return end(E_FAIL);
        }
        allocated = true;
        if (iface->GetAddressSpaceAddress(space_, &spaceAddress_) != 0) return end(E_FAIL);
    }
    if (connected_.IsSet()) return S_OK;
    C1394Bus* bus = binding_.device->GetParent();
    ULONG prev = 0, gen = 0;
    USHORT busId = 0, node = 0;
    if (bus->GetBusGeneration(&prev) != 0) prev = ULONG(-1);
    if (!GetLocalNodeID(&busId, &node)) return end(E_FAIL);
    if (bus->GetBusGeneration(&gen) != 0) return end(E_FAIL);
    while (prev != gen || gen == ULONG(-1)) {
        pause.Wait(gen == ULONG(-1) ? 20 : 1000);
        prev = gen;
        if (bus->GetBusGeneration(&gen) != 0) return end(E_FAIL);
    }
    USHORT unit = 0xFFFF;
    if (UnitNodeId(&unit)) unitNode_ = unit;
    const AsyncConnectRequest request = MakeConnectRequest(USHORT(busId << 6 | node), spaceAddress_);
    ULONG timeouts = 0, retries = 0;
    result = E_FAIL;
    while (retries < kMaxRetries) {
        if (timeouts) {
            (void)DisconnectWithoutCondition();  // after a late answer the unit is told once
            result = E_FAIL;
            break;
        }
        if (destroying_) {
            result = S_FALSE;
            break;
        }
        response_.Reset();
        ULONG length = sizeof request;
        const ULONG w = binding_.device->WriteBlock(ULONG(binding_.address), ULONG(binding_.address >> 32), &length, &request);
        if (w == kWriteBusy) {
            ++retries;
            pause.Wait(kRetryPauseMs);
            continue;
        }
        if (w != 0) {
            result = E_FAIL;
            response_.Set();
            break;
        }
        if (!response_.Wait(kResponseWaitMs)) {
            ++timeouts;
            pause.Wait(kTimeoutPauseMs);
            continue;
        }
        const ULONG code = responseCode_;
        if (code == 0) {
            result = S_OK;
            connected_.Set();
            connectGeneration_ = LONG(gen);
            lastConnectTime_ = Tick();
            connectionLost_ = false;
            break;
        }
        if (code == kResponseConflict) {
            ++retries;
            pause.Wait(kRetryPauseMs);
            continue;
        }
        result = code == kResponseBusReset ? S_FALSE : E_FAIL;
        break;
    }
    return end(result);
}

HRESULT CVekAsyncPort::Disconnect()
{
    CComSingleEvent pause;
    HRESULT result = S_OK;
    if (connected_.IsSet()) {
        ULONG gen = 0;
        USHORT busId = 0, node = 0;
        if (binding_.device->GetParent()->GetBusGeneration(&gen) != 0 || LONG(gen) != connectGeneration_ ||
            !GetLocalNodeID(&busId, &node)) {
            connected_.Reset();
            connectGeneration_ = -1;
        } else {
            const AsyncDisconnectRequest request = MakeDisconnectRequest(USHORT(busId << 6 | node), spaceAddress_);
            ULONG retries = 0;
            result = E_FAIL;
            while (retries < kMaxRetries) {
                response_.Reset();
                if (!Present()) {
                    result = S_OK;
                    break;
                }
                ULONG length = sizeof request;
                const ULONG w = binding_.device->WriteBlock(ULONG(binding_.address), ULONG(binding_.address >> 32), &length, &request);
                if (w == kWriteBusy) {
                    ++retries;
                    pause.Wait(kRetryPauseMs);
                    continue;
                }
                if (w != 0) return E_FAIL;
                if (!response_.Wait(kResponseWaitMs)) return E_FAIL;  // the address space stays
                const ULONG code = responseCode_;
                if (code == 0 || code == kResponseBusReset) {
                    result = S_OK;
                    break;
                }
                ++retries;
                pause.Wait(kRetryPauseMs);
            }
            if (result != S_OK) return result;
            connected_.Reset();
            connectGeneration_ = -1;
        }
    }
    if (space_) {
        C1394Interface* i = Interface();
        if (!i || i->DisposeAddressSpace(space_) != 0) return E_FAIL;
        space_ = nullptr;
        spaceAddress_ = kUnknown64;
    }
    return result;
}

HRESULT CVekAsyncPort::DisconnectWithoutCondition()
{
    USHORT busId = 0, node = 0;
    HRESULT result = S_OK;
    if (!GetLocalNodeID(&busId, &node)) {
        connected_.Reset();
        connectGeneration_ = -1;
    } else if (!Present()) {
        connected_.Reset();
        connectGeneration_ = -1;
    } else {
        const AsyncDisconnectRequest request = MakeDisconnectRequest(USHORT(busId << 6 | node), spaceAddress_);
        ULONG length = sizeof request;
        result = E_FAIL;
        if (binding_.device->WriteBlock(ULONG(binding_.address), ULONG(binding_.address >> 32), &length, &request) == 0) {
            connected_.Reset();
            connectGeneration_ = -1;
            result = S_OK;
        }
    }
    if (space_) {
        C1394Interface* i = Interface();
        if (!i || i->DisposeAddressSpace(space_) != 0) return E_FAIL;
        space_ = nullptr;
        spaceAddress_ = kUnknown64;
    }
    return result;
}

void CVekAsyncPort::CallbackBusReset(void* context)
{
    auto* p = static_cast<CVekAsyncPort*>(context);
    p->cancel_.Set();
    p->responseCode_ = kResponseBusReset;
    p->response_.Set();
    // Stored before the worker is woken, without the connection lock: a reconnection in progress
    // holds that lock for a second or more, and the message thread would wait for it and then
    // store a time later than the reconnection, so that Output took the port for connected in
    // the gap before the next one.
    p->lastBusResetTime_ = Tick();
    (void)p->busResetWorker_.Enqueue(p);
}

void CVekAsyncPort::BusResetProc()
{
    CLock g(connectionLock_);
    connected_.Reset();
    connectGeneration_ = -1;
    connectionLost_ = false;
    if (destroying_ || !Present() || busResetWorker_.CountPending(this) > 0) return;
    cancel_.Reset();
    if (cancel_.Wait(kReconnectDelayMs)) return;
    if (busResetWorker_.CountPending(this) > 0) return;
    const HRESULT hr = Connect();
    if (FAILED(hr)) NotifyReconnectError();
}

// ---- Sending ----

HRESULT CVekAsyncPort::Output(ULONG type, ULONG size, const BYTE* data, ULONG_PTR context)
{
    if (size == 0) return S_OK;
    if (!data || type > VEK_OUTPUT_REPORTED) return E_INVALIDARG;
    if (!bound_ || size > kMaxBlocks * Payload()) return E_FAIL;
    CLock main(mainLock_);
    // Cleared under the main lock: a caller entering beside a blocking Output that waits for its
    // message would otherwise overwrite the failure the send worker stored for that message.
    sendResult_ = S_OK;
    if (!Present()) {
        if (connectGeneration_ != -1) {
            connected_.Reset();
            connectGeneration_ = -1;
        }
        return E_FAIL;
    }
    if (!connected_.IsSet()) {
        const ULONG64 c = lastConnectTime_, r = lastBusResetTime_;
        if (c == kUnknown64 || (r != kUnknown64 && c <= r)) {
            connectGeneration_ = -1;
            return E_FAIL;
        }
    }
    // The stop resets its doorbell before it raises the flag and rings it after clearing the flag,
    // so a stop that ends between this test and the wait is not missed.
    while (stopping_) {
        JMDASYNC_PROBE_STEP(OutputSawAStop);
        if (!stopDone_.Wait()) break;  // no event to wait on
    }
    sendDone_.Reset();
    // A stop that finds this flag knows a blocking Output is stopped with it, even before the
    // Output has woken up to say so (the interrupted flag is set before this one is cleared).
    struct BlockingScope {
        std::atomic<bool>& flag;
        ~BlockingScope() { flag = false; }
    } blocking{blockingOutput_};
    blockingOutput_ = type == VEK_OUTPUT_BLOCKING;
    HRESULT hr = QueueSendData(size, type, data, context);
    if (FAILED(hr)) return hr;
    if (hr == S_OK && type == VEK_OUTPUT_BLOCKING) {
        HRESULT kept = S_OK;
        for (;;) {
            sendDone_.Wait();
            const HRESULT r = sendResult_;
            if (r == S_FALSE) {
                hr = S_FALSE;
                break;
            }
            if (FAILED(r)) kept = r;
            bool empty;
            {
                CLock q(sendQueueLock_);
                empty = sendQueue_.empty();
            }
            if (empty) return kept;
            sendDone_.Reset();
        }
    }
    if (hr == S_FALSE) {
        blockingInterrupted_ = true;
        interrupted_.Set();
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CVekAsyncPort::QueueSendData(ULONG size, ULONG type, const BYTE* data, ULONG_PTR context)
{
    queueing_ = true;
    queueAbort_ = false;
    const ULONG p = Payload();
    const ULONG n = (size + p - 1) / p;
    ULONG number = 1, done = 0;
    HRESULT result = S_OK;
    while (done < size) {
        ringSpace_.Wait();
        if (ringWaitAbort_) {
            ringSpace_.Reset();
            result = S_FALSE;
            break;
        }
        const ULONG piece = std::min(p, size - done);
        {
            CLock q(sendQueueLock_);
            // Under the queue lock, where DropSendMessage sets it: a block queued after the send
            // worker dropped the message's first ones would go out on its own and fail the
            // message a second time.
            if (queueAbort_) {
                result = E_FAIL;
                break;
            }
            if (ringFree_ < piece) {
                ringSpace_.Reset();
                sendWorker_.Wake();
                continue;
            }
            for (ULONG k = 0; k < piece; ++k) ring_[(ringWrite_ + k) % kRingBytes] = data[done + k];
            ringWrite_ = (ringWrite_ + piece) % kRingBytes;
            ringFree_ -= piece;
            sendQueue_.push_back({type, piece, n, number, context});
        }
        ++number;
        done += piece;
        sendWorker_.Wake();
    }
    queueingDone_.Set();
    queueing_ = false;
    return result;
}

void CVekAsyncPort::DropSendMessage(const SendBlock& failed)
{
    CLock q(sendQueueLock_);
    // Whether the message's last block is gone: the failed block itself, or one removed here. A
    // queue that is empty already when the failed block was not the last is the message still
    // being queued too: its next block, queued after this, would go out on its own and fail the
    // message a second time.
    bool lastRemoved = failed.number == failed.count;
    while (!sendQueue_.empty() && sendQueue_.front().number != 1) {
        const SendBlock b = sendQueue_.front();
        sendQueue_.pop_front();
        ringRead_ = (ringRead_ + b.length) % kRingBytes;
        ringFree_ += b.length;
        lastRemoved = b.number == b.count;
    }
    ringSpace_.Set();
    if (!lastRemoved && sendQueue_.empty() && queueing_) {
        queueAbort_ = true;  // the rest of the message is still being queued: it ends with E_FAIL
        ringSpace_.Set();
    }
}

void CVekAsyncPort::SendDataToPort()
{
    BYTE packet[kReplySpaceBytes + kFrameBytes];
    BYTE payload[kReplySpaceBytes];
    CComSingleEvent pause;
    for (;;) {
        SendBlock b;
        {
            CLock q(sendQueueLock_);
            if (sendQueue_.empty()) return;
            b = sendQueue_.front();
            sendQueue_.pop_front();
            for (ULONG k = 0; k < b.length; ++k) payload[k] = ring_[(ringRead_ + k) % kRingBytes];
            ringRead_ = (ringRead_ + b.length) % kRingBytes;
            ringFree_ += b.length;
            ringSpace_.Set();
        }
        auto interruptedHere = [&] {
            if (b.type != VEK_OUTPUT_BLOCKING) interruptedBlock_ = b;
            interrupted_.Set();
        };
        if (sendStop_) {
            interruptedHere();
            return;
        }
        const ULONG length = BuildDataPacket(packet, b.count, b.number, payload, b.length);
        ULONG status = kWriteBusy;
        LONG connection = -1;
        for (ULONG attempt = 0; attempt < kMaxRetries; ++attempt) {
            if (sendStop_) {
                interruptedHere();
                return;
            }
            if (!Present()) {
                status = kStatusGone;
                break;
            }
            if (connectionLost_) {
                status = kStatusNoConnection;
                break;
            }
            if (!WaitForConnection()) {
                connectionLost_ = true;
                NotifyReconnectError();
                status = kStatusNoConnection;
                break;
            }
            // A bus reset ended the connection the message's first blocks went on, and the unit
            // dropped them with it: the rest of the message cannot complete on a new one.
            connection = connectGeneration_;
            if (b.number > 1 && connection != messageConnection_) {
                status = kStatusNoConnection;
                break;
            }
            ULONG l = length;
            // In the connection's generation: a block taken in a later one would reach a unit
            // that dropped the connection with the reset, and be lost without an error.
            if (connection >= 0)
                status = jmdasync1394::WriteDeviceBlockInGeneration(binding_.device, ULONG(connection), ULONG(binding_.address),
                                                                    ULONG(binding_.address >> 32), &l, packet);
            else status = binding_.device->WriteBlock(ULONG(binding_.address), ULONG(binding_.address >> 32), &l, packet);
            if (status == 0 || (status != kWriteBusy && (b.number > 1 || !ResetSince(connection)))) break;
            // Busy, or a first block refused for a reset the port has not caught up with yet:
            // nothing of the message reached the unit, it goes again (on the new connection).
            pause.Wait(kRetryPauseMs);
        }
        if (status == 0 && b.number == 1) messageConnection_ = connection;
        if (sendStop_) {
            interruptedHere();
            return;
        }
        if (status != 0) {
            // The rest of the message goes; a message still being queued ends with E_FAIL and
            // is reported once.
            DropSendMessage(b);
            NotifySendResult(false, b.type, b.context);
        } else if (b.number == b.count) {
            NotifySendResult(true, b.type, b.context);
        }
    }
}

// The connected event, and the connection made in the generation the bus is in: after a reset
// the event stays set until the port's bus-reset worker clears it, and a block written meanwhile
// would reach a unit that has already dropped the connection. At most 3000 ms.
bool CVekAsyncPort::WaitForConnection()
{
    CComSingleEvent pause;
    const ULONG64 end = Tick() + kConnectionWaitMs;
    for (;;) {
        const ULONG64 now = Tick();
        if (!connected_.Wait(DWORD(now < end ? end - now : 0))) return false;
        ULONG gen = 0;
        const ULONG e = binding_.device->GetParent()->GetBusGeneration(&gen);
        if (e == 0 && LONG(gen) == connectGeneration_) return true;
        if (e != 0 && e != lib1394::status::kBusy) return true;  // not known: the write tells
        if (Tick() >= end) return false;
        pause.Wait(kRetryPauseMs);
    }
}

// Whether the bus has reset since the connection of that generation was made (the bus driver's
// own generation, ahead of the node records until the reset was processed).
bool CVekAsyncPort::ResetSince(LONG connection)
{
    C1394Interface* i = Interface();
    ULONG gen = 0;
    return i && lib1394::GetTopologyGeneration(i->driverHandle(), &gen) == 0 && LONG(gen) != connection;
}

HRESULT CVekAsyncPort::StopSending()
{
    stopDone_.Reset();
    stopping_ = true;
    CLock g(connectionLock_);
    HRESULT result = S_OK;
    bool queued;
    {
        CLock q(sendQueueLock_);
        queued = !sendQueue_.empty();
    }
    if (queued) interrupted_.Reset();
    if (queueing_) {
        queueingDone_.Reset();
        ringWaitAbort_ = true;
        queueAbort_ = true;
        ringSpace_.Set();
        queueingDone_.Wait(kStopWaitMs);
    }
    {
        CLock q(sendQueueLock_);
        queued = !sendQueue_.empty();
    }
    if (queued) {
        sendResult_ = S_FALSE;
        sendStop_ = true;
        connectionLock_.Leave();
        const HRESULT s = sendWorker_.StopThread();
        connectionLock_.Enter();
        if (FAILED(s)) {
            interrupted_.Set();
            sendResult_ = S_OK;
            sendStop_ = false;
            result = s;
        } else {
            sendResult_ = S_FALSE;  // again: the worker may have reported a block before it saw the stop
            sendDone_.Set();
            connectionLock_.Leave();
            interrupted_.Wait(kStopWaitMs);
            connectionLock_.Enter();
            std::vector<ULONG_PTR> failed;
            {
                CLock q(sendQueueLock_);
                ringRead_ = ringWrite_ = 0;
                ringFree_ = kRingBytes;
                // No reports when a blocking Output is stopped too: read its flag first, it is
                // cleared only after the Output set the interrupted flag.
                const bool blocking = blockingOutput_ || blockingInterrupted_;
                if (!blocking) {
                    if (interruptedBlock_.type == VEK_OUTPUT_REPORTED && interruptedBlock_.number == interruptedBlock_.count)
                        failed.push_back(interruptedBlock_.context);
                    for (const SendBlock& b : sendQueue_)
                        if (b.type == VEK_OUTPUT_REPORTED && b.number == b.count) failed.push_back(b.context);
                }
                sendQueue_.clear();
            }
            for (ULONG_PTR c : failed) Notify(VAE_PORT_SENDRESULT, VAE_PORT_SENDRESULT, 0, c);
            sendStop_ = false;
            (void)sendWorker_.StartThreadSuspended(0);  // a worker that does not start leaves the port unable to send
        }
    }
    ringWaitAbort_ = false;
    ringSpace_.Set();
    connectionLock_.Leave();
    stopping_ = false;
    stopDone_.Set();
    connectionLock_.Enter();  // balanced by the scope lock
    return result;
}

HRESULT CVekAsyncPort::Reset(ULONG flags)
{
    blockingInterrupted_ = false;
    interruptedBlock_ = {ULONG(-1), 0, 0, 0, 0};
    HRESULT result = S_OK;
    if (flags & VEK_RESET_SEND) {
        bool busy;
        {
            CLock q(sendQueueLock_);
            busy = !sendQueue_.empty() || queueing_;
        }
        if (busy) {
            result = StopSending();
            if (FAILED(result)) return result;
        }
    }
    if (flags & VEK_RESET_RECEIVE) {
        CLock r(receiveLock_);
        CLock d(deliveryLock_);
        if (prevNumOfBlocks_ != prevBlockNumber_ || freeSlots_ != kSlots) {
            deliveryAbort_ = true;
            discard_ = true;
            DiscardMessage();
            CLock q(receiveQueueLock_);
            head_ = tail_ = 0;
            freeSlots_ = kSlots;
            slotFree_.Set();
        }
    }
    return result;
}

// ---- Receiving ----

void CVekAsyncPort::CallbackReceiveData(lib1394::C1394AddressSpace*, USHORT bus, USHORT node, ULONG, ULONG, ULONG length, const BYTE* data,
                                        void* context)
{
    static_cast<CVekAsyncPort*>(context)->ReceiveData(USHORT(bus << 6 | node), length, data);
}

void CVekAsyncPort::ReceiveData(USHORT sourceNode, ULONG length, const BYTE* data)
{
    if (length <= 12 || !data || std::memcmp(data, kMagic, 4) != 0) return;
    // Responses and data count only from the unit's current node.
    if ((sourceNode & 0x3F) != (unitNode_ & 0x3F)) return;
    if (data[4] == kKindControl) {
        if (length != kResponseBytes) return;
        AsyncResponse r;
        std::memcpy(&r, data, sizeof r);
        if (r.type != kTypeConnectResponse && r.type != kTypeDisconnectResponse) return;
        responseCode_ = r.code;
        response_.Set();
        return;
    }
    if (data[4] != kKindData || data[5] != 0) return;
    if (length > kReplySpaceBytes) return;
    AsyncDataHeader h;
    std::memcpy(&h, data, sizeof h);
    const ULONG l = h.length.get();
    if (l > kMaxPayload || length != DataPacketBytes(l) || h.blockCount == 0 || h.blockNumber == 0 || h.blockNumber > h.blockCount) return;
    HandOverBlock(length, data);
}

void CVekAsyncPort::HandOverBlock(ULONG length, const BYTE* packet)
{
    if (destroying_) return;
    ULONG observers;
    {
        CLock g(observerLock_);
        observers = dataObservers_;
        if (observers && waitFirst_) {
            if (packet[9] != 1) return;
            waitFirst_ = false;
        }
    }
    if (!observers) {
        // Read under the observer lock, released before the receive locks (the lock orders never meet).
        CLock r(receiveLock_);
        CLock d(deliveryLock_);
        if (prevNumOfBlocks_ != prevBlockNumber_) {
            deliveryAbort_ = true;
            DiscardMessage();
            CLock q(receiveQueueLock_);
            head_ = tail_ = 0;
            freeSlots_ = kSlots;
        }
        blockArrived_.Set();
        return;
    }
    pendingLength_ = length;
    pendingBlock_ = packet;
    blockConsumed_.Reset();
    readWorker_.Wake();
    blockConsumed_.Wait();
}

void CVekAsyncPort::StoreReceivedBlock()
{
    if (!pendingBlock_) return;
    const BYTE* packet = pendingBlock_;
    const ULONG length = pendingLength_;
    pendingBlock_ = nullptr;
    {
        CLock r(receiveLock_);
        if (discard_) {
            if (packet[9] != 1) {
                blockConsumed_.Set();
                return;
            }
            discard_ = false;
        }
        receiveQueueLock_.Enter();
        while (freeSlots_ == 0 && !destroying_) {
            slotFree_.Reset();
            receiveQueueLock_.Leave();
            slotFree_.Wait();
            receiveQueueLock_.Enter();
        }
        if (freeSlots_ > 0) {
            std::memcpy(queue_[tail_], packet, std::min(length, kSlotBytes));
            queueLength_[tail_] = length;
            --freeSlots_;
            tail_ = (tail_ + 1) % kSlots;
        }
        receiveQueueLock_.Leave();
    }
    blockConsumed_.Set();
    blockArrived_.Set();  // set again after queueing: the delivery worker's gap wait sees it
    deliveryWorker_.Wake();
}

void CVekAsyncPort::DiscardMessage()
{
    assembly_.clear();
    assembly_.shrink_to_fit();
    deliveryCopy_.clear();
    deliveryCopy_.shrink_to_fit();
    assembled_ = 0;
    prevNumOfBlocks_ = prevBlockNumber_ = 0;
}

void CVekAsyncPort::AdvanceReceiveQueue()
{
    CLock q(receiveQueueLock_);
    const BYTE count = queue_[head_][8], number = queue_[head_][9];
    head_ = (head_ + 1) % kSlots;
    ++freeSlots_;
    while (freeSlots_ < kSlots && queue_[head_][8] == count && queue_[head_][9] >= number && queue_[head_][9] != 1) {
        head_ = (head_ + 1) % kSlots;
        ++freeSlots_;
    }
    if (freeSlots_ == kSlots) discard_ = true;
    slotFree_.Set();
}

void CVekAsyncPort::ProcessReceivedData()
{
    if (!deliveryLock_.TryEnter()) return;
    deliveryAbort_ = false;
    for (;;) {
        ULONG c, k, l;
        {
            CLock q(receiveQueueLock_);
            if (freeSlots_ == kSlots || deliveryAbort_) break;
            c = queue_[head_][8];
            k = queue_[head_][9];
            l = ULONG(queue_[head_][10]) << 8 | queue_[head_][11];
        }
        const bool inProgress = prevBlockNumber_ != prevNumOfBlocks_;
        bool start = false;
        if (!inProgress) {
            if (k != 1) {
                DiscardMessage();
                NotifyReceiveError();
                AdvanceReceiveQueue();
                continue;
            }
            start = true;
        } else if (k == 1) {
            DiscardMessage();
            NotifyReceiveError();
            start = true;
        } else if (k != prevBlockNumber_ + 1 || c != prevNumOfBlocks_ || assembly_.empty()) {
            DiscardMessage();
            NotifyReceiveError();
            AdvanceReceiveQueue();
            continue;
        }
        if (start) {
            try {
                assembly_.assign(std::size_t(c) * kMaxPayload, 0);
                deliveryCopy_.assign(std::size_t(c) * kMaxPayload, 0);
            } catch (const std::bad_alloc&) {
                DiscardMessage();
                NotifyReceiveError();
                AdvanceReceiveQueue();
                continue;
            }
            assembled_ = 0;
        }
        {
            CLock q(receiveQueueLock_);
            std::memcpy(assembly_.data() + assembled_, queue_[head_] + sizeof(AsyncDataHeader), l);
            assembled_ += l;
            head_ = (head_ + 1) % kSlots;
            ++freeSlots_;
            slotFree_.Set();
        }
        if (k == c) {
            std::memcpy(deliveryCopy_.data(), assembly_.data(), assembled_);
            VekAsyncData detail{assembled_, assembly_.data()};
            std::vector<IVekAsyncPortObserver*> snapshot;
            {
                CLock walk(dataWalkLock_);
                dataWalkingThread_ = GetCurrentThreadId();
                {
                    CLock g(observerLock_);
                    for (auto& [o, m] : observers_)
                        if (m & VAE_PORT_DATA) {
                            o->AddRef();
                            snapshot.push_back(o);
                        }
                }
                for (IVekAsyncPortObserver* o : snapshot) {
                    if (!deliveryAbort_) {
                        (void)o->Event(this, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&detail), 0);  // results are ignored
                        std::memcpy(assembly_.data(), deliveryCopy_.data(), assembled_);
                    }
                    o->Release();
                }
                dataWalkingThread_ = 0;
            }
            if (deliveryAbort_) break;
            DiscardMessage();
        } else {
            prevNumOfBlocks_ = c;
            prevBlockNumber_ = k;
        }
    }
    if (deliveryAbort_) {
        deliveryAbort_ = false;
        deliveryLock_.Leave();
        return;
    }
    bool waitGap;
    {
        // The event is cleared under the queue lock, before the queue is looked at: a block
        // stored after the look sets it again afterwards, and the wait does not miss it.
        CLock q(receiveQueueLock_);
        waitGap = prevBlockNumber_ != prevNumOfBlocks_ && freeSlots_ == kSlots;
        if (waitGap) blockArrived_.Reset();
    }
    if (waitGap) {
        deliveryLock_.Leave();
        if (blockArrived_.Wait(kBlockGapMs)) return;  // the worker is woken again for the block
        CLock d(deliveryLock_);
        bool still;
        {
            CLock q(receiveQueueLock_);
            still = prevBlockNumber_ != prevNumOfBlocks_ && freeSlots_ == kSlots;
        }
        if (still) {
            DiscardMessage();
            discard_ = true;
            NotifyReceiveError();
        }
        return;
    }
    deliveryLock_.Leave();
}

}  // namespace jmdasync

#ifdef JMDASYNC_TEST_HOOKS
extern "C" JM_EXPORT void jmdasyncProbeSetHook(jmdasync::ProbeHook hook, void* context)
{
    jmdasync::gProbeHookContext = context;
    jmdasync::gProbeHook = hook;
}
#endif
