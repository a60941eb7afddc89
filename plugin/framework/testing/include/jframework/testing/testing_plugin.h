// A test plug-in as a plug-in library supplies it (the real ones come with the channel-strip and
// reverb plug-ins): the identity functions, the factory creation function and its factory, an
// effect, a core and a device-bound storage, each recording what the framework calls on it. The
// storage holds six parameters: of every kind, with and without converters, bound to the unit's
// memory and not. The editor is a placeholder: the factory records the host it is asked for and
// gives no editor (the GUI half of the framework brings JGuiEditor).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jframework/model_core.h"
#include "jframework/model_devicestorage.h"
#include "jframework/model_effect.h"
#include "jframework/model_factory.h"

namespace JFRAMEWORK_NAMESPACE::testing {

enum TestParameter : int32 {
    kTestGain = 0,    // continuous, linear converters and a text converter; address 25 (0..127, default 103)
    kTestMix = 1,     // continuous without converters; not in the address map
    kTestMode = 2,    // stepped list "A", "B", "C"; mapped to no address (0xFFFF)
    kTestBypass = 3,  // switch "Off", "On"; the plug-in's bypass address 228
    kTestDrive = 4,   // continuous, linear converters; address 108 on the strip instance (0..200, default 100)
    kTestMorph = 5,   // continuous, linear converters; address 118 on the strip instance (0..120, default 0)
    kTestParameterCount = 6,
};
inline constexpr int32 kTestProgramCount = 2;
inline constexpr int32 kTestMeterCount = 2;

extern const JParameterDef kTestParameterDefs[kTestParameterCount];
extern const JProgramDef kTestProgramDefs[kTestProgramCount];
extern const JAddressMapEntry kTestAddressMap[];
extern const JParameterDef kTestMeterDefs[kTestMeterCount];

// Linear converters over the descriptor's range, and "%.1f" as text.
float linearToPlain(float normalized, float minimum, float maximum);
float linearToNormalized(float plain, float minimum, float maximum);
void decimalText(float plain, char* text);

// Every call a core receives, as text: "setSampleRate 48000", "setParameter 2 1" ...
class CallLog {
public:
    void add(const std::string& line) { lines.push_back(line); }
    std::vector<std::string> lines;
};

// A core on the new interface that logs every operation.
class RecordingCore : public JPluginCore {
public:
    explicit RecordingCore(JEffect* effect) : JPluginCore(effect) {}
    void setVuBuffer(JVuBuffer* buffer) override;
    void setMidiEvent(JMidiEvent* buffer) override;
    void process(float** inputs, float** outputs, int32 frames) override;
    void setParameter(int32 index, float plainValue) override;
    void setProgram(int32 index) override;
    void setChannelCounts(int32 inputs, int32 outputs) override;
    void setSampleRate(double rate) override;
    void setBlockSize(int32 frames) override;
    void startProcess() override;
    void stopProcess() override;
    void resume() override;
    void suspend() override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    void processMidiEvent(int32 status, int32 data1, int32 data2, int32 time) override;
    void processEvent(int32 a, int32 b, int32 c) override;
#endif

    CallLog log;
    // Called from process() with the buffers (a core that pushes meter levels or reads MIDI).
    std::function<void(RecordingCore&, int32 frames)> onProcess;
};

// The test plug-in's core, on the older interface as the plug-ins' cores are.
class TestPluginCore : public JOldPluginCore {
public:
    explicit TestPluginCore(JEffect* effect);
    ~TestPluginCore() override;
    void setVuBuffer(JVuBuffer* buffer) override;
    void setMidiEvent(JMidiEvent* buffer) override;
    void setChannelCounts(int32 inputs, int32 outputs) override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    void processMidiEvent(int32 status, int32 data1, int32 data2, int32 time) override;
#endif
    void oldSetParameter(int32 index, float value) override;
    void oldSetProgram(int32 index) override;
    void oldSetSampleRate(double rate) override;
    void oldSetBlockSize(int32 frames) override;
    void oldResume() override;
    void oldSuspend() override;

    CallLog log;
    static int liveCount;
};

class TestStorage : public JT4RParameterStorage {
public:
    TestStorage();
    ~TestStorage() override;
    int32 getEffectKind() override { return effectKind; }
    int16 getMeterIndex(int32 meter) override;
    void onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel,
                               int32 context) override;

    struct MemoryChangeCall {
        IZuParmBank* oldMemory;
        uint16 oldChannel;
        IZuParmBank* newMemory;
        uint16 newChannel;
        int32 context;
    };
    std::vector<MemoryChangeCall> memoryChanges;
    int32 effectKind = kEffectMonoStrip;
    static int liveCount;
};

class TestEffect : public JOldEffect {
public:
    explicit TestEffect(JEffectWrapper* host);
    ~TestEffect() override;
    void onOpen() override;
    void onClose() override;
    void onProgramChanged(int32 index) override;
    void onAllParametersSet() override;

    int opened = 0;
    int closed = 0;
    int allParametersSet = 0;
    std::vector<int32> programChanges;
    static int liveCount;
};

class TestPluginFactory : public JNqrFactory {
public:
    TestPluginFactory();
    ~TestPluginFactory() override;
    JEffect* createEffect(JEffectWrapper* host) override;
    JPluginCore* createPluginCore(JEffect* effect) override;
    JParameterStorageBase* createParameterStorage(JEffect* effect) override;
    JGuiEditor* createEditor(JEditorWrapper* host) override;

    std::vector<JEditorWrapper*> editorRequests;
    static int created;  // factories made by createNqrPluginFactory
};

}  // namespace JFRAMEWORK_NAMESPACE::testing
