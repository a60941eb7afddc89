/*
 * Turns sample vectors into WAV bytes and back, in memory, through whole files, or as a stream.
 * encode and Writer share header() and put(), so both lay out the same 44 bytes and the same
 * little-endian samples; writeFile and readFile add only file handling around encode and decode.
 * decode walks the chunks, takes the layout from "fmt " and stops at the first "data" chunk it
 * meets. Writer must be opened, appended to and closed in that order, because the sizes in the
 * header stay at zero frames until close rewrites it.
 */
#include "jmwav/wav.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace jmwav {
namespace {

// 1 << 30 is 1 GiB; readFile checks it before allocating a buffer for the whole file.
constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

// Returns false so that a caller can set the reason and refuse in a single return statement; a
// null error just drops the text.
bool fail(std::string* error, const char* what)
{
    if (error) *error = what;
    return false;
}

// What the system said about a file that could not be opened or read ("No such file or
// directory", "Permission denied"), after what was being done.
bool failErrno(std::string* error, const char* what, int code)
{
    // code is passed by value, read from errno at the call, so the string building here cannot
    // change it first.
    if (error) *error = std::string(what) + ": " + std::strerror(code);
    return false;
}

// A folder opens for reading on this system and then reads as nothing: it is named for what it is.
bool isFolder(const std::string& path)
{
    // When stat fails the answer is false, so a missing path goes on to fopen, whose errno then
    // supplies the reason.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// put and get rely on this check: with 16, 24 or 32 bits their shift by 32 - bits stays between 0
// and 16.
bool supportedBits(std::uint32_t bits)
{
    return bits == 16 || bits == 24 || bits == 32;
}

std::uint16_t le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The struct is copied to the file as it lies in memory, so its fields come out little-endian only
// on a little-endian host. channels must already be limited to kMaxChannels: 256 channels of 32
// bits give a blockAlign of 1024, which fits its 16 bits.
WavHeader header(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits, std::uint64_t frames, std::uint16_t format = kFormatPcm)
{
    WavHeader h;
    std::memcpy(h.riff, "RIFF", 4);
    std::memcpy(h.wave, "WAVE", 4);
    std::memcpy(h.fmt, "fmt ", 4);
    std::memcpy(h.data, "data", 4);
    h.fmtSize = 16;
    h.format = format;
    h.channels = std::uint16_t(channels);
    h.rate = rate;
    h.blockAlign = std::uint16_t(channels * bits / 8);
    h.byteRate = rate * h.blockAlign;
    h.bits = std::uint16_t(bits);
    // The product is taken in 64 bits because a long recording can pass what the 32-bit size field
    // holds.
    const std::uint64_t data = frames * h.blockAlign;
    h.dataSize = data > 0xFFFFFFF0u ? 0xFFFFFFF0u : std::uint32_t(data);
    h.riffSize = h.dataSize + 36;
    return h;
}

// One sample in the file's width, little-endian.
void put(std::uint8_t* out, std::int32_t v, std::uint32_t bits)
{
    // Moves the left-justified value down to the file's width and drops the low bits: at 24 bits
    // 0x12345600 becomes 0x123456, stored as 56 34 12. The unsigned cast makes the shift fill with
    // zeros.
    const std::uint32_t u = std::uint32_t(v) >> (32 - bits);
    for (std::uint32_t i = 0; i < bits / 8; ++i) out[i] = std::uint8_t(u >> (8 * i));
}

std::int32_t get(const std::uint8_t* in, std::uint32_t bits)
{
    std::uint32_t u = 0;
    for (std::uint32_t i = 0; i < bits / 8; ++i) u |= std::uint32_t(in[i]) << (8 * i);
    // Left-justifying puts the file's sign bit in bit 31, so no separate sign extension is needed:
    // the 24-bit bytes FF FF FF become 0xFFFFFF00, which is -256.
    return std::int32_t(u << (32 - bits));
}

// Copies the bit pattern instead of converting the number, so that encode stores a float
// unchanged.
std::uint32_t floatBits(float value)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &value, sizeof u);
    return u;
}

float floatOf(std::uint32_t u)
{
    float value = 0;
    std::memcpy(&value, &u, sizeof value);
    return value;
}

}  // namespace

std::int32_t floatToSample(float value)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, lands
    // here together with values of -1.0 and below.
    if (!(value > -1.0f)) return value == value ? INT32_MIN : 0;  // NaN: silence
    if (value >= 1.0f) return INT32_MAX;
    // Both ends are handled above because 1.0 * 2^31 does not fit an int32. The product is taken
    // in double and truncated towards zero: 0.5 gives 0x40000000 and 1e-9 gives 2.
    return std::int32_t(double(value) * 2147483648.0);
}

std::vector<std::uint8_t> encode(const Audio& audio)
{
    if (!supportedBits(audio.bits) || audio.channels == 0 || audio.channels > kMaxChannels) return {};
    const bool isFloat = audio.format == kFormatFloat;
    if ((audio.format != kFormatPcm && !isFloat) || (isFloat && audio.bits != 32)) return {};
    const bool fromFloats = isFloat && !audio.floats.empty();
    // Floats and samples must agree in number when both are present; floats alone are accepted.
    if (fromFloats && audio.floats.size() != audio.samples.size() && !audio.samples.empty()) return {};
    const std::size_t values = fromFloats ? audio.floats.size() : audio.samples.size();
    // Integer division drops a trailing partial frame, and the loop below stops at the same
    // whole-frame count.
    const std::size_t frames = values / audio.channels;
    const WavHeader h = header(audio.rate, audio.channels, audio.bits, frames, audio.format);
    std::vector<std::uint8_t> out(sizeof h + std::size_t(h.dataSize));
    std::memcpy(out.data(), &h, sizeof h);
    const std::uint32_t width = audio.bits / 8;
    std::uint8_t* p = out.data() + sizeof h;
    for (std::size_t i = 0; i < frames * audio.channels; ++i, p += width) {
        // The float's bits travel through put as a 32-bit integer; at that width the shift is
        // zero, so they reach the file as they are.
        if (fromFloats) put(p, std::int32_t(floatBits(audio.floats[i])), 32);
        else if (isFloat) put(p, std::int32_t(floatBits(float(double(audio.samples[i]) / 2147483648.0))), 32);
        else put(p, audio.samples[i], audio.bits);
    }
    return out;
}

bool decode(const std::uint8_t* bytes, std::size_t size, Audio& out, std::string* error)
{
    // Clears what an earlier decode left behind, cutShort included, so a reused Audio starts from
    // the defaults.
    out = Audio{};
    if (!bytes || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF WAVE file");
    bool haveFormat = false;
    std::uint32_t channels = 0, rate = 0, bits = 0, align = 0;
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint32_t length = le32(chunk + 4);
        const std::size_t body = at + 8;
        // Bytes really present after the chunk header. length comes from the file and may claim
        // more, so reads are bounded by this value.
        const std::size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || available < 16) return fail(error, "format chunk too short");
            std::uint16_t format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            align = le16(chunk + 20);
            bits = le16(chunk + 22);
            if (format == kFormatExtensible) {
                // The sub-format GUID's first two bytes are the format tag.
                if (length < 40 || available < 40) return fail(error, "extensible format chunk too short");
                // The sub-format starts 24 bytes into the chunk body; its tag replaces the
                // extensible one, so the checks below treat both kinds of file alike.
                format = le16(chunk + 8 + 24);
            }
            if (format != kFormatPcm && format != kFormatFloat) return fail(error, "not integer PCM or 32-bit float");
            if (format == kFormatFloat && bits != 32) return fail(error, "float samples not 32 bits");
            if (!supportedBits(bits)) return fail(error, "sample width not 16, 24 or 32 bits");
            out.format = format;
            if (channels == 0 || channels > kMaxChannels) return fail(error, "channel count out of range");
            if (rate == 0 || rate > 768000) return fail(error, "sample rate out of range");
            // bits and channels have passed their checks by now, so an accepted align is never
            // zero and the data branch can divide by it.
            if (align != channels * bits / 8) return fail(error, "block alignment does not match the channels");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail(error, "data before the format chunk");
            // Rounds down to whole frames: a 4-byte chunk with only 2 bytes present gives one
            // frame of 16-bit mono.
            const std::size_t n = std::min<std::size_t>(length, available) / align;
            out.rate = rate;
            out.channels = channels;
            out.bits = bits;
            out.cutShort = available < length;
            out.samples.resize(n * channels);
            if (out.format == kFormatFloat) out.floats.resize(n * channels);
            const std::uint8_t* p = bytes + body;
            for (std::size_t i = 0; i < n * channels; ++i, p += bits / 8) {
                if (out.format != kFormatFloat) {
                    out.samples[i] = get(p, bits);
                    continue;
                }
                out.floats[i] = floatOf(le32(p));
                out.samples[i] = floatToSample(out.floats[i]);
            }
            return true;
        }
        // Chunks start on even offsets, so an odd length is followed by one pad byte. A length
        // reaching past the end puts at beyond size and ends the loop.
        const std::size_t next = body + std::size_t(length) + (length & 1);
        // Stops if the sum wrapped round, which would otherwise send the walk backwards.
        if (next <= at) break;
        at = next;
    }
    return fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

bool writeFile(const std::string& path, const Audio& audio, std::string* error)
{
    const std::vector<std::uint8_t> bytes = encode(audio);
    // Empty can only mean a refused format, since audio with no frames still encodes to its
    // 44-byte header.
    if (bytes.empty()) return fail(error, "unsupported format");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(error, "cannot create the file");
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a short write; it also reports errors that
    // appear only when buffered data is flushed.
    return (std::fclose(f) == 0 && ok) || fail(error, "write failed");
}

bool readFile(const std::string& path, Audio& out, std::string* error)
{
    if (isFolder(path)) return fail(error, "is a folder, not a WAV file");
    // The unique_ptr closes the file on each return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return failErrno(error, "cannot open the file", errno);
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return failErrno(error, "cannot read the file", errno);
    const long size = std::ftell(f.get());
    if (size < 0) return failErrno(error, "cannot read the file", errno);
    if (std::uint64_t(size) > kMaxFileBytes) return fail(error, "file too large (more than 1 GiB)");
    std::rewind(f.get());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return failErrno(error, "cannot read the file", errno);
    return decode(bytes.data(), bytes.size(), out, error);
}

Writer::~Writer()
{
    // The result is lost here, so a caller who needs to know whether the recording was completed
    // must call close itself.
    close();
}

bool Writer::open(const std::string& path, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits, std::string* error)
{
    // Finishes a recording still in progress before the arguments are checked, so even a refused
    // open ends the previous file.
    close();
    if (!supportedBits(bits) || channels == 0 || channels > kMaxChannels) return fail(error, "unsupported format");
    if (isFolder(path)) return fail(error, "is a folder, not a WAV file");
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return failErrno(error, "cannot create the file", errno);
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
    frames_ = 0;
    failed_ = false;
    // A header for zero frames holds the place; append writes straight after it.
    const WavHeader h = header(rate, channels, bits, 0);
    failed_ = std::fwrite(&h, sizeof h, 1, file_) != 1;
    return !failed_ || fail(error, "write failed");
}

bool Writer::append(const std::int32_t* samples, std::size_t frames)
{
    // A failed write is final for this file: later appends are refused until open starts another
    // one.
    if (!file_ || failed_) return false;
    const std::uint32_t width = bits_ / 8;
    std::vector<std::uint8_t> bytes(frames * channels_ * width);
    for (std::size_t i = 0; i < frames * channels_; ++i) put(bytes.data() + i * width, samples[i], bits_);
    failed_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
    // Counts frames only after a complete write, since close computes the header's sizes from this
    // number.
    if (!failed_) frames_ += frames;
    return !failed_;
}

bool Writer::close()
{
    if (!file_) return false;
    const WavHeader h = header(rate_, channels_, bits_, frames_);
    // After a failed write the header is left as open wrote it, and close reports false.
    bool ok = !failed_ && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(&h, sizeof h, 1, file_) == 1;
    // fclose stands on the left of && so that the handle is released whatever happened before.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace jmwav
