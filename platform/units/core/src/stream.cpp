/*
 * Builds and checks the CIP packets of a unit's audio and MIDI stream, one packet per call. The
 * transmitter derives from its first cycle and the sample rate whether the next SYT interval of
 * samples is due, and sends those samples with queued MIDI bytes or else an empty packet. The
 * receiver checks the header, continuity, time stamps and cadence, and a packet that passes the
 * format checks goes on to the label check, peaks, capture, sink and MIDI ports. Both keep time in
 * scaled 128-bit integers, so a clock off nominal gathers no rounding drift. The per-packet calls
 * hold the object's m_ throughout.
 */
#include "simunits/stream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "sim1394/bytes.h"
#include "sim1394/cycle.h"
#include "sim1394/cip.h"

namespace sim::units {

namespace cip = sim::ieee1394::cip;

// The label check below reads quadlets in the machine's order.
static_assert(std::endian::native == std::endian::little);

using ieee1394::kTicksPerCycle;
using ieee1394::kTicksPerSecond;
using sim::ieee1394::loadBe32;
using sim::ieee1394::storeBe32;

namespace {

using u128 = unsigned __int128;
// Rates carry this factor so that a ppm offset stays a whole number. Every comparison with a
// scaled rate has to carry it on the other side too.
constexpr std::uint64_t kPpmScale = 1000000;

// Sample rate of a clock `ppm` off nominal, scaled by one million.
u128 scaledRate(const StreamFormat& f)
{
    // The sum is formed signed so that a negative offset lowers the rate: 48000 Hz at -100 ppm
    // gives 48000 * 999900.
    return u128(f.rate) * std::uint64_t(std::int64_t(kPpmScale) + f.clockPpm);
}

// The magnitude of a 24-bit sample held in the low bits.
std::uint32_t magnitude(std::int32_t sample)
{
    // Shifting up and back down discards the label byte and spreads bit 23 as the sign: 0xFFFFFF
    // becomes -1, magnitude 1, and 0x800000 gives 8388608.
    const std::int32_t v = std::int32_t(std::uint32_t(sample) << 8) >> 8;
    return v < 0 ? std::uint32_t(-std::int64_t(v)) : std::uint32_t(v);
}

// Hands out the peaks gathered since the last call and leaves zeros of the same size, so the
// per-channel indexing in transmit and receive stays valid. The callers hold m_.
std::vector<std::uint32_t> takeAll(std::vector<std::uint32_t>& peaks)
{
    std::vector<std::uint32_t> out(peaks.size(), 0);
    out.swap(peaks);
    return out;
}


}  // namespace

// The test signal names its own origin: bits 23-16 hold the channel plus one, the low 16 bits the
// sample index, which repeats after 65536 samples. Channel 0 at index 5 is 0x010005. The
// transmitter builds the same value in two halves when it has no source, so both places must
// change together.
std::int32_t unitSample(unsigned channel, std::uint64_t index)
{
    return cip::pcmSample(((std::uint32_t(channel + 1) & 0xFF) << 16) | std::uint32_t(index & 0xFFFF));
}

// --- Transmitter -------------------------------------------------------------------------

UnitTransmitter::UnitTransmitter(StreamFormat format) : format_(format)
{
    dbs_ = format_.dbs();
    sytInterval_ = cip::sytInterval(format_.rate);
    sfc_ = cip::sfcOf(format_.rate);
    // Sample frames between two bytes of one MIDI sub-port come in steps of 8, since eight
    // sub-ports share a slot. At 48000 Hz a sub-port gets 6000 turns a second and sends on every
    // second one, at 96000 Hz 12000 and every fourth: 3000 bytes a second either way, below the
    // 3125 of a MIDI cable.
    pace_ = format_.rate > 48000 ? 4 : 2;
    // Two quadlets of CIP header and the largest payload. The size is fixed here, so transmit
    // never allocates for the packet.
    packet_.assign(2 + std::size_t(sytInterval_) * dbs_, 0);
    prefix_.assign(format_.pcmChannels, 0);
    peaks_.assign(format_.pcmChannels, 0);
    midi_.resize(format_.midiSlots() * 8);
    midiPace_.assign(midi_.size(), 0);
}

// Bytes wait in the port's queue until transmit reaches that sub-port's turn; a port the format
// does not have is ignored.
void UnitTransmitter::queueMidi(unsigned port, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(m_);
    if (port < midi_.size()) midi_[port].insert(midi_[port].end(), bytes.begin(), bytes.end());
}

void UnitTransmitter::injectFault(StreamFault fault)
{
    std::lock_guard lock(m_);
    faults_.push_back(fault);
}

void UnitTransmitter::setSource(std::shared_ptr<InputSource> source)
{
    std::lock_guard lock(m_);
    source_ = std::move(source);
}

TransmitStats UnitTransmitter::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

std::vector<std::uint32_t> UnitTransmitter::takePeaks()
{
    std::lock_guard lock(m_);
    return takeAll(peaks_);
}

// Decides between data and empty packet, fills packet_ and advances the stream position. A false
// result means that nothing is sent in this cycle.
bool UnitTransmitter::transmit(std::uint64_t cycle, const ieee1394::CycleTime&, ieee1394::IsoPacket& packet)
{
    std::lock_guard lock(m_);
    if (!started_) {
        started_ = true;
        startCycle_ = cycle;
    }
    // Blocking mode: a packet carries the next SYT interval of samples once all of them
    // have arrived by the start of this cycle; otherwise it is empty.
    std::uint64_t n = cycle - startCycle_;
    // Index of the last sample the next data packet would carry; the packet has to wait for this
    // one.
    std::uint64_t last = next_ + sytInterval_ - 1;
    // Compares last / rate with n cycles, multiplied out to avoid division. At 48000 Hz and 8
    // samples per packet, 6 samples arrive per cycle: cycle 2 sends (7 < 12), so do 3 (15 < 18)
    // and 4 (23 < 24), and 5 is empty (31 is not below 30). In 64 bits the left side would
    // overflow after about 15 seconds.
    bool data = u128(last) * kTicksPerSecond * kPpmScale < u128(n) * kTicksPerCycle * scaledRate(format_);

    StreamFault::Kind fault{};
    bool faulted = false;
    // Faults are used up by data packets alone; an empty packet leaves the queue as it is. The
    // oldest fault runs out before the next one starts.
    if (data && !faults_.empty()) {
        fault = faults_.front().kind;
        faulted = true;
        if (--faults_.front().count == 0) faults_.pop_front();
    }

    cip::Header h;
    h.sid = sid_.load();
    h.dbs = std::uint8_t(dbs_);
    h.dbc = dbc_;
    std::uint32_t length = 8;
    if (data) {
        // Presentation time of the packet's first sample in bus ticks. It is computed from the
        // sample index each time instead of adding up steps, so rounding errors don't accumulate.
        std::uint64_t at = startCycle_ * kTicksPerCycle + std::uint64_t(u128(next_) * kTicksPerSecond * kPpmScale / scaledRate(format_)) +
                           cip::kTransferDelayTicks + cip::kProcessingDelayTicks;
        h.fdf = sfc_;
        // SYT keeps the low four bits of the cycle and the 12-bit offset within it: tick 61540 is
        // cycle 20, offset 100, which gives 0x4064.
        h.syt = std::uint16_t((((at / kTicksPerCycle) & 0xF) << 12) | (at % kTicksPerCycle));
        length = 8 + sytInterval_ * dbs_ * 4;
        // Quadlets are built byte-swapped: swapping distributes over the OR of the fields.
        std::uint32_t* q = packet_.data() + 2;
        std::uint32_t label = (faulted && fault == StreamFault::Kind::BadLabel) ? 0 : std::uint32_t(cip::kLabelPcm) << 24;
        const std::uint32_t pcm = format_.pcmChannels, slots = format_.midiSlots();
        for (std::uint32_t c = 0; c < pcm; ++c) prefix_[c] = __builtin_bswap32(label | ((c + 1) & 0xFF) << 16);
        for (std::uint32_t b = 0; b < sytInterval_; ++b) {
            std::uint32_t low = __builtin_bswap32(std::uint32_t((next_ + b) & 0xFFFF));
            if (source_) {
                for (std::uint32_t c = 0; c < pcm; ++c) {
                    // The source is called with m_ held, so setSource cannot change it in the
                    // middle of a packet. Peaks are taken on this path alone; the test signal
                    // leaves them at zero.
                    const std::int32_t v = source_->sample(c, next_ + b);
                    peaks_[c] = std::max(peaks_[c], magnitude(v));
                    q[c] = __builtin_bswap32(label | (std::uint32_t(v) & 0xFFFFFF));
                }
            } else {
                for (std::uint32_t c = 0; c < pcm; ++c) q[c] = prefix_[c] | low;
            }
            q += pcm;
            for (std::uint32_t m = 0; m < slots; ++m, ++q) {
                // The block's number modulo 8 picks the sub-port, as on the receiving side: with
                // dbc_ 8, block 3 of MIDI slot 1 belongs to port 11. This needs dbc_ before it is
                // advanced below.
                unsigned port = m * 8 + ((dbc_ + b) & 7);
                std::uint32_t quad = std::uint32_t(cip::kLabelMidiNone) << 24;
                if (midiPace_[port] == 0 && !midi_[port].empty()) {
                    quad = 0x81000000u | (std::uint32_t(midi_[port].front()) << 16);
                    midi_[port].pop_front();
                    midiPace_[port] = std::uint8_t(pace_);
                    ++stats_.midiBytes;
                }
                // Counts turns, including the one that just sent. With a pace of 2, the byte's own
                // turn leaves 1, the next turn sends nothing and leaves 0, and the one after may
                // send again.
                if (midiPace_[port]) --midiPace_[port];
                *q = __builtin_bswap32(quad);
            }
        }
        next_ += sytInterval_;
        dbc_ = std::uint8_t(dbc_ + sytInterval_);
        stats_.samples += sytInterval_;
        ++stats_.dataPackets;
        // The position and the block count have already moved on. A skipped packet therefore loses
        // its samples and leaves a gap in the DBC, and a DBC jump shows in the packets that
        // follow, not in this one.
        if (faulted) {
            switch (fault) {
            case StreamFault::Kind::DbcJump:
                dbc_ = std::uint8_t(dbc_ + 16);
                break;
            case StreamFault::Kind::BadDbs:
                h.dbs = std::uint8_t(dbs_ + 1);
                break;
            case StreamFault::Kind::BadFdf:
                h.fdf = std::uint8_t(sfc_ ^ 1);
                break;
            case StreamFault::Kind::ShortPacket:
                // Two bytes short is no whole number of quadlets, which the receiver rejects as a
                // format error.
                length -= 2;
                break;
            case StreamFault::Kind::SkipPacket:
                return false;
            case StreamFault::Kind::BadLabel:
                break;
            }
        }
    }
    h.encode(reinterpret_cast<std::uint8_t*>(packet_.data()));
    ++stats_.packets;
    packet.channel = std::uint8_t(format_.channel);
    packet.tag = 1;
    packet.sy = 0;
    packet.speed = format_.speed;
    // Points into packet_, which the next call overwrites: the bytes must be used or copied before
    // then.
    packet.data = reinterpret_cast<const std::uint8_t*>(packet_.data());
    packet.length = length;
    return true;
}

// --- Receiver ----------------------------------------------------------------------------

UnitReceiver::UnitReceiver(StreamFormat format, ReceiveChecks checks) : format_(std::move(format)), checks_(checks)
{
    sytInterval_ = cip::sytInterval(format_.rate);
    sfc_ = cip::sfcOf(format_.rate);
    // Expected distance of two time stamps in hundredths of a tick, to keep the fraction: 8
    // samples at 48000 Hz give 409600 (4096 ticks), at 44100 Hz 445823.
    sytStep100_ = std::uint64_t(u128(sytInterval_) * kTicksPerSecond * 100 * kPpmScale / scaledRate(format_));
    const std::uint32_t pcm = format_.pcmChannels;
    const StreamPlace& place = format_.place;
    // -1 marks a channel without a slot; it reads as silence. On a shared stream, channels beyond
    // the given list keep it.
    pcmSlot_.assign(pcm, -1);
    if (place.shared) {
        for (std::uint32_t c = 0; c < pcm && c < place.pcmSlots.size(); ++c) pcmSlot_[c] = place.pcmSlots[c];
        midi_.resize(format_.midiPorts);
        for (std::uint32_t k = 0; k < format_.midiPorts && k < place.midiPorts.size(); ++k)
            if (place.midiPorts[k].slot >= 0)
                midiTaps_.push_back({std::uint32_t(place.midiPorts[k].slot), std::uint8_t(place.midiPorts[k].subPort & 7), k});
    } else {
        // The unit's own stream: every sub-port of its MIDI slots.
        for (std::uint32_t c = 0; c < pcm; ++c) pcmSlot_[c] = std::int32_t(c);
        midi_.resize(format_.midiSlots() * 8);
        // The MIDI slots follow the PCM slots, eight ports to a slot: with 10 PCM channels, port 9
        // is sub-port 1 of slot 11.
        for (std::uint32_t k = 0; k < midi_.size(); ++k) midiTaps_.push_back({pcm + k / 8, std::uint8_t(k % 8), k});
    }
    // The highest slot read, plus one, is the smallest DBS a shared stream may have; receive
    // relies on it to stay within each data block.
    for (std::int32_t slot : pcmSlot_)
        if (slot >= 0) slotsNeeded_ = std::max(slotsNeeded_, std::uint32_t(slot) + 1);
    for (const MidiTap& t : midiTaps_) slotsNeeded_ = std::max(slotsNeeded_, t.slot + 1);
    std::stable_sort(midiTaps_.begin(), midiTaps_.end(), [](const MidiTap& a, const MidiTap& b) { return a.slot < b.slot; });
    captured_.resize(pcm);
    peaks_.assign(pcm, 0);
    // A shared stream's DBS is known only from its packets, so receive places the labels then. No
    // lock is needed yet, as nobody else has the object.
    if (!place.shared) placeLabelsLocked(format_.dbs());
}

// Lays out the expected label bits for one whole data packet, so that receive can compare quadlet
// by quadlet with a single index. Slots the unit doesn't read get mask 0 and pass with any label.
// It has to run again whenever the DBS changes.
void UnitReceiver::placeLabelsLocked(std::uint32_t dbs)
{
    // PCM slots 0x40..0x43 and MIDI slots 0x80..0x83 are 0x40 or 0x80 in bits 7-2 of each
    // quadlet's first byte (the machine's order: the low byte).
    std::vector<std::uint32_t> pattern(dbs, 0), mask(dbs, 0);
    for (std::int32_t slot : pcmSlot_)
        if (slot >= 0 && std::uint32_t(slot) < dbs) pattern[slot] = 0x40, mask[slot] = 0xFC;
    for (const MidiTap& t : midiTaps_)
        if (t.slot < dbs) pattern[t.slot] = 0x80, mask[t.slot] = 0xFC;
    labelPattern_.clear();
    labelMask_.clear();
    for (std::uint32_t b = 0; b < sytInterval_; ++b) {
        labelPattern_.insert(labelPattern_.end(), pattern.begin(), pattern.end());
        labelMask_.insert(labelMask_.end(), mask.begin(), mask.end());
    }
    labelDbs_ = dbs;
}

ReceiveStats UnitReceiver::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

void UnitReceiver::setSink(std::shared_ptr<OutputSink> sink)
{
    std::lock_guard lock(m_);
    sink_ = std::move(sink);
}

std::vector<std::int32_t> UnitReceiver::samples(unsigned channel) const
{
    std::lock_guard lock(m_);
    return channel < captured_.size() ? captured_[channel] : std::vector<std::int32_t>{};
}

std::vector<std::uint8_t> UnitReceiver::midi(unsigned port) const
{
    std::lock_guard lock(m_);
    return port < midi_.size() ? midi_[port] : std::vector<std::uint8_t>{};
}

std::vector<std::uint32_t> UnitReceiver::takePeaks()
{
    std::lock_guard lock(m_);
    return takeAll(peaks_);
}

void UnitReceiver::receive(std::uint64_t cycle, const ieee1394::CycleTime&, const ieee1394::IsoPacket& p)
{
    std::lock_guard lock(m_);
    ReceiveStats& s = stats_;
    ++s.packets;
    if (!started_) {
        started_ = true;
        firstCycle_ = cycle;
    }
    // A rejected packet leaves the expected DBC as it was, so if it carried samples, the next good
    // packet counts a DBC error as well.
    if (p.length < 8 || !p.data) {
        ++s.formatErrors;
        return;
    }
    cip::Header h = cip::Header::decode(p.data);
    s.lastSid = h.sid;
    // The unit's own stream has the format's DBS; a shared one the DBS its header gives, as long
    // as that reaches every slot the unit reads.
    const std::uint32_t dbs = h.dbs;
    // The test for zero comes first because the next condition divides by dbs; a failed dbsOk ends
    // that condition before the division.
    const bool dbsOk = dbs != 0 && (format_.place.shared ? dbs >= slotsNeeded_ : dbs == format_.dbs());
    if (!h.formOk || h.fmt != cip::kFmtAm824 || !dbsOk || (p.length - 8) % (dbs * 4)) {
        ++s.formatErrors;
        return;
    }
    std::uint32_t blocks = (p.length - 8) / (dbs * 4);
    // An empty packet carries FDF 0xFF, or (as the host sends them) the stream's own FDF with
    // no data block and no time stamp.
    bool empty = h.fdf == cip::kFdfNoData || (blocks == 0 && h.fdf == sfc_ && h.syt == cip::kSytNoInfo);
    if (empty ? blocks != 0 : (h.fdf != sfc_ || blocks != sytInterval_)) {
        ++s.formatErrors;
        return;
    }
    // A negative expectation means no packet has been accepted yet. After a jump the count goes on
    // from the packet's own DBC, so one gap is one error. It wraps at 256: 248 plus 8 blocks
    // expects 0.
    bool continuous = expectedDbc_ < 0 || h.dbc == expectedDbc_;
    if (!continuous) ++s.dbcErrors;
    expectedDbc_ = (h.dbc + blocks) & 0xFF;

    if (empty) {
        ++s.emptyPackets;
        if (h.syt != cip::kSytNoInfo) ++s.sytErrors;
    } else {
        ++s.dataPackets;
        if (h.syt == cip::kSytNoInfo) {
            ++s.sytErrors;
            lastSyt_ = -1;
        } else {
            // Presentation time relative to the arrival cycle, within 16 cycles.
            int sytTicks = (h.syt >> 12) * int(kTicksPerCycle) + (h.syt & 0xFFF);
            // Both times repeat every 16 cycles, and the added 16 cycles keep the remainder
            // positive. Arriving in cycle 15 with a stamp for cycle 2, offset 100, gives 3 cycles
            // and 100 ticks: 9316.
            int dist = (sytTicks - int(cycle & 0xF) * int(kTicksPerCycle) + 16 * int(kTicksPerCycle)) % (16 * int(kTicksPerCycle));
            if (dist < int(checks_.sytMinTicks) || dist > int(checks_.sytMaxTicks)) ++s.sytErrors;
            // A step means something only between neighbouring data packets that both had a stamp,
            // and less than 16 cycles apart, since a longer gap would be ambiguous.
            if (lastSyt_ >= 0 && continuous && cycle - lastDataCycle_ < 16) {
                long step = (sytTicks - lastSyt_ + 16 * long(kTicksPerCycle)) % (16 * long(kTicksPerCycle));
                // One tick of tolerance for rounding: at 44100 Hz steps of 4458 and 4459 pass,
                // 4457 does not. A first irregular step is held back, and a regular one after it
                // makes it a re-timing.
                if (std::labs(step * 100 - long(sytStep100_)) > 100) {
                    // Two irregular steps in a row: the first was no re-timing.
                    if (stepPending_) ++s.sytErrors;
                    stepPending_ = true;
                } else if (stepPending_) {
                    ++s.sytRetimings;
                    stepPending_ = false;
                }
            }
            lastSyt_ = sytTicks;
        }
        lastDataCycle_ = cycle;
    }

    s.samples += blocks;
    // Samples received so far against those due since the first packet, this cycle included. Empty
    // packets are judged too, so this stands before the return for them. The totals never restart:
    // a loss of more than two intervals counts on each later packet until made up.
    std::uint64_t elapsed = cycle - firstCycle_ + 1;
    long expected = long(u128(elapsed) * scaledRate(format_) / (u128(ieee1394::kCyclesPerSecond) * kPpmScale));
    if (std::labs(long(s.samples) - expected) > 2 * long(sytInterval_)) ++s.cadenceErrors;
    if (blocks == 0) return;

    const std::uint8_t* q = p.data + 8;
    const std::uint32_t pcm = format_.pcmChannels;
    const std::size_t stride = std::size_t(dbs) * 4;
    const std::size_t n = std::size_t(blocks) * dbs;

    // Labels of the slots the unit reads: one pass over the packet against the slot pattern.
    if (dbs != labelDbs_) placeLabelsLocked(dbs);
    // Collects any deviation without branching; the second pass, which counts the wrong quadlets,
    // runs only if there was one.
    std::uint32_t odd = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, q + 4 * i, 4);
        odd |= (w & labelMask_[i]) ^ labelPattern_[i];
    }
    std::uint64_t badLabels = 0;
    if (odd)
        for (std::size_t i = 0; i < n; ++i) badLabels += (q[4 * i] & labelMask_[i]) != labelPattern_[i];

    // A PCM channel's sample; silence where the label is not PCM or the channel not connected.
    const auto sample = [&](std::uint32_t b, std::uint32_t c) -> std::int32_t {
        if (pcmSlot_[c] < 0) return 0;
        const std::uint32_t v = loadBe32(q + b * stride + 4 * std::size_t(pcmSlot_[c]));
        // Stricter than the label check above: 0x41 to 0x43 count as PCM labels there, but are
        // read as silence here.
        return (v >> 24) == cip::kLabelPcm ? cip::pcmSample(v) : 0;
    };
    for (std::uint32_t b = 0; b < blocks; ++b)
        for (std::uint32_t c = 0; c < pcm; ++c) peaks_[c] = std::max(peaks_[c], magnitude(sample(b, c)));
    // The channels fill in step, so channel 0 tells when all are full; the inner test cuts the
    // packet that reaches the limit. Without PCM channels there is no captured_[0] to ask.
    if (pcm && captured_[0].size() < checks_.captureLimit)
        for (std::uint32_t b = 0; b < blocks; ++b)
            for (std::uint32_t c = 0; c < pcm; ++c)
                if (captured_[c].size() < checks_.captureLimit) captured_[c].push_back(sample(b, c));
    if (sink_ && pcm) {
        sinkFrames_.resize(std::size_t(blocks) * pcm);
        for (std::uint32_t b = 0; b < blocks; ++b)
            for (std::uint32_t c = 0; c < pcm; ++c) sinkFrames_[std::size_t(b) * pcm + c] = sample(b, c);
        // Interleaved, one frame per data block. The sink runs with m_ held, and the buffer is
        // used again for the next packet.
        sink_->frames(sinkFrames_.data(), blocks, pcm);
    }
    for (std::uint32_t b = 0; b < blocks && !midiTaps_.empty(); ++b) {
        const std::uint8_t phase = std::uint8_t((h.dbc + b) & 7);
        for (const MidiTap& t : midiTaps_) {
            if (t.subPort != phase) continue;
            std::uint32_t v = loadBe32(q + b * stride + 4 * std::size_t(t.slot));
            std::uint32_t label = v >> 24;
            // The label gives the number of bytes, 0x81 to 0x83 for one to three, taken from bits
            // 23-16 downwards. Other labels bring no MIDI data.
            if (label < 0x81 || label > 0x83) continue;
            auto& port = midi_[t.port];
            for (std::uint32_t i = 0; i < label - 0x80; ++i) port.push_back(std::uint8_t(v >> (16 - 8 * i)));
        }
    }
    s.labelErrors += badLabels;
}

}  // namespace sim::units
