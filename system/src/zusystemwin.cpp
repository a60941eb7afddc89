// CZuSystemWin: every Win32 call of the driver client (device interfaces, device requests, the
// notification and dispatcher threads, the shell). The names that have an 8-bit and a wide form are
// written in their generic form (SetupDiGetClassDevs, CreateFile, ShellExecute, TEXT), so this
// source builds as either: the family's variants choose with UNICODE.
#include <setupapi.h>
#include <shellapi.h>
#include <tchar.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zusystem/zusystemwin.h"

namespace zusystem {

namespace {

// The firmware update pages, per page group: the Japanese-language page, then the page for the
// other languages. The installation's addresses; these are placeholders on a reserved domain.
const TCHAR* const kUpdatePageTable[6][2] = {
    {TEXT("https://www.example.com/jemora/ht470/update/ja/"), TEXT("https://www.example.com/jemora/ht470/update/en/")},
    {TEXT("https://www.example.com/jemora/ht470/update/ja/"), TEXT("https://www.example.com/jemora/ht470/update/en/")},
    {TEXT("https://www.example.com/jemora/tarvo/support/ja/"), TEXT("https://www.example.com/jemora/tarvo/support/en/")},
    {TEXT("https://www.example.com/jemora/tarvo/support/ja/"), TEXT("https://www.example.com/jemora/tarvo/support/en/")},
    {TEXT("https://www.example.com/jemora/tarvo/support/ja/"), TEXT("https://www.example.com/jemora/tarvo/support/en/")},
    {TEXT("https://www.example.com/jemora/tarvo/support/ja/"), TEXT("https://www.example.com/jemora/tarvo/support/en/")},
};

// The page group of a model, or -1.
int updatePageGroup(std::uint32_t modelId)
{
    switch (modelId) {
    case 0x100011:
        return 0;
    case 0x100012:
        return 1;
    case 0x110006:
    case 0x110007:
    case 0x110008:
        return 2;
    case 0x110009:
        return 3;
    case 0x10000D:
    case 0x10000E:
        return 4;
    case 0x11000B:
    case 0x11000C:
    case 0x11000D:
        return 5;
    default:
        return -1;
    }
}

// A pended request's end is awaited this long when the client goes (real time on a real clock).
constexpr DWORD kEndWaitMs = 10000;

struct Guard {
    explicit Guard(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Guard() { LeaveCriticalSection(&cs_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

std::unique_ptr<JMDBUS_SYSTEM_INFO> newSnapshot()
{
    return std::unique_ptr<JMDBUS_SYSTEM_INFO>(new (std::nothrow) JMDBUS_SYSTEM_INFO());
}

std::unique_ptr<JMDBUS_CONFIG_COMMAND> newCommand(ULONG subCommand)
{
    std::unique_ptr<JMDBUS_CONFIG_COMMAND> c(new (std::nothrow) JMDBUS_CONFIG_COMMAND());
    if (c) c->SubCommand = subCommand;
    return c;
}

const JMDBUS_STREAM_ENTRY* firstStreamOfKind(const JMDBUS_DEVICE_ENTRY& e, ULONG kind)
{
    const std::uint32_t n = std::min<std::uint32_t>(e.StreamCount, JMDBUS_MAX_DEVICE_STREAMS);
    for (std::uint32_t i = 0; i < n; ++i)
        if (e.Streams[i].Kind == kind) return &e.Streams[i];
    return nullptr;
}

DWORD generationOf(HANDLE plain, ULONG* generation)
{
    ULONG in = 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(plain, IOCTL_JMDBUS_GET_GENERATION, &in, sizeof in, generation, sizeof *generation, &bytes, nullptr))
        return GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace

struct CZuSystemWin::Locked : Guard {
    using Guard::Guard;
};

// ---- construction ------------------------------------------------------------------------------

CZuSystemWin* CZuSystemWin::create()
{
    auto* self = new (std::nothrow) CZuSystemWin();
    if (self && !self->slots_) {
        delete self;
        return nullptr;
    }
    return self;
}

CZuSystemWin::CZuSystemWin() : slots_(new (std::nothrow) CommandSlot[kCommandSlots]())
{
    InitializeCriticalSection(&lock_);
    std::memset(&cache_, 0, sizeof cache_);
    std::memset(copies_, 0, sizeof copies_);
    callbackIdle_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CZuSystemWin::~CZuSystemWin()
{
    // Best effort: the object goes whatever the threads answer.
    (void)stopNotificationThreads();
    {
        Locked g(lock_);
        for (auto& b : buses_) {
            // Closing a handle ends its requests still with the driver (configuration commands too).
            if (b->overlapped != INVALID_HANDLE_VALUE) CloseHandle(b->overlapped);
            if (b->plain != INVALID_HANDLE_VALUE) CloseHandle(b->plain);
            b->overlapped = b->plain = INVALID_HANDLE_VALUE;
        }
        activeOverlapped_ = activePlain_ = nullptr;
        // A bus thread that did not end keeps its record (it still reads it): left allocated rather
        // than freed under the thread.
        for (auto& b : buses_)
            if (b->thread) (void)b.release();
    }
    // A command that was not awaited may still be on its way back into its slot: its end is awaited
    // before the slots go; should one never end, the slots are left allocated rather than freed
    // under the driver.
    bool leaveSlots = false;
    if (slots_) {
        for (std::uint32_t i = 0; i < kCommandSlots; ++i) {
            CommandSlot& s = slots_[i];
            if (s.pending && s.overlapped.hEvent && WaitForSingleObject(s.overlapped.hEvent, kEndWaitMs) != WAIT_OBJECT_0)
                leaveSlots = true;
        }
        for (std::uint32_t i = 0; i < kCommandSlots && !leaveSlots; ++i)
            if (slots_[i].overlapped.hEvent) CloseHandle(slots_[i].overlapped.hEvent);
        if (leaveSlots) (void)slots_.release();
    }
    (void)stopDispatcherThread();
    if (callbackIdle_) CloseHandle(callbackIdle_);
    DeleteCriticalSection(&lock_);
}

// ---- opening -----------------------------------------------------------------------------------

HANDLE CZuSystemWin::openDeviceInterface(const GUID& guid, DWORD index, DWORD* error, bool overlapped)
{
    *error = ERROR_INVALID_PARAMETER;
    HDEVINFO set = SetupDiGetClassDevs(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    DWORD size = 0;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
        *error = GetLastError();
    } else if (SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &size, nullptr)) {
        *error = ERROR_INVALID_DATA;  // the size question must fail
    } else if (const DWORD e = GetLastError(); e != ERROR_INSUFFICIENT_BUFFER) {
        *error = e;
    } else {
        size = std::max<DWORD>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA));
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]());
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA>(buffer.get());
        if (!detail) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
            if (!SetupDiGetDeviceInterfaceDetail(set, &data, detail, size, nullptr, nullptr)) {
                *error = GetLastError();
            } else {
                h = CreateFile(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
                *error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return h;
}

std::uint32_t CZuSystemWin::enumerateBuses()
{
    DWORD error = ERROR_SUCCESS;
    DWORD index = 0;
    HANDLE overlapped = openDeviceInterface(GUID_DEVINTERFACE_JMDBUS, index, &error, true);
    while (overlapped != INVALID_HANDLE_VALUE) {
        HANDLE plain = openDeviceInterface(GUID_DEVINTERFACE_JMDBUS, index, &error, false);
        if (plain == INVALID_HANDLE_VALUE) {
            CloseHandle(overlapped);
            break;
        }
        if (index == 0) {
            ULONG version = 0;
            DWORD bytes = 0;
            if (!DeviceIoControl(plain, IOCTL_JMDBUS_GET_VERSION, nullptr, 0, &version, sizeof version, &bytes, nullptr) ||
                bytes != sizeof version || version != JMDBUS_INTERFACE_VERSION) {
                CloseHandle(overlapped);
                CloseHandle(plain);
                return kZuBadVersion;
            }
        }
        std::unique_ptr<BusEntry> entry(new (std::nothrow) BusEntry);
        if (!entry) {
            CloseHandle(overlapped);
            CloseHandle(plain);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        entry->overlapped = overlapped;
        entry->plain = plain;
        entry->interfaceIndex = index;
        buses_.push_back(std::move(entry));
        overlapped = openDeviceInterface(GUID_DEVINTERFACE_JMDBUS, ++index, &error, true);
    }
    if (error == ERROR_NO_MORE_ITEMS) return buses_.empty() ? kZuNoInterface : kZuOk;
    return kZuFailed;
}

std::uint32_t CZuSystemWin::readSystemInfo(HANDLE plain, JMDBUS_SYSTEM_INFO* buffer, bool readGenerationFirst)
{
    // The driver answers 87 only for a short buffer, and the buffer is always whole: a few more
    // tries, then the error is the caller's.
    constexpr int kRetries = 3;
    auto scratch = newSnapshot();
    if (!scratch) return ERROR_NOT_ENOUGH_MEMORY;
    ULONG generation = buffer->Header.Generation;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 || readGenerationFirst) {
            if (const DWORD e = generationOf(plain, &generation)) return e;
        }
        std::memset(scratch.get(), 0, sizeof *scratch);
        scratch->Header.Generation = generation;
        DWORD bytes = 0;
        if (DeviceIoControl(plain, IOCTL_JMDBUS_GET_SYSTEM_INFO, scratch.get(), sizeof *scratch, scratch.get(), sizeof *scratch, &bytes,
                            nullptr)) {
            std::memcpy(buffer, scratch.get(), sizeof *buffer);
            return kZuOk;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_INVALID_PARAMETER || attempt == kRetries) return e;
    }
}

std::uint32_t CZuSystemWin::updateSystemInfo()
{
    if (!activePlain_) return kZuBadArgument;
    ULONG generation = 0;
    if (const DWORD e = generationOf(activePlain_, &generation)) return e;
    if (cacheValid_ && cacheGeneration_ == generation) return kZuOk;
    cacheValid_ = 0;
    cache_.Header.Generation = generation;
    if (const std::uint32_t e = readSystemInfo(activePlain_, &cache_, false)) return e;
    cacheGeneration_ = cache_.Header.Generation;
    cacheValid_ = 1;
    return kZuOk;
}

std::uint32_t CZuSystemWin::selectActiveBus()
{
    auto snapshot = newSnapshot();
    if (!snapshot) return ERROR_NOT_ENOUGH_MEMORY;
    if (activePlain_) {
        if (const std::uint32_t e = readSystemInfo(activePlain_, snapshot.get(), true)) return e;
        if (snapshot->DeviceCount > 0) return kZuOk;
    }
    HANDLE previousOverlapped = activeOverlapped_, previousPlain = activePlain_;
    activeOverlapped_ = activePlain_ = nullptr;
    cacheValid_ = 0;
    cacheGeneration_ = 0xFFFFFFFFu;
    for (auto& b : buses_) {
        if (b->plain == previousPlain) continue;
        if (readSystemInfo(b->plain, snapshot.get(), true) != kZuOk || snapshot->DeviceCount == 0) continue;
        activeOverlapped_ = b->overlapped;
        activePlain_ = b->plain;
        std::memcpy(&cache_, snapshot.get(), sizeof cache_);
        cacheGeneration_ = cache_.Header.Generation;
        cacheValid_ = 1;
        return kZuOk;
    }
    if (!buses_.empty()) {
        if (previousPlain) {
            activeOverlapped_ = previousOverlapped;
            activePlain_ = previousPlain;
        } else {
            activeOverlapped_ = buses_.front()->overlapped;
            activePlain_ = buses_.front()->plain;
        }
    }
    return kZuOk;
}

std::uint32_t CZuSystemWin::open()
{
    Locked g(lock_);
    if (const std::uint32_t e = enumerateBuses()) return e;
    if (const std::uint32_t e = selectActiveBus()) return e;
    if (const std::uint32_t e = startDispatcherThread()) return e;
    if (const std::uint32_t e = startNotificationThreads()) return e;
    if (const std::uint32_t e = updateSystemInfo()) return e;
    for (auto& c : copies_) std::memcpy(&c, &cache_, sizeof c);
    for (std::uint32_t i = 0; i < kCommandSlots; ++i) {
        if (slots_[i].overlapped.hEvent) continue;
        slots_[i].overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!slots_[i].overlapped.hEvent) return GetLastError();
    }
    ringIndex_ = 0;
    japanese_ = PRIMARYLANGID(GetSystemDefaultLangID()) == LANG_JAPANESE ? 1 : 0;
    return kZuOk;
}

// ---- requests ----------------------------------------------------------------------------------

std::uint32_t CZuSystemWin::sendConfigCommand(const JMDBUS_CONFIG_COMMAND& command, bool wait)
{
    CommandSlot* slot = nullptr;
    const std::uint32_t result = issueConfigCommand(command, activeOverlapped_, &slot);
    if (!slot || !wait) return result;
    const std::uint32_t status = awaitConfigCommand(activeOverlapped_, *slot);
    slot->pending = false;  // the driver gave the buffer back
    return status;
}

std::uint32_t CZuSystemWin::issueConfigCommand(const JMDBUS_CONFIG_COMMAND& command, HANDLE handle, CommandSlot** pending)
{
    *pending = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    CommandSlot& slot = slots_[ringIndex_];
    HANDLE event = slot.overlapped.hEvent;
    if (!event) return ERROR_INVALID_HANDLE;  // not opened
    // The driver still owns this slot's buffer: the ring is full.
    if (slot.pending) {
        if (slot.awaited || WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return kZuBusy;
        slot.pending = false;
    }
    ringIndex_ = (ringIndex_ + 1) % kCommandSlots;
    std::memset(&slot.overlapped, 0, sizeof slot.overlapped);
    slot.overlapped.hEvent = event;
    ResetEvent(event);
    std::memcpy(&slot.command, &command, sizeof slot.command);
    DWORD bytes = 0;
    if (DeviceIoControl(handle, IOCTL_JMDBUS_CONFIG_COMMAND, &slot.command, sizeof slot.command, &slot.command, sizeof slot.command, &bytes,
                        &slot.overlapped))
        return slot.command.Status != 0 ? slot.command.Status : kZuCompletedAtOnce;
    const DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) return e;
    slot.pending = true;
    *pending = &slot;
    return kZuOk;
}

std::uint32_t CZuSystemWin::awaitConfigCommand(HANDLE handle, CommandSlot& slot)
{
    DWORD bytes = 0;
    return GetOverlappedResult(handle, &slot.overlapped, &bytes, TRUE) ? slot.command.Status : GetLastError();
}

std::uint32_t CZuSystemWin::plainRequest(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize)
{
    if (!activePlain_) return ERROR_INVALID_HANDLE;
    DWORD bytes = 0;
    if (!DeviceIoControl(activePlain_, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr)) return GetLastError();
    return kZuOk;
}

std::uint32_t CZuSystemWin::lookUpUnit(std::uint64_t deviceId, const JMDBUS_DEVICE_ENTRY** entry) const
{
    const std::uint32_t n = std::min<std::uint32_t>(cache_.DeviceCount, JMDBUS_MAX_DEVICES);
    for (std::uint32_t i = 0; i < n; ++i)
        if (cache_.Devices[i].DeviceId == deviceId) {
            *entry = &cache_.Devices[i];
            return kZuOk;
        }
    return kZuBadArgument;
}

std::uint32_t CZuSystemWin::unitCommand(ULONG subCommand, std::uint64_t deviceId, ULONG index, ULONG indexOffset)
{
    auto c = newCommand(subCommand);
    if (!c) return ERROR_NOT_ENOUGH_MEMORY;
    c->DeviceCount = 1;
    c->Devices[0].DeviceId = deviceId;
    if (indexOffset) std::memcpy(reinterpret_cast<BYTE*>(c.get()) + indexOffset, &index, sizeof index);
    return sendConfigCommand(*c, false);
}

// ---- the operations ----------------------------------------------------------------------------

std::uint32_t CZuSystemWin::readStatus(ZuSystemStatus* status)
{
    if (!activePlain_) return kZuNoDriver;
    if (const std::uint32_t e = updateSystemInfo()) return e;
    convertSystemInfo(cache_, status);
    return kZuOk;
}

std::uint32_t CZuSystemWin::getSystemStatus(ZuSystemStatus* status)
{
    Locked g(lock_);
    if (!activePlain_) return kZuNoDriver;
    if (!status) return kZuBadArgument;
    return readStatus(status);
}

std::uint32_t CZuSystemWin::getSampleRate(std::uint32_t* rate)
{
    Locked g(lock_);
    if (!rate) return kZuBadArgument;
    ZuSystemStatus s{};
    if (const std::uint32_t e = readStatus(&s)) return e;
    *rate = s.sampleRate;
    return kZuOk;
}

std::uint32_t CZuSystemWin::getSampleRates(std::uint32_t* count, std::uint32_t* rates)
{
    Locked g(lock_);
    if (!count || (*count != 0 && !rates)) return kZuBadArgument;
    ZuSystemStatus s{};
    if (const std::uint32_t e = readStatus(&s)) return e;
    const std::uint32_t capacity = *count;
    if (capacity != 0 && capacity < s.rateCount) return kZuBadArgument;
    *count = s.rateCount;
    if (capacity != 0 && rates) std::memcpy(rates, s.rates, s.rateCount * sizeof *rates);
    return kZuOk;
}

std::uint32_t CZuSystemWin::getWordClockMaster(std::uint64_t* deviceId)
{
    Locked g(lock_);
    if (!deviceId) return kZuBadArgument;
    ZuSystemStatus s{};
    if (const std::uint32_t e = readStatus(&s)) return e;
    *deviceId = s.wordClockMaster;
    return kZuOk;
}

// The unit's entry in a status just read; 87 with no units or an unknown unit.
static const ZuSystemUnit* unitOf(const ZuSystemStatus& s, std::uint64_t deviceId)
{
    for (std::uint32_t i = 0; i < s.unitCount; ++i)
        if (s.units[i].deviceId == deviceId) return &s.units[i];
    return nullptr;
}

std::uint32_t CZuSystemWin::getClockSource(std::uint64_t deviceId, std::uint32_t* index)
{
    Locked g(lock_);
    if (!index) return kZuBadArgument;
    ZuSystemStatus s{};
    if (const std::uint32_t e = readStatus(&s)) return e;
    const ZuSystemUnit* u = unitOf(s, deviceId);
    if (!u) return kZuBadArgument;
    *index = u->clockSourceIndex;
    return kZuOk;
}

std::uint32_t CZuSystemWin::getClockSourceStatus(std::uint64_t deviceId, std::uint32_t* count, std::uint32_t* words)
{
    Locked g(lock_);
    if (!count || (*count != 0 && !words)) return kZuBadArgument;
    ZuSystemStatus s{};
    if (const std::uint32_t e = readStatus(&s)) return e;
    const ZuSystemUnit* u = unitOf(s, deviceId);
    if (!u) return kZuBadArgument;
    const std::uint32_t capacity = *count;
    if (capacity != 0 && capacity < u->clockSourceCount) return kZuBadArgument;
    *count = u->clockSourceCount;
    if (capacity != 0 && words) std::memcpy(words, u->clockSourceStatus, u->clockSourceCount * sizeof *words);
    return kZuOk;
}

std::uint32_t CZuSystemWin::getDigitalIoMode(std::uint64_t deviceId, std::uint32_t* mode)
{
    Locked g(lock_);
    if (!mode) return kZuBadArgument;
    ZuSystemStatus s{};
    if (const std::uint32_t e = readStatus(&s)) return e;
    const ZuSystemUnit* u = unitOf(s, deviceId);
    if (!u || u->digitalIoModeCount == 0) return kZuBadArgument;
    *mode = u->digitalIoMode;
    return kZuOk;
}

std::uint32_t CZuSystemWin::getPortCount(std::uint64_t deviceId, bool input, std::uint32_t* count)
{
    Locked g(lock_);
    if (!count) return kZuBadArgument;
    if (const std::uint32_t e = updateSystemInfo()) return e;
    const JMDBUS_DEVICE_ENTRY* unit = nullptr;
    if (const std::uint32_t e = lookUpUnit(deviceId, &unit)) return e;
    const JMDBUS_STREAM_ENTRY* s = firstStreamOfKind(*unit, input ? JMDBUS_STREAM_KIND_RECEIVE : JMDBUS_STREAM_KIND_TRANSMIT);
    *count = s ? std::min<std::uint32_t>(s->ChannelCount, JMDBUS_MAX_STREAM_CHANNELS) : 0;
    return kZuOk;
}

std::uint32_t CZuSystemWin::getPortNames(std::uint64_t deviceId, bool input, ZuPortName* names, std::uint32_t capacity)
{
    Locked g(lock_);
    if (const std::uint32_t e = updateSystemInfo()) return e;
    const JMDBUS_DEVICE_ENTRY* unit = nullptr;
    if (const std::uint32_t e = lookUpUnit(deviceId, &unit)) return e;
    const JMDBUS_STREAM_ENTRY* s = firstStreamOfKind(*unit, input ? JMDBUS_STREAM_KIND_RECEIVE : JMDBUS_STREAM_KIND_TRANSMIT);
    if (!s) return kZuOk;
    const std::uint32_t n = std::min<std::uint32_t>(s->ChannelCount, JMDBUS_MAX_STREAM_CHANNELS);
    if (capacity < n || (n > 0 && !names)) return kZuBadArgument;
    if (n > 0) std::memcpy(names, s->ChannelNames, std::size_t{n} * kZuTextLength);
    return kZuOk;
}

std::uint32_t CZuSystemWin::getBufferSize(std::uint32_t* current, std::uint32_t* minimum)
{
    Locked g(lock_);
    if (!current || !minimum) return kZuBadArgument;
    JMDBUS_BUFFER_SIZE b{};
    if (const std::uint32_t e = plainRequest(IOCTL_JMDBUS_GET_BUFFER_SIZE_RANGE, &b, sizeof b, &b, sizeof b)) return e;
    *current = b.BufferSize / 2;
    *minimum = b.MinimumBufferSize / 2;
    return kZuOk;
}

std::uint32_t CZuSystemWin::getWdmRouting(std::uint32_t routing[8])
{
    Locked g(lock_);
    if (!routing) return kZuBadArgument;
    JMDBUS_WDM_ROUTING r{};
    if (const std::uint32_t e = plainRequest(IOCTL_JMDBUS_GET_WDM_ROUTING, &r, sizeof r, &r, sizeof r)) return e;
    static_assert(sizeof r == 8 * sizeof(std::uint32_t));
    std::memcpy(routing, &r, sizeof r);
    return kZuOk;
}

std::uint32_t CZuSystemWin::getHostStreamParameters(std::uint32_t* first, std::uint32_t* second)
{
    Locked g(lock_);
    if (!first || !second) return kZuBadArgument;
    if (const std::uint32_t e = updateSystemInfo()) return e;
    *first = cache_.Header.HostStream.BufferCount;
    *second = cache_.Header.HostStream.PacketsPerBuffer;
    return kZuOk;
}

std::uint32_t CZuSystemWin::setSampleRate(std::uint32_t rate)
{
    Locked g(lock_);
    auto c = newCommand(JMDBUS_CMD_SET_SAMPLE_RATE);
    if (!c) return ERROR_NOT_ENOUGH_MEMORY;
    c->SampleRate = rate;
    return sendConfigCommand(*c, false);
}

std::uint32_t CZuSystemWin::setWordClockMaster(std::uint64_t deviceId)
{
    Locked g(lock_);
    if (deviceId == kZuNoDevice) return kZuBadArgument;
    // The cached snapshot as it is: the caller chose the unit from it.
    const JMDBUS_DEVICE_ENTRY* unit = nullptr;
    if (const std::uint32_t e = lookUpUnit(deviceId, &unit)) return e;
    const JMDBUS_STREAM_ENTRY* s = firstStreamOfKind(*unit, JMDBUS_STREAM_KIND_RECEIVE);
    if (!s) return kZuBadArgument;
    auto c = newCommand(JMDBUS_CMD_SET_WORD_CLOCK_MASTER);
    if (!c) return ERROR_NOT_ENOUGH_MEMORY;
    c->WordClockMaster = static_cast<LONG>(s->Channel);
    return sendConfigCommand(*c, false);
}

std::uint32_t CZuSystemWin::setClockSource(std::uint64_t deviceId, std::uint32_t index)
{
    Locked g(lock_);
    if (deviceId == kZuNoDevice) return kZuBadArgument;
    return unitCommand(JMDBUS_CMD_SET_CLOCK_SOURCE, deviceId, index, offsetof(JMDBUS_CONFIG_COMMAND, Devices[0].ClockSources.CurrentIndex));
}

std::uint32_t CZuSystemWin::setDigitalIoMode(std::uint64_t deviceId, std::uint32_t mode)
{
    Locked g(lock_);
    if (deviceId == kZuNoDevice) return kZuBadArgument;
    return unitCommand(JMDBUS_CMD_SET_DIGITAL_IO_MODE, deviceId, mode,
                       offsetof(JMDBUS_CONFIG_COMMAND, Devices[0].DigitalIoModes.CurrentMode));
}

std::uint32_t CZuSystemWin::setBufferSize(std::uint32_t samples, std::uint32_t* accepted)
{
    Locked g(lock_);
    if (!accepted) return kZuBadArgument;
    JMDBUS_BUFFER_SIZE b{};
    // Twice the size counts both halves; a size past the driver's range stays past it.
    b.BufferSize = samples > 0x7FFFFFFFu ? 0xFFFFFFFFu : samples * 2;
    if (const std::uint32_t e = plainRequest(IOCTL_JMDBUS_SET_BUFFER_SIZE, &b, sizeof b, &b, sizeof b)) return e;
    *accepted = b.BufferSize / 2;
    return kZuOk;
}

std::uint32_t CZuSystemWin::setWdmRouting(const std::uint32_t routing[8])
{
    Locked g(lock_);
    if (!routing) return kZuBadArgument;
    JMDBUS_WDM_ROUTING r{};
    std::memcpy(&r, routing, sizeof r);
    JMDBUS_WDM_ROUTING out{};
    return plainRequest(IOCTL_JMDBUS_SET_WDM_ROUTING, &r, sizeof r, &out, sizeof out);
}

std::uint32_t CZuSystemWin::setNotificationCallback(ZuNotifyCallback callback, void* context)
{
    bool waitForCall = false;
    {
        Locked g(lock_);
        if (callback) {
            if (callback_) return kZuFailed;
            callback_ = callback;
            callbackContext_ = context;
            return kZuOk;
        }
        callback_ = nullptr;
        callbackContext_ = nullptr;
        // A call of the old callback still running on the dispatcher: the caller may free what it
        // uses once this returns, so wait for its end (unless this is that call).
        waitForCall = callbackThread_ != 0 && callbackThread_ != GetCurrentThreadId();
    }
    if (waitForCall && callbackIdle_) (void)WaitForSingleObject(callbackIdle_, INFINITE);  // ends with the call
    return kZuOk;
}

std::uint32_t CZuSystemWin::identifyDevice(std::uint64_t deviceId)
{
    Locked g(lock_);
    return unitCommand(JMDBUS_CMD_IDENTIFY_DEVICE, deviceId, 0, 0);
}

std::uint32_t CZuSystemWin::resetDeviceNumbers()
{
    auto c = newCommand(JMDBUS_CMD_RESET_DEVICE_NUMBERS);
    if (!c) return ERROR_NOT_ENOUGH_MEMORY;
    // The driver answers once the connection manager has (or after its 20 s time-out without one):
    // the command is sent under the object lock and awaited without it, so the other operations
    // and the dispatcher's refresh go on meanwhile. The slot stays marked pending until its end, so
    // the ring does not reuse it (nor, while it is awaited here, reclaim it once it ended); the bus list
    // is fixed once the object is open.
    std::uint32_t result = kZuFailed;
    for (auto& b : buses_) {
        CommandSlot* slot = nullptr;
        HANDLE handle = nullptr;
        {
            Locked g(lock_);
            handle = b->overlapped;
            result = issueConfigCommand(*c, handle, &slot);
            if (slot) slot->awaited = true;
        }
        if (slot) {
            result = awaitConfigCommand(handle, *slot);
            Locked g(lock_);
            slot->awaited = false;
            slot->pending = false;
        }
        if (result == kZuOk) break;
    }
    return result;
}

std::uint32_t CZuSystemWin::openUpdatePage(std::uint32_t modelId)
{
    Locked g(lock_);
    const int group = updatePageGroup(modelId);
    if (group < 0) return kZuBadArgument;
    const TCHAR* address = kUpdatePageTable[group][japanese_ ? 0 : 1];
    const auto result = reinterpret_cast<ULONG_PTR>(ShellExecute(nullptr, TEXT("open"), address, nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32 ? kZuOk : kZuFailed;
}

// ---- the notification threads ------------------------------------------------------------------

std::uint32_t CZuSystemWin::startNotificationThreads()
{
    for (auto& b : buses_) {
        if (b->thread) continue;
        if (!b->started) {
            b->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!b->started) return GetLastError();
        }
        ResetEvent(b->started);
        b->stop = 0;
        b->port = nullptr;
        b->dispatcherThreadId = dispatcherId_;
        b->thread = CreateThread(nullptr, 0, busNotificationThreadProc, b.get(), 0, &b->threadId);
        if (!b->thread) return GetLastError();
        (void)WaitForSingleObject(b->started, 5000);  // a thread that fails signals it too
    }
    return kZuOk;
}

std::uint32_t CZuSystemWin::stopNotificationThreads()
{
    // Every thread is told first and waited for afterwards: one that does not end in time leaves
    // the others told all the same. A thread publishes its port before it tests its stop flag, so
    // either the post below reaches the port or the thread sees the flag; the port is closed here
    // once the thread has ended (never a handle the thread closed and the system gave out again).
    std::uint32_t result = kZuOk;
    for (auto& b : buses_) {
        if (b->overlapped == INVALID_HANDLE_VALUE) continue;
        b->stop = 1;
        if (!b->thread) continue;
        if (HANDLE port = b->port.load())
            if (!PostQueuedCompletionStatus(port, 0, 0, nullptr) && result == kZuOk) result = GetLastError();
    }
    for (auto& b : buses_) {
        if (b->overlapped == INVALID_HANDLE_VALUE || !b->thread) continue;
        const DWORD r = WaitForSingleObject(b->thread, kEndWaitMs);
        if (r != WAIT_OBJECT_0) {
            if (result == kZuOk) result = r == WAIT_FAILED ? GetLastError() : r;
            continue;  // still running: its record, event and port stay
        }
        CloseHandle(b->thread);
        b->thread = nullptr;
        if (b->started) CloseHandle(b->started);
        b->started = nullptr;
        if (HANDLE port = b->port.exchange(nullptr)) CloseHandle(port);
        b->dispatcherThreadId = 0;
    }
    return result;
}

DWORD WINAPI CZuSystemWin::busNotificationThreadProc(LPVOID parameter)
{
    auto* bus = static_cast<BusEntry*>(parameter);
    struct Request {
        OVERLAPPED overlapped;
        ULONG bits;
        bool live;
    };
    Request requests[kNotificationRequests] = {};
    DWORD error = ERROR_SUCCESS;
    HANDLE h = openDeviceInterface(GUID_DEVINTERFACE_JMDBUS, bus->interfaceIndex, &error, true);
    if (h == INVALID_HANDLE_VALUE) {
        SetEvent(bus->started);
        return error;
    }
    HANDLE port = CreateIoCompletionPort(h, nullptr, 0, 1);
    if (!port) {
        error = GetLastError();
        CloseHandle(h);
        SetEvent(bus->started);
        return error;
    }
    bus->port = port;  // from here on a stopper's post wakes the wait below; the stopper closes it
    // (Re)issues one wait; false when it failed at once.
    auto issue = [&](Request& r) {
        HANDLE event = r.overlapped.hEvent;
        std::memset(&r.overlapped, 0, sizeof r.overlapped);
        r.overlapped.hEvent = event;
        r.bits = JMDBUS_NOTIFY_ALL_CHANGES;
        if (DeviceIoControl(h, IOCTL_JMDBUS_WAIT_NOTIFICATION, &r.bits, sizeof r.bits, &r.bits, sizeof r.bits, nullptr, &r.overlapped) ||
            GetLastError() == ERROR_IO_PENDING)
            return true;
        error = GetLastError();
        return false;
    };
    std::uint32_t live = 0;
    bool startFailed = false;
    for (Request& r : requests) {
        r.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!r.overlapped.hEvent) {
            error = GetLastError();
            startFailed = true;
            break;
        }
        if (!issue(r)) {
            startFailed = true;
            break;
        }
        r.live = true;
        ++live;
    }
    if (!startFailed) {
        SetEvent(bus->started);
        while (!bus->stop && live > 0) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED done = nullptr;
            const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &done, INFINITE);
            if (bus->stop) break;
            if (!done) {
                if (!ok) {
                    error = GetLastError();
                    break;
                }
                continue;  // a wake-up without a request
            }
            // The request the port names, whichever order the driver completed them in.
            Request* r = nullptr;
            for (Request& q : requests)
                if (&q.overlapped == done) r = &q;
            if (!r || !r->live) continue;
            const ULONG bits = r->bits;
            if (ok && bytes == sizeof bits) PostThreadMessageW(bus->dispatcherThreadId, WM_ZUSYSTEM_NOTIFY, bits, 0);
            // Reissued at once, after a failed completion too; one that fails at once is retired.
            if (!issue(*r)) {
                r->live = false;
                --live;
            }
        }
    }
    // The requests still with the driver end before their records (on this stack) go.
    CancelIo(h);
    for (Request& r : requests) {
        if (r.live) {
            DWORD bytes = 0;
            (void)GetOverlappedResult(h, &r.overlapped, &bytes, TRUE);  // cancelled: its end is all that matters
        }
        if (r.overlapped.hEvent) CloseHandle(r.overlapped.hEvent);
    }
    CloseHandle(h);
    if (startFailed) SetEvent(bus->started);
    return bus->stop ? ERROR_SUCCESS : error;
}

// ---- the dispatcher ----------------------------------------------------------------------------

std::uint32_t CZuSystemWin::startDispatcherThread()
{
    if (dispatcher_) return kZuOk;
    if (!dispatcherReady_) {
        dispatcherReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!dispatcherReady_) return GetLastError();
    }
    ResetEvent(dispatcherReady_);
    dispatcher_ = CreateThread(nullptr, 0, dispatcherThreadProc, this, 0, &dispatcherId_);
    if (!dispatcher_) return GetLastError();
    (void)WaitForSingleObject(dispatcherReady_, 5000);  // its queue exists once it is ready
    return kZuOk;
}

std::uint32_t CZuSystemWin::stopDispatcherThread()
{
    if (dispatcherReady_) CloseHandle(dispatcherReady_);
    dispatcherReady_ = nullptr;
    if (!dispatcher_) return kZuOk;
    if (!PostThreadMessageW(dispatcherId_, WM_ZUSYSTEM_QUIT, 0, 0)) return GetLastError();
    // It ends once a callback it is running returns (as clearing the callback waits for that call):
    // the object it uses is not freed under it, however long the callback takes.
    const DWORD r = WaitForSingleObject(dispatcher_, INFINITE);
    if (r != WAIT_OBJECT_0) return r == WAIT_FAILED ? GetLastError() : r;
    CloseHandle(dispatcher_);
    dispatcher_ = nullptr;
    dispatcherId_ = 0;
    return kZuOk;
}

DWORD WINAPI CZuSystemWin::dispatcherThreadProc(LPVOID parameter)
{
    auto* self = static_cast<CZuSystemWin*>(parameter);
    MSG msg{};
    PeekMessageW(&msg, nullptr, WM_ZUSYSTEM_NOTIFY, WM_ZUSYSTEM_QUIT, PM_NOREMOVE);  // makes the queue
    SetEvent(self->dispatcherReady_);
    for (;;) {
        const BOOL r = GetMessageW(&msg, nullptr, WM_ZUSYSTEM_NOTIFY, WM_ZUSYSTEM_QUIT);
        if (r == -1) return GetLastError();
        if (r == 0 || msg.message == WM_ZUSYSTEM_QUIT) return ERROR_SUCCESS;
        if (msg.message == WM_ZUSYSTEM_NOTIFY) self->handleNotify(static_cast<std::uint32_t>(msg.wParam));
    }
}

void CZuSystemWin::handleNotify(std::uint32_t bits)
{
    ZuNotifyRecord record;
    ZuNotifyCallback callback = nullptr;
    void* context = nullptr;
    {
        Locked g(lock_);
        // A bus that cannot be read keeps the active one; the refresh below tells.
        if (bits & JMDBUS_NOTIFY_DEVICES) (void)selectActiveBus();
        if (updateSystemInfo() != kZuOk) {
            // Dropped (the next event refreshes again), but for a change of the units: it may be
            // the last event of a bus that went away, and carries nothing the snapshot would give.
            if (!(bits & JMDBUS_NOTIFY_DEVICES)) return;
            bits = JMDBUS_NOTIFY_DEVICES;
            record = ZuNotifyRecord{};
            record.flags = bits;
        } else {
            analyseEvent(bits, cache_, copies_, &record);
        }
        callback = callback_;
        context = callbackContext_;
        if (callback) {
            callbackThread_ = GetCurrentThreadId();
            if (callbackIdle_) ResetEvent(callbackIdle_);
        }
    }
    if (!callback) return;
    callback(context, bits, record.count ? record.ids : nullptr, record.count, record.value, 0);
    Locked g(lock_);
    callbackThread_ = 0;
    if (callbackIdle_) SetEvent(callbackIdle_);
}

}  // namespace zusystem
