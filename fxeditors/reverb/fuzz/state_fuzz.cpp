// The effect editors' state component on random bytes, against the recording parameter memory:
// bit 0 of the first byte chooses the storage (the channel strip's map, else the room reverb's),
// bit 1 whether the rest is a plain state (setState at its start) or a preset file (its class id
// taken from its own header, then the one preset-file reader restores the "Comp" chunk). Whatever
// the bytes: a state that is refused writes nothing and sends no morph table, and only the map's
// addresses (the strip's morph position among them) are written, on the component's channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jreverb/reverb_plugin.h"
#include "jstrip/strip_table.h"
#include "parmbank/testing/recording_bank.h"
#include "quellmark/presetfile.h"
#include "quellmark/statechunk.h"
#include "vst3host/streams.h"

namespace {

class StripStorage : public jframework_fx::JT4RParameterStorage {
public:
    StripStorage() { addAddressMap(jstrip_fx::kStripAddressMap); }
    jframework_fx::int32 getEffectKind() override { return jframework_fx::kEffectMonoStrip; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Quellmark;
    if (size < 1) return 0;
    const bool strip = (data[0] & 1) != 0;
    const bool preset = (data[0] & 2) != 0;
    static parmbank::testing::RecordingParmBank& bank = []() -> parmbank::testing::RecordingParmBank& {
        auto* b = new parmbank::testing::RecordingParmBank;
        if (b->Open(0, 0) != S_OK) std::abort();
        return *b;
    }();
    static StripStorage stripStorage;
    static jreverb_fx::JDAX_ReverbStorage& reverbStorage = []() -> jreverb_fx::JDAX_ReverbStorage& {
        auto* s = new jreverb_fx::JDAX_ReverbStorage(jreverb_fx::reverbVariant(jreverb_fx::kBuildAuron));
        s->addAddressMap(jreverb_fx::kReverbAddressMap);
        return *s;
    }();
    jframework_fx::JT4RParameterStorage& storage = strip ? static_cast<jframework_fx::JT4RParameterStorage&>(stripStorage)
                                                         : static_cast<jframework_fx::JT4RParameterStorage&>(reverbStorage);
    const uint16 channel = strip ? 3 : 0;
    bank.clearLogs();
    Vst::MemoryStream stream(std::vector<std::uint8_t>(data + 1, data + size));
    auto* component = new Vst::MyVst::Component(&bank, &storage, channel);
    bool accepted = false;
    if (!preset) {
        accepted = component->setState(&stream) == kResultOk;
    } else {
        FUID id;
        {
            Vst::PresetFile file(&stream);
            if (file.readChunkList()) id = file.getClassId();
        }
        if (stream.seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk) std::abort();
        accepted = Vst::PresetFile::loadPreset(&stream, id, component);
    }
    (void)component->release();
    bool table = false;
    for (const auto& c : bank.commands())
        if (c.kind == parmbank::ModelCommandKind::MorphTableDump) table = true;
    if (!accepted && (!bank.writes().empty() || table)) std::abort();
    for (const auto& w : bank.writes()) {
        const bool mapped = storage.getIndexOfAddress(w.paramId) >= 0;
        if ((!mapped && w.paramId != Vst::MyVst::kMorphPositionAddress) || w.channel != channel || w.element != 0) std::abort();
        if (!strip && (w.paramId < 130 || w.paramId > 139)) std::abort();
    }
    return 0;
}
