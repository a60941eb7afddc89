// The editor application's build of the toolkit has no binding: no setParameter, no observer, no
// bank, so its controls never post parameter-change events and never write.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "qtwin/testing.h"
#include "toolkit/buttons.h"
#include "toolkit/labels.h"

static_assert(!TOOLKIT_BOUND, "the editor's build");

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

}  // namespace
