// The strip panel of the effect editors on the T4R layer, bound to a simulated HT470DS: the meter
// layout from the stereo flag, the about box, the EQ markers' cursor, the value displays' inline
// field and the right press, the drag factors, the Control-click, and values both ways with the
// unit.
#include <QCursor>
#include <QLineEdit>
#include <QtTest/QTest>

#include <cstdlib>

#include "panel_bed.h"

namespace fxstrip::testing {
namespace {

constexpr JPoint kAttackText{121, 71};
constexpr JPoint kAttackKnob{89, 71};
constexpr JPoint kReleaseKnob{89, 89};
constexpr JPoint kDriveText{202, 226};
constexpr JPoint kDriveDialTop{202, 170};  // the drive dial turns about (202, 191)
constexpr JPoint kEmptyPlace{420, 290};    // the panel's background, beside the morph dial

class Panel : public PanelBed {};

TEST_F(Panel, TheMeterLayoutFollowsTheStereoFlag)
{
    struct Case {
        bool stereo;
        JRect level;
        bool secondShown;
        bool plateShown;
    };
    const Case cases[] = {
        {true, {504, 59, 509, 131}, true, false},
        {false, {512, 59, 517, 131}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stereo ? "stereo before the build" : "mono before the build");
        openPanel(c.stereo);
        JDAX_VoxcellEditor* editor = panel->editor();
        EXPECT_EQ(editor->meter(1)->getBounds(), c.level);
        EXPECT_TRUE(editor->meter(1)->isVisible());
        EXPECT_EQ(editor->meter(2)->isVisible(), c.secondShown);
        EXPECT_EQ(editor->meter(2)->getBounds(), (JRect{512, 59, 517, 131}));
        EXPECT_EQ(editor->findControl(kMeterPlateTag)->isVisible(), c.plateShown);

        // The host sets the other mode while the panel is open: the layout follows.
        panel->setStereoMode(!c.stereo);
        EXPECT_EQ(editor->meter(1)->getBounds(), c.stereo ? (JRect{512, 59, 517, 131}) : (JRect{504, 59, 509, 131}));
        EXPECT_EQ(editor->meter(2)->isVisible(), !c.secondShown);
        EXPECT_EQ(editor->findControl(kMeterPlateTag)->isVisible(), !c.plateShown);
        panel.reset();
    }
}

// The bright pixels of a region (the about box writes white).
int whitePixels(const QImage& image, const QRect& region)
{
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) ++n;
        }
    return n;
}

TEST_F(Panel, TheAboutBoxShowsTheVersionLineOnly)
{
    openPanel(false);
    (void)panel->click({100, 18});
    auto* about = dynamic_cast<DAX_AboutPicture*>(panel->editor()->findControl(kAboutPictureTag));
    ASSERT_TRUE(about);
    ASSERT_TRUE(about->isVisible());
    EXPECT_STREQ(about->text(), "1.2.0");
    EXPECT_EQ(about->textRect(), (JRect{115, 264, 149, 273}));

    const QImage shown = panel->paint();
    const QImage picture = QImage(QStringLiteral(":/img/vlcs_bak_abt.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(picture.isNull());
    // The version line is drawn into its rect; where the plug-ins' build writes its second line
    // the picture stays as it is.
    EXPECT_GT(whitePixels(shown, {115, 264, 34, 9}), whitePixels(picture, {115, 264, 34, 9}));
    const QRect second{27, 276, 331, 16};
    EXPECT_EQ(whitePixels(shown, second), whitePixels(picture, second));
}

TEST_F(Panel, HoveringAnEqMarkerAsksForThePointingHand)
{
    openPanel(false);
    auto* graph = dynamic_cast<JDAX_EqGraph*>(panel->editor()->findControl(kEqualizerGraphTag));
    ASSERT_TRUE(graph);
    JRect marker{};
    graph->markerRect(2, &marker);
    panel->hover({(marker.left + marker.right) / 2, (marker.top + marker.bottom) / 2});
    EXPECT_EQ(graph->hoverBand(), 2);
    EXPECT_EQ(graph->hoverCursor(), 203);
    EXPECT_EQ(panel->cursor().shape(), Qt::PointingHandCursor);

    panel->hover({marker.left - 30, marker.top - 20});  // in the graph, off every marker
    EXPECT_EQ(graph->hoverBand(), -1);
    EXPECT_EQ(graph->hoverCursor(), 0);
    EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor);
}

// An open inline field and what a later press does with its text.
TEST_F(Panel, ATypedValueIsTakenOverUnlessARightPressDropsIt)
{
    struct Case {
        const char* what;
        const char* typed;  // null: the field is left as it opened
        JPoint press;
        int32 buttons;
        bool taken;
    };
    const Case cases[] = {
        {"typed, then a left press on another control", "20", kReleaseKnob, kButtonLeft, true},
        {"typed, then a left press on the background", "20", kEmptyPlace, kButtonLeft, true},
        {"typed, then a right press anywhere", "20", kReleaseKnob, kButtonRight, false},
        {"typed, then a right press on the background", "20", kEmptyPlace, kButtonRight, false},
        {"nothing typed, then a left press on another control", nullptr, kReleaseKnob, kButtonLeft, false},
    };
    openPanel(false);
    JDAX_FontTextEdit* attack = text(kAttack);
    ASSERT_TRUE(attack);
    const uint16 address = addressOf(kAttack);
    // What the unit's parser makes of the typed text, as the device value the panel writes.
    float typedPlain = 0.0f;
    ASSERT_TRUE(panel->storage()->textToValue(kAttack, "20", &typedPlain));
    const auto typedValue = static_cast<int32>(typedPlain + 0.5f);
    ASSERT_NE(typedValue, unitValue(address));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pause();
        ASSERT_TRUE(panel->doubleClick(kAttackText));
        QLineEdit* field = panel->inlineField();
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->isVisible());
        ASSERT_TRUE(attack->isInlineEditing());
        EXPECT_FALSE(attack->isInlineModified());
        if (c.typed) {
            field->clear();
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
            EXPECT_TRUE(attack->isInlineModified());
        }
        panel->writes.clear();
        (void)panel->press(c.press, c.buttons);
        EXPECT_FALSE(field->isVisible());
        EXPECT_FALSE(attack->isInlineEditing());
        std::vector<int32> written;
        for (const auto& [a, v] : panel->writes)
            if (a == address) written.push_back(v);
        EXPECT_EQ(written, c.taken ? std::vector<int32>{typedValue} : std::vector<int32>{});
        (void)panel->release(c.press);
    }
}

TEST_F(Panel, ControlClickOnAKnobIsAPlainClick)
{
    struct Outcome {
        bool handled;
        std::vector<std::pair<int32, int32>> writes;
        bool guideOpen;
    };
    const auto clickAttack = [&](int32 modifiers) {
        openPanel(false);
        const int32 value = unitValue(addressOf(kAttack));
        panel->writes.clear();
        Outcome o;
        o.handled = panel->press(kAttackKnob, kButtonLeft, modifiers);
        (void)panel->release(kAttackKnob);
        o.writes = panel->writes;
        o.guideOpen = panel->editor()->isAnyGuideOpen();
        EXPECT_EQ(unitValue(addressOf(kAttack)), value) << "no reset to the unit's default";
        panel.reset();
        return o;
    };
    const Outcome plain = clickAttack(0);
    const Outcome control = clickAttack(kModifierControl);
    EXPECT_TRUE(plain.handled);
    EXPECT_TRUE(plain.writes.empty());
    EXPECT_EQ(control.handled, plain.handled);
    EXPECT_EQ(control.writes, plain.writes);
    EXPECT_EQ(control.guideOpen, plain.guideOpen);
}

// A value display's drag moves whole steps with the factor of its plain range.
TEST_F(Panel, ValueDragsStepByTheRange)
{
    openPanel(false);
    JDAX_VoxcellEditor* editor = panel->editor();
    // A display of the knee (0..2) beside the panel's own drive display (0..200).
    JDAX_FontTextEdit* knee =
        JDAX_FontTextEdit::create(editor, {0, 300, 25, 311}, kKnee, nullptr, "0123456789", 5, 11, kAlignRight, {0, 0}, 3, 0, 1, 2);
    ASSERT_TRUE(knee);
    editor->addControl(knee);
    knee->setValue(panel->storage()->getValue(kKnee));
    JDAX_FontTextEdit* drive = text(kDrive);
    ASSERT_TRUE(drive);
    EXPECT_EQ(knee->getDragSensitivity(), 0.125f);
    EXPECT_EQ(drive->getDragSensitivity(), 1.0f);

    struct Case {
        const char* what;
        JDAX_FontTextEdit* display;
        int32 parameter;
        int pixelsPerStep;
    };
    const Case cases[] = {{"the knee, 0..2", knee, kKnee, 8}, {"the drive, 0..200", drive, kDrive, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16 address = addressOf(c.parameter);
        const int32 start = unitValue(address);
        const JRect b = c.display->getBounds();
        const JPoint at{b.left + 5, b.top + 5};
        panel->writes.clear();
        ASSERT_TRUE(c.display->onMouseDown(nullptr, at, kButtonLeft, 0, 0));
        // The display hides the pointer and puts it back where the press was after each move: every
        // move is one pixel of travel.
        for (int p = 1; p <= c.pixelsPerStep; ++p) {
            (void)c.display->onMouseMove(nullptr, {at.x, at.y - 1}, kButtonLeft, 0, static_cast<uint32>(p));
            if (p < c.pixelsPerStep) {
                EXPECT_TRUE(panel->writes.empty()) << p << " pixels";
            }
        }
        (void)c.display->onMouseUp(nullptr, {at.x, at.y - 1}, 0, 0, 100);
        ASSERT_EQ(panel->writes.size(), 1u);
        EXPECT_EQ(panel->writes[0], (std::pair<int32, int32>{address, start + 1}));
    }
}

// Keys and wheel that a value display leaves to the framework move by the build's fixed steps: Page
// Up and Page Down 10, Up and Down 1, the wheel's delta; the knee switch keeps its own.
TEST_F(Panel, KeysAndWheelMoveByTheFixedSteps)
{
    openPanel(false);
    JDAX_FontTextEdit* drive = text(kDrive);
    ASSERT_TRUE(drive);
    const uint16 address = addressOf(kDrive);
    // The display takes each value it sends at once (the editor hands it to every control of the
    // tag), so the cases go on from one another.
    int32 value = unitValue(address);
    ASSERT_GE(value, 20);
    ASSERT_LE(value, 180);
    struct Case {
        const char* what;
        int32 key;  // 0: the wheel
        int32 delta;
        int32 steps;
    };
    const Case cases[] = {
        {"Page Up", kKeyPageUp, 0, 10}, {"Page Down", kKeyPageDown, 0, -10},
        {"Up", kKeyUp, 0, 1},           {"Down", kKeyDown, 0, -1},
        {"wheel 1", 0, 1, 1},           {"wheel -3", 0, -3, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel->writes.clear();
        const JRect b = drive->getBounds();
        if (c.key) {
            (void)drive->onKeyDown(nullptr, 0, 0, c.key, 0);
            (void)drive->onKeyUp(nullptr, 0, 0, c.key, 0);
        } else {
            (void)drive->onMouseWheel(nullptr, {b.left + 2, b.top + 2}, c.delta, 0);
        }
        value += c.steps;
        EXPECT_EQ(panel->writes, (std::vector<std::pair<int32, int32>>{{address, value}}));
    }
    // The knee switch: one state a key, whatever the framework's steps.
    auto* knee = dynamic_cast<JDAX_KneeSwitch*>(panel->editor()->findControl(kKnee));
    ASSERT_TRUE(knee);
    const uint16 kneeAddress = addressOf(kKnee);
    const int32 kneeStart = unitValue(kneeAddress);
    ASSERT_EQ(kneeStart, 1);  // the middle of three
    panel->writes.clear();
    (void)knee->onMouseWheel(nullptr, {40, 140}, 1, 0);
    ASSERT_EQ(panel->writes.size(), 1u);
    EXPECT_EQ(panel->writes[0].first, kneeAddress);
    EXPECT_EQ(std::abs(panel->writes[0].second - kneeStart), 1);
}

TEST_F(Panel, ValuesBothWaysWithTheUnitOnTheStripsChannel)
{
    openPanel(false, 2);
    const uint16 drive = addressOf(kDrive);
    ASSERT_EQ(drive, 108);
    const int32 before = unitValue(drive);
    JControl* dial = panel->editor()->compressorDials().findByTag(kDrive, 0);
    ASSERT_TRUE(dial);

    // A drag up the drive dial reaches the unit at the drive's address on channel 2, and channel 0
    // keeps its value.
    const int32 otherChannel = bed.unitValue("HT470DS", drive, 0);
    ASSERT_TRUE(panel->press(kDriveDialTop));
    for (const JPoint p : {JPoint{210, 172}, JPoint{218, 176}, JPoint{224, 184}}) (void)panel->drag(p);
    (void)panel->release({224, 184});
    ASSERT_FALSE(panel->writes.empty());
    for (const auto& [a, v] : panel->writes) EXPECT_EQ(a, drive);
    const int32 written = panel->writes.back().second;
    EXPECT_NE(written, before);
    EXPECT_TRUE(bed.settle([&] { return unitValue(drive) == written; })) << unitValue(drive);
    EXPECT_EQ(bed.unitValue("HT470DS", drive, 0), otherChannel);
    (void)bed.settle([&] { return panel->deliver() > 0; });  // the panel's own writes come back

    // Another client of the memory changes the drive: the dial follows and the panel redraws it.
    (void)panel->paint();
    const QImage shown = panel->surface();
    ASSERT_FALSE(panel->editor()->needsRedraw());
    setByOtherClient(drive, 7);
    ASSERT_TRUE(bed.settle([&] { return panel->deliver() > 0; }));
    EXPECT_FLOAT_EQ(panel->storage()->toPlain(kDrive, dial->getValue()), 7.0f);
    EXPECT_TRUE(panel->editor()->needsRedraw());
    EXPECT_TRUE(panel->paintDirty());
    EXPECT_NE(panel->surface(), shown);
    // A change on another channel is not this panel's.
    bed.run([&] { EXPECT_EQ(bank->SetValue(drive, 0, 9, 0, 0, true), S_OK); });
    bed.pass(std::chrono::milliseconds(50));
    EXPECT_EQ(panel->deliver(), 0);
}

}  // namespace
}  // namespace fxstrip::testing
