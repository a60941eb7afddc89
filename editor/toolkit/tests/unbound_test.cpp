// The editor application's build of the toolkit has no binding: no setParameter, no observer, no
// bank, so its controls never post parameter-change events and never write.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "qtwin/testing.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "toolkit/dial.h"
#include "toolkit/fader.h"
#include "toolkit/labels.h"
#include "toolkit/meter.h"
#include "toolkit/popupdial.h"

using namespace toolkit;

static_assert(!TOOLKIT_BOUND, "the editor's build");
// The binding falls away with the bank: no setParameter, no meter attachment.
template <typename T>
concept Bindable = requires(T& control)
{
    control.setParameter(0, 0, nullptr);
};
template <typename T>
concept MeterAttachable = requires(T& meter)
{
    meter.attachMeter(0, nullptr);
};
static_assert(!Bindable<FaderController> && !Bindable<PopupDialController> && !Bindable<ComboBoxController>);
static_assert(!MeterAttachable<MeterController>);

namespace {

TEST(UnboundToolkit, ControlsWorkWithoutABank)
{
    QWidget owner;
    TextSliderController slider(&owner, QRect(0, 0, 40, 12));
    QSignalSpy changed(&slider, &TextSliderController::valueChanged);
    slider.setValue(200);  // the fallback range is not applied by setValue itself
    slider.setValue(5);
    EXPECT_EQ(changed.count(), 2);
    int min = 0, max = 0;
    EXPECT_FALSE(slider.getRange(&min, &max));
    slider.range(&min, &max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 127);
    slider.parameterChanged(9, u"9");  // nothing is posted without a binding
    QCoreApplication::postEvent(&slider, new ParamChangeEvent(7, QStringLiteral("7")));
    qtwin::testing::processEvents();
    EXPECT_EQ(slider.value(), 5);
    ToggleButtonController toggle(&owner, QPoint(0, 0), QString(), false, false);
    toggle.setChecked(true);
    EXPECT_TRUE(toggle.isChecked());
}

TEST(UnboundToolkit, ValueControlsWorkWithoutABank)
{
    QWidget owner;
    owner.resize(200, 200);
    FaderController fader(&owner, QPoint(0, 0), QString(), QString());
    QSignalSpy faded(&fader, &FaderController::valueChanged);
    fader.setValue(30, true);  // no link rule, no write: only the signal
    EXPECT_EQ(faded.count(), 1);
    EXPECT_EQ(fader.value(), 30);

    MeterController meter(&owner, QPoint(0, 0), QString(), QString(), 2);
    const int words[] = {7863, 32768};
    meter.meterChanged(words, 2);  // the editor's own code may still feed a meter by hand
    qtwin::testing::processEvents();
    EXPECT_EQ(meter.barCount(), 11);

    PopupDialController knob(&owner, QRect(0, 0, 24, 24), QImage(24, 240, QImage::Format_ARGB32), QImage(), false, QRect());
    EXPECT_TRUE(knob.valueText(5).isEmpty());
    int min = 0, max = 0;
    knob.range(&min, &max);
    EXPECT_EQ(max, 127);

    ComboBoxController combo(&owner, QRect(0, 0, 80, 16), QPoint(64, 0), QString(), 14, 0, false);
    combo.addItem(QStringLiteral("44.1 kHz"));
    combo.addItem(QStringLiteral("48 kHz"));
    combo.setCurrentIndex(1, true);
    EXPECT_EQ(combo.currentIndex(), 1);

    CDial dial(&owner);
    dial.setRange(0, 10);
    dial.setValue(4);
    EXPECT_EQ(dial.frameIndex(), 0);
}

}  // namespace
