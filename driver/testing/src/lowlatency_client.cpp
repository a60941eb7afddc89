/*
 * Plays the client side of the driver's low-latency buffer protocol over DeviceIoControl, with
 * records in a 64-bit or a 32-bit layout. A session runs open, createBuffers, start, wait, stop,
 * dispose, close; open hands over the event handles and the addresses of two shared words,
 * createBuffers the sample buffers. The object owns that memory, which has to stay valid for as
 * long as the driver holds its addresses. An Outcome keeps a failed call (ok, error) apart from
 * the driver's own answer (status).
 */
#include "jmdbus/testing/lowlatency_client.h"

#include <cstring>

namespace jmdbus::testing {
namespace {

// T has to be a plain record, since memset writes over its whole storage. Padding is cleared too,
// which matters to sendBuffers because it compares entire records byte by byte.
template <class T>
std::unique_ptr<T> zeroed()
{
    auto p = std::make_unique<T>();
    std::memset(p.get(), 0, sizeof(T));
    return p;
}

}  // namespace

LowLatencyTestClient::LowLatencyTestClient(HANDLE device, Options options)
    : device_(device), options_(options), outputs_(JMDBUS_ASIO_MAX_CHANNELS), inputs_(JMDBUS_ASIO_MAX_CHANNELS)
{
    // Auto-reset, as the ASIO driver makes them.
    for (HANDLE& e : events_) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    words_ = static_cast<volatile ULONG*>(allocate(2 * sizeof(ULONG)));
}

LowLatencyTestClient::~LowLatencyTestClient()
{
    // The driver lets go of the buffers and words before they are freed.
    if (opened_) {
        // A dispose that succeeds has already emptied the slots, so freeBuffers below then finds
        // nothing to release.
        stop();
        dispose();
        close();
    }
    freeBuffers();
    release(const_cast<ULONG*>(words_), 2 * sizeof(ULONG));
    for (HANDLE e : events_) {
        if (e) CloseHandle(e);
    }
}

void* LowLatencyTestClient::allocate(size_t bytes)
{
    // VirtualAlloc gives memory the driver can lock: the arena under simhost, and below 4 GiB in a
    // 32-bit process.
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void LowLatencyTestClient::release(void* p, size_t)
{
    // MEM_RELEASE demands a size of 0 and the base address from VirtualAlloc, which is why the
    // byte count passed in goes unused.
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}

void LowLatencyTestClient::freeBuffers()
{
    for (auto* list : {&outputs_, &inputs_}) {
        for (void*& p : *list) {
            release(p, bufferBytes_);
            // Cleared slots let this run again, as dispose followed by the destructor does,
            // without a double release.
            p = nullptr;
        }
    }
    length_ = 0;
    bufferBytes_ = 0;
}

void* LowLatencyTestClient::outputBuffer(ULONG channel) const
{
    return channel < outputs_.size() ? outputs_[channel] : nullptr;
}

void* LowLatencyTestClient::inputBuffer(ULONG channel) const
{
    return channel < inputs_.size() ? inputs_[channel] : nullptr;
}

// ---- the client record ---------------------------------------------------------------------------

template <class Record>
LowLatencyTestClient::Outcome LowLatencyTestClient::clientInfo(ULONG code, bool open, Info* info)
{
    auto r = zeroed<Record>();
    if (open) {
        r->BufferSwitchEvent = reinterpret_cast<ULONG_PTR>(events_[ASIO_EVENT_BUFFER_SWITCH]);
        r->ResetRequestEvent = reinterpret_cast<ULONG_PTR>(events_[ASIO_EVENT_RESET_REQUEST]);
        r->BufferSizeChangeEvent = reinterpret_cast<ULONG_PTR>(events_[ASIO_EVENT_BUFFER_SIZE_CHANGE]);
        r->SampleRateChangeEvent = reinterpret_cast<ULONG_PTR>(events_[ASIO_EVENT_SAMPLE_RATE_CHANGE]);
        r->SendSampleBits = options_.sendBits;
        r->ReceiveSampleBits = options_.receiveBits;
        r->SwitchCounterAddress = reinterpret_cast<ULONG_PTR>(words_);
        r->HalfOffsetAddress = reinterpret_cast<ULONG_PTR>(words_ + 1);
    }
    Outcome o;
    DWORD bytes = 0;
    o.ok = DeviceIoControl(device_, code, r.get(), sizeof(Record), r.get(), sizeof(Record), &bytes, nullptr);
    o.error = o.ok ? 0 : GetLastError();
    // On a failed call *info stays untouched; once the call succeeds it is filled even if status
    // reports a refusal.
    if (!o.ok) return o;
    o.status = r->Status;
    if (info) {
        *info = Info{};
        info->sampleRate = r->SampleRate;
        info->rateCount = r->RateCount;
        std::memcpy(info->rates, r->Rates, sizeof info->rates);
        info->bufferLength = r->BufferLength;
        info->transmitBuffering = r->TransmitBuffering;
        info->receiveBuffering = r->ReceiveBuffering;
        info->outputCount = r->OutputCount;
        std::memcpy(info->outputNames, r->OutputNames, sizeof info->outputNames);
        std::memcpy(info->outputDeviceNumbers, r->OutputDeviceNumbers, sizeof info->outputDeviceNumbers);
        info->inputCount = r->InputCount;
        std::memcpy(info->inputNames, r->InputNames, sizeof info->inputNames);
        info->samples32Bit = r->Samples32Bit;
        info->status = r->Status;
    }
    return o;
}

LowLatencyTestClient::Outcome LowLatencyTestClient::getInfo(Info* info)
{
    return options_.form == Form::Bits64 ? clientInfo<JMDBUS_ASIO_CLIENT_INFO64>(IOCTL_JMDBUS_ASIO_GET_INFO64, false, info)
                                         : clientInfo<JMDBUS_ASIO_CLIENT_INFO32>(IOCTL_JMDBUS_ASIO_GET_INFO32, false, info);
}

LowLatencyTestClient::Outcome LowLatencyTestClient::open(Info* info)
{
    const Outcome o = options_.form == Form::Bits64 ? clientInfo<JMDBUS_ASIO_CLIENT_INFO64>(IOCTL_JMDBUS_ASIO_OPEN64, true, info)
                                                    : clientInfo<JMDBUS_ASIO_CLIENT_INFO32>(IOCTL_JMDBUS_ASIO_OPEN32, true, info);
    // The destructor sends its requests only when this is set, so a refused open leads to no stop,
    // dispose or close.
    if (o.done()) opened_ = true;
    return o;
}

// ---- buffers -------------------------------------------------------------------------------------

template <class Record>
LowLatencyTestClient::Outcome LowLatencyTestClient::sendBuffers(ULONG code, const BufferRequest& b)
{
    auto r = zeroed<Record>();
    r->BufferLength = b.bufferLength;
    using Address = decltype(r->Outputs[0].Address);
    for (ULONG j = 0; j < JMDBUS_ASIO_MAX_CHANNELS; ++j) {
        r->OutputUsed[j] = b.outputUsed[j];
        r->OutputDeviceNumbers[j] = b.outputDeviceNumbers[j];
        // The cast narrows to the width of the record's field: with a 32-bit field, 0x123456000
        // would arrive as 0x23456000, so buffers for that form must lie below 4 GiB.
        r->Outputs[j].Address = static_cast<Address>(b.outputs[j]);
        r->InputUsed[j] = b.inputUsed[j];
        r->Inputs[j].Address = static_cast<Address>(b.inputs[j]);
    }
    auto sent = zeroed<Record>();
    std::memcpy(sent.get(), r.get(), sizeof(Record));
    Outcome o;
    DWORD bytes = 0;
    o.ok = DeviceIoControl(device_, code, r.get(), sizeof(Record), r.get(), sizeof(Record), &bytes, nullptr);
    o.error = o.ok ? 0 : GetLastError();
    if (!o.ok) return o;
    o.status = r->Status;
    // Everything but the status comes back as it went: the driver keeps the client's addresses.
    sent->Status = r->Status;
    // 0xBAD replaces whatever the driver answered, so a changed field shows up even when the
    // request was accepted.
    if (std::memcmp(sent.get(), r.get(), sizeof(Record)) != 0) o.status = 0xBADu;
    return o;
}

LowLatencyTestClient::Outcome LowLatencyTestClient::createBuffers(ULONG length, const std::vector<ULONG>& outputs,
                                                                  const std::vector<ULONG>& inputs,
                                                                  const std::function<void(BufferRequest&)>& fill)
{
    // Pointers taken earlier from outputBuffer or inputBuffer are dead from here on, even if the
    // new request is refused.
    freeBuffers();
    Info info;
    getInfo(&info);
    auto b = std::make_unique<BufferRequest>();
    b->bufferLength = length;
    // Four bytes per sample: a length of 64 gives 256 bytes for each channel.
    bufferBytes_ = static_cast<size_t>(length) * 4;
    for (ULONG c : outputs) {
        if (c >= JMDBUS_ASIO_MAX_CHANNELS) continue;
        // VirtualAlloc fails for 0 bytes, so a length of 0 still asks for 4 and the request can
        // carry a real address.
        outputs_[c] = allocate(bufferBytes_ ? bufferBytes_ : 4);
        // The mark is the channel plus one, so channel 0 sends 1 and differs from an unused slot's
        // 0.
        b->outputUsed[c] = c + 1;
        b->outputDeviceNumbers[c] = info.outputDeviceNumbers[c];
        b->outputs[c] = reinterpret_cast<ULONG_PTR>(outputs_[c]);
    }
    for (ULONG c : inputs) {
        if (c >= JMDBUS_ASIO_MAX_CHANNELS) continue;
        inputs_[c] = allocate(bufferBytes_ ? bufferBytes_ : 4);
        b->inputUsed[c] = c + 1;
        b->inputs[c] = reinterpret_cast<ULONG_PTR>(inputs_[c]);
    }
    // The hook runs last and can override any field of the request; the allocations and length_
    // still follow the length argument.
    if (fill) fill(*b);
    const Outcome o = options_.form == Form::Bits64 ? sendBuffers<JMDBUS_ASIO_BUFFER_INFO64>(IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64, *b)
                                                    : sendBuffers<JMDBUS_ASIO_BUFFER_INFO32>(IOCTL_JMDBUS_ASIO_CREATE_BUFFERS32, *b);
    if (o.done()) length_ = length;
    else freeBuffers();
    return o;
}

// ---- the status-word codes -----------------------------------------------------------------------

LowLatencyTestClient::Outcome LowLatencyTestClient::statusCode(ULONG code)
{
    // All ones go in, so a call that succeeds without writing a status is visible as 0xFFFFFFFF.
    ULONG status = 0xFFFFFFFFu;
    Outcome o;
    DWORD bytes = 0;
    o.ok = DeviceIoControl(device_, code, &status, sizeof status, &status, sizeof status, &bytes, nullptr);
    o.error = o.ok ? 0 : GetLastError();
    if (o.ok) o.status = status;
    return o;
}

LowLatencyTestClient::Outcome LowLatencyTestClient::dispose()
{
    const Outcome o = statusCode(IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS);
    // After a refusal the driver may still use the buffers, so they stay allocated.
    if (o.done()) freeBuffers();
    return o;
}

LowLatencyTestClient::Outcome LowLatencyTestClient::start()
{
    return statusCode(IOCTL_JMDBUS_ASIO_START);
}

LowLatencyTestClient::Outcome LowLatencyTestClient::stop()
{
    return statusCode(IOCTL_JMDBUS_ASIO_STOP);
}

LowLatencyTestClient::Outcome LowLatencyTestClient::close()
{
    const Outcome o = statusCode(IOCTL_JMDBUS_ASIO_CLOSE);
    if (o.done()) opened_ = false;
    return o;
}

BOOL LowLatencyTestClient::reload()
{
    DWORD bytes = 0;
    return DeviceIoControl(device_, IOCTL_JMDBUS_ASIO_RELOAD, nullptr, 0, nullptr, 0, &bytes, nullptr);
}

int LowLatencyTestClient::wait(DWORD milliseconds)
{
    const DWORD r = WaitForMultipleObjects(4, events_, FALSE, milliseconds);
    // The index is the one the ASIO_EVENT_ constants use in events_. If several events are set,
    // the lowest index is returned and only that one is reset. A timeout (258) or a failed wait
    // gives -1.
    return r < WAIT_OBJECT_0 + 4 ? int(r - WAIT_OBJECT_0) : -1;
}

}  // namespace jmdbus::testing
