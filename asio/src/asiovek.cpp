/*
 * Puts the ASIO interface in front of the bus driver: calls that need the driver become
 * DeviceIoControl requests on one bus handle, and their replies are kept as members. init finds a
 * bus interface with channels, creates the events and the two cells the driver writes, opens the
 * low-latency client and starts the notification thread. createBuffers then hands page-allocated
 * buffers to the driver, start and stop switch the streaming, and disposeBuffers takes the buffers
 * back. Channel counts, rates, buffer size and position are shared with the notification thread
 * under stateLock_. Memory given to the driver is freed after the driver has been told to let go
 * of it, so the order of the tear-down steps matters.
 */
#include "asiovek.h"

#include <mmsystem.h>
#include <shellapi.h>
#include <winreg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "samples.h"

namespace jmdasio {
namespace {

// The driver's string table.
constexpr int kStringOpenFailed = 103;
constexpr int kStringInitFailed = 104;
constexpr int kStringNoMemory = 105;
constexpr int kStringInUse = 106;

// An unknown id gives an empty text rather than null, so setError can format the result without a
// check.
const char* stringOf(int id)
{
    switch (id) {
    case kStringOpenFailed:
        return "Device could not be opened.";
    case kStringInitFailed:
        return "Failed to initialize.";
    case kStringNoMemory:
        return "There is not enough memory.";
    case kStringInUse:
        return "Driver is in use.";
    default:
        return "";
    }
}

// Retries come on top of the first attempt, so readSystemInfo asks at most four times.
constexpr std::uint32_t kSystemInfoRetries = 3;

// Null when memory is short, so callers test the result before use. The memset writes over the
// whole object, which suits plain records only: a T with a constructor, virtual methods or owning
// members would be damaged by it.
template <class T>
std::unique_ptr<T> zeroed()
{
    auto p = std::unique_ptr<T>(new (std::nothrow) T);
    if (p) std::memset(p.get(), 0, sizeof(T));
    return p;
}

// A 32-byte text field up to its first zero, or all 32 bytes.
std::size_t fieldLength(const char* field)
{
    return strnlen(field, JMDBUS_TEXT_LENGTH);
}

// Fresh pages from the system are zero-filled, which gives silent buffers and cells that start at
// 0. Memory obtained here goes back through freePages, not through delete or free.
void* allocatePages(std::size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// Null is accepted, so tear-down code can pass slots that were never filled. MEM_RELEASE demands a
// size of 0 and the exact address VirtualAlloc returned, so the start of the block has to be kept.
void freePages(void* p)
{
    if (p) (void)VirtualFree(p, 0, MEM_RELEASE);  // nothing to do when the address was not ours
}

}  // namespace

// Construction cannot report a failure itself, so a missing system-info cache is found here and
// told through *hr while the object is still returned. If the object itself cannot be allocated
// the result is null and *hr stays as it was.
CUnknown* AsioVek::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    auto* object = new (std::nothrow) AsioVek(outer);
    if (object && !object->systemInfo_) *hr = E_OUTOFMEMORY;
    return object;
}

// The registry is read at construction, so the install path that controlPanel needs is known even
// if init was never called or failed.
AsioVek::AsioVek(IUnknown* outer) : CUnknown(outer), systemInfo_(zeroed<JMDBUS_SYSTEM_INFO>())
{
    readMachineValues();
}

AsioVek::~AsioVek()
{
    // A failed init has already closed and freed what it made and leaves the flag false, so there
    // is nothing to undo in that case.
    if (initialised_) {
        // The thread ends before anything it uses goes; the results of the tear-down steps change
        // nothing: everything goes.
        (void)stop();
        stopNotificationThread();
        (void)disposeBuffers();
        initialised_ = false;
        for (HANDLE& e : events_) {
            if (e) CloseHandle(e);
            e = nullptr;
        }
        // Closing the handle ends the bus driver's low-latency client, which lets go of the
        // buffers and cells; only then are they freed (also buffers a disposeBuffers refused to
        // free because the units had gone).
        if (bus_ != INVALID_HANDLE_VALUE) CloseHandle(bus_);
        bus_ = INVALID_HANDLE_VALUE;
        freeLocalBuffers();
        freePages(const_cast<ULONG*>(cells_));
        cells_ = nullptr;
    }
}

// ASIO has no interface id of its own: hosts pass the driver's class id as the interface id, hence
// the first comparison.
HRESULT AsioVek::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, CLSID_AsioVek)) {
        *ppv = static_cast<IASIO*>(this);
        AddRef();
        return S_OK;
    }
    if (IsEqualIID(riid, IID_IUnknown) && !aggregated()) {
        // Not aggregated, the object's own unknown is its IASIO (the same operations).
        *ppv = static_cast<IASIO*>(this);
        // Without an outer object the count is this object's own, so the non-delegating call is
        // the matching one. The class-id branch uses AddRef, which follows the outer object when
        // there is one.
        NonDelegatingAddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void AsioVek::setError(int stringId)
{
    std::snprintf(errorText_, sizeof errorText_, "%s", stringOf(stringId));
}

// Values that are missing or unreadable leave the members at their defaults; nothing here is
// reported as an error.
void AsioVek::readMachineValues()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ | kMachineView, &key) == ERROR_SUCCESS) {
        // One byte is held back for the terminator, because a registry string may be stored
        // without its final zero.
        DWORD type = 0, size = sizeof installPath_ - 1;
        if (RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(installPath_), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            installPath_[std::min<DWORD>(size, sizeof installPath_ - 1)] = 0;
            installFound_ = installPath_[0] != 0;
        } else {
            // A failed or wrongly typed read may have left bytes in the buffer, so the path is
            // emptied again and installFound_ stays as it was.
            installPath_[0] = 0;
        }
        RegCloseKey(key);
    }
    const std::string asio = std::string(kMachineKey) + "\\ASIO";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, asio.c_str(), 0, KEY_READ | kMachineView, &key) == ERROR_SUCCESS) {
        // Reads into a local first and passes the value on only when exactly four bytes came back,
        // so a shorter or longer value cannot leave the default half overwritten.
        const auto dword = [&](const char* name, DWORD& out) {
            DWORD v = 0, type = 0, size = sizeof v;
            if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS && size == sizeof v)
                out = v;
        };
        dword(kMmcssEnableValue, mmcssDefault_);
        dword(kMmcssPriorityValue, mmcssPriorityDefault_);
        RegCloseKey(key);
    }
}

// ---- requests ------------------------------------------------------------------------------------

bool AsioVek::readClientInfo(ClientInfo& info, ULONG* status)
{
    // The same record serves as request and reply, so it is cleared first and nothing left in it
    // from an earlier use reaches the driver.
    std::memset(&info, 0, sizeof info);
    DWORD bytes = 0;
    const BOOL ok = DeviceIoControl(bus_, kAsioGetInfo, &info, sizeof info, &info, sizeof info, &bytes, nullptr);
    // 0xFFFFFFFF marks a request that failed as a whole, as opposed to one the driver answered
    // with a status of its own.
    if (status) *status = ok ? info.Status : 0xFFFFFFFFu;
    return ok && info.Status == JMDBUS_ASIO_STATUS_SUCCESS;
}

// The counts are cut to kMaxChannels because they later bound indexes into arrays of that size.
// outputValues_ keeps the driver's device number for each output, which createBuffers puts back
// into its record.
void AsioVek::takeChannels(const ClientInfo& info)
{
    std::lock_guard g(stateLock_);
    outputCount_ = std::min<ULONG>(info.OutputCount, kMaxChannels);
    inputCount_ = std::min<ULONG>(info.InputCount, kMaxChannels);
    std::memcpy(outputNames_, info.OutputNames, sizeof outputNames_);
    std::memcpy(inputNames_, info.InputNames, sizeof inputNames_);
    std::memcpy(outputValues_, info.OutputDeviceNumbers, sizeof outputValues_);
}

// Clearing the table first means a shorter list leaves no rates of the longer one behind it.
// Searches stop at rateCount_, so the zeros are not taken for rates.
void AsioVek::takeRates(const ClientInfo& info)
{
    std::lock_guard g(stateLock_);
    std::memset(rates_, 0, sizeof rates_);
    rateCount_ = std::min<ULONG>(info.RateCount, JMDBUS_MAX_RATES);
    std::memcpy(rates_, info.Rates, std::size_t(rateCount_) * sizeof(ULONG));
}

// One ULONG travels both ways. A request that fails outright yields 0xFFFFFFFF, so callers that
// care about the result need just one comparison, with the success code.
ULONG AsioVek::statusRequest(ULONG code)
{
    ULONG status = 0xFFFFFFFFu;
    DWORD bytes = 0;
    if (!DeviceIoControl(bus_, code, &status, sizeof status, &status, sizeof status, &bytes, nullptr)) return 0xFFFFFFFFu;
    return status;
}

// Success takes two things: the request went through, and the driver's status in the reply is
// good. The reply overwrites c, so a caller cannot reuse it as the original command.
bool AsioVek::configCommand(JMDBUS_CONFIG_COMMAND& c)
{
    DWORD bytes = 0;
    return DeviceIoControl(bus_, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &bytes, nullptr) &&
           c.Status == JMDBUS_STATUS_SUCCESS;
}

// Keeps the last full record with the generation it belongs to. Each call asks for the current
// generation first and repeats the large request only when that number has changed; otherwise the
// caller gets a copy of the cached record.
bool AsioVek::readSystemInfo(JMDBUS_SYSTEM_INFO& out)
{
    if (!systemInfo_) return false;
    // The bus driver refuses the request (87) only for a short buffer; the buffer here is always
    // whole, so an 87 is retried a few times and then counts as the read's failure.
    for (std::uint32_t attempt = 0; attempt <= kSystemInfoRetries; ++attempt) {
        // Asked again on each attempt, so a retry carries the generation that holds at that moment
        // and not the one the refused request was made with.
        ULONG generation = 0;
        DWORD bytes = 0;
        if (!DeviceIoControl(bus_, IOCTL_JMDBUS_GET_GENERATION, &generation, sizeof generation, &generation, sizeof generation, &bytes,
                             nullptr))
            return false;
        if (systemInfoValid_ && generation == systemInfoGeneration_) {
            std::memcpy(&out, systemInfo_.get(), sizeof out);
            return true;
        }
        std::memset(&out, 0, sizeof out);
        out.Header.Generation = generation;
        if (DeviceIoControl(bus_, IOCTL_JMDBUS_GET_SYSTEM_INFO, &out, sizeof out, &out, sizeof out, &bytes, nullptr)) {
            // Counts past their limits are cut before anything indexes with them.
            out.DeviceCount = std::min<ULONG>(out.DeviceCount, JMDBUS_MAX_DEVICES);
            for (ULONG u = 0; u < out.DeviceCount; ++u) {
                JMDBUS_DEVICE_ENTRY& d = out.Devices[u];
                d.ClockSources.Count = std::min<ULONG>(d.ClockSources.Count, JMDBUS_MAX_CLOCK_SOURCES);
                d.StreamCount = std::min<ULONG>(d.StreamCount, JMDBUS_MAX_DEVICE_STREAMS);
            }
            // The copy is stored after the counts were cut, so a later answer from the cache has
            // the same limits as a fresh one. The valid flag goes up last, once record and
            // generation belong together.
            std::memcpy(systemInfo_.get(), &out, sizeof out);
            systemInfoGeneration_ = generation;
            systemInfoValid_ = true;
            return true;
        }
        // Only ERROR_INVALID_PARAMETER, the 87 above, leads to another round; other errors end the
        // read at once.
        if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
    }
    return false;
}

// ---- IASIO -------------------------------------------------------------------------------------

ASIOBool AsioVek::init(void*)
{
    // Clears the text of an earlier failed attempt, so getErrorMessage after a successful init
    // returns an empty string.
    errorText_[0] = 0;
    if (initialised_) return ASIOTrue;
    stopNotificationThread();

    auto info = zeroed<ClientInfo>();
    if (!info) {
        setError(kStringNoMemory);
        return ASIOFalse;
    }
    HANDLE bus = INVALID_HANDLE_VALUE;
    int n = 0;
    // Tries interfaces 0, 1, 2 and so on until one reports at least one channel. If interface 0
    // has none and interface 1 has two outputs, the loop ends with n = 1. Running out of
    // interfaces gives the open error, while a failed or different version answer ends the search
    // at once instead of moving on.
    for (;; ++n) {
        bus = openBusInterface(n, nullptr);
        if (bus == INVALID_HANDLE_VALUE) {
            setError(kStringOpenFailed);
            return ASIOFalse;
        }
        ULONG version = 0;
        DWORD bytes = 0;
        if (!DeviceIoControl(bus, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, &version, sizeof version, &bytes, nullptr) ||
            bytes != sizeof version || version != JMDBUS_INTERFACE_VERSION) {
            CloseHandle(bus);
            setError(kStringInitFailed);
            return ASIOFalse;
        }
        // readClientInfo works on bus_, so the member is set before the interface is accepted and
        // taken back if it has no channels.
        bus_ = bus;
        const bool described = readClientInfo(*info);
        if (described && (info->OutputCount > 0 || info->InputCount > 0)) break;
        CloseHandle(bus);
        bus_ = INVALID_HANDLE_VALUE;
    }
    busIndex_ = n;

    // Sample widths per device; the bus driver reports no 32-bit capability, so 32 becomes 24.
    const bool capable32 = info->Samples32Bit != 0;
    // Returns 16, 24 or 32 and nothing else. A configured 20 becomes 24, and 32 becomes 24 unless
    // the driver reported the capability; 16 is kept.
    const auto width = [&](const char* name) {
        DWORD bits = 24;
        (void)readDeviceConfigValue(n, name, &bits);  // missing: the default
        if (bits != 16 && bits != 24 && bits != 32) bits = 24;
        if (bits == 32 && !capable32) bits = 24;
        return bits;
    };
    sendBits_ = width("Send Sequence Bits");
    receiveBits_ = width("Recv Sequence Bits");

    // Undoes the steps from here on, in whatever state they stopped: events not yet created are
    // null and skipped, and freePages accepts null cells. The bus handle closes before the cells
    // are freed, because once the client is open the driver holds their addresses.
    const auto fail = [&](int stringId) {
        for (HANDLE& e : events_) {
            if (e) CloseHandle(e);
            e = nullptr;
        }
        CloseHandle(bus_);
        bus_ = INVALID_HANDLE_VALUE;
        freePages(const_cast<ULONG*>(cells_));
        cells_ = nullptr;
        setError(stringId);
        return ASIOFalse;
    };
    // Auto-reset events, unsignalled at first: a wait that returns consumes the signal, so the
    // waiting thread need not reset them.
    for (HANDLE& e : events_) {
        e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!e) return fail(kStringInitFailed);
    }
    // Cell 0 is the switch counter and cell 1 the half offset, both written by the bus driver. The
    // latency bench recognises this allocation by its size of two ULONGs, so a change of that size
    // breaks the bench.
    cells_ = static_cast<volatile ULONG*>(allocatePages(2 * sizeof(ULONG)));
    if (!cells_) return fail(kStringNoMemory);

    // The record still holds the reply that described the interface; it is cleared so that the
    // open request carries nothing but the fields set below.
    std::memset(info.get(), 0, sizeof *info);
    bool fits = toRecordWord(events_[ASIO_EVENT_BUFFER_SWITCH], info->BufferSwitchEvent) &&
                toRecordWord(events_[ASIO_EVENT_RESET_REQUEST], info->ResetRequestEvent) &&
                toRecordWord(events_[ASIO_EVENT_BUFFER_SIZE_CHANGE], info->BufferSizeChangeEvent) &&
                toRecordWord(events_[ASIO_EVENT_SAMPLE_RATE_CHANGE], info->SampleRateChangeEvent);
    if (!fits) return fail(kStringInitFailed);
    // An address the 32-bit record cannot carry is never cut.
    if (!toRecordWord(const_cast<ULONG*>(cells_), info->SwitchCounterAddress) ||
        !toRecordWord(const_cast<ULONG*>(cells_ + 1), info->HalfOffsetAddress))
        return fail(kStringNoMemory);
    info->SendSampleBits = sendBits_;
    info->ReceiveSampleBits = receiveBits_;
    DWORD bytes = 0;
    // The call can succeed and still carry a refusal, so the status is looked at separately. A
    // client already in use gets its own text, since the user can do something about that one.
    if (!DeviceIoControl(bus_, kAsioOpen, info.get(), sizeof *info, info.get(), sizeof *info, &bytes, nullptr))
        return fail(kStringInitFailed);
    if (info->Status == JMDBUS_ASIO_STATUS_IN_USE) return fail(kStringInUse);
    if (info->Status != JMDBUS_ASIO_STATUS_SUCCESS) return fail(kStringInitFailed);

    takeChannels(*info);
    takeRates(*info);
    sampleRate_ = info->SampleRate;
    sampleRateDouble_ = double(sampleRate_);
    // BufferLength covers both halves. With 512 here, getBufferSize reports 256 and createBuffers
    // accepts 256.
    driverBufferSize_ = info->BufferLength;
    driverBufferSizeCopy_ = info->BufferLength;
    latency1_ = info->TransmitBuffering;
    latency2_ = info->ReceiveBuffering;
    samples32_ = info->Samples32Bit != 0;

    // Started after the events, cells and reply values are in place, so the thread does not begin
    // on half-filled state. The initialised flag follows last, because the destructor takes it to
    // mean that all of this exists.
    if (startNotificationThread() != 0) return fail(kStringInitFailed);
    initialised_ = true;
    return ASIOTrue;
}

// The interface passes no length, so the caller's buffer must hold the name and its terminator.
void AsioVek::getDriverName(char* name)
{
    if (name) std::memcpy(name, kDriverName, std::strlen(kDriverName) + 1);
}

std::int32_t AsioVek::getDriverVersion()
{
    return 0x10000;
}

// Copies at most the size of errorText_, terminator included; the host's buffer must be large
// enough for that.
void AsioVek::getErrorMessage(char* string)
{
    if (string) std::memcpy(string, errorText_, strnlen(errorText_, sizeof errorText_ - 1) + 1);
}

// A second start while running changes nothing and keeps the position. Otherwise position and time
// stamp go back to zero before the driver begins to switch.
ASIOError AsioVek::start()
{
    if (started_) return ASE_OK;
    if (noChannels()) return ASE_NotPresent;
    if (!buffersExist()) return ASE_HWMalfunction;
    {
        std::lock_guard g(stateLock_);
        samplePosition_ = 0;
        timeStampHi_ = timeStampLo_ = 0;
        currentHalf_ = 0;
        lastSwitch_ = 0;
    }
    // The flag goes up before the request, so a switch that arrives before the request returns
    // already finds it set. A refusal takes it down again.
    started_ = true;
    if (!thread_) {
        (void)statusRequest(IOCTL_JMDBUS_ASIO_CLOSE);  // without its thread the client is of no use
        started_ = false;
        return ASE_HWMalfunction;
    }
    if (statusRequest(IOCTL_JMDBUS_ASIO_START) == JMDBUS_ASIO_STATUS_SUCCESS) return ASE_OK;
    started_ = false;
    return ASE_HWMalfunction;
}

// Without a running stream this is a plain success, which lets disposeBuffers and the destructor
// call it unconditionally. The flag is cleared before the wait: the other way round, a new switch
// could slip in after the wait had ended.
ASIOError AsioVek::stop()
{
    if (noChannels()) return ASE_NotPresent;
    if (started_) {
        started_ = false;
        waitForHandler();                             // a switch that saw the flag set ends first
        (void)statusRequest(IOCTL_JMDBUS_ASIO_STOP);  // the driver stops switching either way
    }
    return ASE_OK;
}

ASIOError AsioVek::getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels)
{
    if (!numInputChannels || !numOutputChannels) return ASE_InvalidParameter;
    if (noChannels()) return ASE_NotPresent;
    // Asks the driver anew instead of trusting the counts from init. The stored counts are
    // refreshed too, so later range checks agree with what the host is told here.
    auto info = zeroed<ClientInfo>();
    if (!info || !readClientInfo(*info)) return ASE_NotPresent;
    std::lock_guard g(stateLock_);
    outputCount_ = std::min<ULONG>(info->OutputCount, kMaxChannels);
    inputCount_ = std::min<ULONG>(info->InputCount, kMaxChannels);
    std::memcpy(outputValues_, info->OutputDeviceNumbers, sizeof outputValues_);
    *numInputChannels = std::int32_t(inputCount_.load());
    *numOutputChannels = std::int32_t(outputCount_.load());
    return ASE_OK;
}

ASIOError AsioVek::getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency)
{
    if (!inputLatency || !outputLatency) return ASE_InvalidParameter;
    if (noChannels()) return ASE_NotPresent;
    auto info = zeroed<ClientInfo>();
    if (!info || !readClientInfo(*info)) return ASE_NotPresent;
    ULONG input = 0, transmit = 0;
    {
        std::lock_guard g(stateLock_);
        driverBufferSize_ = info->BufferLength;
        outputCount_ = std::min<ULONG>(info->OutputCount, kMaxChannels);
        inputCount_ = std::min<ULONG>(info->InputCount, kMaxChannels);
        latency1_ = info->TransmitBuffering;
        std::memcpy(outputValues_, info->OutputDeviceNumbers, sizeof outputValues_);
        // The estimate used when the driver gives no figures: half the buffer plus 534 millionths
        // of the sample rate, rounded down. With a BufferLength of 512 at 48000 that is 256 + 25 =
        // 281 samples; the output estimate adds the transmit buffering, so 100 there makes 381.
        input = driverBufferSize_ / 2 + ULONG(std::uint64_t(sampleRate_) * 534 / 1000000);
        transmit = latency1_;
    }

    // The driver's own latency figures win over the estimate. A failure of this request is not
    // passed to the host, which then gets the estimate and ASE_OK.
    JMDBUS_STREAM_PARAMETER p;
    std::memset(&p, 0, sizeof p);
    p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_LATENCIES;
    DWORD bytes = 0;
    if (DeviceIoControl(bus_, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p, &bytes, nullptr)) {
        *inputLatency = std::int32_t(p.Values[0]);
        *outputLatency = std::int32_t(p.Values[1]);
        return ASE_OK;
    }
    *inputLatency = std::int32_t(input);
    *outputLatency = std::int32_t(input + transmit);
    return ASE_OK;
}

// Offers exactly one size, so minimum, maximum and preferred are equal and the granularity is 0.
// The stored driver size is refreshed as well, and createBuffers compares the host's size with it.
ASIOError AsioVek::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize, std::int32_t* granularity)
{
    if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
    if (noChannels()) return ASE_NotPresent;
    auto info = zeroed<ClientInfo>();
    if (!info || !readClientInfo(*info)) return ASE_NotPresent;
    std::lock_guard g(stateLock_);
    driverBufferSize_ = info->BufferLength;
    *minSize = *maxSize = *preferredSize = std::int32_t(driverBufferSize_ / 2);
    *granularity = 0;
    return ASE_OK;
}

ASIOError AsioVek::canSampleRate(ASIOSampleRate sampleRate)
{
    if (noChannels()) return ASE_NotPresent;
    // Written as a negated range so that NaN is refused too. The upper bound keeps the conversion
    // to ULONG defined; the fraction is dropped, so 44100.5 is looked up as 44100.
    if (!(sampleRate >= 0 && sampleRate < 4294967296.0)) return ASE_NoClock;
    const ULONG rate = ULONG(sampleRate);
    std::lock_guard g(stateLock_);
    return std::find(rates_, rates_ + rateCount_, rate) != rates_ + rateCount_ ? ASE_OK : ASE_NoClock;
}

ASIOError AsioVek::getSampleRate(ASIOSampleRate* sampleRate)
{
    if (!sampleRate) return ASE_InvalidParameter;
    if (noChannels()) return ASE_NotPresent;
    std::lock_guard g(stateLock_);
    *sampleRate = double(sampleRate_);
    return ASE_OK;
}

ASIOError AsioVek::setSampleRate(ASIOSampleRate sampleRate)
{
    if (noChannels()) return ASE_NotPresent;
    // In ASIO a rate of 0 asks for external synchronisation; it is accepted here without any
    // change to the rate.
    if (sampleRate == 0) return ASE_OK;
    if (!(sampleRate > 0 && sampleRate < 4294967296.0)) return ASE_NoClock;
    const ULONG rate = ULONG(sampleRate);  // truncated: 48000.7 is 48000
    {
        // The lock covers just the checks and is released before the command, which may take long;
        // holding it would block the notification thread for that time. A rate already in force
        // sends no command.
        std::lock_guard g(stateLock_);
        if (rate == sampleRate_) return ASE_OK;
        if (std::find(rates_, rates_ + rateCount_, rate) == rates_ + rateCount_) return ASE_NoClock;
    }
    auto c = zeroed<JMDBUS_CONFIG_COMMAND>();
    if (!c) return ASE_NoClock;
    c->SubCommand = JMDBUS_CMD_SET_SAMPLE_RATE;
    c->SampleRate = rate;
    // The bus driver finishes this command through the connection manager: it may take until the
    // rate is applied.
    if (!configCommand(*c)) return ASE_NoClock;
    // The remembered rate changes only once the driver has accepted the command, and both forms
    // change under one lock so that they agree.
    std::lock_guard g(stateLock_);
    sampleRate_ = rate;
    sampleRateDouble_ = double(rate);
    return ASE_OK;
}

// Numbers the clock sources of all units in one sequence: if unit 0 has three, they are 0 to 2 and
// unit 1 begins at 3. setClockSource undoes the same numbering, so the two must walk the units in
// the same order. On entry *numSources is the room in clocks, on return the number of entries
// written.
ASIOError AsioVek::getClockSources(ASIOClockSource* clocks, std::int32_t* numSources)
{
    if (noChannels()) return ASE_NotPresent;
    if (!numSources || (*numSources > 0 && !clocks)) return ASE_InvalidParameter;
    auto info = zeroed<JMDBUS_SYSTEM_INFO>();
    if (!info || !readSystemInfo(*info)) return ASE_NotPresent;
    const JMDBUS_SYSTEM_INFO& s = *info;

    // The word-clock master unit: the one with a receive stream on the master's channel, unless
    // there is no master or it is the computer's own stream; otherwise the first unit.
    ULONG master = 0;
    const LONG wcm = s.Header.WordClockMaster;
    if (wcm != JMDBUS_NO_WORD_CLOCK_MASTER && ULONG(wcm) != s.Header.HostStream.Channel) {
        for (ULONG u = 0; u < s.DeviceCount; ++u) {
            const JMDBUS_DEVICE_ENTRY& d = s.Devices[u];
            for (ULONG k = 0; k < d.StreamCount; ++k)
                if (d.Streams[k].Kind == JMDBUS_STREAM_KIND_RECEIVE && d.Streams[k].Channel == ULONG(wcm)) {
                    master = u;
                    // Ends the outer loop as well; the break alone would leave only the inner one.
                    u = s.DeviceCount;
                    break;
                }
        }
    }
    const std::int32_t wanted = std::max<std::int32_t>(*numSources, 0);
    // current stays at -1, which matches no entry, when the master unit's current index is out of
    // range or there are no units.
    std::int32_t total = 0, written = 0, current = -1;
    for (ULONG u = 0; u < s.DeviceCount; ++u) {
        const JMDBUS_DEVICE_ENTRY& d = s.Devices[u];
        // total is still the number of sources in the units before this one. With three in unit 0
        // and unit 1 as master at its index 1, current becomes 4.
        if (u == master && d.ClockSources.CurrentIndex < d.ClockSources.Count) current = total + std::int32_t(d.ClockSources.CurrentIndex);
        for (ULONG k = 0; k < d.ClockSources.Count; ++k, ++total) {
            // Once the host's array is full the counting goes on, so total and current stay right
            // while nothing more is written.
            if (written >= wanted) continue;
            ASIOClockSource& c = clocks[written++];
            std::memset(&c, 0, sizeof c);
            c.index = total;
            c.associatedChannel = 0;
            c.associatedGroup = 0;
            // Each 32-byte field up to its first zero (or whole), "%s %s", cut to 31 characters.
            std::snprintf(c.name, sizeof c.name, "%.*s %.*s", int(fieldLength(d.DeviceName)), d.DeviceName,
                          int(fieldLength(d.ClockSources.Names[k])), d.ClockSources.Names[k]);
        }
    }
    for (std::int32_t i = 0; i < written; ++i) clocks[i].isCurrentSource = clocks[i].index == current ? ASIOTrue : ASIOFalse;
    *numSources = written;
    return ASE_OK;
}

// Turns the running number back into a unit and that unit's own index. With three sources in unit
// 0 and two in unit 1, reference 4 is tested against 0 to 2, then against 3 to 4, and gives index
// 1 of unit 1. A negative or too large number matches no unit and ends in ASE_NotPresent.
ASIOError AsioVek::setClockSource(std::int32_t reference)
{
    if (noChannels()) return ASE_NotPresent;
    auto info = zeroed<JMDBUS_SYSTEM_INFO>();
    if (!info || !readSystemInfo(*info) || info->DeviceCount == 0) return ASE_InvalidMode;
    std::int32_t first = 0;
    for (ULONG u = 0; u < info->DeviceCount; ++u) {
        const JMDBUS_DEVICE_ENTRY& d = info->Devices[u];
        const std::int32_t count = std::int32_t(d.ClockSources.Count);
        if (reference >= first && reference < first + count) {
            auto c = zeroed<JMDBUS_CONFIG_COMMAND>();
            if (!c) return ASE_InvalidMode;
            c->SubCommand = JMDBUS_CMD_SET_CLOCK_SOURCE;
            // The command names one unit, placed in entry 0 whatever its position in the system
            // record; the driver is told which one by DeviceId.
            c->DeviceCount = 1;
            c->Devices[0].DeviceId = d.DeviceId;
            c->Devices[0].ClockSources.CurrentIndex = ULONG(reference - first);
            if (!configCommand(*c)) return ASE_InvalidMode;
            timeFlags_ |= kClockSourceChanged;
            return ASE_OK;
        }
        first += count;
    }
    return ASE_NotPresent;
}

ASIOError AsioVek::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    if (noChannels()) return ASE_NotPresent;
    if (!sPos || !tStamp) return ASE_InvalidParameter;
    // Time stamp and position are read under one lock, so that the pair describes the same moment.
    std::lock_guard g(stateLock_);
    tStamp->hi = timeStampHi_;
    tStamp->lo = timeStampLo_;
    *sPos = splitPosition(samplePosition_);
    return ASE_OK;
}

ASIOError AsioVek::getChannelInfo(ASIOChannelInfo* info)
{
    if (noChannels()) return ASE_NotPresent;
    if (!info || info->channel < 0) return ASE_InvalidParameter;
    const bool input = info->isInput != ASIOFalse;
    std::lock_guard g(stateLock_);
    const ULONG count = input ? inputCount_ : outputCount_;
    // Negative numbers were refused above, so the conversion to ULONG cannot turn one into a large
    // valid-looking index.
    if (ULONG(info->channel) >= count) return ASE_InvalidParameter;
    info->isActive = ASIOFalse;
    info->channelGroup = 0;
    const DWORD bits = input ? receiveBits_ : sendBits_;
    // 24-bit samples travel in 32-bit words, so they are announced as the 32-bit type. This has to
    // agree with the 2 or 4 bytes a sample from which createBuffers places the second half.
    info->type = bits == 24 || (bits == 32 && samples32_) ? ASIOSTInt32LSB : ASIOSTInt16LSB;
    // The driver's name field may fill all its bytes without a zero, so the last byte is forced to
    // be the terminator.
    std::memcpy(info->name, input ? inputNames_[info->channel] : outputNames_[info->channel], sizeof info->name);
    info->name[sizeof info->name - 1] = 0;
    // The lists are filled by createBuffers and emptied by disposeBuffers, so a channel counts as
    // active only in between.
    const std::int32_t* active = input ? activeInputs_ : activeOutputs_;
    const ULONG activeCount = input ? activeInputCount_ : activeOutputCount_;
    if (std::find(active, active + activeCount, info->channel) != active + activeCount) info->isActive = ASIOTrue;
    return ASE_OK;
}

// Works in stages: check everything, allocate, hand the addresses to the driver, fill in the
// host's records, and publish the callbacks last. A refusal in the checks leaves the stored state
// alone; a later one frees what was allocated.
ASIOError AsioVek::createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize, ASIOCallbacks* callbacks)
{
    if (!bufferInfos || !callbacks || numChannels < 1) return ASE_InvalidParameter;
    // Every way out reports a reset request that could not be reported while there were no callbacks.
    const auto end = [&](ASIOError result) {
        ASIOCallbacks* cb = callbacks_.load();
        if (!cb) cb = callbacks;
        // The pending flag is taken only when there is an asioMessage to receive the request, so a
        // host without one does not use it up. The exchange makes sure a request is reported once.
        if (cb->asioMessage && resetPending_.exchange(false)) cb->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        return result;
    };
    if (noChannels()) return end(ASE_NotPresent);
    // Buffers the driver holds stay as they are: the first ones keep streaming.
    if (buffersExist()) return end(ASE_InvalidMode);
    // What the notification thread may rewrite meanwhile, taken once: the checks and the record
    // agree.
    ULONG counts[2] = {}, values[kMaxChannels] = {}, driverSize = 0;
    double rate = 0;
    {
        std::lock_guard g(stateLock_);
        counts[0] = outputCount_;
        counts[1] = inputCount_;
        std::memcpy(values, outputValues_, sizeof values);
        driverSize = driverBufferSize_;
        rate = sampleRateDouble_;
    }
    // The host's size is one half: with a driver length of 512 only 256 passes.
    if (bufferSize < 1 || ULONG(bufferSize) != driverSize / 2) return end(ASE_InvalidMode);

    // Every channel is checked before anything is allocated: in range, and named once.
    bool named[2][kMaxChannels] = {};
    for (std::int32_t i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& b = bufferInfos[i];
        const bool input = b.isInput != ASIOFalse;
        const ULONG count = counts[input];
        if (b.channelNum < 0 || ULONG(b.channelNum) >= count || ULONG(b.channelNum) >= kMaxChannels) return end(ASE_InvalidMode);
        // A channel named twice would overwrite its slot below and lose the pages allocated first.
        if (named[input][b.channelNum]) return end(ASE_InvalidMode);
        named[input][b.channelNum] = true;
    }
    activeInputCount_ = activeOutputCount_ = 0;
    bufferSize_ = bufferSize;

    auto record = zeroed<BufferRecord>();
    if (!record) return end(ASE_NoMemory);
    record->BufferLength = 2 * ULONG(bufferSize);
    // Room for two halves at four bytes a sample, whatever the width. For 256 samples that is 2048
    // bytes, of which 16-bit samples use the first 1024.
    const std::size_t bytes = 2 * std::size_t(bufferSize) * 4;
    const auto release = [&] {
        freeLocalBuffers();
        return ASE_NoMemory;
    };
    for (std::int32_t i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& b = bufferInfos[i];
        const ULONG c = ULONG(b.channelNum);
        // A reference to the member slot, so each allocation is recorded at once and release finds
        // it even if the very next step fails.
        void*& slot = b.isInput ? inputBuffers_[c] : outputBuffers_[c];
        slot = allocatePages(bytes);  // zeroed pages
        RecordWord address = 0;
        if (!slot || !toRecordWord(slot, address)) return end(release());
        if (b.isInput) {
            // The used mark is the channel number plus one, because 0 in the cleared record means
            // unused: channel 0 is marked 1.
            record->InputUsed[c] = c + 1;
            record->Inputs[c].Address = address;
        } else {
            record->OutputUsed[c] = c + 1;
            record->OutputDeviceNumbers[c] = values[c];
            record->Outputs[c].Address = address;
        }
    }
    DWORD got = 0;
    if (!DeviceIoControl(bus_, kAsioCreateBuffers, record.get(), sizeof *record, record.get(), sizeof *record, &got, nullptr) ||
        record->Status != JMDBUS_ASIO_STATUS_SUCCESS)
        return end(release());

    // The bus driver hands back the addresses it was given: the host plays into and records from
    // this object's own buffers.
    for (std::int32_t i = 0; i < numChannels; ++i) {
        // The host's records are written only after the driver has accepted the buffers, so a
        // failed call leaves them as the host passed them.
        ASIOBufferInfo& b = bufferInfos[i];
        const bool input = b.isInput != ASIOFalse;
        const DWORD width = input ? receiveBits_ : sendBits_;
        auto* base = static_cast<std::uint8_t*>(input ? inputBuffers_[b.channelNum] : outputBuffers_[b.channelNum]);
        if (input) activeInputs_[activeInputCount_++] = b.channelNum;
        else activeOutputs_[activeOutputCount_++] = b.channelNum;
        b.buffers[0] = base;
        // The second half follows the first directly. For 256 samples it begins 512 bytes in at 16
        // bits and 1024 bytes in otherwise.
        b.buffers[1] = base + std::size_t(bufferSize) * (width == 16 ? 2 : 4);
    }
    timeInfoMode_ = false;
    // The host chooses how it is called: a non-zero answer selects the time-info form, whose
    // constant parts are filled in once here.
    if (callbacks->asioMessage && callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0) {
        timeInfoMode_ = true;
        std::memset(&time_, 0, sizeof time_);
        time_.timeInfo.speed = 1.0;
        time_.timeInfo.sampleRate = rate;
        time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        time_.timeCode.speed = 1.0;
    }
    // Stored after the buffers, active lists and time record are complete, so code that finds
    // callbacks set also finds what they need.
    callbacks_.store(callbacks);
    return end(ASE_OK);
}

// Clears each slot as it goes, so a second call finds nothing to free. The driver must have given
// the buffers up, or refused them, before this runs.
void AsioVek::freeLocalBuffers()
{
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        freePages(inputBuffers_[c]);
        freePages(outputBuffers_[c]);
        inputBuffers_[c] = outputBuffers_[c] = nullptr;
    }
}

ASIOError AsioVek::disposeBuffers()
{
    if (!buffersExist()) return ASE_InvalidMode;
    if (noChannels()) return ASE_NotPresent;
    // Taking the callbacks away first keeps a later handler run from reaching the host; the wait
    // then covers a run that had already fetched them. Only after that, and after the driver has
    // been told, may the pages go.
    callbacks_.store(nullptr);
    waitForHandler();                                        // no handler calls the host or fills the buffers any more
    (void)stop();                                            // answers 0 while there are channels
    (void)statusRequest(IOCTL_JMDBUS_ASIO_DISPOSE_BUFFERS);  // the buffers are given up either way
    freeLocalBuffers();
    activeInputCount_ = activeOutputCount_ = 0;
    return ASE_OK;
}

ASIOError AsioVek::controlPanel()
{
    if (!installFound_) return ASE_NotPresent;
    // The extra 16 bytes hold the separator, the program name and the terminator, so even the
    // longest install path is not cut.
    char path[sizeof installPath_ + 16];
    std::snprintf(path, sizeof path, "%s\\%s", installPath_, "jmdcpl");
    const HINSTANCE r = ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success as a value above 32; smaller ones are error codes and not
    // handles.
    return reinterpret_cast<std::uintptr_t>(r) <= 32 ? ASE_NotPresent : ASE_OK;
}

ASIOError AsioVek::future(std::int32_t selector, void*)
{
    // ASIO's future call answers yes with ASE_SUCCESS, a value of its own that differs from
    // ASE_OK, so the two must not be swapped here.
    if (selector == kAsioCanTimeInfo) return ASE_SUCCESS;
    if (selector == kAsioEnableTimeCodeRead) timeCodeRead_ = true;
    if (selector == kAsioDisableTimeCodeRead) timeCodeRead_ = false;
    return ASE_NotPresent;
}

ASIOError AsioVek::outputReady()
{
    return ASE_OK;
}

}  // namespace jmdasio
