// The driver object's notification thread and its configuration: opening the bus interface, the
// thread's scheduling (the multimedia class scheduler or a plain priority), the four events'
// handlers and the registry values.
#include <avrt.h>
#include <mmsystem.h>
#include <setupapi.h>
#include <winreg.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "asiovek.h"

namespace jmdasio {
namespace {

// The driver's view of the time: the millisecond clock in nanoseconds.
std::uint64_t timeStampNs()
{
    return std::uint64_t(timeGetTime()) * 1000000u;
}

}  // namespace

HANDLE AsioVek::openBusInterface(int n, DWORD* error)
{
    if (error) *error = ERROR_SUCCESS;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_JMDBUS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (n >= 0 && SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_JMDBUS, DWORD(n), &data)) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(std::max<DWORD>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, DWORD(buffer.size()), nullptr, nullptr)) {
            // The path as it is: the bus driver knows this client by its record, not by a name.
            h = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    if (h == INVALID_HANDLE_VALUE && error) *error = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    return h;
}

LONG AsioVek::readConfigValue(const char* name, DWORD* out)
{
    HKEY key = nullptr;
    LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, kConfigurationKey, 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS) return e;
    DWORD v = 0, type = 0, size = sizeof v;
    e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) return e;
    if (size != sizeof v) return ERROR_INVALID_DATA;
    *out = v;
    return ERROR_SUCCESS;
}

LONG AsioVek::readDeviceConfigValue(int n, const char* name, DWORD* out)
{
    char full[96];
    std::snprintf(full, sizeof full, "%s for Device %02d", name, n);
    return readConfigValue(full, out);
}

DWORD AsioVek::startNotificationThread()
{
    if (thread_) return ERROR_SUCCESS;
    stopThread_ = false;
    thread_ = CreateThread(nullptr, 0, notificationThread, this, 0, &threadId_);
    return thread_ ? ERROR_SUCCESS : GetLastError();
}

void AsioVek::stopNotificationThread()
{
    if (!thread_) return;
    stopThread_ = true;
    SetEvent(events_[ASIO_EVENT_BUFFER_SWITCH]);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
}

void AsioVek::waitForHandler()
{
    if (!thread_ || GetCurrentThreadId() == threadId_) return;
    std::lock_guard g(handlerLock_);
}

DWORD WINAPI AsioVek::notificationThread(LPVOID self)
{
    static_cast<AsioVek*>(self)->runNotifications();
    return 0;
}

void AsioVek::runNotifications()
{
    // Scheduling, decided once per start: the "Pro Audio" task of the multimedia class scheduler
    // on NT 6.0 and later when it is switched on, else a plain priority with 1 ms timer resolution.
    HMODULE avrt = nullptr;
    HANDLE task = nullptr;
    PFN_AvRevertMmThreadCharacteristics revert = nullptr;
    bool periodGranted = false;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion > 5) {
        DWORD enabled = 0;
        DWORD priority = mmcssPriorityDefault_;
        const bool fromUser = readConfigValue(kMmcssEnableValue, &enabled) == ERROR_SUCCESS;
        if (!fromUser) {
            enabled = mmcssDefault_;
            priority = 2;
        }
        if (enabled) {
            avrt = LoadLibraryA("avrt.dll");
            if (avrt) {
                auto setTask = reinterpret_cast<PFN_AvSetMmThreadCharacteristicsA>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
                auto setPriority = reinterpret_cast<PFN_AvSetMmThreadPriority>(GetProcAddress(avrt, "AvSetMmThreadPriority"));
                revert = reinterpret_cast<PFN_AvRevertMmThreadCharacteristics>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics"));
                if (setTask && setPriority && revert) {
                    DWORD index = 0;
                    task = setTask("Pro Audio", &index);
                }
                if (task) {
                    if (fromUser) {
                        priority = 0;
                        (void)readConfigValue(kMmcssPriorityValue, &priority);  // missing: 0
                    }
                    (void)setPriority(task, static_cast<AVRT_PRIORITY>(LONG(priority)));  // a refused priority is ignored
                } else {
                    FreeLibrary(avrt);
                    avrt = nullptr;
                }
            }
        }
    }
    if (!task) {
        DWORD priority = THREAD_PRIORITY_TIME_CRITICAL;
        (void)readConfigValue(kThreadPriorityValue, &priority);            // missing: time-critical
        (void)SetThreadPriority(GetCurrentThread(), int(LONG(priority)));  // a refused value leaves the default
        periodGranted = timeBeginPeriod(1) == TIMERR_NOERROR;
    }

    for (;;) {
        const DWORD which = WaitForMultipleObjects(4, events_, FALSE, INFINITE);
        if (stopThread_) break;
        std::lock_guard g(handlerLock_);
        switch (which) {
        case WAIT_OBJECT_0 + ASIO_EVENT_BUFFER_SWITCH:
            bufferSwitch();
            break;
        case WAIT_OBJECT_0 + ASIO_EVENT_RESET_REQUEST:
            resetRequest();
            break;
        case WAIT_OBJECT_0 + ASIO_EVENT_BUFFER_SIZE_CHANGE:
            bufferSizeChange();
            break;
        case WAIT_OBJECT_0 + ASIO_EVENT_SAMPLE_RATE_CHANGE:
            sampleRateChange();
            break;
        default:
            stopThread_ = true;  // the events are gone: nothing more to wait for
            break;
        }
        if (stopThread_) break;
    }

    if (task) {
        (void)revert(task);  // the thread ends either way
        FreeLibrary(avrt);
    } else if (periodGranted) {
        (void)timeEndPeriod(1);
    }
}

void AsioVek::sendMessage(std::int32_t selector, std::int32_t value)
{
    ASIOCallbacks* cb = callbacks_.load();
    if (cb && cb->asioMessage) cb->asioMessage(selector, value, nullptr, nullptr);
}

void AsioVek::bufferSwitch()
{
    ASIOCallbacks* cb = callbacks_.load();
    if (!started_ || !cb) return;
    const std::uint64_t now = timeStampNs();
    // The driver writes the switch counter, then the half just completed, then signals. A wake
    // that comes after the next switch has written its words finds that switch's half: it serves
    // the newest switch, and that switch's own wake, still pending, finds no new counter and is
    // passed over. (Read by the half alone, such a pair of wakes gave the host the same half twice,
    // the one the driver was reading among them, and never the other.) The sample position moves
    // on by every switch that passed, so that the host sees the buffers it missed.
    ULONG counter = 0;
    std::int32_t half = 0;
    if (cells_) {
        for (int tries = 0; tries < 4; ++tries) {
            counter = cells_[0];
            half = cells_[1] != 0 ? 1 : 0;
            if (cells_[0] == counter) break;  // not written over between the two reads
        }
    }
    double rate = 0;
    {
        std::lock_guard g(stateLock_);
        ULONG passed = 1;
        if (cells_) {
            if (counter == lastSwitch_) return;  // served by an earlier wake that came late
            if (counter > lastSwitch_) passed = counter - lastSwitch_;
            lastSwitch_ = counter;
        }
        timeStampHi_ = ULONG(now >> 32);
        timeStampLo_ = ULONG(now);
        currentHalf_ = half;
        samplePosition_ += double(bufferSize_) * double(passed);
        rate = sampleRateDouble_;
    }
    if (timeInfoMode_) {
        (void)getSamplePosition(&time_.timeInfo.samplePosition, &time_.timeInfo.systemTime);  // channels exist while started
        time_.timeInfo.sampleRate = rate;
        time_.timeInfo.flags |= timeFlags_.exchange(0);
        time_.timeCode.speed = 1.0;
        time_.timeCode.timeCodeSamples = ASIOSamples{0, 0};
        time_.timeCode.flags = 0;
        if (cb->bufferSwitchTimeInfo) cb->bufferSwitchTimeInfo(&time_, half, ASIOTrue);
        time_.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    } else if (cb->bufferSwitch) {
        cb->bufferSwitch(half, ASIOTrue);
    }
}

void AsioVek::resetRequest()
{
    auto info = std::make_unique<ClientInfo>();
    ULONG status = 0;
    if (readClientInfo(*info, &status)) {
        takeRates(*info);
        takeChannels(*info);
    } else if (status == JMDBUS_ASIO_STATUS_NO_STREAM || status == 0xFFFFFFFFu) {
        // No unit any more (or no bus device at all): nothing to stream to until the host starts over.
        std::lock_guard g(stateLock_);
        outputCount_ = inputCount_ = 0;
    }
    ASIOCallbacks* cb = callbacks_.load();
    if (cb && cb->asioMessage) cb->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    else resetPending_ = true;
}

void AsioVek::bufferSizeChange()
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kBufferSizeMutexName);
    if (!mutex) return;
    WaitForSingleObject(mutex, INFINITE);
    ASIOCallbacks* cb = callbacks_.load();
    if (cb) {
        auto info = std::make_unique<ClientInfo>();
        if (readClientInfo(*info)) {
            {
                std::lock_guard g(stateLock_);
                latency1_ = info->TransmitBuffering;
                latency2_ = info->ReceiveBuffering;
                std::memcpy(outputValues_, info->OutputDeviceNumbers, sizeof outputValues_);
                driverBufferSize_ = info->BufferLength;
            }
            if (cb->asioMessage && cb->asioMessage(kAsioBufferSizeChange, std::int32_t(info->BufferLength / 2), nullptr, nullptr) == 0)
                cb->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    } else {
        resetPending_ = true;
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

void AsioVek::sampleRateChange()
{
    timeFlags_ |= kSampleRateChanged;
    auto info = std::make_unique<ClientInfo>();
    if (!readClientInfo(*info)) return;
    double rate = 0;
    {
        std::lock_guard g(stateLock_);
        driverBufferSize_ = info->BufferLength;
        latency1_ = info->TransmitBuffering;
        latency2_ = info->ReceiveBuffering;
        outputCount_ = std::min<ULONG>(info->OutputCount, kMaxChannels);
        inputCount_ = std::min<ULONG>(info->InputCount, kMaxChannels);
        std::memcpy(outputValues_, info->OutputDeviceNumbers, sizeof outputValues_);
        sampleRate_ = info->SampleRate;
        sampleRateDouble_ = double(sampleRate_);
        rate = sampleRateDouble_;
    }
    ASIOCallbacks* cb = callbacks_.load();
    if (cb) {
        if (cb->sampleRateDidChange) cb->sampleRateDidChange(rate);
        if (cb->asioMessage && cb->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr) == 0)
            cb->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    } else {
        resetPending_ = true;
    }
}

}  // namespace jmdasio
