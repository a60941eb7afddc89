// simctl's audio command: a bed unit's analogue inputs fed from samples simctl sends (a WAV file),
// and what the unit receives from the computer recorded and handed to simctl in chunks, so that a
// person can listen to the whole path.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "jmbase/base.h"
#include "simunits/stream.h"

namespace sim {
class Machine;
}

namespace simhost {

enum class AudioAction : std::uint32_t {
    FeedBegin = 1,    // the unit's inputs play what follows (its transmitter started if it sends nothing)
    FeedData = 2,     // interleaved 32-bit samples (left-justified) of `channels` channels
    RecordBegin = 3,  // the unit's receiver (started if it hears nothing) keeps what it decodes
    RecordTake = 4,   // the kept frames so far (at most 1 Mi samples a call), removed
    RecordEnd = 5,
};

struct AudioRequest {
    std::string unit;
    AudioAction action = AudioAction::FeedBegin;
    std::uint32_t channel = 0;   // isochronous channel of a stream to start
    std::uint32_t rate = 48000;  // its sample rate
    std::uint32_t pcm = 0;       // its PCM channels (0: the model's)
    std::uint32_t midi = 0;      // its MIDI ports
    std::uint32_t channels = 0;  // FeedBegin: channels of the samples that follow
    std::vector<std::int32_t> samples;
};

// A unit's inputs playing fed samples (interleaved, left-justified 32-bit) once, from their first
// frame: the transmitter asks from its stream's start on, before simctl's first samples have come,
// so the file begins at the first frame asked for once its first frame is here (silence before).
// Silence after the end, and on channels the samples do not have. When the unit starts its stream
// again (a reset, a new rate or clock master), the file goes on from the frame it had reached, as
// a player would, instead of waiting for the new stream's count to reach the old one's.
class FedInput final : public sim::units::InputSource {
public:
    explicit FedInput(std::uint32_t channels) : channels_(channels) {}
    void append(const std::vector<std::int32_t>& samples);
    std::int32_t sample(unsigned channel, std::uint64_t index) override;
    void streamStarted() override;

private:
    std::mutex mutex_;
    const std::uint32_t channels_;
    std::vector<std::int32_t> samples_;
    bool started_ = false;
    bool restarted_ = false;     // the next frame asked for is the new stream's first
    std::int64_t base_ = 0;      // the transmitter's index of the file's first frame
    std::uint64_t reached_ = 0;  // frames of the file (and the silence after it) asked for so far
};

// What an audio request gives back beside its status and text.
struct AudioResult {
    std::vector<std::int32_t> samples;  // RecordTake: the kept frames, interleaved
    std::uint32_t channels = 0;         // RecordTake: their channel count
    std::uint32_t rate = 0;             // FeedBegin, RecordBegin: the rate of the stream fed or recorded
};

// Win32 status; text says what happened.
DWORD audioControl(sim::Machine& machine, const AudioRequest& request, std::string& text, AudioResult& result);

}  // namespace simhost
