// The units' isochronous endpoints: a transmitter that sends blocking-mode AM824 (a known
// signal per channel, MIDI multiplexed over eight sub-ports per slot) with SYT time stamps
// from the unit's own sample clock, and a receiver that decodes and checks what the host
// sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sim1394/node.h"

namespace sim::units {

// Where a receiver finds its channels in the stream it takes in. A unit's own stream (`shared`
// false, the default) holds only its channels: the PCM channels in the first slots, the MIDI slots
// after them, and every packet's DBS is the format's. The host's one stream to every unit carries
// all their channels (each unit's PCM channels in turn, then the MIDI slots, the units' ports
// multiplexed over their sub-ports); a unit on it takes the stream's DBS from each packet's CIP
// header and reads its channels at the slots the host gave it (its receive channels' offset and
// mapping registers). A packet whose DBS does not reach every slot the unit reads is a format error.
struct StreamPlace {
    struct MidiPort {
        std::int32_t slot = -1;
        std::uint8_t subPort = 0;  // 0..7: the blocks whose (DBC + block) & 7 is this carry the port
        bool operator==(const MidiPort&) const = default;
    };
    bool shared = false;
    // With `shared`: the slot of each PCM channel and of each MIDI port; a channel or port without
    // an entry (or with slot -1) is not connected: silence, no bytes.
    std::vector<std::int32_t> pcmSlots;
    std::vector<MidiPort> midiPorts;
    bool operator==(const StreamPlace&) const = default;
};

struct StreamFormat {
    std::uint32_t channel = 0;
    std::uint32_t rate = 48000;
    std::uint32_t pcmChannels = 2;
    std::uint32_t midiPorts = 0;  // multiplexed, eight per MIDI slot
    std::uint8_t speed = ieee1394::kS400;
    // The unit's sample clock against the bus's 24.576 MHz clock, in parts per million. A unit
    // that is the word-clock master runs on its own crystal (say +40 ppm); its transmitter sends
    // at that rate, and its receiver expects the host to follow it (cadence and SYT steps of the
    // same clock). 0: locked to the bus clock.
    std::int32_t clockPpm = 0;
    // Receivers only: where the channels lie in the stream.
    StreamPlace place;

    std::uint32_t midiSlots() const { return (midiPorts + 7) / 8; }
    std::uint32_t dbs() const { return pcmChannels + midiSlots(); }
};

// The unit's test signal: channel + 1 in bits 23-16, the low 16 bits of the sample index below.
std::int32_t unitSample(unsigned channel, std::uint64_t index);

// The unit's analogue inputs: what its transmitter sends on each PCM channel in place of the test
// signal (a 24-bit sample in the low bits). Called with the transmitter's lock held: must not block.
class InputSource {
public:
    virtual ~InputSource() = default;
    virtual std::int32_t sample(unsigned channel, std::uint64_t index) = 0;
    // A new stream of the unit's starts (its indexes count from its own start): a source that
    // plays on in time, as a file does, goes on from where it was.
    virtual void streamStarted() {}
};

// Where a receiver hands the PCM it decodes, as it goes (interleaved frames of sign-extended 24-bit
// values). Called with the receiver's lock held: must not block.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void frames(const std::int32_t* interleaved, std::size_t frames, unsigned channels) = 0;
};

// Damage the transmitter does to the next data packets.
struct StreamFault {
    enum class Kind {
        DbcJump,      // DBC advanced by 16 more than the blocks sent
        BadDbs,       // DBS field one too large
        BadFdf,       // FDF of another rate
        ShortPacket,  // payload cut by two bytes
        BadLabel,     // PCM slots labelled 0x00
        SkipPacket,   // nothing sent in that cycle (its samples are lost)
    };
    Kind kind = Kind::DbcJump;
    std::uint32_t count = 1;
};

struct TransmitStats {
    std::uint64_t packets = 0;
    std::uint64_t dataPackets = 0;
    std::uint64_t samples = 0;  // per channel
    std::uint64_t midiBytes = 0;
};

class UnitTransmitter final : public ieee1394::IsochEndpoint {
public:
    explicit UnitTransmitter(StreamFormat format);

    void setSourceId(std::uint8_t phyId) { sid_.store(phyId & 0x3F); }
    void queueMidi(unsigned port, const std::vector<std::uint8_t>& bytes);
    void injectFault(StreamFault fault);
    // Null: the test signal again.
    void setSource(std::shared_ptr<InputSource> source);
    TransmitStats stats() const;
    const StreamFormat& format() const { return format_; }
    // Per PCM channel the largest magnitude of the input source's samples sent since the last
    // call (the unit's meters); zero while it sends the test signal.
    std::vector<std::uint32_t> takePeaks();

    bool transmit(std::uint64_t cycle, const ieee1394::CycleTime& time, ieee1394::IsoPacket& packet) override;

private:
    StreamFormat format_;
    std::uint32_t dbs_;
    std::uint32_t sytInterval_;
    std::uint8_t sfc_;
    std::uint32_t pace_;
    std::atomic<std::uint8_t> sid_{0};

    mutable std::mutex m_;
    bool started_ = false;
    std::uint64_t startCycle_ = 0;
    std::uint64_t next_ = 0;  // index of the next sample to send
    std::uint8_t dbc_ = 0;
    std::vector<std::uint32_t> packet_;  // bus byte order
    std::vector<std::uint32_t> prefix_;
    std::vector<std::deque<std::uint8_t>> midi_;
    std::vector<std::uint8_t> midiPace_;
    std::deque<StreamFault> faults_;
    std::shared_ptr<InputSource> source_;
    std::vector<std::uint32_t> peaks_;
    TransmitStats stats_;
};

struct ReceiveChecks {
    // The SYT must lie this far after the start of the cycle the packet arrived in.
    std::uint32_t sytMinTicks = 1;
    std::uint32_t sytMaxTicks = 5 * 3072;
    std::size_t captureLimit = 96000;  // decoded samples kept per channel
};

struct ReceiveStats {
    std::uint64_t packets = 0;
    std::uint64_t dataPackets = 0;
    std::uint64_t emptyPackets = 0;
    std::uint64_t samples = 0;    // per channel
    std::uint64_t dbcErrors = 0;  // discontinuities of the data block counter
    std::uint64_t sytErrors = 0;  // SYT outside the window, or not one SYT interval after the last
    // A sender that changes its time base once (the host's stream locking to the word-clock
    // master's time stamps after its start) steps its SYT once and goes on regularly: such a lone
    // step is a re-timing, which the receiver follows, not an error.
    std::uint64_t sytRetimings = 0;
    std::uint64_t cadenceErrors = 0;  // data rate off the nominal rate by more than two packets
    std::uint64_t formatErrors = 0;   // CIP fields, DBS, data length or FDF not as configured
    std::uint64_t labelErrors = 0;    // AM824 labels not PCM or MIDI where expected
    std::uint8_t lastSid = 0;
};

class UnitReceiver final : public ieee1394::IsochEndpoint {
public:
    UnitReceiver(StreamFormat format, ReceiveChecks checks = {});

    ReceiveStats stats() const;
    // Null: no sink.
    void setSink(std::shared_ptr<OutputSink> sink);
    std::vector<std::int32_t> samples(unsigned channel) const;
    std::vector<std::uint8_t> midi(unsigned port) const;
    const StreamFormat& format() const { return format_; }
    // Per PCM channel the largest magnitude of the samples decoded since the last call.
    std::vector<std::uint32_t> takePeaks();

    int listenChannel() const override { return int(format_.channel); }
    void receive(std::uint64_t cycle, const ieee1394::CycleTime& time, const ieee1394::IsoPacket& packet) override;

private:
    struct MidiTap {
        std::uint32_t slot;
        std::uint8_t subPort;
        std::uint32_t port;  // the receiver's own port
    };
    void placeLabelsLocked(std::uint32_t dbs);

    StreamFormat format_;
    ReceiveChecks checks_;
    std::uint32_t sytInterval_;
    std::uint8_t sfc_;
    std::uint64_t sytStep100_;
    std::vector<std::int32_t> pcmSlot_;  // per PCM channel its slot, -1: not connected
    std::vector<MidiTap> midiTaps_;      // the MIDI ports the receiver takes, by slot
    std::uint32_t slotsNeeded_ = 0;      // the smallest DBS that reaches every slot read
    // Expected label bits and their mask for each quadlet of a data packet at `labelDbs_` (the
    // slots the receiver does not read are not checked).
    std::uint32_t labelDbs_ = 0;
    std::vector<std::uint32_t> labelPattern_, labelMask_;

    mutable std::mutex m_;
    bool started_ = false;
    std::uint64_t firstCycle_ = 0;
    int expectedDbc_ = -1;
    int lastSyt_ = -1;
    bool stepPending_ = false;  // the last SYT step was irregular: a re-timing if the next is regular
    std::uint64_t lastDataCycle_ = 0;
    std::vector<std::vector<std::int32_t>> captured_;
    std::vector<std::vector<std::uint8_t>> midi_;
    std::shared_ptr<OutputSink> sink_;
    std::vector<std::int32_t> sinkFrames_;
    std::vector<std::uint32_t> peaks_;
    ReceiveStats stats_;
};

}  // namespace sim::units
