// The main mixer widget against the recording parameter memory and the scripted system: what it
// builds, the connect and disconnect sequences, the mask, the driver's and the unit's
// notifications, the settings round trip, dropped scene files, the close prompt and the manual.
#include "zudevwidget_fixture.h"

namespace {

using namespace mixer::testing;

// A new window holds every section and strip, publishes its bank, listens to the system and the
// unit, and is masked until the unit connects; when it goes, nothing of it stays registered.
TEST_F(MixerWindowTest, BuildsEverySectionPublishesItsBankAndLeavesNothingRegistered)
{
    ZuDevWidget* w = make();
    ASSERT_NE(w->bank(), nullptr);
    EXPECT_EQ(published, w->bank());
    EXPECT_NE(w->modelService(), nullptr);
    ASSERT_NE(w->disabledMask(), nullptr);
    EXPECT_TRUE(w->disabledMask()->isVisible());
    EXPECT_EQ(w->views(),
              (QList<BaseView*>{w->inputSelector(), w->micSection(), w->adatSection(), w->masterSection(), w->outputSelector()}));
    EXPECT_FALSE(w->extFxSection()->isVisible());
    std::vector<int> channels;
    for (BaseStrip* s : w->strips()) channels.push_back(s->channel());
    EXPECT_EQ(channels, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 18, 16, 20, 22, 24, 26, 28, 30}));
    for (BaseStrip* s : w->strips()) EXPECT_EQ(s->muteSolo() != nullptr, s->channel() < 22) << s->channel();
    EXPECT_EQ(w->size(), QSize(71 + 352 + 352 + 141 + 71, 459 + 40));  // the selectors are the tallest views
    EXPECT_EQ(w->stripArea()->pos(), QPoint(0, 33));
    EXPECT_EQ(system.observers.size(), 2u);  // the widget and its scene library
    EXPECT_GT(memory.bank.totalRegistrations(), 0);

    widget.reset();
    processEvents();
    EXPECT_EQ(published, nullptr);
    EXPECT_TRUE(system.observers.empty());
    EXPECT_EQ(memory.bank.totalRegistrations(), 0);
    EXPECT_TRUE(memory.bank.meterObservers().empty());
    memory.bank.reportStatus(parmbank::ModelStatusKind::PortDisconnected, nullptr, 0);  // no observer left to reach
    processEvents();
}

}  // namespace
