// Test-side isochronous talker and listener on the host controller model. They use the
// model's descriptors the way a driver does: a transmit ring refilled group by group on the
// completion of each group's last descriptor (then detached and attached again), and a
// receive ring of packet-slot buffers handed back after each completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim1394/host.h"

namespace sim::testing {

using ieee1394::HostController;
using ieee1394::IsochDescriptor;

// The host's isochronous interface as the talker and listener use it: the model itself
// (ModelPort), or a front-end carrying the same calls (the bus stack's IRBs).
class IsochPort {
public:
    virtual ~IsochPort() = default;
    virtual NTSTATUS allocateResources(const ieee1394::IsochResourceSpec& spec, std::uint64_t* handle) = 0;
    virtual NTSTATUS freeResources(std::uint64_t handle) = 0;
    virtual NTSTATUS attachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count) = 0;
    virtual NTSTATUS detachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count) = 0;
    virtual NTSTATUS talk(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime) = 0;
    virtual NTSTATUS listen(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime) = 0;
    virtual NTSTATUS stop(std::uint64_t resource, std::uint32_t flags) = 0;
    virtual std::uint16_t localNodeAddress() const = 0;
    virtual std::uint64_t lastProcessedCycle() const = 0;
};

class ModelPort final : public IsochPort {
public:
    explicit ModelPort(HostController& host) : host_(host) {}
    NTSTATUS allocateResources(const ieee1394::IsochResourceSpec& spec, std::uint64_t* handle) override
    {
        return host_.allocateResources(spec, handle);
    }
    NTSTATUS freeResources(std::uint64_t handle) override { return host_.freeResources(handle); }
    NTSTATUS attachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count) override
    {
        return host_.attachBuffers(resource, first, count);
    }
    NTSTATUS detachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count) override
    {
        return host_.detachBuffers(resource, first, count);
    }
    NTSTATUS talk(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime) override
    {
        return host_.talk(resource, flags, startTime);
    }
    NTSTATUS listen(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime) override
    {
        return host_.listen(resource, flags, startTime);
    }
    NTSTATUS stop(std::uint64_t resource, std::uint32_t flags) override { return host_.stop(resource, flags); }
    std::uint16_t localNodeAddress() const override { return host_.localNodeAddress(); }
    std::uint64_t lastProcessedCycle() const override { return host_.bus().lastProcessedCycle(); }

private:
    HostController& host_;
};

// The host's test signal: channel in bits 20-16 with bit 23 set, the sample counter below.
std::int32_t hostSample(unsigned channel, std::uint64_t index);

struct HostTalkerConfig {
    std::uint32_t channel = 0;
    std::uint32_t rate = 48000;
    std::uint32_t pcmChannels = 2;
    std::uint32_t midiSlots = 0;  // MIDI slots after the PCM slots (8 multiplexed ports each)
    std::uint32_t groups = 8;
    std::uint32_t packetsPerGroup = 8;
    std::uint32_t sytDelayTicks = 3 * 3072;  // presentation time ahead of the transmit cycle
    bool fillSamples = true;                 // false: sample data left as written once (benchmarks)
};

class HostTalker {
public:
    HostTalker(HostController& host, HostTalkerConfig config);
    HostTalker(IsochPort& port, HostTalkerConfig config);
    ~HostTalker();
    // Allocates the resource, fills and attaches the ring, talks at startTime (CYCLE_TIME).
    NTSTATUS start(std::uint32_t startTime);
    void stop();
    // Bytes for MIDI port `port` (0..8 x midiSlots - 1), sent one per opportunity.
    void queueMidi(unsigned port, const std::vector<std::uint8_t>& bytes);

    std::uint64_t packetsBuilt() const { return built_; }
    std::uint64_t dataPackets() const { return dataPackets_; }
    std::uint64_t samplesSent() const { return samples_; }
    std::uint64_t groupsCompleted() const { return groupsDone_; }
    // Cycle times reported by the completed groups' last descriptors.
    const std::vector<std::uint32_t>& completionTimes() const { return completions_; }
    std::uint64_t startCycle() const { return startCycle_; }
    std::uint32_t dbs() const { return config_.pcmChannels + config_.midiSlots; }
    std::uint64_t resource() const { return resource_; }
    std::uint64_t callbackErrors() const { return callbackErrors_; }

private:
    static void onGroupDone(IsochDescriptor& d);
    void buildPacket(std::uint32_t index);

    std::unique_ptr<ModelPort> model_;
    IsochPort& host_;
    HostTalkerConfig config_;
    std::uint64_t resource_ = 0;
    std::uint32_t packetBytes_ = 0;
    std::uint32_t sytInterval_ = 8;
    std::vector<std::uint8_t> buffer_;
    std::vector<IsochDescriptor> descriptors_;
    std::uint64_t startCycle_ = 0;
    std::uint64_t built_ = 0;
    std::uint64_t dataPackets_ = 0;
    std::uint64_t samples_ = 0;
    std::uint8_t dbc_ = 0;
    std::uint32_t cadence_ = 0;
    std::uint64_t groupsDone_ = 0;
    std::uint64_t callbackErrors_ = 0;
    std::vector<std::uint32_t> completions_;
    std::vector<std::vector<std::uint8_t>> midi_;
    std::vector<std::size_t> midiPos_;
    std::vector<std::uint8_t> midiPace_;
};

struct HostListenerConfig {
    std::uint32_t channel = 1;
    std::uint32_t rate = 48000;
    std::uint32_t pcmChannels = 2;
    std::uint32_t midiSlots = 0;
    std::uint32_t speedFlags = SPEED_FLAGS_400;
    std::uint32_t buffers = 8;
    std::uint32_t packetsPerBuffer = 8;
    std::size_t captureLimit = 48000;  // samples kept per channel
    bool decode = true;                // false: check headers only (benchmarks)
};

struct HostListenerStats {
    std::uint64_t packets = 0;
    std::uint64_t dataPackets = 0;
    std::uint64_t emptyPackets = 0;
    std::uint64_t stampErrors = 0;  // a packet's time stamp is not the cycle after the previous one
    std::uint64_t dbcErrors = 0;
    std::uint64_t sytErrors = 0;  // outside the window or not SYT-interval apart
    std::uint64_t cadenceErrors = 0;
    std::uint64_t formatErrors = 0;
    std::uint64_t sampleErrors = 0;  // not the known signal of the unit
    std::uint16_t firstStamp = 0;
    bool started = false;
};

class HostListener {
public:
    HostListener(HostController& host, HostListenerConfig config);
    HostListener(IsochPort& port, HostListenerConfig config);
    ~HostListener();
    NTSTATUS start(std::uint32_t startTime);
    void stop();
    // Checks decoded PCM samples against this function when set (channel, sample index).
    void expectSignal(std::int32_t (*signal)(unsigned, std::uint64_t)) { signal_ = signal; }

    const HostListenerStats& stats() const { return stats_; }
    const std::vector<std::int32_t>& samples(unsigned channel) const { return captured_[channel]; }
    const std::vector<std::uint8_t>& midi(unsigned port) const { return midiIn_[port]; }
    // Read live from the test's thread while the bus's thread completes buffers.
    std::uint64_t buffersCompleted() const { return buffersDone_.load(); }
    std::uint64_t resource() const { return resource_; }
    std::uint32_t slotSize() const { return slot_; }

private:
    static void onBufferDone(IsochDescriptor& d);
    void parsePacket(const std::uint8_t* slot);

    std::unique_ptr<ModelPort> model_;
    IsochPort& host_;
    HostListenerConfig config_;
    std::uint64_t resource_ = 0;
    std::uint32_t slot_ = 4096;
    std::vector<std::uint8_t> buffer_;
    std::vector<IsochDescriptor> descriptors_;
    HostListenerStats stats_;
    std::atomic<std::uint64_t> buffersDone_{0};
    std::uint16_t lastStamp_ = 0;
    int expectedDbc_ = -1;
    std::int64_t lastSyt_ = -1;
    std::uint64_t cyclesSeen_ = 0;
    std::uint64_t samplesSeen_ = 0;
    std::uint64_t sytIntervalTicks100_ = 0;
    std::uint32_t sytInterval_ = 8;
    std::int32_t (*signal_)(unsigned, std::uint64_t) = nullptr;
    std::uint64_t signalBase_ = 0;
    std::vector<std::vector<std::int32_t>> captured_;
    std::vector<std::vector<std::uint8_t>> midiIn_;
};

}  // namespace sim::testing
