/*
 * A small plug-in for tests, made of fixed parameter, program and meter tables and of classes that
 * record how they are used. The factory creates the effect, then a core and a storage that can be
 * tied to it; the storage receives the tables on creation. The cores write their calls as text
 * into one log in order of arrival, so a test can compare whole call sequences. Static live counts
 * rise in constructors and fall in destructors, which shows a test whether objects were left
 * undeleted.
 */
#include "jframework/testing/testing_plugin.h"

#include <cstdio>

namespace JFRAMEWORK_NAMESPACE {

namespace testing {

namespace {

// The %g format drops trailing zeros, so 64.0 is logged as 64 and 0.25 as 0.25. It keeps six
// significant digits: 44100 stays as it is, while 1234567 becomes 1.23457e+06, so expected log
// texts must be written the same way.
std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

const JValueConverters kLinear{decimalText, linearToPlain, linearToNormalized};
// Parameters that use this entry, such as Mix, confront the framework with null function pointers
// in place of text and scaling functions.
const JValueConverters kNoConverters{nullptr, nullptr, nullptr};
// The null entry ends the names, as the table is passed on without a count.
const char* const kModeNames[] = {"A", "B", "C", nullptr};
const char* const kSwitchNames[] = {"Off", "On", nullptr};

void meterText(float plain, char* text)
{
    // The text pointer carries no size, so the caller must supply at least 256 bytes.
    std::snprintf(text, 256, "%.1f dB", static_cast<double>(plain));
}
const JValueConverters kMeterConverters{meterText, linearToPlain, linearToNormalized};

// Plain values, not normalized ones, matched to kTestParameterDefs by position: 64 is Gain in its
// range of 0 to 127, and 1 at the third place is Mode "B". Reordering the definitions means
// reordering both value arrays.
const float kInitValues[kTestParameterCount] = {64.0f, 0.5f, 1.0f, 0.0f, 100.0f, 0.0f};
const float kSecondValues[kTestParameterCount] = {100.0f, 0.25f, 2.0f, 1.0f, 50.0f, 60.0f};

}  // namespace

float linearToPlain(float normalized, float minimum, float maximum)
{
    // For Drive, with a range of 0 to 200, a normalized 0.5 gives 0 + 0.5 * 200 = 100. The input
    // is not clamped, so 1.5 would give 300.
    return minimum + normalized * (maximum - minimum);
}

float linearToNormalized(float plain, float minimum, float maximum)
{
    // An empty range gives 0 instead of a division by zero. For a meter from -60 to 0, a plain -15
    // gives 45 / 60 = 0.75.
    return maximum == minimum ? 0.0f : (plain - minimum) / (maximum - minimum);
}

void decimalText(float plain, char* text)
{
    // Writes one decimal without the unit, so 100 becomes "100.0"; the buffer needs 256 bytes here
    // as well.
    std::snprintf(text, 256, "%.1f", static_cast<double>(plain));
}

const JParameterDef kTestParameterDefs[kTestParameterCount] = {
    {kParameterContinuous, 0.0f, 127.0f, 0.0f, "Gain", "dB", &kLinear, nullptr, 0},
    {kParameterContinuous, 0.0f, 1.0f, 0.0f, "Mix", "", &kNoConverters, nullptr, 0},
    // The range of a list comes from its names.
    {kParameterStepList, 5.0f, 9.0f, 0.5f, "Mode", "", &kNoConverters, kModeNames, 7},
    {kParameterSwitch, 0.0f, 1.0f, 0.0f, "Bypass", "", &kNoConverters, kSwitchNames, 0},
    {kParameterContinuous, 0.0f, 200.0f, 0.0f, "Drive", "", &kLinear, nullptr, 0},
    {kParameterContinuous, 0.0f, 120.0f, 0.0f, "Morph", "", &kLinear, nullptr, 0},
};

const JProgramDef kTestProgramDefs[kTestProgramCount] = {
    {"Init", kInitValues},
    {"Second", kSecondValues},
};

// Pairs a parameter with its device address. Mode has a row marked as unmapped and Mix has no row,
// so both ways of lacking an address occur. The last row ends the list, because setAddressMap is
// given no count.
const JAddressMapEntry kTestAddressMap[] = {
    {kTestGain, 25},
    {kTestDrive, 108},
    {kTestMorph, 118},
    {kTestBypass, 228},
    {kTestMode, kUnmappedAddress},
    {kAddressMapEnd, kUnmappedAddress},
};

const JParameterDef kTestMeterDefs[kTestMeterCount] = {
    {kParameterContinuous, -60.0f, 0.0f, 0.0f, "In", "dB", &kMeterConverters, nullptr, 0},
    {kParameterContinuous, -60.0f, 0.0f, 0.0f, "Out", "dB", &kMeterConverters, nullptr, 0},
};

// ---- cores

void RecordingCore::setVuBuffer(JVuBuffer* buffer)
{
    // Unlike the overrides that only log, this one and setMidiEvent also call the base class, so
    // the core really receives its buffer.
    JPluginCore::setVuBuffer(buffer);
    log.add("setVuBuffer");
}

void RecordingCore::setMidiEvent(JMidiEvent* buffer)
{
    JPluginCore::setMidiEvent(buffer);
    log.add("setMidiEvent");
}

void RecordingCore::process(float**, float**, int32 frames)
{
    log.add("process " + std::to_string(frames));
    // Called after the entry is logged, so whatever the callback causes to be logged follows its
    // "process" line. It gets the core itself and can act on it as a real process call would.
    if (onProcess) onProcess(*this, frames);
}

void RecordingCore::setParameter(int32 index, float plainValue)
{
    log.add("setParameter " + std::to_string(index) + " " + number(plainValue));
}

void RecordingCore::setProgram(int32 index)
{
    log.add("setProgram " + std::to_string(index));
}

void RecordingCore::setChannelCounts(int32 inputs, int32 outputs)
{
    log.add("setChannelCounts " + std::to_string(inputs) + " " + std::to_string(outputs));
}

void RecordingCore::setSampleRate(double rate)
{
    log.add("setSampleRate " + number(rate));
}

void RecordingCore::setBlockSize(int32 frames)
{
    log.add("setBlockSize " + std::to_string(frames));
}

void RecordingCore::startProcess()
{
    log.add("startProcess");
}

void RecordingCore::stopProcess()
{
    log.add("stopProcess");
}

void RecordingCore::resume()
{
    log.add("resume");
}

void RecordingCore::suspend()
{
    log.add("suspend");
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void RecordingCore::processMidiEvent(int32 status, int32 data1, int32 data2, int32 time)
{
    log.add("processMidiEvent " + std::to_string(status) + " " + std::to_string(data1) + " " + std::to_string(data2) + " " +
            std::to_string(time));
}

void RecordingCore::processEvent(int32 a, int32 b, int32 c)
{
    log.add("processEvent " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
}
#endif

int TestPluginCore::liveCount = 0;

TestPluginCore::TestPluginCore(JEffect* effect) : JOldPluginCore(effect)
{
    ++liveCount;
}

TestPluginCore::~TestPluginCore()
{
    --liveCount;
}

void TestPluginCore::setVuBuffer(JVuBuffer* buffer)
{
    JOldPluginCore::setVuBuffer(buffer);
    log.add("setVuBuffer");
}

void TestPluginCore::setMidiEvent(JMidiEvent* buffer)
{
    JOldPluginCore::setMidiEvent(buffer);
    log.add("setMidiEvent");
}

void TestPluginCore::setChannelCounts(int32 inputs, int32 outputs)
{
    log.add("setChannelCounts " + std::to_string(inputs) + " " + std::to_string(outputs));
}

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
void TestPluginCore::processMidiEvent(int32 status, int32 data1, int32 data2, int32 time)
{
    log.add("processMidiEvent " + std::to_string(status) + " " + std::to_string(data1) + " " + std::to_string(data2) + " " +
            std::to_string(time));
}
#endif

// The entry names the old hook, so a log tells it apart from the setParameter entry of
// RecordingCore. The value is written as it arrives, without scaling.
void TestPluginCore::oldSetParameter(int32 index, float value)
{
    log.add("oldSetParameter " + std::to_string(index) + " " + number(value));
}

void TestPluginCore::oldSetProgram(int32 index)
{
    log.add("oldSetProgram " + std::to_string(index));
}

void TestPluginCore::oldSetSampleRate(double rate)
{
    log.add("oldSetSampleRate " + number(rate));
}

void TestPluginCore::oldSetBlockSize(int32 frames)
{
    log.add("oldSetBlockSize " + std::to_string(frames));
}

void TestPluginCore::oldResume()
{
    log.add("oldResume");
}

void TestPluginCore::oldSuspend()
{
    log.add("oldSuspend");
}

// ---- storage

int TestStorage::liveCount = 0;

TestStorage::TestStorage()
{
    ++liveCount;
    // The address map and meter definitions are set here, before the factory supplies the
    // parameter definitions, so they are in place on both paths of createParameterStorage.
    setAddressMap(kTestAddressMap);
    setDeviceParameterDefs(kTestMeterDefs, kTestMeterCount);
}

TestStorage::~TestStorage()
{
    --liveCount;
}

int16 TestStorage::getMeterIndex(int32 meter)
{
    // Each channel takes two consecutive indices, one for each row of kTestMeterDefs: meter 1 on
    // channel 3 is 2 * 3 + 1 = 7. The factor 2 must follow the table if a meter is added. A meter
    // outside the table gives -1.
    return meter >= 0 && meter < kTestMeterCount ? static_cast<int16>(2 * getChannel() + meter) : -1;
}

void TestStorage::onDeviceMemoryChanged(IZuParmBank* oldMemory, uint16 oldChannel, IZuParmBank* newMemory, uint16 newChannel, int32 context)
{
    memoryChanges.push_back({oldMemory, oldChannel, newMemory, newChannel, context});
}

// ---- effect

int TestEffect::liveCount = 0;

TestEffect::TestEffect(JEffectWrapper* host) : JOldEffect(host)
{
    ++liveCount;
}

TestEffect::~TestEffect()
{
    --liveCount;
}

void TestEffect::onOpen()
{
    ++opened;
}

void TestEffect::onClose()
{
    ++closed;
}

void TestEffect::onProgramChanged(int32 index)
{
    programChanges.push_back(index);
}

void TestEffect::onAllParametersSet()
{
    ++allParametersSet;
}

// ---- factory

int TestPluginFactory::created = 0;

TestPluginFactory::TestPluginFactory() = default;
TestPluginFactory::~TestPluginFactory() = default;

JEffect* TestPluginFactory::createEffect(JEffectWrapper* host)
{
    // The factory keeps no pointer to what it creates, so deleting the object is left to the
    // caller's side.
    return new TestEffect(host);
}

JPluginCore* TestPluginFactory::createPluginCore(JEffect* effect)
{
    return new TestPluginCore(effect);
}

JParameterStorageBase* TestPluginFactory::createParameterStorage(JEffect* effect)
{
    auto* storage = new TestStorage();
    // With an effect, the storage and its tables are handed over in one call; without one, the
    // storage is initialized alone and can be tested by itself.
    if (effect) {
        effect->attachParameterStorage(storage, kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
    } else {
        storage->initialize(kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
    }
    return storage;
}

JGuiEditor* TestPluginFactory::createEditor(JEditorWrapper* host)
{
    editorRequests.push_back(host);
    // The request is recorded, but no editor is made, so callers of this factory have to accept
    // null.
    return nullptr;
}

}  // namespace testing
}  // namespace JFRAMEWORK_NAMESPACE
