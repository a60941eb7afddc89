// The effect, the cores and the factory, with the recording host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jframework/model_midievent.h"
#include "jframework/model_storage.h"
#include "jframework/model_vubuffer.h"
#include "jframework/testing/testing_hosts.h"
#include "jframework/testing/testing_plugin.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;
using Lines = std::vector<std::string>;

// An effect set up as the host layer does: effect, storage (attached through the effect), meter
// buffer, MIDI buffer; the core comes per test.
class Effect : public ::testing::Test {
protected:
    // The storage is made with the effect as argument and is attached through it, so the effect
    // must exist first. The host's log is cleared last, so tests do not see the notifications of
    // the set-up.
    void SetUp() override
    {
        effect = static_cast<TestEffect*>(factory.createEffect(&host));
        storage = static_cast<TestStorage*>(factory.createParameterStorage(effect));
        effect->createVuBuffer(2);
        effect->createMidiEvent();
        host.clear();
    }
    void TearDown() override
    {
        // Closing releases the core, the storage and the buffers the effect owns; the effect
        // itself belongs to the test and is deleted after that. The live counts then show whether
        // a storage or core was left behind.
        effect->close();
        delete effect;
        EXPECT_EQ(TestStorage::liveCount, 0);
        EXPECT_EQ(TestPluginCore::liveCount, 0);
    }

    // The effect calls this host, so it must outlive the effect. TearDown deletes the effect while
    // the host is still a living member.
    RecordingEffectWrapper host;
    TestPluginFactory factory;
    TestEffect* effect = nullptr;
    TestStorage* storage = nullptr;
};

TEST_F(Effect, ANewCoreIsBroughtUpToDateBeforeTheAttachReturns)
{
    // All of this is set while no core is attached, so the effect has to remember it and replay it
    // when a core arrives.
    effect->setChannelCounts(2, 1);
    effect->setSampleRate(48000.0);
    effect->setBlockSize(256);
    effect->setSuspended(true);
    effect->setProgram(1);
    host.clear();

    // The effect takes ownership with the attach. The test must not delete the core.
    auto* core = new RecordingCore(effect);
    effect->attachPluginCore(core);
    // The order is part of the contract: buffers first, then channels, rate and block size, then
    // the suspend state, the program and last the parameters. A core can rely on its configuration
    // being known when the first parameter arrives.
    const Lines expected = {
        "setVuBuffer",
        "setMidiEvent",
        "setChannelCounts 2 1",
        "setSampleRate 48000",
        "setBlockSize 256",
        "suspend",
        "setProgram 1",
        // every plain value of program 1 in index order
        "setParameter 0 100",
        "setParameter 1 0.25",
        "setParameter 2 2",
        "setParameter 3 1",
        "setParameter 4 50",
        "setParameter 5 60",
    };
    EXPECT_EQ(core->log.lines, expected);
    EXPECT_EQ(core->getVuBuffer(), effect->getVuBuffer());
    EXPECT_EQ(core->getMidiEvent(), effect->getMidiEvent());
    // The whole replay gives the host a single notification, with the new core as its data.
    ASSERT_EQ(host.kinds(), std::vector<int32>{kNotifyPluginCore});
    EXPECT_EQ(host.notifications[0].data, core);

    // The current core again: nothing.
    core->log.lines.clear();
    host.clear();
    effect->attachPluginCore(core);
    EXPECT_TRUE(core->log.lines.empty());
    EXPECT_TRUE(host.notifications.empty());

    // A new core replaces (deletes) the old one; a core on the older interface sees old-style calls.
    auto* old = static_cast<TestPluginCore*>(factory.createPluginCore(effect));
    EXPECT_EQ(old->getOldEffect(), effect);
    // The first core is still attached and hears this call. The change makes the next replay
    // contain a resume where the first one had a suspend.
    effect->setSuspended(false);
    // From here on the first core's pointer must not be used, as the effect has deleted that
    // object.
    effect->attachPluginCore(old);
    EXPECT_EQ(old->log.lines[2], "setChannelCounts 2 1");
    EXPECT_EQ(old->log.lines[3], "oldSetSampleRate 48000");
    EXPECT_EQ(old->log.lines[4], "oldSetBlockSize 256");
    EXPECT_EQ(old->log.lines[5], "oldResume");
    EXPECT_EQ(old->log.lines[6], "oldSetProgram 1");
    EXPECT_EQ(old->log.lines[7], "oldSetParameter 0 100");
    EXPECT_EQ(TestPluginCore::liveCount, 1);
}

TEST_F(Effect, AFullSweepOfHostParametersCallsOnAllParametersSetOnce)
{
    const int32 n = storage->getParameterCount();
    ASSERT_EQ(n, kTestParameterCount);
    const int before = effect->allParametersSet;  // attaching the storage selected program 0: one sweep
    EXPECT_EQ(before, 1);
    // The hook fires when the last index is reached after every index from 0 upwards came in
    // order, so six calls raise the count by one.
    for (int32 i = 0; i < n; ++i) effect->setHostParameter(i, 0.5f);
    EXPECT_EQ(effect->allParametersSet, before + 1);
    // A gap cancels it until the next index 0.
    for (int32 i : {0, 1, 3, 4, 5}) effect->setHostParameter(i, 0.5f);
    EXPECT_EQ(effect->allParametersSet, before + 1);
    // Going back from 3 to 2 breaks the run just as a gap does. The 3, 4, 5 that follow cannot
    // complete it, because the sweep has to start again at 0.
    for (int32 i : {0, 1, 2, 3, 2, 3, 4, 5}) effect->setHostParameter(i, 0.5f);
    EXPECT_EQ(effect->allParametersSet, before + 1);
    for (int32 i : {3, 4, 5}) effect->setHostParameter(i, 0.5f);  // no index 0 first
    EXPECT_EQ(effect->allParametersSet, before + 1);
    // This completes a sweep from index 0 on its own, whatever state the broken runs above left.
    effect->setProgram(1);  // selecting a program sets every parameter in order
    EXPECT_EQ(effect->allParametersSet, before + 2);
    EXPECT_EQ(effect->programChanges.back(), 1);
}

TEST(EffectSweep, AOneParameterPlugInCompletesItsSweepAtIndexZero)
{
    RecordingEffectWrapper host;
    TestEffect effect(&host);
    // With no converter functions the plain value and the stored value are the same, which keeps
    // this definition as small as possible.
    const JValueConverters none{nullptr, nullptr, nullptr};
    const JParameterDef def{kParameterContinuous, 0.0f, 1.0f, 0.0f, "Only", "", &none, nullptr, 0};
    const float values[] = {0.5f};
    const JProgramDef program{"P", values};
    // The effect takes over the new storage, and attaching it selects program 0. With one
    // parameter that is already a complete sweep, hence the 1 below.
    effect.attachParameterStorage(new JParameterStorageBase, &def, &program, 1, 1);
    EXPECT_EQ(effect.allParametersSet, 1);
    // Index 0 is both the start and the end of the sweep. Code that handled the two as exclusive
    // cases would miss it.
    effect.setHostParameter(0, 0.25f);
    EXPECT_EQ(effect.allParametersSet, 2);
    effect.close();
}

TEST_F(Effect, HostParametersReachTheStorageTheCacheAndTheCore)
{
    auto* core = new RecordingCore(effect);
    effect->attachPluginCore(core);
    core->log.lines.clear();
    // The host passes a normalized value; storage and cache keep it as it is, while the core gets
    // the plain one. 0.25 of the drive parameter arrives there as 50.
    effect->setHostParameter(kTestDrive, 0.25f);
    EXPECT_EQ(storage->getValue(kTestDrive), 0.25f);
    EXPECT_EQ(effect->getHostValueCache()[kTestDrive], 0.25f);
    EXPECT_EQ(effect->getHostParameter(kTestDrive), 0.25f);
    effect->setPlainParameter(kTestMode, 2.0f);
    effect->setBoolParameter(kTestBypass, true);
    effect->setStepParameter(kTestMode, 1);
    // The plain, bool and step setters all reach the core as the same call with a plain value, in
    // the order in which they were made.
    EXPECT_EQ(core->log.lines, (Lines{"setParameter 4 50", "setParameter 2 2", "setParameter 3 1", "setParameter 2 1"}));
    EXPECT_EQ(storage->getStepIndex(kTestMode), 1);
    EXPECT_TRUE(storage->getBoolValue(kTestBypass));
    // Indices outside the storage: the cache and the storage ignore them, the core hears nothing.
    core->log.lines.clear();
    // One index below the range, the first one above it and one far beyond. Reading such an index
    // gives 0.
    for (int32 bad : {-1, static_cast<int32>(kTestParameterCount), 1000}) {
        effect->setHostParameter(bad, 0.5f);
        effect->setPlainParameter(bad, 1.0f);
        EXPECT_EQ(effect->getHostParameter(bad), 0.0f);
    }
    EXPECT_TRUE(core->log.lines.empty());
    // The cache must not grow to make room for index 1000.
    EXPECT_EQ(effect->getHostValueCache().size(), static_cast<std::size_t>(kTestParameterCount));
}

TEST_F(Effect, ChannelCountsReachTheCoreOnlyWhenTheyChange)
{
    auto* core = new RecordingCore(effect);
    effect->attachPluginCore(core);
    core->log.lines.clear();
    // The effect already has one input and one output, so this is no change and the core is not
    // called.
    effect->setChannelCounts(1, 1);
    EXPECT_TRUE(core->log.lines.empty());
    effect->setChannelCounts(2, 2);
    effect->setChannelCounts(2, 2);
    effect->setChannelCounts(2, 1);
    // Three calls give two lines, because the repeated 2 2 is dropped. A change in just one of the
    // two counts is enough to be passed on.
    EXPECT_EQ(core->log.lines, (Lines{"setChannelCounts 2 2", "setChannelCounts 2 1"}));
    EXPECT_EQ(effect->getInputCount(), 2);
    EXPECT_EQ(effect->getOutputCount(), 1);
}

TEST_F(Effect, QueryObjectAnswersByKind)
{
    effect->setSampleRate(96000.0);
    effect->setBlockSize(128);
    effect->setSuspended(true);
    effect->setMeterDelay(64);
    host.timeInfo.tempo = 120.0;
    host.timeInfo.flags = kTimeInfoTempoValid | kTimeInfoPlaying;
    void* object = nullptr;
    // Kinds 0 to 4 answer with a pointer. Kind 1 is the core, and as none is attached it answers
    // true with a null pointer, so callers must check the pointer as well as the result.
    struct Case {
        int32 kind;
        void* expected;
    } objects[] = {{0, effect}, {1, nullptr}, {2, storage}, {3, effect->getVuBuffer()}, {4, effect->getMidiEvent()}};
    for (const Case& c : objects) {
        // The pointer starts as a non-null marker, so the null expected for kind 1 proves that the
        // query wrote it.
        object = reinterpret_cast<void*>(1);
        EXPECT_TRUE(effect->queryObject(c.kind, &object)) << c.kind;
        EXPECT_EQ(object, c.expected) << c.kind;
    }
    // From here on the kind decides the type that is written: a double for 5, a 32-bit integer for
    // 6 and 10, a single byte for 9 and a time structure for 11. The caller's variable must match,
    // as the untyped pointer allows no check.
    double rate = 0.0;
    EXPECT_TRUE(effect->queryObject(5, &rate));
    EXPECT_EQ(rate, 96000.0);
    int32 word = 0;
    EXPECT_TRUE(effect->queryObject(6, &word));
    EXPECT_EQ(word, 128);
    EXPECT_TRUE(effect->queryObject(10, &word));
    EXPECT_EQ(word, 64);
    // The bytes after the first hold 0xEE to show that the flag does not spill into its
    // neighbours, as an int-sized write would.
    uint8 flag[4] = {0, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(effect->queryObject(9, flag));
    EXPECT_EQ(flag[0], 1);
    EXPECT_EQ(flag[1], 0xEE);  // one byte only
    JTimeInfo info{};
    EXPECT_TRUE(effect->queryObject(11, &info));
    EXPECT_EQ(info.tempo, 120.0);
    EXPECT_EQ(info.flags, kTimeInfoTempoValid | kTimeInfoPlaying);
    // Only kind 11 asks the host for the time; the queries before it are answered without that
    // call.
    EXPECT_EQ(host.timeInfoCalls, 1);
    // Unknown kinds and a null out answer false and write nothing.
    word = 77;
    for (int32 kind : {7, 8, 12, -1, 5000}) {
        EXPECT_FALSE(effect->queryObject(kind, &word)) << kind;
        EXPECT_EQ(word, 77);
    }
    // The null check comes before the kind is acted on, so known kinds answer false too when there
    // is nowhere to write.
    for (int32 kind : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}) EXPECT_FALSE(effect->queryObject(kind, nullptr)) << kind;
}

TEST_F(Effect, NotificationsOfEveryStateChange)
{
    auto* core = new RecordingCore(effect);
    effect->attachPluginCore(core);
    host.clear();
    core->log.lines.clear();
    effect->setSampleRate(44100.0);
    effect->setBlockSize(512);
    effect->setSuspended(true);
    effect->startProcess();
    effect->stopProcess();
    effect->refreshParameter(3);
    effect->notifyCustom(3, storage);
    effect->setMeterDelay(10);  // no notification
    effect->releaseMidiEvent();
    // One number per call in the order above, with none for the meter delay. A custom notification
    // is sent as 10000 plus its own number, so 3 becomes 10003 and stays clear of the built-in
    // kinds.
    ASSERT_EQ(host.kinds(), (std::vector<int32>{5, 6, 9, 7, 8, 12, 10003, 4}));
    EXPECT_EQ(host.notifications[0].value, 44100.0);
    EXPECT_EQ(host.notifications[1].value, 512.0);
    EXPECT_EQ(host.notifications[2].value, 1.0);
    EXPECT_EQ(host.notifications[3].data, nullptr);
    EXPECT_EQ(host.notifications[5].value, 3.0);
    EXPECT_EQ(host.notifications[6].data, storage);
    EXPECT_EQ(host.notifications[7].data, nullptr);
    // Refreshing a parameter does two things at the host: it sends notification 12 and calls the
    // separate refresh with the index.
    EXPECT_EQ(host.refreshes, std::vector<int32>{3});
    EXPECT_EQ(core->log.lines,
              (Lines{"setSampleRate 44100", "setBlockSize 512", "suspend", "startProcess", "stopProcess", "setMidiEvent"}));
    // Releasing the MIDI buffer hands the core a null in its place, so the core is not left with a
    // pointer to a deleted buffer.
    EXPECT_EQ(core->getMidiEvent(), nullptr);
    EXPECT_EQ(effect->getOldMidiEvent(), nullptr);

    // close: the hook, then core, storage and buffers released with null notifications.
    host.clear();
    // TearDown closes the effect once more, so closing has to work when everything is already
    // released.
    effect->close();
    EXPECT_EQ(effect->closed, 1);
    EXPECT_EQ(host.kinds(), (std::vector<int32>{1, 2, 3}));  // the MIDI buffer is gone already
    for (const HostNotification& n : host.notifications) EXPECT_EQ(n.data, nullptr);
    EXPECT_EQ(effect->getPluginCore(), nullptr);
    EXPECT_EQ(effect->getParameterStorage(), nullptr);
    EXPECT_EQ(TestStorage::liveCount, 0);
}

TEST_F(Effect, ABlockRunsMetersAndMidiAroundTheCore)
{
    auto* core = new RecordingCore(effect);
    effect->attachPluginCore(core);
    std::vector<std::string> seen;
    // The hook runs inside process, which lets the test look at the buffers at the moment a real
    // core would use them.
    core->onProcess = [&](RecordingCore& c, int32) {
        // The block's MIDI is current while the core runs; its meter levels are not yet.
        seen.push_back(c.getMidiEvent()->isNoteOnAt(60, 32) ? "note" : "none");
        seen.push_back(c.getMidiEvent()->isNoteOnAt(60, 31) ? "early" : "late");
        c.getVuBuffer()->setLevel(1, 0.5f, 0);
        seen.push_back(std::to_string(c.getVuBuffer()->getLevel(1)));
    };
    // The event is sent before the block and carries the sample offset 32. It must be found at
    // exactly that offset, which is why the hook also asks for 31.
    effect->processMidiEvent(0x90, 60, 100, 32);
    EXPECT_EQ(core->log.lines.back(), "processMidiEvent 144 60 100 32");
    effect->process(nullptr, nullptr, 512);
    EXPECT_EQ(seen, (std::vector<std::string>{"note", "late", "0.000000"}));
    // With no delay, the level set during the block becomes current when that block ends.
    EXPECT_EQ(effect->getVuBuffer()->getLevel(1), 0.5f);
    // With a meter delay longer than a block the level waits for the next one.
    effect->setMeterDelay(600);
    core->onProcess = [](RecordingCore& c, int32) { c.getVuBuffer()->setLevel(0, 0.25f, 0); };
    // The level waits for 600 samples. After this block 512 have passed and it still reads 0;
    // after the next one 1024 have passed and it is due.
    effect->process(nullptr, nullptr, 512);
    EXPECT_EQ(effect->getVuBuffer()->getLevel(0), 0.0f);
    // The hook is removed so that the second block sets no new level, and the 0.25 can only be the
    // one that was waiting.
    core->onProcess = nullptr;
    effect->process(nullptr, nullptr, 512);
    EXPECT_EQ(effect->getVuBuffer()->getLevel(0), 0.25f);
    // The old-style helpers of the effect (a level pushed between blocks is due after the next).
    effect->setMeterDelay(0);
    effect->process(nullptr, nullptr, 64);
    effect->setVuLevel(1, 0.75f);
    EXPECT_EQ(effect->getVuBuffer()->getLevel(1), 0.5f);
    effect->process(nullptr, nullptr, 64);
    EXPECT_EQ(effect->getVuBuffer()->getLevel(1), 0.75f);
    // A reset takes effect at once, unlike the level pushed above, which had to wait for a block.
    effect->resetVuLevel(1, 0.1f);
    EXPECT_EQ(effect->getVuBuffer()->getLevel(1), 0.1f);
    EXPECT_NE(effect->getOldMidiEvent(), nullptr);
    EXPECT_EQ(effect->getOldMidiEvent(), effect->getMidiEvent());
    // Without any buffer or core a block does nothing.
    effect->releaseVuBuffer();
    effect->releaseMidiEvent();
    // Attaching null deletes the current core and leaves the effect without one. The calls that
    // follow must all cope with the missing core and buffers.
    effect->attachPluginCore(nullptr);
    effect->process(nullptr, nullptr, 64);
    effect->setVuLevel(0, 1.0f);
    effect->processMidiEvent(0x90, 1, 1, 0);
    EXPECT_EQ(effect->getLatencySamples(), 0);
}

TEST_F(Effect, TimeInformationFromTheHost)
{
    host.timeInfo.samplePosition = 4096.0;
    host.timeInfo.timeSignatureNumerator = 3;
    // The pointer refers to one structure that the effect keeps and refills on each call, so its
    // contents hold only until the next request.
    const JTimeInfo* info = effect->getTimeInfo();
    EXPECT_EQ(info->samplePosition, 4096.0);
    EXPECT_EQ(info->timeSignatureNumerator, 3);
    host.timeInfo.samplePosition = 8192.0;
    EXPECT_EQ(effect->getTimeInfo()->samplePosition, 8192.0);  // filled afresh each time
    EXPECT_EQ(effect->getMeterDelay(), 0);
}

TEST(EffectWithoutHost, EveryForwardIsSafe)
{
    JEffect effect(nullptr);
    effect.setSampleRate(22050.0);
    effect.refreshParameter(0);
    effect.startProcess();
    JTimeInfo info{};
    info.tempo = 1.0;
    // Without a host the structure is left as the caller filled it, so the tempo set to 1
    // beforehand must survive.
    effect.getTimeInfo(&info);
    EXPECT_EQ(info.tempo, 1.0);
    EXPECT_FALSE(effect.queryHost(1, &info));
    EXPECT_EQ(effect.getParameter(0), 0.0f);
    // No storage is attached either. Setting a parameter or selecting a program then has nothing
    // to act on and must simply return.
    effect.setHostParameter(0, 1.0f);
    effect.setProgram(3);
    EXPECT_EQ(effect.reservedConstant1(0, 0, 0), 999);
    EXPECT_EQ(effect.reservedQuery(), 0);
    // An effect deleted without close releases what it owns.
    effect.createVuBuffer(4);
    effect.createMidiEvent();
    // The core is handed to an effect that is never closed, so the effect's destructor has to
    // delete it along with the two buffers.
    effect.attachPluginCore(new RecordingCore(&effect));
}

TEST(Factory, OneProcessWideInstanceCountedByReference)
{
    // The counter runs for the whole process, so the test compares with its starting value. The
    // first getInstance must find no instance left over from elsewhere, or nothing new would be
    // made.
    const int made = TestPluginFactory::created;
    JNqrFactory* a = JNqrFactory::getInstance();
    JNqrFactory* b = JNqrFactory::getInstance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_EQ(TestPluginFactory::created, made + 1);
    // Release returns the number of references left. The object is gone once that is 0, so neither
    // a nor b may be used after the next line.
    EXPECT_EQ(a->release(), 1);
    EXPECT_EQ(b->release(), 0);  // deleted, the process's pointer cleared
    // The cleared pointer makes this call build a new instance and not return the deleted one.
    JNqrFactory* c = JNqrFactory::getInstance();
    EXPECT_EQ(TestPluginFactory::created, made + 2);
    EXPECT_EQ(c->getRefCount(), 1);

    // The host layer's set-up and shut-down order with the factory's objects.
    RecordingEffectWrapper host;
    RecordingEditorWrapper editorHost;
    JEffect* effect = c->createEffect(&host);
    // Passing the effect attaches the storage to it, so the test makes no separate attach call for
    // it. The core is different: creating it is not enough, and it is attached explicitly below.
    JParameterStorageBase* storage = c->createParameterStorage(effect);
    JPluginCore* core = c->createPluginCore(effect);
    effect->createVuBuffer(getPluginMeterCount());
    effect->attachPluginCore(core);
    // Opening comes last, when storage, meter buffer and core are in place.
    effect->open();
    EXPECT_EQ(static_cast<TestEffect*>(effect)->opened, 1);
    EXPECT_EQ(effect->getParameterStorage(), storage);
    EXPECT_EQ(storage->getParameterCount(), kTestParameterCount);
    EXPECT_EQ(c->createEditor(&editorHost), nullptr);  // a placeholder until the GUI half
    EXPECT_EQ(static_cast<TestPluginFactory*>(c)->editorRequests, std::vector<JEditorWrapper*>{&editorHost});
    // The editor's host reaches the effect.
    editorHost.effect = effect;
    JParameterStorageBase* found = nullptr;
    // The query goes through the editor's host to the effect and returns the effect's own storage,
    // not a copy.
    EXPECT_TRUE(editorHost.queryEffectObject(kObjectParameterStorage, &found));
    EXPECT_EQ(found, storage);
    EXPECT_FALSE(editorHost.queryEffectExtra(1, 2));
    // The editor sends a normalized value, which takes the way through the effect into the
    // storage.
    editorHost.setParameterFromEditor(kTestMix, 0.75f);
    EXPECT_EQ(storage->getValue(kTestMix), 0.75f);
    effect->close();
    delete effect;
    EXPECT_EQ(TestEffect::liveCount, 0);
    EXPECT_EQ(TestPluginCore::liveCount, 0);
    EXPECT_EQ(TestStorage::liveCount, 0);
    // The factory's last reference goes only after the effect and everything it owned have been
    // deleted.
    EXPECT_EQ(c->release(), 0);

    // A storage made without an effect is initialised directly.
    JNqrFactory* d = JNqrFactory::getInstance();
    // With no effect to take it over, the storage belongs to the caller, who deletes it below. It
    // already has its parameters and programs at this point.
    JParameterStorageBase* alone = d->createParameterStorage(nullptr);
    EXPECT_EQ(alone->getParameterCount(), kTestParameterCount);
    EXPECT_EQ(alone->getProgramCount(), kTestProgramCount);
    delete alone;
    EXPECT_EQ(d->release(), 0);
}

TEST(Identity, TheTestPlugInsFunctions)
{
    EXPECT_STREQ(getPluginName(), "Framework Test");
    // The four characters are packed with the first one in the highest byte: 0x6A is 'j' and 0x73
    // is 's'.
    EXPECT_EQ(getPluginFourCC(), 0x6A667473u);  // 'jfts'
    EXPECT_STREQ(getPluginVersion(), "1.6.0");
    // The factory test sizes its meter buffer with this number.
    EXPECT_EQ(getPluginMeterCount(), 2);
    EXPECT_FALSE(isPluginStereo());
    EXPECT_FALSE(hasPluginMidiInput());
}

}  // namespace
