// The soak's file tool (bench/soak.sh): makes the white noise a unit's inputs play, and compares a
// recording with it block by block.
//   asiohost_soak_check noise FILE.wav SECONDS CHANNELS [RATE]
//   asiohost_soak_check compare FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]
//   asiohost_soak_check gaps FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]
//   asiohost_soak_check damaged FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]
// compare finds the fed frames in the recording (channels 0 .. CHANNELS-1 of the fed file, default
// 2, in the recording's channels from FIRST on, default 0) and
// reads it in blocks of BLOCK frames from the first frame found: a block that continues the last is
// exact; one that is found elsewhere in the fed file is a jump (frames skipped or repeated, as a
// dropout gives), one that is found nowhere is damaged. It prints one line:
//   frames F, blocks B, exact E, jumps J (first at frame X: +D), damaged K, start at fed frame S
// and exits with 1 when any block was not exact.
// gaps reads the recording the same way and prints one line per break between two runs of exact
// blocks (bench/gaps.sh, the gap after a reset or an unplug):
//   gap at S s: R ms recorded between, fed moved on by F ms
// S is the recording's time of the last exact frame before the break, R the recording's frames
// between the two runs, F how far the fed file moved on between them (the audio lost when the
// unit's inputs kept playing; negative when they started over). Exits with 1 when no run was found.
// damaged reads it the same way and prints one line per damaged block, what its wrong frames hold:
//   damaged at S s (recorded frame R): frames A..B of the block wrong (W of BLOCK): K from fed +D, Z zero, N nowhere
// runs of wrong frames are listed as A..B; a wrong frame found in the fed file is counted by how far
// from the frame it should have been (D in frames, the most common first), a zero frame is silence.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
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
                 "       asiohost_soak_check compare FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]\n"
                 "       asiohost_soak_check gaps FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]\n"
                 "       asiohost_soak_check damaged FED.wav RECORDED.wav BLOCK [CHANNELS [FIRST]]\n");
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

enum class BlockKind { Exact, Jump, Damaged };
struct Block {
    std::size_t recorded;  // the recording's first frame of the block
    std::size_t fed;       // the fed frame it holds (exact, jump) or should have held (damaged)
    BlockKind kind;
};

// The recording read in blocks from its first fed frame; false when the files cannot be read or the
// arguments do not fit them (said on stderr).
// onDamaged, when given, is told of every damaged block with both files and the fed file's index.
using DamagedBlock = std::function<void(const jmwav::Audio& fed, const jmwav::Audio& rec, std::size_t from, std::size_t expected,
                                        const std::function<long long(std::size_t)>& find)>;
bool walk(const std::string& fedPath, const std::string& recPath, long block, long channelCount, std::vector<Block>& out, long long& start,
          std::uint32_t& rate, bool& usageError, const DamagedBlock& onDamaged = {})
{
    jmwav::Audio fed, rec;
    std::string error;
    usageError = false;
    if (!jmwav::readFile(fedPath, fed, &error) || !jmwav::readFile(recPath, rec, &error)) {
        std::fprintf(stderr, "asiohost_soak_check: %s\n", error.c_str());
        return false;
    }
    const std::uint32_t channels = std::uint32_t(channelCount);
    if (block < 1 || channels < 1 || channels > fed.channels || gFirst + channels > rec.channels) {
        usageError = true;
        return false;
    }
    rate = rec.rate;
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
    start = at;
    if (at < 0) return true;
    --from;
    const std::size_t n = std::size_t(block);
    std::size_t expected = std::size_t(at);
    for (; from + n <= rec.frames() && expected + n <= fed.frames(); from += n) {
        if (sameFrames(fed, expected, rec, from, n, channels)) {
            out.push_back({from, expected, BlockKind::Exact});
            expected += n;
        } else if (const long long q = find(from); q >= 0 && sameFrames(fed, std::size_t(q), rec, from, n, channels)) {
            out.push_back({from, std::size_t(q), BlockKind::Jump});
            expected = std::size_t(q) + n;
        } else {
            out.push_back({from, expected, BlockKind::Damaged});
            if (onDamaged) onDamaged(fed, rec, from, expected, find);
            expected += n;
        }
    }
    return true;
}

int compare(const std::string& fedPath, const std::string& recPath, long block, long channelCount)
{
    std::vector<Block> blocks;
    long long start = -1;
    std::uint32_t rate = 0;
    bool usageError = false;
    if (!walk(fedPath, recPath, block, channelCount, blocks, start, rate, usageError)) return usageError ? usage() : 1;
    if (start < 0) {
        std::printf("frames 0, blocks 0, exact 0, jumps 0, damaged 0, start not found\n");
        return 1;
    }
    std::uint64_t exact = 0, jumps = 0, damaged = 0;
    long long firstJumpFrame = -1, firstJump = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        if (b.kind == BlockKind::Exact) ++exact;
        if (b.kind == BlockKind::Damaged) ++damaged;
        if (b.kind != BlockKind::Jump) continue;
        ++jumps;
        if (firstJumpFrame < 0) {
            // Where the fed file was expected to go on: after the block before, or the start.
            const long long expected = i == 0 ? start : (long long)(blocks[i - 1].fed) + block;
            firstJumpFrame = (long long)(b.recorded), firstJump = (long long)(b.fed) - expected;
        }
    }
    std::printf("frames %llu, blocks %llu, exact %llu, jumps %llu", (unsigned long long)(blocks.size() * std::size_t(block)),
                (unsigned long long)blocks.size(), (unsigned long long)exact, (unsigned long long)jumps);
    if (jumps) std::printf(" (first at frame %lld: %+lld)", firstJumpFrame, firstJump);
    std::printf(", damaged %llu, start at fed frame %lld\n", (unsigned long long)damaged, start);
    return exact == blocks.size() ? 0 : 1;
}

int gaps(const std::string& fedPath, const std::string& recPath, long block, long channelCount)
{
    std::vector<Block> blocks;
    long long start = -1;
    std::uint32_t rate = 0;
    bool usageError = false;
    if (!walk(fedPath, recPath, block, channelCount, blocks, start, rate, usageError)) return usageError ? usage() : 1;
    const double msPerFrame = 1000.0 / double(rate ? rate : 48000);
    // A jump block continues nothing before it but starts a run of its own: runs are broken by every
    // block that is not exact and by every jump.
    bool inRun = false, any = false;
    std::size_t lastRecorded = 0, lastFed = 0;
    for (const Block& b : blocks) {
        const bool startsRun = b.kind == BlockKind::Jump || (b.kind == BlockKind::Exact && !inRun);
        if (b.kind == BlockKind::Damaged) {
            inRun = false;
            continue;
        }
        if (startsRun && any) {
            const std::size_t endRecorded = lastRecorded + std::size_t(block), endFed = lastFed + std::size_t(block);
            std::printf("gap at %.3f s: %.1f ms recorded between, fed moved on by %.1f ms\n", double(endRecorded) * msPerFrame / 1000.0,
                        double(b.recorded - endRecorded) * msPerFrame, (double(b.fed) - double(endFed)) * msPerFrame);
        }
        inRun = any = true;
        lastRecorded = b.recorded;
        lastFed = b.fed;
    }
    return any ? 0 : 1;
}

int damaged(const std::string& fedPath, const std::string& recPath, long block, long channelCount)
{
    std::vector<Block> blocks;
    long long start = -1;
    std::uint32_t rate = 0;
    bool usageError = false;
    const std::uint32_t channels = std::uint32_t(channelCount);
    std::size_t count = 0;
    const DamagedBlock explain = [&](const jmwav::Audio& fed, const jmwav::Audio& rec, std::size_t from, std::size_t expected,
                                     const std::function<long long(std::size_t)>& find) {
        ++count;
        std::string runs;
        std::map<long long, std::size_t> offsets;  // fed frame found minus the one expected: frames
        std::size_t wrong = 0, zero = 0, nowhere = 0;
        long long runStart = -1;
        const auto closeRun = [&](std::size_t end) {
            if (runStart < 0) return;
            if (!runs.empty()) runs += ", ";
            runs += std::to_string(runStart) + ".." + std::to_string(end - 1);
            runStart = -1;
        };
        for (std::size_t f = 0; f < std::size_t(block); ++f) {
            if (sameFrames(fed, expected + f, rec, from + f, 1, channels)) {
                closeRun(f);
                continue;
            }
            ++wrong;
            if (runStart < 0) runStart = (long long)(f);
            bool silent = true;
            for (std::uint32_t c = 0; c < channels; ++c) silent = silent && rec.at(from + f, gFirst + c) == 0;
            if (silent) {
                ++zero;
            } else if (const long long q = find(from + f); q >= 0) {
                ++offsets[q - (long long)(expected + f)];
            } else {
                ++nowhere;
            }
        }
        closeRun(std::size_t(block));
        std::vector<std::pair<long long, std::size_t>> byCount(offsets.begin(), offsets.end());
        std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string found;
        for (std::size_t i = 0; i < byCount.size() && i < 4; ++i)
            found += (found.empty() ? "" : ", ") + std::to_string(byCount[i].second) + " from fed " + (byCount[i].first >= 0 ? "+" : "") +
                     std::to_string(byCount[i].first);
        if (byCount.size() > 4) found += ", " + std::to_string(byCount.size() - 4) + " more offsets";
        std::printf("damaged at %.3f s (recorded frame %zu): frames %s of the block wrong (%zu of %ld): %s%s%zu zero, %zu nowhere\n",
                    double(from) / double(rec.rate ? rec.rate : 48000), from, runs.c_str(), wrong, block, found.c_str(),
                    found.empty() ? "" : ", ", zero, nowhere);
    };
    if (!walk(fedPath, recPath, block, channelCount, blocks, start, rate, usageError, explain)) return usageError ? usage() : 1;
    return count ? 1 : 0;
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
    if (cmd == "gaps" && argc >= 5 && argc <= 7) {
        gFirst = argc == 7 ? std::uint32_t(std::atol(argv[6])) : 0;
        return gaps(argv[2], argv[3], std::atol(argv[4]), argc >= 6 ? std::atol(argv[5]) : 2);
    }
    if (cmd == "damaged" && argc >= 5 && argc <= 7) {
        gFirst = argc == 7 ? std::uint32_t(std::atol(argv[6])) : 0;
        return damaged(argv[2], argv[3], std::atol(argv[4]), argc >= 6 ? std::atol(argv[5]) : 2);
    }
    return usage();
}
