// The reverb's storage, effect, cores and factory on the recording parameter memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jframework/testing/testing_hosts.h"
#include "jreverb/reverb_plugin.h"
#include "parmbank/testing/recording_bank.h"

namespace {

using namespace jreverb;
using parmbank::testing::RecordingParmBank;
using parmbank::testing::WriteRecord;

// A recording memory that lives on the test's stack.
struct HeldBank {
    HeldBank() { bank.setHeldByTest(true); }
    RecordingParmBank bank;
};

// An effect with its storage and core, as the host layer makes them through the factory.
struct Plugin {
    explicit Plugin(int32 build) : factory(reverbVariant(build))
    {
        effect.reset(factory.createEffect(&host));
        storage = dynamic_cast<JDAX_ReverbStorage*>(factory.createParameterStorage(effect.get()));
        effect->attachPluginCore(factory.createPluginCore(effect.get()));
    }
    ~Plugin()
    {
        if (storage) storage->setDefaultMemory(nullptr);
        effect->close();
    }
    jframework::testing::RecordingEffectWrapper host;
    JNqrPluginFactory factory;
    std::unique_ptr<jframework::JEffect> effect;
    JDAX_ReverbStorage* storage = nullptr;
};

// The default memory gets the variant's type before the storage reads anything: the values read
// are those the type write left (the type's own reverb time and low-pass).
TEST(ReverbStorage, DefaultMemoryGetsTheTypeFirst)
{
    for (int32 build = 0; build < kReverbBuildCount; ++build) {
        const ReverbVariant& v = reverbVariant(build);
        SCOPED_TRACE(v.build);
        HeldBank held;
        auto& bank = held.bank;
        // Another type's values, so that a read before the type write would show.
        ASSERT_EQ(bank.SetValue(kFxRevType, 0, (v.reverbType + 1) % 3, 0, 0, false), S_OK);
        bank.clearLogs();
        Plugin p(build);
        ASSERT_NE(p.storage, nullptr);
        p.storage->setDefaultMemory(&bank);
        const std::vector<WriteRecord> writes = bank.writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front().paramId, kFxRevType);
        EXPECT_EQ(writes.front().channel, 0);
        EXPECT_EQ(writes.front().value, v.reverbType);
        EXPECT_TRUE(writes.front().sendToDevice);
        EXPECT_EQ(bank.stored(kFxRevType, 0), v.reverbType);
        EXPECT_EQ(p.storage->getEffectKind(), v.effectKind);
        EXPECT_EQ(static_cast<int32>(p.storage->getPlainValue(kReverbTime) + 0.5f), bank.stored(130, 0));
        EXPECT_EQ(static_cast<int32>(p.storage->getPlainValue(kLowPass) + 0.5f), bank.stored(134, 0));
    }
}

// The copy: 129 first, then 128 and 130 ... 139, all sent; reference values only when the old
// memory is not connected and the flag is set.
TEST(ReverbStorage, CopyOrderAndValueSource)
{
    struct Case {
        bool connected;
        int32 flag;
        bool reference;
    };
    for (const Case& c : {Case{false, 1, true}, Case{false, 0, false}, Case{true, 1, false}, Case{true, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.connected) + " " + std::to_string(c.flag));
        HeldBank sourceHeld, targetHeld;
        auto& source = sourceHeld.bank;
        auto& target = targetHeld.bank;
        if (c.connected) {
            ASSERT_EQ(source.Connect(1, 2), S_OK);
        }
        const uint16 from = 0, to = 0;  // the unit has one reverb
        ASSERT_EQ(source.SetValue(kFxRevType, from, kPlate, 0, 0, false), S_OK);
        ASSERT_EQ(source.SetValue(130, from, 61, 0, 0, false), S_OK);
        ASSERT_EQ(source.SetValue(139, from, 99, 0, 0, false), S_OK);
        INT32 reference130 = 0, reference139 = 0, referenceType = 0;
        ASSERT_EQ(source.GetReferenceValue(130, from, &reference130, 0), S_OK);
        ASSERT_EQ(source.GetReferenceValue(139, from, &reference139, 0), S_OK);
        ASSERT_EQ(source.GetReferenceValue(kFxRevType, from, &referenceType, 0), S_OK);
        ASSERT_NE(reference130, 61);
        ASSERT_NE(reference139, 99);

        JDAX_ReverbStorage storage(reverbVariant(kBuildAulix));
        target.clearLogs();
        storage.copyReverbMemory(&source, from, &target, to, c.flag);
        const std::vector<WriteRecord> writes = target.writes();
        const std::vector<uint16> order = {129, 128, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139};
        ASSERT_EQ(writes.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(writes[i].paramId, order[i]) << i;
            EXPECT_EQ(writes[i].channel, to) << i;
            EXPECT_TRUE(writes[i].sendToDevice) << i;
        }
        EXPECT_EQ(writes[0].value, c.reference ? referenceType : kPlate);
        EXPECT_EQ(writes[2].value, c.reference ? reference130 : 61);
        EXPECT_EQ(writes[11].value, c.reference ? reference139 : 99);
        // The copied reverb time replaces the one the type write set.
        EXPECT_EQ(target.stored(130, to), c.reference ? reference130 : 61);
    }
}

// Nothing is copied between null memories, onto the same memory or from or to nothing; the
// framework's switch to the same memory copies nothing either.
TEST(ReverbStorage, NoCopyWithoutTwoMemories)
{
    HeldBank held;
    auto& bank = held.bank;
    JDAX_ReverbStorage storage(reverbVariant(kBuildAuron));
    bank.clearLogs();
    storage.copyReverbMemory(&bank, 0, &bank, 1, 0);
    storage.copyReverbMemory(nullptr, 0, &bank, 1, 0);
    storage.copyReverbMemory(&bank, 0, nullptr, 1, 0);
    storage.copyReverbMemory(nullptr, 0, nullptr, 1, 1);
    storage.onDeviceMemoryChanged(nullptr, 0, nullptr, 0, 1);
    storage.onDeviceMemoryChanged(&bank, 0, &bank, 0, 1);
    EXPECT_TRUE(bank.writes().empty());
}

// A switch from the default memory to a unit's moves the reverb setting onto the new memory.
TEST(ReverbStorage, MemorySwitchMovesTheSetting)
{
    HeldBank fallbackHeld, unitHeld;
    auto& fallback = fallbackHeld.bank;
    auto& unit = unitHeld.bank;
    Plugin p(kBuildLamis);
    p.storage->setDefaultMemory(&fallback);
    ASSERT_EQ(fallback.SetValue(135, 0, 7, 0, 0, false), S_OK);
    unit.clearLogs();
    p.storage->setDeviceMemory(&unit, 0, 0);
    EXPECT_EQ(unit.stored(kFxRevType, 0), kPlate);
    EXPECT_EQ(unit.stored(135, 0), 7);
    EXPECT_FLOAT_EQ(p.storage->getPlainValue(kRoomSize), 7.0f);
    p.storage->setDeviceMemory(nullptr, 0, 0);
}

// Graph Select has no device address: a change sends nothing; a change of Decay sends 138.
TEST(ReverbStorage, GraphSelectSendsNothing)
{
    HeldBank held;
    auto& bank = held.bank;
    Plugin p(kBuildAulix);
    p.storage->setDefaultMemory(&bank);
    bank.clearLogs();
    // The controller's write of a host edit: the parameter's address, the plain value.
    const auto edit = [&](int32 index, float normalized) {
        p.effect->setHostParameter(index, normalized);
        p.storage->writeDeviceValue(static_cast<uint16>(p.storage->getDeviceAddress(index)),
                                    static_cast<int32>(p.storage->toPlain(index, normalized) + 0.5f));
    };
    edit(kGraphSelect, 1.0f);
    EXPECT_TRUE(bank.writes().empty());
    EXPECT_EQ(static_cast<uint16>(p.storage->getDeviceAddress(kGraphSelect)), jframework::kUnmappedAddress);
    edit(kDecay, 1.0f);
    const std::vector<WriteRecord> writes = bank.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].paramId, 138);
    EXPECT_EQ(writes[0].value, 63);
}

// The tail: 2 x the seconds of the unit's reverb-time text x the rate; the two constant queries.
TEST(ReverbStorage, TailLengthFromTheUnitsText)
{
    struct Case {
        int32 build;
        int32 index;
        double rate;
        double seconds;
    };
    for (const Case& c : {Case{kBuildAulix, 23, 44100.0, 2.6}, Case{kBuildAulix, 69, 48000.0, 18.0}, Case{kBuildAuron, 69, 96000.0, 10.0},
                          Case{kBuildLamis, 69, 44100.0, 26.0}, Case{kBuildLamis, 0, 44100.0, 0.3}}) {
        SCOPED_TRACE(c.index);
        HeldBank held;
        auto& bank = held.bank;
        Plugin p(c.build);
        p.storage->setDefaultMemory(&bank);
        ASSERT_EQ(bank.SetValue(130, 0, c.index, 0, 0, false), S_OK);
        p.storage->readAllFromDevice();
        p.effect->setSampleRate(c.rate);
        EXPECT_EQ(p.effect->getTailSamples(), static_cast<int32>(2.0 * static_cast<float>(c.seconds) * c.rate));
        EXPECT_EQ(p.effect->reservedConstant1(0, 0, 0), 999);
        EXPECT_EQ(p.effect->reservedConstant2(0, 0, 0), 999);
    }
    Plugin alone(kBuildAulix);
    EXPECT_EQ(alone.effect->getTailSamples(), static_cast<int32>(2.0 * 26.0 * 44100.0));  // the plain value without a memory
}

// The core passes channels 0 and 1 through and keeps its rate and mode word.
TEST(ReverbStorage, CorePassesTheAudioThrough)
{
    Plugin p(kBuildAuron);
    p.effect->setChannelCounts(2, 2);
    auto* core = dynamic_cast<ReverbCore*>(p.effect->getPluginCore());
    ASSERT_NE(core, nullptr);
    EXPECT_DOUBLE_EQ(core->getSampleRate(), 44100.0);
    p.effect->setSampleRate(48000.0);
    EXPECT_DOUBLE_EQ(core->getSampleRate(), 48000.0);
    core->setModeWord(3);
    EXPECT_EQ(core->getModeWord(), 3);
    float inL[4] = {1, 2, 3, 4}, inR[4] = {-1, -2, -3, -4}, outL[4] = {}, outR[4] = {};
    float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    p.effect->process(in, out, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outL[i], inL[i]);
        EXPECT_EQ(outR[i], inR[i]);
    }
    EXPECT_FALSE(core->reservedQuery1(0, 0, 0));
    p.effect->process(nullptr, out, 4);  // nothing to copy
}

}  // namespace
