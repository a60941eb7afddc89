// The channel strip's storage, effect and factory on the recording parameter memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "parmbank/testing/recording_bank.h"
#include "jframework/testing/comma_locale.h"
#include "jstrip/kade.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"

namespace {

using namespace jstrip;
using parmbank::testing::RecordingParmBank;
using parmbank::testing::WriteRecord;

// A recording memory that lives on the test's stack.
struct HeldBank {
    HeldBank() { bank.setHeldByTest(true); }
    RecordingParmBank bank;
};

// The part of a logged write that the tests compare. The record's sendToDevice flag is left out,
// so tests that care about it read it from the bank's own records.
struct Write {
    uint16 address, channel, element;
    int32 value;
    bool operator==(const Write& o) const
    {
        return address == o.address && channel == o.channel && element == o.element && value == o.value;
    }
};

// Copies the log in the order the bank lists it, because several tests check the sequence and not
// just the set. The result is a snapshot: writes made after the call don't appear in it.
std::vector<Write> writesOf(const RecordingParmBank& bank)
{
    std::vector<Write> out;
    for (const WriteRecord& w : bank.writes()) out.push_back({w.paramId, w.channel, w.element, w.value});
    return out;
}

// A memory observer that counts its references.
struct Observer : IMemObserver {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = this;
        return S_OK;
    }
    // Both counters return the new count, as COM callers expect. Release never deletes, since the
    // observer lives on the test's stack and its count is read after the storage is gone.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16, UINT16, INT32, const char16_t*) override { return S_OK; }
    // Starts at 1 for the test's own reference, so balanced AddRef and Release calls bring it back
    // to 1.
    ULONG refs = 1;
};

TEST(StripStorage, DefaultMemoryWritesTheStereoLinkFirst)
{
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        HeldBank bankHeld;
        auto& bank = bankHeld.bank;
        JDAX_VoxcellStorage storage(stereo);
        storage.setDefaultMemory(&bank);
        const std::vector<Write> writes = writesOf(bank);
        ASSERT_FALSE(writes.empty());
        // The link is written even for the mono build, with value 0; the stereo build writes 1.
        // Both go to channel 0, element 0, ahead of any other write.
        EXPECT_EQ(writes.front(), (Write{kFxStereoLinkOnf, 0, 0, stereo ? 1 : 0}));
        EXPECT_EQ(bank.writes().front().sendToDevice, true);
        EXPECT_EQ(storage.getEffectKind(), stereo ? 1 : 0);
        EXPECT_EQ(storage.getDeviceMemory(), &bank);
        // Detaches the memory while bank and storage both still exist.
        storage.setDefaultMemory(nullptr);
    }
}

// The strip copy: the morph name, the morph points address-major, the morph position, then the
// strip's parameters without 118; reference values when the source is connected and the mode
// asks for them, current values otherwise.
TEST(StripStorage, StripCopyOrderAndValueSource)
{
    struct Case {
        bool connected;
        int32 mode;
        bool reference;
    };
    // All four combinations of connection and mode. Reference values are expected for a connected
    // source with mode 1 alone; either condition on its own gives current values.
    for (const Case& c : {Case{true, 1, true}, Case{true, 0, false}, Case{false, 1, false}, Case{false, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.connected) + " " + std::to_string(c.mode));
        HeldBank sourceHeld;
        auto& source = sourceHeld.bank;
        HeldBank targetHeld;
        auto& target = targetHeld.bank;
        // Source and target channels differ, so a write that kept the source's channel would fail
        // the comparison below.
        const uint16 from = 3, to = 6;
        if (c.connected) {
            ASSERT_EQ(source.Connect(1, 2), S_OK);
        }
        // Current values apart from the reference ones.
        ASSERT_EQ(source.SetValue(109, from, 250, 0, 0, false), S_OK);
        ASSERT_EQ(source.SetValue(kMorphSystemName, from, 'Q', 0, 0, false), S_OK);
        // Morph points are indexed by channel times nine plus point: point 4 of channel 3 is 3 * 9
        // + 4 = 31. After the copy to channel 6 the same point must be at 6 * 9 + 4 = 58.
        ASSERT_EQ(source.SetValue(214, from * 9 + 4, 77, 0, 0, false), S_OK);
        INT32 reference109 = 0, referenceName = 0, referencePoint = 0;
        ASSERT_EQ(source.GetReferenceValue(109, from, &reference109, 0), S_OK);
        ASSERT_EQ(source.GetReferenceValue(kMorphSystemName, from, &referenceName, 0), S_OK);
        ASSERT_EQ(source.GetReferenceValue(214, from * 9 + 4, &referencePoint, 0), S_OK);
        // If the reference value were 250 too, the check on address 109 could not tell which of
        // the two was copied.
        ASSERT_NE(reference109, 250);

        JDAX_VoxcellStorage storage(false);
        // Empties the target's log so that what follows holds the copy's writes alone.
        target.clearLogs();
        storage.copyStripMemory(&source, from, &target, to, c.mode);
        const std::vector<Write> writes = writesOf(target);
        std::vector<std::pair<uint16, uint16>> expected;  // (address, channel or element)
        // The name is copied as 256 separate elements of one address, the whole field and not just
        // up to its terminator.
        for (uint16 e = 0; e < 256; ++e) expected.push_back({kMorphSystemName, e});
        for (uint16 a = 207; a <= 223; ++a)
            for (uint16 p = 0; p < 9; ++p) expected.push_back({a, static_cast<uint16>(to * 9 + p)});
        // Address 118 goes out ahead of the other strip parameters and is skipped in the loop
        // after it, so it is written once. The full list is 256 name elements, 17 * 9 = 153
        // points, this one and 20 parameters: 430 writes.
        expected.push_back({118, to});
        for (uint16 a = 107; a <= 127; ++a)
            if (a != 118) expected.push_back({a, to});
        // Must stop the test on a mismatch, because the loop below uses the index of one list in
        // the other.
        ASSERT_EQ(writes.size(), expected.size());
        for (std::size_t i = 0; i < writes.size(); ++i) {
            // Name writes differ by element and share the channel, while point and parameter
            // writes differ by channel or address. The second half of the expected pair is
            // therefore compared with a different field for each kind.
            const bool name = expected[i].first == kMorphSystemName;
            EXPECT_EQ(writes[i].address, expected[i].first) << i;
            EXPECT_EQ(name ? writes[i].element : writes[i].channel, expected[i].second) << i;
            if (name) {
                EXPECT_EQ(writes[i].channel, to) << i;
            }
        }
        for (const WriteRecord& w : target.writes()) EXPECT_TRUE(w.sendToDevice);
        // Finds the first logged write to the given place, or gives -1 when there was none.
        auto valueOf = [&](uint16 address, uint16 channel, uint16 element) {
            for (const Write& w : writes)
                if (w.address == address && w.channel == channel && w.element == element) return w.value;
            return -1;
        };
        EXPECT_EQ(valueOf(109, to, 0), c.reference ? reference109 : 250);
        EXPECT_EQ(valueOf(kMorphSystemName, to, 0), c.reference ? referenceName : 'Q');
        EXPECT_EQ(valueOf(214, to * 9 + 4, 0), c.reference ? referencePoint : 77);
    }
    // Nothing is copied onto itself or from or to nothing.
    HeldBank bankHeld;
    auto& bank = bankHeld.bank;
    JDAX_VoxcellStorage storage(false);
    bank.clearLogs();
    // The channels differ here, 0 and 1, yet nothing is written: the copy is refused because
    // source and target are the same memory.
    storage.copyStripMemory(&bank, 0, &bank, 1, 0);
    storage.copyStripMemory(nullptr, 0, &bank, 1, 0);
    storage.copyStripMemory(&bank, 0, nullptr, 1, 0);
    EXPECT_TRUE(bank.writes().empty());
}

// A device memory replacing the default memory gets the strip copied onto it, only while the
// mode word is 0.
TEST(StripStorage, MemorySwitchCopiesOnlyInModeZero)
{
    for (int32 mode : {0, 1}) {
        HeldBank fallbackHeld;
        auto& fallback = fallbackHeld.bank;
        HeldBank deviceHeld;
        auto& device = deviceHeld.bank;
        JDAX_VoxcellStorage storage(true);
        storage.setDefaultMemory(&fallback);
        ASSERT_EQ(storage.setModeWord(mode), 0);
        // A marker value on the default memory's channel 0. If the strip is copied, it must turn
        // up on the device memory at channel 4, the channel given to setDeviceMemory.
        ASSERT_EQ(fallback.SetValue(112, 0, 2, 0, 0, false), S_OK);
        device.clearLogs();
        storage.setDeviceMemory(&device, 4, 0);
        const std::vector<Write> writes = writesOf(device);
        // Looks for the marker alone; the order and extent of a copy are covered by the test of
        // copyStripMemory.
        const bool copied = std::find(writes.begin(), writes.end(), Write{112, 4, 0, 2}) != writes.end();
        EXPECT_EQ(copied, mode == 0) << mode;
        EXPECT_EQ(storage.getChannel(), 4);
        storage.setDeviceMemory(nullptr, 0, 0);
        storage.setDefaultMemory(nullptr);
    }
}

// The memory observer follows the strip's addresses and the morph name (206) of the channel.
TEST(StripStorage, ObserverOnTheMorphName)
{
    HeldBank bankHeld;
    auto& bank = bankHeld.bank;
    Observer observer;
    {
        // The storage has a scope of its own inside that of the bank and the observer, so both can
        // be inspected after its destructor has run.
        JDAX_VoxcellStorage storage(false);
        storage.setDeviceMemory(&bank, 2, 0);
        storage.addMemoryObserver(&observer);
        EXPECT_EQ(bank.registrations(kMorphSystemName, 2), 1);
        EXPECT_EQ(bank.registrations(109, 2), 1);
        EXPECT_EQ(bank.registrations(kMorphSystemName, 0), 0);
        // Same memory, new channel: the registrations must move, with none left behind on channel
        // 2.
        storage.setDeviceMemory(&bank, 3, 0);
        EXPECT_EQ(bank.registrations(kMorphSystemName, 2), 0);
        EXPECT_EQ(bank.registrations(kMorphSystemName, 3), 1);
    }
    // The storage's end takes every registration with it.
    EXPECT_EQ(bank.totalRegistrations(), 0);
    // Back to the test's own reference, so the storage released as many references as it took.
    EXPECT_EQ(observer.refs, 1u);
}

// Real values through the unit's value texts: numbers read in the "C" locale whatever the
// process's, "k" only for the frequency parameters, "INF" for the ratio.
TEST(StripStorage, DeviceValuesToRealValues)
{
    struct Case {
        int32 parameter;
        uint16 address;
        int32 deviceValue;
        std::u16string text;  // empty: the memory's own text
        float real;
    };
    // "2.5k" on a frequency gives 2.5 * 1000 = 2500, in either case of the letter. On a gain the
    // suffix is not accepted and the device value 180 comes back. The infinity sign and "inf" mean
    // 3000 for the ratio, but on a frequency "inf" falls back to 84. Texts without a number
    // ("Middle", "k"), with something left over ("4.00:1") or out of range ("1e999") also fall
    // back to the device value.
    const Case cases[] = {
        {kLowFrequency, 125, 32, u"2.5k", 2500.0f}, {kSideChainFrequency, 115, 60, u"2.5K", 2500.0f},
        {kLowGain, 126, 180, u"2.5k", 180.0f},      {kRatio, 111, 120, u"\u221E", 3000.0f},
        {kRatio, 111, 119, u"inf", 3000.0f},        {kMidFrequency, 122, 84, u"inf", 84.0f},
        {kMidGain, 123, 200, u" -1.5", -1.5f},      {kKnee, 112, 1, u"Middle", 1.0f},
        {kHighFrequency, 120, 100, u"k", 100.0f},   {kAttack, 109, 221, u"1e1", 10.0f},
        {kRelease, 110, 164, u"1e999", 164.0f},     {kRatio, 111, 60, u"4.00:1", 60.0f},
    };
    CommaLocale comma;
    for (bool underComma : {false, true}) {
        // Without an installed comma locale the second pass is left out; the pass in the "C"
        // locale still runs.
        if (underComma && !comma.active()) continue;
        if (!underComma) std::setlocale(LC_ALL, "C");
        else std::setlocale(LC_ALL, "de_DE.UTF-8");
        HeldBank bankHeld;
        auto& bank = bankHeld.bank;
        JDAX_VoxcellStorage storage(false);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.parameter);
            // With no memory there is no text to read, so the device value itself is returned as a
            // float.
            EXPECT_EQ(storage.toPhysicalValue(c.parameter, c.deviceValue), static_cast<float>(c.deviceValue));  // no memory
        }
        storage.setDeviceMemory(&bank, 1, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.parameter) + (underComma ? " comma" : ""));
            bank.setValueText(c.address, c.deviceValue, c.text);
            EXPECT_EQ(storage.toPhysicalValue(c.parameter, c.deviceValue), c.real);
        }
        // The memory's own texts of the defaults.
        EXPECT_EQ(storage.toPhysicalValue(kMidQ, 12), 1.0f);
        // A failing text call has the same result as an unreadable text: the device value, here
        // 32.
        bank.setFailing(parmbank::testing::Op::GetValueText, true);
        EXPECT_EQ(storage.toPhysicalValue(kLowFrequency, 32), 32.0f);
        storage.setDeviceMemory(nullptr, 0, 0);
    }
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_ALL, "C");
    if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale (localedef -i de_DE) here";
}

TEST(StripStorage, KadeNameTagAndApplication)
{
    HeldBank bankHeld;
    auto& bank = bankHeld.bank;
    JDAX_VoxcellStorage storage(false);
    char name[256];
    uint8 tag[4] = {9, 9, 9, 9};
    // Filled with non-zero bytes, as the tag is above, so the checks prove that the getters clear
    // all 256 characters and all four tag bytes, not just the first.
    std::memset(name, 'x', sizeof name);
    storage.getKadeName(name);
    storage.getKadeTag(tag);
    EXPECT_EQ(std::string(name, 256), std::string(256, '\0'));
    EXPECT_EQ(std::vector<uint8>(tag, tag + 4), std::vector<uint8>(4, 0));
    EXPECT_FALSE(storage.isMorphEdited());
    const auto block = encodeKadeBlock(KadeId{'A', 'B', 'C', 'D'}, KadePoints{});
    // A valid block is still refused while the storage has no memory to write to.
    EXPECT_EQ(storage.applyKadeBlock("Bright", block.data(), kKadeFileSize), kKadeNoMemory);

    storage.setDeviceMemory(&bank, 5, 0);
    ASSERT_EQ(bank.Open(1, 0), S_OK);
    bank.clearLogs();
    EXPECT_EQ(storage.applyKadeBlock("Bright", block.data(), 511), kKadeWrongSize);
    auto noMagic = block;
    // The check of the magic is case-sensitive: a lower-case first letter is enough for a refusal.
    noMagic[0] = 'k';
    EXPECT_EQ(storage.applyKadeBlock("Bright", noMagic.data(), kKadeFileSize), kKadeWrongMagic);
    // Size and magic are checked before anything is touched, so neither refusal leaves a write or
    // a command behind.
    EXPECT_TRUE(bank.writes().empty());
    EXPECT_TRUE(bank.commands().empty());
    // A strip channel the memory has no morph data for: the table is refused.
    storage.setDeviceMemory(&bank, 40, 0);
    EXPECT_EQ(storage.applyKadeBlock("Bright", block.data(), kKadeFileSize), kKadeRefused);
    EXPECT_TRUE(bank.commands().empty());
    storage.setDeviceMemory(&bank, 5, 0);
    // Kept from before the block is applied, to show afterwards that the neighbouring channel's
    // name did not change.
    const int32 otherName = bank.stored(kMorphSystemName, 4, 0);

    EXPECT_EQ(storage.applyKadeBlock("Bright", block.data(), kKadeFileSize), kKadeApplied);
    EXPECT_FALSE(bank.commands().empty());
    storage.getKadeName(name);
    storage.getKadeTag(tag);
    EXPECT_STREQ(name, "Bright");
    EXPECT_EQ(std::vector<uint8>(tag, tag + 4), (std::vector<uint8>{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(bank.stored(kMorphSystemName, 5, 0), 'B');
    EXPECT_EQ(bank.stored(kMorphSystemName, 4, 0), otherName);  // the strip's own channel only
    // Meter indexes depend on the current strip, so these two are read while the storage is still
    // on channel 5.
    EXPECT_EQ(storage.getMeterIndex(0), 58);
    EXPECT_EQ(storage.getMeterIndex(1), 74);
    storage.setDeviceMemory(nullptr, 0, 0);
}

TEST(StripStorage, FactoryEffectAndCore)
{
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        JNqrPluginFactory factory(stereo);
        // Made without an effect, this storage belongs to the test, which deletes it below.
        auto* storage = dynamic_cast<JDAX_VoxcellStorage*>(factory.createParameterStorage(nullptr));
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->getParameterCount(), kStripParameterCount);
        EXPECT_EQ(storage->getProgramCount(), 1);
        char name[256] = {};
        storage->getProgramName(name, 255);
        EXPECT_STREQ(name, "Init");
        for (int32 p = 0; p < kStripParameterCount; ++p) EXPECT_EQ(storage->getPlainValue(p), kStripDefaults[p]) << p;
        storage->getParameterName(kAttack, name, 255);
        EXPECT_STREQ(name, "Attack");
        EXPECT_EQ(storage->getDeviceAddress(kAttack), 109);
        // A parameter without a counterpart in the device memory reports this constant instead of
        // an address.
        EXPECT_EQ(storage->getDeviceAddress(kMidPropQ), jframework::kNoDeviceAddress);
        EXPECT_EQ(static_cast<int32>(storage->getDeviceParameterInfos().size()), stereo ? 3 : 2);
        char text[256] = {};
        storage->valueToText(kLowFrequency, 72, text, 255);
        // The text has a leading blank, which toPhysicalValue has to accept when it reads such
        // texts back.
        EXPECT_STREQ(text, " 1.0k");
        storage->valueToText(kKnee, 2, text, 255);
        EXPECT_STREQ(text, "Hard");
        delete storage;

        std::unique_ptr<jframework::JEffect> effect(factory.createEffect(nullptr));
        ASSERT_NE(dynamic_cast<JDAX_VoxcellEffect*>(effect.get()), nullptr);
        // A non-null marker that is no real manager. The later comparison with the storage's
        // manager can pass only if the successful query has overwritten it.
        KADE_Manager* manager = reinterpret_cast<KADE_Manager*>(1);
        EXPECT_FALSE(effect->queryObject(kObjectKadeManager, &manager));  // no storage yet
        // Before a storage is attached, the effect answers 0 for a parameter instead of its
        // default.
        EXPECT_EQ(effect->getParameter(kAttack), 0.0f);
        jframework::JPluginCore* core = factory.createPluginCore(effect.get());
        ASSERT_NE(dynamic_cast<StripCompCore*>(core), nullptr);
        // The core is attached before the storage exists. Creating the storage with the effect
        // then has to link all three: the effect returns it, and the core holds the same pointer.
        effect->attachPluginCore(core);
        auto* attached = dynamic_cast<JDAX_VoxcellStorage*>(factory.createParameterStorage(effect.get()));
        ASSERT_EQ(effect->getParameterStorage(), attached);
        EXPECT_EQ(static_cast<StripCompCore*>(core)->getStorage(), attached);
        ASSERT_TRUE(effect->queryObject(kObjectKadeManager, &manager));
        EXPECT_EQ(manager, attached->getKadeManager());
        // The default Attack of 221 in normalized form: (221 - 57) / 226 = 164 / 226, about 0.726.
        EXPECT_FLOAT_EQ(effect->getParameter(kAttack), (221.0f - 57.0f) / 226.0f);
        EXPECT_EQ(effect->getLatencySamples(), 0);
        EXPECT_EQ(effect->getTailSamples(), 0);
        const std::unique_ptr<jframework::JGuiEditor> editor(factory.createEditor(nullptr));
        EXPECT_NE(dynamic_cast<JDAX_VoxcellEditor*>(editor.get()), nullptr);
        // Parameters reach the core as plain values: Attack 214 is 10.12 ms.
        effect->setParameter(kAttack, (214.0f - 57.0f) / 226.0f);
        // The coefficient is one over the attack time in samples: 10.12 ms at 44100 Hz is about
        // 446.3 samples, which gives about 0.00224.
        EXPECT_NEAR(static_cast<StripCompCore*>(core)->attackCoefficient(), 1.0 / (10.12 * 0.001 * 44100), 1e-6);
        effect->close();
    }
}

}  // namespace
