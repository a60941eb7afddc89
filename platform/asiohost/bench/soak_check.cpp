// The soak's file tool (bench/soak.sh): makes the white noise a unit's inputs play, and compares a
// recording with it block by block.
//   asiohost_soak_check noise FILE.wav SECONDS CHANNELS [RATE]
//   asiohost_soak_check compare FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]
// compare finds the fed frames in the recording (channels 0 .. CHANNELS-1 of the fed file, default
// 2, in the recording's channels from FIRST on, default 0) and
// reads it in blocks of BLOCK frames from the first frame found: a block that continues the last is
// exact; one that is found elsewhere in the fed file is a jump (frames skipped or repeated, as a
// dropout gives), one that is found nowhere is damaged. It prints one line:
//   frames F, blocks B, exact E, jumps J (first at frame X: +D), damaged K, start at fed frame S
// and exits with 1 when any block was not exact.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "jmwav/wav.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: asiohost_soak_check noise FILE.wav SECONDS CHANNELS [RATE]\n"
                 "       asiohost_soak_check compare FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]\n");
    return 2;
}

int noise(const std::string& path, long seconds, long channels, long rate)
{
    if (seconds < 1 || seconds > 3600 || channels < 1 || channels > 64 || rate < 8000 || rate > 192000) return usage();
    jmwav::Audio a;
    a.rate = std::uint32_t(rate);
    a.channels = std::uint32_t(channels);
    a.bits = 24;
    std::mt19937 random(12345);
    a.samples.resize(std::size_t(seconds) * std::size_t(rate) * std::size_t(channels));
    for (std::int32_t& s : a.samples) s = std::int32_t(random() & 0xFFFFFF00u);  // 24-bit, left-justified
    std::string error;
    if (!jmwav::writeFile(path, a, &error)) {
        std::fprintf(stderr, "asiohost_soak_check: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

// A frame's channels from first on as one key (noise: unique in practice over a few minutes).
std::uint64_t key(const jmwav::Audio& a, std::size_t frame, std::uint32_t channels, std::uint32_t first)
{
    std::uint64_t k = 1469598103934665603ull;
    for (std::uint32_t c = 0; c < channels; ++c) k = (k ^ std::uint32_t(a.at(frame, first + c))) * 1099511628211ull;
    return k;
}

std::uint32_t gFirst = 0;  // the recording's channel of the fed file's channel 0

bool sameFrames(const jmwav::Audio& fed, std::size_t at, const jmwav::Audio& rec, std::size_t from, std::size_t n, std::uint32_t channels)
{
    if (at + n > fed.frames()) return false;
    for (std::size_t f = 0; f < n; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            if (fed.at(at + f, c) != rec.at(from + f, gFirst + c)) return false;
    return true;
}

int compare(const std::string& fedPath, const std::string& recPath, long block, long channelCount)
{
    jmwav::Audio fed, rec;
    std::string error;
    if (!jmwav::readFile(fedPath, fed, &error) || !jmwav::readFile(recPath, rec, &error)) {
        std::fprintf(stderr, "asiohost_soak_check: %s\n", error.c_str());
        return 1;
    }
    const std::uint32_t channels = std::uint32_t(channelCount);
    if (block < 1 || channels < 1 || channels > fed.channels || gFirst + channels > rec.channels) return usage();
    std::unordered_map<std::uint64_t, std::size_t> where;
    where.reserve(fed.frames());
    for (std::size_t f = 0; f < fed.frames(); ++f) where.emplace(key(fed, f, channels, 0), f);
    const auto find = [&](std::size_t from) -> long long {
        const auto it = where.find(key(rec, from, channels, gFirst));
        return it == where.end() ? -1 : (long long)(it->second);
    };
    // The first recorded frame that is a fed one (before it: silence, the feed not yet begun).
    std::size_t from = 0;
    long long at = -1;
    for (; from < rec.frames() && at < 0; ++from) at = find(from);
    if (at < 0) {
        std::printf("frames 0, blocks 0, exact 0, jumps 0, damaged 0, start not found\n");
        return 1;
    }
    --from;
    const long long start = at;
    const std::size_t n = std::size_t(block);
    std::uint64_t blocks = 0, exact = 0, jumps = 0, damaged = 0, frames = 0;
    long long firstJumpFrame = -1, firstJump = 0;
    std::size_t expected = std::size_t(at);
    for (; from + n <= rec.frames() && expected + n <= fed.frames(); from += n) {
        ++blocks;
        if (sameFrames(fed, expected, rec, from, n, channels)) {
            ++exact;
            expected += n;
        } else if (const long long q = find(from); q >= 0 && sameFrames(fed, std::size_t(q), rec, from, n, channels)) {
            ++jumps;
            if (firstJumpFrame < 0) firstJumpFrame = (long long)(from), firstJump = q - (long long)(expected);
            expected = std::size_t(q) + n;
        } else {
            ++damaged;
            expected += n;
        }
        frames += n;
    }
    std::printf("frames %llu, blocks %llu, exact %llu, jumps %llu", (unsigned long long)frames, (unsigned long long)blocks,
                (unsigned long long)exact, (unsigned long long)jumps);
    if (jumps) std::printf(" (first at frame %lld: %+lld)", firstJumpFrame, firstJump);
    std::printf(", damaged %llu, start at fed frame %lld\n", (unsigned long long)damaged, start);
    return exact == blocks ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "noise" && (argc == 5 || argc == 6))
        return noise(argv[2], std::atol(argv[3]), std::atol(argv[4]), argc == 6 ? std::atol(argv[5]) : 48000);
    if (cmd == "compare" && argc >= 5 && argc <= 7) {
        gFirst = argc == 7 ? std::uint32_t(std::atol(argv[6])) : 0;
        return compare(argv[2], argv[3], std::atol(argv[4]), argc >= 6 ? std::atol(argv[5]) : 2);
    }
    return usage();
}
