// The device-bound storage against the recording parameter memory (the project's double of
// ParmBank over the core's engine: real ranges, defaults and texts).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "jframework/testing/comma_locale.h"
#include "parmbank/testing/recording_bank.h"
#include "jframework/testing/testing_hosts.h"
#include "jframework/testing/testing_plugin.h"
#include "parmbank/value_text.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;
using namespace JFRAMEWORK_NAMESPACE::testing;
using parmbank::testing::Op;
using parmbank::testing::RecordingParmBank;

// A plug-in's storage as the processor sets it up, with two parameter memories: the default
// (what the host extension hands out first) and a unit's own.
class DeviceStorage : public ::testing::Test {
protected:
    // Each test starts with both memories initialized and a storage built from the test
    // definitions, with no memory attached yet. A test picks the memory itself, so reference
    // counts and recorded changes start from a known state.
    void SetUp() override
    {
        for (RecordingParmBank* b : {&defaultBank, &unitBank}) {
            // The test's own hold gives each memory a reference count of 1 before the storage
            // touches it. Every expected count in this fixture is built on that 1, and TearDown
            // looks for it again.
            b->setHeldByTest(true);
            ASSERT_EQ(b->Initialize(1, 0, 0), S_OK);  // the model with channel strips
        }
        storage = std::make_unique<TestStorage>();
        storage->initialize(kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
    }
    void TearDown() override
    {
        // The storage has to go before the counts are read, because its destructor is what gives
        // back references and registrations. With it still alive, a test that left a memory
        // attached would see more than the test's own 1.
        storage.reset();
        // The storage let go of everything it held.
        EXPECT_EQ(defaultBank.refCount(), 1u);
        EXPECT_EQ(unitBank.refCount(), 1u);
        EXPECT_EQ(defaultBank.totalRegistrations(), 0);
        EXPECT_EQ(unitBank.totalRegistrations(), 0);
        EXPECT_TRUE(defaultBank.meterObservers().empty());
        EXPECT_TRUE(unitBank.meterObservers().empty());
        EXPECT_EQ(memoryObserver.refCount(), 0u);
        EXPECT_EQ(meterObserver.refCount(), 0u);
    }
    // The length passed on counts characters without the terminator, so the buffer has one byte
    // more. A length of 2 gives three bytes, and a text of "INF" comes back as "IN".
    std::string text(int32 index, float plain, int32 length = 64)
    {
        std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
        storage->valueToText(index, plain, buffer.data(), length);
        // Building the result from the C string cuts it at the first zero, so the unused zero
        // bytes of the buffer do not take part in comparisons.
        return buffer.c_str();
    }

    RecordingParmBank defaultBank;
    RecordingParmBank unitBank;
    RecordingMemObserver memoryObserver;
    RecordingMeterObserver meterObserver;
    // Declared last so that it is destroyed first. The memories and observers it points to are
    // then still alive even if TearDown did not reset it.
    std::unique_ptr<TestStorage> storage;
};

// The addresses of the test map that are observed: 25, 108 and 118 (228 and none are not).
int registrationsOn(RecordingParmBank& bank, uint16 channel)
{
    // One observer counts 1 at each of the three addresses, so the sum is 3 when it is fully
    // registered on the channel and 0 when it is not registered there.
    return bank.registrations(25, channel) + bank.registrations(108, channel) + bank.registrations(118, channel);
}

TEST_F(DeviceStorage, NullAttachesTheDefaultMemoryOnChannelZeroAndARepeatDoesNothing)
{
    // No unit's memory was chosen, so setting the default attaches it at once. This is recorded as
    // a change from null to the default.
    storage->setDefaultMemory(&defaultBank);
    EXPECT_EQ(storage->getDeviceMemory(), &defaultBank);
    EXPECT_EQ(storage->getChannel(), 0);
    ASSERT_EQ(storage->memoryChanges.size(), 1u);
    EXPECT_EQ(storage->memoryChanges[0].oldMemory, nullptr);
    EXPECT_EQ(storage->memoryChanges[0].newMemory, &defaultBank);
    EXPECT_EQ(defaultBank.refCount(), 3u);  // the test's, the default's and the attachment's
    storage->setDeviceMemory(&unitBank, 3, 0);
    // Null falls back to the default, and the channel 5 passed along is dropped: the default is
    // used on channel 0.
    storage->setDeviceMemory(nullptr, 5, 9);
    EXPECT_EQ(storage->getDeviceMemory(), &defaultBank);
    EXPECT_EQ(storage->getChannel(), 0);
    const std::size_t changes = storage->memoryChanges.size();
    // Null and the default's own pointer name the memory that is already attached. Neither may
    // record a change, take another reference or move to channel 5. The casts give both list
    // elements the one type that the loop needs.
    for (IZuParmBank* again : {static_cast<IZuParmBank*>(nullptr), static_cast<IZuParmBank*>(&defaultBank)}) {
        storage->setDeviceMemory(again, 5, 9);
        EXPECT_EQ(storage->memoryChanges.size(), changes);
        EXPECT_EQ(defaultBank.refCount(), 3u);
        EXPECT_EQ(unitBank.refCount(), 1u);
    }
    storage->setDefaultMemory(nullptr);
}

TEST_F(DeviceStorage, AttachReattachAndDetachMoveReferencesAndObservers)
{
    // The observers are added while no memory is attached. The storage keeps one reference to each
    // and registers them later, when a memory arrives.
    storage->addMemoryObserver(&memoryObserver);
    storage->addMeterObserver(&meterObserver);
    EXPECT_EQ(memoryObserver.refCount(), 1u);
    // One row holds an action and the whole state expected after it. The reference counts include
    // the test's own 1, so 2 means the memory is either default or attached, and 3 means it is
    // both.
    struct Step {
        const char* what;
        std::function<void()> act;
        IZuParmBank* device;
        uint16 channel;
        ULONG defaultRefs, unitRefs;
        int defaultRegistrations, unitRegistrations;  // on the attached channel
        std::size_t defaultMeters, unitMeters;
    };
    // The rows build on each other and must stay in this order. After "detached" the default is
    // attached again on channel 0 and not on the 4 passed in. "unit as default" therefore replaces
    // a default that is in use: the attachment follows it, the old default drops from 3 to 1 and
    // the unit rises from 1 to 3.
    const Step steps[] = {
        {"default set", [&] { storage->setDefaultMemory(&defaultBank); }, &defaultBank, 0, 3, 1, 3, 0, 1, 0},
        {"unit on 2", [&] { storage->setDeviceMemory(&unitBank, 2, 7); }, &unitBank, 2, 2, 2, 0, 3, 0, 1},
        {"unit on 3", [&] { storage->setDeviceMemory(&unitBank, 3, 0); }, &unitBank, 3, 2, 2, 0, 3, 0, 1},
        {"detached", [&] { storage->setDeviceMemory(nullptr, 4, 0); }, &defaultBank, 0, 3, 1, 3, 0, 1, 0},
        {"unit as default", [&] { storage->setDefaultMemory(&unitBank); }, &unitBank, 0, 1, 3, 0, 3, 0, 1},
        {"no default", [&] { storage->setDefaultMemory(nullptr); }, nullptr, 0, 1, 1, 0, 0, 0, 0},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(storage->getDeviceMemory(), s.device) << s.what;
        EXPECT_EQ(storage->getChannel(), s.channel) << s.what;
        EXPECT_EQ(defaultBank.refCount(), s.defaultRefs) << s.what;
        EXPECT_EQ(unitBank.refCount(), s.unitRefs) << s.what;
        // The count on the attached channel is compared here and the count over all channels
        // below. If both are 3, a move such as channel 2 to channel 3 took the old registrations
        // away before or while it made the new ones.
        EXPECT_EQ(registrationsOn(defaultBank, s.channel), s.defaultRegistrations) << s.what;
        EXPECT_EQ(registrationsOn(unitBank, s.channel), s.unitRegistrations) << s.what;
        EXPECT_EQ(defaultBank.totalRegistrations(), s.defaultRegistrations) << s.what;  // nothing left elsewhere
        EXPECT_EQ(unitBank.totalRegistrations(), s.unitRegistrations) << s.what;
        EXPECT_EQ(defaultBank.meterObservers().size(), s.defaultMeters) << s.what;
        EXPECT_EQ(unitBank.meterObservers().size(), s.unitMeters) << s.what;
    }
    // The hook saw each switch with the old and the new memory.
    ASSERT_EQ(storage->memoryChanges.size(), 6u);
    // Entry 0 is the first default, so entry 1 belongs to "unit on 2". The third argument of
    // setDeviceMemory, 7 in that row, arrives unchanged as the context.
    EXPECT_EQ(storage->memoryChanges[1].oldMemory, &defaultBank);
    EXPECT_EQ(storage->memoryChanges[1].newMemory, &unitBank);
    EXPECT_EQ(storage->memoryChanges[1].newChannel, 2);
    EXPECT_EQ(storage->memoryChanges[1].context, 7);
    // Moving the same memory from channel 2 to channel 3 counts as a switch too, which is why six
    // steps give six records.
    EXPECT_EQ(storage->memoryChanges[2].oldChannel, 2);
    // No memory is attached any more, so these calls release only the storage's own references.
    // TearDown then expects both observers at 0.
    storage->removeMemoryObserver(&memoryObserver);
    storage->removeMeterObserver(&meterObserver);
}

TEST_F(DeviceStorage, ANewDefaultLeavesAUnitsMemoryAttached)
{
    storage->setDefaultMemory(&defaultBank);
    storage->setDeviceMemory(&unitBank, 1, 0);
    storage->memoryChanges.clear();
    // This memory lives only as long as the test body, while the storage lives until TearDown. The
    // storage must therefore drop it before the body ends.
    RecordingParmBank other;
    other.setHeldByTest(true);
    storage->setDefaultMemory(&other);
    EXPECT_EQ(storage->getDeviceMemory(), &unitBank);
    EXPECT_EQ(storage->getDefaultMemory(), &other);
    ASSERT_EQ(storage->memoryChanges.size(), 1u);
    // The hook runs although the attachment stays the same. It is given the new default as the old
    // memory and the attached unit as the new one, so a hook cannot take the old memory to be the
    // one that was attached before.
    EXPECT_EQ(storage->memoryChanges[0].oldMemory, &other);
    EXPECT_EQ(storage->memoryChanges[0].newMemory, &unitBank);
    // The first default was not attached, so losing the default role takes away the storage's last
    // reference to it.
    EXPECT_EQ(defaultBank.refCount(), 1u);
    // The new default has the test's reference and the default's. A third would mean that it had
    // been attached in place of the unit.
    EXPECT_EQ(other.refCount(), 2u);
    // In a custom pane (mode word 1) the hook is not called.
    EXPECT_EQ(storage->setModeWord(kModeCustomPane), 0);
    storage->setDeviceMemory(&defaultBank, 2, 0);
    EXPECT_EQ(storage->memoryChanges.size(), 1u);
    // The default is cleared first, so the null device that follows has nothing to fall back to
    // and the storage ends with no memory at all.
    storage->setDefaultMemory(nullptr);
    storage->setDeviceMemory(nullptr, 0, 0);
    EXPECT_EQ(other.refCount(), 1u);
}

TEST_F(DeviceStorage, ObserversAddedTwiceAreRemovedWithTheirReferences)
{
    storage->setDefaultMemory(&defaultBank);
    // A second add of the same observer is kept as a second entry and not merged, so every
    // observed address is registered twice. The null after it is ignored and changes no count.
    storage->addMemoryObserver(&memoryObserver);
    storage->addMemoryObserver(&memoryObserver);
    storage->addMemoryObserver(nullptr);
    // Two references of the storage and one of the memory per registration (3 addresses, twice).
    EXPECT_EQ(memoryObserver.refCount(), 2u + 6u);
    EXPECT_EQ(defaultBank.registrations(25, 0), 2);
    RecordingMemObserver stranger;
    storage->removeMemoryObserver(&stranger);  // never added: no reference released
    EXPECT_EQ(stranger.refCount(), 0u);
    // One removal takes out both entries. The storage's two references and the memory's six all
    // go, which brings the count from 8 to 0.
    storage->removeMemoryObserver(&memoryObserver);
    EXPECT_EQ(memoryObserver.refCount(), 0u);
    EXPECT_EQ(defaultBank.totalRegistrations(), 0);
    storage->setDefaultMemory(nullptr);
}

TEST_F(DeviceStorage, AttachingReadsRangesDefaultsAndValues)
{
    // The values are put into the memory before it is attached, so the storage can only have
    // learned them by reading during the attach and not from a change notice.
    ASSERT_EQ(unitBank.unitReports(25, 0, 42), S_OK);
    ASSERT_EQ(unitBank.unitReports(108, 0, 150), S_OK);
    storage->setDeviceMemory(&unitBank, 0, 0);
    EXPECT_EQ(storage->getMinimum(kTestGain), 0.0f);
    EXPECT_EQ(storage->getMaximum(kTestGain), 127.0f);
    // The step is one over the number of whole values in the range: 0 to 127 has 128 values, so it
    // is 1/128.
    EXPECT_EQ(storage->getStep(kTestGain), 1.0f / 128.0f);
    EXPECT_FLOAT_EQ(storage->getPlainValue(kTestGain), 42.0f);
    EXPECT_FLOAT_EQ(storage->getPlainValueB(kTestGain), 103.0f);  // the device default is the reference
    EXPECT_EQ(storage->getMaximum(kTestDrive), 200.0f);
    EXPECT_FLOAT_EQ(storage->getPlainValue(kTestDrive), 150.0f);
    // The second value of each parameter takes the memory's default, here 100, while the first
    // takes the current 150. Mixing the two up would show in this pair of checks.
    EXPECT_FLOAT_EQ(storage->getPlainValueB(kTestDrive), 100.0f);
    EXPECT_EQ(storage->getMaximum(kTestMix), 1.0f);  // not bound: as defined

    // Every read reaches the notify target; setting one reads everything.
    RecordingCore core(nullptr);
    storage->setNotifyTarget(&core);
    // Only indices 0, 4 and 5 appear, in index order. They are the parameters whose addresses, 25,
    // 108 and 118, the memory can deliver; the others have no entry, no address or one outside the
    // memory.
    EXPECT_EQ(core.log.lines, (std::vector<std::string>{"setParameter 0 42", "setParameter 4 150", "setParameter 5 0"}));

    // What cannot be read stays as it was.
    ASSERT_EQ(unitBank.unitReports(25, 0, 7), S_OK);
    // The memory already holds 7 at this point, so a result of 42 shows that the failed read left
    // the stored value alone and did not overwrite it with zero.
    unitBank.setFailing(Op::GetValue, true);
    storage->readFromDevice(25);
    EXPECT_FLOAT_EQ(storage->getPlainValue(kTestGain), 42.0f);
    unitBank.setFailing(Op::GetValue, false);
    for (uint16 skipped : {227, 228, 500, 109}) storage->readFromDevice(skipped);  // beyond the memory, or unmapped
    // Still the three lines from setting the target: neither the failed read nor the four skipped
    // addresses told the core anything.
    EXPECT_EQ(core.log.lines.size(), 3u);
    storage->readFromDevice(25);
    EXPECT_FLOAT_EQ(storage->getPlainValue(kTestGain), 7.0f);
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, SignedParametersReadAsSignedValues)
{
    // A map entry on a pan (-16..16): the unit's -5 is -5, not 4294967291.
    const JAddressMapEntry map[] = {{kTestMix, 36}, {kAddressMapEnd, kUnmappedAddress}};
    // The map is replaced before the attach, because attaching reads ranges and values through the
    // map in force at that moment.
    storage->setAddressMap(map);
    ASSERT_EQ(unitBank.unitReports(36, 0, -5), S_OK);
    storage->setDeviceMemory(&unitBank, 0, 0);
    // Attaching replaces the defined range, whose maximum is 1, with the one the memory gives for
    // address 36.
    EXPECT_EQ(storage->getMinimum(kTestMix), -16.0f);
    EXPECT_EQ(storage->getMaximum(kTestMix), 16.0f);
    // Zero counts as a value too: from -16 to 16 there are 33 whole values, so the step is 1/33.
    EXPECT_FLOAT_EQ(storage->getStep(kTestMix), 1.0f / 33.0f);
    EXPECT_EQ(storage->getPlainValue(kTestMix), -5.0f);  // no converters: the plain value is stored as is
    // The memory's own text of -5 reads back as -5.
    const std::string typed = text(kTestMix, -5.0f);
    float value = 0.0f;
    EXPECT_TRUE(storage->textToValue(kTestMix, typed.c_str(), &value)) << typed;
    EXPECT_EQ(value, -5.0f);
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, WritesOnlyWhatChanged)
{
    ASSERT_EQ(unitBank.Connect(1, 0), S_OK);  // a connected unit's memory: the changes go out
    storage->setDeviceMemory(&unitBank, 2, 0);
    // Clears what connecting and attaching may have logged, so the counts below start from zero.
    unitBank.clearLogs();
    // The value written is the one already stored on the attached channel. It is compared first
    // and the write is dropped, which spares the unit a needless command.
    storage->writeDeviceValue(108, unitBank.stored(108, 2));
    EXPECT_TRUE(unitBank.writes().empty());
    storage->writeDeviceValue(108, 60);
    ASSERT_EQ(unitBank.writes().size(), 1u);
    const auto w = unitBank.writes()[0];
    EXPECT_EQ(w.paramId, 108);
    // The caller passes only address and value. The channel comes from the attachment, here 2.
    EXPECT_EQ(w.channel, 2);
    EXPECT_EQ(w.value, 60);
    EXPECT_EQ(w.element, 0);
    EXPECT_EQ(w.flags, 0u);
    EXPECT_TRUE(w.sendToDevice);
    EXPECT_EQ(unitBank.commands().size(), 1u);  // one parameter change to the unit
    // 227 and 228 lie outside the memory and 0xFFFF is the value that stands for no address. All
    // three are dropped before the memory is asked to write.
    storage->writeDeviceValue(227, 1);
    storage->writeDeviceValue(228, 1);
    storage->writeDeviceValue(0xFFFF, 1);
    EXPECT_EQ(unitBank.writes().size(), 1u);
    EXPECT_EQ(storage->readDeviceValue(108), 60);
    // An address that cannot be read gives 0, which cannot be told from a stored 0. The same holds
    // for the default of address 300 below.
    EXPECT_EQ(storage->readDeviceValue(227), 0);
    EXPECT_EQ(storage->readDeviceDefault(108), 100);
    EXPECT_EQ(storage->readDeviceDefault(300), 0);
    storage->setDeviceMemory(nullptr, 0, 0);
    // With no memory attached a write is ignored and a read gives 0, even for an address that
    // worked a moment ago.
    storage->writeDeviceValue(108, 61);
    EXPECT_EQ(unitBank.writes().size(), 1u);
    EXPECT_EQ(storage->readDeviceValue(108), 0);
}

TEST_F(DeviceStorage, TextsFromTheMemory)
{
    // Without a memory: the descriptors' own texts.
    EXPECT_EQ(text(kTestGain, 42.0f), "42.0");
    EXPECT_EQ(text(kTestBypass, 1.0f), "On");
    storage->setDeviceMemory(&unitBank, 0, 0);
    std::string expected;
    // The expected text comes from the same formatter that the memory uses, so the test does not
    // fix the wording of the text itself.
    const std::optional<std::u16string> wide = parmbank::FormatValueText(25, 42, 0);
    ASSERT_TRUE(wide.has_value());
    // Dropping the high byte is right only for characters below 256. That is enough here, as the
    // cases with other characters write their expected bytes out.
    for (char16_t c : *wide) expected.push_back(static_cast<char>(c));
    // The plain value is cut to a whole number before the lookup, so 42.9 asks for the text of 42
    // and not of 43.
    EXPECT_EQ(text(kTestGain, 42.9f), expected);
    // No text in the memory: "Off"/"On" for the bypass address 228, else the number.
    EXPECT_EQ(text(kTestBypass, 1.0f), "On");
    EXPECT_EQ(text(kTestBypass, 0.0f), "Off");
    EXPECT_EQ(text(kTestMode, 2.0f), "2");
    // Cutting goes towards zero: -3.7 becomes -3, where rounding down would give -4.
    EXPECT_EQ(text(kTestMix, -3.7f), "-3");
    unitBank.setValueText(25, 5, u"\u221E");
    EXPECT_EQ(text(kTestGain, 5.0f), "INF");
    // The infinity sign turns into three letters, so the length limit has to be applied after the
    // replacement: two characters leave "IN".
    EXPECT_EQ(text(kTestGain, 5.0f, 2), "IN");
    unitBank.setValueText(25, 6, u"Caf\u00E9");
    EXPECT_EQ(text(kTestGain, 6.0f), "Caf\xE9");  // code page 1252
    unitBank.setValueText(25, 7, std::u16string(300, u'x'));
    // At most 255 characters of a memory text are used, even when the caller has room for 400.
    // With less room, as in the next check, the caller's length decides.
    EXPECT_EQ(text(kTestGain, 7.0f, 400), std::string(255, 'x'));
    EXPECT_EQ(text(kTestGain, 7.0f, 8), std::string(8, 'x'));
    // A failing text call falls back to the number, written without decimals.
    unitBank.setFailing(Op::GetValueText, true);
    EXPECT_EQ(text(kTestGain, 42.0f), "42");
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, PhysicalValuesFromTheTexts)
{
    // Without a memory there is no text to read a quantity from, so the value itself is the
    // answer.
    EXPECT_EQ(storage->toPhysicalValue(kTestDrive, 50), 50.0f);  // no memory
    storage->setDeviceMemory(&unitBank, 0, 0);
    struct Case {
        // The value is both the key under which the text is stored and the fallback expected when
        // the text is not a usable number. That is why it differs in every row.
        int32 value;
        // A number may be followed directly by k or K, which multiplies by 1000, so "2.5k" gives
        // 2500. A space before the k, a missing number, a word, nan or an overflow such as 1e999
        // gives the raw value. The last row has 300 characters that would read as 1 in full, and
        // it must give 60.
        std::u16string text;
        float physical;
    } cases[] = {{50, u"2.5k", 2500.0f},
                 {51, u"12.0", 12.0f},
                 {52, u"3K", 3000.0f},
                 {53, u"Hi", 53.0f},
                 {54, u"2.5 k", 54.0f},
                 {55, u"k", 55.0f},
                 {56, u"\u221E", 56.0f},
                 {57, u"nan", 57.0f},
                 {58, u"1e999", 58.0f},
                 {59, u"", 59.0f},
                 {60, std::u16string(299, u'0') + u"1", 60.0f}};
    for (const Case& c : cases) unitBank.setValueText(108, c.value, c.text);
    for (const Case& c : cases) EXPECT_EQ(storage->toPhysicalValue(kTestDrive, c.value), c.physical) << c.value;
    {
        // With a decimal comma in force, a parser that follows the locale would stop at the point
        // in "2.5k". The check is left out where no such locale can be set.
        CommaLocale locale;
        if (locale.active()) {
            EXPECT_EQ(storage->toPhysicalValue(kTestDrive, 50), 2500.0f);
        }
    }
    // The stored plain value 50 goes through the same text lookup, so the result is the 2500 of
    // the first row.
    storage->setPlainValue(kTestDrive, 50.0f);
    EXPECT_EQ(storage->getPhysicalValue(kTestDrive), 2500.0f);
    unitBank.setFailing(Op::GetValueText, true);
    EXPECT_EQ(storage->toPhysicalValue(kTestDrive, 50), 50.0f);
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, TextsToValuesThroughTheMemory)
{
    storage->setDeviceMemory(&unitBank, 0, 0);
    // The text is produced by the memory and then parsed back, so the round trip holds whatever
    // unit or format the text carries.
    const std::string typed = text(kTestGain, 42.0f);
    float value = 0.0f;
    EXPECT_TRUE(storage->textToValue(kTestGain, typed.c_str(), &value));
    EXPECT_EQ(value, 42.0f);
    EXPECT_TRUE(storage->textToNormalized(kTestGain, typed.c_str(), &value));
    // The normalized result uses the memory's range of 0 to 127, so 42 becomes 42/127.
    EXPECT_FLOAT_EQ(value, 42.0f / 127.0f);
    // Bad texts: false, or a value inside the parameter's range; never past the buffer.
    const std::string bad[] = {std::string(300, '5'), std::string(255, '9'), "", "nan", "1e999", "k", "-k", "\xFF\xFE"};
    for (const std::string& t : bad) {
        // Starting at -1, outside the range, exposes a parser that reports success without writing
        // a value.
        value = -1.0f;
        const bool parsed = storage->textToValue(kTestGain, t.c_str(), &value);
        if (parsed) {
            EXPECT_GE(value, 0.0f) << t;
            EXPECT_LE(value, 127.0f) << t;
        }
        float normalized = 0.5f;
        if (storage->textToNormalized(kTestGain, t.c_str(), &normalized)) {
            EXPECT_GE(normalized, 0.0f) << t;
            EXPECT_LE(normalized, 1.0f) << t;
        }
    }
    // This text is much longer than any real value text. It has to be refused outright, not cut
    // short and parsed from its first digits.
    EXPECT_FALSE(storage->textToValue(kTestGain, std::string(300, '5').c_str(), &value));
    // A parameter without an address, or a failing parser: the base rules.
    EXPECT_TRUE(storage->textToValue(kTestMix, "0.5", &value));
    EXPECT_EQ(value, 0.5f);
    // When the memory's parser fails, the text goes to the base class's rules, which read "17" as
    // 17. A null text is refused there as well.
    unitBank.setFailing(Op::ParseValueText, true);
    EXPECT_TRUE(storage->textToValue(kTestGain, "17", &value));
    EXPECT_EQ(value, 17.0f);
    EXPECT_FALSE(storage->textToValue(kTestGain, nullptr, &value));
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, TheDeviceTypeCheck)
{
    ASSERT_EQ(unitBank.unitReports(200, 0, 4), S_OK);
    ASSERT_EQ(unitBank.unitReports(202, 0, 2), S_OK);
    // Each row changes the state left by the row before it, so the rows cannot be reordered or run
    // alone. The label names the state being checked.
    struct Case {
        const char* what;
        std::function<void()> setUp;
        bool valid;
    } cases[] = {
        {"no memory", [] {}, false},
        {"custom pane, no memory", [&] { (void)storage->setModeWord(1); }, true},
        {"not connected",
         [&] {
             (void)storage->setModeWord(0);
             storage->setDeviceMemory(&unitBank, 0, 0);
         },
         true},
        {"connected, mode 4, same fx mode", [&] { EXPECT_EQ(unitBank.Connect(1, 0), S_OK); }, true},
        {"fx mode changed since the attach", [&] { EXPECT_EQ(unitBank.unitReports(202, 0, 3), S_OK); }, false},
        {"custom pane", [&] { (void)storage->setModeWord(1); }, true},
        {"attached again: fx mode read anew",
         [&] {
             (void)storage->setModeWord(0);
             // The detach makes the next call a fresh attachment. It reads address 202 again and
             // takes the 3 reported meanwhile as the value to compare with, so the check passes
             // again.
             storage->setDeviceMemory(nullptr, 0, 0);
             storage->setDeviceMemory(&unitBank, 0, 0);
         },
         true},
        {"dio mode 3", [&] { EXPECT_EQ(unitBank.unitReports(200, 0, 3), S_OK); }, false},
        {"unreadable",
         [&] {
             // Mode 4 is restored first, so only the failing read can make this row false. The
             // next row disconnects with reads still failing and is valid, which shows that a
             // memory without a unit passes without its words being read.
             EXPECT_EQ(unitBank.unitReports(200, 0, 4), S_OK);
             unitBank.setFailing(Op::GetValue, true);
         },
         false},
        {"disconnected", [&] { EXPECT_EQ(unitBank.Disconnect(), S_OK); }, true},
    };
    for (const Case& c : cases) {
        c.setUp();
        EXPECT_EQ(storage->isDeviceTypeValid(), c.valid) << c.what;
    }
    unitBank.setFailing(Op::GetValue, false);
    // Word 0 is the 4 reported at address 200 and word 1 is the 3 reported at address 202.
    EXPECT_EQ(storage->unitWord(0), 4);
    EXPECT_EQ(storage->unitWord(1), 3);
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, AddressAndAuxiliaryMaps)
{
    // Five entries but only four usable addresses: the mode parameter has an entry that maps it to
    // no address, and that entry counts.
    EXPECT_EQ(storage->getAddressMap().size(), 5u);
    EXPECT_EQ(storage->indexOfAddress(25), kTestGain);
    EXPECT_EQ(storage->indexOfAddress(228), kTestBypass);
    // An address that no entry has gives -2, which is not a valid index. Callers must test for it
    // before using the result.
    EXPECT_EQ(storage->indexOfAddress(999), -2);
    EXPECT_EQ(storage->indexOfAddress(107), -2);
    EXPECT_EQ(storage->getDeviceAddress(kTestDrive), 108);
    EXPECT_EQ(storage->getDeviceAddress(kTestMix), 0xFFFF);   // not in the map
    EXPECT_EQ(storage->getDeviceAddress(kTestMode), 0xFFFF);  // mapped to no address
    EXPECT_EQ(storage->getDeviceAddress(-7), 0xFFFF);
    // An entry with value 0 ends the table. Key 3 therefore acts as the terminator and key 4 is
    // not reached, although it stands in the array.
    const JAuxiliaryEntry aux[] = {{1, 10}, {2, 20}, {3, 0}, {4, 40}};
    storage->setAuxiliaryMap(aux);
    EXPECT_EQ(storage->lookupAuxiliary(2), 20);
    EXPECT_EQ(storage->lookupAuxiliary(4), 0);  // after the end of the table
    EXPECT_EQ(storage->lookupAuxiliary(9), 0);
    // A null map leaves an empty one and does not bring back the earlier entries.
    storage->setAddressMap(nullptr);
    EXPECT_TRUE(storage->getAddressMap().empty());
}

TEST_F(DeviceStorage, UnitChangesReachTheCoreThroughAnObserverOnAServiceThread)
{
    RecordingCore core(nullptr);
    // The observer is given the storage so that it can pass a change on. The core hears of the
    // change by this route.
    memoryObserver.storage = storage.get();
    storage->setNotifyTarget(&core);
    storage->addMemoryObserver(&memoryObserver);
    storage->setDefaultMemory(&defaultBank);
    storage->setDeviceMemory(&unitBank, 2, 0);
    core.log.lines.clear();
    // The checks below read the observer and the core straight away, so they rely on the change
    // having been delivered when this call returns.
    ASSERT_EQ(unitBank.unitReportsFromWorker(108, 2, 150), S_OK);
    ASSERT_EQ(unitBank.unitReportsFromWorker(108, 3, 20), S_OK);     // another strip: not observed
    ASSERT_EQ(defaultBank.unitReportsFromWorker(108, 0, 30), S_OK);  // the memory no longer attached
    const auto changes = memoryObserver.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].paramId, 108);
    EXPECT_EQ(changes[0].channel, 2);
    EXPECT_EQ(changes[0].value, 150);
    EXPECT_FALSE(changes[0].text.empty());
    // Address 108 belongs to index 4, so the one observed change arrives at the core as that index
    // with its plain value.
    EXPECT_EQ(core.log.lines, std::vector<std::string>{"setParameter 4 150"});
    EXPECT_FLOAT_EQ(storage->getPlainValue(kTestDrive), 150.0f);
    storage->removeMemoryObserver(&memoryObserver);
    storage->setDefaultMemory(nullptr);
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, MetersAndTheirDefinitions)
{
    storage->addMeterObserver(&meterObserver);
    ASSERT_EQ(unitBank.Connect(1, 0), S_OK);  // the meter switch is a model command: a connected unit's
    storage->setDeviceMemory(&unitBank, 1, 0);
    // One report of four values must arrive as a single batch in the same order, not as four
    // separate calls.
    unitBank.reportMeter({1, 2, 3, 4});
    ASSERT_EQ(meterObserver.batches().size(), 1u);
    EXPECT_EQ(meterObserver.batches()[0], (std::vector<int32>{1, 2, 3, 4}));
    unitBank.clearLogs();
    storage->startMeters();
    ASSERT_EQ(unitBank.commands().size(), 1u);
    EXPECT_EQ(unitBank.commands()[0].kind, parmbank::ModelCommandKind::MeterOn);

    EXPECT_EQ(storage->getDeviceParameterInfos().size(), 2u);
    char buffer[32];
    storage->formatMeterValue(0, 0.5f, buffer, 31);
    EXPECT_STREQ(buffer, "-30.0 dB");
    // The length leaves out the terminator here as well: 4 gives the four characters "-30." plus a
    // zero.
    storage->formatMeterValue(1, 0.5f, buffer, 4);
    EXPECT_STREQ(buffer, "-30.");
    // The fill makes an untouched buffer visible. Only meters 0 and 1 are defined, so asking for 2
    // must write nothing, not even a terminator.
    std::memset(buffer, 'x', sizeof buffer);
    storage->meterValueToText(2, 0.0f, buffer, 31);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(storage->meterToNormalized(1, -30.0f), 0.5f);
    // A meter without a definition has no range to convert with, so the value comes back
    // unchanged.
    EXPECT_EQ(storage->meterToPlain(7, 0.25f), 0.25f);
    EXPECT_EQ(storage->getMeterIndex(1), 3);  // the test storage: 2 x channel + meter
    // The count of 3 is ignored when the table pointer is null; the list ends up empty.
    storage->setDeviceParameterDefs(nullptr, 3);
    EXPECT_TRUE(storage->getDeviceParameterInfos().empty());
    storage->removeMeterObserver(&meterObserver);
    storage->setDeviceMemory(nullptr, 0, 0);
}

TEST_F(DeviceStorage, TheStorageGoesWithItsRegistrations)
{
    storage->addMemoryObserver(&memoryObserver);
    storage->addMeterObserver(&meterObserver);
    storage->setDefaultMemory(&defaultBank);
    storage->setDeviceMemory(&unitBank, 4, 0);
    // One observer on the three observed addresses, all on channel 4 of the attached memory and
    // not on the default.
    EXPECT_EQ(registrationsOn(unitBank, 4), 3);
    // TearDown destroys the storage without removing anything first and checks that nothing is left.
}

TEST(WideToNarrow, TextsInTheMachinesCodePage)
{
    struct Case {
        UINT codePage;
        std::u16string text;
        int32 length;
        std::string narrow;
    } cases[] = {
        {1252, u"\u221E", 8, "INF"},
        {1252, u"\u221E", 3, "IN"},
        {1252, u"\u221E\u221E", 8, "??"},
        {1252, u"dB", 1, ""},
        {1252, u"Caf\u00E9", 8, "Caf\xE9"},
        {1252, u"abcdef", 4, "abc"},
        {932, u"\u65E5\u672C\u8A9E", 6, "\x93\xFA\x96\x7B"},  // a third double-byte character would not fit whole
        {932, u"a\u65E5", 3, "a"},
        {65001, u"\u00E9t\u00E9", 5, "\xC3\xA9t"},
        {65001, u"\U0001F600", 8, "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
    };
    for (const Case& c : cases) {
        // The conversion uses the code page of the machine it runs on, so each case gets its own
        // simulated machine and process, and the storage is created inside that scope.
        sim::Machine machine{sim::Machine::Options{{}, c.codePage, false, {}, {}, {}}};
        sim::ProcessScope scope(machine.createProcess(u"test.exe"));
        TestStorage storage;
        // The four extra bytes keep their 'x', so a write past the given length shows up.
        std::string buffer(static_cast<std::size_t>(c.length) + 4, 'x');
        storage.wideToNarrow(c.text.c_str(), buffer.data(), c.length);
        EXPECT_EQ(std::string(buffer.c_str()), c.narrow) << c.codePage << " " << c.length;
        // The last byte within the length is zero even after a short text: "INF" with length 8
        // ends at byte 3, and byte 7 is zero as well.
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.length) - 1], 0);
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.length)], 'x');
    }
    TestStorage storage;
    char one[2] = {'x', 'x'};
    // A null text counts as empty: with room for one byte, the terminator is written.
    storage.wideToNarrow(nullptr, one, 1);
    EXPECT_EQ(one[0], 0);
    // A null buffer and a length of zero must both return without writing. Getting past these two
    // calls is the check.
    storage.wideToNarrow(u"a", nullptr, 4);
    storage.wideToNarrow(u"a", one, 0);
}

}  // namespace
