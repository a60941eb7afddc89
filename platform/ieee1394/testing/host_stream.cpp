/*
 * Streams audio packets through an IsochPort in both directions, so that a test can feed a device
 * and check what comes back. The talker builds one packet per ring descriptor, and each group's
 * completion callback rebuilds that group and queues it again. The listener's callback turns each
 * packet of a finished buffer into error counts, captured samples and MIDI bytes before the buffer
 * goes back. Both carry counters from packet to packet, so packets must be built and parsed in bus
 * order. A resource is allocated first, then given buffers, then started; the destructors stop and
 * free it.
 */
#include "host_stream.h"

#include <cstdlib>
#include <cstring>

#include "sim1394/bytes.h"
#include "sim1394/cip.h"

namespace sim::testing {

using namespace sim::ieee1394;

namespace {

std::int32_t signExtend24(std::uint32_t v)
{
    // The left shift puts bit 23 in the sign bit and the signed right shift copies it down:
    // 0x800001 becomes -8388607.
    return std::int32_t(v << 8) >> 8;
}

}  // namespace

std::int32_t hostSample(unsigned channel, std::uint64_t index)
{
    // Bit 23 makes every value negative. Channels repeat after 32 and the counter after 65536;
    // channel 1, index 2 gives 0x810002, or -8323070.
    return signExtend24(0x800000u | ((channel & 0x1F) << 16) | std::uint32_t(index & 0xFFFF));
}

// --- HostTalker --------------------------------------------------------------------------

HostTalker::HostTalker(HostController& host, HostTalkerConfig config) : HostTalker(*new ModelPort(host), config)
{
    // host_ already refers to the new ModelPort; model_ takes ownership of that same object. With
    // the other constructor model_ stays null and the port must outlive the talker.
    model_.reset(static_cast<ModelPort*>(&host_));
}

HostTalker::HostTalker(IsochPort& port, HostTalkerConfig config) : host_(port), config_(config)
{
    sytInterval_ = cip::sytInterval(config_.rate);
    // Room for the largest packet: an 8-byte CIP header and a full set of data blocks. With an
    // interval of 8 and two PCM channels that is 8 * 2 * 4 + 8 = 72 bytes.
    packetBytes_ = sytInterval_ * dbs() * 4 + 8;
    std::uint32_t count = config_.groups * config_.packetsPerGroup;
    buffer_.assign(std::size_t(count) * packetBytes_, 0);
    descriptors_.resize(count);
    midi_.resize(config_.midiSlots * 8);
    midiPos_.assign(config_.midiSlots * 8, 0);
    midiPace_.assign(config_.midiSlots * 8, 0);
}

HostTalker::~HostTalker()
{
    stop();
}

void HostTalker::queueMidi(unsigned port, const std::vector<std::uint8_t>& bytes)
{
    // Bytes for a port outside the configured slots are dropped. Sent bytes stay in the queue, and
    // midiPos_ marks the next one to send.
    if (port < midi_.size()) midi_[port].insert(midi_[port].end(), bytes.begin(), bytes.end());
}

NTSTATUS HostTalker::start(std::uint32_t startTime)
{
    IsochResourceSpec spec;
    spec.speedFlags = SPEED_FLAGS_400;
    spec.flags = RESOURCE_USED_IN_TALKING | RESOURCE_TIME_STAMP_ON_COMPLETION | RESOURCE_SYNCH_ON_TIME;
    spec.channel = config_.channel;
    spec.maxBytesPerFrame = packetBytes_;
    spec.numberOfBuffers = std::uint32_t(descriptors_.size()) + 1;
    spec.maxBufferSize = packetBytes_;
    NTSTATUS s = host_.allocateResources(spec, &resource_);
    if (!NT_SUCCESS(s)) return s;
    // Must be known before the first buildPacket(), which derives its presentation times from it.
    startCycle_ = nextMatchingCycle(host_.lastProcessedCycle(), CycleTime::fromRaw(startTime));
    // Starting at 441 makes the first packet a data packet: the next step reaches 882, which is
    // over 640.
    cadence_ = 441;
    for (std::uint32_t i = 0; i < descriptors_.size(); ++i) {
        IsochDescriptor& d = descriptors_[i];
        d = IsochDescriptor{};
        d.flags = DESCRIPTOR_TIME_STAMP_ON_COMPLETION;
        d.data = buffer_.data() + std::size_t(i) * packetBytes_;
        d.maxBytesPerFrame = packetBytes_;
        // Tag 1 announces a payload that begins with a CIP header.
        d.tag = 1;
        // Only the last descriptor of a group calls back, carrying the group number. With 8
        // packets per group, descriptor 7 reports group 0 and descriptor 15 group 1.
        if ((i + 1) % config_.packetsPerGroup == 0) {
            d.callback = &HostTalker::onGroupDone;
            d.context1 = this;
            d.context2 = reinterpret_cast<void*>(std::uintptr_t(i / config_.packetsPerGroup));
        }
        buildPacket(i);
    }
    s = host_.attachBuffers(resource_, descriptors_.data(), std::uint32_t(descriptors_.size()));
    // If attaching or talking fails, resource_ stays set, so stop() or the destructor still frees
    // it.
    if (NT_SUCCESS(s)) s = host_.talk(resource_, 0, startTime);
    return s;
}

void HostTalker::stop()
{
    // Zero means no resource is held, which makes repeated calls harmless.
    if (!resource_) return;
    host_.stop(resource_, 0);
    host_.freeResources(resource_);
    resource_ = 0;
}

void HostTalker::buildPacket(std::uint32_t index)
{
    // k numbers packets over the whole run, while index is only the place in the ring.
    std::uint64_t k = built_++;
    bool data;
    // Data goes out in 441 of every 640 cycles: at 44100 Hz with 8 samples a packet, 8000 * 441 /
    // 640 = 5512.5 data packets a second. The remainder carried in cadence_ spreads the empty ones
    // evenly.
    if (config_.rate % 44100 == 0) {
        cadence_ += 441;
        data = cadence_ >= 640;
        if (data) cadence_ -= 640;
    } else {
        // Three packets in four carry data: at 48000 Hz, 6000 packets of 8 samples over 8000
        // cycles.
        data = k % 4 != 3;
    }
    std::uint8_t* p = descriptors_[index].data;
    std::uint32_t blocks = data ? sytInterval_ : 0;
    std::uint16_t syt = 0xFFFF;
    if (data) {
        // Presentation time of the packet's first sample. SYT keeps the low four bits of the cycle
        // and the tick offset within it. With start cycle 100 and the default delay, sample 0
        // falls in cycle 103 and gives 0x7000; at 48000 Hz sample 8 is 4096 ticks later and gives
        // 0x8400.
        std::uint64_t t = startCycle_ * kTicksPerCycle + config_.sytDelayTicks + samples_ * kTicksPerSecond / config_.rate;
        syt = std::uint16_t((((t / kTicksPerCycle) & 0xF) << 12) | (t % kTicksPerCycle));
    }
    std::uint8_t sid = host_.localNodeAddress() & 0x3F;
    cip::Header header;
    header.sid = sid;
    header.dbs = std::uint8_t(dbs());
    header.dbc = dbc_;
    header.fdf = data ? cip::sfcOf(config_.rate) : cip::kFdfNoData;
    header.syt = syt;
    header.encode(p);
    // With fillSamples off, only the first pass over the ring writes samples and MIDI; later
    // packets get a new header over the old data.
    if (data && (config_.fillSamples || k < descriptors_.size())) {
        std::uint8_t* q = p + 8;
        std::uint32_t pace = config_.rate > 48000 ? 4 : 2;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            for (std::uint32_t c = 0; c < config_.pcmChannels; ++c, q += 4)
                storeBe32(q, 0x40000000u | (std::uint32_t(hostSample(c, samples_ + b)) & 0xFFFFFF));
            for (std::uint32_t m = 0; m < config_.midiSlots; ++m, q += 4) {
                // The eight ports of a slot take turns by block count, so the listener can find
                // the port from the DBC alone.
                unsigned port = m * 8 + ((dbc_ + b) & 7);
                std::uint32_t quad = 0x80000000u;
                // Pacing keeps a port below MIDI's 3125 bytes a second. At 48000 Hz its turn comes
                // 6000 times a second, and a pace of 2 uses every second turn, for 3000 bytes. The
                // pace restarts even when nothing was queued.
                if (midiPace_[port] == 0) {
                    if (midiPos_[port] < midi_[port].size()) quad = 0x81000000u | (std::uint32_t(midi_[port][midiPos_[port]++]) << 16);
                    midiPace_[port] = std::uint8_t(pace);
                }
                if (midiPace_[port]) --midiPace_[port];
                storeBe32(q, quad);
            }
        }
    }
    descriptors_[index].length = 8 + blocks * dbs() * 4;
    // Advanced after the header is written, since DBC counts the blocks before this packet. An
    // empty packet leaves it unchanged.
    dbc_ = std::uint8_t(dbc_ + blocks);
    samples_ += blocks;
    dataPackets_ += data;
}

void HostTalker::onGroupDone(IsochDescriptor& d)
{
    auto* self = static_cast<HostTalker*>(d.context1);
    std::uint32_t group = std::uint32_t(reinterpret_cast<std::uintptr_t>(d.context2));
    self->completions_.push_back(d.cycleTime);
    ++self->groupsDone_;
    std::uint32_t first = group * self->config_.packetsPerGroup;
    // Rebuilt in ring order, so that DBC, SYT and samples continue in the order of transmission,
    // and before the group is attached again.
    for (std::uint32_t i = 0; i < self->config_.packetsPerGroup; ++i) self->buildPacket(first + i);
    IsochDescriptor* g = &self->descriptors_[first];
    // A failed detach skips the attach, so a group adds at most one error.
    if (!NT_SUCCESS(self->host_.detachBuffers(self->resource_, g, self->config_.packetsPerGroup)) ||
        !NT_SUCCESS(self->host_.attachBuffers(self->resource_, g, self->config_.packetsPerGroup)))
        ++self->callbackErrors_;
}

// --- HostListener ------------------------------------------------------------------------

HostListener::HostListener(HostController& host, HostListenerConfig config) : HostListener(*new ModelPort(host), config)
{
    model_.reset(static_cast<ModelPort*>(&host_));
}

HostListener::HostListener(IsochPort& port, HostListenerConfig config) : host_(port), config_(config)
{
    // The slot size follows the fastest speed flag set.
    slot_ = config_.speedFlags & SPEED_FLAGS_400 ? 4096 : config_.speedFlags & SPEED_FLAGS_200 ? 2048 : 1024;
    sytInterval_ = cip::sytInterval(config_.rate);
    // Held in hundredths of a tick because the spacing need not be whole: 8 samples at 44100 Hz
    // last 4458.23 ticks, stored as 445823.
    sytIntervalTicks100_ = std::uint64_t(sytInterval_) * kTicksPerSecond * 100 / config_.rate;
    buffer_.assign(std::size_t(config_.buffers) * config_.packetsPerBuffer * slot_, 0);
    descriptors_.resize(config_.buffers);
    captured_.resize(config_.pcmChannels);
    midiIn_.resize(config_.midiSlots * 8);
}

HostListener::~HostListener()
{
    stop();
}

NTSTATUS HostListener::start(std::uint32_t startTime)
{
    IsochResourceSpec spec;
    spec.speedFlags = config_.speedFlags;
    spec.flags = RESOURCE_USED_IN_LISTENING | RESOURCE_TIME_STAMP_ON_COMPLETION | RESOURCE_SYNCH_ON_TIME | RESOURCE_USE_PACKET_BASED;
    spec.channel = config_.channel;
    spec.maxBytesPerFrame = slot_;
    spec.numberOfBuffers = config_.buffers + 1;
    spec.maxBufferSize = config_.packetsPerBuffer * slot_;
    NTSTATUS s = host_.allocateResources(spec, &resource_);
    if (!NT_SUCCESS(s)) return s;
    for (std::uint32_t i = 0; i < descriptors_.size(); ++i) {
        IsochDescriptor& d = descriptors_[i];
        d = IsochDescriptor{};
        d.flags = DESCRIPTOR_SYNCH_ON_TAG | DESCRIPTOR_TIME_STAMP_ON_COMPLETION;
        d.data = buffer_.data() + std::size_t(i) * config_.packetsPerBuffer * slot_;
        d.length = config_.packetsPerBuffer * slot_;
        d.maxBytesPerFrame = slot_;
        d.tag = 1;
        d.callback = &HostListener::onBufferDone;
        d.context1 = this;
    }
    s = host_.attachBuffers(resource_, descriptors_.data(), config_.buffers);
    if (NT_SUCCESS(s)) s = host_.listen(resource_, 0, startTime);
    return s;
}

void HostListener::stop()
{
    if (!resource_) return;
    host_.stop(resource_, 0);
    host_.freeResources(resource_);
    resource_ = 0;
}

void HostListener::onBufferDone(IsochDescriptor& d)
{
    auto* self = static_cast<HostListener*>(d.context1);
    ++self->buffersDone_;
    // Parsing comes before the buffer is handed back, since a queued buffer may be written again.
    for (std::uint32_t i = 0; i < d.packets; ++i) self->parsePacket(d.data + std::size_t(i) * self->slot_);
    self->host_.detachBuffers(self->resource_, &d, 1);
    self->host_.attachBuffers(self->resource_, &d, 1);
}

void HostListener::parsePacket(const std::uint8_t* slot)
{
    HostListenerStats& s = stats_;
    // A slot starts with an 8-byte prefix: the time stamp in the first two bytes, and the payload
    // length in the upper half of the second quadlet.
    std::uint16_t stamp = loadLe16(slot);
    if (!s.started) {
        s.started = true;
        s.firstStamp = stamp;
    } else {
        // A stamp has three bits of seconds above thirteen bits of cycle. After 0x1F3F (second 0,
        // cycle 7999) the next must be 0x2000; second 7 wraps to 0.
        std::uint32_t cycle = (lastStamp_ & 0x1FFF) + 1, secs = lastStamp_ >> 13;
        if (cycle == kCyclesPerSecond) {
            cycle = 0;
            secs = (secs + 1) & 7;
        }
        if (stamp != ((secs << 13) | cycle)) ++s.stampErrors;
    }
    lastStamp_ = stamp;
    ++s.packets;
    ++cyclesSeen_;

    std::uint32_t len = loadLe32(slot + 4) >> 16;
    const std::uint8_t* p = slot + 8;
    std::uint32_t dbs = config_.pcmChannels + config_.midiSlots;
    // Checked before the CIP header is read, so that neither it nor the blocks reach past the
    // slot.
    if (len < 8 || len > slot_ - 8) {
        ++s.formatErrors;
        return;
    }
    const cip::Header header = cip::Header::decode(p);
    const std::uint8_t dbc = header.dbc, fdf = header.fdf;
    const std::uint16_t syt = header.syt;
    if (!header.formOk || header.fmt != cip::kFmtAm824 || header.dbs != dbs || (len - 8) % (dbs * 4)) {
        ++s.formatErrors;
        return;
    }
    std::uint32_t blocks = (len - 8) / (dbs * 4);
    bool empty = fdf == cip::kFdfNoData;
    // An empty packet must have no blocks and no SYT; a data packet needs the rate's code, a full
    // interval of blocks and a real SYT. A mismatch is counted, but parsing goes on.
    if (empty ? (blocks != 0 || syt != 0xFFFF) : (fdf != cip::sfcOf(config_.rate) || blocks != sytInterval_ || syt == 0xFFFF))
        ++s.formatErrors;
    if (expectedDbc_ >= 0 && dbc != expectedDbc_) ++s.dbcErrors;
    // Follows the received value, so one jump counts once. The count wraps at 256: 252 plus 8
    // blocks expects 4.
    expectedDbc_ = (dbc + blocks) & 0xFF;

    if (!empty && syt != 0xFFFF) {
        ++s.dataPackets;
        std::int64_t sytTicks = (syt >> 12) * kTicksPerCycle + (syt & 0xFFF);
        // SYT repeats every 16 cycles, or 49152 ticks, so the distance is taken modulo that. Stamp
        // cycle 15 with SYT 0x2400 gives 7168 - 46080 + 49152 = 10240 ticks, within the five
        // cycles allowed.
        std::int64_t dist = (sytTicks - std::int64_t(stamp & 0xF) * kTicksPerCycle + 49152) % 49152;
        if (dist <= 0 || dist > 5 * std::int64_t(kTicksPerCycle)) ++s.sytErrors;
        if (lastSyt_ >= 0) {
            std::int64_t delta = (sytTicks - lastSyt_ + 49152) % 49152;
            // Successive data packets may differ from the exact spacing by one tick, which covers
            // rounding.
            if (std::llabs(delta * 100 - std::int64_t(sytIntervalTicks100_)) > 100) ++s.sytErrors;
        }
        lastSyt_ = sytTicks;
    } else {
        ++s.emptyPackets;
    }
    samplesSeen_ += blocks;
    // Compares the total with the nominal rate: 80 cycles at 48000 Hz expect 480 samples, give or
    // take two intervals.
    std::int64_t expected = std::int64_t(cyclesSeen_ * config_.rate / kCyclesPerSecond);
    if (std::llabs(std::int64_t(samplesSeen_) - expected) > 2 * std::int64_t(sytInterval_)) ++s.cadenceErrors;

    if (!config_.decode || blocks == 0) return;
    const std::uint8_t* q = p + 8;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        for (std::uint32_t c = 0; c < config_.pcmChannels; ++c, q += 4) {
            std::uint32_t v = loadBe32(q);
            if ((v >> 24) != 0x40) ++s.formatErrors;
            std::int32_t sample = signExtend24(v & 0xFFFFFF);
            auto& cap = captured_[c];
            if (signal_) {
                // The first sample of channel 0 tells where the talker's signal stands.
                if (c == 0 && cap.empty() && samplesSeen_ == blocks && b == 0) {
                    // The search covers one full period of hostSample(). The other channels use
                    // the same base, so a channel out of step shows up as sample errors.
                    std::uint64_t base = 0;
                    while (base < 65536 && signal_(0, base) != sample) ++base;
                    signalBase_ = base;
                }
                if (signal_(c, signalBase_ + (samplesSeen_ - blocks) + b) != sample) ++s.sampleErrors;
            }
            // Samples past the limit are still checked, just not kept.
            if (cap.size() < config_.captureLimit) cap.push_back(sample);
        }
        for (std::uint32_t m = 0; m < config_.midiSlots; ++m, q += 4) {
            std::uint32_t v = loadBe32(q);
            std::uint32_t label = v >> 24;
            // Labels 0x81 to 0x83 carry one to three bytes, highest first: 0x82903C00 appends 0x90
            // and 0x3C. Other labels add nothing.
            if (label >= 0x81 && label <= 0x83) {
                auto& port = midiIn_[m * 8 + ((dbc + b) & 7)];
                for (std::uint32_t i = 0; i < label - 0x80; ++i) port.push_back(std::uint8_t(v >> (16 - 8 * i)));
            }
        }
    }
}

}  // namespace sim::testing
