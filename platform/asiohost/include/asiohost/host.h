// The stand-in ASIO host: finds the drivers registered under HKLM "SOFTWARE\ASIO", creates one by
// its class id (also the interface id), initialises it, creates buffers for the channels asked
// for, starts and stops it, and serves its four callbacks: every output plays a known signal (a
// channel-tagged ramp by default, or any source), the inputs are kept, switches and messages are
// counted, and a reset request re-initialises the driver at the host's next service() call (a
// host never tears its driver down from inside the driver's own callback).
//
// One host object per driver object; several may live in a process (at most kMaxHosts with
// callbacks at a time, as the ASIO callbacks carry no context of their own).
#pragma once

#include <objbase.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "asiohost/asio.h"

namespace asiohost {

inline constexpr int kMaxHosts = 4;

struct DriverEntry {
    std::u16string name;  // the list entry's key name
    CLSID clsid{};
    std::u16string description;
};

// The drivers of HKLM "SOFTWARE\ASIO", in enumeration order; entries without a readable class id
// are left out.
std::vector<DriverEntry> listDrivers();

// The default output signal: channel + 1 in bits 23-16 and the low 16 bits of the frame index, as a
// 24-bit sample left-justified in 32 bits (so that what reaches a unit tells channel and position).
std::int32_t rampSample(std::int32_t channel, std::uint64_t frame);
// Recovers what rampSample encoded from a 24-bit value: (channel + 1, frame & 0xFFFF).
inline std::uint32_t rampChannel(std::uint32_t value24)
{
    return (value24 >> 16) & 0xFF;
}

// ASIO result codes by name ("ASE_NoClock"); "ASIOError <n>" for a code that has none.
std::string errorName(ASIOError e);

// Buffer switches that came late: more than one and a half buffer periods after the one before
// (on the machine's clock, as QueryPerformanceCounter gives it), so that the client had less than
// half its buffer's time, or none; and the switches missed: the buffer periods that passed from the
// first switch of a run to its last, less the switches that came. Counted from the first start on,
// across the restarts of reset requests; the time between a stop and the next start is no gap.
struct LateSwitches {
    std::uint64_t late = 0;           // such switches
    std::uint64_t missedBuffers = 0;  // periods without a switch of their own
    double longestGapMs = 0;          // longest time between two switches
    // When each of the first kKept came, in seconds after the start.
    static constexpr std::size_t kKept = 32;
    std::vector<double> atSeconds;
};

class AsioHost {
public:
    // The output signal: a left-justified 32-bit sample for the channel and the frame index
    // (frames counted from the start of the buffers, across stops).
    using Source = std::function<std::int32_t(std::int32_t channel, std::uint64_t frame)>;
    // Called on the driver's thread with each switch's input halves (one pointer per active input,
    // in createBuffers order, left-justified values) after the host kept them.
    using InputSink = std::function<void(const std::vector<const std::int32_t*>& inputs, std::size_t frames)>;

    struct Options {
        Source source;                      // empty: rampSample
        std::size_t captureFrames = 48000;  // most recent input frames kept per active input
        InputSink sink;
    };

    AsioHost();
    explicit AsioHost(Options options);
    // Stops, disposes and releases the driver.
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // CoCreateInstance(clsid, in process, iid = clsid).
    [[nodiscard]] HRESULT create(const CLSID& clsid);
    IASIO* driver() const { return driver_; }
    // driver->init; on failure errorMessage() holds the driver's text.
    bool init();
    std::string errorMessage() const;
    std::string driverName() const;

    // Buffers for the listed channels (bufferSize 0: the preferred size); the callbacks go with them.
    [[nodiscard]] ASIOError createBuffers(const std::vector<std::int32_t>& inputs, const std::vector<std::int32_t>& outputs,
                                          std::int32_t bufferSize = 0);
    // Every channel the driver has.
    [[nodiscard]] ASIOError createAllBuffers(std::int32_t bufferSize = 0);
    [[nodiscard]] ASIOError start();
    [[nodiscard]] ASIOError stop();
    [[nodiscard]] ASIOError disposeBuffers();
    // Releases the driver (disposing first when buffers exist); what it returned from Release.
    ULONG release();

    // Runs a pending reset request: stop, dispose, release, create, init, the same buffers (those
    // of their channels the driver still has) and start as before. True when there was one (lastResetOk(): whether it came back). One that
    // failed (the driver found no unit, as while another program changes the rate) is tried again
    // at every later call, with the buffers and state from before, until it comes back.
    bool service();
    bool lastResetOk() const { return lastResetOk_; }
    // Whether service() has work: a reset request not yet run, or a re-initialisation that failed.
    bool resetRequested() const { return resetPending_.load(); }
    bool restarting() const { return restart_.active; }
    int resets() const { return resets_.load(); }

    // How asioMessage answers (defaults: kAsioSupportsTimeInfo 1, kAsioResetRequest 1, others 0).
    void setAnswer(std::int32_t selector, std::int32_t answer);
    void setSource(Source source);

    // What the driver did.
    std::uint64_t switches() const { return switches_.load(); }
    std::uint64_t timeInfoSwitches() const { return timeInfoSwitches_.load(); }
    LateSwitches lateSwitches() const;
    std::int32_t lastHalf() const { return lastHalf_.load(); }
    std::uint64_t messages(std::int32_t selector) const;
    std::int32_t lastMessageValue(std::int32_t selector) const;
    std::vector<double> rateChanges() const;
    AsioTimeInfo lastTimeInfo() const;
    // The halves in the order the switches named them (the first 4096).
    std::vector<std::int32_t> halves() const;
    // Blocks (real time) until at least n switches were served.
    bool waitForSwitches(std::uint64_t n, int timeoutMs = 5000);
    bool waitForMessage(std::int32_t selector, std::uint64_t count = 1, int timeoutMs = 5000);

    // The kept frames of an active input (its channel number), oldest first.
    std::vector<std::int32_t> input(std::int32_t channel) const;
    // Peak of each active input since the last call (left-justified magnitude), in createBuffers order.
    std::vector<std::uint32_t> takePeaks();

    const std::vector<std::int32_t>& activeInputs() const { return inputs_; }
    const std::vector<std::int32_t>& activeOutputs() const { return outputs_; }
    std::int32_t bufferSize() const { return bufferSize_; }
    // The buffer infos createBuffers filled in (for tests that look at the addresses).
    const std::vector<ASIOBufferInfo>& bufferInfos() const { return infos_; }
    const std::vector<ASIOSampleType>& sampleTypes() const { return types_; }

private:
    struct Slot;
    void bufferSwitch(std::int32_t index, bool timeInfo, ASIOTime* params);
    std::int32_t message(std::int32_t selector, std::int32_t value);
    void sampleRateDidChange(double rate);
    bool takeSlot();
    void dropSlot();
    template <int N>
    friend struct Callbacks;

    Options options_;
    CLSID clsid_{};
    IASIO* driver_ = nullptr;
    int slot_ = -1;
    ASIOCallbacks callbacks_{};
    std::vector<std::int32_t> inputs_, outputs_;
    std::vector<ASIOBufferInfo> infos_;
    std::vector<ASIOSampleType> types_;
    std::int32_t bufferSize_ = 0;
    bool started_ = false;
    std::uint64_t outputFrame_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int32_t, std::int32_t> answers_;
    std::map<std::int32_t, std::uint64_t> messageCounts_;
    std::map<std::int32_t, std::int32_t> messageValues_;
    std::vector<double> rateChanges_;
    AsioTimeInfo lastTimeInfo_{};
    std::vector<std::int32_t> halves_;
    std::vector<std::vector<std::int32_t>> capture_;
    std::vector<std::uint32_t> peaks_;
    std::atomic<std::uint64_t> switches_{0};
    std::atomic<std::uint64_t> timeInfoSwitches_{0};
    std::atomic<std::int32_t> lastHalf_{-1};
    std::atomic<bool> resetPending_{false};
    std::atomic<int> resets_{0};
    bool lastResetOk_ = false;
    struct Restart {
        bool active = false;  // a reset's re-initialisation failed: service() tries again
        std::vector<std::int32_t> inputs, outputs;
        bool hadBuffers = false, wasStarted = false;
    };
    Restart restart_;
    std::vector<std::int32_t> scratch_;
    // Switch timing (under mutex_): the buffer period, the start and the last switch, in 100 ns
    // ticks of the machine's clock (0: none yet).
    std::int64_t periodTicks_ = 0;
    std::int64_t startTicks_ = 0;
    std::int64_t lastSwitchTicks_ = 0;
    std::int64_t runFirstTicks_ = 0;    // the first switch of the run (since the last start)
    std::uint64_t runSwitches_ = 0;     // the switches of the run
    std::uint64_t missedBefore_ = 0;    // missed in the runs before it
    std::uint64_t missedInRun() const;  // under mutex_
    LateSwitches late_;
};

}  // namespace asiohost
