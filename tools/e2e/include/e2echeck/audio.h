// The audio half of the end-to-end check: the made-up signal the session plays, and the judgement
// of a recording of it.
//
// The signal is pseudo-random 24-bit samples, a generator of its own for each channel from one
// fixed seed, so every channel differs from every other and every run makes the same file. Its
// first kKeyFrames frames are the key: the check finds where the played channel starts in the
// recorded channel by them (random samples match at one offset only), then compares every frame
// from there, sample for sample, to the played signal's end: a recording that ends before it has
// lost the rest, and differs where it ends.
#pragma once

#include <jmwav/wav.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e2echeck {

inline constexpr std::size_t kKeyFrames = 4096;

// The signal: channels x frames at rate, 24 bits (samples left-justified, as jmwav holds them).
jmwav::Audio makeSignal(std::uint32_t channels, std::size_t frames, std::uint32_t rate);

// One pair of the map: a played channel and the recorded channel that should carry it (0-based).
struct ChannelPair {
    std::uint32_t played = 0;
    std::uint32_t recorded = 0;
    bool operator==(const ChannelPair&) const = default;
};
// "P:R[,P:R...]": decimal channel numbers below jmwav::kMaxChannels, no recorded channel twice
// (it can carry one signal only). False with the reason for anything else.
[[nodiscard]] bool parseMap(std::string_view text, std::vector<ChannelPair>& out, std::string* error);

enum class Verdict {
    Exact,        // every compared frame is equal
    Differs,      // a compared frame is not, or the recording ends before the played signal
    CannotJudge,  // the pair could not be compared (reason)
};

struct PairResult {
    ChannelPair pair;
    Verdict verdict = Verdict::CannotJudge;
    std::size_t offset = 0;    // the recorded frame that holds played frame 0 (found)
    std::size_t compared = 0;  // frames compared (Exact)
    std::size_t frame = 0;     // Differs: the first differing frame, counted in the played file
    std::int32_t playedValue = 0;
    std::int32_t recordedValue = 0;
    bool endsEarly = false;  // Differs: the recording ends at played frame `frame`, before the signal does
    std::string reason;      // CannotJudge
};

// Judges each pair of the map. Both recordings must be integer PCM at one rate, complete, the
// played one at least kKeyFrames long.
std::vector<PairResult> checkAudio(const jmwav::Audio& played, const jmwav::Audio& recorded, const std::vector<ChannelPair>& map);
// The line printed for a pair.
std::string describe(const PairResult& result);

// The program's exit code for the results: 0 all exact, 2 any pair not judged, else 1.
int exitCode(const std::vector<PairResult>& results);

}  // namespace e2echeck
