// The WAV reader on random files: whatever decode accepts must hold whole frames of the format it
// reports, and encode must write it back to a file that decodes to the same samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jmwav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    jmwav::Audio audio;
    std::string error;
    if (!jmwav::decode(data, size, audio, &error)) {
        if (error.empty()) std::abort();  // a refusal always names its reason
        return 0;
    }
    if (audio.channels == 0 || audio.samples.size() % audio.channels != 0) std::abort();
    if (audio.format == jmwav::kFormatFloat && audio.floats.size() != audio.samples.size()) std::abort();
    const std::vector<std::uint8_t> again = jmwav::encode(audio);
    jmwav::Audio back;
    if (!jmwav::decode(again.data(), again.size(), back) || back.samples != audio.samples) std::abort();
    if (audio.format == jmwav::kFormatFloat && back.floats.size() != audio.floats.size()) std::abort();
    if (!audio.floats.empty() && std::memcmp(back.floats.data(), audio.floats.data(), audio.floats.size() * sizeof(float)) != 0)
        std::abort();
    return 0;
}
