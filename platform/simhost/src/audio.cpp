/*
 * Plays sent samples into a unit's inputs and keeps what the unit's receiver decodes until it is
 * fetched. Each request finds its unit in the bed and runs under one lock, which also covers the
 * two maps that hold a feed or a recording by unit name. FeedBegin must come before FeedData, and
 * RecordBegin before RecordTake. The objects in the maps are shared with the unit, whose stream
 * calls them directly, so each has its own mutex.
 */
#include "simhost/audio.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "sim/machine.h"
#include "simbed/machine_buses.h"
#include "simunits/models.h"
#include "simunits/unit.h"

namespace simhost {
namespace {

// 184,320,000 samples for one recording, so two channels at 48000 Hz last 32 minutes.
constexpr std::size_t kMaxKeptSamples = 48000u * 64u * 60u;  // a minute of 64 channels
constexpr std::size_t kTakeSamples = 1u << 20;

// What a unit's receiver decodes, kept for simctl (left-justified 32-bit values).
class Recording final : public sim::units::OutputSink {
public:
    // The first block fixes the channel count. Blocks with another count are dropped, because
    // mixing them in would break the interleaving. Once the store is full, new samples are lost
    // and the old ones stay.
    void frames(const std::int32_t* v, std::size_t n, unsigned c) override
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (channels_ == 0) channels_ = c;
        if (c != channels_) return;
        // The shift is done unsigned because the samples may be negative: 0x123456 is kept as
        // 0x12345600.
        for (std::size_t i = 0; i < n * c && kept_.size() < kMaxKeptSamples; ++i) kept_.push_back(std::int32_t(std::uint32_t(v[i]) << 8));
    }
    std::uint32_t take(std::vector<std::int32_t>& out)
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (channels_ == 0) return 0;
        std::size_t n = std::min(kept_.size(), kTakeSamples);
        // Only whole frames leave: with 6 channels, 1,048,576 samples become 1,048,572, and the
        // rest waits for the next call.
        n -= n % channels_;
        out.assign(kept_.begin(), kept_.begin() + std::ptrdiff_t(n));
        kept_.erase(kept_.begin(), kept_.begin() + std::ptrdiff_t(n));
        return channels_;
    }

private:
    std::mutex mutex_;
    std::uint32_t channels_ = 0;
    std::deque<std::int32_t> kept_;
};

std::mutex gMutex;
std::map<std::string, std::shared_ptr<FedInput>> gFeeds;
std::map<std::string, std::shared_ptr<Recording>> gRecordings;

sim::units::StreamFormat formatOf(const sim::units::Unit& unit, const AudioRequest& r, bool transmit)
{
    sim::units::Model model = sim::units::Model::HT470DS;
    (void)sim::units::modelFromName(unit.name().substr(0, unit.name().find('-')), model);  // a renamed unit: the audio interface's
    sim::units::StreamFormat f =
        transmit ? sim::units::transmitFormat(model, r.channel, r.rate) : sim::units::receiveFormat(model, r.channel, r.rate);
    if (r.pcm) f.pcmChannels = r.pcm;
    // A given PCM count makes the request describe the whole format, so its MIDI count holds even
    // when 0. With neither given, the model's own ports stay.
    if (r.pcm || r.midi) f.midiPorts = r.midi;
    return f;
}

}  // namespace

void FedInput::append(const std::vector<std::int32_t>& samples)
{
    std::lock_guard<std::mutex> g(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

// Maps the stream's frame index to a place in the file. With base_ 100 and 2 channels, index 103
// on channel 1 is frame 3, sample 7.
std::int32_t FedInput::sample(unsigned channel, std::uint64_t index)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (channels_ == 0) return 0;
    if (!started_) {
        // The transmitter asks for each frame's channels in order: the file starts with a frame's
        // first channel, once its whole first frame has come.
        if (channel != 0 || samples_.size() < channels_) return 0;
        started_ = true;
        restarted_ = false;
        base_ = std::int64_t(index);
    } else if (restarted_) {
        if (channel != 0) return 0;
        restarted_ = false;
        // May go negative, hence the signed type: with 500 frames reached and a new stream at
        // index 0, base_ is -500 and the file goes on at frame 500.
        base_ = std::int64_t(index) - std::int64_t(reached_);
    }
    const std::int64_t frame = std::int64_t(index) - base_;
    if (frame < 0 || channel >= channels_) return 0;
    // Counted before the check for data, so frames asked for before their samples came have passed
    // as silence and are not played later.
    reached_ = std::max(reached_, std::uint64_t(frame) + 1);
    const std::uint64_t at = std::uint64_t(frame) * channels_ + channel;
    if (at >= samples_.size()) return 0;
    return samples_[std::size_t(at)] >> 8;  // 24-bit
}

void FedInput::streamStarted()
{
    std::lock_guard<std::mutex> g(mutex_);
    // Before the file has begun there is no position to carry over, and the normal start applies.
    if (started_) restarted_ = true;
}

DWORD audioControl(sim::Machine& machine, const AudioRequest& r, std::string& text, AudioResult& result)
{
    result = {};
    auto* buses = sim::bed::MachineBuses::of(machine);
    std::shared_ptr<sim::units::Unit> unit = buses ? buses->bed().unit(r.unit) : nullptr;
    if (!unit) {
        text = "no unit \"" + r.unit + "\" in the bed";
        return ERROR_NOT_FOUND;
    }
    std::lock_guard<std::mutex> g(gMutex);
    switch (r.action) {
    case AudioAction::FeedBegin: {
        if (r.channels == 0 || r.channels > 256) {
            text = "no channels to feed";
            return ERROR_INVALID_PARAMETER;
        }
        if (!unit->bus()) {
            text = unit->name() + " is not plugged in";
            return ERROR_NOT_READY;
        }
        auto feed = std::make_shared<FedInput>(r.channels);
        gFeeds[unit->name()] = feed;
        // Set before the transmitter is started, so that the new stream finds the feed from its
        // first frame.
        unit->setInputSource(feed);
        // A transmitter already running keeps its format; the request's channel, rate, PCM and
        // MIDI values count only for a stream started here.
        if (!unit->transmitter()) {
            const auto f = formatOf(*unit, r, true);
            if (!unit->startTransmit(f)) {
                text = "the stream could not be started";
                return ERROR_INVALID_PARAMETER;
            }
            text = unit->name() + " sends " + std::to_string(f.pcmChannels) + " channels on channel " + std::to_string(f.channel) + " at " +
                   std::to_string(f.rate) + " Hz; its inputs play the file";
        } else {
            text = unit->name() + "'s inputs play the file";
        }
        if (std::shared_ptr<sim::units::UnitTransmitter> tx = unit->transmitter()) result.rate = tx->format().rate;
        return ERROR_SUCCESS;
    }
    case AudioAction::FeedData: {
        auto it = gFeeds.find(unit->name());
        if (it == gFeeds.end()) {
            text = "no feed begun";
            return ERROR_INVALID_PARAMETER;
        }
        it->second->append(r.samples);
        text.clear();
        return ERROR_SUCCESS;
    }
    case AudioAction::RecordBegin: {
        if (!unit->bus()) {
            text = unit->name() + " is not plugged in";
            return ERROR_NOT_READY;
        }
        std::shared_ptr<sim::units::UnitReceiver> rx = unit->receiver();
        if (!rx) {
            const auto f = formatOf(*unit, r, false);
            rx = unit->startReceive(f);
            if (!rx) {
                text = "the stream could not be started";
                return ERROR_INVALID_PARAMETER;
            }
        }
        // The unit's sink, not the receiver's: the recording goes on when the connection manager
        // starts the stream again (a reset, a new rate).
        auto recording = std::make_shared<Recording>();
        gRecordings[unit->name()] = recording;
        unit->setOutputSink(recording);
        text = unit->name() + " records " + std::to_string(rx->format().pcmChannels) + " channels from channel " +
               std::to_string(rx->format().channel) + " at " + std::to_string(rx->format().rate) + " Hz";
        result.rate = rx->format().rate;
        return ERROR_SUCCESS;
    }
    case AudioAction::RecordTake: {
        auto it = gRecordings.find(unit->name());
        if (it == gRecordings.end()) {
            text = "no recording begun";
            return ERROR_INVALID_PARAMETER;
        }
        // A channel count of 0 means that nothing has been decoded yet; a count with no samples
        // means that less than a whole frame is waiting.
        result.channels = it->second->take(result.samples);
        text.clear();
        return ERROR_SUCCESS;
    }
    case AudioAction::RecordEnd: {
        // The receiver itself keeps running. Frames not yet taken can no longer be fetched after
        // this, so the last RecordTake must come first.
        unit->setOutputSink(nullptr);
        gRecordings.erase(unit->name());
        text = unit->name() + " recording ended";
        return ERROR_SUCCESS;
    }
    }
    text = "unknown audio action";
    return ERROR_INVALID_PARAMETER;
}

}  // namespace simhost
