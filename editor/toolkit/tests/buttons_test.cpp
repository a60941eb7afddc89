// Push, toggle and simple toggle buttons, and the button group.
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "parmbank/testing/recording_bank.h"
#include "fixture.h"
#include "parmbank/param_table.h"
#include "toolkit/buttons.h"

using namespace toolkit;

namespace {

using namespace toolkit::testing;
using parmbank::testing::RecordingParmBank;
using qtwin::testing::processEvents;

// A skin whose cells are solid colours: rows red, green, blue; the second column grey.
class Skin {
public:
    // Cells lie side by side by column and one below the other by row: three rows of 20 x 10 make
    // a picture 20 x 30, with green at y 10 to 19. The colour table has three entries, so rows
    // must not exceed 3.
    Skin(int w, int h, int rows, int cols)
    {
        QImage image(w * cols, h * rows, QImage::Format_RGB32);
        const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) image.setPixel(c * w + x, r * h + y, c == 1 ? qRgb(128, 128, 128) : colours[r]);
        // The controls take a file path, so the picture has to go to disk. PNG is lossless, which
        // lets the tests compare exact colours.
        path = dir.filePath(QStringLiteral("skin.png"));
        EXPECT_TRUE(image.save(path));
    }
    // The directory and the picture in it are removed with this object, so a Skin must live until
    // the controls have loaded their pictures.
    QTemporaryDir dir;
    QString path;
};

// Paints the one control onto a black 200 x 200 image and samples one pixel in from its top left
// corner. Cells are solid, so that pixel identifies the cell drawn, and black means that nothing
// was painted there. The control must lie inside the image.
QRgb shown(AbstractController* c)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    c->paint(&p);
    p.end();
    return image.pixel(c->rect().topLeft() + QPoint(1, 1));
}

TEST(PushButton, PressMoveOffReleaseGivesPressedOnly)
{
    Skin skin(20, 10, 2, 1);
    Host host;
    auto* button = new PushButtonController(&host, QPoint(10, 10), skin.path);
    host.addController(button);
    // The height is half of the picture's 20, because its two rows are the normal and the pressed
    // look.
    EXPECT_EQ(button->rect(), QRect(10, 10, 20, 10));
    QSignalSpy pressed(button, &PushButtonController::pressed), released(button, &PushButtonController::released),
        clicked(button, &PushButtonController::clicked);
    struct Step {
        void (*act)(QWidget*, QPoint);
        QPoint at;
        int pressed, released, clicked;
        QRgb look;
    };
    // The steps form one sequence and the counts are running totals. Moving off while pressed ends
    // the press, so the release after it, though back on the button, adds neither released nor
    // clicked. The right button changes nothing, and a double click counts as another press that
    // leaves the button down.
    const Step steps[] = {
        {[](QWidget* w, QPoint p) { press(w, p); }, {15, 15}, 1, 0, 0, qRgb(0, 255, 0)},
        {[](QWidget* w, QPoint p) { moveTo(w, p); }, {80, 80}, 1, 0, 0, qRgb(255, 0, 0)},
        {[](QWidget* w, QPoint p) { release(w, p); }, {15, 15}, 1, 0, 0, qRgb(255, 0, 0)},
        {[](QWidget* w, QPoint p) { press(w, p); }, {15, 15}, 2, 0, 0, qRgb(0, 255, 0)},
        {[](QWidget* w, QPoint p) { release(w, p); }, {15, 15}, 2, 1, 1, qRgb(255, 0, 0)},
        {[](QWidget* w, QPoint p) { press(w, p, Qt::RightButton); }, {15, 15}, 2, 1, 1, qRgb(255, 0, 0)},
        {[](QWidget* w, QPoint p) { doubleClick(w, p); }, {15, 15}, 3, 1, 1, qRgb(0, 255, 0)},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        s.act(&host, s.at);
        EXPECT_EQ(pressed.count(), s.pressed);
        EXPECT_EQ(released.count(), s.released);
        EXPECT_EQ(clicked.count(), s.clicked);
        EXPECT_EQ(shown(button), s.look);
    }
}

TEST(PushButton, TheInactiveLookNeedsTheExtraColumn)
{
    // The first picture is 40 x 20 and the second 20 x 20, yet both buttons are 20 x 10: the last
    // constructor argument tells whether the width holds two columns.
    Skin two(20, 10, 2, 2), one(20, 10, 2, 1);
    Host host;
    PushButtonController withColumn(&host, QPoint(0, 0), two.path, true), without(&host, QPoint(0, 0), one.path, false);
    EXPECT_EQ(withColumn.rect().size(), QSize(20, 10));
    for (bool enabled : {true, false}) {
        withColumn.setEnabled(enabled);
        without.setEnabled(enabled);
        EXPECT_EQ(shown(&withColumn), enabled ? qRgb(255, 0, 0) : qRgb(128, 128, 128));
        // With a single column there is no other look to switch to, so the disabled button keeps
        // its normal red.
        EXPECT_EQ(shown(&without), qRgb(255, 0, 0));
    }
}

// The three skin rows are unchecked, checked and pressed, in that order. The host is declared last
// and so is destroyed first, while the bank still exists.
class Toggle : public ::testing::Test {
protected:
    Toggle() : skin(20, 10, 3, 1) { bank.setHeldByTest(true); }
    Skin skin;
    RecordingParmBank bank;
    Host host;
};

TEST_F(Toggle, UnitValuesSetTheStateSilentlyInvertedOrNot)
{
    struct Case {
        bool inverted;
        int unitValue;
        bool checked;
        int writtenOnClick;
    };
    // Inversion applies in both directions. With inversion on, a unit value of 0 shows as checked,
    // and the click that unchecks the button writes 1.
    for (const Case& c : {Case{false, 0, false, 1}, Case{false, 1, true, 0}, Case{true, 0, true, 1}, Case{true, 1, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << "inverted " << c.inverted << " value " << c.unitValue);
        ASSERT_EQ(bank.SetValue(parmbank::ChSendBus1Onf, 0, c.unitValue, 0, 0, false), S_OK);
        auto* button = new ToggleButtonController(&host, QPoint(10, 10), skin.path, false, true);
        host.addController(button);
        button->setInverted(c.inverted);
        // The spy is attached before the binding, so a signal sent while the unit's value is
        // applied would be counted.
        QSignalSpy toggled(button, &ToggleButtonController::toggled);
        button->setParameter(parmbank::ChSendBus1Onf, 0, &bank);
        processEvents();
        EXPECT_EQ(button->isChecked(), c.checked);
        EXPECT_EQ(toggled.count(), 0);  // blocked while the unit's value is applied
        EXPECT_EQ(shown(button), c.checked ? qRgb(0, 255, 0) : qRgb(255, 0, 0));
        press(&host, QPoint(15, 15));
        EXPECT_EQ(shown(button), qRgb(0, 0, 255));  // the pressed row
        release(&host, QPoint(15, 15));
        EXPECT_EQ(toggled.count(), 1);
        EXPECT_EQ(button->isChecked(), !c.checked);
        EXPECT_EQ(bank.stored(parmbank::ChSendBus1Onf, 0), c.writtenOnClick);
        processEvents();  // the write's echo leaves the state as it is
        EXPECT_EQ(button->isChecked(), !c.checked);
        // The button leaves the host before it is deleted, so the host keeps no pointer to it, and
        // the next case can use the same place.
        host.removeController(button);
        delete button;
    }
}

TEST_F(Toggle, SimpleToggleFlipsOnPressAndADoubleClickFlipsBack)
{
    // Two rows are enough here, because the state flips on the press itself and no separate
    // pressed look is checked.
    Skin two(20, 10, 2, 1);
    ASSERT_EQ(bank.SetValue(parmbank::ChSendBus1Onf, 0, 0, 0, 0, false), S_OK);
    auto* button = new SimpleToggleButtonController(&host, QPoint(10, 10), two.path);
    host.addController(button);
    button->setParameter(parmbank::ChSendBus1Onf, 0, &bank);
    processEvents();
    QSignalSpy toggled(button, &ToggleButtonController::toggled);
    press(&host, QPoint(15, 15));
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(bank.stored(parmbank::ChSendBus1Onf, 0), 1);
    release(&host, QPoint(15, 15));
    EXPECT_TRUE(button->isChecked());
    doubleClick(&host, QPoint(15, 15));
    EXPECT_FALSE(button->isChecked());
    // One change for the press and one for the double click; the release between them adds none.
    EXPECT_EQ(toggled.count(), 2);
    EXPECT_EQ(shown(button), qRgb(255, 0, 0));
}

TEST_F(Toggle, GroupKeepsOneCheckedAndTheCurrentStaysOnWhenClicked)
{
    ButtonGroup group;
    std::vector<ToggleButtonController*> tabs;
    for (int i = 0; i < 3; ++i) {
        // The buttons start at x = 10, 40 and 70 and are 20 wide, so the click helper's 15 + i *
        // 30 falls 5 pixels inside button i.
        tabs.push_back(new ToggleButtonController(&host, QPoint(10 + i * 30, 10), skin.path, false, true));
        host.addController(tabs.back());
        group.addButton(tabs.back());
    }
    QSignalSpy changed(&group, &ButtonGroup::buttonChanged), pressedSpy(&group, &ButtonGroup::buttonPressed),
        releasedSpy(&group, &ButtonGroup::buttonReleased);
    // Adding buttons checks none of them, so the first click already counts as a change.
    EXPECT_EQ(group.checkedButton(), nullptr);
    auto click = [&](int i) {
        press(&host, QPoint(15 + i * 30, 15));
        release(&host, QPoint(15 + i * 30, 15));
    };
    struct Step {
        int clicked;
        int current;
        int changes;
    };
    // Running totals again: the second click on button 2 leaves it checked and the count at 2,
    // where a lone toggle button would have switched off.
    for (const Step& s : {Step{0, 0, 1}, Step{2, 2, 2}, Step{2, 2, 2}, Step{1, 1, 3}}) {
        SCOPED_TRACE(s.clicked);
        click(s.clicked);
        EXPECT_EQ(group.checkedButton(), tabs[s.current]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(tabs[i]->isChecked(), i == s.current) << i;
        EXPECT_EQ(changed.count(), s.changes);
    }
    // All four clicks are reported as pressed and released, including the one that changed
    // nothing.
    EXPECT_EQ(pressedSpy.count(), 4);
    EXPECT_EQ(releasedSpy.count(), 4);
    // The signal carries the button that became current, here the last one clicked.
    EXPECT_EQ(qvariant_cast<ToggleButtonController*>(changed.last().at(0)), tabs[1]);
}

}  // namespace
