// The channel-strip editor plug-in: the library bin/fx/Voxcell.so through Qt's loader and the
// mixer editor's effect window (ids, type, casts, the mono and stereo forms, the rendered editor),
// and the widget DaxVoxcellEditor on the recording parameter memory (the 22 observations of a
// channel, the meters, the Control-click reset of the low-shelf gain).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <vector>

#include "fxstrip/daxvoxcelleditor.h"
#include "jframework/model_effect.h"
#include "jframework/model_vubuffer.h"
#include "mixer/effectwindow.h"
#include "mixer/izueffect.h"
#include "parmbank/testing/recording_bank.h"
#include "qtwin/testing.h"

namespace fxstrip {
namespace {

using parmbank::testing::RecordingParmBank;

// Call this after a report from the unit or a change of channel or mode, and before looking at the
// result, since part of that work waits in the event queue.
void processEvents()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QString idText(const Quellmark::FUID& id)
{
    // One byte more than the text length for the terminator, and zeroed so that the string always
    // ends.
    char text[Quellmark::FUID::kTextLength + 1] = {};
    id.toString(text);
    return QString::fromLatin1(text);
}

// The class ids as toString() writes them, 32 hexadecimal digits without separators.
// collectClassIds() gives them in this order, mono first.
constexpr const char* kMonoId = "1BD7039C4D66439B8CC54127F9FE0D22";
constexpr const char* kStereoId = "9CA7A917709C45EF96D736356FBD0A0E";

// An application folder whose "fx" holds a copy of the built library (one for the whole run).
QString applicationFolder()
{
    // Static, so the folder stays in place until the program ends. It must outlast every test that
    // loads the library from it.
    static QTemporaryDir dir;
    // The initializer of a static runs once, so the library is copied on the first call only.
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns bool.
    static const bool filled = [] {
        QDir(dir.path()).mkdir(QStringLiteral("fx"));
        const QString from = QString::fromUtf8(JM_FX_DIR) + QStringLiteral("/Voxcell.so");
        EXPECT_TRUE(QFile::copy(from, dir.path() + QStringLiteral("/fx/Voxcell.so"))) << from.toStdString();
        return true;
    }();
    (void)filled;
    return dir.path();
}

TEST(VoxcellPlugin, TheObjectAnswersItsTypeIdsAndCasts)
{
    QPluginLoader loader(applicationFolder() + QStringLiteral("/fx/Voxcell.so"));
    // Qt can read a plug-in's metadata without loading it, so the interface id is checked before
    // any code of the library runs.
    EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral("IZuEffect/1.0"));
    QObject* instance = loader.instance();
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    // A plug-in has one root object. Further calls return the same one and do not create another.
    EXPECT_EQ(loader.instance(), instance);
    EXPECT_STREQ(instance->metaObject()->className(), "Voxcell");
    EXPECT_NE(instance->qt_metacast("Voxcell"), nullptr);
    EXPECT_NE(instance->qt_metacast("IZuEffect"), nullptr);
    // The object answers to its class name, to the interface's name and to the full interface id.
    EXPECT_NE(instance->qt_metacast("IZuEffect/1.0"), nullptr);
    EXPECT_EQ(instance->qt_metacast("IZuEffect/1"), nullptr) << "the whole id, not a prefix";
    EXPECT_EQ(instance->qt_metacast("IZuEffect/1.01"), nullptr);
    auto* effect = qobject_cast<IZuEffect*>(instance);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->effectType(), 1);
    EXPECT_EQ(effect->editorSize(), QSize(560, 315));

    QList<Quellmark::FUID> ids;
    effect->collectClassIds(ids);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(idText(ids[0]), QLatin1String(kMonoId));
    EXPECT_EQ(idText(ids[1]), QLatin1String(kStereoId));

    // Before an editor: the mono id, no state, nothing forwarded.
    effect->setStereoMode(1);
    // Without an editor there is nothing to carry the stereo mode, so the request above has no
    // effect on the id.
    EXPECT_EQ(idText(effect->classId()), QLatin1String(kMonoId));
    EXPECT_EQ(effect->stateComponent(), nullptr);

    QWidget parent;
    QWidget* editor = effect->createEditor(&parent);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->parent(), &parent);
    // The class is checked by name, as the editor comes from the library's own build of it and not
    // from the one linked into this test.
    EXPECT_STREQ(editor->metaObject()->className(), "DaxVoxcellEditor");
    EXPECT_NE(editor->qt_metacast("DaxEditor"), nullptr);
    EXPECT_EQ(editor->size(), QSize(560, 315));
    // The stereo mode asked for before the editor existed was not stored: a new editor begins in
    // mono and has to be told again.
    EXPECT_EQ(idText(effect->classId()), QLatin1String(kMonoId));
    EXPECT_EQ(effect->stateComponent(), nullptr) << "no state before a memory";
    effect->setStereoMode(1);
    EXPECT_EQ(idText(effect->classId()), QLatin1String(kStereoId));
    effect->setStereoMode(0);
    EXPECT_EQ(idText(effect->classId()), QLatin1String(kMonoId));
    RecordingParmBank bank;
    bank.setHeldByTest(true);
    effect->setParmBank(&bank);
    effect->setChannel(1);
    EXPECT_NE(effect->stateComponent(), nullptr);
    // The editor goes while the bank still exists, so it can withdraw its registrations. Deleting
    // it also takes it off its parent, so the parent does not delete it a second time.
    delete editor;
    processEvents();
    EXPECT_EQ(effect->stateComponent(), nullptr) << "a widget that is gone is forgotten";
    EXPECT_EQ(bank.totalRegistrations(), 0);
}

// The effect window of a channel-strip input: the strip's editor, mono or stereo as the unit's
// pair switch says.
class StripWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        bank.setHeldByTest(true);
        // The folder is static state of the class and must be set before a window is made, since
        // the window loads its plug-in from there. TearDown() sets it again so that it does not
        // carry over to other tests.
        EffectWindow::setApplicationFolder(applicationFolder());
    }
    void TearDown() override
    {
        // The window holds a pointer to the bank, so it is deleted here, before the fixture's
        // members go. A test that opened none deletes null, which does nothing.
        delete window;
        processEvents();
        EffectWindow::setApplicationFolder(QString());
        EXPECT_EQ(bank.totalRegistrations(), 0) << "the window and its editor unregistered everything";
    }
    EffectWindow* open(int channel)
    {
        window = new EffectWindow(&bank, nullptr, 1, channel, 1, 0, QRect(0, 0, 600, 100));
        processEvents();
        return window;
    }
    // The editor the window shows (made by the library's own copy of the classes).
    QWidget* editor() const { return window && window->current() ? window->current()->editor : nullptr; }
    IZuEffect* effect() const { return window && window->current() ? window->current()->effect : nullptr; }

    RecordingParmBank bank;
    EffectWindow* window = nullptr;
};

TEST_F(StripWindow, TheWindowPicksTheStripForType1AndShowsTheMonoEditor)
{
    open(2);
    ASSERT_NE(editor(), nullptr);
    EXPECT_STREQ(editor()->metaObject()->className(), "DaxVoxcellEditor");
    // The window adds a frame to the editor's 560 by 315: 8 on the left and right make 576, and 32
    // above and 16 below make the 48.
    EXPECT_EQ(window->size(), QSize(576, 315 + 48));
    EXPECT_EQ(editor()->pos(), QPoint(8, 32));
    EXPECT_EQ(idText(effect()->classId()), QLatin1String(kMonoId));
    EXPECT_EQ(bank.registrations(126, 2), 1) << "the editor observes its slot";
    EXPECT_TRUE(qtwin::testing::compareWithReference(window->grab().toImage(), QStringLiteral("window_strip_mono.png")));
}

TEST_F(StripWindow, APairedInputShowsTheStereoEditorOnTheEvenSlot)
{
    // The switch is reported before the window is opened, so the window finds the pair already in
    // place and starts in stereo.
    ASSERT_EQ(bank.unitReports(0, 3, 1), S_OK);  // ChPairOnf of input 3
    open(3);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(idText(effect()->classId()), QLatin1String(kStereoId));
    // Input 3 is the odd half of the pair 2 and 3. Stereo editing uses slot 2 for both, so nothing
    // may be registered on 3.
    EXPECT_EQ(bank.registrations(126, 2), 1) << "the even slot of the pair";
    EXPECT_EQ(bank.registrations(126, 3), 0);
    EXPECT_TRUE(qtwin::testing::compareWithReference(window->grab().toImage(), QStringLiteral("window_strip_stereo.png")));
}

// ---- the widget in process

class StripWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        bank.setHeldByTest(true);
        // This widget is built from the classes linked into the test, without the plug-in, so its
        // panel, storage and wrapper can be reached directly.
        widget = std::make_unique<DaxVoxcellEditor>();
        ASSERT_NE(widget->panel(), nullptr);
    }
    void TearDown() override
    {
        // The widget is destroyed first, and only then is the bank asked whether any parameter or
        // meter registration was left behind.
        widget.reset();
        processEvents();
        EXPECT_EQ(bank.totalRegistrations(), 0);
        EXPECT_TRUE(bank.meterObservers().empty());
    }
    void bind(int channel)
    {
        widget->setParmBank(&bank);
        widget->setChannel(channel);
        processEvents();
    }
    float level(int i)
    {
        jframework_fx::JVuBuffer* vu = widget->wrapper().getEffect()->getVuBuffer();
        // Levels lie between 0 and 1, so -1 cannot be mistaken for one when there is no buffer.
        return vu ? vu->getLevel(i) : -1.0f;
    }

    // Declared before the widget and so destroyed after it, because the widget keeps a pointer to
    // the bank.
    RecordingParmBank bank;
    std::unique_ptr<DaxVoxcellEditor> widget;
};

TEST_F(StripWidget, ChangingTheChannelMovesAll22ObservationsAndReadsTheUnit)
{
    // The two channels get different drive values, so the value read later tells which channel it
    // came from.
    ASSERT_EQ(bank.unitReports(108, 2, 150), S_OK);
    ASSERT_EQ(bank.unitReports(108, 5, 20), S_OK);
    bind(2);
    // 107 to 127 are 21 addresses, and 206 makes the twenty-second.
    for (uint16_t a = 107; a <= 127; ++a) EXPECT_EQ(bank.registrations(a, 2), 1) << a;
    EXPECT_EQ(bank.registrations(206, 2), 1);
    EXPECT_EQ(bank.totalRegistrations(), 22);
    const int drive = widget->storage()->getIndexOfAddress(108);
    // The report came before the widget was bound, so the value can only have been read from the
    // memory, not received as a change.
    EXPECT_FLOAT_EQ(widget->storage()->getPlainValue(drive), 150.0f);

    widget->setChannel(5);
    processEvents();
    for (uint16_t a = 107; a <= 127; ++a) {
        // The old channel must be released in full. A registration left there would let its
        // changes reach the controls of the new channel.
        EXPECT_EQ(bank.registrations(a, 2), 0) << a;
        EXPECT_EQ(bank.registrations(a, 5), 1) << a;
    }
    EXPECT_EQ(bank.registrations(206, 2), 0);
    EXPECT_EQ(bank.registrations(206, 5), 1);
    EXPECT_EQ(bank.totalRegistrations(), 22);
    EXPECT_FLOAT_EQ(widget->storage()->getPlainValue(drive), 20.0f);
    EXPECT_EQ(widget->storage()->getChannel(), 5);
    ASSERT_EQ(bank.meterObservers().size(), 1u) << "one meter registration however often the channel changes";
}

std::vector<int32_t> meterWords()
{
    std::vector<int32_t> words(96);
    // Every word has its own value, so reading the wrong one shows. The largest is 95 * 80 = 7600,
    // below the full scale of 8191, so no two are made equal by the upper limit.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int32_t>(i * 80);
    return words;
}

// A channel's level word is 64 + 2c. In stereo, channel 3 stands for the pair 2 and 3, which gives
// the words 68 and 70. The gain reduction comes from word 54 in both modes.
TEST_F(StripWidget, InStereoOnChannel3TheMetersReadWords54And68And70)
{
    bind(3);
    widget->setStereoMode(1);
    const std::vector<int32_t> words = meterWords();
    bank.reportMeter(words);
    processEvents();
    EXPECT_FLOAT_EQ(level(0), DaxVoxcellEditor::gainReductionToNormalized(words[54]));
    EXPECT_FLOAT_EQ(level(1), DaxVoxcellEditor::levelMeterToNormalized(words[68]));
    EXPECT_FLOAT_EQ(level(2), DaxVoxcellEditor::levelMeterToNormalized(words[70]));

    widget->setStereoMode(0);
    // The words are reported again after the change of mode, so the levels compared below come
    // from a report handled in mono.
    bank.reportMeter(words);
    processEvents();
    EXPECT_FLOAT_EQ(level(0), DaxVoxcellEditor::gainReductionToNormalized(words[54]));
    EXPECT_FLOAT_EQ(level(1), DaxVoxcellEditor::levelMeterToNormalized(words[70])) << "mono: 64 + 2c";
    // Mono has one level only, and the second is set to 0 so that no stereo reading stays on the
    // display.
    EXPECT_FLOAT_EQ(level(2), 0.0f);

    // A short report gives 0 for the words it lacks.
    bank.reportMeter(std::vector<int32_t>(10, 4000));
    processEvents();
    // The words that are present hold 4000, so a 0 here shows that the missing ones were not
    // replaced by others.
    EXPECT_FLOAT_EQ(level(0), 0.0f);
    EXPECT_FLOAT_EQ(level(1), 0.0f);
}

TEST(StripMeters, TheMeterWordsAsValues)
{
    EXPECT_FLOAT_EQ(DaxVoxcellEditor::levelMeterToNormalized(8191), 1.0f);
    // Words above the full scale of 8191 are held at 1.
    EXPECT_FLOAT_EQ(DaxVoxcellEditor::levelMeterToNormalized(9000), 1.0f);
    EXPECT_FLOAT_EQ(DaxVoxcellEditor::levelMeterToNormalized(0), 0.0f);
    EXPECT_FLOAT_EQ(DaxVoxcellEditor::gainReductionToNormalized(0x2000 | 8191), 1.0f);
    // The bit 0x2000 lies just above the 13 bits of the value and does not count: alone it gives
    // 0, and with all 13 bits set it gives 1.
    EXPECT_FLOAT_EQ(DaxVoxcellEditor::gainReductionToNormalized(0x2000), 0.0f);
}

TEST_F(StripWidget, AControlLeftClickOnTheLowShelfGainWritesTheUnitsDefaultAndTheControlFollows)
{
    bind(4);
    jframework_fx::JControl* gain = widget->panel()->findControl(jstrip_fx::kLowGain);
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(widget->storage()->getAddress(jstrip_fx::kLowGain), 126);
    int deflt = 0;
    int isSigned = 0;
    ASSERT_EQ(bank.GetDefaultValue(126, &deflt, &isSigned, 4), S_OK);
    // The unit is moved 5 away from its default, so that the click has something to change and its
    // result can be seen.
    ASSERT_EQ(bank.unitReports(126, 4, deflt + 5), S_OK);
    processEvents();
    // Calls made while setting up are dropped from the log, so the single write expected below
    // belongs to the click.
    bank.clearLogs();
    const jframework_fx::JRect r = gain->getBounds();
    const jframework_fx::JPoint o = gain->getAbsoluteOrigin();
    // The middle of the control. Its bounds are relative to its container, so the container's
    // origin is added to get widget coordinates.
    const QPointF at(o.x + (r.left + r.right) / 2, o.y + (r.top + r.bottom) / 2);
    // Qt reports the pressed button in the button state of a press but no longer in that of a
    // release, so the two events differ there.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(widget.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(widget.get(), &release);
    const auto writes = bank.writes();
    // Press and release together give one write. The release must not add a second one.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].paramId, 126);
    EXPECT_EQ(writes[0].channel, 4);
    EXPECT_EQ(writes[0].value, deflt);
    EXPECT_TRUE(writes[0].sendToDevice);
    processEvents();
    // The write alone is not the end of it: the storage and then the control have to show the
    // unit's default as well.
    EXPECT_FLOAT_EQ(widget->storage()->getPlainValue(jstrip_fx::kLowGain), static_cast<float>(deflt));
    EXPECT_FLOAT_EQ(gain->getValue(), widget->storage()->getValue(jstrip_fx::kLowGain));
}

}  // namespace
}  // namespace fxstrip
