// Framework figures, each beside the floor of the same work measured in the same run (median,
// 99th percentile and maximum):
//  - the buffer work of one 512-sample block: 3 meter pushes, 16 MIDI events recorded and
//    dispatched, the block run through the effect (floor: the same calls on an effect without
//    buffers);
//  - the GUI editor's idle tick on the recording platform layer, 40 controls over 30 parameters
//    and 8 meters: with nothing changed (floor: the storage poll's copy and comparison) and with
//    every value changed (floor: the same copy and every control told its value directly);
//  - readAllFromDevice of a 30-entry address map (floor: the 90 reads it makes, called directly on
//    the same memory). Against the real ParmBank when the tree has one, and against the recording
//    parameter memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "jmbase/bench.h"

#include "parmbank/testing/recording_bank.h"
#include "jframework/gui_dials.h"
#include "jframework/gui_sliders.h"
#include "jframework/gui_textedit.h"
#include "jframework/model_midievent.h"
#include "jframework/model_vubuffer.h"
#include "jframework/testing/testing_gui.h"
#include "jframework/testing/testing_hosts.h"
#include "jframework/testing/testing_plugin.h"

#ifdef JM_HAVE_PARMBANK
#include <objbase.h>
#endif

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;

using Figures = jmbase::testing::LatencyFigures;
using jmbase::testing::latencyFigures;
using jmbase::testing::measureLatency;
using jmbase::testing::printLatency;

// One block as the host drives it: 16 MIDI events before the block, the core pushing three meter
// levels while it runs, the block through the effect.
void block(JOldEffect& effect, int round)
{
    for (int32 e = 0; e < 16; ++e) {
        const int32 note = 36 + (e + round) % 48;
        switch (e % 4) {
        case 0:
            effect.processMidiEvent(0x90, note, 100, e * 32);
            break;
        case 1:
            effect.processMidiEvent(0x80, note - 1, 0, e * 32);
            break;
        case 2:
            effect.processMidiEvent(0xB0, 7, e, e * 32);
            break;
        default:
            effect.processMidiEvent(0xE0, e, 64, e * 32);
            break;
        }
    }
    effect.process(nullptr, nullptr, 512);
}

class MeterCore : public JOldPluginCore {
public:
    using JOldPluginCore::JOldPluginCore;
    void process(float**, float**, int32) override
    {
        if (JVuBuffer* vu = getVuBuffer())
            for (int32 c = 0; c < 3; ++c) vu->setLevel(c, 0.25f * static_cast<float>(c), 128 * c);
        if (JMidiEvent* midi = getMidiEvent()) sink += midi->noteCountAt(256) + midi->isNoteOnAt(60, 100);
    }
    int64 sink = 0;
};

void benchBlock()
{
    RecordingEffectWrapper host;
    JOldEffect effect(&host);
    effect.createVuBuffer(3);
    effect.createMidiEvent();
    effect.attachPluginCore(new MeterCore(&effect));
    JOldEffect bare(&host);
    bare.attachPluginCore(new MeterCore(&bare));
    for (int i = 0; i < 2000; ++i) block(effect, i);  // warm
    const Figures floor = measureLatency(20000, [&](int i) { block(bare, i); });
    const Figures work = measureLatency(20000, [&](int i) { block(effect, i); });
    printLatency("one 512-sample block: 3 meters, 16 MIDI events", work, floor);
    effect.close();
    bare.close();
}

// A storage with a 30-entry map on strip and channel addresses.
class MapStorage : public JT4RParameterStorage {
public:
    MapStorage()
    {
        static const JValueConverters none{nullptr, nullptr, nullptr};
        std::vector<JParameterDef> defs(30, JParameterDef{kParameterContinuous, 0.0f, 1.0f, 0.0f, "p", "", &none, nullptr, 0});
        std::vector<float> values(30, 0.0f);
        const JProgramDef program{"p", values.data()};
        initialize(defs.data(), &program, 1, 30);
        std::vector<JAddressMapEntry> map;
        for (int32 i = 0; i < 30; ++i) map.push_back({i, static_cast<uint16>(107 + i)});  // strip 107..126 and reverb ids
        map.push_back({kAddressMapEnd, kUnmappedAddress});
        setAddressMap(map.data());
    }
    int32 getEffectKind() override { return kEffectMonoStrip; }
};

void benchRead(IZuParmBank* memory, const char* what)
{
    MapStorage storage;
    storage.setDeviceMemory(memory, 2, 0);
    const auto floorWork = [&](int) {
        for (uint16 a = 107; a < 137; ++a) {
            INT32 v = 0;
            int lo = 0, hi = 0, s = 0, d = 0, ds = 0;
            (void)memory->GetValue(a, 2, &v, 0);  // the reads the storage makes, their results unused
            (void)memory->GetRange(a, &lo, &hi, &s);
            (void)memory->GetDefaultValue(a, &d, &ds, 2);
        }
    };
    for (int i = 0; i < 200; ++i) storage.readAllFromDevice();
    const Figures floor = measureLatency(5000, floorWork);
    const Figures work = measureLatency(5000, [&](int) { storage.readAllFromDevice(); });
    printLatency(what, work, floor);
    storage.setDeviceMemory(nullptr, 0, 0);
}

// The editor of a 30-parameter plug-in with 8 meters: 30 dials and 10 sliders on the parameters.
void benchIdle()
{
    static const JValueConverters none{nullptr, nullptr, nullptr};
    std::vector<JParameterDef> defs(30, JParameterDef{kParameterContinuous, 0.0f, 1.0f, 0.0f, "p", "", &none, nullptr, 0});
    std::vector<float> values(30, 0.5f);
    const JProgramDef program{"p", values.data()};
    RecordingEffectWrapper effectHost;
    JOldEffect effect(&effectHost);
    effect.attachParameterStorage(new JParameterStorageBase, defs.data(), &program, 1, 30);
    effect.createVuBuffer(8);
    RecordingPlatform platform;
    platform.addBitmap("strip.png", 40, 4000);
    RecordingEditorWrapper host;
    host.effect = &effect;
    host.platform = &platform;
    TestGuiEditor editor(&host);
    editor.build = [](TestGuiEditor& e) {
        JBitmap* strip = e.getBitmap("strip.png");
        for (int32 i = 0; i < 40; ++i) {
            const JRect r{(i % 10) * 40, (i / 10) * 40, (i % 10) * 40 + 40, (i / 10) * 40 + 40};
            if (i < 30) {
                auto* dial = new JAnimDial(&e, r, i);
                dial->getFilmstrip().setActiveFilmstrip(strip, 101, 40, {0, 0});
                e.addControl(dial);
            } else {
                auto* slider = new JAnimSlider(&e, r, i - 30);
                slider->getFilmstrip().setActiveFilmstrip(strip, 50, 40, {0, 0});
                e.addControl(slider);
            }
        }
        for (int32 c = 0; c < 8; ++c) {
            auto* meter = new JAnimVuMeter(&e, {400 + c * 10, 0, 410 + c * 10, 160}, c);
            meter->getFilmstrip().setActiveFilmstrip(strip, 20, 160, {0, 0});
            e.addMeterToRoot(meter);
        }
    };
    editor.open({0, 0});
    ScriptedEventImp imp;
    JEvent event(&imp);
    uint32 now = 1000;
    JParameterStorageBase* storage = effect.getParameterStorage();
    std::vector<float> copy;
    auto tick = [&](int) { editor.onIdle(&event, {500, 500}, 0, 0, now += 20); };
    for (int i = 0; i < 1000; ++i) tick(i);
    const Figures quietFloor = measureLatency(20000, [&](int) {
        storage->copyValues(copy);
        if (!storage->equalsValues(copy)) std::printf("changed\n");
    });
    const Figures quiet = measureLatency(20000, tick);
    printLatency("idle tick, 40 controls, 8 meters, nothing changed", quiet, quietFloor);
    auto changeAll = [&](int round) {
        const float v = (round % 2) ? 0.25f : 0.75f;
        for (int32 p = 0; p < 30; ++p) storage->setValue(p, v);
    };
    const Figures busyFloor = measureLatency(20000, [&](int round) {
        changeAll(round);
        storage->copyValues(copy);
        for (int32 p = 0; p < 30; ++p)
            for (int32 c = 0; c < editor.controlCount(); ++c) editor.controlAt(c)->setValueIfTag(p, copy[static_cast<std::size_t>(p)]);
    });
    const Figures busy = measureLatency(20000, [&](int round) {
        changeAll(round);
        tick(round);
    });
    printLatency("idle tick, 40 controls, 8 meters, every value changed", busy, busyFloor);
    editor.close();
    effect.close();
}

}  // namespace

int main()
{
    benchIdle();
    benchBlock();
#ifdef JM_HAVE_PARMBANK
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // S_FALSE on a later call is fine
    IZuParmBank* real = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&real))) &&
        SUCCEEDED(real->Initialize(1, 0, 0))) {
        benchRead(real, "readAllFromDevice, 30 entries, ParmBank");
        real->Release();
    } else {
        std::printf("ParmBank could not be created\n");
    }
#endif
    parmbank::testing::RecordingParmBank recording;
    recording.setHeldByTest(true);
    if (SUCCEEDED(recording.Initialize(1, 0, 0))) benchRead(&recording, "readAllFromDevice, 30 entries, recording memory");
    return 0;
}
