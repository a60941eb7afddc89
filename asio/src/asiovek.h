// AsioVek: the ASIO driver object. It maps the IASIO operations onto the bus driver's low-latency
// client (open, describe, create and dispose the shared buffers, start, stop) and its
// configuration commands (sample rate, clock source), and runs a notification thread on the four
// events it hands the bus driver: buffer switch, reset request, buffer-size change and sample-rate
// change.
#pragma once

#include <windows.h>

#include <jmdasio/jmdasio.h>
#include <jmdbus/jmdbus.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "asio_records.h"
#include "asiohost/asio.h"
#include "cunknown.h"

namespace jmdasio {

class AsioVek final : public IASIO, public CUnknown {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    explicit AsioVek(IUnknown* outer);
    ~AsioVek() override;

    // IUnknown (delegated).
    [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return delegateQueryInterface(riid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return delegateAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return delegateRelease(); }
    [[nodiscard]] HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IASIO.
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    std::int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    [[nodiscard]] ASIOError start() override;
    [[nodiscard]] ASIOError stop() override;
    [[nodiscard]] ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) override;
    [[nodiscard]] ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) override;
    [[nodiscard]] ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                          std::int32_t* granularity) override;
    [[nodiscard]] ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    [[nodiscard]] ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    [[nodiscard]] ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    [[nodiscard]] ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) override;
    [[nodiscard]] ASIOError setClockSource(std::int32_t reference) override;
    [[nodiscard]] ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    [[nodiscard]] ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    [[nodiscard]] ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                                          ASIOCallbacks* callbacks) override;
    [[nodiscard]] ASIOError disposeBuffers() override;
    [[nodiscard]] ASIOError controlPanel() override;
    [[nodiscard]] ASIOError future(std::int32_t selector, void* opt) override;
    [[nodiscard]] ASIOError outputReady() override;

    // Notification thread and configuration (asiovek_notify.cpp).
    static HANDLE openBusInterface(int n, DWORD* error);
    DWORD startNotificationThread();
    void stopNotificationThread();
    static LONG readConfigValue(const char* name, DWORD* out);
    static LONG readDeviceConfigValue(int n, const char* name, DWORD* out);

private:
    static constexpr ULONG kMaxChannels = JMDBUS_ASIO_MAX_CHANNELS;
    static constexpr ULONG kMaxActive = 128;

    bool noChannels() const { return inputCount_.load() == 0 && outputCount_.load() == 0; }
    bool buffersExist() const { return callbacks_ != nullptr; }
    void setError(int stringId);
    // IOCTL_JMDBUS_ASIO_GET_INFO: true with the record when the request and its status succeeded;
    // status gets the record's status (or ~0 when the request itself failed).
    bool readClientInfo(ClientInfo& info, ULONG* status = nullptr);
    // Takes over the channel tables of a client record (counts bounded to 64).
    void takeChannels(const ClientInfo& info);
    void takeRates(const ClientInfo& info);
    // The system information, from the cache when the generation did not change.
    bool readSystemInfo(JMDBUS_SYSTEM_INFO& out);
    bool configCommand(JMDBUS_CONFIG_COMMAND& command);
    ULONG statusRequest(ULONG code);
    void freeLocalBuffers();
    void readMachineValues();

    // The thread (asiovek_notify.cpp).
    static DWORD WINAPI notificationThread(LPVOID self);
    void runNotifications();
    void bufferSwitch();
    void resetRequest();
    void bufferSizeChange();
    void sampleRateChange();
    void sendMessage(std::int32_t selector, std::int32_t value);
    // Returns once no handler runs on the notification thread (at once on that thread itself: a
    // host's callback that stops or disposes).
    void waitForHandler();

    HANDLE bus_ = INVALID_HANDLE_VALUE;
    int busIndex_ = 0;
    bool initialised_ = false;
    std::atomic<bool> started_{false};
    std::atomic<bool> resetPending_{false};

    // The configuration the notification thread rewrites while host threads read it: the channel
    // tables, rates, sizes and latencies, and the switch's sample position, under stateLock_ (the
    // counts are also read alone, as atomics). Never held across a call of the host or the bus driver.
    mutable std::mutex stateLock_;
    std::atomic<ULONG> outputCount_{0};
    char outputNames_[kMaxChannels][JMDBUS_TEXT_LENGTH] = {};
    ULONG outputValues_[kMaxChannels] = {};
    std::atomic<ULONG> inputCount_{0};
    char inputNames_[kMaxChannels][JMDBUS_TEXT_LENGTH] = {};

    ULONG sampleRate_ = 0;
    double sampleRateDouble_ = 44100.0;
    ULONG rateCount_ = 0;
    ULONG rates_[JMDBUS_MAX_RATES] = {};
    ULONG driverBufferSize_ = 0;
    ULONG driverBufferSizeCopy_ = 0;
    ULONG latency1_ = 0;
    ULONG latency2_ = 0;
    DWORD sendBits_ = 24;
    DWORD receiveBits_ = 24;
    bool samples32_ = false;

    std::int32_t bufferSize_ = 0;
    std::int32_t activeInputs_[kMaxActive] = {};
    std::int32_t activeOutputs_[kMaxActive] = {};
    ULONG activeInputCount_ = 0;
    ULONG activeOutputCount_ = 0;
    void* inputBuffers_[kMaxChannels] = {};
    void* outputBuffers_[kMaxChannels] = {};

    std::atomic<ASIOCallbacks*> callbacks_{nullptr};
    bool timeInfoMode_ = false;
    ASIOTime time_{};                          // the notification thread's (and createBuffers' before it is set)
    std::atomic<std::uint32_t> timeFlags_{0};  // changes the next switch reports (rate, clock source)
    bool timeCodeRead_ = false;
    double samplePosition_ = 0;
    ULONG timeStampHi_ = 0;
    ULONG timeStampLo_ = 0;
    std::int32_t currentHalf_ = 0;
    ULONG lastSwitch_ = 0;  // the switch counter the last buffer switch served (the driver starts it at 0)

    volatile ULONG* cells_ = nullptr;  // [0] switch counter, [1] the half just completed (its first sample)
    HANDLE events_[4] = {};
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    std::atomic<bool> stopThread_{false};
    // Held by the notification thread across each event's handler (the host's callbacks, the buffers
    // they fill); stop and disposeBuffers take it after they cleared what the handlers test, so a
    // switch that passed its test ends before the buffers go.
    std::mutex handlerLock_;

    std::unique_ptr<JMDBUS_SYSTEM_INFO> systemInfo_;
    ULONG systemInfoGeneration_ = 0;
    bool systemInfoValid_ = false;

    char installPath_[260] = {};
    bool installFound_ = false;
    DWORD mmcssDefault_ = 1;
    DWORD mmcssPriorityDefault_ = 2;

    char errorText_[124] = {};
};

}  // namespace jmdasio
