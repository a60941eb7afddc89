// WAV files (RIFF "WAVE", integer PCM of 16, 24 or 32 bits or 32-bit float, any number of
// channels): audio goes in and out of the simulated machine this way, so that a person can listen
// to it. Samples are held as 32-bit values, full scale left-justified (a 16-bit sample s is
// s << 16), as the ASIO buffers of 24-bit channels hold them; a float file also keeps its samples
// exactly as floats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jmbase/layout.h>

namespace jmwav {

// The canonical 44-byte header this library writes: "RIFF" size "WAVE", a 16-byte "fmt " chunk
// of WAVE_FORMAT_PCM, then the "data" chunk.
struct WavHeader {
    char riff[4];              // 0: "RIFF"
    std::uint32_t riffSize;    // 4: file size - 8
    char wave[4];              // 8: "WAVE"
    char fmt[4];               // 12: "fmt "
    std::uint32_t fmtSize;     // 16: 16
    std::uint16_t format;      // 20: 1 (PCM)
    std::uint16_t channels;    // 22
    std::uint32_t rate;        // 24
    std::uint32_t byteRate;    // 28: rate * blockAlign
    std::uint16_t blockAlign;  // 32: channels * bits / 8
    std::uint16_t bits;        // 34
    char data[4];              // 36: "data"
    std::uint32_t dataSize;    // 40
};
JM_RECORD(WavHeader, 44);
JM_FIELD(WavHeader, fmtSize, 16);
JM_FIELD(WavHeader, channels, 22);
JM_FIELD(WavHeader, byteRate, 28);
JM_FIELD(WavHeader, bits, 34);
JM_FIELD(WavHeader, dataSize, 40);

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;  // WAVE_FORMAT_IEEE_FLOAT, 32 bits
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;
inline constexpr std::uint32_t kMaxChannels = 256;

struct Audio {
    std::uint32_t rate = 48000;
    std::uint32_t channels = 0;
    std::uint32_t bits = 24;            // bits per sample in the file (16, 24 or 32)
    std::uint16_t format = kFormatPcm;  // kFormatPcm or kFormatFloat (32 bits)
    std::vector<std::int32_t> samples;  // interleaved frames, left-justified 32-bit values
    std::vector<float> floats;          // a float file's interleaved samples (full scale 1.0)
    bool cutShort = false;              // decode: the data chunk ended before the size it gives

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    std::int32_t at(std::size_t frame, std::uint32_t channel) const { return samples[frame * channels + channel]; }
};

// The left-justified 32-bit value of a float sample (full scale 1.0; beyond it, and NaN, clamped).
std::int32_t floatToSample(float value);

// The file's bytes; empty for an unsupported format (bits other than 16, 24, 32, a float format
// other than 32 bits, no channels). A float file is written from floats (which then needs as many
// values as samples holds; empty: from samples).
std::vector<std::uint8_t> encode(const Audio& audio);
// Reads a WAVE image: integer PCM of 16, 24 or 32 bits or 32-bit float (either also inside
// WAVE_FORMAT_EXTENSIBLE); other chunks are skipped; a data chunk cut short is read as far as it
// goes (cutShort says so). False with a reason for anything else.
bool decode(const std::uint8_t* bytes, std::size_t size, Audio& out, std::string* error = nullptr);

bool writeFile(const std::string& path, const Audio& audio, std::string* error = nullptr);
// Files larger than 1 GiB are refused.
bool readFile(const std::string& path, Audio& out, std::string* error = nullptr);

// Writes a file as the frames come (a recording); the header's sizes are set when it closes.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open(const std::string& path, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits, std::string* error = nullptr);
    // frames x channels interleaved values.
    bool append(const std::int32_t* samples, std::size_t frames);
    bool close();
    bool isOpen() const { return file_ != nullptr; }
    std::uint64_t framesWritten() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t bits_ = 0;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
};

}  // namespace jmwav
