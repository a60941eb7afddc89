// The state chunk's reader on random chunks, against the recording parameter memory: the first
// byte chooses the storage (bit 0: the strip-like one, else the reverb-like one) and how many of
// the bytes after it come before the chunk's start (bits 1 to 7); the rest is the stream. Whatever
// the bytes, only the map's addresses and the morph position are written, and a reverb chunk that
// is refused writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "quellmark/statechunk.h"
#include "quellmark/testing/memorystream.h"
#include "quellmark/testing/storages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Quellmark;
    if (size < 1) return 0;
    const bool strip = (data[0] & 1) != 0;
    const std::size_t skip = data[0] >> 1;
    testing::MemoryStream stream(std::vector<std::uint8_t>(data + 1, data + size));
    if (stream.seek(static_cast<int64>(skip), IBStream::kIBSeekSet, nullptr) != kResultOk) return 0;
    // One memory and one storage of each kind for every input (the values an input leaves in the
    // memory change nothing that is checked).
    static parmbank::testing::RecordingParmBank& bank = []() -> parmbank::testing::RecordingParmBank& {
        auto* b = new parmbank::testing::RecordingParmBank;
        if (b->Initialize(1, 0, 0) != S_OK || b->Open(0, 0) != S_OK) std::abort();
        return *b;
    }();
    static testing::StripLikeStorage stripStorage;
    static testing::ReverbLikeStorage reverbStorage;
    bank.clearLogs();
    jframework::JT4RParameterStorage& storage = strip ? static_cast<jframework::JT4RParameterStorage&>(stripStorage) : reverbStorage;
    const uint16 channel = strip ? 1 : 0;
    const tresult result = Vst::MyVst::Component(&bank, &storage, channel).setState(&stream);
    for (const auto& w : bank.writes()) {
        const bool mapped = storage.indexOfAddress(w.paramId) >= 0;
        if ((!mapped && w.paramId != Vst::MyVst::kMorphPositionAddress) || w.channel != channel || w.element != 0) std::abort();
    }
    if (!strip && result != kResultOk && !bank.writes().empty()) std::abort();
    return 0;
}
