// The effect-editor build's device-bound storage as the T4R layer uses it (address map answers,
// image list, value texts with the infinity sign, typed texts through the unit's parser, the step
// from the unit's range) and the wrapper's routes: bitmaps by id, edits to the unit or the effect.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include "fxstrip/t4r_canvas.h"
#include "fxstrip/t4r_input.h"
#include "fxstrip/t4r_wrapper.h"
#include "jframework/testing/testing_plugin.h"
#include "parmbank/testing/recording_bank.h"

namespace fxstrip {
namespace {

using namespace jframework_fx;
using namespace jframework_fx::testing;

class Storage : public ::testing::Test {
protected:
    void SetUp() override
    {
        bank.setHeldByTest(true);
        ASSERT_EQ(bank.Initialize(1, 0, 0), S_OK);
        storage.initialize(kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
        storage.addAddressMap(kTestAddressMap);
    }
    // The storage lets go of the bank before either is destroyed. Tests that never attached a
    // memory pass through here as well.
    void TearDown() override { storage.setDeviceMemory(nullptr); }

    parmbank::testing::RecordingParmBank bank;
    TestStorage storage;
};

TEST_F(Storage, AddressMapAnswers)
{
    // The map holds address 25 twice, index 0 twice, one index marked as unmapped and one pair
    // behind the end mark. It replaces the map that SetUp() gave, as the size of 4 at the end
    // shows.
    const JAddressMapEntry twice[] = {{0, 25}, {1, 25}, {0, 30}, {2, kUnmappedAddress}, {kAddressMapEnd, 0}, {3, 40}};
    storage.addAddressMap(twice);
    struct Case {
        int32 address;
        int32 index;
    };
    // The first pair wins, so 25 gives index 0 and not 1. Everything else gives -2: address 40
    // stands behind the end mark, and 0xFFFF is the mark for "unmapped", not an address that can
    // be found.
    for (const Case& c : {Case{25, 0}, Case{30, 0}, Case{40, -2}, Case{99, -2}, Case{0xFFFF, -2}, Case{-1, -2}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(storage.getIndexOfAddress(c.address), c.index);
    }
    struct Back {
        int32 index;
        int32 address;
    };
    // In this direction "none" is -1, not -2. Index 0 has the addresses 25 and 30 and answers with
    // the first, and index 2 answers -1 because its pair carries the unmapped mark.
    for (const Back& b : {Back{0, 25}, Back{1, 25}, Back{2, -1}, Back{3, -1}, Back{-7, -1}}) {
        SCOPED_TRACE(b.index);
        EXPECT_EQ(storage.getAddress(b.index), b.address);
    }
    EXPECT_EQ(storage.getAddressMap().size(), 4u);  // up to the end mark
}

TEST_F(Storage, ImageListAnswers)
{
    // A null path ends the list, so id 12 is the end itself and id 13 is never reached. The
    // repeated id 10 shows which of two pairs counts.
    const JImageListEntry images[] = {{10, ":/img/a.png"}, {11, ":/img/b.png"}, {10, ":/img/c.png"}, {12, nullptr}, {13, ":/img/d.png"}};
    storage.setImageList(images);
    EXPECT_STREQ(storage.getImagePath(10), ":/img/a.png");  // the first pair wins
    EXPECT_STREQ(storage.getImagePath(11), ":/img/b.png");
    EXPECT_EQ(storage.getImagePath(12), nullptr);
    EXPECT_EQ(storage.getImagePath(13), nullptr);  // after the end
    storage.setImageList(nullptr);
    EXPECT_EQ(storage.getImagePath(10), nullptr);
}

TEST_F(Storage, TheInfinitySignAloneShowsAsINF)
{
    struct Case {
        std::u16string text;
        const char* shown;
    };
    // Only a text that is the sign and nothing else is replaced. With a minus or a unit around it
    // the text goes through the normal conversion.
    for (const Case& c : {Case{u"\u221E", "INF"}, Case{u"-\u221E dB", nullptr}, Case{u"12.5", "12.5"}}) {
        char buffer[32];
        storage.wideToNarrow(c.text.c_str(), buffer, sizeof buffer);
        if (c.shown) {
            EXPECT_STREQ(buffer, c.shown);
        } else {
            EXPECT_STRNE(buffer, "INF");  // converted as it is, not replaced
            EXPECT_NE(std::strstr(buffer, " dB"), nullptr);
        }
    }
    // Three bytes hold two characters and the terminator, so "INF" is cut to "IN".
    char small[3];
    storage.wideToNarrow(u"\u221E", small, sizeof small);
    EXPECT_STREQ(small, "IN");  // the last byte is always the terminator

    // Through the unit's value texts.
    storage.setDeviceMemory(&bank);
    storage.setChannel(2);
    // 108 is the address of kTestDrive, so the text set here for the plain value 200 is the one
    // the storage should fetch below.
    bank.setValueText(108, 200, u"\u221E");
    char text[kTextBufferSize] = {};
    storage.valueToText(kTestDrive, 200.0f, text, kMaxTextLength);
    EXPECT_STREQ(text, "INF");
    storage.valueToText(kTestMix, 3.7f, text, kMaxTextLength);  // no address: the unit's text call fails
    // Without a text from the unit the value is written as a whole number, cut and not rounded:
    // 3.7 gives 3.
    EXPECT_STREQ(text, "3");
    storage.valueToText(kTestBypass, 1.0f, text, kMaxTextLength);  // no text of the plug-ins' own bypass here
    EXPECT_STREQ(text, "1");
}

TEST_F(Storage, TypedTextsGoThroughTheUnitsParser)
{
    float value = -1.0f;
    EXPECT_FALSE(storage.textToValue(kTestDrive, "120", &value));  // no memory: the base reads nothing
    storage.setDeviceMemory(&bank);
    storage.setChannel(2);
    char shown[kTextBufferSize] = {};
    // The text to parse is produced by the unit itself, so the round trip holds whatever way the
    // unit writes its numbers.
    storage.valueToText(kTestDrive, 120.0f, shown, kMaxTextLength);
    EXPECT_TRUE(storage.textToValue(kTestDrive, shown, &value));
    EXPECT_FLOAT_EQ(value, 120.0f);
    // A text the parser cannot read is reported through the return value, so a caller must check
    // that before using the number.
    EXPECT_FALSE(storage.textToValue(kTestDrive, "no number", &value));

    // The analyzer ties one parameter index to a storage and should give the same answers as
    // textToValue() above.
    JT4RTextAnalyzer analyzer(kTestDrive, &storage);
    char typed[kTextBufferSize];
    std::strcpy(typed, shown);
    EXPECT_TRUE(analyzer.isValid(typed, true));
    EXPECT_FLOAT_EQ(analyzer.toValue(typed), 120.0f);
    std::strcpy(typed, "no number");
    EXPECT_FALSE(analyzer.isValid(typed, true));
    JT4RTextAnalyzer detached(kTestDrive, nullptr);
    EXPECT_FALSE(detached.isValid(typed, true));
}

TEST_F(Storage, TheUnitsRangeGivesTheStep)
{
    storage.setDeviceMemory(&bank);
    storage.setChannel(2);
    // The answer is false although the range is taken over, as the next lines show, so it must not
    // be read as a failure.
    EXPECT_FALSE(storage.readParameterInfo(118));  // morph: 0..120 on the unit
    EXPECT_EQ(storage.getMinimum(kTestMorph), 0.0f);
    EXPECT_EQ(storage.getMaximum(kTestMorph), 120.0f);
    // The range 0..120 has 121 whole values, and the step is one part in that count, not 1/120.
    EXPECT_FLOAT_EQ(storage.getStep(kTestMorph), 1.0f / 121.0f);
    // Not mapped, outside the memory: nothing changes.
    EXPECT_FALSE(storage.readParameterInfo(77));
    EXPECT_FALSE(storage.readParameterInfo(-5));
    EXPECT_FALSE(storage.readParameterInfo(100000));
    EXPECT_EQ(storage.getChannel(), 2);
    storage.setStereo(true);
    EXPECT_TRUE(storage.isStereo());
}

// The wrapper's routes, with a widget double that records the device writes.
class Wrapper : public Storage, public JT4RHostWidget {
protected:
    QWidget* hostWidget() override { return nullptr; }
    // Keeps address and value in the order of the calls, so a test can compare the whole sequence
    // at once.
    void setDeviceValue(int32 address, int32 value) override { written.emplace_back(address, value); }

    std::vector<std::pair<int32, int32>> written;
};

TEST_F(Wrapper, EditsGoToTheUnitByAddressOrToTheEffect)
{
    JT4RWrapper wrapper(this);
    wrapper.setParameterFromEditor(kTestDrive, 0.5f);  // no storage: nothing
    EXPECT_TRUE(written.empty());
    auto* effect = new TestEffect(&wrapper);
    // The effect gets a parameter storage of its own, apart from the fixture's, so the test can
    // tell a value that reached the effect from one that went to the unit.
    effect->attachParameterStorage(new TestStorage, kTestParameterDefs, kTestProgramDefs, kTestProgramCount, kTestParameterCount);
    wrapper.setEffect(effect);
    wrapper.setStorage(&storage);
    wrapper.setParameterFromEditor(kTestDrive, 0.5f);  // 0..200: plain 100
    wrapper.setParameterFromEditor(kTestGain, 0.3f);   // 0..127: 38.1 + 0.5
    wrapper.setParameterFromEditor(kTestMix, 0.25f);   // no address: the effect's
    wrapper.setParameterFromEditor(kTestMode, 1.0f);   // the 0xFFFF mark: the effect's
    // Drive gives 0.5 * 200 = 100. Gain gives 0.3 * 127 = 38.1, and with 0.5 added 38.6 is cut to
    // 38. Mix and mode have no usable address and so leave no entry here.
    EXPECT_EQ(written, (std::vector<std::pair<int32, int32>>{{108, 100}, {25, 38}}));
    EXPECT_FLOAT_EQ(effect->getHostParameter(kTestMix), 0.25f);
    EXPECT_FLOAT_EQ(effect->getHostParameter(kTestMode), 1.0f);

    JTimeInfo time{};
    // A tempo is put in first to show that the call overwrites it with 0 rather than leaving the
    // field alone.
    time.tempo = 120.0;
    wrapper.getTimeInfo(&time);
    EXPECT_EQ(time.tempo, 0.0);
    EXPECT_EQ(time.flags, kTimeInfoPlaying);
    EXPECT_FALSE(wrapper.queryEditor(kQueryEditor, nullptr));  // no editor
    JParameterStorageBase* queried = nullptr;
    // The result comes back through the pointer's address, and the answer tells whether the effect
    // had such an object to give.
    EXPECT_TRUE(wrapper.queryEffectObject(kObjectParameterStorage, &queried));
    EXPECT_NE(queried, nullptr);
}

TEST_F(Wrapper, BitmapsComeFromTheImageList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string good = dir.filePath(QStringLiteral("good.png")).toStdString();
    // Width and height differ, so a mix-up of the two would show in the width check.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(good)));
    const std::string missing = dir.filePath(QStringLiteral("missing.png")).toStdString();
    const JImageListEntry images[] = {{1, good.c_str()}, {2, missing.c_str()}, {0, nullptr}};
    storage.setImageList(images);
    JT4RWrapper wrapper(this);
    wrapper.setStorage(&storage);
    struct Case {
        int32 id;
        bool made;
        int32 width;
    };
    // Three outcomes: a readable image gives its width, a listed file that does not exist still
    // gives a bitmap but of width 0, and an id outside the list gives null. A caller therefore has
    // to tell an empty bitmap from none.
    for (const Case& c : {Case{1, true, 3}, Case{2, true, 0}, Case{3, false, 0}}) {
        SCOPED_TRACE(c.id);
        // The caller owns what the create calls return, so each result goes straight into a
        // unique_ptr.
        std::unique_ptr<JBitmapImp> bitmap(wrapper.createBitmapImp(c.id));
        ASSERT_EQ(bitmap != nullptr, c.made);
        if (!bitmap) continue;
        EXPECT_EQ(bitmap->getKey(), c.id);
        EXPECT_EQ(bitmap->getWidth(), c.width);
    }
    std::unique_ptr<JMatrixMenuImp> menu(wrapper.createMatrixMenuImp());
    EXPECT_NE(dynamic_cast<JT4RMatrixMenuImp*>(menu.get()), nullptr);
    std::unique_ptr<JTextEditImp> field(wrapper.createTextEditImp());
    EXPECT_NE(dynamic_cast<JT4RTextEditImp*>(field.get()), nullptr);
}

// Replacing the effect or the editor closes and deletes the one before.
TEST_F(Wrapper, ReplacingCloses)
{
    // The counter is shared by all effects in the program, so the test compares with its value at
    // the start and not with 0.
    const int before = TestEffect::liveCount;
    {
        JT4RWrapper wrapper(this);
        auto* first = new TestEffect(&wrapper);
        wrapper.setEffect(first);
        // Setting the effect already in place must not delete it, or the wrapper would keep a
        // pointer to a dead object.
        wrapper.setEffect(first);  // the same: kept
        EXPECT_EQ(TestEffect::liveCount, before + 1);
        wrapper.setEffect(new TestEffect(&wrapper));
        // The new effect exists before the call, so two are alive for a moment. The count is back
        // at one because the wrapper deletes the first.
        EXPECT_EQ(TestEffect::liveCount, before + 1);
        auto* editor = new JGuiEditor(&wrapper);
        wrapper.setEditor(editor);
        editor->open({0, 0});
        EXPECT_TRUE(wrapper.queryEditor(kQueryEditor, &editor));
    }
    // Leaving the block destroys the wrapper, which deletes the effect it still holds.
    EXPECT_EQ(TestEffect::liveCount, before);
}

}  // namespace
}  // namespace fxstrip
