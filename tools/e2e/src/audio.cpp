/*
 * Makes the test signal and judges recordings of it. checkAudio first looks for a reason that
 * rules out the two files as a whole, and only without one does it judge each pair, by locating
 * the key and then comparing frame by frame. The judging code relies on those file checks for its
 * arithmetic, so they must come first. describe and exitCode turn the results into a printed line
 * and a program result, and nothing is shared between calls.
 */
#include "e2echeck/audio.h"

#include <cstdio>
#include <set>

namespace e2echeck {

namespace {

// The signal's seed, fixed: every run writes the same file.
constexpr std::uint64_t kSeed = 0x4A656D6F72613234ull;

// splitmix64: small, fast and good enough to make the key's samples distinct.
std::uint64_t next(std::uint64_t& state)
{
    // Only this addition changes the state; the steps below mix a copy of it into the output.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The reason no pair of these files can be judged; empty when they can be.
std::string filesUnfit(const jmwav::Audio& played, const jmwav::Audio& recorded)
{
    const auto unfit = [](const jmwav::Audio& a, const char* which) -> std::string {
        if (a.format != jmwav::kFormatPcm)
            return std::string(which) + " is not integer PCM (a float file is not compared sample for sample)";
        if (a.cutShort) return std::string(which) + "'s data chunk ends before the size it gives";
        if (a.channels == 0) return std::string(which) + " has no channels";
        return {};
    };
    // The first reason found is the one reported, with the played file checked before the
    // recording.
    if (std::string why = unfit(played, "the played file"); !why.empty()) return why;
    if (std::string why = unfit(recorded, "the recording"); !why.empty()) return why;
    if (played.rate != recorded.rate)
        return "the played file runs at " + std::to_string(played.rate) + " Hz, the recording at " + std::to_string(recorded.rate) + " Hz";
    if (played.frames() < kKeyFrames)
        return "the played file has " + std::to_string(played.frames()) + " frames, fewer than the " + std::to_string(kKeyFrames) +
               " of the key";
    // judge subtracts kKeyFrames from this unsigned count, which would wrap around for a shorter
    // recording.
    if (recorded.frames() < kKeyFrames)
        return "the recording has " + std::to_string(recorded.frames()) + " frames, too short to hold the " + std::to_string(kKeyFrames) +
               "-frame key";
    return {};
}

// Whether the key (played channel p's first kKeyFrames frames) lies in recorded channel r at offset.
bool keyAt(const jmwav::Audio& played, std::uint32_t p, const jmwav::Audio& recorded, std::uint32_t r, std::size_t offset)
{
    // Needs offset + kKeyFrames to be within the recording. The first unequal sample ends the
    // test, so a wrong offset usually costs very few reads.
    for (std::size_t i = 0; i < kKeyFrames; ++i)
        if (recorded.at(offset + i, r) != played.at(i, p)) return false;
    return true;
}

// Expects files that filesUnfit has passed. The verdict starts as CannotJudge, so the early
// returns only need to fill in the reason.
PairResult judge(const jmwav::Audio& played, const jmwav::Audio& recorded, ChannelPair pair)
{
    PairResult result;
    result.pair = pair;
    if (pair.played >= played.channels) {
        result.reason = "the played file has " + std::to_string(played.channels) + " channels, no channel " + std::to_string(pair.played);
        return result;
    }
    if (pair.recorded >= recorded.channels) {
        result.reason = "the recording has " + std::to_string(recorded.channels) + " channels, no channel " + std::to_string(pair.recorded);
        return result;
    }
    // With 10000 recorded frames this is 5904, where the key takes up frames 5904 to 9999.
    const std::size_t last = recorded.frames() - kKeyFrames;  // the last offset that holds the whole key
    std::size_t found = 0, matches = 0;
    // The search goes on after the first match, because a second one makes the offset ambiguous;
    // two are enough to know that.
    for (std::size_t offset = 0; offset <= last && matches < 2; ++offset) {
        if (!keyAt(played, pair.played, recorded, pair.recorded, offset)) continue;
        // The old count is tested, so found keeps the first offset when a second match turns up.
        if (matches++ == 0) found = offset;
    }
    if (matches == 0) {
        result.reason = "the played signal is not found in the recording";
        return result;
    }
    // Happens when the played channel is not random, for example constant silence recorded for
    // longer than the key.
    if (matches > 1) {
        result.reason = "the played signal's key is found at more than one offset (first at frame " + std::to_string(found) + ")";
        return result;
    }
    result.offset = found;
    // With 48000 played frames, 50000 recorded and the key at 3000, only 47000 can be compared,
    // and the recording ends early. Recorded frames after the signal's end are ignored.
    const std::size_t frames = std::min(played.frames(), recorded.frames() - found);
    // The key's frames have already matched, so a difference can only show from frame kKeyFrames
    // on.
    for (std::size_t i = 0; i < frames; ++i) {
        const std::int32_t want = played.at(i, pair.played), got = recorded.at(found + i, pair.recorded);
        if (want != got) {
            result.verdict = Verdict::Differs;
            result.frame = i;
            result.playedValue = want;
            result.recordedValue = got;
            return result;
        }
    }
    if (frames < played.frames()) {
        // Equal as far as it goes, but the rest of the signal never came.
        result.verdict = Verdict::Differs;
        // The count of equal frames is also the index of the first played frame that is missing.
        // The two sample values stay 0, as there is no recorded sample to show.
        result.frame = frames;
        result.endsEarly = true;
        return result;
    }
    result.verdict = Verdict::Exact;
    result.compared = frames;
    return result;
}

// A sample as its 24-bit value and its left-justified 32-bit word.
std::string sampleText(std::int32_t value)
{
    char text[48];
    // The shift drops the empty low byte and keeps the sign: 0xFFFFFF00 prints as -1 (0xFFFFFF00).
    std::snprintf(text, sizeof text, "%d (0x%08X)", value >> 8, static_cast<unsigned>(value));
    return text;
}

}  // namespace

jmwav::Audio makeSignal(std::uint32_t channels, std::size_t frames, std::uint32_t rate)
{
    jmwav::Audio audio;
    audio.rate = rate;
    audio.channels = channels;
    audio.bits = 24;
    // Samples are interleaved by frame: with 2 channels, frame 3 of channel 1 is at index 7.
    audio.samples.resize(frames * channels);
    std::vector<std::uint64_t> state(channels);
    // c + 1 keeps channel 0 from using the bare seed. The multiplier is odd, so different channels
    // cannot get the same starting state, and 1ull makes the product 64 bits wide.
    for (std::uint32_t c = 0; c < channels; ++c) state[c] = kSeed ^ ((c + 1ull) * 0xD1B54A32D192ED03ull);
    for (std::size_t f = 0; f < frames; ++f) {
        // Takes the upper 32 bits of the output and clears the lowest 8, leaving a 24-bit sample,
        // left-justified. Changing the order of these loops would not change the signal, since
        // each channel has its own state.
        for (std::uint32_t c = 0; c < channels; ++c)
            audio.samples[f * channels + c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(next(state[c]) >> 32) & 0xFFFFFF00u);
    }
    return audio;
}

bool parseMap(std::string_view text, std::vector<ChannelPair>& out, std::string* error)
{
    // Cleared here and again on failure, so the caller never sees old pairs or part of a bad map.
    out.clear();
    const auto fail = [&](const std::string& why) {
        if (error) *error = "bad map \"" + std::string(text) + "\": " + why;
        out.clear();
        return false;
    };
    // A channel number: decimal digits, below jmwav::kMaxChannels.
    const auto number = [](std::string_view s, std::uint32_t& value) {
        // Three digits at most keep the value below 1000, so it cannot overflow. Leading zeros
        // count as digits: 007 is 7, but 0007 is refused.
        if (s.empty() || s.size() > 3) return false;
        value = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        return value < jmwav::kMaxChannels;
    };
    if (text.empty()) return fail("no pairs");
    std::set<std::uint32_t> recorded;
    std::size_t at = 0;
    // The <= lets a trailing comma be caught: in "0:0," the next item starts at 4, the text's
    // size, and is empty, so it fails for want of a colon. Without the comma, at becomes 4 with
    // size 3 and the loop ends.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, end - at);
        const std::size_t colon = item.find(':');
        ChannelPair pair;
        if (colon == std::string_view::npos) return fail("\"" + std::string(item) + "\" is not PLAYED:RECORDED");
        // The split is at the first colon, so "1:2:3" leaves "2:3" as the second number, which is
        // refused for its colon.
        if (!number(item.substr(0, colon), pair.played) || !number(item.substr(colon + 1), pair.recorded))
            return fail("\"" + std::string(item) + "\" does not name two channels from 0 to " + std::to_string(jmwav::kMaxChannels - 1));
        // Only the recorded side must be unique: "0:0,0:1" is accepted, "0:1,1:1" is not.
        if (!recorded.insert(pair.recorded).second)
            return fail("recorded channel " + std::to_string(pair.recorded) + " is named twice (it carries one signal)");
        out.push_back(pair);
        at = end + 1;
    }
    return true;
}

std::vector<PairResult> checkAudio(const jmwav::Audio& played, const jmwav::Audio& recorded, const std::vector<ChannelPair>& map)
{
    std::vector<PairResult> results;
    const std::string unfit = filesUnfit(played, recorded);
    for (const ChannelPair& pair : map) {
        if (unfit.empty()) {
            results.push_back(judge(played, recorded, pair));
        } else {
            // An unfit file still gives one result per pair, in map order, each with the same
            // reason.
            PairResult r;
            r.pair = pair;
            r.reason = unfit;
            results.push_back(r);
        }
    }
    return results;
}

std::string describe(const PairResult& r)
{
    std::string line = std::to_string(r.pair.played) + ":" + std::to_string(r.pair.recorded) + " ";
    switch (r.verdict) {
    case Verdict::Exact:
        return line + "exact: offset " + std::to_string(r.offset) + ", " + std::to_string(r.compared) + " frames equal";
    case Verdict::Differs:
        // Tested first because an early end has no sample values to print.
        if (r.endsEarly)
            return line + "differs: offset " + std::to_string(r.offset) + ", the recording ends at played frame " +
                   std::to_string(r.frame) + ", before the played signal does";
        // The recorded frame is the offset plus the played frame: offset 3000 and frame 5000 give
        // 8000.
        return line + "differs: offset " + std::to_string(r.offset) + ", first at played frame " + std::to_string(r.frame) +
               " (recorded frame " + std::to_string(r.offset + r.frame) + "): played channel " + std::to_string(r.pair.played) + " " +
               sampleText(r.playedValue) + ", recorded channel " + std::to_string(r.pair.recorded) + " " + sampleText(r.recordedValue);
    case Verdict::CannotJudge:
        break;
    }
    return line + "cannot be judged: " + r.reason;
}

int exitCode(const std::vector<PairResult>& results)
{
    int code = 0;
    for (const PairResult& r : results) {
        // Returns at once, so a pair that could not be judged outweighs differences before or
        // after it. An empty list gives 0.
        if (r.verdict == Verdict::CannotJudge) return 2;
        if (r.verdict == Verdict::Differs) code = 1;
    }
    return code;
}

}  // namespace e2echeck
